/*
 * Turns a paper index and the private settings into the numbers a page prints with: group
 * membership, job codes, page size, photo placements and cut positions. For a package,
 * PackagePageOf picks the page and PlanPackage takes the holes from the settings or the built-in
 * table, classifies each against that page and keeps those fully on it as placements. The paper
 * groups feed the media code, the width code and the turning rule. The two-up and cut helpers work
 * on geometry or a page height alone. No function changes shared state, so the only order needed
 * is page first, then plan.
 */
#include "driver/render/PageLayout.h"

#include <algorithm>

namespace qxrender {

namespace {

// Rows LETTER and 8x10 (one row: the two papers share their packages), 8x12, 7x10,
// 7x12; the other papers have no built-in packages.
const PackageLayout kPackageTable[4][kBuiltInPackages] = {
    // LETTER and 8x10
    {
        {2, {{173, 0, 2118, 1512}, {173, 1512, 2118, 1512}}},
        {5,
         {{92, 72, 1500, 2100},
          {1622, 72, 750, 975},
          {1622, 1197, 750, 975},
          {92, 2202, 975, 750},
          {1397, 2202, 975, 750}}},
        {2, {{182, 147, 2100, 1500}, {182, 1677, 1800, 1200}}},
        {3, {{92, 222, 2100, 1500}, {92, 1752, 1500, 1050}, {1622, 1752, 750, 975}}},
        {2, {{332, 297, 1800, 1200}, {332, 1527, 1800, 1200}}},
        {5,
         {{242, 132, 1800, 1200},
          {242, 1362, 975, 750},
          {1247, 1362, 975, 750},
          {242, 2142, 975, 750},
          {1247, 2142, 975, 750}}},
        {4,
         {{92, 222, 1050, 1500},
          {1170, 222, 1050, 1500},
          {92, 1752, 1500, 1050},
          {1622, 1752, 750, 975}}},
        {6,
         {{92, 57, 1500, 1050},
          {92, 1137, 1500, 1050},
          {1622, 57, 750, 975},
          {1622, 1212, 750, 975},
          {92, 2217, 975, 750},
          {1397, 2217, 975, 750}}},
        {9,
         {{77, 19, 750, 975},
          {857, 19, 750, 975},
          {1637, 19, 750, 975},
          {77, 1024, 750, 975},
          {857, 1024, 750, 975},
          {1637, 1024, 750, 975},
          {77, 2029, 750, 975},
          {857, 2029, 750, 975},
          {1637, 2029, 750, 975}}},
        {0, {}},
        {2, {{182, 297, 2100, 1200}, {182, 1527, 2100, 1200}}},
        {3, {{167, 72, 1050, 1800}, {1247, 72, 1050, 1800}, {167, 1902, 1800, 1050}}},
        {0, {}},
        {2, {{167, 12, 1050, 3000}, {1247, 12, 1050, 3000}}},
        {8,
         {{167, 222, 1050, 600},
          {167, 852, 1050, 600},
          {167, 1482, 1050, 600},
          {167, 2112, 1050, 600},
          {1247, 222, 1050, 600},
          {1247, 852, 1050, 600},
          {1247, 1482, 1050, 600},
          {1247, 2112, 1050, 600}}},
        {12,
         {{302, 267, 600, 600},
          {302, 897, 600, 600},
          {302, 1527, 600, 600},
          {302, 2157, 600, 600},
          {932, 267, 600, 600},
          {932, 897, 600, 600},
          {932, 1527, 600, 600},
          {932, 2157, 600, 600},
          {1562, 267, 600, 600},
          {1562, 897, 600, 600},
          {1562, 1527, 600, 600},
          {1562, 2157, 600, 600}}},
    },
    // 8x12
    {
        {2, {{182, 297, 2100, 1500}, {182, 1827, 2100, 1500}}},
        {7,
         {{77, 57, 2100, 1500},
          {77, 1587, 750, 975},
          {77, 2592, 750, 975},
          {857, 1587, 750, 975},
          {857, 2592, 750, 975},
          {1637, 1587, 750, 975},
          {1637, 2592, 750, 975}}},
        {4,
         {{182, 57, 2100, 1500},
          {182, 1587, 1800, 1200},
          {182, 2817, 975, 750},
          {1187, 2817, 975, 750}}},
        {6,
         {{77, 19, 2100, 1500},
          {77, 1549, 1500, 1050},
          {1647, 1549, 750, 975},
          {77, 2629, 750, 975},
          {857, 2629, 750, 975},
          {1637, 2629, 750, 975}}},
        {5,
         {{77, 94, 1800, 1200},
          {77, 1324, 1800, 1200},
          {77, 2554, 750, 975},
          {857, 2554, 750, 975},
          {1637, 2554, 750, 975}}},
        {5,
         {{77, 94, 1800, 1200},
          {77, 1324, 1800, 1200},
          {77, 2554, 750, 975},
          {857, 2554, 750, 975},
          {1637, 2554, 750, 975}}},
        {4,
         {{167, 297, 1050, 1500},
          {167, 1827, 1050, 1500},
          {1247, 297, 1050, 1500},
          {1247, 1827, 1050, 1500}}},
        {8,
         {{77, 57, 1050, 1500},
          {1337, 57, 1050, 1500},
          {77, 1587, 750, 975},
          {77, 2592, 750, 975},
          {857, 1587, 750, 975},
          {857, 2592, 750, 975},
          {1637, 1587, 750, 975},
          {1637, 2592, 750, 975}}},
        {9,
         {{77, 319, 750, 975},
          {857, 319, 750, 975},
          {1637, 319, 750, 975},
          {77, 1324, 750, 975},
          {857, 1324, 750, 975},
          {1637, 1324, 750, 975},
          {77, 2329, 750, 975},
          {857, 2329, 750, 975},
          {1637, 2329, 750, 975}}},
        {2, {{32, 12, 2400, 1800}, {32, 1812, 2400, 1800}}},
        {5,
         {{77, 94, 2100, 1200},
          {77, 1324, 2100, 1200},
          {77, 2554, 750, 975},
          {857, 2554, 750, 975},
          {1637, 2554, 750, 975}}},
        {3, {{332, 207, 1800, 1050}, {332, 1287, 1800, 1050}, {332, 2367, 1800, 1050}}},
        {2, {{32, 106, 1200, 3450}, {1232, 106, 1200, 3450}}},
        {2, {{167, 312, 1050, 3000}, {1247, 312, 1050, 3000}}},
        {10,
         {{167, 252, 1050, 600},
          {167, 882, 1050, 600},
          {167, 1512, 1050, 600},
          {167, 2142, 1050, 600},
          {167, 2772, 1050, 600},
          {1247, 252, 1050, 600},
          {1247, 882, 1050, 600},
          {1247, 1512, 1050, 600},
          {1247, 2142, 1050, 600},
          {1247, 2772, 1050, 600}}},
        {15,
         {{302, 252, 600, 600},
          {302, 882, 600, 600},
          {302, 1512, 600, 600},
          {302, 2142, 600, 600},
          {302, 2772, 600, 600},
          {932, 252, 600, 600},
          {932, 882, 600, 600},
          {932, 1512, 600, 600},
          {932, 2142, 600, 600},
          {932, 2772, 600, 600},
          {1562, 252, 600, 600},
          {1562, 882, 600, 600},
          {1562, 1512, 600, 600},
          {1562, 2142, 600, 600},
          {1562, 2772, 600, 600}}},
    },
    // 7x10
    {
        {2, {{23, 0, 2118, 1512}, {23, 1512, 2118, 1512}}},
        {3, {{92, 72, 1500, 2100}, {92, 2202, 975, 750}, {1097, 2202, 975, 750}}},
        {2, {{32, 147, 2100, 1500}, {182, 1677, 1800, 1200}}},
        {2, {{32, 222, 2100, 1500}, {32, 1752, 1500, 1050}}},
        {2, {{182, 297, 1800, 1200}, {182, 1527, 1800, 1200}}},
        {5,
         {{92, 132, 1800, 1200},
          {92, 1362, 975, 750},
          {1097, 1362, 975, 750},
          {92, 2142, 975, 750},
          {1097, 2142, 975, 750}}},
        {4,
         {{92, 57, 1500, 1050},
          {92, 1137, 1500, 1050},
          {92, 2217, 975, 750},
          {1097, 2217, 975, 750}}},
        {4,
         {{92, 57, 1500, 1050},
          {92, 1137, 1500, 1050},
          {92, 2217, 975, 750},
          {1097, 2217, 975, 750}}},
        {6,
         {{92, 357, 975, 750},
          {92, 1137, 975, 750},
          {92, 1917, 975, 750},
          {1097, 357, 975, 750},
          {1097, 1137, 975, 750},
          {1097, 1917, 975, 750}}},
        {0, {}},
        {2, {{32, 297, 2100, 1200}, {32, 1527, 2100, 1200}}},
        {2, {{182, 447, 1800, 1050}, {182, 1527, 1800, 1050}}},
        {0, {}},
        {2, {{32, 12, 1050, 3000}, {1082, 12, 1050, 3000}}},
        {6,
         {{152, 447, 600, 1050},
          {152, 1527, 600, 1050},
          {782, 447, 600, 1050},
          {782, 1527, 600, 1050},
          {1412, 447, 600, 1050},
          {1411, 1527, 600, 1050}}},
        {12,
         {{152, 267, 600, 600},
          {152, 897, 600, 600},
          {152, 1527, 600, 600},
          {152, 2157, 600, 600},
          {782, 267, 600, 600},
          {782, 897, 600, 600},
          {782, 1527, 600, 600},
          {782, 2157, 600, 600},
          {1412, 267, 600, 600},
          {1412, 897, 600, 600},
          {1412, 1527, 600, 600},
          {1412, 2157, 600, 600}}},
    },
    // 7x12
    {
        {2, {{32, 297, 2100, 1500}, {32, 1827, 2100, 1500}}},
        {3, {{92, 372, 1500, 2100}, {92, 2502, 975, 750}, {1097, 2502, 975, 750}}},
        {2, {{182, 147, 1500, 2100}, {182, 2277, 1800, 1200}}},
        {4,
         {{32, 132, 2100, 1500},
          {92, 1662, 1500, 1050},
          {92, 2742, 975, 750},
          {1097, 2742, 975, 750}}},
        {4,
         {{92, 204, 1800, 1200},
          {92, 1434, 1800, 1200},
          {92, 2664, 975, 750},
          {1097, 2664, 975, 750}}},
        {4,
         {{92, 197, 1800, 1200},
          {92, 1427, 1800, 1200},
          {92, 2657, 975, 750},
          {1097, 2657, 975, 750}}},
        {3, {{332, 207, 1500, 1050}, {332, 1287, 1500, 1050}, {332, 2367, 1500, 1050}}},
        {4,
         {{92, 357, 1500, 1050},
          {92, 1437, 1500, 1050},
          {92, 2517, 975, 750},
          {1097, 2517, 975, 750}}},
        {8,
         {{92, 267, 975, 750},
          {92, 1047, 975, 750},
          {92, 1827, 975, 750},
          {92, 2607, 975, 750},
          {1097, 267, 975, 750},
          {1097, 1047, 975, 750},
          {1097, 1827, 975, 750},
          {1097, 2607, 975, 750}}},
        {0, {}},
        {4,
         {{32, 207, 2100, 1200},
          {32, 1410, 2100, 1200},
          {92, 2640, 975, 750},
          {1097, 2640, 975, 750}}},
        {3, {{182, 207, 1800, 1050}, {182, 1287, 1800, 1050}, {182, 2367, 1800, 1050}}},
        {1, {{482, 106, 1200, 3450}}},
        {2, {{32, 312, 1050, 3000}, {1082, 312, 1050, 3000}}},
        {9,
         {{152, 207, 600, 1050},
          {152, 1287, 600, 1050},
          {152, 2367, 600, 1050},
          {782, 207, 600, 1050},
          {782, 1287, 600, 1050},
          {782, 2367, 600, 1050},
          {1412, 207, 600, 1050},
          {1412, 1287, 600, 1050},
          {1412, 2367, 600, 1050}}},
        {15,
         {{152, 252, 600, 600},
          {152, 882, 600, 600},
          {152, 1512, 600, 600},
          {152, 2142, 600, 600},
          {152, 2772, 600, 600},
          {782, 252, 600, 600},
          {782, 882, 600, 600},
          {782, 1512, 600, 600},
          {782, 2142, 600, 600},
          {782, 2772, 600, 600},
          {1412, 252, 600, 600},
          {1412, 882, 600, 600},
          {1412, 1512, 600, 600},
          {1412, 2142, 600, 600},
          {1412, 2772, 600, 600}}},
    },
};

// Handed out by reference for a paper or package without a table entry, so it needs static
// lifetime. Its count of 0 gives callers an empty hole list instead of a null to test.
const PackageLayout kNoPackage = {0, {}};

}  // namespace

// Each call builds a new set that the caller owns. IsTurnedPageFor reads this group to know which
// papers have the opposite turning rule.
std::unique_ptr<EnumSet> MakeSmallPaperGroup() {
    return std::make_unique<EnumSet>(EnumSet{kPaper5x7, kPaper6x8S, kPaper6x8L});
}

// 6x8L belongs here although its own page is short: two of them make a sheet 2 * 1812 = 3624 dots
// long, the height PageSizeOfPaper gives for 8x12.
std::unique_ptr<EnumSet> MakeLongMediaGroup() {
    return std::make_unique<EnumSet>(EnumSet{kPaper8x12, kPaper7x12, kPaper6x8L});
}

// 5x7 counts by its long side: its page is 1512 x 2164 dots, and 2164 is also the width of the
// 7x10 and 7x12 pages.
std::unique_ptr<EnumSet> MakeSevenInchGroup() {
    return std::make_unique<EnumSet>(EnumSet{kPaper7x10, kPaper7x12, kPaper5x7});
}

// Both 6x8 papers count by their long side of 2464 dots, which equals the width of the 8x10 and
// 8x12 pages. No paper is in both this group and the seven-inch one.
std::unique_ptr<EnumSet> MakeEightInchGroup() {
    return std::make_unique<EnumSet>(
        EnumSet{kPaperLetter, kPaper8x10, kPaper8x12, kPaper6x8S, kPaper6x8L});
}

// 6x8S is left out although its page has the same size as that of 6x8L, so the two keywords differ
// by this group and the long-media group, not by dimensions.
std::unique_ptr<EnumSet> MakeTwoUpGroup() {
    return std::make_unique<EnumSet>(EnumSet{kPaper6x8L, kPaper5x7});
}

// The set lives only for the length of this call, so nothing is cached or left to free. The paper
// number widens to 64 bits on its way into contains, which means a value above INT32_MAX is
// reported as absent instead of wrapping to a negative member.
bool InGroup(std::unique_ptr<EnumSet> (*makeGroup)(), uint32_t paper) {
    return makeGroup()->contains(paper);
}

// The reference points into static data and stays valid for the whole run. A known paper can still
// yield a count of 0, as package 9 does on 8x10, so callers must expect an empty layout.
const PackageLayout& PackageLayoutTable(uint32_t paper, uint32_t package) {
    // Indexed by PaperIndex, so it depends on that enum's order: papers 0 and 1 share row 0, 8x12
    // (2) takes row 1, 7x10 (3) row 2 and 7x12 (4) row 3. Renumbering the enum or reordering the
    // table rows means changing this too.
    static constexpr int kRowOfPaper[] = {0, 0, 1, 2, 3};
    // The 5 is the length of kRowOfPaper. Both tests must come before the lookup, since either
    // index could otherwise run past its array.
    if (paper >= 5 || package >= kBuiltInPackages) return kNoPackage;
    return kPackageTable[kRowOfPaper[paper]][package];
}

// Media length picks the pair and the ribbon picks within it: 8x12 gives 3 glossy or 4 matte, 8x10
// gives 1 or 2. Any paper outside the long group, unknown numbers included, takes the short pair.
uint32_t MediaCodeOf(uint32_t paper, bool matteRibbon) {
    if (InGroup(MakeLongMediaGroup, paper)) return matteRibbon ? 4 : 3;
    return matteRibbon ? 2 : 1;
}

// The two groups share no paper, so the order of the tests does not affect the result. A4QX, the
// custom size and unknown numbers belong to neither and get 4.
uint32_t PaperWidthCodeOf(uint32_t paper) {
    if (InGroup(MakeEightInchGroup, paper)) return 2;
    if (InGroup(MakeSevenInchGroup, paper)) return 1;
    return 4;
}

// The inequality works as an exclusive or: a small paper is turned in portrait and any other paper
// in landscape. So 5x7 portrait and 8x10 landscape give true, while 5x7 landscape and 8x10
// portrait give false.
bool IsTurnedPageFor(uint32_t paper, bool landscape) {
    return InGroup(MakeSmallPaperGroup, paper) != landscape;
}

// Sizes are upright, so width is the short side even for the small papers that are turned in
// portrait. PackagePageOf relies on the default branch as its last resort for a custom size.
PageSize PageSizeOfPaper(uint32_t paper) {
    switch (paper) {
        case kPaperLetter:
        case kPaper8x10:
            return {2464, 3024};
        case kPaper8x12:
            return {2464, 3624};
        case kPaper7x10:
            return {2164, 3024};
        case kPaper7x12:
            return {2164, 3624};
        case kPaperA4QX:
            return {2543, 3273};
        case kPaper5x7:
            return {1512, 2164};
        case kPaper6x8S:
        case kPaper6x8L:
            return {1812, 2464};
        default:
            return {2464, 3024};
    }
}

// An inch is 25400 microns, so 203200 microns become 203200 * 300 / 25400 = 2400 dots, with
// fractions cut off. The product is formed in 64 bits because 32 bits would overflow beyond about
// 7.1 metres. A 0 stays 0, which PackagePageOf reads as unknown.
PageSize PageSizeOfForm(int32_t widthMicrons, int32_t heightMicrons) {
    return {static_cast<int32_t>(int64_t{widthMicrons} * 300 / 25400),
            static_cast<int32_t>(int64_t{heightMicrons} * 300 / 25400)};
}

PageSize UprightPageOf(int32_t physWidth, int32_t physHeight, bool landscape) {
    return landscape ? PageSize{physHeight, physWidth} : PageSize{physWidth, physHeight};
}

// Sources are tried in falling order of authority, and the first usable one wins. A size counts as
// known only when both sides are positive, so a half-filled pair such as 2400 x 0 falls through to
// the next source instead of giving a page without area.
PageSize PackagePageOf(const SheetOfPage& sheet) {
    auto known = [](PageSize size) { return size.width > 0 && size.height > 0; };
    const PageSize device = UprightPageOf(sheet.physWidth, sheet.physHeight, sheet.landscape);
    if (known(device)) return device;
    // The form and DEVMODE sizes matter only for a custom size; a fixed paper stops here even if
    // those fields are filled.
    if (sheet.paper != kPaperCustomSize) return PageSizeOfPaper(sheet.paper);
    const PageSize form = PageSizeOfForm(sheet.formWidth, sheet.formHeight);
    if (known(form)) return form;
    // These fields are in tenths of a millimetre, 254 to the inch, hence a divisor 100 times
    // smaller than for a form: 2032 becomes 2400 dots.
    const PageSize handedOver = {static_cast<int32_t>(int64_t{sheet.devModeWidth} * 300 / 254),
                                 static_cast<int32_t>(int64_t{sheet.devModeHeight} * 300 / 254)};
    if (known(handedOver)) return handedOver;
    return PageSizeOfPaper(sheet.paper);
}

// The tests run from worst to best, so a hole that starts too near the far edge is off the page
// even though it also overruns it. PlanPackage depends on kOnPage implying that all four numbers
// fit in 16 bits.
HoleClass ClassifyHole(const OemHole& hole, PageSize page) {
    // A placement carries 16-bit numbers: a hole beyond them could only print
    // somewhere else than where it says.
    constexpr int32_t kPlacementLimit = UINT16_MAX;
    if (hole.x < 0 || hole.y < 0 || hole.width <= 0 || hole.height <= 0 ||
        hole.x > kPlacementLimit || hole.y > kPlacementLimit || hole.width > kPlacementLimit ||
        hole.height > kPlacementLimit) {
        return HoleClass::kOffPage;
    }
    // On a page 2464 dots wide, x = 2455 is off the page, while x = 2454 goes on to the overrun
    // test. The 64-bit subtraction keeps a very negative page size from overflowing.
    if (hole.x > int64_t{page.width} - 10 || hole.y > int64_t{page.height} - 10) {
        return HoleClass::kOffPage;
    }
    // Touching the edge is allowed: the second photo of LETTER's first package ends at 1512 + 1512
    // = 3024, exactly the page height, and is on the page. One dot more would make it partly off.
    if (int64_t{hole.x} + hole.width > page.width || int64_t{hole.y} + hole.height > page.height) {
        return HoleClass::kPartlyOff;
    }
    return HoleClass::kOnPage;
}

// Holes that are partly off count the same as those fully off, since only kOnPage is tallied. With
// a count of 0 the array is not read, so a null pointer is fine then.
int CheckPackageFit(PageSize page, int count, const OemHole* holes) {
    int onPage = 0;
    for (int i = 0; i < count; ++i) {
        if (ClassifyHole(holes[i], page) == HoleClass::kOnPage) ++onPage;
    }
    // Tested before the comparison with count, because an empty package has 0 on the page out of 0
    // and would otherwise be reported as fitting.
    if (onPage == 0) return kLayoutAllOff;
    return onPage == count ? kLayoutFits : kLayoutSomeOff;
}

// Works on the settings as they are and changes nothing in them. In the result, classes runs
// parallel to holes, but placements skips the holes that do not print, so its indexes do not match
// theirs. The early returns leave package false and status at kLayoutFits.
PackagePlan PlanPackage(const OemDevMode& settings, uint32_t paper, PageSize page) {
    PackagePlan plan;
    plan.page = page;
    if (settings.printFormat != kPrintFormatPackage) return plan;
    // The byte and the index name the custom package together in every merged
    // part; either is taken for it.
    if (settings.packageIndex == kCustomPackageIndex || settings.customPackage != 0) {
        // This branch comes first, so a nonzero customPackage byte wins even when packageIndex
        // names a built-in package.
        plan.custom = true;
        // The stored count may be any 16-bit value, and it sets the end of the copied range: -1
        // becomes 0 and 200 becomes 128, which keeps the copy inside the holes array.
        const int count = std::clamp<int>(settings.holeCount, 0, kMaxCustomHoles);
        plan.holes.assign(settings.holes, settings.holes + count);
    } else if (settings.packageIndex >= 0 && settings.packageIndex < kBuiltInPackages) {
        // The cast is sound because the branch has already ruled out a negative index. A paper
        // without built-in packages yields no holes here, so the plan ends with kLayoutAllOff and
        // package false.
        const PackageLayout& layout =
            PackageLayoutTable(paper, static_cast<uint32_t>(settings.packageIndex));
        plan.holes.assign(layout.holes, layout.holes + std::max<int>(layout.count, 0));
    } else {
        return plan;
    }
    plan.status = CheckPackageFit(page, static_cast<int>(plan.holes.size()), plan.holes.data());
    for (const OemHole& hole : plan.holes) {
        const HoleClass kind = ClassifyHole(hole, page);
        // Recorded before the skip below, so that holes that do not print keep their entry and the
        // list stays in step with holes.
        plan.classes.push_back(kind);
        if (kind != HoleClass::kOnPage) continue;
        // Narrowing loses nothing here, since ClassifyHole has already limited an on-page hole to
        // 0..65535 in each number.
        plan.placements.push_back({static_cast<uint16_t>(hole.x), static_cast<uint16_t>(hole.y),
                                   static_cast<uint16_t>(hole.width),
                                   static_cast<uint16_t>(hole.height)});
    }
    // One printable photo is enough: with status kLayoutSomeOff the package still prints, without
    // the holes that do not fit.
    plan.package = !plan.placements.empty();
    return plan;
}

// Swaps the two axes of the origin, the area and the page together, so applying it twice gives
// back the original. It exchanges coordinates only and does not mirror the origin to the opposite
// edge.
PageGeometry Turned(const PageGeometry& g) {
    return {g.y, g.x, g.height, g.width, g.pageHeight, g.pageWidth};
}

// Both halves keep the same x, width and height; only y differs. The results are 16-bit, so the
// second half's y must stay within 65535.
std::vector<PlacementRect> TwoUpPlacements(const PageGeometry& s) {
    PlacementRect first{static_cast<uint16_t>(s.x), static_cast<uint16_t>(s.y),
                        static_cast<uint16_t>(s.width), static_cast<uint16_t>(s.height)};
    PlacementRect second = first;
    // A nonzero top offset carries over to the second half less 12 dots: with a page height of
    // 1512 and y = 30 the second photo starts at 1512 + 30 - 12 = 1530. With y = 0 it starts right
    // at the page boundary, 1512.
    second.y = static_cast<uint16_t>(s.y != 0 ? s.pageHeight + s.y - 12 : s.pageHeight);
    return {first, second};
}

// The sheet has no margins: its area equals its page. A 5x7 page lying across, 2164 x 1512,
// doubles to 2164 x 3024, the size of a 7x10 page.
PageGeometry TwoUpSheetGeometry(const PageGeometry& s) {
    return {0, 0, s.pageWidth, 2 * s.pageHeight, s.pageWidth, 2 * s.pageHeight};
}

// For a height of 3024, mode 0 gives 12 and 3012, mode 1 adds 1512, and mode 2 adds 1493 and 1531
// instead. These are the mode numbers BisectModeOfKeyword returns; any other value cuts only at
// the two ends. Positions are appended from the page start onward, so the end cut must stay last.
std::vector<uint16_t> CutList(uint32_t pageHeight, uint32_t mode) {
    const auto h = static_cast<int32_t>(pageHeight);
    std::vector<uint16_t> cuts{12};
    if (mode == 1) cuts.push_back(static_cast<uint16_t>(h / 2));
    if (mode == 2) {
        cuts.push_back(static_cast<uint16_t>(h / 2 - 19));
        cuts.push_back(static_cast<uint16_t>(h / 2 + 19));
    }
    cuts.push_back(static_cast<uint16_t>(h - 12));
    return cuts;
}

}  // namespace qxrender
