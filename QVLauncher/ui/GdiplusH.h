// Drawing helpers of the window toolkit: colours, the UI scale factor,
// pictures embedded in the executable and fonts by family name.
//
// Pictures live in the Qt resource system under ":/<type>/<id>.png" (the
// launcher's are type "PNG", so picture 137 is ":/png/137.png"), each also
// drawn at twice the pixels as ":/png/<id>@2x.png"; the program links them
// in with the zelk_artwork target. A picture is used at its size in
// device-independent pixels (PictureSize): on a screen that scales by more
// than 1 the 2x one is loaded and marked with device pixel ratio 2, so it
// lands on the screen's pixels one to one instead of being upscaled. Every function runs on the UI
// thread (the first GetUiScale call needs the QGuiApplication).
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRect>

#include <cstdint>
#include <memory>
#include <string>

// A colour as 0xAARRGGBB.
using ARGB = std::uint32_t;

constexpr ARGB MakeARGB(int a, int r, int g, int b) {
    return (static_cast<ARGB>(a & 0xFF) << 24) | (static_cast<ARGB>(r & 0xFF) << 16) |
           (static_cast<ARGB>(g & 0xFF) << 8) | static_cast<ARGB>(b & 0xFF);
}
constexpr ARGB MakeOpaque(int r, int g, int b) { return MakeARGB(255, r, g, b); }
QColor ArgbToColor(ARGB color);

// Font styles (bits) and units as the launcher's controls store them.
inline constexpr int FontStyleRegular = 0;
inline constexpr int FontStyleBold = 1;
inline constexpr int FontStyleItalic = 2;
inline constexpr int FontStyleUnderline = 4;
inline constexpr int FontStyleStrikeout = 8;
inline constexpr int UnitPixel = 2;
inline constexpr int UnitPoint = 3;

// String alignment (0 near, 1 centre, 2 far).
inline constexpr int StringAlignmentNear = 0;
inline constexpr int StringAlignmentCenter = 1;
inline constexpr int StringAlignmentFar = 2;

// The scale every window size, offset and font size is multiplied by.
// Computed once from the primary screen's logical dots per inch and width
// (ComputeUiScale); 1.0 while no screen exists (nothing is cached then).
float GetUiScale();
// The rule itself: dpi other than 96 gives dpi / 96; at 96 dpi a width from
// 1503 to 1920 gives 1.0, any other width width / 1920 (1.0 if that is <= 0).
float ComputeUiScale(int dotsPerInch, int screenWidth);
// Tests fix the factor; 0 forgets it so that the next call computes it again.
void SetUiScaleForTests(float scale);

// The scale of the pictures the windows load: 2 when a screen of the
// application has a device pixel ratio above 1 (fractional ones, 1.25 or 1.5,
// draw from the 2x pictures too), else 1. Decided at the first call that
// finds the application; 1 before.
int GetPictureScale();
// Tests fix it (1 or 2); 0 forgets it.
void SetPictureScaleForTests(int scale);
// The size of a picture in device-independent pixels: what the launcher's
// sizes and picture coordinates mean, whatever scale it was loaded at.
QSize PictureSize(const QImage& image);

// Truncation toward zero, as every scaled size is converted.
inline int Trunc(double value) { return static_cast<int>(value); }

// The picture `id` of `type` ("PNG") as ARGB32_Premultiplied, at the picture
// scale when the executable holds that one; null when the executable does
// not hold it or it cannot be decoded. The caller owns it.
std::unique_ptr<QImage> LoadResourceImage(unsigned id, const char* type = "PNG");
// The rectangle (x, y, width, height) of that picture, in device-independent
// pixels, or the whole picture when width or height is 0. A rectangle
// reaching past the picture is transparent there. Null when the picture is
// missing.
std::unique_ptr<QImage> LoadResourceImageRect(unsigned id, const char* type, int x, int y, int width,
                                              int height);

// A font of the family `face` at `size` in `unit` (pixels, or points), with
// the FontStyle bits of `style`. The Windows family names the launcher uses
// ("微软雅黑", "宋体") fall back to the installed CJK font. Pixel sizes are
// rounded to whole pixels, at least 1.
QFont MakeUiFont(const std::string& face, float size, int style, int unit = UnitPixel);

// UTF-8 text <-> QString.
QString ToQString(const std::string& text);
std::string FromQString(const QString& text);

// A control rectangle given by its edges in unscaled pixels: every edge is
// multiplied by GetUiScale and truncated, so neighbouring controls keep
// their common edge.
QRect ScaledRect(int left, int top, int right, int bottom);
