#include "driver/render/QXImage.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "tallwind/PixelPlanes.h"
#include "vrk/CpuFeatures.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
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

QXImage::QXImage(const ImageFormat& format, bool white) : m_format(format) {
    const uint64_t bytes = uint64_t{format.width} * format.height * format.bitsPerPixel / 8;
    if (white) {
        m_canvas.assign(bytes, 255);
    } else {
        m_canvas.resize(bytes);
    }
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
    // The state the constructors leave, the canvas aside: no page lent, no rows
    // going elsewhere.
    drawNextPageFrom(nullptr, 0);
    setRowSink(nullptr);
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
    const Canvas& canvas = image.canvas();
    const size_t planeSize = size_t{image.width()} * image.height();
    output.clear();
    if (image.format().bitsPerPixel == 8) {
        // A grey page: the same plane for every colour.
        output.assign(3 * planeSize, 255);
        const size_t n = std::min(planeSize, canvas.size());
        for (int plane = 0; plane < 3 && n > 0; ++plane) {
            std::memcpy(output.data() + plane * planeSize, canvas.data(), n);
        }
        return;
    }
    // Three planes of the image's size, whatever its canvas holds: the canvas
    // is read as three-byte pixels as far as it has them, and every byte the
    // gather below does not write is 0.
    const size_t pixels = std::min(canvas.size() / 3, planeSize);
    if (output.capacity() >= 3 * planeSize && pixels == planeSize) {
        output.resize(3 * planeSize);
    } else {
        output.assign(3 * planeSize, 0);
    }
    if (pixels == 0) return;
    uint8_t* planes = output.data();
    vrk::SplitPixels(canvas.data(), pixels, planes + 2 * planeSize, planes + planeSize, planes);
}

namespace {

#if QX_TURN_SSSE3
// Sixteen rows of sixteen bytes (in each 128-bit lane) transposed in four rounds
// of interleaving pairs of rows, bytes, then pairs, fours and eights of them.
// Afterwards row k holds the column kTransposedColumn[k] (its four bits reversed).
constexpr size_t kTransposedColumn[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

template <typename Vector, typename Unpack>
inline void transposeRound(Vector (&x)[16], size_t distance, Unpack unpack) {
    for (size_t block = 0; block < 16; block += 2 * distance) {
        for (size_t i = block; i < block + distance; ++i) unpack(x[i], x[i + distance]);
    }
}

template <typename Vector, typename Unpack8, typename Unpack16, typename Unpack32,
          typename Unpack64>
inline void transposeRounds(Vector (&x)[16], Unpack8 unpack8, Unpack16 unpack16, Unpack32 unpack32,
                            Unpack64 unpack64) {
    transposeRound(x, 1, unpack8);
    transposeRound(x, 2, unpack16);
    transposeRound(x, 4, unpack32);
    transposeRound(x, 8, unpack64);
}

// A pair of rows interleaved in place by the low and high unpack of a width.
#define QX_UNPACK_PAIR(Vector, low, high, ...) \
    [](Vector& a, Vector& b) __VA_ARGS__ {     \
        const Vector first = low(a, b);        \
        b = high(a, b);                        \
        a = first;                             \
    }

inline void transposeBytes16(__m128i (&x)[16]) {
    transposeRounds(x, QX_UNPACK_PAIR(__m128i, _mm_unpacklo_epi8, _mm_unpackhi_epi8),
                    QX_UNPACK_PAIR(__m128i, _mm_unpacklo_epi16, _mm_unpackhi_epi16),
                    QX_UNPACK_PAIR(__m128i, _mm_unpacklo_epi32, _mm_unpackhi_epi32),
                    QX_UNPACK_PAIR(__m128i, _mm_unpacklo_epi64, _mm_unpackhi_epi64));
}

// The same in both 128-bit lanes at once: two blocks side by side. Flattened, so
// that the rounds and their pairs become this function's own wide instructions.
__attribute__((target("avx2"), flatten)) inline void transposeBytes16Twice(__m256i (&x)[16]) {
#define QX_AVX2 __attribute__((target("avx2")))
    transposeRounds(x, QX_UNPACK_PAIR(__m256i, _mm256_unpacklo_epi8, _mm256_unpackhi_epi8, QX_AVX2),
                    QX_UNPACK_PAIR(__m256i, _mm256_unpacklo_epi16, _mm256_unpackhi_epi16, QX_AVX2),
                    QX_UNPACK_PAIR(__m256i, _mm256_unpacklo_epi32, _mm256_unpackhi_epi32, QX_AVX2),
                    QX_UNPACK_PAIR(__m256i, _mm256_unpacklo_epi64, _mm256_unpackhi_epi64, QX_AVX2));
#undef QX_AVX2
}

// GCC 12 takes the deliberately undefined pass-through operand inside its own
// 512-bit intrinsics for an uninitialised variable.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Four blocks side by side, one in each 128-bit lane.
__attribute__((target("avx512f,avx512bw"), flatten)) inline void transposeBytes16FourTimes(
    __m512i (&x)[16]) {
#define QX_AVX512 __attribute__((target("avx512f,avx512bw")))
    transposeRounds(
        x, QX_UNPACK_PAIR(__m512i, _mm512_unpacklo_epi8, _mm512_unpackhi_epi8, QX_AVX512),
        QX_UNPACK_PAIR(__m512i, _mm512_unpacklo_epi16, _mm512_unpackhi_epi16, QX_AVX512),
        QX_UNPACK_PAIR(__m512i, _mm512_unpacklo_epi32, _mm512_unpackhi_epi32, QX_AVX512),
        QX_UNPACK_PAIR(__m512i, _mm512_unpacklo_epi64, _mm512_unpackhi_epi64, QX_AVX512));
#undef QX_AVX512
}
#undef QX_UNPACK_PAIR

// One plane's rows [0, 16 x groups) of a split block (rows `width` bytes apart)
// turned into the plane (rows `turnedWidth` bytes apart), row 0 of the block
// landing in column `lastColumn`. Returns the columns done: all but the last
// (width mod 16).
size_t turnGroupsSse2(const uint8_t* from, size_t width, size_t groups, uint8_t* to,
                      size_t turnedWidth, size_t lastColumn, size_t c) {
    for (; c + 16 <= width; c += 16) {
        for (size_t g = 0; g < groups; ++g) {
            const uint8_t* const rows = from + 16 * g * width + c;
            uint8_t* const out = to + c * turnedWidth + (lastColumn - 15 - 16 * g);
            __m128i x[16];
            // The last row first: each turned row then runs left to right.
            for (size_t k = 0; k < 16; ++k) {
                x[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + (15 - k) * width));
            }
            transposeBytes16(x);
            for (size_t k = 0; k < 16; ++k) {
                _mm_storeu_si128(
                    reinterpret_cast<__m128i*>(out + kTransposedColumn[k] * turnedWidth), x[k]);
            }
        }
    }
    return c;
}

// The same, 32 columns at a time while they last.
__attribute__((target("avx2"))) size_t turnGroupsAvx2(const uint8_t* from, size_t width,
                                                      size_t groups, uint8_t* to,
                                                      size_t turnedWidth, size_t lastColumn,
                                                      size_t c) {
    for (; c + 32 <= width; c += 32) {
        for (size_t g = 0; g < groups; ++g) {
            const uint8_t* const rows = from + 16 * g * width + c;
            uint8_t* const out = to + c * turnedWidth + (lastColumn - 15 - 16 * g);
            __m256i x[16];
            for (size_t k = 0; k < 16; ++k) {
                x[k] =
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows + (15 - k) * width));
            }
            transposeBytes16Twice(x);
            for (size_t k = 0; k < 16; ++k) {
                uint8_t* const row = out + kTransposedColumn[k] * turnedWidth;
                _mm_storeu_si128(reinterpret_cast<__m128i*>(row), _mm256_castsi256_si128(x[k]));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 16 * turnedWidth),
                                 _mm256_extracti128_si256(x[k], 1));
            }
        }
    }
    return turnGroupsSse2(from, width, groups, to, turnedWidth, lastColumn, c);
}

// Sixteen rows by 64 columns of a split block transposed; lane j of x[k] is then
// column kTransposedColumn[k] + 16 j, last row first.
__attribute__((target("avx512f,avx512bw"))) inline void transposeGroupAvx512(const uint8_t* rows,
                                                                             size_t width,
                                                                             __m512i (&x)[16]) {
    for (size_t k = 0; k < 16; ++k) {
        x[k] = _mm512_loadu_si512(reinterpret_cast<const void*>(rows + (15 - k) * width));
    }
    transposeBytes16FourTimes(x);
}

// The same, 64 columns at a time while they last; the 32- and 16-column walks
// take what is left. The turned planes are far larger than the caches, so where
// the stores can be aligned, four row groups are gathered in a small tile first
// and each turned row's 64 bytes are streamed out in one run, past the caches:
// the plane is then not read in before it is overwritten.
__attribute__((target("avx512f,avx512bw,avx2"))) size_t turnGroupsAvx512(const uint8_t* from,
                                                                         size_t width,
                                                                         size_t groups, uint8_t* to,
                                                                         size_t turnedWidth,
                                                                         size_t lastColumn) {
    const bool stream =
        turnedWidth % 16 == 0 && reinterpret_cast<uintptr_t>(to + lastColumn - 15) % 16 == 0;
    const size_t streamedGroups = stream ? groups / 4 * 4 : 0;
    size_t c = 0;
    for (; c + 64 <= width; c += 64) {
        for (size_t g0 = 0; g0 < streamedGroups; g0 += 4) {
            // tile[column][byte]: the 64 turned bytes of each of the 64 columns,
            // group g0 + 3 (the leftmost once turned) first.
            alignas(16) uint8_t tile[64][64];
            for (size_t i = 0; i < 4; ++i) {
                __m512i x[16];
                transposeGroupAvx512(from + 16 * (g0 + i) * width + c, width, x);
                const size_t at = 48 - 16 * i;
                for (size_t k = 0; k < 16; ++k) {
                    const size_t column = kTransposedColumn[k];
                    _mm_store_si128(reinterpret_cast<__m128i*>(&tile[column][at]),
                                    _mm512_castsi512_si128(x[k]));
                    _mm_store_si128(reinterpret_cast<__m128i*>(&tile[column + 16][at]),
                                    _mm512_extracti32x4_epi32(x[k], 1));
                    _mm_store_si128(reinterpret_cast<__m128i*>(&tile[column + 32][at]),
                                    _mm512_extracti32x4_epi32(x[k], 2));
                    _mm_store_si128(reinterpret_cast<__m128i*>(&tile[column + 48][at]),
                                    _mm512_extracti32x4_epi32(x[k], 3));
                }
            }
            uint8_t* const out = to + c * turnedWidth + (lastColumn - 63 - 16 * g0);
            for (size_t column = 0; column < 64; ++column) {
                __m128i* const row = reinterpret_cast<__m128i*>(out + column * turnedWidth);
                const __m128i* const bytes = reinterpret_cast<const __m128i*>(tile[column]);
                for (size_t q = 0; q < 4; ++q) _mm_stream_si128(row + q, _mm_load_si128(bytes + q));
            }
        }
        for (size_t g = streamedGroups; g < groups; ++g) {
            uint8_t* const out = to + c * turnedWidth + (lastColumn - 15 - 16 * g);
            __m512i x[16];
            transposeGroupAvx512(from + 16 * g * width + c, width, x);
            for (size_t k = 0; k < 16; ++k) {
                uint8_t* const row = out + kTransposedColumn[k] * turnedWidth;
                _mm_storeu_si128(reinterpret_cast<__m128i*>(row), _mm512_castsi512_si128(x[k]));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 16 * turnedWidth),
                                 _mm512_extracti32x4_epi32(x[k], 1));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 32 * turnedWidth),
                                 _mm512_extracti32x4_epi32(x[k], 2));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 48 * turnedWidth),
                                 _mm512_extracti32x4_epi32(x[k], 3));
            }
        }
    }
    // Streamed stores are weakly ordered: fenced before anything else reads the planes.
    if (streamedGroups > 0) _mm_sfence();
    return turnGroupsAvx2(from, width, groups, to, turnedWidth, lastColumn, c);
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

}  // namespace

void PlanesFromRows::putColumns(const uint8_t* const* rows, uint32_t count, uint32_t firstRow,
                                uint32_t firstColumn, uint32_t endColumn, uint8_t* planes,
                                const ColorAdjustment* adjustment) {
    endColumn = std::min(endColumn, m_width);
    if (count == 0 || firstRow >= m_rows || firstColumn >= endColumn) return;
    count = std::min(count, m_rows - firstRow);
    const size_t c0 = firstColumn, w = endColumn - firstColumn;
    const size_t planeSize = size_t{m_width} * m_rows;
    if (adjustment != nullptr && adjustment->changesNothing()) adjustment = nullptr;
    auto split = [c0, w, adjustment](const uint8_t* row, uint8_t* first, uint8_t* second,
                                     uint8_t* third) {
        if (adjustment != nullptr) {
            adjustment->applySplit(row + 3 * c0, w, first, second, third, kOrderRGB);
        } else {
            vrk::SplitPixels(row + 3 * c0, w, first, second, third);
        }
    };
    if (!m_turned) {
        for (uint32_t k = 0; k < count; ++k) {
            const size_t at = size_t{firstRow + k} * m_width + c0;
            split(rows[k], planes + 2 * planeSize + at, planes + planeSize + at, planes + at);
        }
        return;
    }
    // Split first, into a block that stays in the cache, then turned plane by plane.
    const size_t splitPlane = size_t{count} * w;
    // Of this thread's own: puts of other rows may run at the same time.
    thread_local std::vector<uint8_t> splitRows;
    if (splitRows.size() < 3 * splitPlane) splitRows.resize(3 * splitPlane);
    uint8_t* const splitBlock = splitRows.data();
    for (uint32_t k = 0; k < count; ++k) {
        split(rows[k], splitBlock + 2 * splitPlane + k * w, splitBlock + splitPlane + k * w,
              splitBlock + k * w);
    }
    // The turned planes are m_rows wide; row firstRow + k lands in column
    // m_rows - 1 - firstRow - k, and column c0 + c in turned row c0 + c. Sixteen
    // rows by sixteen columns at a time, all the row groups of a column group one
    // after the other, so that each turned row gets one run of bytes (whole cache
    // lines when the runs are long enough).
    const size_t h = m_rows;
    const size_t groups = count / 16, grouped = groups * 16;
    for (size_t p = 0; p < 3; ++p) {
        const uint8_t* const from = splitBlock + p * splitPlane;
        uint8_t* const to = planes + p * planeSize + c0 * h;
        size_t simdColumns = 0;
#if QX_TURN_SSSE3
        if (groups > 0) {
            const size_t lastColumn = h - 1 - firstRow;
            const vrk::cpu::Features& cpu = vrk::cpu::features();
            const bool avx512 = cpu.avx2 && cpu.avx512f && cpu.avx512bw;
            simdColumns = avx512     ? turnGroupsAvx512(from, w, groups, to, h, lastColumn)
                          : cpu.avx2 ? turnGroupsAvx2(from, w, groups, to, h, lastColumn, 0)
                                     : turnGroupsSse2(from, w, groups, to, h, lastColumn, 0);
        }
#endif
        // What the blocks leave: the columns past the last whole group of sixteen,
        // and the rows past the last whole group of sixteen.
        auto turnScalar = [&](size_t k0, size_t k1, size_t cc0, size_t cc1) {
            for (size_t cc = cc0; cc < cc1; ++cc) {
                uint8_t* const last = to + cc * h + (h - 1 - firstRow);
                for (size_t k = k0; k < k1; ++k) *(last - k) = from[k * w + cc];
            }
        };
        turnScalar(0, grouped, simdColumns, w);
        turnScalar(grouped, count, 0, w);
    }
}

void PlanesFromRows::whitenFrom(uint32_t firstRow, uint8_t* planes) const {
    // A page no dot wide has no planes to whiten (and may have no memory at all).
    if (firstRow >= m_rows || m_width == 0) return;
    const size_t w = m_width, planeSize = size_t{m_width} * m_rows;
    const size_t missing = m_rows - firstRow;
    for (size_t p = 0; p < 3; ++p) {
        uint8_t* const plane = planes + p * planeSize;
        if (!m_turned) {
            std::memset(plane + size_t{firstRow} * w, 255, missing * w);
            continue;
        }
        // The rows not reached are the leftmost columns once turned.
        for (size_t c = 0; c < w; ++c) std::memset(plane + c * m_rows, 255, missing);
    }
}

namespace {

// Both whole interleaved three-byte images, the destination of the source's
// size turned: a quarter turn can go straight from one canvas into the other.
bool AreTurnedWholeImages(const QXImage& source, const QXImage& destination) {
    const uint32_t w = source.width(), h = source.height();
    const uint64_t bytes = uint64_t{3} * w * h;
    return w > 0 && h > 0 && source.format().code == kImageInterleavedA &&
           destination.format().code == kImageInterleavedA && source.format().bitsPerPixel == 24 &&
           destination.format().bitsPerPixel == 24 && destination.width() == h &&
           destination.height() == w && source.canvas().size() == bytes &&
           destination.canvas().size() == bytes;
}

}  // namespace

bool IsPlainTurn(const TransformRequest& request, const QXImage& source,
                 const QXImage& destination) {
    const uint32_t w = source.width(), h = source.height();
    const PlacementRect& whole = request.rects.empty() ? PlacementRect{} : request.rects[0];
    // A square page crosses no orientation, so it is not turned.
    return (request.flags & (kTransform | kNoCrop)) == (kTransform | kNoCrop) &&
           request.rects.size() == 1 && whole.x == 0 && whole.y == 0 && whole.width == h &&
           whole.height == w && w != h && AreTurnedWholeImages(source, destination);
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

#endif

void turnClockwise(const uint8_t* source, uint32_t w, uint32_t h, uint8_t* destination) {
#if QX_TURN_SSSE3
    if (vrk::cpu::features().ssse3) {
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

namespace {

// Draws the source page into the request's rectangles with printer as the
// in-memory printer, writing outputFormat when one is given. A source that holds
// the whole page is drawn from where it lies, not copied; the loan ends with the
// call, even when the printer refuses with its exception.
void layOutPage(const TransformRequest& request, QXImage& source, QXImage& printer,
                const std::vector<LayoutRect>& rects, const uint32_t* outputFormat) {
    struct EndLoan {
        QXImage& printer;
        ~EndLoan() { printer.drawNextPageFrom(nullptr, 0); }
    } endLoan{printer};
    uint32_t format = 0;
    if (PixelFormatOfCode(source.format().code, format)) printer.setPixelFormat(format);
    if (outputFormat != nullptr) printer.setOutputFormat(*outputFormat);
    printer.setLayout(CPrinter::kLayoutRepeat, rects, (request.flags & kNoCrop) ? 0 : 1);
    printer.setCentre(1);
    printer.startJob();
    const uint64_t pageBytes = uint64_t{source.width()} * source.height() * printer.bytesPerPixel();
    // Never more than the source holds (a page of another depth holds less).
    const auto length =
        static_cast<uint32_t>(std::min<uint64_t>(pageBytes, source.canvas().size()));
    if (length == pageBytes) {
        printer.drawNextPageFrom(source.canvas().data(), static_cast<size_t>(pageBytes));
    }
    printer.startPage(source.width(), source.height(), CPrinter::kAutoRotation);
    uint32_t taken = 0;
    printer.sendData(source.canvas().data(), length, taken);
    printer.endPage();
    printer.endJob();
}

std::vector<LayoutRect> layoutRects(const TransformRequest& request) {
    std::vector<LayoutRect> rects;
    for (const PlacementRect& rect : request.rects) {
        rects.push_back({rect.x, rect.y, rect.width, rect.height});
    }
    return rects;
}

}  // namespace

bool TurnQuarterClockwise(const QXImage& source, QXImage& destination) {
    if (!AreTurnedWholeImages(source, destination)) return false;
    turnClockwise(source.canvas().data(), source.width(), source.height(),
                  destination.canvas().data());
    return true;
}

uint32_t TransformImage(const TransformRequest& request, QXImage& source, QXImage& destination) {
    if ((request.flags & kTransform) == 0) return kTransformDone;
    if (IsPlainTurn(request, source, destination)) {
        turnClockwise(source.canvas().data(), source.width(), source.height(),
                      destination.canvas().data());
        return kTransformDone;
    }
    const std::vector<LayoutRect> rects = layoutRects(request);
    if (rects.empty()) return kNoRectangle;
    uint32_t output = 0;
    const bool known = PixelFormatOfCode(destination.format().code, output);
    try {
        layOutPage(request, source, destination, rects, known ? &output : nullptr);
    } catch (CPrinter::ExceptionEnum) {
        return kTransformRefused;
    }
    return kTransformDone;
}

bool TransformImageIntoRows(const TransformRequest& request, QXImage& source, QXImage& printer,
                            uint32_t width, uint32_t height, CVirtualPrtr::RowSink& sink) {
    const uint64_t pageBytes = uint64_t{source.width()} * source.height() * 3;
    if ((request.flags & kTransform) == 0 || request.rects.empty() ||
        source.format().code != kImageInterleavedA || source.format().bitsPerPixel != 24 ||
        source.canvas().size() != pageBytes ||
        printer.canvas().size() != uint64_t{3} * width * height || pageBytes > UINT32_MAX) {
        return false;
    }
    // The printer only plans: its canvas, of the laid-out page's size, stays as it is.
    struct Restore {
        QXImage& printer;
        ~Restore() { printer.reuse(); }
    } restore{printer};
    printer.reuse();
    printer.setPageSize(width, height);
    printer.setRowSink(&sink);
    const uint32_t interleaved = kFormatInterleavedA;
    try {
        layOutPage(request, source, printer, layoutRects(request), &interleaved);
    } catch (CPrinter::ExceptionEnum) {
        return false;
    }
    return !printer.rowSinkRefused();
}

}  // namespace qxrender
