// Every kind of page the rendering plug-in prints, and the sheets each must come
// out as, worked out here from the driver's printing rules alone: which papers
// lie across the printer, pair two pages to a sheet or take packages; how a page
// is cropped, scaled, turned and centred into a hole; how two-up pages and their
// copies pair onto sheets; which depths a device may print from and which pages
// the job writer takes. Nothing of the pipeline under test is used, so a
// crossing of paper, geometry, orientation, format, depth, colour setting,
// copies and device resets that nobody tried still meets an independent
// expectation. The colour adjustment is taken as a unit already held against its
// rules (ColorAdjustTest): what is modelled here is which dots it reaches.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "driver/render/ColorAdjust.h"
#include "driver/render/OemDevMode.h"
#include "driver/render/tests/support/BuiltInPackages.h"
#include "printer-sim/JobReader.h"

namespace qxrender::testsupport {

enum class PageFormat { kPlain, kBuiltInPackage, kCustomPackage };

struct PageKind {
    const char* paper;  // the PaperSize keyword
    bool landscape;
    PageFormat format;
    bool monochrome;  // the colour setting: dmColor monochrome
    int copies;
    int pages;
    // The device's depth; 0 for the one the colour setting goes with (8 bits for
    // monochrome, 24 for colour).
    uint32_t bits = 0;
    // A CUSTOMSIZE form of the size the user named (wider or taller), in dots;
    // 0 for the paper's own size.
    int formWidth = 0, formHeight = 0;
    // After this many pages a new device block takes the document over; 0 never.
    int resetAfter = 0;

    uint32_t deviceBits() const { return bits != 0 ? bits : monochrome ? 8 : 24; }

    std::string name() const {
        static const char* const kFormats[] = {"plain", "package", "custom"};
        char text[160];
        int used = std::snprintf(text, sizeof text, "%s %s %s %s x%d %dp", paper,
                                 landscape ? "landscape" : "portrait", kFormats[int(format)],
                                 monochrome ? "mono" : "colour", copies, pages);
        if (bits != 0) used += std::snprintf(text + used, sizeof text - used, " %u-bit", bits);
        if (formWidth != 0) {
            used += std::snprintf(text + used, sizeof text - used, " form %dx%d", formWidth,
                                  formHeight);
        }
        if (resetAfter != 0) {
            std::snprintf(text + used, sizeof text - used, " reset after page %d", resetAfter);
        }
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
    struct Row {
        const char* keyword;
        int width, height;
        bool small, twoUp;
    };
    static const Row rows[] = {
        {"LETTER", 2464, 3024, false, false}, {"8x10", 2464, 3024, false, false},
        {"8x12", 2464, 3624, false, false},   {"7x10", 2164, 3024, false, false},
        {"7x12", 2164, 3624, false, false},   {"A4QX", 2543, 3273, false, false},
        {"5x7", 1512, 2164, true, true},      {"6x8S", 1812, 2464, true, false},
        {"6x8L", 1812, 2464, true, true},     {"CUSTOMSIZE", 2464, 3024, false, false},
    };
    static const std::vector<PaperFacts> papers = [] {
        auto holesOf = [](const char* keyword, int package) {
            std::vector<Hole> holes;
            for (const PackageHole& h : BuiltInPackageHoles(keyword, package)) {
                holes.push_back({h.x, h.y, h.width, h.height});
            }
            return holes;
        };
        std::vector<PaperFacts> facts;
        for (const Row& row : rows) {
            facts.push_back({row.keyword, row.width, row.height, row.small, row.twoUp,
                             holesOf(row.keyword, kPortraitPackageIndex),
                             holesOf(row.keyword, kLandscapePackageIndex)});
        }
        return facts;
    }();
    return papers;
}

inline const PaperFacts& FactsOf(const std::string& keyword) {
    for (const PaperFacts& paper : Papers()) {
        if (keyword == paper.keyword) return paper;
    }
    return Papers()[1];  // an unknown keyword is 8x10
}

inline const PaperFacts& FactsOf(const PageKind& kind) {
    return FactsOf(std::string(kind.paper));
}

// The custom package: two holes of either orientation, and one that leaves the
// smaller pages (and is then dropped).
inline const std::vector<Hole>& CustomHoles() {
    static const std::vector<Hole> holes = {
        {30, 40, 600, 800}, {700, 900, 700, 500}, {1000, 1500, 800, 800}};
    return holes;
}

// The custom package of a small form, laid out 30 x 40: a tall hole of the
// whole height, a smaller tall one and a wide one beside it.
inline const std::vector<Hole>& FormCustomHoles() {
    static const std::vector<Hole> holes = {{0, 0, 20, 40}, {21, 2, 9, 12}, {20, 28, 10, 6}};
    return holes;
}

// The whole table: every paper x portrait and landscape x plain / built-in /
// custom package x colour and monochrome x 1 and 3 copies; three pages on the
// two-up papers (one waits for no partner), one page elsewhere. Then the
// crossings that found faults of their own:
// - CUSTOMSIZE forms wider than tall and taller than wide, small enough to be
//   cheap and one of photo size, in both orientations and every format;
// - every depth a device may report (only 8 and 24 bits print, the others are
//   refused when the document starts) with the colour setting that does not go
//   with it, on every paper, orientation and format;
// - a device reset at each moment of a two-up document: between its pages and
//   after its last page, before the document ends.
inline std::vector<PageKind> AllPageKinds() {
    std::vector<PageKind> kinds;
    const PageFormat formats[] = {PageFormat::kPlain, PageFormat::kBuiltInPackage,
                                  PageFormat::kCustomPackage};
    for (const PaperFacts& paper : Papers()) {
        for (bool landscape : {false, true}) {
            for (PageFormat format : formats) {
                for (bool mono : {false, true}) {
                    for (int copies : {1, 3}) {
                        kinds.push_back(
                            {paper.keyword, landscape, format, mono, copies, paper.twoUp ? 3 : 1});
                    }
                }
            }
        }
    }
    struct Form {
        int width, height;
    };
    for (const Form form : {Form{40, 30}, Form{30, 40}, Form{2464, 1812}}) {
        const bool photoSize = form.width > 100;
        for (bool landscape : {false, true}) {
            for (PageFormat format : formats) {
                for (bool mono : {false, true}) {
                    for (int copies : {1, 3}) {
                        if (photoSize && (mono || copies != 1)) continue;
                        PageKind kind{"CUSTOMSIZE", landscape, format, mono, copies, 1};
                        kind.formWidth = form.width;
                        kind.formHeight = form.height;
                        kinds.push_back(kind);
                    }
                }
            }
        }
    }
    for (uint32_t bits : {1u, 4u, 8u, 16u, 24u, 32u}) {
        for (bool mono : {false, true}) {
            // The depth that goes with the setting is the table above.
            if (bits == (mono ? 8u : 24u)) continue;
            for (const PaperFacts& paper : Papers()) {
                for (bool landscape : {false, true}) {
                    for (PageFormat format : formats) {
                        PageKind kind{paper.keyword, landscape, format,
                                      mono,          1,         paper.twoUp ? 3 : 1};
                        kind.bits = bits;
                        kinds.push_back(kind);
                    }
                }
            }
        }
    }
    for (const PaperFacts& paper : Papers()) {
        if (!paper.twoUp) continue;
        for (bool landscape : {false, true}) {
            for (PageFormat format : {PageFormat::kPlain, PageFormat::kCustomPackage}) {
                struct Moment {
                    int pages, resetAfter, copies;
                };
                for (const Moment m : {Moment{1, 1, 1}, Moment{1, 1, 3}, Moment{3, 1, 1},
                                       Moment{3, 2, 1}, Moment{3, 3, 1}}) {
                    PageKind kind{paper.keyword, landscape, format, false, m.copies, m.pages};
                    kind.resetAfter = m.resetAfter;
                    kinds.push_back(kind);
                }
            }
        }
    }
    // The same reset on a paper that prints each page alone.
    for (PageFormat format : {PageFormat::kPlain, PageFormat::kCustomPackage}) {
        PageKind kind{"8x10", false, format, false, 1, 1};
        kind.resetAfter = 1;
        kinds.push_back(kind);
    }
    return kinds;
}

// What the device reports for the kind: the printable area 32 dots in from the
// long edges of a portrait page and 12 from the short ones (2 all round on a
// small form); a landscape page is the portrait one turned, as Unidrv hands it
// over.
struct KindGeometry {
    uint32_t horzRes, vertRes;
    int32_t offsetX, offsetY, paperWidth, paperHeight;
    uint32_t bitsPerPixel;
};

inline KindGeometry GeometryOf(const PageKind& kind) {
    const PaperFacts& paper = FactsOf(kind);
    int width = paper.width, height = paper.height, marginX = 32, marginY = 12;
    if (kind.formWidth != 0) {
        width = kind.formWidth;
        height = kind.formHeight;
        marginX = marginY = width > 100 ? 12 : 2;
    }
    const uint32_t bits = kind.deviceBits();
    if (!kind.landscape) {
        return {uint32_t(width - 2 * marginX),
                uint32_t(height - 2 * marginY),
                marginX,
                marginY,
                width,
                height,
                bits};
    }
    return {uint32_t(height - 2 * marginY),
            uint32_t(width - 2 * marginX),
            marginY,
            marginX,
            height,
            width,
            bits};
}

// A document as the rules see it: the paper keyword and the geometry the device
// reports, its depth, the public and private DEVMODE settings that decide the
// sheets, and when the device is reset. Any geometry, hole list and copies.
struct Document {
    std::string paper = "8x10";  // the PaperSize keyword
    uint32_t horzRes = 0, vertRes = 0;
    int32_t offsetX = 0, offsetY = 0, paperWidth = 0, paperHeight = 0;
    uint32_t bits = 24;       // the device's depth, and its band surfaces'
    bool monochrome = false;  // dmColor monochrome
    bool landscape = false;   // dmOrientation landscape
    bool package = false;     // print format Package
    int16_t packageIndex = 0;
    bool customPackage = false;
    std::vector<Hole> holes;  // the custom package's
    int16_t copies = 1;       // dmCopies
    int pages = 1;
    std::array<int16_t, kAdjustmentCount> adjustments{};
    // The pages after which a new device block takes the document over.
    std::vector<int> resetsAfter;
    uint32_t ink = 0;  // varies the pictures from document to document
    // The number its first page has in the application's document: its picture
    // is that page's (a part of a document printed on one device).
    int firstPage = 0;
    // The rows of each page that reach the pipeline: a page surface may end
    // early, and below it the page is white.
    uint32_t rowsDrawn = UINT32_MAX;

    bool adjusted() const {
        return std::any_of(adjustments.begin(), adjustments.end(), [](int16_t v) { return v; });
    }

    std::string describe() const {
        std::string text = "paper " + paper;
        char part[160];
        std::snprintf(part, sizeof part,
                      ", printable %ux%u at %d,%d of %dx%d, %u-bit, %s, %s, copies %d, %d pages",
                      horzRes, vertRes, offsetX, offsetY, paperWidth, paperHeight, bits,
                      monochrome ? "monochrome" : "colour", landscape ? "landscape" : "portrait",
                      copies, pages);
        text += part;
        if (package) {
            if (customPackage) {
                text += ", custom package:";
                for (const Hole& h : holes) {
                    std::snprintf(part, sizeof part, " %dx%d@%d,%d", h.width, h.height, h.x, h.y);
                    text += part;
                }
            } else {
                (text += ", package ") += std::to_string(packageIndex);
            }
        }
        if (adjusted()) {
            text += ", adjustments";
            for (int16_t v : adjustments) (text += " ") += std::to_string(v);
        }
        for (int after : resetsAfter) (text += ", reset after page ") += std::to_string(after);
        if (rowsDrawn < vertRes) (text += ", pages end after row ") += std::to_string(rowsDrawn);
        if (firstPage != 0) (text += ", from page ") += std::to_string(firstPage + 1);
        std::snprintf(part, sizeof part, ", ink %u", ink);
        return text + part;
    }
};

// The printable area and paper the device reports for a kind's paper.
inline void SetDeviceGeometry(Document& doc, const KindGeometry& g) {
    doc.horzRes = g.horzRes;
    doc.vertRes = g.vertRes;
    doc.offsetX = g.offsetX;
    doc.offsetY = g.offsetY;
    doc.paperWidth = g.paperWidth;
    doc.paperHeight = g.paperHeight;
}

inline Document DocumentOf(const PageKind& kind) {
    const KindGeometry g = GeometryOf(kind);
    Document doc;
    doc.paper = kind.paper;
    SetDeviceGeometry(doc, g);
    doc.bits = g.bitsPerPixel;
    doc.monochrome = kind.monochrome;
    doc.landscape = kind.landscape;
    doc.package = kind.format != PageFormat::kPlain;
    if (kind.format == PageFormat::kCustomPackage) {
        doc.packageIndex = kCustomPackageIndex;
        doc.customPackage = true;
        doc.holes = kind.formWidth != 0 && kind.formWidth < 100 ? FormCustomHoles() : CustomHoles();
    } else {
        doc.packageIndex = int16_t(kind.landscape ? kLandscapePackageIndex : kPortraitPackageIndex);
    }
    doc.copies = int16_t(kind.copies);
    doc.pages = kind.pages;
    if (kind.resetAfter != 0) doc.resetsAfter = {kind.resetAfter};
    return doc;
}

// The document's settings in its private DEVMODE part (a merged, validated one).
inline void ApplySettings(const Document& doc, OemDevMode& part) {
    part.printFormat = doc.package ? kPrintFormatPackage : kPrintFormatNormal;
    part.packageIndex = doc.packageIndex;
    part.customPackage = doc.customPackage ? 1 : 0;
    part.holeCount = 0;
    if (doc.customPackage) {
        part.holeCount = int16_t(std::min<size_t>(doc.holes.size(), kMaxCustomHoles));
        for (int i = 0; i < part.holeCount; ++i) {
            const Hole& hole = doc.holes[size_t(i)];
            part.holes[i] = {hole.x, hole.y, hole.width, hole.height};
        }
    }
    std::copy(doc.adjustments.begin(), doc.adjustments.end(), part.adjustments);
}

// Settings of the kind's private DEVMODE part.
inline void ApplyFormat(const PageKind& kind, OemDevMode& part) {
    ApplySettings(DocumentOf(kind), part);
}

// The holes of a built-in package on the paper; an unknown keyword is 8x10.
inline std::vector<Hole> BuiltInHoles(const std::string& paper, int16_t index) {
    std::vector<Hole> holes;
    for (const PackageHole& h : BuiltInPackageHoles(FactsOf(paper).keyword, index)) {
        holes.push_back({h.x, h.y, h.width, h.height});
    }
    return holes;
}

// Whether a hole prints on a page of w x h dots: it starts at least 10 dots
// before the far edges, ends inside the page, has an area, and each of its
// numbers fits the 16 bits a placement carries.
inline bool HolePrints(const Hole& hole, int64_t w, int64_t h) {
    const auto fits = [](int v) { return v >= 0 && v <= 65535; };
    if (!fits(hole.x) || !fits(hole.y) || !fits(hole.width) || !fits(hole.height)) return false;
    if (hole.width == 0 || hole.height == 0) return false;
    if (hole.x > w - 10 || hole.y > h - 10) return false;
    return int64_t{hole.x} + hole.width <= w && int64_t{hole.y} + hole.height <= h;
}

// The picture of page `page` of a document: a block of colour (grey on an 8-bit
// device) that changes with every column and row, framed in white by margins
// that differ on every side and from page to page, so that a crop, a turn, a
// mirror or a page out of order each shows. Never white inside.
inline std::array<uint8_t, 3> InkOf(bool grey, uint32_t ink, uint32_t width, uint32_t height,
                                    int page, uint32_t column, uint32_t row) {
    const uint32_t left = width * uint32_t(1 + page) / 12, right = width * 9 / 10;
    const uint32_t top = height / 7 + uint32_t(page) * 5, bottom = height * 5 / 6;
    if (column < left || column >= right || row < top || row >= bottom) return {255, 255, 255};
    if (grey) {
        const auto value = uint8_t((column + 2 * row + 60 * uint32_t(page) + ink) % 250);
        return {value, value, value};
    }
    return {uint8_t(column * 3 + 70 * uint32_t(page) + ink), uint8_t(row * 5 + column + 3 * ink),
            uint8_t(40 + (column + row + ink) % 150)};
}

inline std::array<uint8_t, 3> PaintOf(const PageKind& kind, uint32_t width, uint32_t height,
                                      int page, uint32_t column, uint32_t row) {
    return InkOf(kind.deviceBits() == 8, 0, width, height, page, column, row);
}

inline std::array<uint8_t, 3> PaintOf(const Document& doc, int page, uint32_t column,
                                      uint32_t row) {
    return InkOf(doc.bits == 8, doc.ink, doc.horzRes, doc.vertRes, page, column, row);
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

// A turned page, a quarter turn clockwise: its first row becomes the rightmost
// column. A square page turns too: its picture was drawn across the paper like
// any other turned page's.
inline Picture TurnedQuarter(const Picture& page) {
    Picture turned(page.height, page.width);
    for (uint32_t r = 0; r < page.height; ++r) {
        for (uint32_t c = 0; c < page.width; ++c) {
            std::copy_n(page.at(c, r), 3, turned.at(page.height - 1 - r, c));
        }
    }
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

// The page as the device drew it, colour-adjusted, as dots of red, green and
// blue. Every dot of the page is adjusted once, as the colour it is: a grey dot
// of an 8-bit device as the grey pixel it prints as, so that a grey page prints
// as the same picture drawn on a 24-bit device would; the padding that rounds a
// band row up is no dot, and so is a row the page never had: it stays white.
inline Picture DrawnPage(const Document& doc, int page) {
    Picture picture(doc.horzRes, doc.vertRes);
    const uint32_t rows = std::min(doc.vertRes, doc.rowsDrawn);
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t c = 0; c < doc.horzRes; ++c) {
            const auto dot = PaintOf(doc, page, c, r);
            std::copy(dot.begin(), dot.end(), picture.at(c, r));
        }
    }
    if (doc.adjusted()) {
        OemDevMode settings{};
        DefaultOemDevMode(settings);
        std::copy(doc.adjustments.begin(), doc.adjustments.end(), settings.adjustments);
        ColorTables tables;
        BuildSaturationMatrix(tables, settings);
        InitColorLut(tables);
        BuildColorCurves(tables, settings);
        const size_t bytes = size_t{rows} * doc.horzRes * 3;
        ApplySaturationMatrix(tables, picture.rgb.data(), bytes, kOrderRGB);
        ApplyColorLut(tables, picture.rgb.data(), bytes, kOrderRGB);
    }
    return picture;
}

// What the rules give a document: its sheets, or a refusal.
struct Expectation {
    enum Outcome { kPrints, kRefusedAtStart, kRefused };
    Outcome outcome = kPrints;
    std::string why;  // of a refusal
    std::vector<ExpectedPage> pages;
};

inline bool IsSmallPaper(const std::string& paper) {
    return paper == "5x7" || paper == "6x8S" || paper == "6x8L";
}
inline bool IsTwoUpPaper(const std::string& paper) {
    return paper == "5x7" || paper == "6x8L";
}

// The limits of the job writer's page: an image of 1 to 2560 x 1 to 4200 dots
// that ends inside them, a page of the same bounds, 1 to 999 copies.
inline bool JobWriterTakes(const PlacedGeometry& g, uint32_t copies) {
    const uint64_t right = uint64_t{g.x} + g.width, bottom = uint64_t{g.y} + g.height;
    return g.width >= 1 && g.width <= 2560 && g.height >= 1 && g.height <= 4200 && right <= 2560 &&
           bottom <= 4200 && g.pageWidth >= 1 && g.pageWidth <= 2560 && g.pageHeight >= 1 &&
           g.pageHeight <= 4200 && copies >= 1 && copies <= 999;
}

// The sheets the printer must print for the document, in order, or why the
// document is refused.
inline Expectation ExpectedOf(const Document& doc) {
    Expectation expected;
    auto refuse = [&](Expectation::Outcome outcome, const char* why) {
        expected.outcome = outcome;
        expected.why = why;
        return expected;
    };
    // Pages print from one byte a dot (grey) or three; a device of another depth
    // has no page that could print right.
    if (doc.bits != 8 && doc.bits != 24) {
        return refuse(Expectation::kRefusedAtStart, "a device depth other than 8 or 24 bits");
    }
    if (doc.horzRes == 0 || doc.vertRes == 0) {
        return refuse(Expectation::kRefused, "a page no dot wide or no row high");
    }
    if (doc.paperWidth <= 0 || doc.paperHeight <= 0) {
        return refuse(Expectation::kRefused, "a paper of no size");
    }
    const bool small = IsSmallPaper(doc.paper), twoUp = IsTwoUpPaper(doc.paper);
    const bool turned = small != doc.landscape;
    const auto paperWidth = uint32_t(doc.paperWidth), paperHeight = uint32_t(doc.paperHeight);
    // The page a package lies on: the paper upright as its form is (a landscape
    // page comes turned). Its holes are the custom package's (index 16) or the
    // built-in table's; those that print are the holes on that page, and a
    // package of which none prints prints the page as Normal.
    const uint32_t uprightWidth = doc.landscape ? paperHeight : paperWidth;
    const uint32_t uprightHeight = doc.landscape ? paperWidth : paperHeight;
    std::vector<Hole> holes;
    if (doc.package) {
        const bool custom = doc.customPackage || doc.packageIndex == kCustomPackageIndex;
        const std::vector<Hole> given =
            custom ? doc.holes : BuiltInHoles(doc.paper, doc.packageIndex);
        const size_t count = std::min<size_t>(given.size(), kMaxCustomHoles);
        for (size_t i = 0; i < count; ++i) {
            if (HolePrints(given[i], uprightWidth, uprightHeight)) holes.push_back(given[i]);
        }
    }
    const bool package = !holes.empty();

    PlacedGeometry single =
        package ? PlacedGeometry{0, 0, paperWidth, paperHeight, paperWidth, paperHeight}
                : PlacedGeometry{uint32_t(doc.offsetX),
                                 uint32_t(doc.offsetY),
                                 doc.horzRes,
                                 doc.vertRes,
                                 paperWidth,
                                 paperHeight};
    if (turned) {
        single = {single.y,     single.x,          single.height,
                  single.width, single.pageHeight, single.pageWidth};
    }
    const auto sheetHeight = uint64_t{single.pageHeight} * 2;
    const PlacedGeometry sheetGeometry{0,
                                       0,
                                       single.pageWidth,
                                       uint32_t(std::min<uint64_t>(sheetHeight, UINT32_MAX)),
                                       single.pageWidth,
                                       uint32_t(std::min<uint64_t>(sheetHeight, UINT32_MAX))};

    // Which pages go out how, with how many copies: a two-up page waits for its
    // partner; a page of several copies first pairs with itself; the later of
    // two pages takes the upper half; a page left waiting prints alone.
    struct Sent {
        int upper, lower;  // pages; lower -1 for a page alone
        uint32_t copies;
    };
    std::vector<Sent> sent;
    // A count below one (which the core's own check of the DEVMODE never lets
    // through) prints the page once, as the driver has always taken it.
    const auto copies = uint32_t(std::max<int16_t>(doc.copies, 1));
    if (!twoUp) {
        for (int p = 0; p < doc.pages; ++p) sent.push_back({p, -1, copies});
    } else {
        struct Waiting {
            int page;
            uint32_t copies;
        };
        std::optional<Waiting> a, b;
        for (int p = 0; p < doc.pages; ++p) {
            (a ? b : a) = Waiting{p, copies};
            while (a && (a->copies > 1 || b)) {
                if (a->copies > 1) {
                    const uint32_t n = a->copies;
                    a->copies = n % 2;
                    sent.push_back({a->page, a->page, n / 2});
                    if (a->copies == 0) a.reset();
                } else {
                    b->copies -= 1;
                    sent.push_back({b->page, a->page, 1});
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
            if (alone) sent.push_back({alone->page, -1, alone->copies});
        }
    }
    for (const Sent& s : sent) {
        if (!JobWriterTakes(s.lower < 0 ? single : sheetGeometry, s.copies)) {
            return refuse(Expectation::kRefused, "a page the job writer does not take");
        }
    }

    // Each page as the printer takes it: laid out, turned.
    std::vector<Picture> finished;
    for (int p = 0; p < doc.pages; ++p) {
        Picture page = DrawnPage(doc, doc.firstPage + p);
        if (package) {
            // Laid out on the upright page; a small paper's is turned to lie
            // across the printer, as its single pages are.
            Picture laidOut(uprightWidth, uprightHeight);
            if (const auto content = ContentOf(page)) {
                for (const Hole& hole : holes) DrawInto(laidOut, page, *content, hole, true);
            }
            page = small ? TurnedQuarter(laidOut) : std::move(laidOut);
        } else if (turned) {
            page = TurnedQuarter(page);
        }
        finished.push_back(std::move(page));
    }

    const Hole upper{int(single.x), int(single.y), int(single.width), int(single.height)};
    Hole lower = upper;
    lower.y = single.y != 0 ? int(uint16_t(single.pageHeight + single.y - 12))
                            : int(uint16_t(single.pageHeight));
    for (const Sent& s : sent) {
        if (s.lower < 0) {
            expected.pages.push_back(OnPaper(finished[size_t(s.upper)], single, s.copies));
            continue;
        }
        Picture sheet(sheetGeometry.width, sheetGeometry.height);
        const Picture& first = finished[size_t(s.upper)];
        const Picture& second = finished[size_t(s.lower)];
        DrawInto(sheet, first, {0, 0, first.width, first.height}, upper, false);
        DrawInto(sheet, second, {0, 0, second.width, second.height}, lower, false);
        expected.pages.push_back(OnPaper(sheet, sheetGeometry, s.copies));
    }
    return expected;
}

// The pages the printer must print for the kind, in order.
inline std::vector<ExpectedPage> ExpectedPagesOf(const PageKind& kind) {
    return ExpectedOf(DocumentOf(kind)).pages;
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
