// Whether the windows can open, asked before the QApplication exists.
//
// Qt aborts the process (code 134) when no platform it tries can open its
// display. The launcher asks first, the way Qt will choose: the platforms of
// QT_QPA_PLATFORM in their order; without it, Wayland (when WAYLAND_DISPLAY
// is set or the session is a Wayland one, and Qt's Wayland plugin is
// installed), then X11. An X11 display answers when xcb_connect succeeds, a
// Wayland one when wl_display_connect does; other platforms (offscreen, vnc,
// ...) need no display. Main thread, before any Qt object exists.
#pragma once

#include <string>

struct DisplayCheckResult {
    bool ok = false;
    // The platform the windows will use ("wayland", "xcb", or the one named).
    std::string platform;
    // Set when Qt's first choice does not answer but a later one does: the
    // launcher names this platform to Qt itself (QT_QPA_PLATFORM).
    bool chosen = false;
    // What did not answer, for the message and the log ("DISPLAY=:99 does
    // not answer"); empty when nothing was there to try.
    std::string problem;
};

// Asks the display servers; changes nothing.
DisplayCheckResult CheckDisplay();

// CheckDisplay, then: sets QT_QPA_PLATFORM when it chose, and logs what it
// found. When no display can be opened it prints one line to standard error
// pointing at --console, logs the reason and ends the process with
// `exitCode`.
void RequireDisplay(int exitCode);
