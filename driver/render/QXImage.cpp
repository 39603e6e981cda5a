#include "driver/render/QXImage.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#define QX_GATHER_SSSE3 1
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

namespace {

#if QX_GATHER_SSSE3
// Shuffle masks taking byte `channel` of sixteen pixels out of each of the three
// sixteen-byte pieces they span; -128 leaves a zero for the others to fill.
constexpr std::array<std::array<int8_t, 16>, 9> kChannelMasks = [] {
    std::array<std::array<int8_t, 16>, 9> masks{};
    for (int channel = 0; channel < 3; ++channel) {
        for (int piece = 0; piece < 3; ++piece) {
            for (int j = 0; j < 16; ++j) {
                const int at = 3 * j + channel - 16 * piece;
                masks[3 * channel + piece][j] = at >= 0 && at < 16 ? int8_t(at) : int8_t(-128);
            }
        }
    }
    return masks;
}();

__attribute__((target("ssse3"))) size_t gatherChannelSsse3(const uint8_t* pixels, size_t count,
                                                           int channel, uint8_t* out) {
    const auto* masks = kChannelMasks[3 * channel].data();
    const __m128i m0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(masks));
    const __m128i m1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(masks + 16));
    const __m128i m2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(masks + 32));
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const auto* in = reinterpret_cast<const __m128i*>(pixels + 3 * i);
        const __m128i picked =
            _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(_mm_loadu_si128(in), m0),
                                      _mm_shuffle_epi8(_mm_loadu_si128(in + 1), m1)),
                         _mm_shuffle_epi8(_mm_loadu_si128(in + 2), m2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), picked);
    }
    return i;
}

bool hasSsse3() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return has;
}
#endif

}  // namespace

void GatherChannel(const uint8_t* pixels, size_t count, int channel, uint8_t* out) {
    size_t i = 0;
#if QX_GATHER_SSSE3
    if (hasSsse3()) i = gatherChannelSsse3(pixels, count, channel, out);
#endif
    for (; i < count; ++i) out[i] = pixels[3 * i + channel];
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
    for (int plane = 0; plane < 3; ++plane) {
        GatherChannel(canvas.data(), pixels, 2 - plane, output.data() + plane * planeSize);
    }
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
// Walked in square tiles so that the rows read and the rows written both stay in
// the cache while a tile is done.
void turnClockwise(const uint8_t* source, uint32_t w, uint32_t h, uint8_t* destination) {
    constexpr uint32_t kTile = 32;
    const size_t sourceRow = size_t{3} * w, destinationRow = size_t{3} * h;
    for (uint32_t r0 = 0; r0 < h; r0 += kTile) {
        const uint32_t r1 = std::min(h, r0 + kTile);
        for (uint32_t c0 = 0; c0 < w; c0 += kTile) {
            const uint32_t c1 = std::min(w, c0 + kTile);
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
    }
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
