// How the paper decides the printing of a page: paper groups, photo packages and
// their holes, turning, two-up placements and cut lists.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "driver/render/EnumSet.h"
#include "driver/render/OemDevMode.h"
#include "driver/render/QXImage.h"

namespace qxrender {

std::unique_ptr<EnumSet> MakeSmallPaperGroup();  // lie across the printer
std::unique_ptr<EnumSet> MakeLongMediaGroup();   // printed on 12-inch media
std::unique_ptr<EnumSet> MakeSevenInchGroup();
std::unique_ptr<EnumSet> MakeEightInchGroup();
std::unique_ptr<EnumSet> MakeTwoUpGroup();  // two pages to a sheet

bool InGroup(std::unique_ptr<EnumSet> (*makeGroup)(), uint32_t paper);

constexpr int kBuiltInPackages = 16;
constexpr int kMaxPackageHoles = 15;

struct PackageLayout {
    int16_t count;
    OemHole holes[kMaxPackageHoles];
};

// The built-in packages per paper, holes in 300-dpi dots on a portrait page; a
// paper or package outside the table has none.
const PackageLayout& PackageLayoutTable(uint32_t paper, uint32_t package);

// Codes the job is written with.
uint32_t MediaCodeOf(uint32_t paper, bool matteRibbon);
uint32_t PaperWidthCodeOf(uint32_t paper);

bool IsPackageModeFor(const OemDevMode& settings, uint32_t paper);
bool IsTurnedPageFor(uint32_t paper, bool landscape);

// The package's holes: the custom package when its byte is set, else the table
// entry. A custom count beyond the part's room is cut to it.
std::vector<PlacementRect> PackageRects(const OemDevMode& settings, uint32_t paper);

// Six values in 300-dpi dots.
struct PageGeometry {
    uint32_t x = 0, y = 0, width = 0, height = 0, pageWidth = 0, pageHeight = 0;
};

PageGeometry Turned(const PageGeometry& geometry);

// The two halves of a two-up sheet from the single-page geometry, and the sheet.
std::vector<PlacementRect> TwoUpPlacements(const PageGeometry& single);
PageGeometry TwoUpSheetGeometry(const PageGeometry& single);

// Cut positions from the page start: 12 dots in, the middle cut(s) of the mode
// (0 none, 1 one cut, 2 two cuts 38 dots apart) and 12 dots before the end.
std::vector<uint16_t> CutList(uint32_t pageHeight, uint32_t mode);

}  // namespace qxrender
