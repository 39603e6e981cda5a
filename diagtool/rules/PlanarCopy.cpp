/*
 * Copies clipped pixel blocks from interleaved or planar images into planar ones, swaps bytes of
 * interleaved pixels in place and builds the text for a print's strip. Both copies work out the
 * rows and columns that fit before they write, so a block reaching past an edge is shortened and
 * one with nothing left to copy writes nothing. The functions share no state and need no order of
 * calls.
 */
#include "rules/PlanarCopy.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <vector>

namespace {

// Plane size in bytes; 64-bit so a full page's offsets never wrap.
size_t PlaneBytes(int width, int height) {
    return size_t(width) * size_t(height);
}

}  // namespace

int CopyInterleavedToPlanar(uint8_t* destination, int x, int y, int destinationWidth,
                            int destinationHeight, const uint8_t* source, int /*sourceX*/,
                            int sourceY, int sourceWidth, int sourceHeight) {
    if (!destination || !source || x < 0 || y < 0 || sourceY < 0 || destinationWidth <= 0 ||
        destinationHeight <= 0 || sourceWidth <= 0)
        return 0;
    // The rows left in the source or in the destination, whichever is less: source height 100 from
    // row 90 into height 50 at row 45 gives min(10, 5) = 5.
    const int rows = std::min(sourceHeight - sourceY, destinationHeight - y);
    const int columns = std::min(sourceWidth, destinationWidth - x);
    if (rows <= 0 || columns <= 0) return 0;
    const size_t plane = PlaneBytes(destinationWidth, destinationHeight);
    for (int r = 0; r < rows; ++r) {
        const uint8_t* in = source + (size_t(sourceY + r) * size_t(sourceWidth)) * 3;
        // Offset inside one plane; adding whole planes reaches the other two. In a 4x3
        // destination, pixel (2, 1) has offset 6 and its bytes land at 6, 18 and 30.
        const size_t rowStart = size_t(y + r) * size_t(destinationWidth) + size_t(x);
        for (int c = 0; c < columns; ++c) {
            destination[rowStart + c] = in[3 * c];
            destination[plane + rowStart + c] = in[3 * c + 1];
            destination[2 * plane + rowStart + c] = in[3 * c + 2];
        }
    }
    return rows;
}

void CopyPlanarRegion(uint8_t* destination, int x, int y, int destinationWidth,
                      int destinationHeight, const uint8_t* source, int sourceX, int sourceY,
                      int sourceWidth, int sourceHeight) {
    if (!destination || !source || x < 0 || y < 0 || sourceX < 0 || sourceY < 0 ||
        destinationWidth <= 0 || destinationHeight <= 0 || sourceWidth <= 0 || sourceHeight <= 0)
        return;
    const int rows = std::min(sourceHeight - sourceY, destinationHeight - y);
    // sourceX comes off the narrower width, not the source's own: widths 10 and 8 with sourceX 3
    // and x 4 give min(8 - 3, 8 - 4) = 4.
    const int columns =
        std::min(std::min(sourceWidth, destinationWidth) - sourceX, destinationWidth - x);
    if (rows <= 0 || columns <= 0) return;
    const size_t destinationPlane = PlaneBytes(destinationWidth, destinationHeight);
    const size_t sourcePlane = PlaneBytes(sourceWidth, sourceHeight);
    for (int p = 0; p < 3; ++p)
        for (int r = 0; r < rows; ++r)
            std::memcpy(destination + p * destinationPlane +
                            size_t(y + r) * size_t(destinationWidth) + size_t(x),
                        source + p * sourcePlane + size_t(sourceY + r) * size_t(sourceWidth) +
                            size_t(sourceX),
                        size_t(columns));
}

bool SwapRedBlue(int width, int height, uint8_t* pixels) {
    if (!pixels) return false;
    // A zero or negative size is not a failure: nothing is swapped and the result is still true.
    const size_t count = width > 0 && height > 0 ? PlaneBytes(width, height) : 0;
    for (size_t i = 0; i < count; ++i) std::swap(pixels[3 * i], pixels[3 * i + 2]);
    return true;
}

std::wstring FormatStampDate(const std::tm& when) {
    wchar_t text[64] = {};
    const size_t length = std::wcsftime(text, 64, L"%b %d, %Y %H:%M", &when);
    return std::wstring(text, length);
}

std::wstring FormatStampText(const std::wstring& templateText,
                             std::initializer_list<std::wstring> values) {
    std::wstring out;
    auto next = values.begin();
    for (size_t i = 0; i < templateText.size(); ++i) {
        if (templateText[i] != L'%' || i + 1 == templateText.size()) {
            out += templateText[i];
            continue;
        }
        size_t j = i + 1;
        if (templateText[j] == L'%') {
            out += L'%';
            i = j;
            continue;
        }
        // "%05s" with "42" sets zeros and width 5, and the padding below makes "00042"; "%5s" pads
        // with spaces instead.
        bool zeros = false;
        if (templateText[j] == L'0') {
            zeros = true;
            ++j;
        }
        size_t width = 0;
        while (j < templateText.size() && templateText[j] >= L'0' && templateText[j] <= L'9')
            width = width * 10 + size_t(templateText[j++] - L'0');
        // Only the percent sign is copied and i stays on it, so the characters after it are read
        // again: "%5d" comes out whole and uses up no value.
        if (j == templateText.size() || templateText[j] != L's') {
            out += templateText[i];  // not a conversion of ours: kept as written
            continue;
        }
        std::wstring value = next != values.end() ? *next++ : std::wstring();
        if (value.size() < width) value.insert(0, width - value.size(), zeros ? L'0' : L' ');
        out += value;
        i = j;
    }
    return out;
}
