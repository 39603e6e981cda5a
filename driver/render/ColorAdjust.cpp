#include "driver/render/ColorAdjust.h"

#include <cmath>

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

void AdjustColors(const OemDevMode& settings, uint8_t* bytes, size_t count, int order) {
    ColorTables tables;
    BuildSaturationMatrix(tables, settings);
    ApplySaturationMatrix(tables, bytes, count, order);
    InitColorLut(tables);
    BuildColorCurves(tables, settings);
    ApplyColorLut(tables, bytes, count, order);
}

}  // namespace qxrender
