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

bool IsTurnedPageFor(uint32_t paper, bool landscape);

// --- The package on the page --------------------------------------------------
// One rule decides, for a paper, its page and the private part, which photos of
// a package print and where: the Packages page draws, warns and falls back by
// it, and the rendering plug-in places the photos by it. What the page promises
// is what the sheet carries.

// A page upright as its form gives it, in 300-dpi dots.
struct PageSize {
    int32_t width = 0;
    int32_t height = 0;
};

// The fixed papers' pages; a custom size without a readable form is taken as
// 8x10, the paper an unknown keyword means.
PageSize PageSizeOfPaper(uint32_t paper);
// A form's imageable area, in thousandths of a millimetre.
PageSize PageSizeOfForm(int32_t imageableRight, int32_t imageableBottom);
// The page the device reports, as the form has it: a landscape page is handed
// over turned.
PageSize UprightPageOf(int32_t physWidth, int32_t physHeight, bool landscape);

enum class HoleClass { kOnPage, kPartlyOff, kOffPage };

// Off the page: it starts within 10 dots of the far edges or beyond, before the
// page, has no area, or has a number a placement cannot carry (past 16 bits).
// Partly off: it runs over the far edges. Only holes on the page print.
HoleClass ClassifyHole(const OemHole& hole, PageSize page);

// 0 all holes on the page; 2 some off or partly off with at least one on the
// page; 3 none on the page (also when there are no holes). 1 is the page's own
// word for a built-in package that does not fit.
enum LayoutStatus : int {
    kLayoutFits = 0,
    kLayoutNeedsLargerPage = 1,
    kLayoutSomeOff = 2,
    kLayoutAllOff = 3,
};

int CheckPackageFit(PageSize page, int count, const OemHole* holes);

struct PackagePlan {
    // Prints as a package; otherwise the page prints as Normal, which is also
    // what the page's fall-back sets: a package with no photo on the paper
    // never prints a white sheet.
    bool package = false;
    bool custom = false;             // the custom package file's holes
    int status = kLayoutFits;        // of the holes (0, 2 or 3); 0 outside Package
    PageSize page;                   // the page the holes lie on
    std::vector<OemHole> holes;      // the package's holes as held, in order
    std::vector<HoleClass> classes;  // of each hole
    // The photos that print, in order: the holes on the page.
    std::vector<PlacementRect> placements;
    // The laid-out page is turned a quarter to be sent: a small paper lies
    // across the printer. Any other page is laid out in the shape it is sent.
    bool turned = false;
};

// The package the private part asks for on this paper and page: Package with
// index 16 or the custom-package byte the custom package (at most the part's
// 128 holes), index 0..15 the built-in table entry; anything else prints Normal.
PackagePlan PlanPackage(const OemDevMode& settings, uint32_t paper, PageSize page);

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
