// Whether the desktop shows per-pixel alpha, and the shapes used when it
// does not.
//
// The launcher's window is drawn on a translucent background (shadows,
// rounded and cut edges). An X11 desktop without a compositing manager ignores
// the alpha channel and shows those areas as solid black. When no compositor
// runs, each translucent top-level window of the dialog family is cut to the
// part that its picture and its layers draw (nearly) opaque, with a window
// shape (QWidget::setMask), so the desktop shows through everywhere else. The
// answer is watched: a compositor that starts or stops reshapes every window
// (and says so in the log).
//
// Wayland and the offscreen platform always composite. On X11 a compositor is
// running when the selection "_NET_WM_CM_S<screen>" has an owner (the
// freedesktop compositing-manager convention); it is checked every 2 s.
//
// UI thread only.
#pragma once

#include <QImage>
#include <QRect>
#include <QRegion>

enum class TranslucencyMode {
    Auto,         // ask the desktop (the product)
    Available,    // tests: always translucent
    Unavailable,  // tests: as on a desktop without a compositor
};

// Sets the mode and reshapes every window of the dialog family.
void SetTranslucencyMode(TranslucencyMode mode);
TranslucencyMode GetTranslucencyMode();
// True when per-pixel alpha is shown (a compositor runs, or the mode says so).
bool IsTranslucencyAvailable();
// Starts watching the desktop for a compositor that starts or stops (needs
// the QApplication; a second call does nothing).
void WatchCompositor();

// Alpha at or above which a pixel is kept when there is no compositor.
inline constexpr int kOpaqueAlpha = 200;

// The pixels of `image`, drawn scaled into `target`, whose alpha reaches
// `minAlpha`.
QRegion RegionOfAlpha(const QImage& image, const QRect& target, int minAlpha = kOpaqueAlpha);
