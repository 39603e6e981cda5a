// Seeded random jobs through the job builder, each read back with the simulated
// printer's job reader. Every call is held against a model of the printer's rules
// (page limits, list sizes, the order of job, page and image calls): a call the
// rules refuse must be refused with its code and write nothing, any other must be
// taken, and every job the builder ends must read back page for page and pixel for
// pixel, with its copies, ribbon, cut positions and calibration table. Settings,
// geometry and lists are drawn inside and just past every limit, and calls are
// made at the wrong moment on purpose. A failing seed prints what it built.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "printer-sim/JobReader.h"
#include "tallwind/TallwindLexaJobBldr.h"
#include "tallwind/TallwindLexaParser.h"
#include "tallwind/TallwindLexantoJobSettings.h"
#include "vrk/Error.h"
#include "vrk/MemoryStreambuf.h"

// The plain trees draw every seed; a slower one every RANDOM_JOB_SEED_STEP-th.
#ifndef RANDOM_JOB_SEED_STEP
#define RANDOM_JOB_SEED_STEP 1
#endif

namespace {

using Builder = vrk::TallwindLexantoJobBuilder;

constexpr uint32_t kSeeds = 2000;

// The printer's rules: what a page may be, and the lists it takes.
constexpr uint32_t kMaxWidth = 2560;   // image, image + offset x, page
constexpr uint32_t kMaxHeight = 4200;  // image, image + offset y, page
constexpr uint32_t kMaxCopies = 999;
constexpr uint32_t kMaxSettingCode = 4;  // ribbon and paper
constexpr size_t kMaxCuts = 36;          // and never exactly one
constexpr size_t kCalValues = 768;
// Pixels an image or page may have here, so that a seed stays quick: one side at
// or past its limit, the other one short.
constexpr uint64_t kPixelBudget = 64 * 1024;

// The refusals, as the rules number them: the job builder's own, and the command
// writer's for a print job that never said where its image goes.
constexpr const char* kBuilderErrors = "TallwindLexantoJobBuilder";
enum BuilderCode : uint32_t {
    kNoJob = 4,
    kJobOpen = 5,
    kNoPage = 6,
    kPageOpen = 7,
    kEndPageFirst = 8,
    kBadJobSettings = 9,
    kBadPage = 10,
    kBadFormat = 11,
    kBadCutList = 12,
};
constexpr const char* kWriterErrors = "LCBBuildErrorGrp";
constexpr uint32_t kMissingCommand = 11;

// The rules' answer to a call: taken, or refused with a code.
struct Outcome {
    const char* component = nullptr;
    uint32_t code = 0;
    bool taken() const { return component == nullptr; }
};
const Outcome kTaken{};
Outcome refusedBy(uint32_t code, const char* component = kBuilderErrors) {
    return {component, code};
}

// Only the engine's raw numbers, which the standard fixes: the same seed draws the
// same job in every tree.
class Draw {
  public:
    explicit Draw(uint32_t seed) : m_engine(seed) {}
    uint32_t below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(m_engine() % n); }
    uint32_t between(uint32_t low, uint32_t high) { return low + below(high - low + 1); }
    bool percent(uint32_t chance) { return below(100) < chance; }
    uint32_t any() { return static_cast<uint32_t>(m_engine()); }
    template <class T>
    T oneOf(std::initializer_list<T> values) {
        return values.begin()[below(static_cast<uint32_t>(values.size()))];
    }

  private:
    std::mt19937 m_engine;
};

// What a page must read back as.
struct PageModel {
    uint32_t imageWidth, imageHeight, x, y, pageWidth, pageHeight, copies;
    uint32_t pictureSeed;
    std::vector<uint16_t> cuts;
};

// A side of an image or page inside its limit: mostly short, else at or near it.
uint32_t side(Draw& draw, uint32_t limit) {
    switch (draw.below(10)) {
        case 0:
            return limit;
        case 1:
            return draw.between(limit - 6, limit);
        default:
            return draw.between(1, 20);
    }
}

// Keeps one side long at most: the shorter one is made short.
void withinBudget(Draw& draw, uint32_t& width, uint32_t& height) {
    if (uint64_t{width} * height > kPixelBudget) {
        (width >= height ? height : width) = draw.between(1, 4);
    }
}

// A side near another one: a little larger or smaller, at least 1.
uint32_t near(Draw& draw, uint32_t size) {
    const int64_t drawn = int64_t{size} + draw.between(0, 4) - 2;
    return static_cast<uint32_t>(std::max<int64_t>(1, drawn));
}

// An offset that keeps the image inside the limit: mostly none, else one that puts
// its far edge at the limit, or a small one.
uint32_t offset(Draw& draw, uint32_t size, uint32_t limit) {
    switch (draw.below(8)) {
        case 0:
            return limit - size;
        case 1:
            return draw.below(std::min<uint32_t>(limit - size, 12) + 1);
        default:
            return 0;
    }
}

// A page drawn inside every limit, with one of them broken now and then: a side of
// nothing or one past its limit, an image whose far edge lies one past the limit or
// whose offset would wrap a 32-bit sum, copies out of range.
PageModel drawPage(Draw& draw) {
    PageModel page{};
    page.imageWidth = side(draw, kMaxWidth);
    page.imageHeight = side(draw, kMaxHeight);
    withinBudget(draw, page.imageWidth, page.imageHeight);
    page.x = offset(draw, page.imageWidth, kMaxWidth);
    page.y = offset(draw, page.imageHeight, kMaxHeight);
    if (draw.percent(70)) {
        // Mostly the page the image makes, or one a little larger or smaller.
        page.pageWidth = std::min(near(draw, page.imageWidth), kMaxWidth);
        page.pageHeight = std::min(near(draw, page.imageHeight), kMaxHeight);
    } else {
        page.pageWidth = side(draw, kMaxWidth);
        page.pageHeight = side(draw, kMaxHeight);
        withinBudget(draw, page.pageWidth, page.pageHeight);
    }
    page.copies = draw.percent(10) ? draw.oneOf<uint32_t>({1, kMaxCopies}) : draw.between(1, 3);
    if (!draw.percent(25)) return page;
    switch (draw.below(9)) {
        case 0:
            page.imageWidth = draw.oneOf<uint32_t>({0, kMaxWidth + 1});
            withinBudget(draw, page.imageWidth, page.imageHeight);
            break;
        case 1:
            page.imageHeight = draw.oneOf<uint32_t>({0, kMaxHeight + 1});
            withinBudget(draw, page.imageWidth, page.imageHeight);
            break;
        case 2:
            page.x = kMaxWidth - page.imageWidth + 1;
            break;
        case 3:
            page.y = kMaxHeight - page.imageHeight + 1;
            break;
        case 4:
            page.x = 0xFFFFFFFFu - draw.below(page.imageWidth);
            break;
        case 5:
            page.y = 0xFFFFFFFFu - draw.below(page.imageHeight);
            break;
        case 6:
            page.pageWidth = draw.oneOf<uint32_t>({0, kMaxWidth + 1});
            break;
        case 7:
            page.pageHeight = draw.oneOf<uint32_t>({0, kMaxHeight + 1});
            break;
        default:
            page.copies = draw.oneOf<uint32_t>({0, kMaxCopies + 1, 0x10001});
            break;
    }
    return page;
}

std::vector<uint16_t> drawCutList(Draw& draw) {
    const uint32_t count = draw.oneOf<uint32_t>({0, 1, 2, 2, 3, 5, 35, 36, 36, 37, 50});
    std::vector<uint16_t> cuts(count);
    for (uint16_t& cut : cuts) {
        // Now and then a 0, where a reader's list ends.
        cut = draw.percent(5) ? 0 : static_cast<uint16_t>(draw.any());
    }
    return cuts;
}

std::vector<uint16_t> drawCalTable(Draw& draw) {
    const uint32_t count = draw.oneOf<uint32_t>({0, 1, 10, 767, 768, 768, 1000});
    std::vector<uint16_t> values(count);
    for (uint16_t& value : values) value = static_cast<uint16_t>(draw.any());
    return values;
}

// A page's picture: blue, green and red planes made from its own seed, so that it
// can be made again when the job is read back.
std::vector<uint8_t> picture(uint32_t seed, uint32_t width, uint32_t height) {
    std::vector<uint8_t> planes(3 * size_t{width} * height);
    uint64_t state = 0x9E3779B97F4A7C15ull * (seed + 1);
    for (uint8_t& byte : planes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return planes;
}

// The picture in the layout of a pixel format.
std::vector<uint8_t> inFormat(const std::vector<uint8_t>& planes, uint32_t format) {
    const size_t pixels = planes.size() / 3;
    std::vector<uint8_t> out(planes.size());
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t blue = planes[i], green = planes[pixels + i], red = planes[2 * pixels + i];
        switch (format) {
            case vrk::kPixelFormatBGRPlanar:
                out[i] = blue, out[pixels + i] = green, out[2 * pixels + i] = red;
                break;
            case vrk::kPixelFormatRGBPlanar:
                out[i] = red, out[pixels + i] = green, out[2 * pixels + i] = blue;
                break;
            case vrk::kPixelFormatBGRInterleaved:
                out[3 * i] = blue, out[3 * i + 1] = green, out[3 * i + 2] = red;
                break;
            default:
                out[3 * i] = red, out[3 * i + 1] = green, out[3 * i + 2] = blue;
                break;
        }
    }
    return out;
}

bool planarFormat(uint32_t format) {
    return format == vrk::kPixelFormatBGRPlanar || format == vrk::kPixelFormatRGBPlanar;
}
bool interleavedFormat(uint32_t format) {
    return format == vrk::kPixelFormatBGRInterleaved || format == vrk::kPixelFormatRGBInterleaved;
}

// The sheet the printer makes of a page: white paper, the image at its offset,
// cut at the page's edges.
std::vector<uint8_t> sheet(const PageModel& page) {
    const std::vector<uint8_t> planes =
        picture(page.pictureSeed, page.imageWidth, page.imageHeight);
    const size_t pixels = size_t{page.imageWidth} * page.imageHeight;
    std::vector<uint8_t> rgb(3 * size_t{page.pageWidth} * page.pageHeight, 0xFF);
    for (uint64_t row = 0; row < page.imageHeight; ++row) {
        const uint64_t y = page.y + row;
        if (y >= page.pageHeight) break;
        for (uint64_t column = 0; column < page.imageWidth; ++column) {
            const uint64_t x = page.x + column;
            if (x >= page.pageWidth) break;
            const size_t from = row * page.imageWidth + column;
            uint8_t* to = &rgb[3 * (y * page.pageWidth + x)];
            to[0] = planes[2 * pixels + from];
            to[1] = planes[pixels + from];
            to[2] = planes[from];
        }
    }
    return rgb;
}

// The cut positions each page of a job carries, as the printer's reader takes them.
std::vector<std::vector<uint16_t>> cutListsOfPages(std::span<const uint8_t> job) {
    vrk::TallwindLexaParser parser(::TallwindLexantoJobSettings::kMaxScopeDepth);
    std::vector<std::vector<uint16_t>> pages;
    bool pageHasImage = false;
    uint64_t at = 0;
    while (at < job.size()) {
        const uint8_t* cursor = nullptr;
        uint64_t length = 0, command = 0, subCommand = 0;
        vrk::Error error;
        const uint8_t status = parser.parseNext(job.data() + at, job.size() - at, cursor, length,
                                                command, subCommand, error);
        if (status != vrk::LexaParser::kCommandReported || cursor == nullptr) break;
        at = static_cast<uint64_t>(cursor - job.data()) + length;
        if (command == vrk::lexaTag("BgnLPage")) pageHasImage = false;
        if (command == vrk::lexaTag("Data    ") &&
            parser.currentDataKind() == vrk::lexaTag("Image   ") && !pageHasImage) {
            pageHasImage = true;
            pages.emplace_back();
            parser.getCutList(pages.back());
        }
    }
    return pages;
}

// The job's stream: a string stream, or the memory the SDK's printer object builds
// its job in, which lends the builder room for whole planes.
class JobStream {
  public:
    explicit JobStream(bool lending) : m_lending(lending), m_stream(&m_memory) {
        if (!lending) m_stream.rdbuf(m_text.rdbuf());
    }
    std::ostream& stream() { return m_stream; }
    size_t size() { return m_lending ? m_memory.size() : static_cast<size_t>(m_text.tellp()); }
    std::span<const uint8_t> bytes(size_t from, size_t to) {
        if (m_lending) return std::span(m_memory.data() + from, to - from);
        m_copy = m_text.str();
        return std::span(reinterpret_cast<const uint8_t*>(m_copy.data()) + from, to - from);
    }

  private:
    bool m_lending;
    vrk::MemoryStreambuf m_memory;
    std::ostringstream m_text;
    std::ostream m_stream;
    std::string m_copy;
};

// What the seeds drew and how it came out, for the line the test prints.
struct Tally {
    uint32_t jobsReadBack = 0, pagesReadBack = 0, calTablesReadBack = 0, calls = 0;
    std::map<std::string, uint32_t> refusals;  // by component and code
};

// One seed: draws jobs, makes every call against the model and reads every ended
// job back. Problems and the calls made are collected for the failure message.
class RandomJobs {
  public:
    RandomJobs(uint32_t seed, const std::filesystem::path& folder, Tally& tally)
        : m_tally(tally),
          m_seed(seed),
          m_draw(seed),
          m_folder(folder),
          m_encoding(m_draw.oneOf<vrk::LexantoTag>(
              {vrk::LexantoEncoding::kBinMotrl, vrk::LexantoEncoding::kBinIntel,
               vrk::LexantoEncoding::kAEHMotrl, vrk::LexantoEncoding::kAEHIntel})),
          m_lending(m_draw.percent(50)),
          m_out(m_lending),
          m_builder(m_out.stream(), m_encoding) {
        m_log << "encoding " << m_encoding.view() << ", into "
              << (m_lending ? "memory that lends room" : "a string stream") << "\n";
    }

    void run() {
        const uint32_t jobs = m_draw.between(1, 3);
        for (uint32_t job = 0; job < jobs && m_problem.empty(); ++job) runJob();
        // A builder left with a page or job open ends them itself; nothing is judged.
    }
    bool failed() const { return !m_problem.empty(); }
    std::string report() const {
        return "seed " + std::to_string(m_seed) + ": " + m_problem + "\nbuilt:\n" + m_log.str();
    }

  private:
    // --- one call against the model ---

    // Makes the call; true when it was taken. A mismatch with the rules ends the seed.
    // A quiet call is logged only when refused.
    bool call(const std::string& what, Outcome expected, const std::function<void()>& body,
              bool quiet = false) {
        if (!m_problem.empty()) return false;
        ++m_tally.calls;
        if (!quiet) m_log << "  " << what;
        const size_t before = m_out.size();
        std::optional<vrk::Error> refusal;
        try {
            body();
        } catch (const vrk::Error& error) {
            refusal = error;
        } catch (const std::exception& other) {
            problem(what + " threw " + other.what());
            return false;
        }
        if (!refusal) {
            if (!quiet) m_log << "\n";
            if (!expected.taken()) {
                problem(what + " was taken; the rules refuse it with " + expected.component + " " +
                        std::to_string(expected.code));
            }
            return true;
        }
        if (quiet) m_log << "  " << what;
        const std::string component = orEmpty(refusal->component());
        const std::string code = component + " " + std::to_string(refusal->errorID());
        ++m_tally.refusals[code];
        m_log << " -> refused " << code << "\n";
        if (expected.taken()) {
            problem(what + " was refused: " + code + " " + orEmpty(refusal->description()));
        } else if (component != expected.component || refusal->errorID() != expected.code) {
            problem(what + " was refused with " + code + ", not " + expected.component + " " +
                    std::to_string(expected.code));
        } else if (m_out.size() != before) {
            problem(what + " was refused but wrote " + std::to_string(m_out.size() - before) +
                    " bytes");
        }
        return false;
    }
    void problem(const std::string& text) {
        if (m_problem.empty()) m_problem = text;
    }
    static std::string orEmpty(const char* text) { return text != nullptr ? text : ""; }

    // --- the rules ---

    Outcome pageRule() const {
        if (m_pageOpen) return refusedBy(kPageOpen);
        if (!m_jobOpen) return refusedBy(kNoJob);
        return kTaken;
    }
    static bool pageFits(const PageModel& p) {
        return p.imageWidth >= 1 && p.imageWidth <= kMaxWidth && p.imageHeight >= 1 &&
               p.imageHeight <= kMaxHeight && uint64_t{p.x} + p.imageWidth <= kMaxWidth &&
               uint64_t{p.y} + p.imageHeight <= kMaxHeight && p.pageWidth >= 1 &&
               p.pageWidth <= kMaxWidth && p.pageHeight >= 1 && p.pageHeight <= kMaxHeight &&
               p.copies >= 1 && p.copies <= kMaxCopies;
    }
    // An image call that starts an image (every one but a band that goes on).
    Outcome imageStartRule(bool planarCall, bool interleavedCall) const {
        if (!m_pageOpen) return refusedBy(kNoPage);
        const bool formatTakes = (planarCall && planarFormat(m_format)) ||
                                 (interleavedCall && interleavedFormat(m_format));
        if (!formatTakes) return refusedBy(kBadFormat);
        if (m_image != Image::kNone) return refusedBy(kPageOpen);
        return kTaken;
    }
    static bool cutListTaken(const std::vector<uint16_t>& cuts) {
        return cuts.size() != 1 && cuts.size() <= kMaxCuts;
    }

    // --- calls, each with the model's answer and its change to the model ---

    void setCutList(const std::vector<uint16_t>& cuts) {
        if (call("setCutList(" + std::to_string(cuts.size()) + " positions)",
                 cutListTaken(cuts) ? kTaken : refusedBy(kBadCutList),
                 [&] { m_builder.setCutList(cuts); })) {
            m_cuts = cuts;
        }
    }
    void setCalTable(const std::vector<uint16_t>& values) {
        if (call("setCalTable(" + std::to_string(values.size()) + " values)",
                 m_jobOpen ? refusedBy(kJobOpen) : kTaken,
                 [&] { m_builder.setCalTable(values); })) {
            if (values.empty()) {
                m_calTable.fill(0);
                m_calTableSet = false;
            } else {
                std::copy_n(values.begin(), std::min(values.size(), kCalValues),
                            m_calTable.begin());
                m_calTableSet = true;
            }
        }
    }
    void setImageSize(uint32_t width, uint32_t height) {
        if (call(
                "setImageSizePixels(" + std::to_string(width) + ", " + std::to_string(height) + ")",
                m_pageOpen && (width != m_imageWidth || height != m_imageHeight)
                    ? refusedBy(kPageOpen)
                    : kTaken,
                [&] { m_builder.setImageSizePixels(width, height); })) {
            m_imageWidth = width;
            m_imageHeight = height;
        }
    }
    bool beginJob(uint32_t type) {
        Outcome expected = kTaken;
        if (m_jobOpen) {
            expected = refusedBy(kJobOpen);
        } else if (m_media > kMaxSettingCode || m_paper > kMaxSettingCode) {
            expected = refusedBy(kBadJobSettings);
        }
        const size_t start = m_out.size();
        const bool taken = call("beginJob(" + std::to_string(type) + ")", expected,
                                [&] { m_builder.beginJob(type); });
        if (taken) {
            m_jobOpen = true;
            m_configuration = type == Builder::kJobConfiguration;
            m_jobStart = start;
            m_jobMedia = m_media;
            m_jobCalTable = m_calTableSet ? std::optional(m_calTable) : std::nullopt;
            m_jobSlot = m_calSlot;
            m_pagesBegun = 0;
            m_pages.clear();
        }
        return taken;
    }
    bool beginPage(const PageModel& page) {
        Outcome expected = pageRule();
        if (expected.taken() && !pageFits(page)) expected = refusedBy(kBadPage);
        const bool taken =
            call("beginPage(" + std::to_string(page.pageWidth) + ", " +
                     std::to_string(page.pageHeight) + ")",
                 expected, [&] { m_builder.beginPage(page.pageWidth, page.pageHeight); });
        if (taken) {
            m_pageOpen = true;
            m_image = Image::kNone;
            ++m_pagesBegun;
            m_page = page;
            m_page.cuts = m_cuts;
        }
        return taken;
    }
    void endPage() {
        if (call("endPage()", m_pageOpen ? kTaken : refusedBy(kNoPage),
                 [&] { m_builder.endPage(); })) {
            m_pageOpen = false;
            // Only pages given their whole image are drawn to their end.
            if (m_image == Image::kComplete) m_pages.push_back(m_page);
        }
    }
    void endJob() {
        Outcome expected = kTaken;
        if (!m_jobOpen) {
            expected = refusedBy(kNoJob);
        } else if (m_pageOpen) {
            expected = refusedBy(kEndPageFirst);
        } else if (!m_configuration && m_pagesBegun == 0) {
            // A print job must have said where its image goes.
            expected = refusedBy(kMissingCommand, kWriterErrors);
        }
        const bool taken = call("endJob()", expected, [&] { m_builder.endJob(); });
        // The writer's refusal comes after the builder has closed the job.
        if (expected.taken() || expected.component == kWriterErrors) m_jobOpen = false;
        if (taken) readBack();
    }

    // A whole image as sendImageBuffer takes it, or from a file.
    bool sendWhole(bool fromFile) {
        const std::vector<uint8_t> data = inFormat(currentPicture(), m_format);
        const Outcome expected = imageStartRule(true, true);
        bool taken;
        if (fromFile) {
            const std::filesystem::path file = m_folder / "image.raw";
            std::ofstream(file, std::ios::binary)
                .write(reinterpret_cast<const char*>(data.data()),
                       static_cast<std::streamsize>(data.size()));
            taken = call("sendImageFile()", expected,
                         [&] { m_builder.sendImageFile(file.string().c_str()); });
        } else {
            taken = call("sendImageBuffer()", expected,
                         [&] { m_builder.sendImageBuffer(data.data(), data.size()); });
        }
        if (taken) m_image = Image::kComplete;
        return taken;
    }
    // The image band by band as asked for, now and then with fewer rows than asked
    // and with calls made in between that the rules refuse, or a start over.
    bool sendBands() {
        const bool planar = planarFormat(m_format);
        const std::vector<uint8_t> data = inFormat(currentPicture(), m_format);
        const size_t planeBytes = size_t{m_imageWidth} * m_imageHeight;
        int32_t plane = 0;
        uint32_t count = 0, offset = 0;
        bool done = false;
        auto start = [&] {
            int32_t firstPlane = plane;
            uint32_t firstCount = 0, firstOffset = offset;
            bool firstDone = done;
            const bool taken = call(planar ? "sendBand(start)" : "sendBandInterleaved(start)",
                                    imageStartRule(planar, !planar), [&] {
                                        if (planar) {
                                            m_builder.sendBand(nullptr, 0, firstPlane, firstCount,
                                                               firstOffset, firstDone);
                                        } else {
                                            m_builder.sendBandInterleaved(nullptr, 0, firstCount,
                                                                          firstOffset, firstDone);
                                        }
                                    });
            if (taken) {
                plane = firstPlane;
                count = firstCount;
                offset = firstOffset;
                done = firstDone;
            }
            return taken;
        };
        if (!start()) return false;
        uint32_t calls = 0, sinceStart = 0, misuses = 0;
        for (; !done && m_problem.empty(); ++calls, ++sinceStart) {
            if (sinceStart > 3 * (m_imageHeight + 2)) {
                problem("the bands never end");
                return false;
            }
            if (misuses < 2 && m_draw.percent(3)) {
                ++misuses;
                if (misuseMidImage(start)) sinceStart = 0;
            }
            uint32_t rows = count;
            if (rows > 1 && m_draw.percent(20)) rows = m_draw.between(1, rows - 1);
            const size_t at = planar ? size_t(plane) * planeBytes + size_t{offset} * m_imageWidth
                                     : 3 * size_t{offset} * m_imageWidth;
            if (rows == 0 || at >= data.size()) {
                problem("asked for " + std::to_string(count) + " rows at row " +
                        std::to_string(offset) + " of plane " + std::to_string(plane));
                return false;
            }
            const std::string what = (planar ? "sendBand(" : "sendBandInterleaved(") +
                                     std::to_string(rows) + " rows at " + std::to_string(offset) +
                                     (planar ? " of plane " + std::to_string(plane) : "") + ")";
            const bool taken = call(
                what, kTaken,
                [&] {
                    uint32_t lineCount = rows;
                    if (planar) {
                        m_builder.sendBand(data.data() + at, data.size() - at, plane, lineCount,
                                           offset, done);
                    } else {
                        m_builder.sendBandInterleaved(data.data() + at, data.size() - at, lineCount,
                                                      offset, done);
                    }
                    count = lineCount;
                },
                true);
            if (!taken) return false;
            // Planar rows are in the stream as soon as they are sent.
            if (planar) m_image = Image::kBegun;
        }
        m_log << "  " << calls << " bands\n";
        if (done) m_image = Image::kComplete;
        return done;
    }
    // Between two bands: a call the open page refuses, or a start over, which the
    // rules take only while nothing of the image is in the stream. True when the
    // image was started over.
    bool misuseMidImage(const std::function<bool()>& start) {
        switch (m_draw.below(3)) {
            case 0:
                setImageSize(m_draw.between(1, 9), m_draw.between(1, 9));
                return false;
            case 1:
                call("beginPage(again)", pageRule(), [&] { m_builder.beginPage(1, 1); });
                return false;
            default:
                m_log << "  (start over)\n";
                return start();
        }
    }

    std::vector<uint8_t> currentPicture() const {
        return picture(m_page.pictureSeed, m_imageWidth, m_imageHeight);
    }

    // --- the flow ---

    void drawJobSettings() {
        m_media = m_draw.percent(8) ? m_draw.oneOf<uint32_t>({5, 7, 0xFFFFFFFF})
                                    : m_draw.between(0, kMaxSettingCode);
        m_paper = m_draw.percent(8) ? m_draw.oneOf<uint32_t>({5, 9}) : m_draw.between(0, 4);
        m_builder.setMarkingMedia(m_media);
        m_builder.setPaperType(m_paper);
        m_builder.setLamguard(static_cast<uint8_t>(m_draw.below(2)));
        m_builder.setSharpening(static_cast<uint8_t>(m_draw.any()));
        m_builder.setMirroring(m_draw.oneOf<uint32_t>({0, 1, 2}));
        m_builder.setRotation(m_draw.oneOf<uint32_t>({0, 1, 4, 2}));
        m_calSlot = m_draw.oneOf<uint32_t>({0, 1, 2, 3, m_draw.any() & 0xFFFF});
        m_builder.setCalSlot(m_calSlot);
        m_log << "job: media " << m_media << ", paper " << m_paper << ", slot " << m_calSlot
              << "\n";
    }

    void runJob() {
        drawJobSettings();
        if (m_draw.percent(30)) setCalTable(drawCalTable(m_draw));
        if (m_draw.percent(30)) setCutList(drawCutList(m_draw));
        // Calls that need a job or a page, before there is one.
        if (m_draw.percent(10)) endJob();
        if (m_draw.percent(10)) endPage();
        if (m_draw.percent(5)) sendWhole(false);

        const uint32_t type = m_draw.percent(15) ? Builder::kJobConfiguration : Builder::kJobPrint;
        if (!beginJob(type)) {
            // Settings the rules refuse: put right and begun again.
            m_media = m_draw.between(0, kMaxSettingCode);
            m_paper = m_draw.between(0, kMaxSettingCode);
            m_builder.setMarkingMedia(m_media);
            m_builder.setPaperType(m_paper);
            m_log << "  media " << m_media << ", paper " << m_paper << "\n";
            if (!beginJob(type)) return;
        }
        if (m_draw.percent(10)) beginJob(type);
        if (m_draw.percent(10)) setCalTable(drawCalTable(m_draw));
        if (type == Builder::kJobPrint) {
            const uint32_t pages = m_draw.oneOf<uint32_t>({0, 1, 1, 1, 2, 2, 3});
            for (uint32_t page = 0; page < pages && m_problem.empty(); ++page) runPage();
        }
        endJob();
    }

    void runPage() {
        PageModel page = drawPage(m_draw);
        page.pictureSeed = m_draw.any();
        m_format = m_draw.percent(5) ? m_draw.oneOf<uint32_t>({4, 7}) : m_draw.below(4);
        const uint32_t bandRows = m_draw.oneOf<uint32_t>({1, 2, 3, 7, 64, 600, 600, 4200});
        m_log << "page: image " << page.imageWidth << "x" << page.imageHeight << " at " << page.x
              << "," << page.y << ", page " << page.pageWidth << "x" << page.pageHeight
              << ", copies " << page.copies << ", format " << m_format << ", bands of " << bandRows
              << "\n";

        if (m_draw.percent(25)) setCutList(drawCutList(m_draw));
        m_builder.setPrintCopies(page.copies);
        m_builder.setPixelFormat(m_format);
        m_builder.setMaxBandRows(bandRows);
        m_builder.setImageOffsetPixels(page.x, page.y);
        setImageSize(page.imageWidth, page.imageHeight);
        m_page = page;  // the picture the image calls send
        if (!beginPage(page)) return;

        // The open page: a call or two it refuses, now and then.
        if (m_draw.percent(10)) setImageSize(m_draw.between(1, 9), m_draw.between(1, 9));
        if (m_draw.percent(5)) endJob();
        if (m_draw.percent(5)) beginPage(page);
        if (m_draw.percent(5)) setCutList(drawCutList(m_draw));
        if (!planarFormat(m_format) && !interleavedFormat(m_format)) {
            sendWhole(false);  // refused: no such format
            m_format = m_draw.below(4);
            m_builder.setPixelFormat(m_format);
            m_log << "  format " << m_format << "\n";
        }
        if (m_draw.percent(5)) {
            // The band call of the other kind of format.
            int32_t plane = 0;
            uint32_t count = 0, at = 0;
            bool done = false;
            const bool planar = planarFormat(m_format);
            call(planar ? "sendBandInterleaved(start)" : "sendBand(start)",
                 imageStartRule(!planar, planar), [&] {
                     if (planar) {
                         m_builder.sendBandInterleaved(nullptr, 0, count, at, done);
                     } else {
                         m_builder.sendBand(nullptr, 0, plane, count, at, done);
                     }
                 });
        }

        const uint32_t how = m_draw.below(20);
        const bool sent = how < 9 ? sendBands() : sendWhole(how == 19);
        if (!sent) return;

        // The page has its image: another one, in any form, is refused; its own
        // size set again is taken.
        if (m_draw.percent(10)) sendWhole(false);
        if (m_draw.percent(5)) sendBands();
        if (m_draw.percent(5)) setImageSize(m_imageWidth, m_imageHeight);
        endPage();
    }

    // --- reading back ---

    void readBack() {
        const size_t end = m_out.size();
        const std::span<const uint8_t> job = m_out.bytes(m_jobStart, end);
        size_t page = 0;
        const printersim::ReadJob read = printersim::readJob(
            job, printersim::PagePictures::kCompose, [&](printersim::PrintedPage&& printed) {
                if (page >= m_pages.size()) {
                    problem("the job reads back with more pages than it was given");
                    return;
                }
                const PageModel& expected = m_pages[page++];
                if (printed.width != expected.pageWidth || printed.height != expected.pageHeight) {
                    problem("page " + std::to_string(page) + " reads back as " +
                            std::to_string(printed.width) + "x" + std::to_string(printed.height));
                } else if (printed.copies != expected.copies) {
                    problem("page " + std::to_string(page) + " reads back with " +
                            std::to_string(printed.copies) + " copies");
                } else if (printed.rgb != sheet(expected)) {
                    problem("page " + std::to_string(page) + " reads back with other pixels");
                }
            });
        if (read.errorCode != 0) {
            char code[8];
            std::snprintf(code, sizeof code, "0x%04X", read.errorCode);
            problem(std::string("the reader refuses the job with ") + code);
            return;
        }
        if (page != m_pages.size()) {
            problem("the job reads back with " + std::to_string(page) + " of its " +
                    std::to_string(m_pages.size()) + " pages");
        }
        if (read.configuration != m_configuration) problem("the job reads back of another type");
        const uint32_t media = m_configuration || m_pages.empty() ? 0 : m_jobMedia;
        if (read.mediaCode != media) {
            problem("the job reads back with ribbon " + std::to_string(read.mediaCode));
        }
        std::vector<std::pair<uint16_t, std::vector<uint16_t>>> tables;
        if (m_jobCalTable) {
            // A configuration job names its slot, when it has one.
            const uint16_t slot = m_configuration ? static_cast<uint16_t>(m_jobSlot) : 0;
            tables.emplace_back(
                slot, std::vector<uint16_t>(m_jobCalTable->begin(), m_jobCalTable->end()));
        }
        if (read.calibrationTables != tables) problem("the calibration table reads back otherwise");

        const auto cuts = cutListsOfPages(job);
        for (size_t i = 0; i < cuts.size() && i < m_pages.size(); ++i) {
            // The reader's list ends at a 0 position.
            std::vector<uint16_t> expected = m_pages[i].cuts;
            expected.erase(std::find(expected.begin(), expected.end(), uint16_t{0}),
                           expected.end());
            if (cuts[i] != expected) {
                problem("page " + std::to_string(i + 1) + " reads back with other cut positions");
            }
        }
        m_log << "  read back: " << page << " pages\n";
        ++m_tally.jobsReadBack;
        m_tally.pagesReadBack += static_cast<uint32_t>(page);
        m_tally.calTablesReadBack += static_cast<uint32_t>(tables.size());
    }

    enum class Image { kNone, kBegun, kComplete };

    Tally& m_tally;
    uint32_t m_seed;
    Draw m_draw;
    std::filesystem::path m_folder;
    vrk::LexantoTag m_encoding;
    bool m_lending;
    JobStream m_out;
    Builder m_builder;
    std::ostringstream m_log;
    std::string m_problem;

    // The model: settings as the builder holds them, and where the job stands.
    uint32_t m_media = 0, m_paper = 0, m_calSlot = 1, m_format = 0;
    uint32_t m_imageWidth = 0, m_imageHeight = 0;
    std::vector<uint16_t> m_cuts;
    std::array<uint16_t, kCalValues> m_calTable{};
    bool m_calTableSet = false;
    bool m_jobOpen = false, m_pageOpen = false, m_configuration = false;
    Image m_image = Image::kNone;
    PageModel m_page{};
    // The job being built: where it starts in the stream and what it must read back as.
    size_t m_jobStart = 0;
    uint32_t m_jobMedia = 0, m_jobSlot = 0, m_pagesBegun = 0;
    std::optional<std::array<uint16_t, kCalValues>> m_jobCalTable;
    std::vector<PageModel> m_pages;
};

TEST(TallwindLexaJobBldrRandomTest, EveryJobTheWriterTakesReadsBack) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("random-jobs-" + std::to_string(reinterpret_cast<uintptr_t>(&folder)));
    std::filesystem::create_directories(folder);
    int failures = 0;
    uint32_t seeds = 0;
    Tally tally;
    for (uint32_t seed = 1; seed <= kSeeds; seed += RANDOM_JOB_SEED_STEP, ++seeds) {
        RandomJobs jobs(seed, folder, tally);
        jobs.run();
        if (jobs.failed() && ++failures <= 5) ADD_FAILURE() << jobs.report();
    }
    EXPECT_EQ(failures, 0);
    std::cout << "[ random jobs ] " << seeds << " seeds, " << tally.calls << " calls, "
              << tally.jobsReadBack << " jobs read back with " << tally.pagesReadBack
              << " pages and " << tally.calTablesReadBack << " calibration tables; refused:";
    for (const auto& [what, count] : tally.refusals) std::cout << " " << what << " x" << count;
    std::cout << "\n";
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace
