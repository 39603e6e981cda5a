#include "driver/render/ColorAdjust.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "tallwind/PixelPlanes.h"
#include "vrk/CpuFeatures.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#define QX_COLOUR_AVX512 1
#endif

namespace qxrender {

namespace {

double clampToByteRange(double value) {
    if (value > 255.0) return 255.0;
    if (value < 0.0) return 0.0;
    return value;
}

struct ChannelPlaces {
    int red, green, blue;
};

ChannelPlaces placesOf(int order) {
    return order == kOrderRGB ? ChannelPlaces{0, 1, 2} : ChannelPlaces{2, 1, 0};
}

#if QX_COLOUR_AVX512
// GCC 12 takes the deliberately undefined pass-through operand inside its own
// 512-bit intrinsics for an uninitialised variable.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define QX_AVX512_TARGET __attribute__((target("avx512f,avx512bw,avx512dq,avx512vbmi")))

bool hasAvx512Vbmi() {
    const vrk::cpu::Features& cpu = vrk::cpu::features();
    return cpu.avx512f && cpu.avx512bw && cpu.avx512dq && cpu.avx512vbmi;
}

// One curve as four 64-byte quarters, for a 256-entry byte lookup in registers.
struct CurveRegisters {
    __m512i quarters[4];
};

QX_AVX512_TARGET CurveRegisters curveRegisters(const uint8_t* curve) {
    CurveRegisters r;
    for (int q = 0; q < 4; ++q) r.quarters[q] = _mm512_loadu_si512(curve + 64 * q);
    return r;
}

QX_AVX512_TARGET inline __m512i lookUp(const CurveRegisters& curve, __m512i index) {
    const __m512i low = _mm512_permutex2var_epi8(curve.quarters[0], index, curve.quarters[1]);
    const __m512i high = _mm512_permutex2var_epi8(curve.quarters[2], index, curve.quarters[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), low, high);
}

// One row of the matrix, each weight in every lane.
struct MatrixRowRegisters {
    __m512d red, green, blue;
};

// The matrix stage on eight pixels in doubles, with the scalar stage's operations
// in its order (green, red, blue, then the half), clamped and truncated as it
// does: the very same bytes. Returns the eight whole parts as 32-bit lanes.
QX_AVX512_TARGET inline __m256i matrixRow(__m512d red, __m512d green, __m512d blue,
                                          const MatrixRowRegisters& weights) {
    const __m512d v = _mm512_add_pd(_mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(green, weights.green),
                                                                _mm512_mul_pd(red, weights.red)),
                                                  _mm512_mul_pd(blue, weights.blue)),
                                    _mm512_set1_pd(0.5));
    const __m512d clamped =
        _mm512_min_pd(_mm512_max_pd(v, _mm512_setzero_pd()), _mm512_set1_pd(255.0));
    return _mm512_cvttpd_epi32(clamped);
}

// Sixteen pixels (48 bytes) a round: the bytes of each channel gathered into a
// lane each, the matrix stage in doubles, the curves looked up in registers, and
// the channels woven back. Returns the pixels done.
QX_AVX512_TARGET size_t adjustAvx512(const double (&matrix)[3][3], const uint8_t (&curves)[3][256],
                                     uint8_t* bytes, size_t pixels, int order) {
    const int red = order == kOrderRGB ? 0 : 2, blue = 2 - red;
    alignas(64) uint8_t split[64] = {}, weave[64] = {}, lowBytes[64] = {};
    for (int j = 0; j < 16; ++j) lowBytes[j] = uint8_t(4 * j);  // byte 0 of each 32-bit lane
    for (int j = 0; j < 16; ++j) {
        for (int k = 0; k < 3; ++k) {
            split[16 * k + j] = uint8_t(3 * j + k);  // byte k of pixel j into lane k
            weave[3 * j + k] = uint8_t(16 * k + j);  // and back
        }
    }
    const __m512i splitIndex = _mm512_load_si512(split);
    const __m512i weaveIndex = _mm512_load_si512(weave);
    const __m512i lowBytesIndex = _mm512_load_si512(lowBytes);
    // Held in registers: the bytes stored below might be the matrix as far as the
    // compiler knows, and it would load the weights again in every round.
    MatrixRowRegisters weights[3];
    for (int row = 0; row < 3; ++row) {
        weights[row] = {_mm512_set1_pd(matrix[row][0]), _mm512_set1_pd(matrix[row][1]),
                        _mm512_set1_pd(matrix[row][2])};
    }
    const CurveRegisters curve[3] = {curveRegisters(curves[0]), curveRegisters(curves[1]),
                                     curveRegisters(curves[2])};
    size_t pixel = 0;
    for (; pixel + 16 <= pixels; pixel += 16) {
        uint8_t* p = bytes + 3 * pixel;
        // Exactly the 48 bytes, in plain loads and stores: a masked store is not
        // forwarded to the next round's load of the bytes beside it.
        const __m512i loaded = _mm512_inserti32x4(
            _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), 2);
        const __m512i lanes = _mm512_permutexvar_epi8(splitIndex, loaded);
        __m512d channel[3][2];
        const __m512i bytes0 = _mm512_cvtepu8_epi32(_mm512_castsi512_si128(lanes));
        const __m512i bytes1 = _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(lanes, 1));
        const __m512i bytes2 = _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(lanes, 2));
        const __m512i wide[3] = {bytes0, bytes1, bytes2};
        for (int k = 0; k < 3; ++k) {
            channel[k][0] = _mm512_cvtepi32_pd(_mm512_castsi512_si256(wide[k]));
            channel[k][1] = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(wide[k], 1));
        }
        __m512i out[3];
        for (int row = 0; row < 3; ++row) {
            const __m256i first =
                matrixRow(channel[red][0], channel[1][0], channel[blue][0], weights[row]);
            const __m256i second =
                matrixRow(channel[red][1], channel[1][1], channel[blue][1], weights[row]);
            // The low byte of each of the sixteen whole parts (all within 0 to 255).
            const __m512i whole = _mm512_permutexvar_epi8(
                lowBytesIndex, _mm512_inserti64x4(_mm512_castsi256_si512(first), second, 1));
            out[row] = lookUp(curve[row], whole);
        }
        // Output row 0 is red: it goes where red came from.
        __m512i woven = _mm512_castsi128_si512(_mm512_castsi512_si128(out[red == 0 ? 0 : 2]));
        woven = _mm512_inserti32x4(woven, _mm512_castsi512_si128(out[1]), 1);
        woven = _mm512_inserti32x4(woven, _mm512_castsi512_si128(out[red == 0 ? 2 : 0]), 2);
        const __m512i result = _mm512_permutexvar_epi8(weaveIndex, woven);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_castsi512_si256(result));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 32), _mm512_extracti32x4_epi32(result, 2));
    }
    return pixel;
}

// Byte places of a run of 64 pixels (192 bytes, three registers) for the
// estimating path below. A chunk is sixteen pixels whose bytes of one place sit in
// the low byte of a 32-bit lane each; a packed row holds a byte per pixel in the
// order two saturating packs of four chunks leave them: byte 16L + 4q + j is
// pixel 16q + 4L + j.
struct BlockPlaces {
    alignas(64) uint8_t gather[4][3][64];      // [chunk][place]: from the chunk's two registers
    alignas(64) uint8_t weaveFirstTwo[3][64];  // [output register]: from places 0 and 1
    alignas(64) uint8_t weaveThird[3][64];     // [output register]: from place 2
    uint64_t thirdPlaceBytes[3];               // [output register]: which bytes take place 2
    uint64_t curvePlaceBytes[3][3];            // [register][place]: bytes of that place
    alignas(64) uint8_t pixelOrder[64];        // a packed row back into pixel order
    // Byte `place` of each of 64 pixels out of their three registers: from the
    // first two, then the third's where thirdOfPlace has the byte.
    alignas(64) uint8_t placeFromFirstTwo[3][64];
    alignas(64) uint8_t placeFromThird[3][64];
    uint64_t thirdOfPlace[3];
};

constexpr int kChunkBase[4] = {0, 48, 32, 80};  // first byte of a chunk in its register pair

constexpr BlockPlaces blockPlaces() {
    BlockPlaces b{};
    for (int q = 0; q < 4; ++q) {
        for (int t = 0; t < 3; ++t) {
            for (int i = 0; i < 16; ++i) b.gather[q][t][4 * i] = uint8_t(kChunkBase[q] + 3 * i + t);
        }
    }
    for (int x = 0; x < 3; ++x) {
        for (int y = 0; y < 64; ++y) {
            const int at = 64 * x + y, pixel = at / 3, place = at % 3;
            const int packed = 16 * ((pixel % 16) / 4) + 4 * (pixel / 16) + pixel % 4;
            b.weaveFirstTwo[x][y] = uint8_t(place == 1 ? 64 + packed : packed);
            b.weaveThird[x][y] = uint8_t(packed);
            if (place == 2) b.thirdPlaceBytes[x] |= uint64_t{1} << y;
            b.curvePlaceBytes[x][place] |= uint64_t{1} << y;
        }
    }
    for (int pixel = 0; pixel < 64; ++pixel) {
        b.pixelOrder[pixel] = uint8_t(16 * ((pixel % 16) / 4) + 4 * (pixel / 16) + pixel % 4);
        for (int place = 0; place < 3; ++place) {
            const int at = 3 * pixel + place;
            b.placeFromFirstTwo[place][pixel] = uint8_t(at < 128 ? at : 0);
            b.placeFromThird[place][pixel] = uint8_t(at < 128 ? 0 : at - 128);
            if (at >= 128) b.thirdOfPlace[place] |= uint64_t{1} << pixel;
        }
    }
    return b;
}

constexpr BlockPlaces kBlockPlaces = blockPlaces();

constexpr uint64_t kLowByteOfEachLane = 0x1111111111111111ULL;
constexpr size_t kPrefetchAhead = 16 * 192;

// 64 pixels a round with the matrix estimated in single precision (fused
// multiply-adds, in any order) and a bound on how far that estimate can be from
// the double sum the matrix stage takes. A whole part is taken from the estimate
// only where every sum of a chunk is further than the bound from a whole number:
// the double sum then truncates to the same byte. A chunk with a sum within the
// bound is done again in doubles in the matrix stage's order. Returns the pixels
// done. The byte order is fixed at compile time, so the channels stay in registers.
// The pixels are read from `from` and written to `to` (the same pixels, or others);
// split, each byte place of them goes into its plane instead, in pixel order.
template <int Order, bool Split>
QX_AVX512_TARGET size_t adjustAvx512Estimated(const double (&matrix)[3][3],
                                              const SingleWeights& estimate,
                                              const uint8_t (&curves)[3][256], const uint8_t* from,
                                              uint8_t* to, uint8_t* const planes[3],
                                              size_t pixels) {
    constexpr int red = Order == kOrderRGB ? 0 : 2, blue = 2 - red;
    __m512 shared[3], own[3];
    for (int k = 0; k < 3; ++k) {
        shared[k] = _mm512_set1_ps(estimate.shared[k]);
        own[k] = _mm512_set1_ps(estimate.own[k]);
    }
    MatrixRowRegisters exact[3];
    for (int row = 0; row < 3; ++row) {
        exact[row] = {_mm512_set1_pd(matrix[row][0]), _mm512_set1_pd(matrix[row][1]),
                      _mm512_set1_pd(matrix[row][2])};
    }
    const __m512 half = _mm512_set1_ps(0.5f);
    const __m512 nearness = _mm512_set1_ps(estimate.bound);
    const CurveRegisters curve[3] = {curveRegisters(curves[0]), curveRegisters(curves[1]),
                                     curveRegisters(curves[2])};
    const BlockPlaces& places = kBlockPlaces;
    size_t pixel = 0;
    for (; pixel + 64 <= pixels; pixel += 64) {
        const uint8_t* p = from + 3 * pixel;
        const __m512i in[3] = {_mm512_loadu_si512(p), _mm512_loadu_si512(p + 64),
                               _mm512_loadu_si512(p + 128)};
        // Well ahead of the round: the page is far larger than the caches.
        _mm_prefetch(reinterpret_cast<const char*>(p + kPrefetchAhead), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(p + kPrefetchAhead + 64), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(p + kPrefetchAhead + 128), _MM_HINT_T0);
        __m512i whole[3][4];  // [matrix row][chunk]
#pragma GCC unroll 4
        for (int q = 0; q < 4; ++q) {
            const __m512i low = in[q < 2 ? 0 : 1], high = in[q < 2 ? 1 : 2];
            __m512 channel[3];  // by place
            for (int t = 0; t < 3; ++t) {
                const __m512i index = _mm512_loadu_si512(places.gather[q][t]);
                channel[t] = _mm512_cvtepi32_ps(
                    _mm512_maskz_permutex2var_epi8(kLowByteOfEachLane, low, index, high));
            }
            // The part every output shares, then each output's own channel.
            const __m512 common =
                _mm512_fmadd_ps(channel[blue], shared[2],
                                _mm512_fmadd_ps(channel[red], shared[0],
                                                _mm512_fmadd_ps(channel[1], shared[1], half)));
            const __m512 sum[3] = {_mm512_fmadd_ps(channel[red], own[0], common),
                                   _mm512_fmadd_ps(channel[1], own[1], common),
                                   _mm512_fmadd_ps(channel[blue], own[2], common)};
            // The distance of each sum to its nearest whole number, the least of three.
            const __m512 rest =
                _mm512_range_ps(_mm512_range_ps(_mm512_reduce_ps(sum[0], 0x08),
                                                _mm512_reduce_ps(sum[1], 0x08), 0x0A),
                                _mm512_reduce_ps(sum[2], 0x08), 0x0A);
            if (_mm512_cmp_ps_mask(rest, nearness, _CMP_LE_OQ) == 0) {
                for (int row = 0; row < 3; ++row) whole[row][q] = _mm512_cvttps_epi32(sum[row]);
                continue;
            }
            __m512d wide[3][2];
            for (int t = 0; t < 3; ++t) {
                wide[t][0] = _mm512_cvtps_pd(_mm512_castps512_ps256(channel[t]));
                wide[t][1] = _mm512_cvtps_pd(
                    _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(channel[t]), 1)));
            }
            for (int row = 0; row < 3; ++row) {
                const __m256i first =
                    matrixRow(wide[red][0], wide[1][0], wide[blue][0], exact[row]);
                const __m256i second =
                    matrixRow(wide[red][1], wide[1][1], wide[blue][1], exact[row]);
                whole[row][q] = _mm512_inserti64x4(_mm512_castsi256_si512(first), second, 1);
            }
        }
        __m512i byPlace[3];
        for (int row = 0; row < 3; ++row) {
            // The saturating packs clamp to 0..255 as the matrix stage does.
            const __m512i packed =
                _mm512_packus_epi16(_mm512_packus_epi32(whole[row][0], whole[row][1]),
                                    _mm512_packus_epi32(whole[row][2], whole[row][3]));
            byPlace[row == 0 ? red : row == 2 ? blue : 1] = lookUp(curve[row], packed);
        }
        if constexpr (Split) {
            const __m512i pixelOrder = _mm512_load_si512(places.pixelOrder);
            for (int place = 0; place < 3; ++place) {
                _mm512_storeu_si512(planes[place] + pixel,
                                    _mm512_permutexvar_epi8(pixelOrder, byPlace[place]));
            }
            continue;
        }
        for (int x = 0; x < 3; ++x) {
            const __m512i firstTwo = _mm512_permutex2var_epi8(
                byPlace[0], _mm512_loadu_si512(places.weaveFirstTwo[x]), byPlace[1]);
            const __m512i woven =
                _mm512_mask_permutexvar_epi8(firstTwo, places.thirdPlaceBytes[x],
                                             _mm512_loadu_si512(places.weaveThird[x]), byPlace[2]);
            _mm512_storeu_si512(to + 3 * pixel + 64 * x, woven);
        }
    }
    return pixel;
}

// The curves alone, 64 pixels a round: each register looked up in all three
// curves and the bytes of each place taken from its own.
QX_AVX512_TARGET size_t curvesAvx512(const uint8_t (&curves)[3][256], uint8_t* bytes, size_t pixels,
                                     int order) {
    const CurveRegisters curve[3] = {curveRegisters(curves[0]), curveRegisters(curves[1]),
                                     curveRegisters(curves[2])};
    const int red = order == kOrderRGB ? 0 : 2;
    const CurveRegisters* byPlace[3] = {&curve[red], &curve[1], &curve[2 - red]};
    size_t pixel = 0;
    for (; pixel + 64 <= pixels; pixel += 64) {
        uint8_t* p = bytes + 3 * pixel;
        for (int x = 0; x < 3; ++x) {
            const __m512i in = _mm512_loadu_si512(p + 64 * x);
            __m512i out = lookUp(*byPlace[0], in);
            out = _mm512_mask_blend_epi8(kBlockPlaces.curvePlaceBytes[x][1], out,
                                         lookUp(*byPlace[1], in));
            out = _mm512_mask_blend_epi8(kBlockPlaces.curvePlaceBytes[x][2], out,
                                         lookUp(*byPlace[2], in));
            _mm512_storeu_si512(p + 64 * x, out);
        }
    }
    return pixel;
}

// The curves alone into planes, 64 pixels a round: each byte place taken out of
// the three registers, then looked up in its own curve.
QX_AVX512_TARGET size_t curvesSplitAvx512(const uint8_t (&curves)[3][256], const uint8_t* from,
                                          uint8_t* const planes[3], size_t pixels, int order) {
    const CurveRegisters curve[3] = {curveRegisters(curves[0]), curveRegisters(curves[1]),
                                     curveRegisters(curves[2])};
    const int red = order == kOrderRGB ? 0 : 2;
    const CurveRegisters* byPlace[3] = {&curve[red], &curve[1], &curve[2 - red]};
    const BlockPlaces& places = kBlockPlaces;
    __m512i firstTwo[3], third[3];
    for (int place = 0; place < 3; ++place) {
        firstTwo[place] = _mm512_load_si512(places.placeFromFirstTwo[place]);
        third[place] = _mm512_load_si512(places.placeFromThird[place]);
    }
    size_t pixel = 0;
    for (; pixel + 64 <= pixels; pixel += 64) {
        const uint8_t* p = from + 3 * pixel;
        const __m512i a = _mm512_loadu_si512(p), b = _mm512_loadu_si512(p + 64),
                      c = _mm512_loadu_si512(p + 128);
        for (int place = 0; place < 3; ++place) {
            const __m512i bytes =
                _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(a, firstTwo[place], b),
                                             places.thirdOfPlace[place], third[place], c);
            _mm512_storeu_si512(planes[place] + pixel, lookUp(*byPlace[place], bytes));
        }
    }
    return pixel;
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

}  // namespace

void BuildSaturationMatrix(ColorTables& tables, const OemDevMode& settings) {
    const double s = settings.adjustments[kSaturation] + 100;
    const double r = 0.299 - s * 0.00299;
    const double g = 0.587 - s * (0.587 / 100);
    const double b = 0.114 - s * 0.00114;
    auto& m = tables.saturation;
    m[0][0] = 1 - (b + g);
    m[0][1] = g;
    m[0][2] = b;
    m[1][0] = r;
    m[1][1] = 1 - (b + r);
    m[1][2] = b;
    m[2][0] = r;
    m[2][1] = g;
    m[2][2] = 1 - (g + r);
}

void ApplySaturationMatrix(const ColorTables& tables, uint8_t* bytes, size_t count, int order) {
    const auto places = placesOf(order);
    const auto& m = tables.saturation;
    for (size_t pixel = 0; pixel < count / 3; ++pixel) {
        uint8_t* p = bytes + 3 * pixel;
        const double red = p[places.red], green = p[places.green], blue = p[places.blue];
        double out[3];
        for (int row = 0; row < 3; ++row) {
            out[row] =
                clampToByteRange(green * m[row][1] + red * m[row][0] + blue * m[row][2] + 0.5);
        }
        p[places.red] = static_cast<uint8_t>(out[0]);
        p[places.green] = static_cast<uint8_t>(out[1]);
        p[places.blue] = static_cast<uint8_t>(out[2]);
    }
}

void InitColorLut(ColorTables& tables) {
    for (int i = 0; i < 256; ++i) {
        tables.lut[i][0] = tables.lut[i][1] = tables.lut[i][2] = static_cast<uint8_t>(i);
    }
}

void BuildColorCurves(ColorTables& tables, const OemDevMode& settings) {
    const auto* a = settings.adjustments;
    const double brightness = a[kBrightness];
    const double contrast = 1.0f + a[kContrast] / 100.0f;
    const float gammaFactor = a[kGamma] >= 0 ? 1.0f - a[kGamma] / 50.0f : 1.0f - a[kGamma] / 25.0f;
    const double exponents[3] = {
        (1.0 - a[kRed] / 100.0) * double{gammaFactor},
        (1.0 - a[kGreen] / 100.0) * double{gammaFactor},
        (1.0 - a[kBlue] / 100.0) * double{gammaFactor},
    };
    for (auto& entry : tables.lut) {
        for (int k = 0; k < 3; ++k) {
            const double t = entry[k] / 255.0f;
            const double v = std::pow(t, exponents[k]) * 255.0 * contrast + brightness + 0.5;
            entry[k] = static_cast<uint8_t>(clampToByteRange(v));
        }
    }
}

void ApplyColorLut(const ColorTables& tables, uint8_t* bytes, size_t count, int order) {
    const auto places = placesOf(order);
    for (size_t pixel = 0; pixel < count / 3; ++pixel) {
        uint8_t* p = bytes + 3 * pixel;
        p[places.red] = tables.lut[p[places.red]][0];
        p[places.green] = tables.lut[p[places.green]][1];
        p[places.blue] = tables.lut[p[places.blue]][2];
    }
}

ColorAdjustment::ColorAdjustment() {
    for (int i = 0; i < 256; ++i) {
        m_curves[0][i] = m_curves[1][i] = m_curves[2][i] = static_cast<uint8_t>(i);
    }
}

void ColorAdjustment::prepare(const OemDevMode& settings) {
    if (m_prepared && std::equal(std::begin(m_values), std::end(m_values), settings.adjustments)) {
        return;
    }
    std::copy(settings.adjustments, settings.adjustments + kAdjustmentCount, m_values);
    m_prepared = true;

    ColorTables tables;
    BuildSaturationMatrix(tables, settings);
    InitColorLut(tables);
    BuildColorCurves(tables, settings);
    const auto& m = tables.saturation;
    std::copy(&m[0][0], &m[0][0] + 9, &m_matrix[0][0]);
    // The matrix as the saturation stage makes it: each column holds one weight
    // off its diagonal in both rows, so every output is a sum all three share plus
    // its own channel times the rest of its diagonal weight. Each of the four
    // roundings of the fused sums, and the weights' own rounding to single
    // precision, moves an output by at most 2^-24 of the largest sum there can be;
    // the doubles' roundings are far below that. One more such step is kept as room.
    m_estimate.usable = true;
    double largestSum = 0.5, largestOwn = 0;
    for (int k = 0; k < 3; ++k) {
        const double shared = m[(k + 1) % 3][k];
        m_estimate.usable = m_estimate.usable && m[(k + 2) % 3][k] == shared;
        m_estimate.shared[k] = static_cast<float>(shared);
        m_estimate.own[k] = static_cast<float>(m[k][k] - shared);
        largestSum += 255.0 * std::fabs(shared);
        largestOwn = std::max(largestOwn, 255.0 * std::fabs(m[k][k] - shared));
    }
    largestSum += largestOwn;
    const double bound = 6.0 * largestSum * 0x1p-24;
    m_estimate.bound = static_cast<float>(bound);
    if (double{m_estimate.bound} < bound) {
        m_estimate.bound = std::nextafter(m_estimate.bound, 1.0f);
    }
    for (int input = 0; input < 3; ++input) {
        for (int x = 0; x < 256; ++x) {
            for (int output = 0; output < 3; ++output) {
                m_products[input][x][output] = double(x) * m[output][input];
            }
        }
    }
    for (int input = 0; input < 3; ++input) {
        for (int x = 0; x < 256; ++x) {
            for (int output = 0; output < 3; ++output) {
                m_fixed[input][x][output] =
                    static_cast<int32_t>(std::llround(m_products[input][x][output] * 65536.0)) +
                    (input == 0 ? 32768 : 0);
            }
            // The unused lane sums to a half, far from a whole number.
            m_fixed[input][x][3] = input == 0 ? 32768 : 0;
        }
    }
    bool curvesAreIdentity = true;
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < 256; ++i) {
            m_curves[k][i] = tables.lut[i][k];
            curvesAreIdentity = curvesAreIdentity && m_curves[k][i] == i;
        }
    }
    // Saturation 0 leaves weights off the diagonal of 0 or about 1e-17: their
    // products stay far below the half that would move a truncated sum, so such a
    // matrix gives every byte back.
    m_matrixIsIdentity = true;
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            const double weight = m[row][column];
            m_matrixIsIdentity = m_matrixIsIdentity &&
                                 (row == column ? weight == 1.0 : std::fabs(weight) <= 0x1p-40);
        }
    }
    m_changesNothing = m_matrixIsIdentity && curvesAreIdentity;
}

void ColorAdjustment::apply(uint8_t* bytes, size_t count, int order) const {
    if (m_changesNothing || bytes == nullptr) return;
    if (m_matrixIsIdentity) {
        applyCurvesOnly(bytes, count / 3, order);
    } else {
        applyMatrixAndCurves(bytes, count / 3, order);
    }
}

void ColorAdjustment::applyRows(uint8_t* firstRow, size_t rowBytes, ptrdiff_t stride, size_t rows,
                                int order) const {
    if (m_changesNothing || firstRow == nullptr) return;
    for (size_t r = 0; r < rows; ++r) apply(firstRow + ptrdiff_t(r) * stride, rowBytes, order);
}

void ColorAdjustment::applyCurvesOnly(uint8_t* bytes, size_t pixels, int order) const {
#if QX_COLOUR_AVX512
    if (m_path != Path::kNarrow && hasAvx512Vbmi()) {
        const size_t done = curvesAvx512(m_curves, bytes, pixels, order);
        bytes += 3 * done;
        pixels -= done;
    }
#endif
    const uint8_t* first = m_curves[order == kOrderRGB ? 0 : 2];
    const uint8_t* middle = m_curves[1];
    const uint8_t* last = m_curves[order == kOrderRGB ? 2 : 0];
    for (size_t pixel = 0; pixel < pixels; ++pixel) {
        uint8_t* p = bytes + 3 * pixel;
        p[0] = first[p[0]];
        p[1] = middle[p[1]];
        p[2] = last[p[2]];
    }
}

void ColorAdjustment::applyMatrixAndCurves(uint8_t* bytes, size_t pixels, int order) const {
    const auto places = placesOf(order);
    // The matrix stage's sum, term for term: green, red, blue, then the half.
    auto exactly = [this, places](uint8_t* p) {
        const double* red = m_products[0][p[places.red]];
        const double* green = m_products[1][p[places.green]];
        const double* blue = m_products[2][p[places.blue]];
        uint8_t out[3];
        for (int k = 0; k < 3; ++k) {
            const double v = green[k] + red[k] + blue[k] + 0.5;
            out[k] = m_curves[k][static_cast<uint8_t>(clampToByteRange(v))];
        }
        p[places.red] = out[0];
        p[places.green] = out[1];
        p[places.blue] = out[2];
    };
    size_t pixel = 0;
#if QX_COLOUR_AVX512
    if (m_path != Path::kNarrow && hasAvx512Vbmi()) {
        if (m_path == Path::kFastest && m_estimate.usable) {
            uint8_t* const noPlanes[3] = {};
            pixel = order == kOrderRGB
                        ? adjustAvx512Estimated<kOrderRGB, false>(m_matrix, m_estimate, m_curves,
                                                                  bytes, bytes, noPlanes, pixels)
                        : adjustAvx512Estimated<kOrderBGR, false>(m_matrix, m_estimate, m_curves,
                                                                  bytes, bytes, noPlanes, pixels);
        }
        pixel += adjustAvx512(m_matrix, m_curves, bytes + 3 * pixel, pixels - pixel, order);
    }
#endif
#if defined(__SSE2__)
    const __m128i margin = _mm_set1_epi32(4);
    const __m128i fraction = _mm_set1_epi32(0xFFFF);
    const __m128i nearLimit = _mm_set1_epi32(8);
    alignas(16) uint8_t index[16];
    for (; pixel + 4 <= pixels; pixel += 4) {
        uint8_t* p = bytes + 3 * pixel;
        __m128i sums[4];
        __m128i nearWhole = _mm_setzero_si128();
        for (int q = 0; q < 4; ++q) {
            const uint8_t* px = p + 3 * q;
            const auto* red = reinterpret_cast<const __m128i*>(m_fixed[0][px[places.red]]);
            const auto* green = reinterpret_cast<const __m128i*>(m_fixed[1][px[places.green]]);
            const auto* blue = reinterpret_cast<const __m128i*>(m_fixed[2][px[places.blue]]);
            sums[q] = _mm_add_epi32(_mm_add_epi32(_mm_load_si128(red), _mm_load_si128(green)),
                                    _mm_load_si128(blue));
            // Within 4/65536 of a whole number: the rounding could have crossed it.
            const __m128i rest = _mm_and_si128(_mm_add_epi32(sums[q], margin), fraction);
            nearWhole = _mm_or_si128(nearWhole, _mm_cmplt_epi32(rest, nearLimit));
        }
        if (_mm_movemask_epi8(nearWhole) != 0) {
            for (int q = 0; q < 4; ++q) exactly(p + 3 * q);
            continue;
        }
        // Whole parts, clamped to 0..255 by the saturating packs.
        const __m128i low =
            _mm_packs_epi32(_mm_srai_epi32(sums[0], 16), _mm_srai_epi32(sums[1], 16));
        const __m128i high =
            _mm_packs_epi32(_mm_srai_epi32(sums[2], 16), _mm_srai_epi32(sums[3], 16));
        _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm_packus_epi16(low, high));
        for (int q = 0; q < 4; ++q) {
            uint8_t* px = p + 3 * q;
            px[places.red] = m_curves[0][index[4 * q]];
            px[places.green] = m_curves[1][index[4 * q + 1]];
            px[places.blue] = m_curves[2][index[4 * q + 2]];
        }
    }
#endif
    for (; pixel < pixels; ++pixel) exactly(bytes + 3 * pixel);
}

void ColorAdjustment::applySplit(const uint8_t* pixels, size_t count, uint8_t* first,
                                 uint8_t* second, uint8_t* third, int order) const {
    if (m_changesNothing) {
        vrk::SplitPixels(pixels, count, first, second, third);
        return;
    }
    uint8_t* const planes[3] = {first, second, third};
    size_t done = 0;
#if QX_COLOUR_AVX512
    if (m_path != Path::kNarrow && hasAvx512Vbmi()) {
        if (m_matrixIsIdentity) {
            done = curvesSplitAvx512(m_curves, pixels, planes, count, order);
        } else if (m_path == Path::kFastest && m_estimate.usable) {
            done = order == kOrderRGB
                       ? adjustAvx512Estimated<kOrderRGB, true>(m_matrix, m_estimate, m_curves,
                                                                pixels, nullptr, planes, count)
                       : adjustAvx512Estimated<kOrderBGR, true>(m_matrix, m_estimate, m_curves,
                                                                pixels, nullptr, planes, count);
        }
    }
#endif
    // The rest adjusted in a block that stays in the first-level cache, then split.
    constexpr size_t kBlockPixels = 256;
    uint8_t block[3 * kBlockPixels];
    while (done < count) {
        const size_t n = std::min(kBlockPixels, count - done);
        std::memcpy(block, pixels + 3 * done, 3 * n);
        apply(block, 3 * n, order);
        vrk::SplitPixels(block, n, first + done, second + done, third + done);
        done += n;
    }
}

void AdjustColors(const OemDevMode& settings, uint8_t* bytes, size_t count, int order) {
    ColorAdjustment adjustment;
    adjustment.prepare(settings);
    adjustment.apply(bytes, count, order);
}

}  // namespace qxrender
