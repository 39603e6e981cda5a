#include "driver/render/QXImage.h"

#include <algorithm>
#include <cstring>

namespace qxrender {

bool PixelFormatOfCode(uint32_t code, uint32_t& pixelFormat) {
    switch (code) {
        case kImageInterleavedA:
            pixelFormat = kFormatInterleavedA;
            return true;
        case kImagePlanarA:
            pixelFormat = kFormatPlanarA;
            return true;
        case kImageInterleavedB:
            pixelFormat = kFormatInterleavedB;
            return true;
        case kImagePlanarB:
            pixelFormat = kFormatPlanarB;
            return true;
        default:
            return false;
    }
}

QXImage::QXImage(const ImageFormat& format) : m_format(format) {
    const uint64_t bytes = uint64_t{format.width} * format.height * format.bitsPerPixel / 8;
    m_canvas.assign(bytes, 255);
    m_pixelFormat = kFormatInterleavedA;
    setPageSize(format.width, format.height);
    m_writeOffset = 0;
}

QXImage::~QXImage() = default;

void QXImage::clearBuffers() {
    m_heldImage.clear();
}

void QXImage::doStartJob() {
    CVirtualPrtr::doStartJob();
}

void QXImage::doEndJob() {
    CVirtualPrtr::doEndJob();
}

uint32_t QXImage::copyAt(uint32_t offset, uint32_t length, const uint8_t* source) {
    const uint64_t size = m_canvas.size();
    if (offset >= size) return kOffsetOutside;
    if (length > size || uint64_t{offset} + length > size) return kLengthTooLong;
    if (length > 0) std::memcpy(m_canvas.data() + offset, source, length);
    return kCopied;
}

void SplitPlanes(const QXImage& image, std::vector<uint8_t>& output) {
    const std::vector<uint8_t>& canvas = image.canvas();
    const size_t planeSize = size_t{image.width()} * image.height();
    output.clear();
    if (image.format().bitsPerPixel == 8) {
        // A grey page: the same plane for every colour.
        output.assign(3 * planeSize, 255);
        const size_t n = std::min(planeSize, canvas.size());
        for (int plane = 0; plane < 3; ++plane) {
            std::memcpy(output.data() + plane * planeSize, canvas.data(), n);
        }
        return;
    }
    output.assign(canvas.size(), 0);
    const size_t pixels = std::min(canvas.size() / 3, planeSize);
    if (output.size() < 3 * pixels) return;
    uint8_t* planes[3] = {output.data(), output.data() + planeSize, output.data() + 2 * planeSize};
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* pixel = canvas.data() + 3 * i;
        planes[0][i] = pixel[2];
        planes[1][i] = pixel[1];
        planes[2][i] = pixel[0];
    }
}

uint32_t TransformImage(const TransformRequest& request, QXImage& source, QXImage& destination) {
    if ((request.flags & kTransform) == 0) return kTransformDone;
    std::vector<LayoutRect> rects;
    for (const PlacementRect& rect : request.rects) {
        rects.push_back({rect.x, rect.y, rect.width, rect.height});
    }
    if (rects.empty()) return kNoRectangle;
    try {
        uint32_t format = 0;
        if (PixelFormatOfCode(source.format().code, format)) destination.setPixelFormat(format);
        if (PixelFormatOfCode(destination.format().code, format)) {
            destination.setOutputFormat(format);
        }
        destination.setLayout(CPrinter::kLayoutRepeat, rects, (request.flags & kNoCrop) ? 0 : 1);
        destination.setCentre(1);
        destination.startJob();
        destination.startPage(source.width(), source.height(), CPrinter::kAutoRotation);
        const uint64_t pageBytes =
            uint64_t{source.width()} * source.height() * destination.bytesPerPixel();
        // Never more than the source holds (a page of another depth holds less).
        const auto length =
            static_cast<uint32_t>(std::min<uint64_t>(pageBytes, source.canvas().size()));
        uint32_t taken = 0;
        destination.sendData(source.canvas().data(), length, taken);
        destination.endPage();
        destination.endJob();
    } catch (CPrinter::ExceptionEnum) {
        return kTransformRefused;
    }
    return kTransformDone;
}

}  // namespace qxrender
