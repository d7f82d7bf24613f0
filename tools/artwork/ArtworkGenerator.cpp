// zelk-artwork: draws the launcher's PNG pictures (ids 130 to 157).
//
//   zelk-artwork <output folder> [<icon folder>]
//
// writes <id>.png for every picture into the folder and <id>@2x.png, the
// same picture drawn at twice the pixels (for screens that scale by 2, or by
// 1.25 or 1.5: text and edges are drawn, never upscaled), and the
// application icon (the emblem) in the sizes of the hicolor theme as
// <icon folder>/hicolor/<n>x<n>/apps/zelk-launcher.png. The committed pictures
// under NewZelkLauncher/res/png/ are this program's output: change the look
// here, run it once into that folder and commit the result. Sizes are fixed
// by the windows that use the pictures; everything else is free. Every
// drawing below is in the pictures' 1x pixels.
#include <QDir>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "QVLauncher/ui/ResourceIds.h"

namespace {

// ---- Palette ----------------------------------------------------------------------
const QColor kNavyTop(14, 36, 72);
// Each Top/Bottom pair gives the two ends of a vertical gradient.
const QColor kNavyBottom(5, 13, 32);
const QColor kCyan(63, 210, 255);
const QColor kCyanSoft(120, 225, 255);
const QColor kOrangeTop(255, 150, 52);
const QColor kOrangeBottom(214, 84, 16);
const QColor kSteelTop(52, 68, 92);
const QColor kSteelBottom(26, 35, 52);

QColor WithAlpha(QColor c, int alpha) {
    c.setAlpha(alpha);
    return c;
}

// The scale the pictures are drawn at now (1 or 2).
int g_scale = 1;

// A transparent picture of w x h pixels at 1x; at scale 2 it has twice the
// pixels, and a painter on it still draws in 1x pixels.
QImage NewImage(int w, int h) {
    // The pixel size is multiplied by g_scale and the device pixel ratio is set to match, so all
    // drawing coordinates stay in 1x pixels; for example, 24 x 24 becomes 48 x 48 pixels at scale
    // 2. The transparent fill is needed because a new QImage's pixels are not initialised.
    QImage image(w * g_scale, h * g_scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(g_scale);
    image.fill(Qt::transparent);
    return image;
}

void SetupPainter(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::TextAntialiasing);
}

QFont UiFont(int pixelSize, bool bold, qreal letterSpacing = 0) {
    QFont font(QStringLiteral("WenQuanYi Micro Hei"));
    // The size is given in pixels rather than points, so text is the same size in picture pixels
    // on any screen. Letter spacing is in absolute pixels, and turning hinting off stops glyphs
    // from being snapped to the pixel grid at either scale.
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    if (letterSpacing != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// Three box blurs of premultiplied pixels approximate a gaussian; `radius`
// in 1x pixels.
QImage Blur(const QImage& source, int radius) {
    // The radius is converted to device pixels: radius 6 on a 2x picture blurs over 12 pixels. A
    // radius under one device pixel returns the picture unchanged.
    radius = static_cast<int>(radius * source.devicePixelRatio());
    if (radius < 1) return source;
    QImage image = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = image.width(), h = image.height();
    std::vector<int> acc(4);
    // Holds one row or column; it is sized for the longer side so that both directions fit.
    std::vector<QRgb> line(std::max(w, h));
    // One box-blur pass, along rows or along columns. Each output pixel is the mean of the
    // 2*radius+1 pixels centred on it, kept as running sums that add the pixel entering the window
    // and drop the one leaving it. Each pixel therefore costs the same whatever the radius.
    auto pass = [&](bool horizontal) {
        const int outer = horizontal ? h : w;
        const int length = horizontal ? w : h;
        for (int o = 0; o < outer; ++o) {
            auto at = [&](int i) -> QRgb& {
                return horizontal ? reinterpret_cast<QRgb*>(image.scanLine(o))[i]
                                  : reinterpret_cast<QRgb*>(image.scanLine(i))[o];
            };
            // Copied first because the loop below overwrites pixels in place while the window
            // still needs their old values.
            for (int i = 0; i < length; ++i) line[i] = at(i);
            int a = 0, r = 0, g = 0, b = 0;
            const int window = 2 * radius + 1;
            for (int i = -radius; i <= radius; ++i) {
                // Positions outside the picture count as transparent black, so blurred shapes fade
                // out toward the picture's edges.
                QRgb px = (i >= 0 && i < length) ? line[i] : 0;
                a += qAlpha(px); r += qRed(px); g += qGreen(px); b += qBlue(px);
            }
            for (int i = 0; i < length; ++i) {
                // Integer division truncates: with radius 2 the window is 5, so a sum of 1003
                // gives 200. Every premultiplied pixel has each colour no larger than its alpha,
                // and the sums and truncated means keep that rule.
                at(i) = qRgba(r / window, g / window, b / window, a / window);
                // Slides the window from centre i to i + 1 by dropping the pixel at i - radius and
                // adding the one at i + radius + 1.
                const int out = i - radius, in = i + radius + 1;
                QRgb pOut = (out >= 0 && out < length) ? line[out] : 0;
                QRgb pIn = (in >= 0 && in < length) ? line[in] : 0;
                a += qAlpha(pIn) - qAlpha(pOut);
                r += qRed(pIn) - qRed(pOut);
                g += qGreen(pIn) - qGreen(pOut);
                b += qBlue(pIn) - qBlue(pOut);
            }
        }
    };
    for (int k = 0; k < 3; ++k) {
        pass(true);
        pass(false);
    }
    return image;
}

// A soft shadow (or glow) of `path` drawn into the painter's image.
void DrawSoftShape(QPainter& p, const QSize& size, const QPainterPath& path, const QColor& color, int radius,
                   QPointF offset = QPointF()) {
    // The shape is drawn alone into a transparent layer covering the whole canvas, so its blur can
    // spread past the shape, and the layer is then composited at the origin. Callers draw this
    // before filling the shape itself, so the glow or shadow lies beneath it.
    QImage layer = NewImage(size.width(), size.height());
    {
        QPainter lp(&layer);
        SetupPainter(lp);
        // The offset moves the soft copy; for example, (0, 7) drops the main window's shadow 7
        // pixels below its panel.
        lp.translate(offset);
        lp.fillPath(path, color);
    }
    p.drawImage(0, 0, Blur(layer, radius));
}

// Faint grid and diagonal light streaks clipped to `area`.
void DrawTexture(QPainter& p, const QPainterPath& area, const QRectF& box, int grid) {
    p.save();
    p.setClipPath(area);
    QPen gridPen(WithAlpha(kCyan, 14), 1);
    p.setPen(gridPen);
    // Lines start one grid step inside the box, so none lies on its left or top edge. The 0.5
    // offset centres each 1-pixel line on a pixel column or row at 1x.
    for (qreal x = box.left() + grid; x < box.right(); x += grid) p.drawLine(QPointF(x + 0.5, box.top()), QPointF(x + 0.5, box.bottom()));
    for (qreal y = box.top() + grid; y < box.bottom(); y += grid) p.drawLine(QPointF(box.left(), y + 0.5), QPointF(box.right(), y + 0.5));
    // Streaks of light falling from the upper right.
    const struct { qreal x, width; int alpha; } streaks[] = {
        {0.55, 46, 16}, {0.68, 10, 22}, {0.78, 70, 10}, {0.9, 6, 26}, {0.35, 18, 9},
    };
    // Each streak is given as x, a fraction of the box width; a band width in pixels; and its
    // alpha at the top.
    for (const auto& s : streaks) {
        qreal x = box.left() + box.width() * s.x;
        QPainterPath band;
        band.moveTo(x, box.top());
        band.lineTo(x + s.width, box.top());
        // The bottom edge is shifted left by 0.6 of the box height, making a parallelogram that
        // slants down to the left; for the 240-pixel main panel the shift is 144 pixels.
        band.lineTo(x + s.width - box.height() * 0.6, box.bottom());
        band.lineTo(x - box.height() * 0.6, box.bottom());
        band.closeSubpath();
        QLinearGradient fade(box.topLeft(), box.bottomLeft());
        fade.setColorAt(0, QColor(170, 230, 255, s.alpha));
        fade.setColorAt(1, QColor(170, 230, 255, 0));
        p.fillPath(band, fade);
    }
    // restore ends the clip, so later drawing is not limited to area.
    p.restore();
}

// HUD corner brackets inside `r`.
void DrawCornerBrackets(QPainter& p, const QRectF& r, qreal arm, const QColor& color, qreal width = 2) {
    p.save();
    // Square caps extend each line by half the pen width, so the two arms of a corner meet without
    // a notch.
    p.setPen(QPen(color, width, Qt::SolidLine, Qt::SquareCap));
    const qreal l = r.left(), t = r.top(), rr = r.right(), b = r.bottom();
    p.drawLine(QPointF(l, t + arm), QPointF(l, t)); p.drawLine(QPointF(l, t), QPointF(l + arm, t));
    p.drawLine(QPointF(rr - arm, t), QPointF(rr, t)); p.drawLine(QPointF(rr, t), QPointF(rr, t + arm));
    p.drawLine(QPointF(l, b - arm), QPointF(l, b)); p.drawLine(QPointF(l, b), QPointF(l + arm, b));
    p.drawLine(QPointF(rr - arm, b), QPointF(rr, b)); p.drawLine(QPointF(rr, b), QPointF(rr, b - arm));
    p.restore();
}

QPainterPath Hexagon(QPointF centre, qreal radius) {
    QPainterPath path;
    for (int i = 0; i < 6; ++i) {
        // Vertex i lies at 60*i - 90 degrees. With y pointing down, the first vertex is straight
        // above the centre, giving a hexagon with pointed top and bottom whose vertices are radius
        // away from the centre.
        const qreal angle = M_PI / 180.0 * (60 * i - 90);
        QPointF pt(centre.x() + radius * std::cos(angle), centre.y() + radius * std::sin(angle));
        if (i == 0) path.moveTo(pt); else path.lineTo(pt);
    }
    path.closeSubpath();
    return path;
}

// A rectangle with its top-left and bottom-right corners cut.
QPainterPath Chamfered(const QRectF& r, qreal cut) {
    QPainterPath path;
    // Each cut corner loses cut pixels along both adjoining edges; the other two corners stay
    // square.
    path.moveTo(r.left() + cut, r.top());
    path.lineTo(r.right(), r.top());
    path.lineTo(r.right(), r.bottom() - cut);
    path.lineTo(r.right() - cut, r.bottom());
    path.lineTo(r.left(), r.bottom());
    path.lineTo(r.left(), r.top() + cut);
    path.closeSubpath();
    return path;
}

// The game's emblem: a cyan hexagon with a stylised Z wave.
void DrawEmblem(QPainter& p, QPointF c, qreal radius, const QSize& canvas) {
    // The glow blur grows with size: radius 38 gives 6, and a 16-pixel icon (radius 7.04) gets the
    // minimum of 2. canvas must be the size of the painter's whole picture, because the glow layer
    // covers it.
    DrawSoftShape(p, canvas, Hexagon(c, radius), WithAlpha(kCyan, 150), std::max(2, int(radius / 6)));
    QLinearGradient rim(c.x(), c.y() - radius, c.x(), c.y() + radius);
    rim.setColorAt(0, QColor(140, 235, 255));
    rim.setColorAt(1, QColor(20, 110, 190));
    // Three nested hexagons: the rim gradient at full radius, a dark core at 0.86 that leaves a
    // rim 14% of the radius wide, and a faint outline at 0.72.
    p.fillPath(Hexagon(c, radius), rim);
    QLinearGradient core(c.x(), c.y() - radius, c.x(), c.y() + radius);
    core.setColorAt(0, QColor(16, 44, 86));
    core.setColorAt(1, QColor(6, 16, 38));
    p.fillPath(Hexagon(c, radius * 0.86), core);
    p.setPen(QPen(WithAlpha(kCyan, 90), std::max(1.0, radius / 40)));
    p.drawPath(Hexagon(c, radius * 0.72));
    // Z drawn as a crest of a wave.
    const qreal s = radius / 40.0;
    QPainterPath z;
    // Outline of a Z in s units around the centre: a top bar from -15 to -9, a bottom bar from 9
    // to 15, and a diagonal band joining them.
    z.moveTo(c.x() - 18 * s, c.y() - 15 * s);
    z.lineTo(c.x() + 18 * s, c.y() - 15 * s);
    z.lineTo(c.x() + 18 * s, c.y() - 9 * s);
    z.lineTo(c.x() - 6 * s, c.y() + 9 * s);
    z.lineTo(c.x() + 18 * s, c.y() + 9 * s);
    z.lineTo(c.x() + 18 * s, c.y() + 15 * s);
    z.lineTo(c.x() - 18 * s, c.y() + 15 * s);
    z.lineTo(c.x() - 18 * s, c.y() + 9 * s);
    z.lineTo(c.x() + 6 * s, c.y() - 9 * s);
    z.lineTo(c.x() - 18 * s, c.y() - 9 * s);
    z.closeSubpath();
    QLinearGradient zFill(c.x(), c.y() - 15 * s, c.x(), c.y() + 15 * s);
    zFill.setColorAt(0, Qt::white);
    zFill.setColorAt(1, kCyanSoft);
    p.fillPath(z, zFill);
    QPainterPath wave;
    wave.moveTo(c.x() - 24 * s, c.y() + 24 * s);
    wave.cubicTo(c.x() - 10 * s, c.y() + 16 * s, c.x() + 10 * s, c.y() + 32 * s, c.x() + 24 * s, c.y() + 22 * s);
    // The pen set here stays on the caller's painter after return.
    p.setPen(QPen(kCyan, 2.4 * s, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(wave);
}

// A far-off fleet on the horizon line `y`, between x0 and x1.
void DrawFleet(QPainter& p, qreal x0, qreal x1, qreal y) {
    struct Ship { qreal at, length, height; };
    const Ship ships[] = {{0.08, 70, 12}, {0.36, 46, 8}, {0.58, 96, 16}, {0.83, 40, 7}};
    for (const Ship& s : ships) {
        // The hull runs from x - 0.06 length to x + 1.08 length at a deck height of 0.35, with
        // stepped upperworks up to 1.25 times the height; the 96-pixel ship reaches 20 pixels
        // above the horizon.
        const qreal x = x0 + (x1 - x0) * s.at;
        QPainterPath hull;
        hull.moveTo(x, y);
        hull.lineTo(x + s.length, y);
        hull.lineTo(x + s.length * 1.08, y - s.height * 0.35);
        hull.lineTo(x + s.length * 0.72, y - s.height * 0.35);
        hull.lineTo(x + s.length * 0.66, y - s.height * 0.8);
        hull.lineTo(x + s.length * 0.52, y - s.height * 0.8);
        hull.lineTo(x + s.length * 0.48, y - s.height * 1.25);
        hull.lineTo(x + s.length * 0.44, y - s.height * 1.25);
        hull.lineTo(x + s.length * 0.40, y - s.height * 0.8);
        hull.lineTo(x + s.length * 0.28, y - s.height * 0.8);
        hull.lineTo(x + s.length * 0.24, y - s.height * 0.35);
        hull.lineTo(x - s.length * 0.06, y - s.height * 0.35);
        hull.closeSubpath();
        p.fillPath(hull, QColor(4, 10, 24, 230));
        p.setPen(QPen(WithAlpha(kCyan, 60), 1));
        p.drawPath(hull);
    }
}

// ---- Pictures --------------------------------------------------------------------------

// 137: the main window's frame. The main window covers (88, 50)-(758, 305)
// and shows the polygon (0,0) (640,0) (640,170) (678,206) (640,221)
// (640,240) (0,240) of it: the panel below is exactly that shape.
QImage MainBackground() {
    // The picture is larger than the panel: the panel's box is (88, 50)-(766, 290) within 780 x
    // 340, leaving room for the shadow, the glow and the emblem that overhangs the corner.
    const QSize size(780, 340);
    QImage image = NewImage(size.width(), size.height());
    QPainter p(&image);
    SetupPainter(p);
    const QPointF o(88, 50);
    QPolygonF region;
    // Translated by o into picture coordinates: the notch point (678, 206) becomes (766, 256), the
    // panel's right-most point.
    for (QPointF pt : {QPointF(0, 0), QPointF(640, 0), QPointF(640, 170), QPointF(678, 206), QPointF(640, 221),
                       QPointF(640, 240), QPointF(0, 240)})
        region << pt + o;
    QPainterPath panel;
    panel.addPolygon(region);
    panel.closeSubpath();
    const QRectF box = panel.boundingRect();

    // A dark shadow dropped 7 pixels with a wide blur, then a tighter cyan glow around the same
    // panel, both before the fill.
    DrawSoftShape(p, size, panel, QColor(0, 0, 0, 190), 12, QPointF(0, 7));
    DrawSoftShape(p, size, panel, WithAlpha(kCyan, 70), 6);

    QLinearGradient sky(box.topLeft(), box.bottomLeft());
    sky.setColorAt(0.0, kNavyTop);
    sky.setColorAt(0.62, QColor(9, 24, 52));
    sky.setColorAt(1.0, kNavyBottom);
    p.fillPath(panel, sky);
    p.save();
    p.setClipPath(panel);
    // A radial glow centred at (560, 150) in picture coordinates, fading to nothing at 260 pixels.
    QRadialGradient glow(QPointF(560, 150), 260);
    glow.setColorAt(0, QColor(40, 150, 220, 70));
    glow.setColorAt(1, QColor(40, 150, 220, 0));
    p.fillRect(box, glow);
    // The sea: a brighter horizon and wave lines below it.
    const qreal horizon = 232;
    // With the horizon at y 232, there are 58 pixels of sea above the panel's bottom at 290; the
    // haze brightens over the 40 pixels above the horizon.
    QLinearGradient haze(0, horizon - 40, 0, horizon + 4);
    haze.setColorAt(0, QColor(60, 170, 230, 0));
    haze.setColorAt(1, QColor(60, 170, 230, 60));
    p.fillRect(QRectF(box.left(), horizon - 40, box.width(), 44), haze);
    DrawFleet(p, 420, 700, horizon);
    QLinearGradient sea(0, horizon, 0, box.bottom());
    sea.setColorAt(0, QColor(8, 30, 60));
    sea.setColorAt(1, QColor(3, 9, 22));
    p.fillRect(QRectF(box.left(), horizon, box.width(), box.bottom() - horizon), sea);
    for (int i = 0; i < 6; ++i) {
        // Row spacing grows with i squared: rows lie at 238, 240.2, 246.8, 257.8, 273.2 and 293.
        // The last is past the panel's bottom and is clipped away.
        const qreal y = horizon + 6 + i * i * 2.2;
        QPainterPath wave;
        wave.moveTo(box.left(), y);
        // Each 40-pixel step is one crest and one trough made of two quadratic curves. The
        // amplitude of 1.5 grows by 0.3 per row, and the alpha falls from 26 to 11.
        for (qreal x = box.left(); x <= box.right(); x += 40) {
            wave.quadTo(x + 10, y - 1.5 - i * 0.3, x + 20, y);
            wave.quadTo(x + 30, y + 1.5 + i * 0.3, x + 40, y);
        }
        p.setPen(QPen(WithAlpha(kCyan, 26 - i * 3), 1));
        p.drawPath(wave);
    }
    // restore drops this clip before DrawTexture, which sets its own.
    p.restore();
    DrawTexture(p, panel, box, 24);

    // Header band with the window buttons on its right.
    p.save();
    p.setClipPath(panel);
    // A 30-pixel header band darkening the top of the panel, with a one-pixel rule below it that
    // fades in from the left.
    QLinearGradient header(0, o.y(), 0, o.y() + 30);
    header.setColorAt(0, QColor(2, 8, 20, 150));
    header.setColorAt(1, QColor(2, 8, 20, 60));
    p.fillRect(QRectF(o.x(), o.y(), 640, 30), header);
    QLinearGradient rule(o.x(), 0, o.x() + 640, 0);
    rule.setColorAt(0, WithAlpha(kCyan, 0));
    rule.setColorAt(0.25, WithAlpha(kCyan, 150));
    rule.setColorAt(1, WithAlpha(kCyan, 40));
    p.fillRect(QRectF(o.x(), o.y() + 30, 640, 1), rule);
    p.restore();

    // Title.
    p.setFont(UiFont(34, true, 3));
    QPainterPath title;
    // The title is a path rather than drawn text, so the same outline can first be blurred into a
    // glow and then filled with a gradient.
    title.addText(QPointF(o.x() + 64, o.y() + 86), p.font(), QStringLiteral("潮汐前线"));
    DrawSoftShape(p, size, title, WithAlpha(kCyan, 160), 5);
    QLinearGradient titleFill(0, o.y() + 54, 0, o.y() + 90);
    titleFill.setColorAt(0, Qt::white);
    titleFill.setColorAt(1, QColor(170, 225, 255));
    p.fillPath(title, titleFill);
    p.setFont(UiFont(11, true, 5));
    p.setPen(WithAlpha(kCyan, 220));
    p.drawText(QPointF(o.x() + 66, o.y() + 106), QStringLiteral("ZELK  ·  TIDE FRONT"));
    p.fillRect(QRectF(o.x() + 66, o.y() + 114, 36, 2), kOrangeTop);
    p.fillRect(QRectF(o.x() + 106, o.y() + 114, 120, 1), WithAlpha(kCyan, 90));

    // Track under the progress bar (main window 22,202 to 538,216).
    const QRectF track(o.x() + 22, o.y() + 202, 516, 6);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 6, 16, 200));
    p.drawRoundedRect(track, 3, 3);
    p.setPen(QPen(WithAlpha(kCyan, 70), 1));
    p.setBrush(Qt::NoBrush);
    // Enlarged by half a pixel, with the radius grown by the same 0.5, so the 1-pixel outline hugs
    // the dark track from outside.
    p.drawRoundedRect(track.adjusted(-0.5, -0.5, 0.5, 0.5), 3.5, 3.5);

    // Frame: a thin edge and corner brackets.
    p.setPen(QPen(WithAlpha(kCyan, 110), 1));
    p.drawPath(panel);
    // Brackets inset 5 pixels inside the panel's 640 by 240 rectangle, with arms 14 pixels long.
    DrawCornerBrackets(p, QRectF(o.x() + 5, o.y() + 5, 630, 230), 14, WithAlpha(kCyanSoft, 200));

    // The emblem overlaps the top-left corner of the frame.
    DrawEmblem(p, QPointF(o.x() + 6, o.y() + 8), 38, size);
    return image;
}

// 138: the message box frame; the box covers (20, 18)-(364, 180).
QImage MessageBoxBackground() {
    const QSize size(384, 198);
    QImage image = NewImage(size.width(), size.height());
    QPainter p(&image);
    SetupPainter(p);
    // The panel spans (12, 10)-(372, 188), with margins for the shadow dropped 3 pixels and for
    // the glow.
    const QRectF r(12, 10, 360, 178);
    QPainterPath panel;
    panel.addRoundedRect(r, 6, 6);
    DrawSoftShape(p, size, panel, QColor(0, 0, 0, 200), 6, QPointF(0, 3));
    DrawSoftShape(p, size, panel, WithAlpha(kCyan, 80), 3);
    QLinearGradient fill(r.topLeft(), r.bottomLeft());
    fill.setColorAt(0, QColor(16, 38, 74));
    fill.setColorAt(1, QColor(6, 15, 34));
    p.fillPath(panel, fill);
    p.save();
    p.setClipPath(panel);
    QRadialGradient glow(QPointF(192, 40), 200);
    glow.setColorAt(0, QColor(60, 170, 235, 55));
    glow.setColorAt(1, QColor(60, 170, 235, 0));
    p.fillRect(r, glow);
    p.restore();
    DrawTexture(p, panel, r, 18);
    // Accent on top, a separator above the buttons.
    QLinearGradient accent(r.left(), 0, r.right(), 0);
    accent.setColorAt(0, WithAlpha(kCyan, 0));
    accent.setColorAt(0.5, kCyan);
    accent.setColorAt(1, WithAlpha(kCyan, 0));
    // A 2-pixel accent on the top edge, inset 40 pixels on each side and brightest at the centre.
    p.fillRect(QRectF(r.left() + 40, r.top(), r.width() - 80, 2), accent);
    QLinearGradient sep(r.left(), 0, r.right(), 0);
    sep.setColorAt(0, WithAlpha(kCyan, 0));
    sep.setColorAt(0.5, WithAlpha(kCyan, 70));
    sep.setColorAt(1, WithAlpha(kCyan, 0));
    // The separator lies at y 104 and spans the panel less 20 pixels on each side.
    p.fillRect(QRectF(r.left() + 20, 18 + 86, r.width() - 40, 1), sep);
    p.setPen(QPen(WithAlpha(kCyan, 100), 1));
    p.setBrush(Qt::NoBrush);
    // The outline is inset half a pixel so the 1-pixel pen lies inside the panel edge.
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    DrawCornerBrackets(p, r.adjusted(5, 5, -5, -5), 10, WithAlpha(kCyanSoft, 170), 1.5);
    return image;
}

// A chamfered button face of 136 x 48 with room for a glow.
QImage ButtonFace(const QColor& top, const QColor& bottom, const QColor& edge, const QColor& glow, bool active) {
    // The 128 x 40 face at (4, 4) leaves a 4-pixel margin for the active glow of radius 3.
    const QSize size(136, 48);
    QImage image = NewImage(size.width(), size.height());
    QPainter p(&image);
    SetupPainter(p);
    const QRectF r(4, 4, 128, 40);
    const QPainterPath face = Chamfered(r, 9);
    if (active) DrawSoftShape(p, size, face, glow, 3);
    QLinearGradient fill(r.topLeft(), r.bottomLeft());
    // lighter(115) makes each active colour 15% brighter.
    fill.setColorAt(0, active ? top.lighter(115) : top);
    fill.setColorAt(1, active ? bottom.lighter(115) : bottom);
    p.fillPath(face, fill);
    p.save();
    p.setClipPath(face);
    // A white sheen over the top half, fading out by the face's vertical centre.
    QLinearGradient shine(r.topLeft(), QPointF(r.left(), r.center().y()));
    shine.setColorAt(0, QColor(255, 255, 255, active ? 70 : 50));
    shine.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillRect(QRectF(r.left(), r.top(), r.width(), r.height() / 2), shine);
    // Four 2 x 6 ticks, four pixels apart, starting 20 pixels left of the face's right edge.
    for (int i = 0; i < 4; ++i)
        p.fillRect(QRectF(r.right() - 20 + i * 4, r.top() + 5, 2, 6), QColor(255, 255, 255, 40));
    p.restore();
    p.setPen(QPen(edge, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(Chamfered(r.adjusted(0.5, 0.5, -0.5, -0.5), 8.6));
    return image;
}

QImage OrangeButton(bool active) {
    // The edge is fully opaque when active and alpha 200 otherwise; ButtonFace uses the glow only
    // when active.
    return ButtonFace(kOrangeTop, kOrangeBottom, QColor(255, 200, 140, active ? 255 : 200),
                      QColor(255, 140, 40, 190), active);
}

QImage GreyButton(bool active) {
    return ButtonFace(kSteelTop, kSteelBottom, active ? WithAlpha(kCyan, 230) : QColor(120, 145, 175, 170),
                      WithAlpha(kCyan, 120), active);
}

// 24 x 24 window buttons: the glyph alone, or on a plate when active.
QImage WindowButton(bool close, bool active) {
    QImage image = NewImage(24, 24);
    QPainter p(&image);
    SetupPainter(p);
    // Only the active state gets a plate: reddish for close, blue for minimize.
    if (active) {
        p.setPen(Qt::NoPen);
        p.setBrush(close ? QColor(226, 82, 44) : QColor(36, 128, 190));
        p.drawRoundedRect(QRectF(1, 1, 22, 22), 4, 4);
    }
    p.setPen(QPen(active ? QColor(255, 255, 255) : QColor(175, 200, 225), 2, Qt::SolidLine, Qt::RoundCap));
    if (close) {
        // Close is an X whose arms run between 7.5 and 16.5, symmetric around the centre at 12.
        p.drawLine(QPointF(7.5, 7.5), QPointF(16.5, 16.5));
        p.drawLine(QPointF(16.5, 7.5), QPointF(7.5, 16.5));
    } else {
        p.drawLine(QPointF(7, 15.5), QPointF(17, 15.5));
    }
    return image;
}

// 141: the progress bar, a cyan beam brightening to the right.
QImage ProgressBar() {
    QImage image = NewImage(520, 6);
    QPainter p(&image);
    SetupPainter(p);
    QLinearGradient fill(0, 0, 520, 0);
    fill.setColorAt(0, QColor(18, 98, 196));
    fill.setColorAt(0.7, QColor(40, 180, 240));
    fill.setColorAt(1, QColor(150, 240, 255));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(0, 0, 520, 6), 3, 3);
    // A second fill of the same rounded shape adds a white sheen that fades out by half the
    // height.
    QLinearGradient shine(0, 0, 0, 6);
    shine.setColorAt(0, QColor(255, 255, 255, 110));
    shine.setColorAt(0.5, QColor(255, 255, 255, 0));
    p.setBrush(shine);
    p.drawRoundedRect(QRectF(0, 0, 520, 6), 3, 3);
    return image;
}

// 142: a splash picture (not used by any window).
QImage Splash() {
    const QSize size(709, 325);
    QImage image = NewImage(size.width(), size.height());
    QPainter p(&image);
    SetupPainter(p);
    // The panel spans (10, 8)-(699, 313) inside 709 x 325, with margins for the shadow dropped 4
    // pixels.
    const QRectF r(10, 8, 689, 305);
    QPainterPath panel;
    panel.addRoundedRect(r, 10, 10);
    DrawSoftShape(p, size, panel, QColor(0, 0, 0, 170), 8, QPointF(0, 4));
    QLinearGradient fill(r.topLeft(), r.bottomLeft());
    fill.setColorAt(0, kNavyTop);
    fill.setColorAt(1, kNavyBottom);
    p.fillPath(panel, fill);
    DrawTexture(p, panel, r, 24);
    p.save();
    p.setClipPath(panel);
    DrawFleet(p, 60, 650, 250);
    p.restore();
    // Centred at x 354, half of 709 rounded down, with radius 56, so its lower vertex reaches y
    // 176, above the title at 196.
    DrawEmblem(p, QPointF(354, 120), 56, size);
    p.setFont(UiFont(30, true, 4));
    p.setPen(Qt::white);
    p.drawText(QRectF(r.left(), 196, r.width(), 40), Qt::AlignHCenter, QStringLiteral("潮汐前线"));
    p.setPen(QPen(WithAlpha(kCyan, 110), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    return image;
}

// 143: a thin streak of light (not used by any window).
QImage LightStreak() {
    QImage image = NewImage(467, 16);
    QPainter p(&image);
    SetupPainter(p);
    QLinearGradient along(0, 0, 467, 0);
    along.setColorAt(0, WithAlpha(kCyan, 0));
    along.setColorAt(0.5, WithAlpha(kCyanSoft, 255));
    along.setColorAt(1, WithAlpha(kCyan, 0));
    QPainterPath line;
    // The 2-pixel line at y 7 sits in the middle of the 16-pixel height, leaving 7 pixels above
    // and below for its glow.
    line.addRect(QRectF(0, 7, 467, 2));
    DrawSoftShape(p, image.size(), line, WithAlpha(kCyan, 200), 3);
    // The glow is drawn first, then the crisp line, whose gradient fades to transparent at both
    // ends.
    p.fillPath(line, along);
    return image;
}

// 155: the emblem alone.
QImage Emblem() {
    QImage image = NewImage(80, 80);
    QPainter p(&image);
    SetupPainter(p);
    // Radius 34 in an 80-pixel square leaves 6 pixels between each pointed vertex and the edge for
    // the glow.
    DrawEmblem(p, QPointF(40, 40), 34, image.size());
    return image;
}

// The application icon: the emblem filling a square of `size` pixels.
QImage AppIcon(int size) {
    QImage image = NewImage(size, size);
    QPainter p(&image);
    SetupPainter(p);
    // The radius is 0.44 of the side: for 256 that is 112.64, leaving about 15 pixels beyond the
    // top and bottom vertices; for 16 it is 7.04.
    DrawEmblem(p, QPointF(size / 2.0, size / 2.0), size * 0.44, image.size());
    return image;
}

// 156 / 157: the group-chat button over the main window's tab.
QImage GroupChatButton(bool active) {
    const QSize size(140, 40);
    QImage image = NewImage(size.width(), size.height());
    QPainter p(&image);
    SetupPainter(p);
    const QRectF r(3, 4, 134, 32);
    const QPainterPath face = Chamfered(r, 8);
    if (active) DrawSoftShape(p, size, face, WithAlpha(kCyan, 170), 3);
    QLinearGradient fill(r.topLeft(), r.bottomLeft());
    fill.setColorAt(0, active ? QColor(30, 120, 180) : QColor(14, 52, 92));
    fill.setColorAt(1, active ? QColor(14, 70, 120) : QColor(6, 24, 50));
    p.fillPath(face, fill);
    p.setPen(QPen(active ? kCyanSoft : WithAlpha(kCyan, 190), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(Chamfered(r.adjusted(0.5, 0.5, -0.5, -0.5), 7.6));
    // Speech bubble.
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(14, 12, 20, 14), 4, 4);
    QPainterPath tail;
    tail.moveTo(18, 25);
    tail.lineTo(17, 30);
    tail.lineTo(23, 25.5);
    tail.closeSubpath();
    // The tail is united with the bubble so the two fill as one shape.
    p.fillPath(bubble.united(tail), active ? QColor(255, 255, 255) : kCyanSoft);
    p.setPen(Qt::NoPen);
    // The three dots take the face's top colour in each state, so they look cut out of the bubble.
    p.setBrush(active ? QColor(30, 120, 180) : QColor(14, 52, 92));
    for (int i = 0; i < 3; ++i) p.drawEllipse(QPointF(19 + i * 5, 19), 1.4, 1.4);
    p.setFont(UiFont(14, true, 1));
    p.setPen(active ? QColor(255, 255, 255) : QColor(215, 240, 255));
    p.drawText(QRectF(40, 4, 92, 32), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("加入玩家群"));
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    // Exits with 2 on wrong arguments, 1 when any file could not be written, and 0 otherwise.
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: zelk-artwork <output folder> [<icon folder>]\n");
        return 2;
    }
    // Defaults to the offscreen platform so the tool runs without a display; a value that is
    // already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // A QGuiApplication must exist before fonts are used to draw text.
    QGuiApplication app(argc, argv);
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // A missing output folder is created together with its parents.
    if (!out.exists() && !QDir().mkpath(out.path())) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    // Pairs each picture id with the function that draws it; each state of a button is a separate
    // entry.
    const struct {
        unsigned id;
        std::function<QImage()> draw;
    } pictures[] = {
        {kPictureClose, [] { return WindowButton(true, false); }},  {kPictureCloseActive, [] { return WindowButton(true, true); }},
        {kPictureMinimize, [] { return WindowButton(false, false); }}, {kPictureMinimizeActive, [] { return WindowButton(false, true); }},
        {kPictureMainBackground, MainBackground},                            {kPictureMessageBoxBackground, MessageBoxBackground},
        {kPictureFirstButton, [] { return OrangeButton(false); }},        {kPictureFirstButtonActive, [] { return OrangeButton(true); }},
        {kPictureSecondButton, [] { return GreyButton(false); }},          {kPictureSecondButtonActive, [] { return GreyButton(true); }},
        {kPictureProgressBar, ProgressBar},                               {kPictureSplash, Splash},
        {kPictureLightStreak, LightStreak},                               {kPictureEmblem, Emblem},
        {kPictureGroupChat, [] { return GroupChatButton(false); }},     {kPictureGroupChatActive, [] { return GroupChatButton(true); }},
    };
    int failures = 0;
    for (const int scale : {1, 2}) {
        // NewImage reads g_scale while draw runs, so it is set before each pass.
        g_scale = scale;
        for (const auto& picture : pictures) {
            const QString name = scale == 1 ? QStringLiteral("%1.png") : QStringLiteral("%1@2x.png");
            const QString path = out.filePath(name.arg(picture.id));
            // Quality 0: the strongest PNG compression.
            if (!picture.draw().save(path, "PNG", 0)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                // A failed save is reported and counted, and the remaining pictures are still
                // written.
                ++failures;
            }
        }
    }
    // Reset so the icons below are drawn at 1x, where their size is their number of pixels.
    g_scale = 1;
    if (argc == 3) {
        for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
            // For 48 this gives <icon folder>/hicolor/48x48/apps; one arg fills both %2 markers.
            const QString folder = QStringLiteral("%1/hicolor/%2x%2/apps").arg(QString::fromLocal8Bit(argv[2])).arg(size);
            const QString path = folder + QStringLiteral("/zelk-launcher.png");
            // mkpath creates the size folder; if that fails, the save is skipped and counted as a
            // failure.
            if (!QDir().mkpath(folder) || !AppIcon(size).save(path, "PNG", 0)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                ++failures;
            }
        }
    }
    return failures == 0 ? 0 : 1;
}
