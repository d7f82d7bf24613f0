/*
 * Decides whether per-pixel alpha reaches the screen, and builds the window shapes used when it
 * does not. Three globals hold the state: the chosen mode, the last probe result and whether
 * polling has started. On X11 the probe asks whether the compositing-manager selection has an
 * owner. WatchCompositor probes once and then polls every 2 s. When the effective answer changes,
 * either after a poll or after a mode switch, ReshapeAll asks every top-level CDialogBase to
 * rebuild its shape. Such a rebuild can use RegionOfAlpha.
 */
#include "QVLauncher/ui/Translucency.h"

#include <QApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <string>
#include <vector>

#include "QVLauncher/ui/DialogBase.h"
#include "QVLauncher/util/Log.h"

#if QV_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#endif

namespace {

TranslucencyMode g_mode = TranslucencyMode::Auto;
bool g_desktopTranslucent = true;  // what the last check found (Auto)
// Keeps a second WatchCompositor call from creating a second timer.
bool g_watching = false;

bool DesktopComposites() {
#if QV_HAVE_XCB
    // Any platform other than xcb, such as Wayland or offscreen, counts as compositing.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return true;
    auto* x11 = qApp == nullptr ? nullptr : qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 == nullptr ? nullptr : x11->connection();
    if (connection == nullptr) return true;
    // The launcher's windows open on the display's first screen.
    const std::string name = "_NET_WM_CM_S0";
    // only_if_exists is 0, so the atom is created if the server lacks it; an error reply is null
    // and counts as compositing.
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    if (atom == nullptr) return true;
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
    // Both replies are allocated by xcb and released with free; free(nullptr) is harmless when the
    // owner request fails.
    free(atom);
    const bool composited = owner != nullptr && owner->owner != XCB_NONE;
    free(owner);
    return composited;
#else
    return true;
#endif
}

void ReshapeAll() {
    if (qApp == nullptr) return;
    // Top-level widgets that are not CDialogBase are skipped by the dynamic_cast.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = dynamic_cast<CDialogBase*>(widget)) dialog->UpdateShape();
}

}  // namespace

void SetTranslucencyMode(TranslucencyMode mode) {
    // Compares the effective answer, not the mode, so switching from Auto with a compositor to
    // Available reshapes nothing.
    const bool before = IsTranslucencyAvailable();
    g_mode = mode;
    // Auto probes at once instead of waiting for the next timer tick, whose cached value may be
    // stale after a forced mode.
    if (mode == TranslucencyMode::Auto) g_desktopTranslucent = DesktopComposites();
    if (IsTranslucencyAvailable() != before) ReshapeAll();
}

TranslucencyMode GetTranslucencyMode() { return g_mode; }

bool IsTranslucencyAvailable() {
    switch (g_mode) {
    case TranslucencyMode::Available: return true;
    case TranslucencyMode::Unavailable: return false;
    default: return g_desktopTranslucent;
    }
}

void WatchCompositor() {
    if (g_watching || qApp == nullptr) return;
    g_watching = true;
    g_desktopTranslucent = DesktopComposites();
    // Parented to qApp, so the timer is deleted with the application.
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [] {
        // In a forced mode polling pauses; the cached answer is refreshed when Auto is set again.
        if (g_mode != TranslucencyMode::Auto) return;
        const bool now = DesktopComposites();
        if (now == g_desktopTranslucent) return;
        g_desktopTranslucent = now;
        LogLine(now ? "a compositor started: the window shows its translucency"
                    : "the compositor stopped: the window is shaped to its artwork");
        ReshapeAll();
    });
    timer->start(2000);
}

QRegion RegionOfAlpha(const QImage& image, const QRect& target, int minAlpha) {
    if (image.isNull() || target.isEmpty()) return QRegion();
    QImage scaled = image.size() == target.size()
                        ? image
                        : image.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // ARGB32 makes each scanline an array of QRgb words, read directly with qAlpha.
    scaled = scaled.convertToFormat(QImage::Format_ARGB32);
    std::vector<QRect> runs;
    for (int y = 0; y < scaled.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(scaled.constScanLine(y));
        int start = -1;
        // x runs one past the last column as a sentinel, so a run touching the right edge is
        // closed; e.g. alphas 0,255,255,255 with minAlpha 200 give start 1, closed at x=4 as a
        // 3-pixel rect at target.x()+1.
        for (int x = 0; x <= scaled.width(); ++x) {
            const bool kept = x < scaled.width() && qAlpha(line[x]) >= minAlpha;
            if (kept && start < 0) start = x;
            if (!kept && start >= 0) {
                runs.emplace_back(target.x() + start, target.y() + y, x - start, 1);
                start = -1;
            }
        }
    }
    QRegion region;
    // Rects arrive row by row, left to right; an image with no kept pixel yields an empty region.
    region.setRects(runs.data(), static_cast<int>(runs.size()));
    return region;
}
