/*
 * Implements the toolkit's drawing helpers: ARGB to QColor conversion, the cached UI and picture
 * scales, loading pictures from the Qt resource system, fonts and UTF-8 conversion. GetUiScale and
 * GetPictureScale compute their value once and cache it in file-level globals where 0 means unset;
 * the test setters write the same globals. LoadResourceImage picks the @2x file when the picture
 * scale is above 1 and that file exists. LoadResourceImageRect and ScaledRect build on these
 * scales.
 */
#include "QVLauncher/ui/GdiplusH.h"

#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QStringList>

#include <cmath>

namespace {

// Read and written with no locking.
float g_uiScale = 0.0f;  // 0: not computed yet
int g_pictureScale = 0;  // 0: not decided yet

void InstallFontSubstitutes() {
    // Substitutes are registered once per process, at the first MakeUiFont call.
    static bool installed = false;
    if (installed) return;
    installed = true;
    // fontconfig maps these Windows names to a Latin font; the CJK font the
    // launcher depends on carries both scripts and looks alike in both.
    const QStringList cjk = {QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
                             QStringLiteral("Droid Sans Fallback")};
    for (const char* face : {"微软雅黑", "Microsoft YaHei", "宋体", "SimSun"})
        QFont::insertSubstitutions(QString::fromUtf8(face), cjk);
}

}  // namespace

QColor ArgbToColor(ARGB color) {
    // Example: 0x80FF0000 gives red 255, green 0, blue 0, alpha 128.
    return QColor((color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF, (color >> 24) & 0xFF);
}

float ComputeUiScale(int dotsPerInch, int screenWidth) {
    // Example: 144 dpi gives 1.5 whatever the width; at 96 dpi, width 1366 gives about 0.711 and
    // 2560 about 1.333.
    if (dotsPerInch != 96) return static_cast<float>(dotsPerInch) / 96.0f;
    if (screenWidth >= 1503 && screenWidth <= 1920) return 1.0f;
    float scale = static_cast<float>(screenWidth) / 1920.0f;
    // A width of 0 or below gives a scale of 0 or below, which falls back to 1.0.
    return scale <= 0.0f ? 1.0f : scale;
}

float GetUiScale() {
    if (g_uiScale > 0.0f) return g_uiScale;
    QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen 1.0 is returned but not cached, so a later call computes again.
    if (screen == nullptr) return 1.0f;
    // Rounded, so a logical dpi of 95.9 still counts as 96.
    int dpi = static_cast<int>(std::lround(screen->logicalDotsPerInchX()));
    g_uiScale = ComputeUiScale(dpi, screen->geometry().width());
    return g_uiScale;
}

void SetUiScaleForTests(float scale) { g_uiScale = scale > 0.0f ? scale : 0.0f; }

int GetPictureScale() {
    if (g_pictureScale > 0) return g_pictureScale;
    if (qGuiApp == nullptr) return 1;
    // Any ratio above 1, such as 1.25, chooses the 2x pictures.
    g_pictureScale = qGuiApp->devicePixelRatio() > 1.0 ? 2 : 1;
    return g_pictureScale;
}

void SetPictureScaleForTests(int scale) { g_pictureScale = scale > 0 ? scale : 0; }

QSize PictureSize(const QImage& image) { return image.deviceIndependentSize().toSize(); }

std::unique_ptr<QImage> LoadResourceImage(unsigned id, const char* type) {
    if (type == nullptr) return nullptr;
    const QString base = QStringLiteral(":/%1/%2").arg(QString::fromLatin1(type).toLower()).arg(id);
    const QString path = base + QStringLiteral(".png");
    // The 1x file must exist even when the 2x file would be used.
    if (!QFile::exists(path)) return nullptr;
    const int scale = GetPictureScale();
    const QString scaled = base + QStringLiteral("@%1x.png").arg(scale);
    // At scale 2 with no @2x file, the 1x file is loaded at ratio 1.
    const bool atScale = scale > 1 && QFile::exists(scaled);
    QImage image(atScale ? scaled : path);
    if (image.isNull()) return nullptr;
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Ratio 2 makes PictureSize report half the pixel size.
    image.setDevicePixelRatio(atScale ? scale : 1);
    return std::make_unique<QImage>(std::move(image));
}

std::unique_ptr<QImage> LoadResourceImageRect(unsigned id, const char* type, int x, int y, int width,
                                              int height) {
    std::unique_ptr<QImage> image = LoadResourceImage(id, type);
    if (image == nullptr || width == 0 || height == 0) return image;
    const qreal ratio = image->devicePixelRatio();
    // Coordinates are device-independent, so they are multiplied by the ratio; at ratio 2, (10, 5,
    // 30, 20) copies pixels (20, 10, 60, 40).
    QImage piece = image->copy(qRound(x * ratio), qRound(y * ratio), qRound(width * ratio), qRound(height * ratio));
    piece.setDevicePixelRatio(ratio);
    return std::make_unique<QImage>(std::move(piece));
}

QFont MakeUiFont(const std::string& face, float size, int style, int unit) {
    InstallFontSubstitutes();
    QFont font(ToQString(face));
    // A point size of 0 or below becomes 1.0; a pixel size is rounded and kept at least 1, so 0.4
    // gives 1.
    if (unit == UnitPoint)
        font.setPointSizeF(size > 0.0f ? size : 1.0f);
    else
        font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    font.setBold((style & FontStyleBold) != 0);
    font.setItalic((style & FontStyleItalic) != 0);
    font.setUnderline((style & FontStyleUnderline) != 0);
    font.setStrikeOut((style & FontStyleStrikeout) != 0);
    return font;
}

QString ToQString(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string FromQString(const QString& text) { return text.toUtf8().toStdString(); }

QRect ScaledRect(int left, int top, int right, int bottom) {
    const double s = GetUiScale();
    const int l = Trunc(left * s), t = Trunc(top * s);
    // Width and height come from the scaled edges: at scale 1.5, edges 0 to 11 and 11 to 21 give x
    // 0 width 16 and x 16 width 15, sharing edge 16.
    return QRect(l, t, Trunc(right * s) - l, Trunc(bottom * s) - t);
}
