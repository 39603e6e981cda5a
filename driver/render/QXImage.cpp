#include "driver/render/QXImage.h"

#include <algorithm>
#include <cstring>

#include "tallwind/PixelPlanes.h"

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#define QX_TURN_SSSE3 1
#endif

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

void QXImage::reuse() {
    // The state the constructors leave, the canvas aside.
    m_layoutRects.clear();
    m_rectRotations.clear();
    m_heldImage.clear();
    clearCounters();
    initScaler();
    m_outputFormat = m_pixelFormat = kFormatInterleavedA;
    setPageSize(m_format.width, m_format.height);
    m_writeOffset = 0;
    m_copies = 0;
}

void QXImage::whiten() {
    std::fill(m_canvas.begin(), m_canvas.end(), uint8_t{255});
}

void QXImage::whitenRowRest(uint32_t rowBytesWritten, uint32_t rowBytes) {
    const uint64_t from = uint64_t{m_writeOffset} + rowBytesWritten;
    const uint64_t to = std::min<uint64_t>(uint64_t{m_writeOffset} + rowBytes, m_canvas.size());
    if (from < to) std::fill(m_canvas.begin() + from, m_canvas.begin() + to, uint8_t{255});
}

void QXImage::whitenFromWriteOffset() {
    if (m_writeOffset < m_canvas.size()) {
        std::fill(m_canvas.begin() + m_writeOffset, m_canvas.end(), uint8_t{255});
        m_writeOffset = static_cast<uint32_t>(m_canvas.size());
    }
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
    const size_t pixels = std::min(canvas.size() / 3, planeSize);
    // Every byte the gather below does not write is 0.
    if (output.capacity() >= canvas.size() && 3 * pixels == canvas.size()) {
        output.resize(canvas.size());
    } else {
        output.assign(canvas.size(), 0);
    }
    if (output.size() < 3 * pixels) return;
    uint8_t* planes = output.data();
    vrk::SplitPixels(canvas.data(), pixels, planes + 2 * planeSize, planes + planeSize, planes);
}

bool IsPlainTurn(const TransformRequest& request, const QXImage& source,
                 const QXImage& destination) {
    const uint32_t w = source.width(), h = source.height();
    const PlacementRect& whole = request.rects.empty() ? PlacementRect{} : request.rects[0];
    // A square page crosses no orientation, so it is not turned.
    return (request.flags & (kTransform | kNoCrop)) == (kTransform | kNoCrop) &&
           request.rects.size() == 1 && whole.x == 0 && whole.y == 0 && whole.width == h &&
           whole.height == w && w != h && w > 0 && h > 0 &&
           source.format().code == kImageInterleavedA &&
           destination.format().code == kImageInterleavedA && source.format().bitsPerPixel == 24 &&
           destination.format().bitsPerPixel == 24 && destination.width() == h &&
           destination.height() == w && source.canvas().size() == size_t{3} * w * h &&
           destination.canvas().size() == size_t{3} * w * h;
}

namespace {

// Clockwise: source dot (column c, row r) lands at destination (h - 1 - r, c).
// The dots of rows [r0, r1) and columns [c0, c1), one at a time.
void turnDotsClockwise(const uint8_t* source, uint32_t w, uint32_t h, uint8_t* destination,
                       uint32_t r0, uint32_t r1, uint32_t c0, uint32_t c1) {
    const size_t sourceRow = size_t{3} * w, destinationRow = size_t{3} * h;
    for (uint32_t c = c0; c < c1; ++c) {
        uint8_t* to = destination + c * destinationRow + size_t{3} * (h - 1 - r0);
        const uint8_t* from = source + r0 * sourceRow + size_t{3} * c;
        for (uint32_t r = r0; r < r1; ++r, to -= 3, from += sourceRow) {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
        }
    }
}

#if QX_TURN_SSSE3
// Four dots of a row, each widened to a 32-bit lane. Sixteen bytes are read for
// twelve; the very last dots of the page are read through a copy so that nothing
// past the page is touched.
__attribute__((target("ssse3"))) inline __m128i loadDotsSsse3(const uint8_t* from,
                                                              const uint8_t* sourceEnd) {
    const __m128i widen = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    if (from + 16 <= sourceEnd) {
        return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)), widen);
    }
    alignas(16) uint8_t copy[16] = {};
    std::memcpy(copy, from, 12);
    return _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(copy)), widen);
}

// Four dots of 32-bit lanes narrowed back to twelve bytes.
__attribute__((target("ssse3"))) inline void storeDotsSsse3(uint8_t* to, __m128i dots) {
    const __m128i narrow = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m128i bytes = _mm_shuffle_epi8(dots, narrow);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to), bytes);
    const int32_t last = _mm_cvtsi128_si32(_mm_srli_si128(bytes, 8));
    std::memcpy(to + 8, &last, 4);
}

// Four rows of four dots at a time: each row widened to a dot a 32-bit lane,
// the four-by-four block transposed, and each column narrowed back to twelve
// bytes. Walked in square tiles so that the rows read and the rows written both
// stay in the second-level cache while a tile is done. Only the first rows and
// columns (multiples of four) are turned here; the caller turns the rest.
__attribute__((target("ssse3"))) void turnBlocksClockwiseSsse3(const uint8_t* source, uint32_t w,
                                                               uint32_t h, uint8_t* destination,
                                                               uint32_t rows, uint32_t columns) {
    constexpr uint32_t kTile = 256;
    const size_t sourceRow = size_t{3} * w, destinationRow = size_t{3} * h;
    const uint8_t* const sourceEnd = source + sourceRow * h;
    for (uint32_t r0 = 0; r0 < rows; r0 += kTile) {
        const uint32_t r1 = std::min(rows, r0 + kTile);
        for (uint32_t c0 = 0; c0 < columns; c0 += kTile) {
            const uint32_t c1 = std::min(columns, c0 + kTile);
            for (uint32_t r = r0; r < r1; r += 4) {
                const uint8_t* from = source + r * sourceRow + size_t{3} * c0;
                // Destination dots h - 4 - r to h - 1 - r come from rows r + 3 down to r.
                uint8_t* to = destination + c0 * destinationRow + size_t{3} * (h - 4 - r);
                for (uint32_t c = c0; c < c1; c += 4, from += 12, to += 4 * destinationRow) {
                    const __m128i x0 = loadDotsSsse3(from, sourceEnd),
                                  x1 = loadDotsSsse3(from + sourceRow, sourceEnd),
                                  x2 = loadDotsSsse3(from + 2 * sourceRow, sourceEnd),
                                  x3 = loadDotsSsse3(from + 3 * sourceRow, sourceEnd);
                    const __m128i lowA = _mm_unpacklo_epi32(x3, x2),
                                  lowB = _mm_unpacklo_epi32(x1, x0);
                    const __m128i highA = _mm_unpackhi_epi32(x3, x2),
                                  highB = _mm_unpackhi_epi32(x1, x0);
                    storeDotsSsse3(to, _mm_unpacklo_epi64(lowA, lowB));
                    storeDotsSsse3(to + destinationRow, _mm_unpackhi_epi64(lowA, lowB));
                    storeDotsSsse3(to + 2 * destinationRow, _mm_unpacklo_epi64(highA, highB));
                    storeDotsSsse3(to + 3 * destinationRow, _mm_unpackhi_epi64(highA, highB));
                }
            }
        }
    }
}

bool hasSsse3() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return has;
}
#endif

void turnClockwise(const uint8_t* source, uint32_t w, uint32_t h, uint8_t* destination) {
#if QX_TURN_SSSE3
    if (hasSsse3()) {
        const uint32_t rows = h & ~3u, columns = w & ~3u;
        turnBlocksClockwiseSsse3(source, w, h, destination, rows, columns);
        turnDotsClockwise(source, w, h, destination, 0, rows, columns, w);
        turnDotsClockwise(source, w, h, destination, rows, h, 0, w);
        return;
    }
#endif
    turnDotsClockwise(source, w, h, destination, 0, h, 0, w);
}

}  // namespace

uint32_t TransformImage(const TransformRequest& request, QXImage& source, QXImage& destination) {
    if ((request.flags & kTransform) == 0) return kTransformDone;
    if (IsPlainTurn(request, source, destination)) {
        turnClockwise(source.canvas().data(), source.width(), source.height(),
                      destination.canvas().data());
        return kTransformDone;
    }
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
