/*
 * Draws word-wrapped text with GDI and places it in pixel buffers. RenderTextToRgb measures the
 * text, draws it into a DIB section of just that size and returns packed rows from the top down;
 * StampTextPlanar copies such a block into a planar image. StampInfoStrip builds a white strip
 * with these, centres the text by MeasureTextWidth and copies the whole strip onto the page.
 * Measuring and drawing share one font and one set of layout flags, so the measured size fits what
 * is drawn.
 */
#include "print/TextStamping.h"

#include <climits>
#include <new>

#include "platform/afx/AfxGdi.h"

namespace {

// DT_NOPREFIX keeps an ampersand in the text as a character instead of underlining the next one.
constexpr UINT kLayoutFlags = DT_WORDBREAK | DT_NOPREFIX | DT_EDITCONTROL;

// Tahoma, 10 points at 300 dots per inch; the negative height asks the font mapper
// for that character height rather than that cell height.
bool CreateStripFont(CFont& font) {
    LOGFONTW logFont{};
    // MulDiv rounds to nearest: 10 * 300 / 72 is 41.67, so the height becomes -42.
    logFont.lfHeight = -MulDiv(10, 300, 72);
    lstrcpynW(logFont.lfFaceName, L"Tahoma", LF_FACESIZE);
    return font.CreateFontIndirect(&logFont) != FALSE;
}

// A memory context like the screen's in MM_TEXT, so device and logical units agree.
bool CreateTextContext(CDC& dc) {
    if (!dc.CreateCompatibleDC(nullptr)) return false;
    // SetMapMode returns the previous mode, and 0 only when it fails.
    return SetMapMode(dc, MM_TEXT) != 0;
}

// Flushes GDI's batch whatever way the caller leaves.
struct GdiFlushOnExit {
    ~GdiFlushOnExit() { GdiFlush(); }
};

// A 24-bit bottom-up DIB section of 300 dots per inch, deleted with the object.
class DibSection : public CGdiObject {
  public:
    bool Create(HDC dc, int width, int height) {
        BITMAPINFO info{};
        BITMAPINFOHEADER& header = info.bmiHeader;
        header.biSize = sizeof(BITMAPINFOHEADER);
        header.biWidth = width;
        // A positive height makes the rows run bottom-up; RenderTextToRgb relies on that when it
        // copies them.
        header.biHeight = height;
        header.biPlanes = 1;
        header.biBitCount = 24;
        header.biCompression = BI_RGB;
        header.biSizeImage = static_cast<DWORD>(Stride(width) * static_cast<size_t>(height));
        header.biXPelsPerMeter = 11812;
        header.biYPelsPerMeter = 11812;
        void* bits = nullptr;
        if (!Attach(CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0))) return false;
        // The pixel memory belongs to the bitmap, so this pointer is valid only as long as the
        // bitmap exists.
        m_bits = static_cast<const uint8_t*>(bits);
        return m_bits != nullptr;
    }
    // Bytes per DIB row, rounded up to a multiple of four as the format demands: width 5 gives 15
    // + 3 = 18, masked to 16; width 4 stays at 12.
    static size_t Stride(int width) { return (static_cast<size_t>(width) * 3 + 3) & ~size_t(3); }
    const uint8_t* Bits() const { return m_bits; }
    operator HBITMAP() const { return static_cast<HBITMAP>(m_hObject); }

  private:
    const uint8_t* m_bits = nullptr;
};

}  // namespace

int MeasureTextWidth(const std::wstring& text) {
    GdiFlushOnExit flush;
    try {
        CDC dc;
        CFont font;
        if (!CreateTextContext(dc) || !CreateStripFont(font)) return 0;
        CSelectObjectScope selectFont(dc, font);
        // Only the horizontal extent counts here. A right edge of INT_MAX leaves word breaking no
        // reason to wrap, so the width is that of the unwrapped text.
        RECT rect{0, INT_MAX, INT_MAX, 0};
        DPtoLP(dc, reinterpret_cast<POINT*>(&rect), 2);
        if (DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect,
                      DT_CALCRECT | kLayoutFlags) == 0)
            return 0;
        return rect.right - rect.left;
    } catch (...) {
        return 0;
    }
}

std::vector<uint8_t> RenderTextToRgb(const std::wstring& text, RECT& rect) {
    GdiFlushOnExit flush;
    try {
        CDC dc;
        CFont font;
        if (!CreateTextContext(dc) || !CreateStripFont(font)) return {};
        std::vector<uint8_t> pixels;
        int width = 0;
        int height = 0;
        // The bitmap is selected last, so it is deselected first and deleted after
        // the context lets go of it; the font likewise.
        DibSection bitmap;
        {
            CSelectObjectScope selectFont(dc, font);
            SetTextColor(dc, RGB(0, 0, 0));
            SetBkColor(dc, RGB(255, 255, 255));
            DPtoLP(dc, reinterpret_cast<POINT*>(&rect), 2);
            // DT_CALCRECT draws nothing; it only fits rect to the text. The bitmap can be created
            // only after this, because its size comes from the result.
            if (DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect,
                          DT_CALCRECT | kLayoutFlags) == 0)
                return {};
            LPtoDP(dc, reinterpret_cast<POINT*>(&rect), 2);
            width = rect.right - rect.left;
            height = rect.bottom - rect.top;
            if (width <= 0 || height <= 0) return {};
            if (!bitmap.Create(dc, width, height)) return {};
            pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 0xFF);

            CSelectObjectScope selectBitmap(dc, bitmap);
            CBrush white(RGB(255, 255, 255));
            RECT whole{0, 0, width, height};
            // A new DIB section is zeroed, which is black, so the background is painted before the
            // text.
            if (FillRect(dc, &whole, white) == 0) return {};
            RECT layout = rect;
            DPtoLP(dc, reinterpret_cast<POINT*>(&layout), 2);
            // The caller's rect may start anywhere, but the bitmap starts at (0, 0): a layout from
            // 100 to 400 is moved to 0 to 300.
            OffsetRect(&layout, -layout.left, -layout.top);
            if (DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &layout,
                          kLayoutFlags | DT_END_ELLIPSIS) == 0)
                return {};
            // GDI may still hold drawing calls in its batch; they must be carried out before the
            // loop below reads the pixel memory directly.
            GdiFlush();
        }
        // The DIB's rows run bottom-up and its pixels blue-green-red.
        const size_t stride = DibSection::Stride(width);
        const size_t rowBytes = static_cast<size_t>(width) * 3;
        // Copies only the pixel bytes and leaves the row padding behind. With width 5 and height
        // 50, output row 0 comes from DIB row 49 at offset 49 * 16 = 784, and 15 of its 16 bytes
        // are taken.
        for (int i = 0; i < height; ++i)
            std::copy_n(bitmap.Bits() + static_cast<size_t>(height - 1 - i) * stride, rowBytes,
                        pixels.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(i) * rowBytes));
        SwapRedBlue(width, height, pixels.data());
        return pixels;
    } catch (...) {
        return {};
    }
}

void StampTextPlanar(int width, int height, uint8_t* planes, int x, int y,
                     const std::wstring& text) {
    if (planes == nullptr) return;
    RECT rect{0, 0, width, height};
    // Shrinks rect from the image's size to the laid-out size, which the copy below needs as the
    // source's dimensions.
    const std::vector<uint8_t> pixels = RenderTextToRgb(text, rect);
    if (pixels.empty()) return;
    CopyInterleavedToPlanar(planes, x, y, width, height, pixels.data(), 0, 0,
                            rect.right - rect.left, rect.bottom - rect.top);
}

void StampInfoStrip(uint8_t* pagePlanes, int pageWidth, int pageHeight, const std::wstring& text) {
    if (pagePlanes == nullptr) return;
    std::vector<uint8_t> strip(static_cast<size_t>(kInfoStripWidth) * kInfoStripHeight * 3, 0xFF);
    const int spare = kInfoStripWidth - MeasureTextWidth(text);
    // Text 600 pixels wide leaves 1600 spare and starts at 800; text wider than the strip starts
    // at 0.
    const int x = spare > 0 ? spare / 2 : 0;
    StampTextPlanar(kInfoStripWidth, kInfoStripHeight, strip.data(), x, kInfoStripTextRow, text);
    CopyPlanarRegion(pagePlanes, kInfoStripPageX, kInfoStripPageY, pageWidth, pageHeight,
                     strip.data(), 0, 0, kInfoStripWidth, kInfoStripHeight);
}
