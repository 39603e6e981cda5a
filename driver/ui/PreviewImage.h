// The sample picture of the Adjust Color page: a BMP file turned into a 24-bit
// bottom-up or top-down DIB (a 40-byte BITMAPINFOHEADER, then the rows), and
// the rectangle it is drawn into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "driver/render/OemDevMode.h"

namespace qxui {

constexpr size_t kDibHeaderSize = 40;

// Row size of a 24-bit DIB: three bytes a pixel, rounded up to four.
size_t DibRowSize(int32_t width);

// Empty for anything but an uncompressed BMP whose pixels lie inside the file,
// for a bit count of 0 and for a side longer than 4096 pixels. 1, 4, 8 and
// 24-bit pixels are read; other bit counts keep their rows black.
std::vector<uint8_t> LoadPreviewBitmap(const uint8_t* file, size_t size);

// The colour adjustment of the settings over the rows of a 24-bit DIB's pixels
// (blue-green-red), each row's pixels only: the bytes that pad a row to four
// are no pixels. Rows that do not fit in size bytes are left alone.
void AdjustPreviewColors(const qxrender::OemDevMode& settings, int32_t width, int32_t height,
                         uint8_t* pixels, size_t size);

struct PreviewRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// The image fitted into a box's client area, inset by 5 pixels, with its
// proportions kept, centred on the box.
PreviewRect FitPreview(int clientWidth, int clientHeight, int imageWidth, int imageHeight);

}  // namespace qxui
