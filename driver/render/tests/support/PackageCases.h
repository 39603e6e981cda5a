// One table of package cases, and what the driver's rules give each: which
// photos print and where, what the Packages page says of them, and what its
// Apply asks and falls back to. Worked out from the rules alone (the paper sizes,
// the package list and the hole classes of the driver's printing rules), never
// from the layout code the plug-ins share. The rendering plug-in's tests hold the
// shared rule and the print against it natively; the user-interface plug-in's
// tests hold the page, its Apply and the stored DEVMODE against it under Wine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/render/OemDevMode.h"
#include "driver/render/tests/support/BuiltInPackages.h"

namespace qxrender::testsupport {

// A paper as the case gives it: its PaperSize keyword and, for CUSTOMSIZE, the
// form's size in dots (0 for no form the page can read).
struct CasePaper {
    const char* name;
    const char* keyword;
    int32_t formWidth = 0, formHeight = 0;
};

inline const std::vector<CasePaper>& CasePapers() {
    static const std::vector<CasePaper> papers = {
        {"LETTER", "LETTER"},
        {"8x10", "8x10"},
        {"8x12", "8x12"},
        {"7x10", "7x10"},
        {"7x12", "7x12"},
        {"A4QX", "A4QX"},
        {"5x7", "5x7"},
        {"6x8S", "6x8S"},
        {"6x8L", "6x8L"},
        {"CUSTOMSIZE without a form", "CUSTOMSIZE"},
        // 127 x 177.8 mm and 203.2 x 169.3 mm.
        {"CUSTOMSIZE tall form", "CUSTOMSIZE", 1500, 2100},
        {"CUSTOMSIZE wide form", "CUSTOMSIZE", 2400, 1999},
    };
    return papers;
}

// The page in dots, upright: the paper table, a custom size's form, and for a
// custom size without a form the paper an unknown keyword means (8x10).
inline PackageHole PageOfCase(const CasePaper& paper) {
    const std::string k = paper.keyword;
    if (k == "CUSTOMSIZE" && paper.formWidth != 0) return {0, 0, paper.formWidth, paper.formHeight};
    if (k == "8x12") return {0, 0, 2464, 3624};
    if (k == "7x10") return {0, 0, 2164, 3024};
    if (k == "7x12") return {0, 0, 2164, 3624};
    if (k == "A4QX") return {0, 0, 2543, 3273};
    if (k == "5x7") return {0, 0, 1512, 2164};
    if (k == "6x8S" || k == "6x8L") return {0, 0, 1812, 2464};
    return {0, 0, 2464, 3024};
}

struct CustomFile {
    const char* name;
    std::vector<PackageHole> holes;
};

// The custom package files of the table.
inline const std::vector<CustomFile>& CustomFiles() {
    static const std::vector<CustomFile> files = {
        {"fits.qpg", {{100, 100, 500, 700}, {700, 100, 600, 400}}},
        // Wider than the wide form is tall.
        {"wide.qpg", {{100, 100, 2100, 500}, {100, 700, 600, 400}}},
        // One on every page; one 5 dots wide just inside the last 10 dots of
        // an 8x10 page; one over its right edge.
        {"partly.qpg", {{100, 100, 500, 700}, {2459, 100, 5, 5}, {2000, 100, 500, 100}}},
        {"alloff.qpg", {{3000, 0, 100, 100}, {0, 3700, 100, 100}}},
        // Numbers past 65535, which a placement's 16 bits would take as 100.
        {"past65535.qpg", {{100, 100, 500, 700}, {100, 100, 65636, 700}, {65636, 100, 500, 700}}},
    };
    return files;
}

// What the package is: Normal, a built-in package (0..15) or a custom file.
struct CaseFormat {
    bool package = false;
    int builtIn = -1;  // the package index, or -1
    int file = -1;     // index into CustomFiles(), or -1
};

inline std::vector<CaseFormat> CaseFormats() {
    std::vector<CaseFormat> formats = {{false, -1, -1}};
    for (int i = 0; i < 16; ++i) formats.push_back({true, i, -1});
    for (int i = 0; i < int(CustomFiles().size()); ++i) formats.push_back({true, -1, i});
    return formats;
}

struct PackageCase {
    const CasePaper* paper;
    CaseFormat format;
    bool landscape;
    bool opened;  // the sheet opened and closed by OK (every box answered OK) before printing

    std::string name() const {
        std::string text = std::string(paper->name) + (landscape ? " landscape" : " portrait");
        if (!format.package) {
            text += " Normal";
        } else if (format.builtIn >= 0) {
            text += " package " + std::to_string(format.builtIn);
        } else {
            text += std::string(" custom ") + CustomFiles()[size_t(format.file)].name;
        }
        return text + (opened ? ", sheet opened" : ", sheet not opened");
    }
};

// Every paper x Normal, every built-in package and every custom file x portrait
// and landscape x the sheet opened or not.
inline std::vector<PackageCase> AllPackageCases() {
    std::vector<PackageCase> cases;
    for (const CasePaper& paper : CasePapers()) {
        for (const CaseFormat& format : CaseFormats()) {
            for (bool landscape : {false, true}) {
                for (bool opened : {false, true})
                    cases.push_back({&paper, format, landscape, opened});
            }
        }
    }
    return cases;
}

enum class CaseHole { kOn, kPartlyOff, kOff };

// The hole classes: off when it starts within the last 10 dots or beyond (or
// before the page, or has no area, or a number past the 16 bits a placement
// carries); partly off when it runs over the far edges; else on the page.
inline CaseHole ClassOfHole(const PackageHole& h, const PackageHole& page) {
    const auto carried = [](int v) { return v >= 0 && v <= 65535; };
    if (!carried(h.x) || !carried(h.y) || !carried(h.width) || !carried(h.height) || h.width == 0 ||
        h.height == 0) {
        return CaseHole::kOff;
    }
    if (h.x > page.width - 10 || h.y > page.height - 10) return CaseHole::kOff;
    if (h.x + h.width > page.width || h.y + h.height > page.height) return CaseHole::kPartlyOff;
    return CaseHole::kOn;
}

// What the rules give a case.
struct CaseOutcome {
    PackageHole page;
    std::vector<PackageHole> holes;  // the package's, as drawn (classes beside)
    std::vector<CaseHole> classes;
    std::vector<PackageHole> prints;  // the photos that print; none: the page as Normal
    bool symbol = false;              // the no-fit symbol in the picture
    std::string errorText;            // "" hidden
    std::string applyBox;             // "" none
    bool fallsBack = false;           // Apply (OK) sets Normal
    int32_t storedFormat = 0;         // after the sheet, when opened
};

// What the private part asks for: Normal, a built-in package or the custom
// package with its holes.
struct PackageChoice {
    bool package = false;
    bool custom = false;
    int builtIn = -1;
    std::vector<PackageHole> holes;  // of the custom package
};

// What the rules give a choice on a paper; opened: the sheet was closed by OK,
// every box answered OK.
inline CaseOutcome OutcomeOf(const CasePaper& paper, const PackageChoice& choice, bool opened) {
    CaseOutcome out;
    out.page = PageOfCase(paper);
    const bool custom = choice.custom;
    if (choice.package) {
        out.holes = custom ? choice.holes : BuiltInPackageHoles(paper.keyword, choice.builtIn);
    }
    int on = 0;
    for (const PackageHole& hole : out.holes) {
        out.classes.push_back(ClassOfHole(hole, out.page));
        if (out.classes.back() == CaseHole::kOn) ++on;
    }
    const int status = on == 0 ? 3 : on == int(out.holes.size()) ? 0 : 2;
    const std::string toNormal = "\n\nPrint format will be set to Normal.";
    if (choice.package) {
        if (custom) {
            out.symbol = status == 3;
            if (status == 2)
                out.errorText = "Some images in the custom\npackage file are off the page.";
            if (status == 3)
                out.errorText = "All images in the custom\npackage file are off the page.";
            if (status == 2) {
                out.applyBox =
                    "Some images in the custom package file\nare off the page and will not be "
                    "printed.";
            }
            if (status == 3) {
                out.applyBox =
                    "All images in the custom\npackage file are off the page." + toNormal;
                out.fallsBack = true;
            }
        } else {
            out.symbol = out.holes.empty();
            if (status != 0) out.errorText = "The package requires a larger page size.";
            if (std::string(paper.keyword) == "CUSTOMSIZE") {
                out.applyBox = "Custom page sizes require custom packages." + toNormal;
                out.fallsBack = true;
            } else if (status == 2) {
                out.applyBox = "Some images are off the page and will not be printed.";
            } else if (status == 3) {
                out.applyBox = "All images are off the page." + toNormal;
                out.fallsBack = true;
            }
        }
    }
    // What prints is the same whether the sheet was opened or not: the holes on
    // the page, or with none of them the page as Normal, which is what the
    // fall-back sets. (No built-in package has holes on a custom size.)
    for (size_t i = 0; i < out.holes.size(); ++i) {
        if (out.classes[i] == CaseHole::kOn) out.prints.push_back(out.holes[i]);
    }
    out.storedFormat =
        choice.package && !(opened && out.fallsBack) ? kPrintFormatPackage : kPrintFormatNormal;
    return out;
}

inline CaseOutcome OutcomeOf(const PackageCase& c) {
    PackageChoice choice;
    choice.package = c.format.package;
    choice.custom = c.format.file >= 0;
    choice.builtIn = c.format.builtIn;
    if (choice.custom) choice.holes = CustomFiles()[size_t(c.format.file)].holes;
    return OutcomeOf(*c.paper, choice, c.opened);
}

}  // namespace qxrender::testsupport
