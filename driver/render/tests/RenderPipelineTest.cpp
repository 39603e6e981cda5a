/*
 * Checks the path from painted bands to the printed job: a test sets up a fake device, has a
 * RenderPipeline render pages from a band buffer into the device's spool, then reads the spool
 * back as sheets or hashes it. The device holds settings, paper options and the package and
 * adjustment block, and the tests set them before startDoc. A page goes through startPage,
 * startBanding and nextBand until x is -1, or through sendPage when it ends early, and endDoc
 * completes the job before the spool is examined. Later tests compute the expected sheets on their
 * own, from the same ink functions that painted the bands.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/render/ColorAdjust.h"
#include "driver/render/RenderPipeline.h"
#include "driver/render/tests/support/FakeRenderDevice.h"
#include "printer-sim/JobReader.h"
#include "tallwind/TallwindLexantoJobSettings.h"
#include "vrk/Error.h"

using namespace qxrender;

namespace {

using Rgb = std::array<uint8_t, 3>;
// White doubles as bare paper: a dot that no band reached, or that lies in a margin, is expected
// to read back as this value.
constexpr Rgb kWhiteInk{255, 255, 255};
// The three channels differ within red and within green, so a swap of channels changes the printed
// colour instead of going unnoticed.
constexpr Rgb kRedInk{200, 10, 20};
constexpr Rgb kGreenInk{10, 200, 30};

using FakeDevice = qxrender::testsupport::FakeRenderDevice;

using Painter = std::function<Rgb(uint32_t column, uint32_t row)>;

// The colour is captured by value, so the painter stays valid after the caller's argument is gone;
// the position it is asked about plays no part.
Painter solid(Rgb colour) {
    return [colour](uint32_t, uint32_t) { return colour; };
}

// Renders one page in bands of bandRows, as the Unidrv core does.
void renderPage(RenderPipeline& pipeline, FakeDevice& device, const DeviceInfo& info,
                const Painter& paint, int32_t bandRows = 16) {
    // The dot size follows the colour setting, not info.bitsPerPixel. A test that sets another
    // colour mode must therefore set info.bitsPerPixel to 8 as well, or the device depth and the
    // surface depth disagree.
    const uint32_t pixelBytes = device.settings.color == kDmColorColor ? 3 : 1;
    // One buffer serves the whole page: each round of the loop overwrites it with the next rows,
    // so the pipeline has to take the dots out of it during nextBand.
    std::vector<uint8_t> bits(size_t{info.horzRes} * pixelBytes * bandRows);
    // The fields are given by position: first row, size in bytes, stride, width, height. The
    // stride is exactly width times dot size, so these bands have no padding; padded and bottom-up
    // rows have tests of their own further down.
    BandSurface band{bits.data(), uint32_t(bits.size()), int32_t(info.horzRes * pixelBytes),
                     int32_t(info.horzRes), bandRows};
    band.bitsPerPixel = 8 * pixelBytes;
    pipeline.startPage(device, band);
    int32_t x = 0, y = 0;
    // startBanding sets the position of the first band, and nextBand moves it on. The loop must
    // paint before it calls nextBand, because that call consumes the rows at the current y and
    // then puts the next position, or -1 at the page's end, into x and y.
    RenderPipeline::startBanding(x, y);
    while (x != -1) {
        for (int32_t r = 0; r < bandRows; ++r) {
            for (uint32_t c = 0; c < info.horzRes; ++c) {
                // Rows of the last band that lie below the page are painted red, not left blank.
                // With 30 rows in bands of 16, the second band starts at y 16 and its rows 14 and
                // 15 would be page rows 30 and 31; if they were printed, the red would show on a
                // page of another colour.
                const Rgb pixel = uint32_t(y + r) < info.vertRes ? paint(c, y + r) : kRedInk;
                // Copies three bytes for a colour surface and just the first one for a grey
                // surface, so a painter for grey pages needs to fill only the first channel.
                std::copy_n(pixel.begin(), pixelBytes, &bits[(r * info.horzRes + c) * pixelBytes]);
            }
        }
        pipeline.nextBand(device, band, x, y);
    }
}

// Makes a device with equal margins on opposite sides: a printable area of 40 x 30 at offset 5,7
// gives a paper of 50 x 44. Despite the name it sets no orientation, and the landscape tests use
// it too. The depth stays at its default, so 8-bit tests change it afterwards.
DeviceInfo portrait(uint32_t width, uint32_t height, int32_t offsetX = 0, int32_t offsetY = 0) {
    DeviceInfo info;
    info.horzRes = width;
    info.vertRes = height;
    info.physOffsetX = offsetX;
    info.physOffsetY = offsetY;
    info.physWidth = int32_t(width) + 2 * offsetX;
    info.physHeight = int32_t(height) + 2 * offsetY;
    return info;
}

// Reads a dot from rows stored top-down, three bytes a dot and without padding. Nothing checks the
// range, so a test should first make sure that the page exists and has the size it expects.
Rgb pixelOf(const printersim::PrintedPage& page, uint32_t column, uint32_t row) {
    const uint8_t* p = &page.rgb[(size_t{row} * page.width + column) * 3];
    return {p[0], p[1], p[2]};
}

// Reads the same spooled bytes with a second reader, which yields the settings records that
// printersim::readJob is not asked for here, such as cut list and sharpening. records() is taken
// after walkJob(), which has to run over the job first.
std::vector<TallwindLexantoSettings> settingsOf(const std::vector<uint8_t>& job) {
    TallwindLexantoJobSettings reader;
    reader.setJob(job.data(), uint32_t(job.size()), true);
    reader.walkJob();
    return reader.records();
}

}  // namespace

// The picture encodes its own position, column in red and row in green, so a shifted page is
// caught by value. Its first dot lands at 5,7 and its last at 5 + 39, 7 + 29, while 4,7 is the
// margin dot just left of it.
TEST(RenderPipelineTest, APageBecomesAJobWithItsPictureAtThePrintableOffset) {
    FakeDevice device;
    device.settings.copies = 3;
    device.options["Sharpen"] = "HIGH";
    const DeviceInfo info = portrait(40, 30, 5, 7);
    RenderPipeline pipeline(info);
    pipeline.startDoc(device);
    renderPage(pipeline, device, info, [](uint32_t c, uint32_t r) {
        return Rgb{uint8_t(c), uint8_t(r), 99};
    });
    pipeline.endDoc(device);

    const auto job = printersim::readJob(device.spooled);
    ASSERT_EQ(job.errorCode, 0);
    EXPECT_EQ(job.mediaCode, 1u);
    ASSERT_EQ(job.pages.size(), 1u);
    const auto& page = job.pages[0];
    EXPECT_EQ(page.width, 50u);
    EXPECT_EQ(page.height, 44u);
    EXPECT_EQ(page.copies, 3u);
    EXPECT_EQ(pixelOf(page, 5, 7), (Rgb{0, 0, 99}));
    EXPECT_EQ(pixelOf(page, 5 + 39, 7 + 29), (Rgb{39, 29, 99}));
    EXPECT_EQ(pixelOf(page, 4, 7), kWhiteInk);

    const auto records = settingsOf(device.spooled);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].sharpeningLevel, 25);
    // The outer cuts lie 12 rows inside the sheet: at 12, and at 44 - 12 = 32 for a sheet 44 rows
    // high.
    EXPECT_EQ(records[0].cutList, (std::vector<uint16_t>{12, 32}));
    EXPECT_FALSE(pipeline.documentStarted());
}

// Paper and ribbon together choose the media code, and the bisect option adds cuts in the middle
// of the sheet. On the 6x8S paper the ON2CUT option adds none.
TEST(RenderPipelineTest, CutListsAndMediaByPaperAndSettings) {
    struct Case {
        const char* paper;
        const char* ribbon;
        const char* bisect;
        uint32_t media;
        std::vector<uint16_t> cuts;
    };
    // The sheet is 3024 rows high, so the last cut is 3024 - 12 = 3012. One middle cut falls at
    // 3024 / 2 = 1512; two fall 19 rows to either side of it, at 1493 and 1531, which leaves a
    // strip of 38 rows between the halves.
    const Case cases[] = {
        {"8x10", "Glossy", "ON2CUT", 1, {12, 1493, 1531, 3012}},
        {"8x10", "Matte", "ON1CUT", 2, {12, 1512, 3012}},
        {"8x10", "Glossy", "OFF", 1, {12, 3012}},
        {"8x12", "Matte", "ON2CUT", 4, {12, 1493, 1531, 3012}},
        {"6x8S", "Glossy", "ON2CUT", 1, {12, 3012}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.paper << " " << c.ribbon << " " << c.bisect);
        FakeDevice device;
        device.options = {
            {"PaperSize", c.paper}, {"RibbonType", c.ribbon}, {"BisectPage", c.bisect}};
        // 6x8S lies across the printer: a landscape page is not turned.
        if (std::string(c.paper) == "6x8S") device.settings.orientation = kDmOrientLandscape;
        // The painted area stays tiny while the paper gets its full size: the cuts follow the
        // height of the paper, and 16 x 12 dots are enough to produce a page.
        DeviceInfo info = portrait(16, 12);
        info.physWidth = 2400;
        info.physHeight = 3024;
        RenderPipeline pipeline(info);
        pipeline.startDoc(device);
        renderPage(pipeline, device, info, solid(kRedInk));
        pipeline.endDoc(device);
        const auto records = settingsOf(device.spooled);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].mediaCode, c.media);
        EXPECT_EQ(records[0].cutList, c.cuts);
    }
}

// A dot at column c, row r of the 30 x 20 surface is expected at column 19 - r, row c of the 20 x
// 30 sheet. A single green dot in a corner is enough to tell the direction of the turn.
TEST(RenderPipelineTest, ALandscapePageOnPortraitPaperIsTurnedClockwise) {
    FakeDevice device;
    device.settings.orientation = kDmOrientLandscape;
    const DeviceInfo info = portrait(30, 20);  // landscape surface: wider than high
    RenderPipeline pipeline(info);
    pipeline.startDoc(device);
    renderPage(pipeline, device, info,
               [](uint32_t c, uint32_t r) { return r == 0 && c == 0 ? kGreenInk : kWhiteInk; });
    pipeline.endDoc(device);
    const auto job = printersim::readJob(device.spooled);
    ASSERT_EQ(job.pages.size(), 1u);
    const auto& page = job.pages[0];
    EXPECT_EQ(page.width, 20u);
    EXPECT_EQ(page.height, 30u);
    // The first row became the rightmost column, its first pixel at the top.
    EXPECT_EQ(pixelOf(page, 19, 0), kGreenInk);
    // The green dot would be found here if the page were left unturned, or if rows and columns
    // were merely exchanged without the mirroring that makes it a quarter turn.
    EXPECT_EQ(pixelOf(page, 0, 0), kWhiteInk);
}

// Three copies of two pages make six prints in the order red, red, red, green, green, green, which
// fill three sheets in pairs. The middle sheet therefore mixes the two pages.
TEST(RenderPipelineTest, TwoUpPairsPagesAndCopiesOntoSheets) {
    FakeDevice device;
    device.options["PaperSize"] = "5x7";
    device.settings.copies = 3;
    device.settings.orientation = kDmOrientLandscape;  // not turned on a small paper
    const DeviceInfo info = portrait(8, 100, 0, 30);   // sheet: two 160-dot pages
    RenderPipeline pipeline(info);
    pipeline.startDoc(device);
    renderPage(pipeline, device, info, solid(kRedInk));
    renderPage(pipeline, device, info, solid(kGreenInk));
    pipeline.endDoc(device);

    const auto job = printersim::readJob(device.spooled);
    ASSERT_EQ(job.errorCode, 0);
    ASSERT_EQ(job.pages.size(), 3u);
    // Each entry is upper half, then lower half. The later page of a pair goes on top, so the red
    // and green pair reads green over red.
    const Rgb expected[3][2] = {{kRedInk, kRedInk}, {kGreenInk, kRedInk}, {kGreenInk, kGreenInk}};
    for (size_t sheet = 0; sheet < 3; ++sheet) {
        SCOPED_TRACE(sheet);
        const auto& page = job.pages[sheet];
        EXPECT_EQ(page.height, 320u);
        // The copies are already spread over the sheets by the pairing, so the job must not ask
        // the printer to repeat a sheet; 3 here would give nine sheets.
        EXPECT_EQ(page.copies, 1u);
        EXPECT_EQ(pixelOf(page, 4, 80), expected[sheet][0]);
        EXPECT_EQ(pixelOf(page, 4, 160 + 18 + 50), expected[sheet][1]);
        // Row 20 lies above the printable offset of 30 rows, so the upper margin has to stay white
        // even though both pages are solid ink.
        EXPECT_EQ(pixelOf(page, 4, 20), kWhiteInk);
    }
    // Printable area below the page top: one cut between the halves.
    const auto records = settingsOf(device.spooled);
    // On a sheet of 320 rows the outer cuts are 12 and 320 - 12 = 308, and 160 separates the two
    // pages of 160 rows.
    EXPECT_EQ(records[0].cutList, (std::vector<uint16_t>{12, 160, 308}));
}

// The third page has no partner and waits until endDoc, which must still print it, on a sheet of a
// single page's height. If endDoc dropped the waiting page, the job would have one sheet instead
// of two.
TEST(RenderPipelineTest, TheLastOfAnOddNumberOfTwoUpPagesPrintsAlone) {
    FakeDevice device;
    device.options["PaperSize"] = "6x8L";
    device.settings.orientation = kDmOrientLandscape;
    const DeviceInfo info = portrait(24, 10);
    RenderPipeline pipeline(info);
    pipeline.startDoc(device);
    for (const Rgb colour : {kRedInk, kGreenInk, kRedInk})
        renderPage(pipeline, device, info, solid(colour));
    pipeline.endDoc(device);
    const auto job = printersim::readJob(device.spooled);
    ASSERT_EQ(job.pages.size(), 2u);
    EXPECT_EQ(job.mediaCode, 3u);
    EXPECT_EQ(job.pages[0].height, 20u);
    EXPECT_EQ(pixelOf(job.pages[0], 3, 3), kGreenInk);
    // Row 13 is row 3 of the lower half, as a page here is 10 rows high. The first page, red, lies
    // there, below the green page that came after it.
    EXPECT_EQ(pixelOf(job.pages[0], 3, 13), kRedInk);
    EXPECT_EQ(job.pages[1].height, 10u);
    EXPECT_EQ(pixelOf(job.pages[1], 3, 3), kRedInk);
}

TEST(RenderPipelineTest, APackageRepeatsTheCroppedPageInEveryHole) {
    FakeDevice device;
    device.oem.printFormat = kPrintFormatPackage;
    device.oem.packageIndex = kCustomPackageIndex;
    device.oem.customPackage = 1;
    device.oem.holeCount = 3;
    device.oem.holes[0] = {0, 0, 20, 10};
    device.oem.holes[1] = {0, 20, 20, 10};
    // The hole would end at row 35 + 10 = 45 on a layout of 40 rows. It is left out as a whole,
    // while the two valid holes still print.
    device.oem.holes[2] = {0, 35, 20, 10};  // outside the page: dropped
    const DeviceInfo info = portrait(20, 40);
    RenderPipeline pipeline(info);
    pipeline.startDoc(device);
    ASSERT_TRUE(pipeline.packageMode());
    // Content 10 x 5 at (5, 5): scaled by two into each hole.
    renderPage(pipeline, device, info, [](uint32_t c, uint32_t r) {
        return c >= 5 && c < 15 && r >= 5 && r < 10 ? kGreenInk : kWhiteInk;
    });
    pipeline.endDoc(device);
    const auto job = printersim::readJob(device.spooled);
    ASSERT_EQ(job.pages.size(), 1u);
    const auto& page = job.pages[0];
    // The two corners of each hole are green only if the white around the content was cropped
    // first; an uncropped page scaled into the hole would leave them white. The dot at row top +
    // 10 is the first one below the hole, so it also catches a picture scaled too large.
    for (uint32_t top : {0u, 20u}) {
        EXPECT_EQ(pixelOf(page, 0, top), kGreenInk);
        EXPECT_EQ(pixelOf(page, 19, top + 9), kGreenInk);
        EXPECT_EQ(pixelOf(page, 10, top + 10), kWhiteInk);
    }
}

TEST(RenderPipelineTest, MonochromePagesCopyOneBytePerDotAndEraseToBlack) {
    FakeDevice device;
    device.settings.color = 1;
    DeviceInfo info = portrait(8, 4);
    // Has to match the colour setting above: renderPage writes one byte a dot for it, and a device
    // still reporting 24 bits would not fit that surface.
    info.bitsPerPixel = 8;
    RenderPipeline pipeline(info);
    pipeline.startDoc(device);
    renderPage(
        pipeline, device, info, [](uint32_t c, uint32_t) { return Rgb{uint8_t(c * 10)}; }, 4);
    pipeline.endDoc(device);
    EXPECT_EQ(device.lastEraseColour, 0u);
    const auto job = printersim::readJob(device.spooled);
    ASSERT_EQ(job.pages.size(), 1u);
    // The one byte of the dot, 7 * 10 = 70, is expected in all three printed channels. The painter
    // leaves the other two channels at zero, so they cannot be where the printed green and blue
    // come from.
    EXPECT_EQ(pixelOf(job.pages[0], 7, 3), (Rgb{70, 70, 70}));
}

// Ten rows in bands of eight: the first nextBand moves y to 8, and the second offers eight rows of
// which two belong to the page. rowsDone must then be 10 and not 16, and -1 in both coordinates
// tells the engine to stop.
TEST(RenderPipelineTest, BandsAreCountedOnlyUpToThePageEnd) {
    FakeDevice device;
    const DeviceInfo info = portrait(4, 10);
    RenderPipeline pipeline(info);
    pipeline.startDoc(device);
    std::vector<uint8_t> bits(4 * 3 * 8, 0);
    // Four dots of three bytes make a stride of 12, and eight such rows fill the 96 bytes exactly.
    BandSurface band{bits.data(), uint32_t(bits.size()), 12, 4, 8};
    pipeline.startPage(device, band);
    int32_t x = 0, y = 0;
    pipeline.nextBand(device, band, x, y);
    EXPECT_EQ(y, 8);
    pipeline.nextBand(device, band, x, y);
    EXPECT_EQ(x, -1);
    EXPECT_EQ(y, -1);
    EXPECT_EQ(pipeline.rowsDone(), 10u);
    // The same page sent once more finds it finished and sends nothing again.
    pipeline.sendPage(device, band);
    pipeline.endDoc(device);
    EXPECT_EQ(printersim::readJob(device.spooled).pages.size(), 1u);
}

// Comparing the size of the spool before and after the second startDoc shows that the start of the
// job is not written twice. The page and endDoc that follow check that the repeated call did not
// disturb the running document either.
TEST(RenderPipelineTest, ASecondStartOfTheDocumentWritesNothing) {
    FakeDevice device;
    const DeviceInfo info = portrait(4, 4);
    RenderPipeline pipeline(info);
    pipeline.startDoc(device);
    const size_t started = device.spooled.size();
    pipeline.startDoc(device);
    EXPECT_EQ(device.spooled.size(), started);
    renderPage(pipeline, device, info, solid(kRedInk));
    pipeline.endDoc(device);
    const auto job = printersim::readJob(device.spooled);
    EXPECT_EQ(job.errorCode, 0);
    EXPECT_EQ(job.pages.size(), 1u);
}

TEST(RenderPipelineTest, ANewDeviceBlockCarriesTheRunningDocumentOn) {
    FakeDevice device;
    const DeviceInfo info = portrait(6, 4);
    RenderPipeline first(info);
    first.startDoc(device);
    renderPage(first, device, info, solid(kRedInk));
    RenderPipeline second(info);
    // The new block never gets a startDoc of its own: the call hands it the running document. From
    // here on the second pipeline must render and end the document, and both pages have to land in
    // one job.
    second.takeDocumentFrom(first);
    EXPECT_TRUE(second.documentStarted());
    renderPage(second, device, info, solid(kGreenInk));
    second.endDoc(device);
    const auto job = printersim::readJob(device.spooled);
    ASSERT_EQ(job.pages.size(), 2u);
    EXPECT_EQ(pixelOf(job.pages[1], 0, 0), kGreenInk);
}

// Brightness 25 is added to each channel and held within the range of a byte: 10 becomes 35, 100
// becomes 125, and 240, which would reach 265, stops at 255.
TEST(RenderPipelineTest, ColourAdjustmentsReachThePrintedPage) {
    FakeDevice device;
    device.oem.adjustments[qxrender::kBrightness] = 25;
    const DeviceInfo info = portrait(4, 4);
    RenderPipeline pipeline(info);
    pipeline.startDoc(device);
    renderPage(pipeline, device, info, solid(Rgb{10, 240, 100}));
    pipeline.endDoc(device);
    const auto job = printersim::readJob(device.spooled);
    ASSERT_EQ(job.pages.size(), 1u);
    EXPECT_EQ(pixelOf(job.pages[0], 2, 2), (Rgb{35, 255, 125}));
}

namespace {

// The 64-bit FNV-1a hash: XOR with the byte first, then multiply, with unsigned overflow wrapping
// as the algorithm intends. The result depends on the order of the bytes as well as their values,
// so moved bytes are noticed too.
uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (uint8_t b : bytes) hash = (hash ^ b) * 0x100000001b3ull;
    return hash;
}

// Bytes that change along both axes and between neighbours, so a pixel moved,
// mixed up with its neighbour or given another channel's curve shows.
Rgb variedInk(uint32_t c, uint32_t r) {
    // The casts wrap the values modulo 256. Dot 0,0 is 0, 5, 91 and its right neighbour is 7, 18,
    // 91. The pinned hashes below were taken with this exact formula, so changing it means that
    // they no longer hold, even if the pipeline is unchanged.
    return Rgb{uint8_t(c * 7 + r * 3), uint8_t((c ^ r) * 13 + 5), uint8_t(c * r + 91)};
}

// Fills the whole array with seven different values, none of them zero and some negative, so that
// no adjustment is left neutral and two exchanged ones give another result. These values feed the
// pinned hashes as well.
void setAllAdjustments(OemDevMode& oem) {
    const int16_t values[kAdjustmentCount] = {9, -14, 17, -6, 11, -3, 22};
    std::copy(std::begin(values), std::end(values), oem.adjustments);
}

}  // namespace

// The spooled jobs of documents of every kind, pinned by their hashes: the
// rendering path may get faster, but not a byte of what it spools may change.
TEST(RenderPipelineTest, SpooledJobsStayByteForByteTheSame) {
    // setUp fills in both the device and the DeviceInfo, which starts out at its defaults, so each
    // case has to give it a size.
    struct Case {
        const char* name;
        std::function<void(FakeDevice&, DeviceInfo&)> setUp;
        int pages;
        int32_t bandRows;
        uint64_t expected;
    };
    const Case cases[] = {
        {"portrait, all seven adjustments",
         [](FakeDevice& d, DeviceInfo& info) {
             setAllAdjustments(d.oem);
             info = portrait(61, 45, 3, 2);
         },
         2, 7, 0xa6b63255785eba14ull},
        {"portrait, curves only",
         [](FakeDevice& d, DeviceInfo& info) {
             d.oem.adjustments[kBrightness] = -7;
             d.oem.adjustments[kGamma] = 12;
             d.oem.adjustments[kBlue] = 5;
             info = portrait(33, 20);
         },
         1, 16, 0x73c2796cda9835baull},
        {"portrait, no adjustment", [](FakeDevice&, DeviceInfo& info) { info = portrait(70, 37); },
         1, 9, 0x815b5efe61e26c6full},
        {"landscape, turned",
         [](FakeDevice& d, DeviceInfo& info) {
             setAllAdjustments(d.oem);
             d.settings.orientation = kDmOrientLandscape;
             // The paper is 83 + 2 * 4 = 91 by 51 + 2 * 6 = 63 dots, so the turn works with
             // unequal sides and unequal margins, and a mix-up of either changes the hash.
             info = portrait(83, 51, 4, 6);
         },
         2, 16, 0x14261005d19f85e6ull},
        {"package",
         [](FakeDevice& d, DeviceInfo& info) {
             setAllAdjustments(d.oem);
             d.oem.printFormat = kPrintFormatPackage;
             d.oem.packageIndex = kCustomPackageIndex;
             d.oem.customPackage = 1;
             d.oem.holeCount = 3;
             d.oem.holes[0] = {2, 1, 40, 30};
             d.oem.holes[1] = {5, 40, 20, 35};
             d.oem.holes[2] = {30, 70, 17, 9};
             // The three holes lie within 50 x 90 and do not overlap: the lowest ends at row 70 +
             // 9 = 79 and the widest at column 2 + 40 = 42. None of them is dropped, so all three
             // contribute to the hash.
             info = portrait(50, 90);
         },
         1, 16, 0x50f8575ff8f06a62ull},
        {"package on small paper, turned",
         [](FakeDevice& d, DeviceInfo& info) {
             d.options["PaperSize"] = "5x7";
             d.oem.printFormat = kPrintFormatPackage;
             d.oem.packageIndex = kCustomPackageIndex;
             d.oem.customPackage = 1;
             d.oem.holeCount = 2;
             d.oem.holes[0] = {0, 0, 30, 20};
             d.oem.holes[1] = {3, 25, 25, 30};
             info = portrait(35, 60);
         },
         1, 16, 0xd5a8a93fbd0dd3eeull},
        {"two-up",
         [](FakeDevice& d, DeviceInfo& info) {
             setAllAdjustments(d.oem);
             d.options["PaperSize"] = "5x7";
             d.settings.orientation = kDmOrientLandscape;
             // Three pages of three copies are nine prints, an odd number, so the job contains
             // paired sheets as well as a page that is left alone at the end.
             d.settings.copies = 3;
             info = portrait(19, 40, 0, 6);
         },
         3, 16, 0x9de4d48f4154a511ull},
        {"grey",
         [](FakeDevice& d, DeviceInfo& info) {
             setAllAdjustments(d.oem);
             d.settings.color = 1;
             info = portrait(29, 13);
             info.bitsPerPixel = 8;
         },
         // Each grey dot prints as its adjusted colour.
         1, 5, 0xaec0f54debbc3424ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice device;
        DeviceInfo info;
        c.setUp(device, info);
        RenderPipeline pipeline(info);
        pipeline.startDoc(device);
        for (int page = 0; page < c.pages; ++page) {
            // Each page is painted one column further along than the one before, so a page printed
            // twice, or in the wrong order, changes the hash.
            renderPage(
                pipeline, device, info,
                [page](uint32_t col, uint32_t row) { return variedInk(col + page, row); },
                c.bandRows);
        }
        pipeline.endDoc(device);
        // The actual hash is shown in hexadecimal on a failure, in the same form as the constants
        // in the table.
        EXPECT_EQ(fnv1a(device.spooled), c.expected) << std::hex << fnv1a(device.spooled);
    }
}

// Whole pages, as a photo lab prints them, pinned by their hashes: the wide paths
// of the colour adjustment, the split into planes, the turn and the package
// layout only run on rows and holes of this size.
TEST(RenderPipelineTest, FullSizePagesStayByteForByteTheSame) {
    // The paper goes to the constructor of the fake device, and the geometry is fixed in the
    // table, so here setUp touches just the device.
    struct Case {
        const char* name;
        const char* paper;
        std::function<void(FakeDevice&)> setUp;
        DeviceInfo info;
        int32_t bandRows;
        uint64_t expected;
    };
    // Builds the setUp function for a package that is not a custom one: it gives an index and no
    // holes, so the layout has to come from the paper. The same index is used on both papers, with
    // 15 holes on one and 12 on the other by the names of the cases.
    auto passport = [](bool adjusted) {
        return [adjusted](FakeDevice& d) {
            if (adjusted) setAllAdjustments(d.oem);
            d.oem.printFormat = kPrintFormatPackage;
            d.oem.packageIndex = 15;
        };
    };
    // Cases that differ just in the band height carry the same hash, because the split into bands
    // must leave no trace in the job. At 3624 rows the last band is a partial one with either
    // height: 3624 = 14 * 256 + 40 = 56 * 64 + 40.
    const Case cases[] = {
        {"portrait, all seven adjustments", "8x12", [](FakeDevice& d) { setAllAdjustments(d.oem); },
         portrait(2464, 3624), 256, 0x47638ec30b0495f0ull},
        {"portrait, curves only, odd width", "8x12",
         [](FakeDevice& d) {
             // With 901 rows in bands of 100, the tenth band holds a single page row. Together
             // with the odd width this covers the ends of rows and pages at full size.
             d.oem.adjustments[kBrightness] = -7;
             d.oem.adjustments[kGamma] = 12;
             d.oem.adjustments[kBlue] = 5;
         },
         portrait(1203, 901, 5, 3), 100, 0x4d546e2e421dd9dbull},
        {"landscape, all seven adjustments", "8x12",
         [](FakeDevice& d) {
             setAllAdjustments(d.oem);
             d.settings.orientation = kDmOrientLandscape;
         },
         portrait(3624, 2464), 256, 0xc4656bfc92cbd6aaull},
        {"landscape, all seven adjustments, odd sizes", "8x12",
         [](FakeDevice& d) {
             // Both sides are odd, and 1003 rows in bands of 37 leave four rows for the last band
             // (27 * 37 = 999), so the turn has to cope with blocks that do not fill up evenly.
             setAllAdjustments(d.oem);
             d.settings.orientation = kDmOrientLandscape;
         },
         portrait(1211, 1003, 2, 4), 37, 0x70a8866b84c888b6ull},
        {"passport package of 8x12 (15 holes), all seven adjustments", "8x12", passport(true),
         portrait(2464, 3624), 256, 0xd4f82815508d6b01ull},
        {"passport package of LETTER (12 holes)", "LETTER", passport(false), portrait(2464, 3624),
         256, 0x120051ad758a1e24ull},
        // Bands of 64 rows, as Unidrv may choose them: the same jobs as at 256.
        {"portrait, all seven adjustments, bands of 64", "8x12",
         [](FakeDevice& d) { setAllAdjustments(d.oem); }, portrait(2464, 3624), 64,
         0x47638ec30b0495f0ull},
        {"landscape, all seven adjustments, bands of 64", "8x12",
         [](FakeDevice& d) {
             setAllAdjustments(d.oem);
             d.settings.orientation = kDmOrientLandscape;
         },
         portrait(3624, 2464), 64, 0xc4656bfc92cbd6aaull},
        {"passport package of 8x12, all seven adjustments, bands of 64", "8x12", passport(true),
         portrait(2464, 3624), 64, 0xd4f82815508d6b01ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice device(c.paper);
        c.setUp(device);
        RenderPipeline pipeline(c.info);
        pipeline.startDoc(device);
        renderPage(pipeline, device, c.info, variedInk, c.bandRows);
        pipeline.endDoc(device);
        EXPECT_EQ(fnv1a(device.spooled), c.expected) << std::hex << fnv1a(device.spooled);
    }
}

// A package page is laid out straight into the job's planes (turned there on
// small paper) when its holes allow it, and the long way when they overlap; two
// pages each, so that the page images kept from page to page serve the second.
// Either way the printed page is the page drawn hole by hole, turned on small paper.
TEST(RenderPipelineTest, PackagePagesPrintTheHolesDrawnOneByOne) {
    struct Case {
        const char* name;
        const char* paper;
        std::vector<OemHole> holes;
    };
    // The first and third layouts have holes that keep clear of each other; 46 + 40 = 86 even
    // touches the right edge of the page. In the second, the holes share columns 30 to 61 and rows
    // 30 to 52, and in the fourth columns and rows 20 to 59.
    const Case cases[] = {
        {"side by side",
         "8x10",
         {{2, 3, 40, 30}, {44, 3, 40, 30}, {2, 40, 82, 50}, {5, 95, 30, 20}}},
        {"overlapping", "8x10", {{2, 3, 60, 50}, {30, 30, 50, 60}}},
        {"small paper", "6x8S", {{0, 0, 45, 30}, {46, 0, 40, 70}, {3, 75, 80, 40}}},
        {"small paper, overlapping", "6x8S", {{0, 0, 60, 60}, {20, 20, 60, 60}}},
    };
    const DeviceInfo info = portrait(86, 121);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice device;
        device.options["PaperSize"] = c.paper;
        device.oem.printFormat = kPrintFormatPackage;
        device.oem.packageIndex = kCustomPackageIndex;
        device.oem.customPackage = 1;
        device.oem.holeCount = int16_t(c.holes.size());
        // The same holes once more, in the form TransformImage takes, so that the expected picture
        // is laid out from the numbers the device was given. The casts to unsigned 16 bits need
        // holes with no negative value.
        std::vector<PlacementRect> rects;
        for (size_t i = 0; i < c.holes.size(); ++i) {
            device.oem.holes[i] = c.holes[i];
            rects.push_back({uint16_t(c.holes[i].x), uint16_t(c.holes[i].y),
                             uint16_t(c.holes[i].width), uint16_t(c.holes[i].height)});
        }
        RenderPipeline pipeline(info);
        pipeline.startDoc(device);
        for (int page = 0; page < 2; ++page) {
            renderPage(pipeline, device, info,
                       [page](uint32_t col, uint32_t row) { return variedInk(col + page, row); });
        }
        pipeline.endDoc(device);
        const auto job = printersim::readJob(device.spooled);
        ASSERT_EQ(job.pages.size(), 2u);
        const bool small = std::string(c.paper) == "6x8S";
        for (int page = 0; page < 2; ++page) {
            // Rebuilds the page as it was painted, including the shift by page number, on a canvas
            // of three bytes a dot and no padding between rows.
            QXImage source({kImageInterleavedA, 24, info.horzRes, info.vertRes});
            for (uint32_t r = 0; r < info.vertRes; ++r) {
                for (uint32_t col = 0; col < info.horzRes; ++col) {
                    const Rgb ink = variedInk(col + uint32_t(page), r);
                    std::copy(ink.begin(), ink.end(),
                              source.canvas().begin() + (size_t{r} * info.horzRes + col) * 3);
                }
            }
            QXImage laidOut({kImageInterleavedA, 24, info.horzRes, info.vertRes});
            // Has to be set before TransformImage runs: with the layout in one pass switched off,
            // the expected image is drawn hole by hole and does not depend on the shortcut being
            // tested.
            laidOut.setLayoutInOnePass(false);
            ASSERT_EQ(TransformImage({kTransform, rects}, source, laidOut), kTransformDone);
            QXImage turned({kImageInterleavedA, 24, info.vertRes, info.horzRes});
            if (small) {
                // The laid-out page is taller than wide and the single rectangle is wider than
                // tall, so TransformImage turns it to fit, 86 x 121 into 121 x 86. kNoCrop keeps
                // the white around the holes; cropped away, it would shift and scale the page.
                ASSERT_EQ(TransformImage({kTransform | kNoCrop,
                                          {{0, 0, uint16_t(info.vertRes), uint16_t(info.horzRes)}}},
                                         laidOut, turned),
                          kTransformDone);
            }
            const QXImage& expected = small ? turned : laidOut;
            EXPECT_EQ(job.pages[page].width, expected.width());
            // Given both ends of both ranges, std::equal also fails when the lengths differ, so a
            // page of the wrong height is caught here.
            EXPECT_TRUE(std::equal(job.pages[page].rgb.begin(), job.pages[page].rgb.end(),
                                   expected.canvas().begin(), expected.canvas().end()))
                << "page " << page;
        }
    }
}

// Band rows padded to four bytes, as a 24-bit surface of a width of 5 dots has
// them: red +25 moves red alone, on every row.
TEST(RenderPipelineTest, ColourAdjustmentKeepsChannelsOnPaddedRows) {
    FakeDevice device;
    device.oem.adjustments[kRed] = 25;
    const DeviceInfo info = portrait(5, 6);
    RenderPipeline pipeline(info);
    pipeline.startDoc(device);
    // Five dots take 15 bytes, and one byte pads the row to 16. If the adjustment ran over the
    // band as one unbroken run of dots, each row after the first would slip by a further channel,
    // and red +25 would hit green or blue.
    constexpr int32_t kStride = 16, kBandRows = 3;
    std::vector<uint8_t> bits(kStride * kBandRows);
    BandSurface band{bits.data(), uint32_t(bits.size()), kStride, 5, kBandRows};
    pipeline.startPage(device, band);
    int32_t x = 0, y = 0;
    RenderPipeline::startBanding(x, y);
    while (x != -1) {
        for (int32_t r = 0; r < kBandRows; ++r) {
            for (int32_t c = 0; c < 5; ++c)
                std::copy_n(kRedInk.begin(), 3, &bits[r * kStride + 3 * c]);
        }
        pipeline.nextBand(device, band, x, y);
    }
    pipeline.endDoc(device);

    uint8_t expected[3] = {kRedInk[0], kRedInk[1], kRedInk[2]};
    AdjustColors(device.oem, expected, 3);
    // Makes sure that the adjustment changes red at all; otherwise the comparison below would also
    // pass for a pipeline that ignores it.
    ASSERT_NE(expected[0], kRedInk[0]);
    const auto job = printersim::readJob(device.spooled);
    ASSERT_EQ(job.pages.size(), 1u);
    for (uint32_t row = 0; row < 6; ++row) {
        for (uint32_t column = 0; column < 5; ++column) {
            // Only the red value comes from AdjustColors. Green and blue are compared with the
            // unadjusted ink, so a leak into another channel fails even if AdjustColors itself had
            // it.
            EXPECT_EQ(pixelOf(job.pages[0], column, row),
                      (Rgb{expected[0], kRedInk[1], kRedInk[2]}))
                << column << "," << row;
        }
    }
}

// Every band layout the engine hands over (rows top-down or bottom-up, padded
// to their stride, or narrower than the page) prints the picture as the two
// colour stages make it, turned where the page is turned; what a narrow band
// does not reach is white, not adjusted white. Pages wide enough for the wide
// paths, with rows that end in pixels no register fills.
TEST(RenderPipelineTest, AdjustedPagesPrintTheTwoStagesWhateverTheBandLayout) {
    constexpr uint32_t kWidth = 150, kHeight = 97;
    constexpr int32_t kBandRows = 20;
    struct Layout {
        const char* name;
        int32_t stride;  // bytes from a row to the next, negative for bottom-up
        int32_t bandWidth;
    };
    // The strides come to 450, -450, 457, -460 and 360 bytes. The narrower band has 120 dots of
    // the page's 150, so columns 120 to 149 are never painted.
    const Layout layouts[] = {
        {"top-down", 3 * kWidth, kWidth},
        {"bottom-up", -3 * int32_t(kWidth), kWidth},
        {"padded rows", 3 * kWidth + 7, kWidth},
        {"padded bottom-up rows", -3 * int32_t(kWidth) - 10, kWidth},
        {"narrower band", 3 * (kWidth - 30), kWidth - 30},
    };
    // The defaults go in first and the seven adjustments on top. The tables are built once, since
    // the ten combinations of layout and orientation use the same adjustments.
    OemDevMode adjusted{};
    DefaultOemDevMode(adjusted);
    setAllAdjustments(adjusted);
    ColorTables tables;
    BuildSaturationMatrix(tables, adjusted);
    InitColorLut(tables);
    BuildColorCurves(tables, adjusted);
    for (const bool landscape : {false, true}) {
        for (const Layout& layout : layouts) {
            SCOPED_TRACE(testing::Message() << layout.name << (landscape ? ", landscape" : ""));
            FakeDevice device("8x12");
            device.oem = adjusted;
            if (landscape) device.settings.orientation = kDmOrientLandscape;
            const DeviceInfo info = portrait(kWidth, kHeight);
            RenderPipeline pipeline(info);
            pipeline.startDoc(device);
            const size_t rowSpan = size_t(std::abs(layout.stride));
            std::vector<uint8_t> bits(rowSpan * kBandRows);
            // A negative stride means that the first row of the picture is the last one in memory.
            // With -460 and 20 rows, scan0 lies 19 * 460 = 8740 bytes in, and row 19 comes out at
            // the start of the buffer. Pointing scan0 at the start instead would send the rows out
            // of the buffer.
            uint8_t* const scan0 =
                layout.stride > 0 ? bits.data() : bits.data() + rowSpan * (kBandRows - 1);
            const BandSurface band{scan0, uint32_t(bits.size()), layout.stride, layout.bandWidth,
                                   kBandRows};
            pipeline.startPage(device, band);
            int32_t x = 0, y = 0;
            RenderPipeline::startBanding(x, y);
            while (x != -1) {
                for (int32_t r = 0; r < kBandRows; ++r) {
                    for (int32_t c = 0; c < layout.bandWidth; ++c) {
                        const Rgb ink = variedInk(uint32_t(c), uint32_t(y + r));
                        std::copy(ink.begin(), ink.end(), scan0 + r * layout.stride + 3 * c);
                    }
                }
                pipeline.nextBand(device, band, x, y);
            }
            pipeline.endDoc(device);

            const auto job = printersim::readJob(device.spooled);
            ASSERT_EQ(job.pages.size(), 1u);
            const printersim::PrintedPage& page = job.pages[0];
            ASSERT_EQ(page.width, landscape ? kHeight : kWidth);
            // Wrong dots are counted and reported once, as a check on each of the 150 * 97 = 14550
            // dots would flood the output of a failure.
            size_t wrong = 0;
            for (uint32_t r = 0; r < kHeight; ++r) {
                for (uint32_t c = 0; c < kWidth; ++c) {
                    // Columns beyond the band keep plain white, which must not go through the
                    // colour stages. For the others the order matters: the saturation matrix mixes
                    // the channels first, and the curves are then applied to its result.
                    Rgb expected = kWhiteInk;
                    if (int32_t(c) < layout.bandWidth) {
                        expected = variedInk(c, r);
                        ApplySaturationMatrix(tables, expected.data(), 3, kOrderRGB);
                        ApplyColorLut(tables, expected.data(), 3, kOrderRGB);
                    }
                    // Turned clockwise: row r becomes column kHeight - 1 - r.
                    const Rgb printed =
                        landscape ? pixelOf(page, kHeight - 1 - r, c) : pixelOf(page, c, r);
                    wrong += printed != expected;
                }
            }
            EXPECT_EQ(wrong, 0u);
        }
    }
}

// The page image lives on from page to page: what the bands of the next page
// do not reach (a narrower band, a page ended early) is white, not the last page.
TEST(RenderPipelineTest, AReusedPageImageIsWhiteWhereTheBandsDidNotReach) {
    FakeDevice device;
    const DeviceInfo info = portrait(8, 6);
    RenderPipeline pipeline(info);
    pipeline.startDoc(device);
    renderPage(pipeline, device, info, solid(kRedInk));

    // The second page gets bands of 5 dots by 3 rows on a page of 8 by 6, after a first page that
    // was red all over, so any leftover of the old image shows as red.
    std::vector<uint8_t> bits(5 * 3 * 3);
    BandSurface narrow{bits.data(), uint32_t(bits.size()), 15, 5, 3};
    pipeline.startPage(device, narrow);
    for (size_t i = 0; i < bits.size(); i += 3) std::copy_n(kGreenInk.begin(), 3, &bits[i]);
    // No nextBand comes before it: sendPage itself has to take the rows of the current band and
    // then finish the page, although rows 3 to 5 were never delivered.
    pipeline.sendPage(device, narrow);
    pipeline.endDoc(device);

    const auto job = printersim::readJob(device.spooled);
    ASSERT_EQ(job.pages.size(), 2u);
    const auto& second = job.pages[1];
    // The last dot the band covers. The four white dots after it lie to its right, in columns 5
    // and 7, and below it, in rows 3 and 5.
    EXPECT_EQ(pixelOf(second, 4, 2), kGreenInk);
    EXPECT_EQ(pixelOf(second, 5, 0), kWhiteInk);
    EXPECT_EQ(pixelOf(second, 7, 2), kWhiteInk);
    EXPECT_EQ(pixelOf(second, 0, 3), kWhiteInk);
    EXPECT_EQ(pixelOf(second, 7, 5), kWhiteInk);
}

namespace {

// A sheet as the printing rules give it: the paper, white but where the image
// lies.
struct Sheet {
    uint32_t width = 0, height = 0, copies = 1;
    std::vector<Rgb> dots;

    // Starts out white all over, so whatever a test does not place counts as expected bare paper.
    // The product is widened before it is formed, as it is in at(), which does no range check.
    Sheet(uint32_t w, uint32_t h) : width(w), height(h), dots(size_t{w} * h, kWhiteInk) {}
    Rgb& at(uint32_t column, uint32_t row) { return dots[size_t{row} * width + column]; }
    const Rgb& at(uint32_t column, uint32_t row) const {
        return dots[size_t{row} * width + column];
    }
};

// A quarter turn clockwise: the first row becomes the rightmost column.
Sheet turnedClockwise(const Sheet& image) {
    // The sides are exchanged, and the dot at c, r goes to column height - 1 - r, row c. In an
    // image 3 wide and 2 high, the first dot goes to 1,0 and the last one, 2,1, to 0,2.
    Sheet turned(image.height, image.width);
    for (uint32_t r = 0; r < image.height; ++r) {
        for (uint32_t c = 0; c < image.width; ++c)
            turned.at(image.height - 1 - r, c) = image.at(c, r);
    }
    return turned;
}

// The image has to fit on the paper at that place: nothing is clipped, and at() does not stop a
// column from running over into the next row.
void placeOn(Sheet& paper, const Sheet& image, uint32_t x, uint32_t y) {
    for (uint32_t r = 0; r < image.height; ++r) {
        for (uint32_t c = 0; c < image.width; ++c) paper.at(x + c, y + r) = image.at(c, r);
    }
}

// What printed differs from the sheets: empty when every dot is right.
std::string differenceOf(const std::vector<Sheet>& expected, const printersim::ReadJob& job) {
    // An unreadable job or another number of sheets ends the comparison at once, since the sheets
    // could not be matched one to one.
    if (job.errorCode != 0) return "the job reads back as error " + std::to_string(job.errorCode);
    if (job.pages.size() != expected.size()) {
        return std::to_string(job.pages.size()) + " sheets printed, " +
               std::to_string(expected.size()) + " expected";
    }
    std::string difference;
    for (size_t i = 0; i < expected.size(); ++i) {
        const printersim::PrintedPage& page = job.pages[i];
        const Sheet& want = expected[i];
        if (page.width != want.width || page.height != want.height || page.copies != want.copies) {
            difference += "sheet " + std::to_string(i) + ": " + std::to_string(page.width) + "x" +
                          std::to_string(page.height) + " x" + std::to_string(page.copies) +
                          " printed, " + std::to_string(want.width) + "x" +
                          std::to_string(want.height) + " x" + std::to_string(want.copies) +
                          " expected; ";
            // Dots are compared only between sheets of equal size, as pixelOf would otherwise read
            // at the wrong places or past the end. The remaining sheets are still compared, so one
            // run reports all the sheets that differ.
            continue;
        }
        size_t wrong = 0;
        for (uint32_t r = 0; r < want.height; ++r) {
            for (uint32_t c = 0; c < want.width; ++c) wrong += pixelOf(page, c, r) != want.at(c, r);
        }
        if (wrong > 0) {
            difference += "sheet " + std::to_string(i) + ": " + std::to_string(wrong) + " of " +
                          std::to_string(want.dots.size()) + " dots wrong; ";
        }
    }
    return difference;
}

// Never white: a page painted with it is its own content.
Rgb hostileInk(uint32_t column, uint32_t row, int page) {
    // The first dot is 40, 90, 0 on page 0 and 90, 90, 0 on page 1, so pages that change places
    // are told apart by red alone.
    return {uint8_t(40 + 7 * column + row + 50 * page), uint8_t(90 + 11 * row),
            uint8_t(13 * column + 3 * row)};
}

// The remainder keeps the grey at 249 or below, so no dot can be taken for white paper. Dot 3,2 of
// page 0 is 21 + 26 = 47.
uint8_t hostileGrey(uint32_t column, uint32_t row, int page) {
    return uint8_t((7 * column + 13 * row + 60 * page) % 250);
}

// The picture of a page as drawn, at the device's size.
using PagePicture = std::function<Sheet(const DeviceInfo& info, int page)>;

PagePicture wholeInk() {
    return [](const DeviceInfo& info, int page) {
        Sheet picture(info.horzRes, info.vertRes);
        for (uint32_t r = 0; r < info.vertRes; ++r) {
            for (uint32_t c = 0; c < info.horzRes; ++c) picture.at(c, r) = hostileInk(c, r, page);
        }
        return picture;
    };
}

PagePicture wholeGrey() {
    return [](const DeviceInfo& info, int page) {
        Sheet picture(info.horzRes, info.vertRes);
        for (uint32_t r = 0; r < info.vertRes; ++r) {
            for (uint32_t c = 0; c < info.horzRes; ++c) {
                const uint8_t g = hostileGrey(c, r, page);
                // The grey is stored in three equal channels, so that the picture can be compared
                // with the printed colour as it stands, while paint() takes its first byte for an
                // 8-bit surface.
                picture.at(c, r) = {g, g, g};
            }
        }
        return picture;
    };
}

// Ink in a block 20 dots wide and 10 high at 3,5, white around it.
PagePicture inkBlock() {
    // The page must be at least 23 dots wide and 15 high, as at() checks nothing. The ink is
    // counted from the block's own corner, so the expected layouts can index it from 0,0 whatever
    // its place on the page.
    return [](const DeviceInfo& info, int page) {
        Sheet picture(info.horzRes, info.vertRes);
        for (uint32_t r = 5; r < 15; ++r) {
            for (uint32_t c = 3; c < 23; ++c) picture.at(c, r) = hostileInk(c - 3, r - 5, page);
        }
        return picture;
    };
}

// The ink block of inkBlock() in a package's one hole of 20 x 40 at 0,0 on a
// 30 x 40 portrait layout: as the block lies wider than the hole, it is turned a
// quarter clockwise, and scaled by 2 it fills the hole.
Sheet inkBlockInTallHole() {
    // The layout has the size of the whole paper, 26 + 4 by 36 + 4 dots, not of the printable
    // area. Its dot 19,0 shows the first dot of the block and 0,39 the last one, 19,9; each dot of
    // the block covers 2 x 2 dots.
    Sheet layout(30, 40);
    for (uint32_t row = 0; row < 40; ++row) {
        for (uint32_t column = 0; column < 20; ++column) {
            // Turned: layout column 19 - k shows scaled block row k, layout row i
            // scaled block column i.
            layout.at(column, row) = hostileInk(row / 2, (19 - column) / 2, 0);
        }
    }
    return layout;
}

// The same block in a hole of 40 x 20 at 0,0 on a 40 x 30 layout: it lies as the
// hole does, and scaled by 2 it fills it.
Sheet inkBlockInWideHole() {
    // No turn is needed, so halving the position is enough: layout dot 39,19 shows block dot 19,9.
    // Columns run to the full 40 of the paper, and rows 20 to 29 stay white.
    Sheet layout(40, 30);
    for (uint32_t row = 0; row < 20; ++row) {
        for (uint32_t column = 0; column < 40; ++column) {
            layout.at(column, row) = hostileInk(column / 2, row / 2, 0);
        }
    }
    return layout;
}

// A band surface of any depth, rows padded to four bytes as GDI pads them.
struct HostileSurface {
    std::vector<uint8_t> bits;
    BandSurface band;

    // The band points into the bits of this same object, so a copy would still point at the buffer
    // of the original.
    HostileSurface(uint32_t width, uint32_t bitsPerPixel, int32_t rows) {
        // Rounds the row up to whole 32-bit words: 6 dots of 24 bits are 144 bits, (144 + 31) / 32
        // = 5 words, 20 bytes of which 18 hold dots. A width or depth of zero gives a stride of 0.
        const auto stride = int32_t((uint64_t{width} * bitsPerPixel + 31) / 32 * 4);
        // At least four bytes a row are kept even for a stride of 0, so the pipeline always gets a
        // buffer that exists. The fill is neither white nor black, so padding or unpainted dots
        // that get printed stand out.
        bits.assign(size_t(std::max(stride, 4)) * size_t(rows), 0x55);
        band = {bits.data(), uint32_t(bits.size()), stride, int32_t(width), rows};
        band.bitsPerPixel = bitsPerPixel;
    }

    // The picture's rows [firstRow, firstRow + rows) into the band, grey as its
    // first byte; a depth the pipeline refuses gets bytes of any kind.
    void paint(const Sheet& picture, uint32_t firstRow) {
        const uint32_t dotBytes = band.bitsPerPixel == 24 ? 3 : 1;
        if (band.bitsPerPixel != 24 && band.bitsPerPixel != 8) return;
        // Stops at the end of the picture. The rows below it in the last band keep what the band
        // before left there, so a pipeline that read too far would print old rows: with 26 rows in
        // bands of 7, the last two rows of the fourth band still hold page rows 19 and 20.
        for (int32_t r = 0; r < band.height && firstRow + uint32_t(r) < picture.height; ++r) {
            for (uint32_t c = 0; c < picture.width && c < uint32_t(band.width); ++c) {
                const Rgb& ink = picture.at(c, firstRow + uint32_t(r));
                std::copy_n(ink.begin(), dotBytes,
                            &bits[size_t(r) * size_t(band.stride) + c * dotBytes]);
            }
        }
    }
};

// One document a hostile caller hands over: the device, its settings, the
// pages and where a device reset falls, and either the sheets the printing rules
// give or the entry that must refuse it.
struct HostileDocument {
    std::string name;
    DeviceInfo info;
    std::function<void(FakeDevice&)> setUp;
    PagePicture picture;
    // A picture function gets the page number, so documents of several pages can show different
    // ink on each.
    int pages = 1;
    // The surfaces' depth when it is not the device's; the bands after the page's
    // start may take another still.
    uint32_t surfaceBits = 0, bandBits = 0;
    // The bands' row stride when it is not the one GDI makes.
    int32_t bandStride = 0;
    // After this page a new device block takes the document over (-1: none).
    int resetAfterPage = -1;
    // The sheets, or the refusal: the entry, the error and a part of its text.
    std::function<std::vector<Sheet>(const DeviceInfo&, const PagePicture&)> sheets = nullptr;
    // Decides how the document is judged. Left null, the document must print, and sheets has to be
    // set, because the test calls it. Given a name, the refusal and its text are compared, and
    // sheets is not used.
    const char* refusingEntry = nullptr;
    PipelineError refusal = kErrDeviceDepth;
    std::string refusalText = "";
};

// Keeps what is needed after the device and the pipeline are gone. A null refusingEntry means that
// nothing was thrown, and the error then says nothing.
struct HostileOutcome {
    const char* refusingEntry = nullptr;
    vrk::Error error;
    std::vector<uint8_t> spooled;
    uint32_t erasedTo = 0;
};

// Prints the document as the engine would and notes the entry about to be called, so that a thrown
// vrk::Error can be put down to the right one. Exceptions of other types are not caught and fail
// the test.
HostileOutcome printHostile(const HostileDocument& doc) {
    HostileOutcome outcome;
    FakeDevice device;
    doc.setUp(device);
    // Held through a pointer because a device reset replaces the pipeline in the middle of the
    // document.
    auto pipeline = std::make_unique<RenderPipeline>(doc.info);
    const char* entry = "startDoc";
    constexpr int32_t kBandRows = 7;
    try {
        pipeline->startDoc(device);
        for (int page = 0; page < doc.pages; ++page) {
            const Sheet picture = doc.picture(doc.info, page);
            const uint32_t bits = doc.surfaceBits != 0 ? doc.surfaceBits : doc.info.bitsPerPixel;
            // The page is started with one surface and its bands come from another. That lets a
            // document change the depth or stride after startPage has accepted the page, so that
            // nextBand has to look at each band itself.
            HostileSurface surface(doc.info.horzRes, bits, kBandRows);
            HostileSurface bands(doc.info.horzRes, doc.bandBits != 0 ? doc.bandBits : bits,
                                 kBandRows);
            // Just the stated stride changes; the buffer keeps the size for padded rows. For 6
            // dots of 24 bits, a stride of 12 is less than the 18 bytes of a row, so neighbouring
            // rows overlap.
            if (doc.bandStride != 0) bands.band.stride = doc.bandStride;
            entry = "startPage";
            pipeline->startPage(device, surface.band);
            int32_t x = 0, y = 0;
            RenderPipeline::startBanding(x, y);
            entry = "nextBand";
            while (x != -1) {
                bands.paint(picture, uint32_t(y));
                pipeline->nextBand(device, bands.band, x, y);
            }
            if (page == doc.resetAfterPage) {
                auto next = std::make_unique<RenderPipeline>(doc.info);
                // The new block takes the document over while the old one still exists; the
                // assignment after it destroys the old one. From then on the later pages, endDoc
                // and abandonDoc go to the new block.
                next->takeDocumentFrom(*pipeline);
                pipeline = std::move(next);
            }
        }
        entry = "endDoc";
        pipeline->endDoc(device);
    } catch (const vrk::Error& error) {
        outcome.refusingEntry = entry;
        outcome.error = error;
        // Reached with whichever block holds the document at that moment. The spool is copied
        // after it, so the result also includes anything that abandoning the document may have
        // written.
        pipeline->abandonDoc();
    }
    outcome.spooled = device.spooled;
    outcome.erasedTo = device.lastEraseColour;
    return outcome;
}

// The plain page as the rules place it: at its offset on the paper.
std::vector<Sheet> onThePaper(const DeviceInfo& info, const PagePicture& picture) {
    // Draws page 0 alone, so it fits documents of one page.
    Sheet paper(uint32_t(info.physWidth), uint32_t(info.physHeight));
    placeOn(paper, picture(info, 0), uint32_t(info.physOffsetX), uint32_t(info.physOffsetY));
    return {paper};
}

// A page on a small paper, portrait, turned: its geometry is turned too.
Sheet turnedOnThePaper(const DeviceInfo& info, const Sheet& page) {
    // Sides and offsets are exchanged along with the page. A page of 9 x 5 at 1,2 on paper of 11 x
    // 9 becomes 5 x 9 at 2,1 on 9 x 11. Exchanging the offsets is enough because portrait() makes
    // opposite margins equal.
    Sheet paper(uint32_t(info.physHeight), uint32_t(info.physWidth));
    placeOn(paper, turnedClockwise(page), uint32_t(info.physOffsetY), uint32_t(info.physOffsetX));
    return paper;
}

}  // namespace

// Documents of every kind the Unidrv core can hand over, as a hostile caller
// picks them: each prints the sheets the printing rules give, or is refused at
// the entry that cannot print it, with nothing of it printed.
TEST(RenderPipelineTest, HostileDocumentsPrintTheirPictureOrAreRefused) {
    auto customPackage = [](const char* paper, bool landscape, OemHole hole = {0, 0, 20, 40}) {
        return [paper, landscape, hole](FakeDevice& d) {
            d.options["PaperSize"] = paper;
            if (landscape) d.settings.orientation = kDmOrientLandscape;
            d.oem.printFormat = kPrintFormatPackage;
            d.oem.packageIndex = kCustomPackageIndex;
            d.oem.customPackage = 1;
            d.oem.holeCount = 1;
            d.oem.holes[0] = hole;
        };
    };
    // Sets the colour mode alone, not the depth of the device, so that the cases can make the two
    // disagree on purpose.
    auto colour = [](int16_t color, bool landscape = false) {
        return [color, landscape](FakeDevice& d) {
            d.settings.color = color;
            if (landscape) d.settings.orientation = kDmOrientLandscape;
        };
    };
    auto paper = [](const char* keyword) {
        return [keyword](FakeDevice& d) { d.options["PaperSize"] = keyword; };
    };
    // Works on its own copy of the info, so a case can derive another depth without changing the
    // geometry it started from.
    auto depth = [](DeviceInfo info, uint32_t bits) {
        info.bitsPerPixel = bits;
        return info;
    };
    // The paper is given apart from the printable area, which portrait() cannot do: it would
    // always make a paper that fits, never one of negative width.
    auto sized = [](uint32_t width, uint32_t height, int32_t paperWidth, int32_t paperHeight) {
        DeviceInfo info = portrait(width, height, 2, 2);
        info.physWidth = paperWidth;
        info.physHeight = paperHeight;
        return info;
    };
    const auto wideLayout = [](const DeviceInfo&, const PagePicture&) {
        return std::vector<Sheet>{inkBlockInWideHole()};
    };
    const auto turnedPlainPage = [](const DeviceInfo& info, const PagePicture& picture) {
        return std::vector<Sheet>{turnedOnThePaper(info, picture(info, 0))};
    };
    // A two-up page alone: turned, on its single page.
    const DeviceInfo smallPortrait = portrait(12, 18, 0, 3);

    // The entries name their fields, and what they leave out keeps the defaults of
    // HostileDocument: one page, surfaces of the device's depth, no reset. The first group gives
    // its documents sheets to compare, the later ones an entry that must refuse them.
    std::vector<HostileDocument> documents = {
        // A custom package on a paper wider than tall lies on the page as the
        // form gives it, which is how the Packages page draws it: a wide hole
        // fits, and one taller than the paper is off it, so that the page
        // prints as Normal.
        {.name = "custom package, paper wider than tall, portrait",
         .info = portrait(36, 26, 2, 2),
         .setUp = customPackage("CUSTOMSIZE", false, {0, 0, 40, 20}),
         .picture = inkBlock(),
         .sheets = wideLayout},
        {.name = "custom package, paper wider than tall, landscape (the paper reported turned)",
         .info = portrait(26, 36, 2, 2),
         .setUp = customPackage("CUSTOMSIZE", true, {0, 0, 40, 20}),
         .picture = inkBlock(),
         .sheets = wideLayout},
        {.name = "custom package, a hole taller than the wide paper, portrait",
         .info = portrait(36, 26, 2, 2),
         .setUp = customPackage("CUSTOMSIZE", false),
         .picture = inkBlock(),
         .sheets = onThePaper},
        {.name = "custom package, a hole taller than the wide paper, landscape",
         .info = portrait(26, 36, 2, 2),
         .setUp = customPackage("CUSTOMSIZE", true),
         .picture = inkBlock(),
         .sheets = turnedPlainPage},
        {.name = "custom package, paper taller than wide",
         .info = portrait(26, 36, 2, 2),
         .setUp = customPackage("CUSTOMSIZE", false),
         .picture = inkBlock(),
         .sheets = [](const DeviceInfo&,
                      const PagePicture&) { return std::vector<Sheet>{inkBlockInTallHole()}; }},

        // An adjusted grey page: each grey dot prints as the colour a 24-bit
        // device's dot of that grey is adjusted to.
        {.name = "grey page with every colour adjustment",
         .info = depth(portrait(6, 5, 1, 2), 8),
         .setUp =
             [](FakeDevice& d) {
                 d.settings.color = 1;
                 setAllAdjustments(d.oem);
             },
         .picture = wholeGrey(),
         .sheets =
             [](const DeviceInfo& info, const PagePicture& picture) {
                 OemDevMode adjusted{};
                 DefaultOemDevMode(adjusted);
                 setAllAdjustments(adjusted);
                 Sheet page = picture(info, 0);
                 // Adjusts the dots before they are placed on the paper, so the margins stay plain
                 // white. Adjusting the finished sheet would wrongly expect the margins to change
                 // too.
                 for (Rgb& dot : page.dots) AdjustColors(adjusted, dot.data(), 3);
                 Sheet paper(uint32_t(info.physWidth), uint32_t(info.physHeight));
                 placeOn(paper, page, uint32_t(info.physOffsetX), uint32_t(info.physOffsetY));
                 return std::vector<Sheet>{paper};
             }},

        // A square page turns as any other does.
        {.name = "landscape page on square paper, 8-bit device",
         .info = depth(portrait(9, 9, 1, 2), 8),
         .setUp = colour(kDmColorColor, true),
         .picture = wholeGrey(),
         .sheets = turnedPlainPage},
        {.name = "landscape page on square paper, 24-bit device",
         .info = portrait(9, 9, 1, 2),
         .setUp = colour(1, true),
         .picture = wholeInk(),
         .sheets = turnedPlainPage},
        {.name = "custom package on a square small paper",
         .info = portrait(26, 26, 2, 2),
         .setUp =
             [](FakeDevice& d) {
                 d.options["PaperSize"] = "6x8S";
                 d.oem.printFormat = kPrintFormatPackage;
                 d.oem.packageIndex = kCustomPackageIndex;
                 d.oem.customPackage = 1;
                 d.oem.holeCount = 1;
                 d.oem.holes[0] = {0, 0, 10, 20};
             },
         .picture = inkBlock(),
         .sheets =
             [](const DeviceInfo&, const PagePicture&) {
                 // The block turned into the hole at its own size, on a 30 x 30
                 // layout; then turned, as a small paper's layout is.
                 Sheet layout(30, 30);
                 // Block and hole are both 10 by 20 once the block is turned, so the scale is 1:
                 // layout dot 9,0 shows the first dot of the block and 0,19 its last, 19,9. The
                 // second turn then moves the layout's 9,0 to column 29, row 9.
                 for (uint32_t row = 0; row < 20; ++row) {
                     for (uint32_t column = 0; column < 10; ++column) {
                         layout.at(column, row) = hostileInk(row, 9 - column, 0);
                     }
                 }
                 return std::vector<Sheet>{turnedClockwise(layout)};
             }},

        // The colour setting disagrees with the surface: the surface is what was drawn.
        {.name = "monochrome setting on a 24-bit device",
         .info = portrait(6, 5, 1, 2),
         .setUp = colour(1),
         .picture = wholeInk(),
         .sheets = onThePaper},
        {.name = "monochrome setting on a 24-bit device, turned page",
         .info = portrait(9, 5, 1, 2),
         .setUp = colour(1, true),
         .picture = wholeInk(),
         .sheets = turnedPlainPage},
        {.name = "colour setting on an 8-bit device",
         .info = depth(portrait(6, 5, 1, 2), 8),
         .setUp = colour(kDmColorColor),
         .picture = wholeGrey(),
         .sheets = onThePaper},
        {.name = "colour setting on an 8-bit device, turned page",
         .info = depth(portrait(9, 5, 1, 2), 8),
         .setUp = colour(kDmColorColor, true),
         .picture = wholeGrey(),
         .sheets = turnedPlainPage},

        // A device reset in a two-up document.
        {.name = "5x7, a device reset after the last page",
         .info = smallPortrait,
         .setUp = paper("5x7"),
         .picture = wholeInk(),
         .resetAfterPage = 0,
         .sheets = turnedPlainPage},
        {.name = "6x8L, a device reset after the last page",
         .info = smallPortrait,
         .setUp = paper("6x8L"),
         .picture = wholeInk(),
         .resetAfterPage = 0,
         .sheets = turnedPlainPage},
        {.name = "5x7, a device reset between two pages",
         .info = smallPortrait,
         .setUp = paper("5x7"),
         .picture = wholeInk(),
         .pages = 2,
         .resetAfterPage = 0,
         .sheets =
             [](const DeviceInfo& info, const PagePicture& picture) {
                 // Turned, the single page is 18 x 12 at 3,0 on 24 x 12: the later
                 // page takes the upper half, the earlier the lower, a page lower.
                 Sheet sheet(24, 24);
                 // The two pages can share a sheet only if the page waiting for its partner passes
                 // to the new block at the reset. Lost, it would be missing below; printed early,
                 // it would make a second sheet.
                 placeOn(sheet, turnedClockwise(picture(info, 1)), 3, 0);
                 placeOn(sheet, turnedClockwise(picture(info, 0)), 3, 12);
                 return std::vector<Sheet>{sheet};
             }},

        // Surfaces that do not hold the page's dots.
        {.name = "an 8-bit surface on a 24-bit device",
         .info = portrait(6, 5),
         .setUp = colour(1),
         .picture = wholeInk(),
         .surfaceBits = 8,
         .refusingEntry = "startPage",
         .refusal = kErrSurfaceFormat,
         .refusalText = "surface of 8 bits"},
        {.name = "a 24-bit surface on an 8-bit device",
         .info = depth(portrait(6, 5), 8),
         .setUp = colour(kDmColorColor),
         .picture = wholeInk(),
         .surfaceBits = 24,
         .refusingEntry = "startPage",
         .refusal = kErrSurfaceFormat,
         .refusalText = "surface of 24 bits"},
        {.name = "a 32-bit surface on a 24-bit device",
         .info = portrait(6, 5),
         .setUp = colour(kDmColorColor),
         .picture = wholeInk(),
         .surfaceBits = 32,
         .refusingEntry = "startPage",
         .refusal = kErrSurfaceFormat,
         .refusalText = "surface of 32 bits"},
        {.name = "a band whose rows overlap",
         .info = portrait(6, 5),
         .setUp = colour(kDmColorColor),
         .picture = wholeInk(),
         .bandStride = 12,
         .refusingEntry = "nextBand",
         .refusal = kErrSurfaceFormat,
         .refusalText = "6 dots wide cannot hold its rows 12 bytes apart"},
        {.name = "a 16-bit band on a 24-bit page",
         .info = portrait(6, 5),
         .setUp = colour(kDmColorColor),
         .picture = wholeInk(),
         .bandBits = 16,
         .refusingEntry = "nextBand",
         .refusal = kErrSurfaceFormat,
         .refusalText = "surface of 16 bits"},

        // Pages no job can take, refused before any page image is made.
        {.name = "a page no dot wide",
         .info = sized(0, 10, 4, 14),
         .setUp = colour(kDmColorColor),
         .picture = wholeInk(),
         .refusingEntry = "startPage",
         .refusal = kErrPageSize,
         .refusalText = "0 x 10 dots"},
        {.name = "a page no row high",
         .info = sized(10, 0, 14, 4),
         .setUp = colour(kDmColorColor),
         .picture = wholeInk(),
         .refusingEntry = "startPage",
         .refusal = kErrPageSize,
         .refusalText = "10 x 0 dots"},
        {.name = "a page wider than any job takes, either way up",
         .info = sized(2561, 4200, 2565, 4204),
         .setUp = colour(kDmColorColor),
         .picture = wholeInk(),
         .refusingEntry = "startPage",
         .refusal = kErrPageSize,
         .refusalText = "2561 x 4200 dots"},
        {.name = "a page longer than any job takes",
         .info = sized(4201, 10, 4205, 14),
         .setUp = colour(kDmColorColor),
         .picture = wholeInk(),
         .refusingEntry = "startPage",
         .refusal = kErrPageSize,
         .refusalText = "4201 x 10 dots"},
        {.name = "a package on a paper of negative width",
         .info = sized(6, 5, -40, 9),
         .setUp =
             [](FakeDevice& d) {
                 // The printable area of 6 x 5 is valid by itself. A package is laid out on the
                 // whole paper, so it is the paper's -40 x 9 that has to be refused and named in
                 // the text.
                 d.oem.printFormat = kPrintFormatPackage;
                 d.oem.packageIndex = 0;
             },
         .picture = wholeInk(),
         .refusingEntry = "startPage",
         .refusal = kErrPageSize,
         .refusalText = "-40 x 9 dots"},
    };
    // Depths the printer does not print from, on surfaces of their own depth.
    for (const uint32_t bits : {0u, 1u, 4u, 16u, 32u}) {
        // Both colour settings are tried at each depth, because the refusal must depend on the
        // device's depth alone. startDoc is expected to throw before any surface is made.
        for (const int16_t color : {int16_t(1), kDmColorColor}) {
            documents.push_back({.name = "a device of " + std::to_string(bits) + " bits a dot, " +
                                         (color == 1 ? "monochrome" : "colour"),
                                 .info = depth(portrait(6, 5, 1, 1), bits),
                                 .setUp = colour(color),
                                 .picture = wholeInk(),
                                 .refusingEntry = "startDoc",
                                 .refusal = kErrDeviceDepth,
                                 .refusalText = "depth of " + std::to_string(bits) + " bits"});
        }
    }

    for (const HostileDocument& doc : documents) {
        SCOPED_TRACE(doc.name);
        const HostileOutcome outcome = printHostile(doc);
        // A document that should print but is refused gets reported with the refusal's own text,
        // and the loop goes on, so one bad case does not hide the others.
        if (doc.refusingEntry == nullptr) {
            if (outcome.refusingEntry != nullptr) {
                ADD_FAILURE() << outcome.refusingEntry
                              << " refused it: " << outcome.error.description();
                continue;
            }
            EXPECT_EQ(differenceOf(doc.sheets(doc.info, doc.picture),
                                   printersim::readJob(outcome.spooled)),
                      "");
            // The erase colour goes by the depth of the device, not by the colour setting: white
            // as 0xFFFFFF on 24 bits and 0 on 8 bits, also where the setting says the opposite.
            EXPECT_EQ(outcome.erasedTo, doc.info.bitsPerPixel == 24 ? 0xFFFFFFu : 0u);
            continue;
        }
        if (outcome.refusingEntry == nullptr) {
            ADD_FAILURE() << "not refused";
            continue;
        }
        // Compares the text of the names, since two equal string literals need not share one
        // address.
        EXPECT_STREQ(outcome.refusingEntry, doc.refusingEntry);
        EXPECT_EQ(outcome.error.errorID(), uint32_t(doc.refusal));
        // A std::string must not be made from a null pointer, so an error without a description
        // becomes an empty text and fails the search below in the normal way.
        const std::string description =
            outcome.error.description() != nullptr ? outcome.error.description() : "";
        EXPECT_NE(description.find(doc.refusalText), std::string::npos) << description;
        // Refused at the document's start, nothing is spooled; later, no page is.
        if (std::string(doc.refusingEntry) == "startDoc") {
            EXPECT_TRUE(outcome.spooled.empty());
        } else {
            EXPECT_TRUE(printersim::readJob(outcome.spooled).pages.empty());
        }
    }
}
