/*
 * Feeds pixel data to CPrinter and checks what arrives at its virtual hooks: whole rows, page
 * placements, and how many jobs start and pages end. RecordingPrinter overrides those hooks to
 * keep what they are given, and makes two inner calculations callable from a test. A normal run
 * goes setPageSize, optionally setLayout, startJob, startPage, sendData, endPage; some tests leave
 * a step out to see the call refused. Each test makes its own printers, so nothing carries over
 * between them.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "driver/render/CPrinter.h"

using namespace qxrender;

namespace {

// Records what the base class hands its hooks.
class RecordingPrinter : public CPrinter {
  public:
    // Width and height are the drawn size before rotation: 600 x 300 with rotation 1 covers 300 x
    // 600 on the page.
    struct Placement {
        uint32_t x, y, width, height, rotation;
    };
    std::vector<std::vector<uint8_t>> rows;
    std::vector<Placement> placements;
    int jobsStarted = 0;
    int pagesEnded = 0;

    using CPrinter::computeOrigin;
    using CPrinter::findContentBounds;

  protected:
    void doStartJob() override { ++jobsStarted; }
    void doEndPage() override { ++pagesEnded; }
    void doStartPage(uint32_t, uint32_t, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                     uint32_t rotation) override {
        placements.push_back({x, y, w, h, rotation});
    }
    void writeRows(const uint8_t* data, uint32_t length, uint32_t& taken) override {
        // The base class's row buffer is one row of the open page long, so its size is what cuts
        // the data into rows. The loop accepts one row or several in a call.
        const size_t rowBytes = m_rowBuffer.size();
        EXPECT_EQ(length % rowBytes, 0u) << "rows must arrive whole";
        for (size_t at = 0; at + rowBytes <= length; at += rowBytes) {
            rows.emplace_back(data + at, data + at + rowBytes);
        }
        taken = length;
    }
};

// Neighbouring bytes differ, so a lost, repeated or shifted byte shows in the recorded rows.
// Values wrap after 255, which the 60 and 24 bytes used here don't reach.
std::vector<uint8_t> counting(size_t n) {
    std::vector<uint8_t> bytes(n);
    std::iota(bytes.begin(), bytes.end(), uint8_t{0});
    return bytes;
}

}  // namespace

TEST(CPrinterTest, EveryChunkingDeliversTheSameWholeRows) {
    const auto page = counting(5 * 3 * 4);  // 5 x 4 pixels, three bytes each
    std::vector<std::vector<uint8_t>> expected;
    for (size_t row = 0; row < 4; ++row) {
        expected.emplace_back(page.begin() + row * 15, page.begin() + (row + 1) * 15);
    }
    // A row is 15 bytes, so these sizes cover a single byte, a part of a row that drifts across
    // row ends, exactly one row, one row and a byte of the next, and the whole page of 60.
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{15}, size_t{16}, page.size()}) {
        SCOPED_TRACE(chunk);
        RecordingPrinter printer;
        printer.setPageSize(100, 100);
        printer.startJob();
        printer.startPage(5, 4, 0);
        for (size_t at = 0; at < page.size(); at += chunk) {
            uint32_t taken = 0;
            // The last chunk is the remainder: 4 bytes at a chunk of 7, 12 at a chunk of 16.
            const auto n = static_cast<uint32_t>(std::min(chunk, page.size() - at));
            printer.sendData(page.data() + at, n, taken);
            EXPECT_EQ(taken, n);
        }
        printer.endPage();
        EXPECT_EQ(printer.rows, expected);
    }
}

TEST(CPrinterTest, DataNeedsAnOpenPageExceptAnEmptyChunk) {
    RecordingPrinter printer;
    // Starting at 99 shows that an empty chunk still writes the count, rather than leaving it as
    // it was.
    uint32_t taken = 99;
    const uint8_t byte = 0;
    printer.sendData(&byte, 0, taken);
    EXPECT_EQ(taken, 0u);
    try {
        printer.sendData(&byte, 1, taken);
        FAIL() << "no page is open";
    } catch (CPrinter::ExceptionEnum e) {
        EXPECT_EQ(e, CPrinter::NoOpenPage);
    }
}

TEST(CPrinterTest, AChunkOfTwoPagesBreaksIntoTheNextPageByLayout) {
    // A page of 2 x 2 pixels takes 12 bytes, so these 24 fill two pages although startPage is
    // called once.
    const auto twoPages = counting(2 * 2 * 2 * 3);
    struct Case {
        uint32_t mode;
        int jobs;
    };
    // In a sequence the second page goes into the next rectangle of the same job; with a single
    // layout there is no next rectangle, so a second job is started. Both end two pages of two
    // rows.
    for (const Case c : {Case{CPrinter::kLayoutSequence, 1}, Case{CPrinter::kLayoutSingle, 2}}) {
        SCOPED_TRACE(c.mode);
        RecordingPrinter printer;
        printer.setPageSize(10, 10);
        // The single case sets no layout and relies on the one a new printer has.
        if (c.mode == CPrinter::kLayoutSequence) {
            printer.setLayout(c.mode, {{0, 0, 2, 2}, {4, 4, 2, 2}}, 0);
        }
        printer.startJob();
        printer.startPage(2, 2, -1);
        uint32_t taken = 0;
        printer.sendData(twoPages.data(), uint32_t(twoPages.size()), taken);
        printer.endPage();
        EXPECT_EQ(printer.jobsStarted, c.jobs);
        EXPECT_EQ(printer.pagesEnded, 2);
        EXPECT_EQ(printer.rows.size(), 4u);
        ASSERT_EQ(printer.placements.size(), 2u);
        if (c.mode == CPrinter::kLayoutSequence) {
            // The 2 x 2 image fills the 2 x 2 rectangle at (4, 4) exactly, so centring can't shift
            // this x.
            EXPECT_EQ(printer.placements[1].x, 4u);
        }
    }
}

TEST(CPrinterTest, PagesBeyondWhatTheLayoutHoldsAreRefused) {
    RecordingPrinter single;
    single.setPageSize(10, 10);
    single.startJob();
    single.startPage(2, 2, 0);
    single.endPage();
    // An explicit second startPage is refused, unlike data that runs over the page's end, which
    // opens a new job under this layout.
    EXPECT_THROW(single.startPage(2, 2, 0), CPrinter::ExceptionEnum);

    RecordingPrinter sequence;
    sequence.setPageSize(10, 10);
    sequence.setLayout(CPrinter::kLayoutSequence, {{0, 0, 5, 5}}, 0);
    sequence.startJob();
    sequence.startPage(2, 2, -1);
    sequence.endPage();
    EXPECT_THROW(sequence.startPage(2, 2, -1), CPrinter::ExceptionEnum);

    RecordingPrinter idle;
    // No startJob came first, and the refused call must not leave a page open.
    EXPECT_THROW(idle.startPage(2, 2, 0), CPrinter::ExceptionEnum);
    EXPECT_FALSE(idle.isPageOpen());
}

TEST(CPrinterTest, OverhangingRectanglesAreDroppedOutsideSequenceLayouts) {
    RecordingPrinter printer;
    printer.setPageSize(100, 100);
    try {
        // 50 + 60 = 110 runs past the page width of 100, so the only rectangle is dropped and the
        // layout would be empty.
        printer.setLayout(CPrinter::kLayoutRepeat, {{50, 50, 60, 10}}, 1);
        FAIL() << "nothing is left";
    } catch (CPrinter::ExceptionEnum e) {
        EXPECT_EQ(e, CPrinter::NoLayoutRectangle);
    }
    // The first rectangle touches the page's edges and still fits; the second ends at 90 + 20 =
    // 110 and is dropped.
    printer.setLayout(CPrinter::kLayoutRepeat, {{0, 0, 100, 100}, {90, 0, 20, 5}}, 1);
    EXPECT_EQ(printer.layoutRects().size(), 1u);
    // A sequence keeps the same overhanging rectangle and appends it, hence 1 + 1 = 2.
    printer.setLayout(CPrinter::kLayoutSequence, {{90, 0, 20, 5}}, 0);
    EXPECT_EQ(printer.layoutRects().size(), 2u);  // earlier rectangles stay
}

TEST(CPrinterTest, RectangleRotationsFollowTheAreaOrientation) {
    RecordingPrinter printer;
    printer.setPageSize(200, 100);
    // The page is wider than tall, so the tall 50 x 80 rectangle gets rotation 1 and the wide 80 x
    // 50 gets 0. A square counts as needing no turn.
    printer.setLayout(CPrinter::kLayoutSequence, {{0, 0, 50, 80}, {0, 0, 80, 50}, {0, 0, 60, 60}},
                      0);
    EXPECT_EQ(printer.rectRotations(), (std::vector<uint32_t>{1, 0, 0}));
}

TEST(CPrinterTest, AutomaticRotationFitsALandscapeImageIntoAPortraitRectangle) {
    RecordingPrinter printer;
    printer.setPageSize(1000, 1000);
    // The expected 600 x 300 also tells which rectangle was used: the 500 x 500 one would allow a
    // scale of only 1.25. Unturned, the image would fit the first at just 300 / 400 = 0.75.
    printer.setLayout(CPrinter::kLayoutRepeat, {{0, 0, 300, 600}, {400, 0, 500, 500}}, 0);
    printer.startJob();
    printer.startPage(400, 200, -1);
    ASSERT_EQ(printer.placements.size(), 1u);
    const auto& p = printer.placements[0];
    EXPECT_EQ(p.rotation, 1u);
    // scale = min(300 / 200, 600 / 400) = 1.5
    EXPECT_EQ(p.width, 600u);
    EXPECT_EQ(p.height, 300u);
}

// Centred and unturned, x is (100 - 20) / 2 = 40; at rotation 1 the image covers 10 x 20, so x is
// (100 - 10) / 2 = 45. Without centring, each turn moves the image to the next corner clockwise:
// top left, top right (100 - 10 = 90), bottom right (80, 40), bottom left (50 - 20 = 30).
TEST(CPrinterTest, OriginsByCentringAndRotation) {
    struct Case {
        uint32_t centre, rotation, x, y;
    };
    // A 20 x 10 image on a 100 x 50 area.
    const Case cases[] = {
        {1, 0, 40, 20}, {1, 1, 45, 15}, {0, 0, 0, 0}, {0, 1, 90, 0}, {0, 2, 80, 40}, {0, 3, 0, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.centre << "/" << c.rotation);
        RecordingPrinter printer;
        printer.setCentre(c.centre);
        uint32_t x = 0, y = 0;
        printer.computeOrigin(100, 50, 20, 10, c.rotation, x, y);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
    }
}

TEST(CPrinterTest, ContentBoundsOfAnImage) {
    RecordingPrinter printer;
    printer.setPageSize(100, 100);
    printer.startJob();
    printer.startPage(4, 3, 0);
    std::vector<uint8_t> image(4 * 3 * 3, 255);
    int64_t left, top, right, bottom;
    // An image of nothing but the background value 255 gives an empty box, shown by left beyond
    // right and top beyond bottom. No width is passed: the 4 x 3 size comes from startPage.
    printer.findContentBounds(image.data(), image.size(), 3, left, top, right, bottom, 255);
    EXPECT_GT(left, right);
    EXPECT_GT(top, bottom);

    // One differing byte is enough to make a pixel content, whichever channel it is in. The bounds
    // include the last pixel, so right and bottom are 2, not 3.
    image[(1 * 4 + 1) * 3 + 2] = 0;  // pixel (1, 1)
    image[(2 * 4 + 2) * 3] = 0;      // pixel (2, 2)
    printer.findContentBounds(image.data(), image.size(), 3, left, top, right, bottom, 255);
    EXPECT_EQ(left, 1);
    EXPECT_EQ(top, 1);
    EXPECT_EQ(right, 2);
    EXPECT_EQ(bottom, 2);
}
