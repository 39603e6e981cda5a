#include "driver/render/ColorAdjust.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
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

void AdjustColors(const OemDevMode& settings, uint8_t* bytes, size_t count, int order) {
    ColorAdjustment adjustment;
    adjustment.prepare(settings);
    adjustment.apply(bytes, count, order);
}

}  // namespace qxrender
