// The seven colour adjustments of the private DEVMODE applied to pixels: a
// saturation matrix, then a lookup table per channel for gamma, channel exponent,
// contrast and brightness. The preview of the user-interface plug-in runs the same
// code, so it shows what will be printed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/render/OemDevMode.h"

namespace qxrender {

// Rebuilt from the device's own settings before every band; never shared between
// devices rendering at the same time.
struct ColorTables {
    double saturation[3][3] = {};  // rows: output red, green, blue; columns: input
    uint8_t lut[256][3] = {};      // columns: red, green, blue curve
};

// Byte order of a pixel run: red-green-blue, or blue-green-red (the preview).
enum ByteOrder : int { kOrderRGB = 0, kOrderBGR = 1 };

void BuildSaturationMatrix(ColorTables& tables, const OemDevMode& settings);
void ApplySaturationMatrix(const ColorTables& tables, uint8_t* bytes, size_t count, int order);
void InitColorLut(ColorTables& tables);
// The table must hold the identity (InitColorLut) when this runs.
void BuildColorCurves(ColorTables& tables, const OemDevMode& settings);
void ApplyColorLut(const ColorTables& tables, uint8_t* bytes, size_t count, int order);

// All five steps over one run of red-green-blue pixels.
void AdjustColors(const OemDevMode& settings, uint8_t* bytes, size_t count, int order = kOrderRGB);

}  // namespace qxrender
