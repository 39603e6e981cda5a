// The registration test page the Adjustments page prints: a drawn landscape with
// two white fields carrying magenta scales. Across the middle, where the middle
// cut falls, the cutter scale (0 to -16 on the upper line, +16 to 0 on the lower,
// each mark as far from the nominal cut as its value says); at the right edge,
// where the print ends, the page scale from -20 to +20 in steps of 5. The build
// draws it into the program's resources, and tests compare what the printer
// printed against the same drawing.
#pragma once

#include <cstdint>
#include <vector>

namespace registration {

constexpr uint32_t kPageWidth = 2464;
constexpr uint32_t kPageHeight = 3024;
// The middle cut of the registration print's cut list.
constexpr uint32_t kNominalCutRow = 1512;
// Rows (cutter scale) and columns (page scale) per unit of offset.
constexpr uint32_t kDotsPerUnit = 3;

// Red, green, blue bytes, rows from the top.
std::vector<uint8_t> RenderTestPage();

}  // namespace registration
