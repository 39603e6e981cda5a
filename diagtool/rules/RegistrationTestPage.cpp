/*
 * Draws the page in memory as packed red, green and blue bytes. The landscape sets every pixel
 * first; each scale then clears a white field over it and puts magenta bars and digits on that, so
 * the order of the three draw calls matters. Both scales turn a value into pixels by multiplying
 * it with kDotsPerUnit. All drawing ends in Canvas::Put, which drops what falls outside the page,
 * and the finished buffer is moved out to the caller.
 */
#include "rules/RegistrationTestPage.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace registration {
namespace {

struct Rgb {
    uint8_t r, g, b;
};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kMagenta{230, 0, 126};

class Canvas {
  public:
    // Three bytes per pixel, zeroed by the vector: 2464 x 3024 x 3 = 22,353,408 bytes.
    Canvas() : m_pixels(size_t{kPageWidth} * kPageHeight * 3) {}
    void Put(int x, int y, Rgb c) {
        if (x < 0 || y < 0 || x >= static_cast<int>(kPageWidth) ||
            y >= static_cast<int>(kPageHeight))
            return;
        // Row by row, without padding: pixel (1, 2) starts at byte (2 * 2464 + 1) * 3 = 14787.
        uint8_t* p = &m_pixels[(size_t(y) * kPageWidth + size_t(x)) * 3];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }
    void Fill(int x, int y, int w, int h, Rgb c) {
        for (int row = y; row < y + h; ++row)
            for (int col = x; col < x + w; ++col) Put(col, row, c);
    }
    // Gives the buffer away, so nothing may be drawn on this canvas afterwards.
    std::vector<uint8_t> Take() { return std::move(m_pixels); }

  private:
    std::vector<uint8_t> m_pixels;
};

// Goes from a at t = 0 to b at t = 1, so Mix(70, 20, 0.5) is 45. The clamp lets callers pass a t
// beyond the range and keeps the result between a and b, so it fits a byte.
uint8_t Mix(int a, int b, double t) {
    return static_cast<uint8_t>(std::lround(a + (b - a) * std::clamp(t, 0.0, 1.0)));
}

// Sky, sun, two ranges of hills and a lake: smooth areas, as a photograph has.
void DrawLandscape(Canvas& canvas) {
    const double w = kPageWidth, h = kPageHeight;
    // Ridge heights depend on the column alone, so they are worked out once per column. They are
    // fractions of the page height from the top: the far ridge stays within 0.35 to 0.49 and the
    // near one within 0.52 to 0.64, so the two never cross or reach the lake at 0.8.
    std::vector<double> farRidge(kPageWidth), nearRidge(kPageWidth);
    for (uint32_t x = 0; x < kPageWidth; ++x) {
        const double fx = x / w;
        farRidge[x] = 0.42 + 0.05 * std::sin(fx * 7.0) + 0.02 * std::sin(fx * 23.0);
        nearRidge[x] = 0.58 + 0.06 * std::sin(fx * 4.0 + 1.3);
    }
    for (uint32_t y = 0; y < kPageHeight; ++y) {
        for (uint32_t x = 0; x < kPageWidth; ++x) {
            const double fx = x / w, fy = y / h;
            const double farHills = farRidge[x];
            const double nearHills = nearRidge[x];
            Rgb c;
            // Nearest area first: the first test that holds hides whatever lies behind it.
            if (fy > 0.8) {  // the lake mirrors the sky, darker
                const double t = (fy - 0.8) / 0.2;
                c = {Mix(70, 20, t), Mix(110, 60, t), Mix(170, 110, t)};
            } else if (fy > nearHills) {
                const double t = (fy - nearHills) / 0.25;
                c = {Mix(90, 30, t), Mix(150, 90, t), Mix(50, 30, t)};
            } else if (fy > farHills) {
                const double t = (fy - farHills) / 0.2;
                c = {Mix(110, 70, t), Mix(130, 110, t), Mix(150, 100, t)};
            } else {
                // The vertical distance is scaled to the page width, which keeps the sun round:
                // 0.06 is a radius of about 148 pixels.
                const double sun = std::hypot(fx - 0.72, (fy - 0.16) * h / w);
                const double t = fy / 0.45;
                c = {Mix(90, 230, t), Mix(140, 200, t), Mix(220, 190, t)};
                if (sun < 0.06) c = {255, 236, 160};
            }
            canvas.Put(static_cast<int>(x), static_cast<int>(y), c);
        }
    }
}

// 5 x 7 digits and signs, one bit per pixel, top row first.
const uint8_t* Glyph(char c) {
    static const uint8_t kDigits[10][7] = {
        {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
        {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
        {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
        {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
        {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}};
    static const uint8_t kPlus[7] = {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00};
    static const uint8_t kMinus[7] = {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00};
    if (c >= '0' && c <= '9') return kDigits[c - '0'];
    // Any character other than a digit or a plus is drawn as a minus.
    return c == '+' ? kPlus : kMinus;
}

constexpr int kGlyphScale = 5;
// Five glyph columns and one blank column, 30 pixels per character.
constexpr int kGlyphAdvance = 6 * kGlyphScale;

void DrawText(Canvas& canvas, int x, int y, const std::string& text) {
    for (char c : text) {
        const uint8_t* rows = Glyph(c);
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col)
                if (rows[row] & (0x10 >> col))
                    canvas.Fill(x + col * kGlyphScale, y + row * kGlyphScale, kGlyphScale,
                                kGlyphScale, kMagenta);
        x += kGlyphAdvance;
    }
}

// Zero gets no sign; a negative number brings its own from to_string.
std::string Signed(int value) {
    return (value > 0 ? "+" : "") + std::to_string(value);
}

// Across the middle: a mark for each value as far from the nominal cut as the
// value says, the negative values on the upper line, the positive on the lower.
void DrawCutterScale(Canvas& canvas) {
    const int cut = static_cast<int>(kNominalCutRow);
    canvas.Fill(120, cut - 190, static_cast<int>(kPageWidth) - 480, 380, kWhite);
    const int upper[] = {0, -4, -8, -12, -16};
    const int lower[] = {16, 12, 8, 4, 0};
    constexpr int kColumn = 190;
    for (int i = 0; i < 5; ++i) {
        const int x = 200 + i * kColumn;
        // Rows grow downwards, so -8 lies 24 rows above the cut, at 1488. The bar starts one row
        // higher and is three rows thick, which centres it there.
        const int y = cut + upper[i] * static_cast<int>(kDotsPerUnit);
        canvas.Fill(x, y - 1, 120, 3, kMagenta);
        DrawText(canvas, x, cut - 170, Signed(upper[i]));
    }
    for (int i = 0; i < 5; ++i) {
        // The positive values take columns 5 to 9, to the right of the negative ones; the last bar
        // ends at 2030, inside the white field that ends at 2104.
        const int x = 200 + (i + 5) * kColumn;
        const int y = cut + lower[i] * static_cast<int>(kDotsPerUnit);
        canvas.Fill(x, y - 1, 120, 3, kMagenta);
        DrawText(canvas, x, cut + 135, Signed(lower[i]));
    }
}

// At the right edge, one above the other: a bar for each value that ends as far
// from the nominal edge of the print as the value says.
void DrawPageScale(Canvas& canvas) {
    const int edge = static_cast<int>(kPageWidth) - 100;
    // Covers rows 300 to 1079, clear of the cutter scale's field, which begins at row 1322.
    canvas.Fill(edge - 400, 300, 400 + 100, 9 * 80 + 60, kWhite);
    for (int value = -20, i = 0; value <= 20; value += 5, ++i) {
        const int y = 340 + i * 80;
        DrawText(canvas, edge - 390, y, Signed(value));
        const int from = edge - 240;
        // All bars start at column 2124 and differ in where they end: -20 stops at 2304, 0 at 2364
        // and +20 at 2424, still on the page. The offset of 14 centres the 7 rows on digits 35
        // rows high.
        canvas.Fill(from, y + 14, edge + value * static_cast<int>(kDotsPerUnit) - from, 7,
                    kMagenta);
    }
}

}  // namespace

std::vector<uint8_t> RenderTestPage() {
    Canvas canvas;
    DrawLandscape(canvas);
    DrawCutterScale(canvas);
    DrawPageScale(canvas);
    return canvas.Take();
}

}  // namespace registration
