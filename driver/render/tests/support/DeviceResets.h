// Documents whose device is reset between pages (ResetDC: a new device block takes
// the document over) onto another paper, form, orientation or private part, and
// what the printing rules give them: every page exactly as the same page printed
// in a document of its own on the device it was printed on. Pages of one device
// that a two-up document pairs stay paired, so a part of a document printed on
// one device is held against that part printed alone. Built on the rule model of
// PageKinds.h; nothing of the pipeline under test is used.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "driver/render/tests/support/PageKinds.h"

namespace qxrender::testsupport {

// A sheet a device prints on: a paper, or a custom size's form of its own size.
struct ResetSheet {
    const char* paper;
    int formWidth = 0, formHeight = 0;

    std::string name() const {
        if (formWidth == 0) return paper;
        return std::string(formWidth > formHeight ? "custom form wide " : "custom form tall ") +
               std::to_string(formWidth) + "x" + std::to_string(formHeight);
    }
};

// Every paper, and a custom form taller than wide and one wider than tall.
inline std::vector<ResetSheet> ResetSheets() {
    std::vector<ResetSheet> sheets;
    for (const PaperFacts& paper : Papers()) {
        if (std::string(paper.keyword) != "CUSTOMSIZE") sheets.push_back({paper.keyword});
    }
    sheets.push_back({"CUSTOMSIZE", 1900, 2500});
    sheets.push_back({"CUSTOMSIZE", 2500, 1900});
    return sheets;
}

// What the private part does across the reset.
enum class ResetFormat {
    kNormal,             // Normal on both devices
    kBuiltIn,            // the same built-in package on both
    kCustom,             // the same custom package file on both
    kNoPhotoOnNewPaper,  // a package with photos on the old paper and none on the new
    kPartChanged,        // a built-in package before, a custom package after
};

inline const char* NameOf(ResetFormat format) {
    static const char* const kNames[] = {"Normal", "built-in package", "custom package",
                                         "package with no photo on the new paper",
                                         "part changed by the reset"};
    return kNames[int(format)];
}

// One device of a document: the geometry it reports and the settings it has.
inline Document DeviceOf(const ResetSheet& sheet, bool landscape, PageFormat format) {
    PageKind kind{sheet.paper, landscape, format, false, 1, 1};
    kind.formWidth = sheet.formWidth;
    kind.formHeight = sheet.formHeight;
    return DocumentOf(kind);
}

inline void SetCustomPackage(Document& doc, std::vector<Hole> holes) {
    doc.package = true;
    doc.customPackage = true;
    doc.packageIndex = kCustomPackageIndex;
    doc.holes = std::move(holes);
}

// The page a package lies on for the device: its paper upright.
inline Hole UprightPageOf(const Document& doc) {
    return doc.landscape ? Hole{0, 0, doc.paperHeight, doc.paperWidth}
                         : Hole{0, 0, doc.paperWidth, doc.paperHeight};
}

inline bool AnyHolePrints(const std::vector<Hole>& holes, const Hole& page) {
    for (const Hole& hole : holes) {
        if (HolePrints(hole, page.width, page.height)) return true;
    }
    return false;
}

// A part with photos on the old device's page and none on the new one's: a
// built-in package where the table has one, else a custom hole that lies on
// the old page past the new page's edge. Where the new page holds all of the old
// one there is none; the part then has a photo on neither (both print Normal).
inline void PartWithNoPhotoOnTheNewPaper(Document& before, Document& after) {
    const Hole from = UprightPageOf(before), to = UprightPageOf(after);
    for (int16_t index = 0; index < 16; ++index) {
        if (AnyHolePrints(BuiltInHoles(before.paper, index), from) &&
            !AnyHolePrints(BuiltInHoles(after.paper, index), to) && before.paper != "CUSTOMSIZE" &&
            after.paper != "CUSTOMSIZE") {
            for (Document* doc : {&before, &after}) {
                doc->package = true;
                doc->customPackage = false;
                doc->packageIndex = index;
                doc->holes.clear();
            }
            return;
        }
    }
    Hole hole{70000, 70000, 300, 300};  // on no page
    if (from.width > to.width) {
        hole = {to.width - 9, 0, from.width - (to.width - 9), std::min(from.height, 600)};
    } else if (from.height > to.height) {
        hole = {0, to.height - 9, std::min(from.width, 600), from.height - (to.height - 9)};
    }
    SetCustomPackage(before, {hole});
    SetCustomPackage(after, {hole});
}

struct ResetCase {
    // The device of the pages up to the reset, and the one after it.
    Document before, after;
    int pages = 3;
    int resetAfter = 1;
    std::string name;
};

inline ResetCase MakeResetCase(const ResetSheet& from, const ResetSheet& to, bool landscape,
                               ResetFormat format, int resetAfter) {
    const PageFormat formats[] = {PageFormat::kPlain, PageFormat::kBuiltInPackage,
                                  PageFormat::kCustomPackage, PageFormat::kPlain,
                                  PageFormat::kBuiltInPackage};
    ResetCase c;
    c.before = DeviceOf(from, landscape, formats[int(format)]);
    c.after = DeviceOf(to, landscape, formats[int(format)]);
    if (format == ResetFormat::kNoPhotoOnNewPaper) PartWithNoPhotoOnTheNewPaper(c.before, c.after);
    if (format == ResetFormat::kPartChanged) SetCustomPackage(c.after, CustomHoles());
    c.resetAfter = resetAfter;
    c.name = from.name() + " to " + to.name() + ", " + (landscape ? "landscape" : "portrait") +
             ", " + NameOf(format) + ", reset after page " + std::to_string(resetAfter) + " of 3";
    return c;
}

// The whole table: a reset after page 1 and after page 2 of 3, from every sheet
// to every other, in both orientations, for each way the part goes across it.
inline std::vector<ResetCase> AllResetCases() {
    std::vector<ResetCase> cases;
    const auto sheets = ResetSheets();
    for (const ResetSheet& from : sheets) {
        for (const ResetSheet& to : sheets) {
            if (from.name() == to.name()) continue;
            for (bool landscape : {false, true}) {
                for (int f = 0; f <= int(ResetFormat::kPartChanged); ++f) {
                    for (int resetAfter : {1, 2}) {
                        cases.push_back(
                            MakeResetCase(from, to, landscape, ResetFormat(f), resetAfter));
                    }
                }
            }
        }
    }
    return cases;
}

// The steps that once failed or printed garbage, each a document of three pages
// reset after the first.
inline std::vector<ResetCase> NamedResetCases() {
    auto builtIn = [](const char* from, const char* to, int16_t index, const char* name) {
        ResetCase c;
        c.before = DeviceOf({from}, false, PageFormat::kBuiltInPackage);
        c.after = DeviceOf({to}, false, PageFormat::kBuiltInPackage);
        c.before.packageIndex = c.after.packageIndex = index;
        c.name = name;
        return c;
    };
    std::vector<ResetCase> cases = {
        builtIn("8x10", "8x12", 0, "8x10 \"5 x 7s\" to 8x12"),
        builtIn("8x12", "8x10", 0, "8x12 \"5 x 7s\" to 8x10"),
        builtIn("8x10", "7x10", 4, "8x10 \"4 x 6s\" to 7x10"),
        builtIn("8x10", "A4QX", 0, "8x10 \"5 x 7s\" to A4QX, where it has no photo"),
    };
    ResetCase custom;
    custom.before = DeviceOf({"8x10"}, false, PageFormat::kCustomPackage);
    custom.after = DeviceOf({"5x7"}, false, PageFormat::kCustomPackage);
    custom.name = "a custom package file, 8x10 to 5x7";
    cases.push_back(custom);
    ResetCase changed = builtIn("8x10", "8x10", 0, "8x10 \"5 x 7s\" to the part's \"4 x 6s\"");
    changed.after.packageIndex = 4;
    cases.push_back(changed);
    // A paper the job writer cannot take: the page after the reset is refused
    // at its start, the pages before it printed.
    ResetCase tooWide;
    tooWide.before = DeviceOf({"8x10"}, false, PageFormat::kPlain);
    tooWide.after = DeviceOf({"CUSTOMSIZE", 2700, 3000}, false, PageFormat::kPlain);
    tooWide.name = "8x10 to a custom form wider than the printer takes";
    cases.push_back(tooWide);
    ResetCase turned = builtIn("8x10", "8x10", 0, "8x10 \"5 x 7s\" portrait to landscape");
    turned.after = DeviceOf({"8x10"}, true, PageFormat::kBuiltInPackage);
    turned.after.packageIndex = 0;
    cases.push_back(turned);
    return cases;
}

// The pages of the case that each device prints: [first, first + count).
struct ResetSegment {
    const Document* device;
    int first, count;
};

inline std::vector<ResetSegment> SegmentsOf(const ResetCase& c) {
    return {{&c.before, 0, c.resetAfter}, {&c.after, c.resetAfter, c.pages - c.resetAfter}};
}

// A page as a hash of what the printer prints: size, copies and every pixel,
// taken eight bytes at a time.
inline uint64_t HashOfPage(uint32_t width, uint32_t height, uint32_t copies,
                           const std::vector<uint8_t>& rgb) {
    uint64_t hash = 0xcbf29ce484222325ull;
    auto mix = [&hash](uint64_t value) {
        hash = (hash ^ value) * 0x100000001b3ull;
        hash ^= hash >> 29;
    };
    mix(width);
    mix(height);
    mix(copies);
    mix(rgb.size());
    size_t i = 0;
    for (; i + 8 <= rgb.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, rgb.data() + i, 8);
        mix(word);
    }
    for (; i < rgb.size(); ++i) mix(rgb[i]);
    return hash;
}

// The documents each device's part is held against: the part alone on its
// device. A two-up document pairs its pages; any other prints each page alone,
// so each page is a document of its own.
inline std::vector<Document> AloneDocumentsOf(const ResetCase& c) {
    const bool twoUp = IsTwoUpPaper(c.before.paper);
    std::vector<Document> alone;
    for (const ResetSegment& s : SegmentsOf(c)) {
        for (int p = s.first; p < s.first + s.count; p += twoUp ? s.count : 1) {
            Document doc = *s.device;
            doc.firstPage = p;
            doc.pages = twoUp ? s.count : 1;
            alone.push_back(doc);
        }
    }
    return alone;
}

// The sheets of the case, as hashes, or a refusal; the documents alone are
// worked out once for every case that has them.
struct ResetExpectation {
    bool refused = false;
    int refusedPage = -1;  // from 0, the page whose start is refused
    std::string why;
    std::vector<uint64_t> pages;
};

class ResetExpectations {
  public:
    ResetExpectation of(const ResetCase& c) {
        ResetExpectation expected;
        for (const Document& doc : AloneDocumentsOf(c)) {
            const Alone& alone = aloneOf(doc);
            if (alone.refused) {
                expected.refused = true;
                expected.refusedPage = doc.firstPage;
                expected.why = doc.describe() + ": " + alone.why;
                return expected;
            }
            expected.pages.insert(expected.pages.end(), alone.pages.begin(), alone.pages.end());
        }
        return expected;
    }

  private:
    struct Alone {
        bool refused = false;
        std::string why;
        std::vector<uint64_t> pages;
    };

    const Alone& aloneOf(const Document& doc) {
        const std::string key = doc.describe();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto found = m_alone.find(key);
            if (found != m_alone.end()) return found->second;
        }
        Alone alone;
        const Expectation expected = ExpectedOf(doc);
        alone.refused = expected.outcome != Expectation::kPrints;
        alone.why = expected.why;
        for (const ExpectedPage& page : expected.pages) {
            alone.pages.push_back(HashOfPage(page.width, page.height, page.copies, page.rgb));
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_alone.emplace(key, std::move(alone)).first->second;
    }

    std::mutex m_mutex;
    std::map<std::string, Alone> m_alone;
};

// How far a printed job is from the expectation: empty when exact. A page that
// differs is worked out again in full, to say where.
inline std::string DifferenceOf(const ResetCase& c, const ResetExpectation& expected, bool refused,
                                int refusedPage, const std::string& error,
                                const std::vector<uint8_t>& spooled) {
    if (expected.refused) {
        if (!refused) return "expected a refused page (" + expected.why + "), but it printed";
        if (refusedPage != expected.refusedPage) {
            return "page " + std::to_string(refusedPage + 1) + " refused (" + error +
                   "), expected page " + std::to_string(expected.refusedPage + 1);
        }
        return "";
    }
    if (refused) return "refused: " + error;
    const printersim::ReadJob job = printersim::readJob(spooled);
    std::vector<uint64_t> printed;
    for (const auto& page : job.pages) {
        printed.push_back(HashOfPage(page.width, page.height, page.copies, page.rgb));
    }
    if (job.errorCode == 0 && printed == expected.pages) return "";
    std::vector<ExpectedPage> pages;
    for (const Document& doc : AloneDocumentsOf(c)) {
        for (ExpectedPage& page : ExpectedOf(doc).pages) pages.push_back(std::move(page));
    }
    return DifferenceOf(pages, job);
}

}  // namespace qxrender::testsupport
