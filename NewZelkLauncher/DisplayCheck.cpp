/*
 * Finds, before Qt starts, a display platform the windows can open. CheckDisplay lists candidates
 * from QT_QPA_PLATFORM split at ';', or else from WAYLAND_DISPLAY, XDG_SESSION_TYPE and DISPLAY.
 * It probes each in order with a real connection and returns the first that answers, with a
 * message for each that did not. RequireDisplay acts on that result: it ends the process when
 * nothing answers, and names the platform to Qt through QT_QPA_PLATFORM when it was not Qt's first
 * choice.
 */
#include "NewZelkLauncher/DisplayCheck.h"

#include <unistd.h>

#include <QDir>
#include <QLibraryInfo>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <wayland-client.h>
#include <xcb/xcb.h>

#include "QVLauncher/util/Log.h"

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// A null display name makes xcb read DISPLAY. xcb_connect can return a connection in an error
// state, hence the second check.
bool X11Answers() {
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screen);
    const bool ok = connection != nullptr && xcb_connection_has_error(connection) == 0;
    // An answering connection stays open for the life of the process: an X
    // server resets when its last client leaves (a bare Xvfb does) and
    // refuses connections meanwhile, which would meet Qt's own.
    if (connection != nullptr && !ok) xcb_disconnect(connection);
    return ok;
}

bool WaylandAnswers() {
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) return false;
    wl_display_disconnect(display);
    return true;
}

bool QtHasWaylandPlugin() {
    const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"));
    return !platforms.entryList({QStringLiteral("libqwayland-*.so")}, QDir::Files).isEmpty();
}

// Prefix match: "wayland-egl" counts as Wayland too.
bool IsWayland(const std::string& platform) { return platform.rfind("wayland", 0) == 0; }

// Which display `platform` needs, for the message ("DISPLAY=:99").
std::string DisplayOf(const std::string& platform) {
    if (platform == "xcb") return "DISPLAY=" + Env("DISPLAY");
    return "WAYLAND_DISPLAY=" + (Env("WAYLAND_DISPLAY").empty() ? std::string("wayland-0") : Env("WAYLAND_DISPLAY"));
}

}  // namespace

DisplayCheckResult CheckDisplay() {
    DisplayCheckResult result;
    std::vector<std::string> platforms;
    const std::string named = Env("QT_QPA_PLATFORM");
    if (!named.empty()) {
        size_t start = 0;
        // Splits on ';' and drops empty pieces: "wayland:x;;xcb;" gives wayland, xcb. The trailing
        // ';' leaves start at the end, which yields an empty piece, and then npos ends the loop.
        while (start <= named.size()) {
            const size_t end = named.find(';', start);
            // "wayland:arguments" names the platform before the colon.
            std::string platform = named.substr(start, end == std::string::npos ? std::string::npos : end - start);
            platform = platform.substr(0, platform.find(':'));
            if (!platform.empty()) platforms.push_back(platform);
            if (end == std::string::npos) break;
            start = end + 1;
        }
    } else {
        if ((!Env("WAYLAND_DISPLAY").empty() || Env("XDG_SESSION_TYPE") == "wayland") && QtHasWaylandPlugin())
            platforms.push_back("wayland");
        if (!Env("DISPLAY").empty()) platforms.push_back("xcb");
    }
    for (size_t i = 0; i < platforms.size(); ++i) {
        const std::string& platform = platforms[i];
        // Platforms other than xcb and Wayland, such as offscreen, are not probed and count as
        // answering.
        bool answers = true;
        if (platform == "xcb")
            answers = X11Answers();
        else if (IsWayland(platform))
            answers = WaylandAnswers();
        if (answers) {
            result.ok = true;
            result.platform = platform;
            // Only a list taken from the environment is overridden. Example: with WAYLAND_DISPLAY
            // dead and DISPLAY answering, xcb at index 1 wins and chosen is set.
            result.chosen = named.empty() && i > 0;
            return result;
        }
        if (!result.problem.empty()) result.problem += ", ";
        result.problem += DisplayOf(platform) + " does not answer";
    }
    return result;
}

void RequireDisplay(int exitCode) {
    const DisplayCheckResult display = CheckDisplay();
    if (!display.ok) {
        // An empty problem means no platform was listed at all.
        if (display.problem.empty()) {
            std::fputs("zelk-launcher: no display found; zelk-launcher --console runs without one\n", stderr);
            LogLine(LogLevel::Error, "no display found (DISPLAY and WAYLAND_DISPLAY unset); the window cannot open");
        } else {
            std::fprintf(stderr, "zelk-launcher: cannot open the display (%s); zelk-launcher --console runs without one\n",
                         display.problem.c_str());
            LogLine(LogLevel::Error, "cannot open the display: " + display.problem + "; the window cannot open");
        }
        // stderr is unbuffered, so the line is already out before _exit.
        _exit(exitCode);
    }
    if (display.chosen) {
        // Qt would try the first one itself and warn; the launcher says why.
        setenv("QT_QPA_PLATFORM", display.platform.c_str(), 1);
        LogLine(LogLevel::Warning, display.problem + "; the window uses the platform " + display.platform);
    }
}
