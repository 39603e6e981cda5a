// Every kind of page the rendering plug-in prints, and the sheets each must come
// out as, worked out here from the driver's printing rules alone: which papers
// lie across the printer, pair two pages to a sheet or take packages; how a page
// is cropped, scaled, turned and centred into a hole; how two-up pages and their
// copies pair onto sheets. Nothing of the pipeline under test is used, so a
// crossing of paper, orientation, format, depth and copies that nobody tried
// still meets an independent expectation.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "driver/render/OemDevMode.h"
#include "printer-sim/JobReader.h"

namespace qxrender::testsupport {

enum class PageFormat { kPlain, kBuiltInPackage, kCustomPackage };

struct PageKind {
    const char* paper;  // the PaperSize keyword
    bool landscape;
    PageFormat format;
    bool monochrome;  // an 8-bit device printing dmColor monochrome
    int copies;
    int pages;

    std::string name() const {
        static const char* const kFormats[] = {"plain", "package", "custom"};
        char text[96];
        std::snprintf(text, sizeof text, "%s %s %s %s x%d %dp", paper,
                      landscape ? "landscape" : "portrait", kFormats[int(format)],
                      monochrome ? "mono" : "colour", copies, pages);
        return text;
    }
};

struct Hole {
    int x, y, width, height;
};

struct PaperFacts {
    const char* keyword;
    int width, height;  // the whole portrait page in dots
    bool small;         // lies across the printer
    bool twoUp;
    // Holes of the built-in package a portrait page and a landscape page take.
    std::vector<Hole> portraitPackage, landscapePackage;
};

// Portrait packages: "5 x 7 and Wallets" (index 1); landscape: "Panoramic 4 x
// 11.5s" (index 12), which some papers leave without holes.
constexpr int kPortraitPackageIndex = 1;
constexpr int kLandscapePackageIndex = 12;

inline const std::vector<PaperFacts>& Papers() {
    static const std::vector<Hole> letterPortrait = {{92, 72, 1500, 2100},
                                                     {1622, 72, 750, 975},
                                                     {1622, 1197, 750, 975},
                                                     {92, 2202, 975, 750},
                                                     {1397, 2202, 975, 750}};
    static const std::vector<PaperFacts> papers = {
        {"LETTER", 2464, 3024, false, false, letterPortrait, {}},
        {"8x10", 2464, 3024, false, false, letterPortrait, {}},
        {"8x12",
         2464,
         3624,
         false,
         false,
         {{77, 57, 2100, 1500},
          {77, 1587, 750, 975},
          {77, 2592, 750, 975},
          {857, 1587, 750, 975},
          {857, 2592, 750, 975},
          {1637, 1587, 750, 975},
          {1637, 2592, 750, 975}},
         {{32, 106, 1200, 3450}, {1232, 106, 1200, 3450}}},
        {"7x10",
         2164,
         3024,
         false,
         false,
         {{92, 72, 1500, 2100}, {92, 2202, 975, 750}, {1097, 2202, 975, 750}},
         {}},
        {"7x12",
         2164,
         3624,
         false,
         false,
         {{92, 372, 1500, 2100}, {92, 2502, 975, 750}, {1097, 2502, 975, 750}},
         {{482, 106, 1200, 3450}}},
        {"A4QX", 2543, 3273, false, false, {}, {}},
        {"5x7", 1512, 2164, true, true, {}, {}},
        {"6x8S", 1812, 2464, true, false, {}, {}},
        {"6x8L", 1812, 2464, true, true, {}, {}},
        {"CUSTOMSIZE", 2464, 3024, false, false, {}, {}},
    };
    return papers;
}

inline const PaperFacts& FactsOf(const PageKind& kind) {
    for (const PaperFacts& paper : Papers()) {
        if (std::string(paper.keyword) == kind.paper) return paper;
    }
    return Papers()[1];
}

// The custom package: two holes of either orientation, and one that leaves the
// smaller pages (and is then dropped).
inline const std::vector<Hole>& CustomHoles() {
    static const std::vector<Hole> holes = {
        {30, 40, 600, 800}, {700, 900, 700, 500}, {1000, 1500, 800, 800}};
    return holes;
}

// The whole table: every paper x portrait and landscape x plain / built-in /
// custom package x colour and monochrome x 1 and 3 copies; three pages on the
// two-up papers (one waits for no partner), one page elsewhere.
inline std::vector<PageKind> AllPageKinds() {
    std::vector<PageKind> kinds;
    for (const PaperFacts& paper : Papers()) {
        for (bool landscape : {false, true}) {
            for (PageFormat format :
                 {PageFormat::kPlain, PageFormat::kBuiltInPackage, PageFormat::kCustomPackage}) {
                for (bool mono : {false, true}) {
                    for (int copies : {1, 3}) {
                        kinds.push_back(
                            {paper.keyword, landscape, format, mono, copies, paper.twoUp ? 3 : 1});
                    }
                }
            }
        }
    }
    return kinds;
}

// What the device reports for the kind: the printable area 32 dots in from the
// long edges of a portrait page and 12 from the short ones; a landscape page is
// the portrait one turned, as Unidrv hands it over.
struct KindGeometry {
    uint32_t horzRes, vertRes;
    int32_t offsetX, offsetY, paperWidth, paperHeight;
    uint32_t bitsPerPixel;
};

inline KindGeometry GeometryOf(const PageKind& kind) {
    const PaperFacts& paper = FactsOf(kind);
    const uint32_t bits = kind.monochrome ? 8 : 24;
    if (!kind.landscape) {
        return {uint32_t(paper.width - 64),
                uint32_t(paper.height - 24),
                32,
                12,
                paper.width,
                paper.height,
                bits};
    }
    return {uint32_t(paper.height - 24),
            uint32_t(paper.width - 64),
            12,
            32,
            paper.height,
            paper.width,
            bits};
}

// Settings of the kind's private DEVMODE part.
inline void ApplyFormat(const PageKind& kind, OemDevMode& part) {
    part.printFormat = kind.format == PageFormat::kPlain ? kPrintFormatNormal : kPrintFormatPackage;
    if (kind.format == PageFormat::kCustomPackage) {
        part.packageIndex = kCustomPackageIndex;
        part.customPackage = 1;
        part.holeCount = int16_t(CustomHoles().size());
        for (size_t i = 0; i < CustomHoles().size(); ++i) {
            const Hole& hole = CustomHoles()[i];
            part.holes[i] = {hole.x, hole.y, hole.width, hole.height};
        }
    } else {
        part.packageIndex =
            int16_t(kind.landscape ? kLandscapePackageIndex : kPortraitPackageIndex);
        part.customPackage = 0;
        part.holeCount = 0;
    }
}

// The picture of page `page` of a document: a block of colour (grey on a
// monochrome page) that changes with every column and row, framed in white by
// margins that differ on every side and from page to page, so that a crop,
// a turn, a mirror or a page out of order each shows. Never white inside.
inline std::array<uint8_t, 3> PaintOf(const PageKind& kind, uint32_t width, uint32_t height,
                                      int page, uint32_t column, uint32_t row) {
    const uint32_t left = width * uint32_t(1 + page) / 12, right = width * 9 / 10;
    const uint32_t top = height / 7 + uint32_t(page) * 5, bottom = height * 5 / 6;
    if (column < left || column >= right || row < top || row >= bottom) return {255, 255, 255};
    if (kind.monochrome) {
        const auto grey = uint8_t((column + 2 * row + 60 * uint32_t(page)) % 250);
        return {grey, grey, grey};
    }
    return {uint8_t(column * 3 + 70 * uint32_t(page)), uint8_t(row * 5 + column),
            uint8_t(40 + (column + row) % 150)};
}

// --- the rules, as an RGB image model ------------------------------------------

struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;

    Picture() = default;
    Picture(uint32_t w, uint32_t h) : width(w), height(h), rgb(size_t{w} * h * 3, 255) {}
    uint8_t* at(uint32_t column, uint32_t row) { return &rgb[(size_t{row} * width + column) * 3]; }
    const uint8_t* at(uint32_t column, uint32_t row) const {
        return &rgb[(size_t{row} * width + column) * 3];
    }
};

struct Region {
    uint32_t left, top, width, height;
};

// The bounding box of the pixels that are not white; none for a white picture.
inline std::optional<Region> ContentOf(const Picture& picture) {
    uint32_t left = picture.width, right = 0, top = picture.height, bottom = 0;
    for (uint32_t r = 0; r < picture.height; ++r) {
        for (uint32_t c = 0; c < picture.width; ++c) {
            const uint8_t* p = picture.at(c, r);
            if (p[0] == 255 && p[1] == 255 && p[2] == 255) continue;
            left = std::min(left, c);
            right = std::max(right, c);
            top = std::min(top, r);
            bottom = std::max(bottom, r);
        }
    }
    if (left > right) return std::nullopt;
    return Region{left, top, right - left + 1, bottom - top + 1};
}

// Draws the region of the source into the rectangle of the destination: turned a
// quarter clockwise when its orientation differs from the rectangle's (a square
// never turns), scaled by one nearest-neighbour factor to fit, centred when
// asked, cut at the destination's edges.
inline void DrawInto(Picture& to, const Picture& from, Region crop, Hole rect, bool centre) {
    const uint32_t w = crop.width, h = crop.height;
    const auto rw = uint32_t(rect.width), rh = uint32_t(rect.height);
    const bool turn = (w > h && rw < rh) || (w < h && rw > rh);
    const double scale =
        turn ? std::min(double(rw) / h, double(rh) / w) : std::min(double(rw) / w, double(rh) / h);
    auto placedWidth = uint32_t(w * scale), placedHeight = uint32_t(h * scale);
    if (placedWidth == 0 || placedHeight == 0) return;
    auto x = uint32_t(rect.x), y = uint32_t(rect.y);
    // Where the placed picture lies on the destination, turned or not.
    const uint32_t across = turn ? placedHeight : placedWidth;
    const uint32_t down = turn ? placedWidth : placedHeight;
    if (centre) {
        if (across < rw) x += (rw - across) / 2;
        if (down < rh) y += (rh - down) / 2;
    }
    // What does not fit is cut off, keeping one pixel at least, and then the
    // one factor shrinks the picture into what is left.
    if (turn) {
        if (x + placedHeight > to.width) placedHeight = std::max<int64_t>(int64_t(to.width) - x, 1);
        if (y + placedWidth > to.height) placedWidth = std::max<int64_t>(int64_t(to.height) - y, 1);
    } else {
        if (x + placedWidth > to.width) placedWidth = std::max<int64_t>(int64_t(to.width) - x, 1);
        if (y + placedHeight > to.height) {
            placedHeight = std::max<int64_t>(int64_t(to.height) - y, 1);
        }
    }
    const double step = std::max(double(w) / placedWidth, double(h) / placedHeight);
    double rowAt = 0;
    for (uint32_t k = 0; k < placedHeight; ++k, rowAt += step) {
        const auto sourceRow = uint32_t(rowAt);
        if (sourceRow >= h) break;
        double columnAt = 0;
        for (uint32_t i = 0; i < placedWidth; ++i, columnAt += step) {
            const auto sourceColumn = uint32_t(columnAt);
            if (sourceColumn >= w) break;
            const uint32_t column = turn ? x + placedHeight - 1 - k : x + i;
            const uint32_t row = turn ? y + i : y + k;
            if (column >= to.width || row >= to.height) continue;
            std::copy_n(from.at(crop.left + sourceColumn, crop.top + sourceRow), 3,
                        to.at(column, row));
        }
    }
}

inline Picture TurnedQuarter(const Picture& page) {
    Picture turned(page.height, page.width);
    DrawInto(turned, page, {0, 0, page.width, page.height},
             {0, 0, int(turned.width), int(turned.height)}, true);
    return turned;
}

struct ExpectedPage {
    uint32_t width, height, copies;
    std::vector<uint8_t> rgb;
};

struct PlacedGeometry {
    uint32_t x, y, width, height, pageWidth, pageHeight;
};

inline ExpectedPage OnPaper(const Picture& image, const PlacedGeometry& g, uint32_t copies) {
    Picture paper(g.pageWidth, g.pageHeight);
    for (uint32_t r = 0; r < image.height && g.y + r < paper.height; ++r) {
        for (uint32_t c = 0; c < image.width && g.x + c < paper.width; ++c) {
            std::copy_n(image.at(c, r), 3, paper.at(g.x + c, g.y + r));
        }
    }
    return {paper.width, paper.height, copies, std::move(paper.rgb)};
}

// The pages the printer must print for the kind, in order.
inline std::vector<ExpectedPage> ExpectedPagesOf(const PageKind& kind) {
    const PaperFacts& paper = FactsOf(kind);
    const KindGeometry device = GeometryOf(kind);
    const bool package = kind.format != PageFormat::kPlain &&
                         (kind.format == PageFormat::kCustomPackage || !paper.small);
    const bool turned = paper.small != kind.landscape;

    PlacedGeometry single = package ? PlacedGeometry{0,
                                                     0,
                                                     uint32_t(device.paperWidth),
                                                     uint32_t(device.paperHeight),
                                                     uint32_t(device.paperWidth),
                                                     uint32_t(device.paperHeight)}
                                    : PlacedGeometry{uint32_t(device.offsetX),
                                                     uint32_t(device.offsetY),
                                                     device.horzRes,
                                                     device.vertRes,
                                                     uint32_t(device.paperWidth),
                                                     uint32_t(device.paperHeight)};
    if (turned) {
        single = {single.y,     single.x,          single.height,
                  single.width, single.pageHeight, single.pageWidth};
    }

    // Each page as the printer takes it: laid out, turned.
    std::vector<Picture> finished;
    for (int p = 0; p < kind.pages; ++p) {
        Picture page(device.horzRes, device.vertRes);
        for (uint32_t r = 0; r < page.height; ++r) {
            for (uint32_t c = 0; c < page.width; ++c) {
                const auto dot = PaintOf(kind, page.width, page.height, p, c, r);
                std::copy(dot.begin(), dot.end(), page.at(c, r));
            }
        }
        if (package) {
            const auto shortSide = uint32_t(std::min(device.paperWidth, device.paperHeight));
            const auto longSide = uint32_t(std::max(device.paperWidth, device.paperHeight));
            Picture laidOut(shortSide, longSide);
            const std::vector<Hole>& holes =
                kind.format == PageFormat::kCustomPackage
                    ? CustomHoles()
                    : (kind.landscape ? paper.landscapePackage : paper.portraitPackage);
            if (const auto content = ContentOf(page)) {
                for (const Hole& hole : holes) {
                    // A hole that leaves the page is dropped.
                    if (uint32_t(hole.x + hole.width) > shortSide ||
                        uint32_t(hole.y + hole.height) > longSide) {
                        continue;
                    }
                    DrawInto(laidOut, page, *content, hole, true);
                }
            }
            page = paper.small ? TurnedQuarter(laidOut) : std::move(laidOut);
        } else if (turned) {
            page = TurnedQuarter(page);
        }
        finished.push_back(std::move(page));
    }

    std::vector<ExpectedPage> printed;
    const auto copies = uint32_t(kind.copies);
    if (!paper.twoUp) {
        for (const Picture& page : finished) printed.push_back(OnPaper(page, single, copies));
        return printed;
    }

    // Two-up: a page waits for its partner; a page of several copies first
    // pairs with itself; the later of two pages takes the upper half.
    const Hole upper{int(single.x), int(single.y), int(single.width), int(single.height)};
    Hole lower = upper;
    lower.y = single.y != 0 ? int(single.pageHeight + single.y - 12) : int(single.pageHeight);
    const PlacedGeometry sheetGeometry{
        0, 0, single.pageWidth, 2 * single.pageHeight, single.pageWidth, 2 * single.pageHeight};
    auto sheetOf = [&](const Picture& first, const Picture& second, uint32_t sheets) {
        Picture sheet(sheetGeometry.width, sheetGeometry.height);
        const Region whole{0, 0, first.width, first.height};
        DrawInto(sheet, first, whole, upper, false);
        DrawInto(sheet, second, {0, 0, second.width, second.height}, lower, false);
        printed.push_back(OnPaper(sheet, sheetGeometry, sheets));
    };
    struct Waiting {
        const Picture* picture;
        uint32_t copies;
    };
    std::optional<Waiting> a, b;
    for (const Picture& page : finished) {
        (a ? b : a) = Waiting{&page, copies};
        while (a && (a->copies > 1 || b)) {
            if (a->copies > 1) {
                const uint32_t n = a->copies;
                a->copies = n % 2;
                sheetOf(*a->picture, *a->picture, n / 2);
                if (a->copies == 0) a.reset();
            } else {
                b->copies -= 1;
                sheetOf(*b->picture, *a->picture, 1);
                a.reset();
                if (b->copies == 0) b.reset();
            }
            if (!a && b) {
                a = b;
                b.reset();
            }
        }
    }
    for (const auto& alone : {a, b}) {
        if (alone) printed.push_back(OnPaper(*alone->picture, single, alone->copies));
    }
    return printed;
}

// How far the printed job is from the expectation; empty when exact.
inline std::string DifferenceOf(const std::vector<ExpectedPage>& expected,
                                const printersim::ReadJob& job) {
    char text[256];
    if (job.errorCode != 0) {
        std::snprintf(text, sizeof text, "the printer refused the job: error %04X",
                      unsigned(job.errorCode));
        return text;
    }
    if (job.pages.size() != expected.size()) {
        std::snprintf(text, sizeof text, "%zu pages printed, %zu expected", job.pages.size(),
                      expected.size());
        return text;
    }
    std::string difference;
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& page = job.pages[i];
        const ExpectedPage& want = expected[i];
        if (page.width != want.width || page.height != want.height || page.copies != want.copies) {
            std::snprintf(text, sizeof text, "page %zu: %ux%u x%u printed, %ux%u x%u expected; ", i,
                          page.width, page.height, page.copies, want.width, want.height,
                          want.copies);
            difference += text;
            continue;
        }
        size_t wrong = 0, first = 0;
        for (size_t p = 0; p < want.rgb.size() / 3; ++p) {
            if (std::equal(want.rgb.begin() + 3 * p, want.rgb.begin() + 3 * p + 3,
                           page.rgb.begin() + 3 * p)) {
                continue;
            }
            if (wrong++ == 0) first = p;
        }
        if (wrong > 0) {
            const size_t column = first % want.width, row = first / want.width;
            std::snprintf(text, sizeof text,
                          "page %zu: %zu of %zu pixels wrong, the first at %zu,%zu: %d,%d,%d "
                          "printed, %d,%d,%d expected; ",
                          i, wrong, want.rgb.size() / 3, column, row, page.rgb[3 * first],
                          page.rgb[3 * first + 1], page.rgb[3 * first + 2], want.rgb[3 * first],
                          want.rgb[3 * first + 1], want.rgb[3 * first + 2]);
            difference += text;
        }
    }
    return difference;
}

}  // namespace qxrender::testsupport
