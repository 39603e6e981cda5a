// The seven colour adjustments of the private DEVMODE applied to pixels: a
// saturation matrix, then a lookup table per channel for gamma, channel exponent,
// contrast and brightness. The preview of the user-interface plug-in runs the same
// code, so it shows what will be printed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/render/OemDevMode.h"

namespace qxrender {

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

// The matrix in single precision, split as its rows share their weights: every
// output is the sum of shared[k] x channel k plus own[o] x its own channel; bound
// is how far such a sum can be from the one the doubles give. Usable only when
// the matrix has that shape.
struct SingleWeights {
    float shared[3] = {};
    float own[3] = {};
    float bound = 0;
    bool usable = false;
};

// Both stages in one pass over the pixels, prepared once for a set of values and
// kept while they stay (a device keeps one; two devices never share one). Every
// pixel comes out as the two stages above make it: a sum is either taken in
// doubles in the matrix stage's order, or estimated where the estimate cannot be
// on the other side of a whole number from that sum.
class ColorAdjustment {
  public:
    ColorAdjustment();

    // Rebuilds the tables only when the seven values differ from the prepared ones.
    void prepare(const OemDevMode& settings);
    // All seven values 0: both stages give every byte back.
    bool changesNothing() const { return m_changesNothing; }

    // count / 3 pixels from bytes; a trailing byte or two stay as they are.
    void apply(uint8_t* bytes, size_t count, int order) const;
    // count pixels adjusted as apply adjusts them, taken apart as they go into
    // three planes (byte 0 of each into first, 1 into second, 2 into third, as
    // vrk::SplitPixels does); the pixels themselves stay as they are.
    void applySplit(const uint8_t* pixels, size_t count, uint8_t* first, uint8_t* second,
                    uint8_t* third, int order) const;

    // The ways through the pixels. Where the processor has 512-bit registers the
    // matrix is estimated in single precision and only sums near a whole number
    // are taken in doubles; a test may ask for doubles throughout, or for the
    // 16-byte path on every pixel, so each way can be held against the two stages.
    enum class Path { kFastest, kWideDoubles, kNarrow };
    void usePath(Path path) { m_path = path; }

    // The pixel bytes of each row only (rowBytes of them): the padding that rounds
    // a row up to its stride is no pixel and keeps its bytes.
    void applyRows(uint8_t* firstRow, size_t rowBytes, ptrdiff_t stride, size_t rows,
                   int order) const;

  private:
    void applyCurvesOnly(uint8_t* bytes, size_t pixels, int order) const;
    void applyMatrixAndCurves(uint8_t* bytes, size_t pixels, int order) const;

    bool m_prepared = false;
    int16_t m_values[kAdjustmentCount] = {};
    bool m_changesNothing = true;
    bool m_matrixIsIdentity = true;
    Path m_path = Path::kFastest;
    // m_products[input channel][input byte][output channel]: input x matrix weight.
    alignas(16) double m_products[3][256][4] = {};
    // The same products in 1/65536ths, rounded, the half of the sum added in the
    // red ones: sums that fall clear of a whole number truncate as the doubles
    // do; those within a rounding error of one are done with the doubles.
    alignas(16) int32_t m_fixed[3][256][4] = {};
    uint8_t m_curves[3][256] = {};  // red, green, blue
    double m_matrix[3][3] = {};     // rows: output red, green, blue; columns: input
    SingleWeights m_estimate;
};

// All five steps over one run of red-green-blue pixels.
void AdjustColors(const OemDevMode& settings, uint8_t* bytes, size_t count, int order = kOrderRGB);

}  // namespace qxrender
