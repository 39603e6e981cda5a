/*
 * Drives the job builder through whole jobs and compares the bytes it writes with golden files,
 * pinned hashes, a reference job or what the simulated printer reads back. The usual path is
 * settings, beginJob, beginPage, image data, endPage, endJob, and the refusal tests step off that
 * path to pin the error's component, code and text. Many tests also note the stream's length
 * before a refused call, so that a half-written command would show. The later tests send large
 * interleaved images through whole buffers, bands and streams that lend their own memory, and
 * expect the same job as from separate colour planes. Small stream buffers that run full, refuse
 * or count bytes stand in for real outputs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "lexanto/tests/support/LexantoStreamFixture.h"
#include "printer-sim/JobReader.h"
#include "tallwind/TallwindLexaJobBldr.h"
#include "vrk/LendingStreambuf.h"
#include "vrk/MemoryStreambuf.h"
#include "vrk/SpoolStream.h"

namespace {

using vrk::Error;
using vrk::LexantoTag;
using vrk::TallwindLexantoJobBuilder;
using vrk::lexantotest::kEncodings;

using Builder = TallwindLexantoJobBuilder;

// A file that cannot be opened records a failure and gives an empty string, so the caller's
// comparison goes on and fails too. EXPECT is needed here, since ASSERT can only return from a
// void function.
std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file.is_open()) << path;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The golden files are looked up below VRK_TEST_DATA_DIR, a macro that has to be a string when
// this is compiled.
std::string golden(const std::string& name) {
    return readFile(std::string(VRK_TEST_DATA_DIR) + "/writer/" + name);
}

// What the printer makes of a written job.
printersim::ReadJob readBack(const std::string& job) {
    // The span only points into `job`, so the string has to live until readJob returns. Its
    // explicit size keeps the zero bytes of a binary job from ending it early.
    return printersim::readJob(std::span(reinterpret_cast<const uint8_t*>(job.data()), job.size()));
}

// The 4 x 3 image of the golden print job: blue, green and red planes.
std::vector<uint8_t> goldenPlanes() {
    std::vector<uint8_t> planes;
    // Each plane counts up from its own base: blue 0x10 to 0x1B, green 0x40 to 0x4B, red 0x80 to
    // 0x8B. No value occurs twice in the 36 bytes, so a swapped plane or pixel changes the job.
    for (int base : {0x10, 0x40, 0x80})
        for (int i = 0; i < 12; ++i) planes.push_back(uint8_t(base + i));
    return planes;
}

// Has to run before beginJob, which checks the media and paper. The 4 x 3 image at offset 2, 1
// reaches column 6 and row 4, inside the 10 x 6 page that the callers begin.
void setGoldenPrintSettings(Builder& builder) {
    builder.setMarkingMedia(vrk::kMarkingMedia8x12Glossy);
    builder.setPaperType(vrk::kPaperType8Inch);
    builder.setLamguard(1);
    builder.setPrintCopies(2);
    builder.setMirroring(1);
    builder.setRotation(4);
    builder.setImageSizePixels(4, 3);
    builder.setImageOffsetPixels(2, 1);
    // Both positions have two different bytes (300 is 0x012C), so a job written in the wrong byte
    // order cannot match its golden file.
    builder.setCutList({300, 0x0A0B});
}

// Leaves pixel format and band limit to the caller or the builder's defaults. The planes are in
// blue, green, red order, so a caller that sets another format cannot use this helper.
void writeGoldenPrintJob(Builder& builder) {
    setGoldenPrintSettings(builder);
    builder.beginJob(Builder::kJobPrint);
    builder.beginPage(10, 6);
    const std::vector<uint8_t> planes = goldenPlanes();
    builder.sendImageBuffer(planes.data(), planes.size());
    builder.endPage();
    builder.endJob();
}

std::vector<uint16_t> calibrationValues() {
    std::vector<uint16_t> values;
    // The largest value is 767 * 85 = 65195, which still fits 16 bits, so nothing wraps and the
    // 768 values all differ.
    for (uint16_t i = 0; i < 768; ++i) values.push_back(uint16_t(i * 85));
    return values;
}

TEST(TallwindLexaJobBldrTest, GoldenPrintJobInEveryEncoding) {
    // There is one golden file for each tag, named by the tag's text. An encoding added to
    // kEncodings needs a print_job and a config_job file of its own.
    for (const LexantoTag& encoding : kEncodings) {
        const std::string name = "print_job." + std::string(encoding.view()) + ".lxo";
        SCOPED_TRACE(name);
        std::ostringstream out;
        {
            // The builder is gone before the comparison, so anything its destructor added after a
            // finished job would show as a difference.
            Builder builder(out, encoding);
            writeGoldenPrintJob(builder);
        }
        EXPECT_EQ(out.str(), golden(name));
    }
}

TEST(TallwindLexaJobBldrTest, GoldenConfigurationJobInEveryEncoding) {
    for (const LexantoTag& encoding : kEncodings) {
        const std::string name = "config_job." + std::string(encoding.view()) + ".lxo";
        SCOPED_TRACE(name);
        std::ostringstream out;
        Builder builder(out, encoding);
        // Slot and table are set before beginJob because a table set inside a job is refused with
        // code 5.
        builder.setCalSlot(2);
        builder.setCalTable(calibrationValues());
        builder.beginJob(Builder::kJobConfiguration);
        builder.endJob();
        EXPECT_EQ(out.str(), golden(name));
    }
}

// The job stream as it stands after beginJob of a configuration job with the
// given table calls, for comparing what the table holds.
std::string configurationJob(const std::function<void(Builder&)>& setup) {
    std::ostringstream out;
    Builder builder(out);
    // The slot is switched off before `setup` runs, so the jobs differ only by the table calls
    // unless `setup` sets a slot itself.
    builder.setCalSlot(vrk::kCalSlotNone);
    setup(builder);
    builder.beginJob(Builder::kJobConfiguration);
    builder.endJob();
    return out.str();
}

TEST(TallwindLexaJobBldrTest, CalibrationTableKeepsWhatIsNotReplaced) {
    const std::vector<uint16_t> all = calibrationValues();
    std::vector<uint16_t> longer = all;
    // Grows the list from 768 to 1000 values. The filler 0xFFFF is above the largest real value,
    // 65195, so a job that took any of the extra 232 could not equal the one made from `all`.
    longer.resize(1000, 0xFFFF);
    const std::vector<uint16_t> ten(10, 0xABCD);
    std::vector<uint16_t> mixed = all;
    std::fill(mixed.begin(), mixed.begin() + 10, 0xABCD);

    const std::string expectedAll = configurationJob([&](Builder& b) { b.setCalTable(all); });
    EXPECT_EQ(configurationJob([&](Builder& b) { b.setCalTable(longer); }), expectedAll);
    // A list of ten replaces the first ten entries and leaves the other 758 as the earlier call
    // set them. The job must therefore equal the one from `mixed`, which was put together by hand.
    EXPECT_EQ(configurationJob([&](Builder& b) {
                  b.setCalTable(all);
                  b.setCalTable(ten);
              }),
              configurationJob([&](Builder& b) { b.setCalTable(mixed); }));
    // Clearing the table leaves no table commands at all.
    const std::string cleared = configurationJob([&](Builder& b) {
        b.setCalTable(all);
        b.setCalTable(std::vector<uint16_t>());
    });
    EXPECT_EQ(cleared.find("BgnCalT"), std::string::npos);
    EXPECT_EQ(cleared.find("CtSlot"), std::string::npos);
}

TEST(TallwindLexaJobBldrTest, SameImageInEveryPixelFormatGivesTheSameJob) {
    const std::vector<uint8_t> planes = goldenPlanes();  // blue, green, red
    const size_t pixels = 12;
    // Reversing the whole buffer puts the planes in red, green, blue order, but the red plane now
    // runs from 0x8B down to 0x80.
    std::vector<uint8_t> rgbPlanar(planes.rbegin(), planes.rend());
    for (size_t p = 0; p < 3; ++p) {
        // Reversing reversed the pixels inside each plane too; put them back.
        std::reverse(rgbPlanar.begin() + p * pixels, rgbPlanar.begin() + (p + 1) * pixels);
    }
    std::vector<uint8_t> bgrInterleaved, rgbInterleaved;
    for (size_t i = 0; i < pixels; ++i) {
        // Pixel i is gathered from byte i of each plane: pixel 0 becomes 0x10, 0x40, 0x80 here and
        // 0x80, 0x40, 0x10 in the RGB buffer.
        for (size_t p : {0, 1, 2}) bgrInterleaved.push_back(planes[p * pixels + i]);
        for (size_t p : {2, 1, 0}) rgbInterleaved.push_back(planes[p * pixels + i]);
    }
    const struct {
        uint32_t format;
        // A reference, so the four buffers are not copied and have to outlive the table.
        const std::vector<uint8_t>& image;
    } cases[] = {{vrk::kPixelFormatBGRPlanar, planes},
                 {vrk::kPixelFormatBGRInterleaved, bgrInterleaved},
                 {vrk::kPixelFormatRGBPlanar, rgbPlanar},
                 {vrk::kPixelFormatRGBInterleaved, rgbInterleaved}};
    // The builders below are made without an encoding, and the BinMotrl file is what their output
    // has to match. A changed default would fail here.
    const std::string expected = golden("print_job.BinMotrl.lxo");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        std::ostringstream out;
        Builder builder(out);
        setGoldenPrintSettings(builder);
        builder.setPixelFormat(c.format);
        builder.beginJob(Builder::kJobPrint);
        builder.beginPage(10, 6);
        builder.sendImageBuffer(c.image.data(), c.image.size());
        builder.endPage();
        builder.endJob();
        EXPECT_EQ(out.str(), expected);
        // The format is converted on the way out only: the builder still reports what the caller
        // set.
        EXPECT_EQ(builder.getPixelFormat(), c.format);
    }
}

// One misuse of the builder and the error it must give. `steps` gets a fresh builder, and the
// calls ahead of the refused one only bring it into the state the refusal needs.
struct Refusal {
    const char* name;
    std::function<void(Builder&)> steps;
    const char* component;
    uint32_t code;
    const char* text;  // null for command-writer errors, which have none
};

const char* const kJobBuilder = "TallwindLexantoJobBuilder";

// Brings a builder just past beginJob. The 4 x 3 image fits the 10 x 10 pages begun in the table,
// so no entry fails on its page size by accident.
void beginPrintJob(Builder& b) {
    b.setImageSizePixels(4, 3);
    b.beginJob(Builder::kJobPrint);
}

// Codes count per component: 9 from the job builder is invalid job data, while 9 from
// LCBBuildErrorGrp is the command writer's own number. The texts are compared whole, so
// beginPage() in one and beganPage() in another both matter. In the builder's codes 4 is a missing
// job, 5 a job already begun, 6 a missing page, 7 a page already begun and 8 a page still open.
const Refusal kRefusals[] = {
    {"job begun twice",
     [](Builder& b) {
         beginPrintJob(b);
         b.beginJob(Builder::kJobPrint);
     },
     kJobBuilder, 5, "beginJob() already called, must call endJob before calling beginJob again."},
    {"table set inside a job",
     [](Builder& b) {
         beginPrintJob(b);
         b.setCalTable({1, 2, 3});
     },
     kJobBuilder, 5, "beginJob() already called, must call setCalTable before beginJob()."},
    {"media outside the list",
     [](Builder& b) {
         b.setMarkingMedia(5);
         b.beginJob(Builder::kJobPrint);
     },
     kJobBuilder, 9, "Invalid job data."},
    {"paper outside the list",
     [](Builder& b) {
         b.setPaperType(5);
         b.beginJob(Builder::kJobPrint);
     },
     kJobBuilder, 9, "Invalid job data."},
    {"page without a job", [](Builder& b) { b.beginPage(10, 10); }, kJobBuilder, 4,
     "beginJob() must be called first."},
    {"page begun twice",
     [](Builder& b) {
         beginPrintJob(b);
         b.beginPage(10, 10);
         b.beginPage(10, 10);
     },
     kJobBuilder, 7,
     "beginPage() already called, must call endPage before calling beginPage again."},
    {"page end without a page",
     [](Builder& b) {
         beginPrintJob(b);
         b.endPage();
     },
     kJobBuilder, 6, "beganPage() must be called first."},
    {"job end without a job", [](Builder& b) { b.endJob(); }, kJobBuilder, 4,
     "beginJob() must be called first."},
    {"job end with a page open",
     [](Builder& b) {
         beginPrintJob(b);
         b.beginPage(10, 10);
         b.endJob();
     },
     kJobBuilder, 8, "endPage() must be called first."},
    {"band without a page",
     [](Builder& b) {
         beginPrintJob(b);
         // The null, zero-length call is the one that starts an image, and it is refused as well
         // when no page is open.
         int32_t plane = 0;
         uint32_t count = 0, offset = 0;
         bool done = false;
         b.sendBand(nullptr, 0, plane, count, offset, done);
     },
     kJobBuilder, 6, "beginPage() must be called first."},
    {"interleaved band without a page",
     [](Builder& b) {
         // No job is open here either, yet the missing page is what gets reported: code 6, not 4.
         uint32_t count = 0, offset = 0;
         bool done = false;
         b.sendBandInterleaved(nullptr, 0, count, offset, done);
     },
     kJobBuilder, 6, "beganPage() must be called first."},
    {"image without a page",
     [](Builder& b) {
         // The buffer has the full 4 * 3 * 3 = 36 bytes of the image used elsewhere, though no
         // size is set and no job begun. The missing page decides.
         const uint8_t image[36] = {};
         b.sendImageBuffer(image, sizeof image);
     },
     kJobBuilder, 6, "beganPage() must be called first."},
    {"image file without a page", [](Builder& b) { b.sendImageFile("any.raw"); }, kJobBuilder, 6,
     "beganPage() must be called first."},
    {"print job without a page",
     [](Builder& b) {
         // The builder itself has no objection to this endJob; the command writer refuses a print
         // job that holds no page.
         beginPrintJob(b);
         b.endJob();
     },
     "LCBBuildErrorGrp", 11, nullptr},
    {"unknown job type leaves no job to put a page in",
     [](Builder& b) {
         // The size is set so that the page is valid in itself, which leaves the job type 7 as the
         // only cause of the refusal.
         b.setImageSizePixels(4, 3);
         b.beginJob(7);
         b.beginPage(10, 10);
     },
     "LCBBuildErrorGrp", 9, nullptr},
};

TEST(TallwindLexaJobBldrTest, Refusals) {
    // A builder per entry keeps the state of one misuse out of the next.
    for (const Refusal& r : kRefusals) {
        SCOPED_TRACE(r.name);
        std::ostringstream out;
        Builder builder(out);
        try {
            r.steps(builder);
            ADD_FAILURE() << "nothing thrown";
        } catch (const Error& error) {
            EXPECT_STREQ(error.component(), r.component);
            EXPECT_EQ(error.errorID(), r.code);
            EXPECT_EQ(error.severity(), Error::kSevFatal);
            // The source file name is checked together with the text, so only for errors the
            // builder raises itself.
            if (r.text != nullptr) {
                EXPECT_STREQ(error.description(), r.text);
                EXPECT_STREQ(error.filename(), "TallwindLexaJobBldr.cpp");
            }
        }
    }
}

TEST(TallwindLexaJobBldrTest, RefusedSettingsWriteNothing) {
    std::ostringstream out;
    Builder builder(out);
    // The setter takes the value without complaint; beginJob checks it. An exception from this
    // line would end the test as a failure.
    builder.setMarkingMedia(5);
    EXPECT_THROW(builder.beginJob(Builder::kJobPrint), Error);
    // beginJob has to check the settings before it writes the opening of the stream, or a refused
    // job would leave bytes behind.
    EXPECT_TRUE(out.str().empty());
}

TEST(TallwindLexaJobBldrTest, PageLimits) {
    // The image plus its offset must fit the page, the page may be 1 to 2560 by 1 to 4200, and
    // copies run from 1 to 999. A 2560 wide image at offset 1 needs 2561 columns and is refused.
    // Added in 32 bits, 0xFFFFFFFF + 100 gives 99, which would pass for a page 100 wide;
    // 0xFFFFFFF0 + 100 gives 84.
    const struct {
        uint32_t width, height, x, y, pageWidth, pageHeight, copies;
        bool valid;
    } cases[] = {
        {2560, 4200, 0, 0, 2560, 4200, 999, true},
        {1, 1, 0, 0, 1, 1, 1, true},
        {2560, 100, 1, 0, 2560, 100, 1, false},
        {100, 4200, 0, 1, 100, 4200, 1, false},
        {2561, 100, 0, 0, 2560, 100, 1, false},
        {0, 100, 0, 0, 100, 100, 1, false},
        {100, 4201, 0, 0, 100, 4200, 1, false},
        {100, 0, 0, 0, 100, 100, 1, false},
        {100, 100, 0, 0, 0, 100, 1, false},
        {100, 100, 0, 0, 2561, 100, 1, false},
        {100, 100, 0, 0, 100, 0, 1, false},
        {100, 100, 0, 0, 100, 4201, 1, false},
        {100, 100, 0, 0, 100, 100, 0, false},
        {100, 100, 0, 0, 100, 100, 1000, false},
        // An offset that wraps to a small sum in 32 bits is still off the page.
        {100, 100, 0xFFFFFFFF, 0, 100, 100, 1, false},
        {100, 100, 0, 0xFFFFFFF0, 100, 100, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.width << "x" << c.height << "+" << c.x << "+" << c.y << " page "
                     << c.pageWidth << "x" << c.pageHeight << " copies " << c.copies);
        std::ostringstream out;
        Builder builder(out);
        builder.setImageSizePixels(c.width, c.height);
        builder.setImageOffsetPixels(c.x, c.y);
        builder.setPrintCopies(c.copies);
        // Sizes, offsets and copies are not judged here: beginJob has to succeed for the bad cases
        // as well, and beginPage is what refuses them.
        builder.beginJob(Builder::kJobPrint);
        const size_t before = out.str().size();
        if (c.valid) {
            EXPECT_NO_THROW(builder.beginPage(c.pageWidth, c.pageHeight));
        } else {
            try {
                builder.beginPage(c.pageWidth, c.pageHeight);
                ADD_FAILURE() << "accepted";
            } catch (const Error& error) {
                EXPECT_EQ(error.errorID(), 10u);
                EXPECT_STREQ(error.description(), "Invalid page data.");
            }
            // A refused page may not have written any of its commands, so the stream still ends
            // where beginJob left it.
            EXPECT_EQ(out.str().size(), before);
        }
        // Closes the job without writing. Otherwise the destructor would be left to end it, and in
        // the refused cases that is a print job without a page, which endJob refuses.
        builder.cancelJob();
    }
}

TEST(TallwindLexaJobBldrTest, EndJobRefusedByTheWriterStillClosesTheJob) {
    std::ostringstream out;
    Builder builder(out);
    builder.beginJob(Builder::kJobPrint);
    // The command writer refuses the job for having no page, but the builder must still forget it.
    // If it stayed open, the beginJob below would fail with code 5.
    EXPECT_THROW(builder.endJob(), Error);
    EXPECT_THROW(builder.endJob(), Error);  // the job is closed: code 4 now
    // This job is still open and empty when the builder goes out of scope, so the destructor also
    // has to get through that without letting an exception out.
    EXPECT_NO_THROW(builder.beginJob(Builder::kJobPrint));
}

TEST(TallwindLexaJobBldrTest, DestructorEndsAnOpenPageAndJob) {
    std::ostringstream out;
    // Declared outside the block because it is used after the builder has been destroyed.
    size_t afterPage = 0;
    {
        Builder builder(out);
        builder.setImageSizePixels(1, 1);
        builder.beginJob(Builder::kJobPrint);
        builder.beginPage(1, 1);
        afterPage = out.str().size();
    }
    const std::string tail = out.str().substr(afterPage);
    // The destructor must close the page before the job, as endJob with an open page is refused.
    // Each command is an escape byte, three letters, a name padded to 16 characters and eight zero
    // bytes: 28 bytes, 56 in all. The zeros are joined as std::string because a plain literal
    // would end at the first one.
    EXPECT_EQ(tail,
              "\x1B"
              "MndEndLPage        " +
                  std::string(8, '\0') +
                  "\x1B"
                  "MndEndJob          " +
                  std::string(8, '\0'));
}

TEST(TallwindLexaJobBldrTest, CancelWritesNothingAndTheNextJobStartsAStream) {
    std::ostringstream out;
    Builder builder(out);
    builder.setImageSizePixels(1, 1);
    builder.beginJob(Builder::kJobPrint);
    builder.beginPage(1, 1);
    const size_t before = out.str().size();
    // What was already written of the cancelled job stays in the stream; only the builder's state
    // is dropped.
    builder.cancelJob();
    EXPECT_EQ(out.str().size(), before);
    builder.beginJob(Builder::kJobPrint);
    // Looks exactly where the cancelled job stopped. The 8 characters are the escape byte and the
    // seven letters of the stream's opening, which shows that the new job does not simply carry on
    // the old one.
    EXPECT_EQ(out.str().compare(before, 8,
                                "\x1B"
                                "MndLEXA"),
              0);
}

TEST(TallwindLexaJobBldrTest, CutListStaysForEveryPageUntilReplaced) {
    std::ostringstream out;
    Builder builder(out);
    builder.setImageSizePixels(1, 1);
    builder.setCutList({10, 20});
    std::vector<uint16_t> kept;
    builder.getCutList(kept);
    EXPECT_EQ(kept, (std::vector<uint16_t>{10, 20}));

    builder.beginJob(Builder::kJobPrint);
    const uint8_t pixel[3] = {};
    // Writes one complete page and tells whether it carried a cut list. The search starts at the
    // length noted before the page, so the commands of earlier pages cannot answer for this one.
    auto page = [&] {
        const size_t before = out.str().size();
        builder.beginPage(1, 1);
        builder.sendImageBuffer(pixel, sizeof pixel);
        builder.endPage();
        return out.str().find("CutList ", before) != std::string::npos;
    };
    EXPECT_TRUE(page());
    EXPECT_TRUE(page());
    // Between two pages the list may be changed while the job stays open, and an empty list takes
    // the cuts away.
    builder.setCutList({});
    EXPECT_FALSE(page());
    // `kept` still holds 10 and 20 from the first call, so getCutList has to replace its contents
    // rather than add to them.
    builder.getCutList(kept);
    EXPECT_TRUE(kept.empty());
}

// A folder of its own for one test, made on construction and removed with its contents on
// destruction. Declare it before anything that keeps a file open in it, since locals are destroyed
// in reverse order.
class TempDir {
  public:
    TempDir() {
        // The address tells objects of one process apart and the test name tells tests in separate
        // processes apart. current_test_info() is null while no test runs, so the object can only
        // be made inside a test.
        m_path = std::filesystem::temp_directory_path() /
                 ("jobbldr-" + std::to_string(reinterpret_cast<uintptr_t>(this)) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_path);
    }
    ~TempDir() {
        // The error_code form reports a failed removal instead of throwing, which matters in a
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    // Only joins the path and creates nothing, so a test can also ask for a file that is meant to
    // be missing.
    std::string file(const char* name) const { return (m_path / name).string(); }

  private:
    std::filesystem::path m_path;
};

// The printer takes a page without cuts or with 2 to 36 of them; any other list is
// refused when it is set, and the list set before stays.
TEST(TallwindLexaJobBldrTest, CutListThePrinterRefusesIsRefusedWhenSet) {
    // One position more than the longest list allowed: 100, 200 and so on to 3700. The 36-position
    // case drops the last and ends at 3600.
    std::vector<uint16_t> ascending(37);
    for (size_t i = 0; i < ascending.size(); ++i) ascending[i] = uint16_t(100 * (i + 1));
    const struct {
        const char* name;
        std::vector<uint16_t> positions;
        bool accepted;
    } cases[] = {
        {"none", {}, true},
        {"one position", {100}, false},
        {"two positions", {100, 101}, true},
        {"36 positions", std::vector<uint16_t>(ascending.begin(), ascending.end() - 1), true},
        {"37 positions", ascending, false},
    };
    // Differs from each list in the table, so the comparison further down can tell a kept list
    // from a replaced one.
    const std::vector<uint16_t> before{300, 600};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream out;
        Builder builder(out);
        builder.setImageSizePixels(1, 1);
        builder.setCutList(before);
        try {
            builder.setCutList(c.positions);
            EXPECT_TRUE(c.accepted) << "accepted";
        } catch (const Error& error) {
            EXPECT_FALSE(c.accepted) << "refused";
            EXPECT_STREQ(error.component(), kJobBuilder);
            EXPECT_EQ(error.errorID(), 12u);
            EXPECT_STREQ(error.description(), "Invalid cut list.");
        }
        std::vector<uint16_t> kept;
        builder.getCutList(kept);
        // A refused call must leave 300 and 600 in place. The empty list counts as accepted, so
        // there the old cuts have to be gone.
        EXPECT_EQ(kept, c.accepted ? c.positions : before);

        // Whatever list the builder kept, its job is one the printer takes.
        builder.beginJob(Builder::kJobPrint);
        builder.beginPage(1, 1);
        const uint8_t pixel[3] = {1, 2, 3};
        builder.sendImageBuffer(pixel, sizeof pixel);
        builder.endPage();
        builder.endJob();
        const printersim::ReadJob read = readBack(out.str());
        EXPECT_EQ(read.errorCode, 0) << std::hex << read.errorCode;
        // ASSERT, because the next line indexes pages[0]. It leaves the whole test, so the cases
        // after this one are not run.
        ASSERT_EQ(read.pages.size(), 1u);
        // The pixel went in as blue 1, green 2, red 3, and the reader gives red first.
        EXPECT_EQ(read.pages[0].rgb, (std::vector<uint8_t>{3, 2, 1}));
    }
}

// An open page keeps the image size its commands announced and takes one image:
// a new size, a second image or an image started over after its first plane went
// out is refused, writes nothing, and the page's image goes on as it stood. Its
// own size set again is taken.
TEST(TallwindLexaJobBldrTest, OpenPageKeepsItsImageSizeAndTakesOneImage) {
    constexpr uint32_t kWidth = 2, kHeight = 2;
    // Blue, green and red planes of a 2 x 2 image, and another image.
    std::vector<uint8_t> image(3 * kWidth * kHeight), other(image.size(), 0x77);
    // The image holds 0x10 to 0x1B and the other one only 0x77, so a single byte taken from a
    // refused image would show in the page read back.
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(0x10 + i);
    std::vector<uint8_t> interleaved;
    for (size_t i = 0; i < kWidth * kHeight; ++i)
        for (size_t p : {0, 1, 2}) interleaved.push_back(image[p * kWidth * kHeight + i]);

    // The band calls of a planar image, from a start or on from where the last
    // call left it; `bands` of them, all when 0.
    int32_t plane = 0;
    uint32_t count = 0, offset = 0;
    bool done = false;
    // The starting call passes no data and only sets plane, count, offset and done. Each later
    // call sends the band they describe and moves them on to the next. With `start` false the loop
    // resumes from the values left by the previous use, which is how a case goes on after its
    // refusal.
    auto planarBands = [&](Builder& b, size_t bands, bool start) {
        if (start) b.sendBand(nullptr, 0, plane, count, offset, done);
        for (size_t sent = 0; !done && (bands == 0 || sent < bands); ++sent) {
            // Rows of all earlier planes plus the rows already sent in this one, times the width:
            // plane 1 at row 1 starts at (1 * 2 + 1) * 2 = 6.
            const size_t at = (size_t(plane) * kHeight + offset) * kWidth;
            b.sendBand(image.data() + at, image.size() - at, plane, count, offset, done);
        }
    };
    auto whole = [&](Builder& b) { b.sendImageBuffer(image.data(), image.size()); };
    auto none = [](Builder&) {};
    const char* const kSizeFixed =
        "beginPage() already called, must call endPage before setting the image size.";
    const char* const kHasImage =
        "beginPage() already called, the page's image has begun, must call endPage before "
        "sending another.";
    TempDir dir;
    // The file has to exist with a full 12 bytes, or sendImageFile would have a reason of its own
    // to refuse it. The unnamed ofstream below is closed at the end of its statement, so the bytes
    // are on disk before a case reads them.
    const std::string otherFile = dir.file("other.raw");
    std::ofstream(otherFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(other.data()), std::streamsize(other.size()));

    const struct {
        const char* name;
        uint32_t format;
        // Three steps inside one open page: `before` sends some or all of the image, `refused`
        // must throw, and `after` sends whatever is still missing. Together `before` and `after`
        // amount to exactly one image.
        std::function<void(Builder&)> before, refused, after;
        const char* text;
    } cases[] = {
        {"size made smaller", vrk::kPixelFormatBGRPlanar, none,
         [](Builder& b) { b.setImageSizePixels(1, 1); }, whole, kSizeFixed},
        {"size made larger", vrk::kPixelFormatBGRPlanar, none,
         [](Builder& b) { b.setImageSizePixels(3, 2); }, whole, kSizeFixed},
        {"size changed between bands", vrk::kPixelFormatBGRPlanar,
         [&](Builder& b) { planarBands(b, 2, true); },
         [](Builder& b) { b.setImageSizePixels(1, 1); },
         [&](Builder& b) { planarBands(b, 0, false); }, kSizeFixed},
        {"size changed after the image", vrk::kPixelFormatBGRPlanar, whole,
         [](Builder& b) { b.setImageSizePixels(kWidth, 1); }, none, kSizeFixed},
        {"second image", vrk::kPixelFormatBGRPlanar, whole,
         [&](Builder& b) { b.sendImageBuffer(other.data(), other.size()); }, none, kHasImage},
        {"second image, interleaved", vrk::kPixelFormatBGRInterleaved,
         [&](Builder& b) { b.sendImageBuffer(interleaved.data(), interleaved.size()); },
         [&](Builder& b) { b.sendImageBuffer(other.data(), other.size()); }, none, kHasImage},
        {"second image from a file", vrk::kPixelFormatBGRPlanar, whole,
         [&](Builder& b) { b.sendImageFile(otherFile.c_str()); }, none, kHasImage},
        {"bands started after the image", vrk::kPixelFormatBGRPlanar, whole,
         [&](Builder& b) { b.sendBand(nullptr, 0, plane, count, offset, done); }, none, kHasImage},
        {"a band after the last", vrk::kPixelFormatBGRPlanar,
         [&](Builder& b) { planarBands(b, 0, true); },
         [&](Builder& b) {
             // Variables of its own, asking for both rows of the first plane again. The shared
             // ones already say done after the last band.
             int32_t anyPlane = 0;
             uint32_t rows = kHeight, at = 0;
             bool finished = false;
             b.sendBand(other.data(), other.size(), anyPlane, rows, at, finished);
         },
         none, kHasImage},
        {"bands started over after a plane went out", vrk::kPixelFormatBGRPlanar,
         [&](Builder& b) { planarBands(b, 1, true); },
         [&](Builder& b) { b.sendImageBuffer(other.data(), other.size()); },
         [&](Builder& b) { planarBands(b, 0, false); }, kHasImage},
        {"interleaved bands after the image", vrk::kPixelFormatBGRInterleaved,
         [&](Builder& b) { b.sendImageBuffer(interleaved.data(), interleaved.size()); },
         [&](Builder& b) { b.sendBandInterleaved(nullptr, 0, count, offset, done); }, none,
         kHasImage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The lambdas share these four by reference, so the position reached in one case must not
        // carry over into the next.
        plane = 0;
        count = offset = 0;
        done = false;
        std::ostringstream out;
        Builder builder(out);
        // With one row to a band, two bands end inside the 2 x 2 image, and the refused call falls
        // between two bands of it.
        builder.setMaxBandRows(1);
        builder.setPixelFormat(c.format);
        builder.setImageSizePixels(kWidth, kHeight);
        builder.beginJob(Builder::kJobPrint);
        builder.beginPage(kWidth, kHeight);
        c.before(builder);
        const size_t written = out.str().size();
        // The size the page has is taken again at any moment of it, changing nothing.
        builder.setImageSizePixels(kWidth, kHeight);
        try {
            c.refused(builder);
            ADD_FAILURE() << "accepted";
        } catch (const Error& error) {
            EXPECT_STREQ(error.component(), kJobBuilder);
            // All the cases give code 7, the same as a page begun twice; only the text tells a
            // fixed size from an image already begun.
            EXPECT_EQ(error.errorID(), 7u);
            EXPECT_STREQ(error.description(), c.text);
        }
        EXPECT_EQ(out.str().size(), written);
        c.after(builder);
        builder.endPage();
        builder.endJob();

        const printersim::ReadJob read = readBack(out.str());
        EXPECT_EQ(read.errorCode, 0) << std::hex << read.errorCode;
        ASSERT_EQ(read.pages.size(), 1u);
        EXPECT_EQ(read.pages[0].width, kWidth);
        EXPECT_EQ(read.pages[0].height, kHeight);
        std::vector<uint8_t> expected;
        // Red, green, blue as the reader gives them: the first pixel is 0x18, 0x14, 0x10.
        for (size_t i = 0; i < kWidth * kHeight; ++i)
            for (size_t p : {2, 1, 0}) expected.push_back(image[p * kWidth * kHeight + i]);
        EXPECT_EQ(read.pages[0].rgb, expected);
    }
}

TEST(TallwindLexaJobBldrTest, ConfigurationJobWithoutSlot) {
    std::ostringstream out;
    Builder builder(out);
    builder.setCalSlot(vrk::kCalSlotNone);
    builder.beginJob(Builder::kJobConfiguration);
    EXPECT_EQ(out.str().find("CtSlot"), std::string::npos);
    // Empties the stream in the middle of the first job, so the search below sees only the end of
    // that job and the start of the next.
    out.str("");
    builder.endJob();
    builder.setCalSlot(3);
    builder.beginJob(Builder::kJobConfiguration);
    // The escape byte is a literal of its own because F is a hex digit and would be read as part
    // of \x1B. The length 10 keeps the embedded zeros: eight bytes ending in 2, then slot 3 as two
    // bytes with the high byte first.
    EXPECT_NE(out.str().find("\x1B"
                             "FlsCtSlot          " +
                             std::string("\0\0\0\0\0\0\0\x02\0\x03", 10)),
              std::string::npos);
}

// A stream buffer that takes `limit` bytes and then refuses.
class LimitedBuffer : public std::streambuf {
  public:
    // The limit counts all bytes taken over the buffer's life, and it never gives room back.
    explicit LimitedBuffer(size_t limit) : m_limit(limit) {}
    std::string taken;

  protected:
    std::streamsize xsputn(const char* data, std::streamsize count) override {
        // `taken` does not grow past the limit in either method, so the subtraction cannot wrap.
        // With limit 10 and 8 bytes taken, a write of 5 stores 2 and returns 2, and the ostream
        // turns that short count into its bad state.
        const size_t room = m_limit - taken.size();
        const size_t n = std::min(room, static_cast<size_t>(count));
        taken.append(data, n);
        return static_cast<std::streamsize>(n);
    }
    // No put area is set, so single characters come here one at a time; eof tells the stream that
    // the character was lost.
    int_type overflow(int_type c) override {
        if (taken.size() == m_limit) return traits_type::eof();
        taken += traits_type::to_char_type(c);
        return c;
    }

  private:
    size_t m_limit;
};

// Passes only if `call` throws this very error. Which call inside it throws is left open, since a
// lost write may surface at any of them.
void expectUnableToWrite(const std::function<void()>& call) {
    try {
        call();
        ADD_FAILURE() << "a lost write read as success";
    } catch (const Error& error) {
        EXPECT_STREQ(error.component(), "TallwindLexantoJobBuilder");
        EXPECT_EQ(error.errorID(), 2u);
        EXPECT_STREQ(error.description(), "Unable to write.");
    }
}

TEST(TallwindLexaJobBldrTest, LostWritesAreReported) {
    // A complete job, written without a limit, is needed for its length: job.size() - 1 loses just
    // the final byte, so the last endJob has to notice it.
    const std::string job = [] {
        std::ostringstream out;
        Builder builder(out);
        writeGoldenPrintJob(builder);
        return out.str();
    }();
    // Cut the stream inside the header, the job settings, the page settings, an
    // image plane and the last command.
    for (size_t limit : {size_t(10), size_t(100), size_t(500), size_t(700), job.size() - 1}) {
        SCOPED_TRACE(limit);
        LimitedBuffer buffer(limit);
        std::ostream out(&buffer);
        Builder builder(out);
        expectUnableToWrite([&] { writeGoldenPrintJob(builder); });
        // The failed job is still open; cancelling it spares the destructor from writing its end
        // to a stream that has already failed.
        builder.cancelJob();
    }
}

TEST(TallwindLexaJobBldrTest, RefusingSpoolerIsReported) {
    // The callback ignores the handle it is passed, so a null variable is enough to have an
    // address to give.
    void* printer = nullptr;
    vrk::_SpoolStream spool(&printer, [](void*, const char*, uint32_t, uint32_t& written) {
        written = 0;
        return false;
    });
    Builder builder(spool);
    // beginJob itself has to report the refusal, so its bytes must reach the spooler during the
    // call and not wait in a buffer.
    expectUnableToWrite([&] { builder.beginJob(Builder::kJobPrint); });
}

TEST(TallwindLexaJobBldrTest, JobFileOpenAndClose) {
    TempDir dir;
    const std::string path = dir.file("job.lxo");
    {
        // Made without a stream, the builder writes to the file it opens itself.
        Builder builder;
        builder.open(path.c_str());
        // The refused second open must leave the first file open and untouched, because the job is
        // written to it right afterwards.
        try {
            builder.open(path.c_str());
            ADD_FAILURE() << "second open accepted";
        } catch (const Error& error) {
            EXPECT_EQ(error.errorID(), 2u);
            EXPECT_STREQ(error.description(), "Unable to open, already open.");
        }
        writeGoldenPrintJob(builder);
        // Closes the file before it is read back, so that no bytes are still held in the stream's
        // buffer.
        builder.close();
    }
    EXPECT_EQ(readFile(path), golden("print_job.BinMotrl.lxo"));
}

TEST(TallwindLexaJobBldrTest, FileThatCannotBeOpenedIsAnError) {
    TempDir dir;
    // Opening a file does not create its folder, and this one is never made, so the open has to
    // fail.
    const std::string path = dir.file("missing-folder/job.lxo");
    Builder builder;
    try {
        builder.open(path.c_str());
        ADD_FAILURE() << "open succeeded";
    } catch (const Error& error) {
        EXPECT_STREQ(error.component(), "TallwindLexantoJobBuilder");
        EXPECT_EQ(error.errorID(), 2u);
        EXPECT_STREQ(error.description(), "Unable to open.");
    }
    try {
        // After the failed open the builder counts as not opened: code 3 from the first call that
        // needs the file, rather than a job written to nowhere.
        builder.beginJob(Builder::kJobPrint);
        ADD_FAILURE() << "job begun without a file";
    } catch (const Error& error) {
        EXPECT_EQ(error.errorID(), 3u);
        EXPECT_STREQ(error.description(), "open() must be called first.");
    }
}

TEST(TallwindLexaJobBldrTest, OpenNeedsAFileStream) {
    std::ostringstream out;
    Builder builder(out);
    try {
        // The stream given to the constructor is a string stream, so the cast fails before a file
        // is touched. Code 1 sets this apart from code 2, an open that was tried and failed.
        builder.open("job.lxo");
        ADD_FAILURE() << "opened a string stream";
    } catch (const Error& error) {
        EXPECT_EQ(error.errorID(), 1u);
        EXPECT_STREQ(error.description(), "Unable to open, casting to fstream failed.");
    }
}

TEST(TallwindLexaJobBldrTest, ImageFile) {
    TempDir dir;
    const std::vector<uint8_t> planes = goldenPlanes();
    // The image needs 4 * 3 * 3 = 36 bytes, and the short file gets 35. A file that is one byte
    // short must be refused just as a missing one is, with the same code and text.
    const std::string full = dir.file("image.raw"), shortFile = dir.file("short.raw");
    std::ofstream(full, std::ios::binary)
        .write(reinterpret_cast<const char*>(planes.data()),
               static_cast<std::streamsize>(planes.size()));
    std::ofstream(shortFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(planes.data()),
               static_cast<std::streamsize>(planes.size() - 1));

    const struct {
        std::string path;
        bool accepted;
    } cases[] = {{full, true}, {shortFile, false}, {dir.file("missing.raw"), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::ostringstream out;
        Builder builder(out);
        setGoldenPrintSettings(builder);
        builder.beginJob(Builder::kJobPrint);
        builder.beginPage(10, 6);
        const size_t before = out.str().size();
        if (c.accepted) {
            builder.sendImageFile(c.path.c_str());
            builder.endPage();
            builder.endJob();
            EXPECT_EQ(out.str(), golden("print_job.BinMotrl.lxo"));
            // The accepted job is already ended and compared, so the checks for a refusal and the
            // cancel are skipped.
            continue;
        }
        try {
            builder.sendImageFile(c.path.c_str());
            ADD_FAILURE() << "a page of nothing was printed";
        } catch (const Error& error) {
            EXPECT_EQ(error.errorID(), 2u);
            EXPECT_STREQ(error.description(), "Unable to open.");
        }
        // The file has to be opened and its size found sufficient before any image command goes
        // out.
        EXPECT_EQ(out.str().size(), before);
        builder.cancelJob();
    }
}

}  // namespace

namespace {

// 64-bit FNV-1a: each byte is xored in before the multiplication, which wraps modulo 2^64 as
// unsigned arithmetic does. The cast to uint8_t matters where char is signed: a byte of 0x80 would
// otherwise be widened with its upper bits set and give another hash.
uint64_t fnv1a(const std::string& bytes) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (char b : bytes) hash = (hash ^ uint8_t(b)) * 0x100000001b3ull;
    return hash;
}

}  // namespace

// Jobs of two pages of varied bytes, in each encoding and from each input layout
// (whole buffers and uneven bands, rows sent out of order among them), pinned by
// their hashes: the writer may get faster, but not a byte of a job may change.
TEST(TallwindLexaJobBldrTest, JobsStayByteForByteTheSame) {
    constexpr uint32_t kWidth = 301, kHeight = 257;
    // One byte more than a page: the second page starts a byte later.
    std::vector<uint8_t> image(3 * kWidth * kHeight + 1);
    // i * 31 alone would repeat every 256 bytes; adding i / 977 shifts the pattern every 977
    // bytes, so rows or bands put in the wrong place change the hash.
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 31 + i / 977);
    struct Case {
        LexantoTag encoding;
        uint32_t format;
        bool inBands;
        uint64_t expected;
    };
    const Case cases[] = {
        {vrk::LexantoEncoding::kBinMotrl, vrk::kPixelFormatBGRPlanar, false, 0x35c99912835859e9ull},
        {vrk::LexantoEncoding::kBinMotrl, vrk::kPixelFormatRGBInterleaved, false,
         0x3a60532f4e9e4b29ull},
        {vrk::LexantoEncoding::kBinMotrl, vrk::kPixelFormatBGRInterleaved, true,
         0x4c87950f8deebc4full},
        {vrk::LexantoEncoding::kAEHMotrl, vrk::kPixelFormatBGRPlanar, false, 0xc7af67c8a11d9812ull},
        {vrk::LexantoEncoding::kAEHMotrl, vrk::kPixelFormatRGBInterleaved, false,
         0xb8df2da9808c4c5eull},
        {vrk::LexantoEncoding::kAEHIntel, vrk::kPixelFormatRGBInterleaved, true,
         0x3a4daf0c7d195b71ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.encoding.view() << " format " << c.format
                                        << (c.inBands ? " in bands" : ""));
        std::ostringstream out;
        Builder builder(out, c.encoding);
        // 257 rows are six bands of 41 and one of 11, so a short last band is covered as well.
        builder.setMaxBandRows(41);
        builder.setPixelFormat(c.format);
        builder.setImageSizePixels(kWidth, kHeight);
        builder.beginJob(Builder::kJobPrint);
        for (int page = 0; page < 2; ++page) {
            builder.beginPage(kWidth, kHeight);
            if (!c.inBands) {
                // Page 0 offers 232072 bytes, one more than the image needs, and page 1 exactly
                // 232071. A longer buffer has to be accepted.
                builder.sendImageBuffer(image.data() + page, image.size() - page);
            } else {
                uint32_t count = 0, offset = 0;
                bool done = false;
                builder.sendBandInterleaved(nullptr, 0, count, offset, done);
                // The second page leaves its first rows unsent: they stay white.
                if (page == 1) offset = 9;
                while (!done) {
                    const size_t start = 3 * size_t{offset} * kWidth;
                    builder.sendBandInterleaved(image.data() + start, image.size() - start, count,
                                                offset, done);
                }
            }
            builder.endPage();
        }
        builder.endJob();
        // The hash is printed in hex, the form used in the table.
        EXPECT_EQ(fnv1a(out.str()), c.expected) << std::hex << fnv1a(out.str());
    }
}

// A whole interleaved page of several bands from an odd address, then a page in
// bands and a whole one again from the same builder: the job is the one the same
// pictures make as blue-green-red planes, band limit for band limit.
TEST(TallwindLexaJobBldrTest, WholeInterleavedPagesGiveThePlanarJob) {
    constexpr uint32_t kWidth = 1000, kHeight = 600;
    constexpr size_t kPlane = size_t{kWidth} * kHeight;
    std::vector<uint8_t> pixels(3 * kPlane + 1);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 29 + i / 1013);
    // One byte into the buffer, so the pixels do not start on a boundary that wider loads would
    // like.
    const uint8_t* interleaved = pixels.data() + 1;
    auto writeJob = [&](LexantoTag encoding, uint32_t format, auto&& sendPage) {
        std::ostringstream out;
        Builder builder(out, encoding);
        // The limit is part of what is compared, as both jobs must be cut into the same bands: 600
        // rows are six of 97 and one of 18.
        builder.setMaxBandRows(97);
        builder.setPixelFormat(format);
        builder.setImageSizePixels(kWidth, kHeight);
        builder.beginJob(Builder::kJobPrint);
        for (int page = 0; page < 3; ++page) {
            builder.beginPage(kWidth, kHeight);
            sendPage(builder, page);
            builder.endPage();
        }
        builder.endJob();
        return out.str();
    };
    for (const LexantoTag encoding :
         {vrk::LexantoEncoding::kBinMotrl, vrk::LexantoEncoding::kAEHMotrl}) {
        for (const bool bgr : {false, true}) {
            SCOPED_TRACE(testing::Message() << encoding.view() << (bgr ? " BGR" : " RGB"));
            std::vector<uint8_t> planes(3 * kPlane);
            for (size_t i = 0; i < kPlane; ++i) {
                for (size_t p = 0; p < 3; ++p) {
                    // Plane 0 is blue, which is byte 0 of a BGR pixel and byte 2 of an RGB one,
                    // hence p or 2 - p.
                    planes[p * kPlane + i] = interleaved[3 * i + (bgr ? p : 2 - p)];
                }
            }
            const std::string expected =
                writeJob(encoding, vrk::kPixelFormatBGRPlanar,
                         [&](Builder& b, int) { b.sendImageBuffer(planes.data(), planes.size()); });
            const uint32_t format =
                bgr ? vrk::kPixelFormatBGRInterleaved : vrk::kPixelFormatRGBInterleaved;
            const std::string actual = writeJob(encoding, format, [&](Builder& b, int page) {
                // Pages 0 and 2 go out whole and page 1 in bands, so state left by one way of
                // sending would spoil the page after it.
                if (page != 1) {
                    b.sendImageBuffer(interleaved, 3 * kPlane);
                    return;
                }
                uint32_t count = 0, offset = 0;
                bool done = false;
                b.sendBandInterleaved(nullptr, 0, count, offset, done);
                while (!done) {
                    const size_t start = 3 * size_t{offset} * kWidth;
                    b.sendBandInterleaved(interleaved + start, 3 * kPlane - start, count, offset,
                                          done);
                }
            });
            // Compared with == because EXPECT_EQ would print both jobs on a mismatch, several
            // megabytes each.
            EXPECT_TRUE(actual == expected);
        }
    }
}

namespace {

// A stream that lends the writer room as its case says, and counts the bytes that
// came in through that room rather than through writes.
class LendingSink : public vrk::LendingStreambuf {
  public:
    // What lend() gives: whatever fits, at most 64 KiB at a time, a separate block for each
    // request, or room for the first request and none after it.
    enum class Lends { kAllAsked, kUpTo64KiB, kANewPlaceEachTime, kOnceThenNothing };

    // The memory has its full size from the start and is not resized, so pointers lent into it
    // stay valid.
    LendingSink(Lends lends, size_t capacity) : m_lends(lends), m_memory(capacity) {}
    std::string bytes() const { return std::string(m_memory.data(), m_used); }
    size_t committed() const { return m_committed; }

    // Lending does not count as writing: m_used stays put until commit, so room that is lent and
    // not committed is simply written over by later writes. A null pointer means no room, and the
    // writer then has to use ordinary writes.
    uint8_t* lend(size_t count) override {
        if (m_used + count > m_memory.size()) return nullptr;
        if (m_lends == Lends::kUpTo64KiB && count > 64 * 1024) return nullptr;
        if (m_lends == Lends::kOnceThenNothing && m_lent++ > 0) return nullptr;
        if (m_lends == Lends::kANewPlaceEachTime) {
            // Blocks lent earlier are kept until the sink is destroyed, but m_room names only the
            // latest. A writer that filled an older block would commit the wrong bytes and fail
            // the comparison.
            m_elsewhere.emplace_back(count);
            m_room = m_elsewhere.back().data();
        } else {
            m_room = reinterpret_cast<uint8_t*>(m_memory.data()) + m_used;
        }
        return m_room;
    }
    // Takes the first `count` bytes of the room lent last, so a successful lend has to come first;
    // m_room is null until then.
    void commit(size_t count) override {
        std::memcpy(m_memory.data() + m_used, m_room, count);
        m_used += count;
        m_committed += count;
    }

  protected:
    std::streamsize xsputn(const char* data, std::streamsize count) override {
        const auto n = static_cast<size_t>(count);
        // All or nothing: a write that does not fit stores no part of itself and returns 0.
        if (m_used + n > m_memory.size()) return 0;
        std::memcpy(m_memory.data() + m_used, data, n);
        m_used += n;
        return count;
    }
    int_type overflow(int_type c) override {
        // An eof argument carries no character, so nothing is stored, and not_eof reports success.
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }

  private:
    Lends m_lends;
    std::vector<char> m_memory;
    size_t m_used = 0;
    size_t m_committed = 0;
    int m_lent = 0;
    uint8_t* m_room = nullptr;
    std::deque<std::vector<uint8_t>> m_elsewhere;
};

}  // namespace

// Whole interleaved pages of several bands into streams that lend room in their
// own memory, all of it, too little for a page, a new place each time or once
// only: the job is the one the same pictures make as blue-green-red planes into
// any stream, and a stream that lends all it is asked takes the image in place.
TEST(TallwindLexaJobBldrTest, InterleavedPagesComeOutTheSameWhateverRoomTheStreamLends) {
    using Lends = LendingSink::Lends;
    constexpr uint32_t kWidth = 1000, kHeight = 600, kPages = 2;
    constexpr size_t kPlane = size_t{kWidth} * kHeight;
    std::vector<uint8_t> pixels(3 * kPlane + 1);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 37 + i / 1009);
    const uint8_t* interleaved = pixels.data() + 1;
    auto writeJob = [&](std::ostream& out, LexantoTag encoding, uint32_t format,
                        const uint8_t* image) {
        Builder builder(out, encoding);
        builder.setMaxBandRows(97);
        builder.setPixelFormat(format);
        builder.setImageSizePixels(kWidth, kHeight);
        builder.beginJob(Builder::kJobPrint);
        for (uint32_t page = 0; page < kPages; ++page) {
            builder.beginPage(kWidth, kHeight);
            builder.sendImageBuffer(image, 3 * kPlane);
            builder.endPage();
        }
        builder.endJob();
    };
    // Hex payloads are made in pieces of their own; the room goes unused.
    struct Case {
        const char* name;
        Lends lends;
        LexantoTag encoding;
        // The bytes that must arrive through lent room: 2 * 3 * 600000 = 3600000 where the image
        // goes in place, and 0 where it goes through ordinary writes. The 64 KiB limit is below
        // even one plane of a full band, 97 * 1000 = 97000 bytes.
        size_t committed;
    };
    const Case cases[] = {
        {"all asked", Lends::kAllAsked, vrk::LexantoEncoding::kBinMotrl, kPages * 3 * kPlane},
        {"all asked", Lends::kAllAsked, vrk::LexantoEncoding::kBinIntel, kPages * 3 * kPlane},
        {"all asked", Lends::kAllAsked, vrk::LexantoEncoding::kAEHMotrl, 0},
        {"up to 64 KiB", Lends::kUpTo64KiB, vrk::LexantoEncoding::kBinMotrl, 0},
        {"a new place each time", Lends::kANewPlaceEachTime, vrk::LexantoEncoding::kBinMotrl,
         kPages * 3 * kPlane},
        {"once, then nothing", Lends::kOnceThenNothing, vrk::LexantoEncoding::kBinMotrl, 0},
    };
    for (const Case& c : cases) {
        for (const bool bgr : {false, true}) {
            SCOPED_TRACE(testing::Message() << "lends " << c.name << ", " << c.encoding.view()
                                            << (bgr ? " BGR" : " RGB"));
            std::vector<uint8_t> planes(3 * kPlane);
            for (size_t i = 0; i < kPlane; ++i) {
                for (size_t p = 0; p < 3; ++p) {
                    planes[p * kPlane + i] = interleaved[3 * i + (bgr ? p : 2 - p)];
                }
            }
            std::ostringstream expected;
            writeJob(expected, c.encoding, vrk::kPixelFormatBGRPlanar, planes.data());
            // Twice the job's size, so the sink's own capacity is not what limits the writer.
            LendingSink sink(c.lends, 2 * expected.str().size());
            std::ostream out(&sink);
            writeJob(out, c.encoding,
                     bgr ? vrk::kPixelFormatBGRInterleaved : vrk::kPixelFormatRGBInterleaved,
                     interleaved);
            EXPECT_TRUE(sink.bytes() == expected.str());
            // Equal bytes alone would also come from the ordinary path; this count shows which
            // path was taken.
            EXPECT_EQ(sink.committed(), c.committed);
        }
    }
}

namespace {

// The SDK's job stream, counting the bytes that came in through lent room.
class CountingJobStream : public vrk::MemoryStreambuf {
  public:
    size_t committed = 0;
    void commit(size_t count) override {
        // Counts first and then hands over to the base class, which has to run or the bytes would
        // not become part of the stream.
        committed += count;
        MemoryStreambuf::commit(count);
    }
};

}  // namespace

// Interleaved pages into the memory the SDK's job stream grows, emptied after
// every builder call as the printer object does once it has sent the bytes: the
// image goes in place, and the job is the one its blue-green-red planes make.
TEST(TallwindLexaJobBldrTest, InterleavedPagesGoInPlaceIntoTheSdksJobStream) {
    constexpr uint32_t kWidth = 700, kHeight = 300;
    constexpr size_t kPlane = size_t{kWidth} * kHeight;
    std::vector<uint8_t> rgb(3 * kPlane);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 29 + i / 997);
    std::vector<uint8_t> planes(3 * kPlane);
    for (size_t i = 0; i < kPlane; ++i) {
        // For pixel 0, blue comes from rgb[2], green from rgb[1] and red from rgb[0].
        for (size_t p = 0; p < 3; ++p) planes[p * kPlane + i] = rgb[3 * i + 2 - p];
    }
    // Each builder call, then what the stream holds is taken away.
    auto writeJob = [&](Builder& builder, uint32_t format, const uint8_t* image,
                        const std::function<void()>& afterCall) {
        // 300 rows make four bands of 61 and one of 56, so each page passes through several bands
        // before the stream is emptied.
        builder.setMaxBandRows(61);
        builder.setPixelFormat(format);
        builder.setImageSizePixels(kWidth, kHeight);
        builder.beginJob(Builder::kJobPrint);
        afterCall();
        for (int page = 0; page < 2; ++page) {
            builder.beginPage(kWidth, kHeight);
            afterCall();
            builder.sendImageBuffer(image, 3 * kPlane);
            afterCall();
            builder.endPage();
            afterCall();
        }
        builder.endJob();
        afterCall();
    };
    // The reference job is collected in one piece, so its afterCall does nothing.
    std::ostringstream expected;
    Builder reference(expected);
    writeJob(reference, vrk::kPixelFormatBGRPlanar, planes.data(), [] {});

    CountingJobStream stream;
    std::ostream out(&stream);
    Builder builder(out);
    std::string sent;
    writeJob(builder, vrk::kPixelFormatRGBInterleaved, rgb.data(), [&] {
        // Copies the bytes out before clear() drops them. The builder may therefore keep no
        // pointer into the stream and rely on no earlier bytes from one call to the next.
        sent.append(reinterpret_cast<const char*>(stream.data()), stream.size());
        stream.clear();
    });
    EXPECT_TRUE(sent == expected.str());
    // Both images, 2 * 3 * 210000 = 1260000 bytes, came in through lent room; the commands around
    // them are not counted.
    EXPECT_EQ(stream.committed, 2 * 3 * kPlane);
}
