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
// A size in thousandths of a millimetre (a form's), in dots.
PageSize PageSizeOfForm(int32_t widthMicrons, int32_t heightMicrons);
// The page the device reports, as the form has it: a landscape page is handed
// over turned.
PageSize UprightPageOf(int32_t physWidth, int32_t physHeight, bool landscape);

// What is known of the sheet a page prints on, where the page is asked for.
struct SheetOfPage {
    uint32_t paper = 0;  // PaperIndex
    bool landscape = false;
    // The device's whole page (szlPhysSize), as the device hands it over; 0 x 0
    // where no device is at hand (the Packages page).
    int32_t physWidth = 0, physHeight = 0;
    // A custom size's form as the spooler reads it: its paper size in
    // thousandths of a millimetre; 0 x 0 when the form could not be read.
    int32_t formWidth = 0, formHeight = 0;
    // The DEVMODE's own paper size (dmPaperWidth, dmPaperLength) in tenths of a
    // millimetre; 0 x 0 when it names none.
    int32_t devModeWidth = 0, devModeHeight = 0;
};

// The page a package lies on, upright as its form is: the whole sheet the page
// prints on. The print decides it, since the holes are laid out on the device's
// page and sent with it: where a device is at hand its page holds. The Packages
// page has none and takes what Unidrv makes that page of: a fixed paper's size,
// a custom size's form's paper size (not its imageable area: a form's printer
// margins do not move the page the holes are measured on), or failing a readable
// form the paper size the DEVMODE hands over, and only without either 8x10.
PageSize PackagePageOf(const SheetOfPage& sheet);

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
