/*
 * Turns the bytes of a BMP file into an in-memory 24-bit DIB, adjusts the colours of such pixels
 * in place, and computes where the picture goes in its box. The loader checks the header fields
 * and the extent of the pixel data before it reads a row, then expands the rows behind a fresh
 * header. Loader and colour adjustment both take their row stride from DibRowSize, so they agree
 * on where a row starts. The functions share no state.
 */
#include "driver/ui/PreviewImage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "driver/render/ColorAdjust.h"

namespace qxui {

namespace {

// The top byte is widened to unsigned before the shift, because a value of 0x80 or more shifted by
// 24 would not fit in an int.
uint32_t U32At(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
uint16_t U16At(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

constexpr size_t kFileHeaderSize = 14;
// The picture is shrunk into a box of a few hundred pixels and copied on every
// redraw: a side longer than this is not a sample picture but a claim of one.
constexpr int32_t kMaxPreviewSide = 4096;

}  // namespace

size_t DibRowSize(int32_t width) {
    // A width of 5 gives 15 bytes, plus 3 is 18, and clearing the low two bits leaves 16.
    return (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
}

void AdjustPreviewColors(const qxrender::OemDevMode& settings, int32_t width, int32_t height,
                         uint8_t* pixels, size_t size) {
    if (pixels == nullptr || width <= 0) return;
    const size_t rowSize = DibRowSize(width);
    // Height may be negative for a top-down DIB; widening it first keeps abs defined even for
    // INT32_MIN. The division drops a last row that is only partly inside size.
    const size_t rows = std::min<size_t>(size_t(std::abs(int64_t{height})), size / rowSize);
    qxrender::ColorAdjustment adjustment;
    adjustment.prepare(settings);
    adjustment.applyRows(pixels, size_t(width) * 3, static_cast<ptrdiff_t>(rowSize), rows,
                         qxrender::kOrderBGR);
}

std::vector<uint8_t> LoadPreviewBitmap(const uint8_t* file, size_t size) {
    if (file == nullptr || size < kFileHeaderSize + kDibHeaderSize) return {};
    if (file[0] != 'B' || file[1] != 'M') return {};
    const uint32_t pixelOffset = U32At(file + 10);
    const uint32_t headerSize = U32At(file + 14);
    const int32_t width = static_cast<int32_t>(U32At(file + 18));
    const int32_t height = static_cast<int32_t>(U32At(file + 22));
    const uint16_t bitCount = U16At(file + 28);
    const uint32_t compression = U32At(file + 30);
    // A bit count of 0 belongs to JPEG and PNG pixel streams: not uncompressed rows,
    // and its rows would take no bytes of the file, so any size would pass for nothing.
    if (headerSize < kDibHeaderSize || compression != 0 || bitCount == 0 || width <= 0 ||
        height == 0 || height == INT32_MIN) {
        return {};
    }
    // The INT32_MIN test above must come first, since its abs does not fit in an int.
    if (width > kMaxPreviewSide || std::abs(height) > kMaxPreviewSide) return {};
    const uint64_t rows = static_cast<uint64_t>(std::abs(height));
    const uint64_t rowSize = DibRowSize(width);
    // Source rows are padded to 32 bits: 5 pixels of 4 bits are 20 bits, which round up to 4
    // bytes.
    const uint64_t sourceStride = (static_cast<uint64_t>(width) * bitCount + 31) / 32 * 4;
    // Testing the offset first keeps the subtraction from wrapping around.
    if (pixelOffset > size || sourceStride * rows > size - pixelOffset) return {};

    const uint64_t tableStart = kFileHeaderSize + uint64_t{headerSize};
    const uint64_t tableEntries =
        tableStart < size ? std::min<uint64_t>((size - tableStart) / 4, 256) : 0;
    const uint8_t* table = file + tableStart;
    auto putEntry = [&](uint8_t* out, unsigned index) {
        // An index past the table leaves the pixel black, as the buffer starts zeroed. The fourth
        // byte of an entry is dropped.
        if (index < tableEntries) std::memcpy(out, table + 4 * index, 3);
    };

    std::vector<uint8_t> dib(kDibHeaderSize + rows * rowSize, 0);
    PutU32(dib.data(), kDibHeaderSize);
    PutU32(dib.data() + 4, static_cast<uint32_t>(width));
    // The sign is kept, so rows copied in file order still read as bottom-up or top-down.
    PutU32(dib.data() + 8, static_cast<uint32_t>(height));
    dib[12] = 1;   // planes
    dib[14] = 24;  // bits
    for (uint64_t i = 0; i < rows; ++i) {
        const uint8_t* source = file + pixelOffset + i * sourceStride;
        uint8_t* out = dib.data() + kDibHeaderSize + i * rowSize;
        for (int32_t j = 0; j < width; ++j, out += 3) {
            switch (bitCount) {
                case 1:
                    // The leftmost pixel is the highest bit: pixel 10 is bit 5 of byte 1.
                    putEntry(out, (source[j / 8] >> (7 - j % 8)) & 1);
                    break;
                case 4:
                    putEntry(out, j % 2 == 0 ? source[j / 2] >> 4 : source[j / 2] & 0x0F);
                    break;
                case 8:
                    putEntry(out, source[j]);
                    break;
                case 24:
                    std::memcpy(out, source + 3 * j, 3);
                    break;
                default:
                    break;
            }
        }
    }
    return dib;
}

PreviewRect FitPreview(int clientWidth, int clientHeight, int imageWidth, int imageHeight) {
    PreviewRect rect;
    int w = clientWidth - 10;
    int h = clientHeight - 10;
    if (w <= 0 || h <= 0 || imageWidth <= 0 || imageHeight <= 0) return rect;
    // A 210 x 110 client area leaves 200 x 100; a 400 x 300 image is narrower than that, so the
    // height stays 100, the width becomes 133, and the corner lands at (38, 5).
    if (static_cast<float>(w) / h > static_cast<float>(imageWidth) / imageHeight) {
        w = static_cast<int>(int64_t{h} * imageWidth / imageHeight);
    } else {
        h = static_cast<int>(int64_t{w} * imageHeight / imageWidth);
    }
    rect.width = w;
    rect.height = h;
    rect.x = (clientWidth - w) / 2;
    rect.y = (clientHeight - h) / 2;
    return rect;
}

}  // namespace qxui
