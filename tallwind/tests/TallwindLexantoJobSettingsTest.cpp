/*
 * Checks that TallwindLexantoJobSettings turns a job's bytes into one settings record per page, or
 * one for a configuration job. Jobs come from TallwindLexantoJobBuilder, mostly by way of
 * writePrintJob(), so the writer and the reader are tested against each other; the failure tests
 * then damage the finished bytes. walk() runs the reader and returns its records, and
 * walkFailure() returns the error that the walk throws. Further tests cover the rules that match a
 * job's media to the installed ribbon.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "lexanto/tests/support/LexantoStreamFixture.h"
#include "tallwind/TallwindLexaJobBldr.h"
#include "tallwind/TallwindLexantoJobSettings.h"

namespace {

using vrk::LexantoTag;
using vrk::lexantotest::Bytes;
using vrk::lexantotest::kEncodings;

// The default is one copy and no cuts, so an empty pair of braces in a page list stands for such a
// page.
struct PageSpec {
    uint32_t copies = 1;
    std::vector<uint16_t> cuts;
};

// A print job as the driver writes it: 40 x 30 image at (5, 6) on a 48 x 36 page.
Bytes writePrintJob(const LexantoTag& encoding, uint32_t media, const std::vector<PageSpec>& pages,
                    uint32_t rotation = 1, uint32_t mirroring = 1) {
    std::ostringstream out;
    {
        // The inner block destroys the builder before the text is taken from the stream, so
        // whatever it writes up to its end is included.
        vrk::TallwindLexantoJobBuilder builder(out, encoding);
        // Values for the whole job are set before beginJob, while copies and cuts are set before
        // each beginPage. A media code of 0 leaves the media name out of the job, and 0 for
        // rotation or mirroring reads back as none.
        builder.setMarkingMedia(media);
        builder.setPaperType(2);
        builder.setLamguard(0);
        builder.setSharpening(30);
        builder.setRotation(rotation);
        builder.setMirroring(mirroring);
        builder.setImageSizePixels(40, 30);
        builder.setImageOffsetPixels(5, 6);
        builder.beginJob(vrk::TallwindLexantoJobBuilder::kJobPrint);
        // Three planes of 40 x 30 bytes, 3600 in all.
        const std::vector<uint8_t> planes(3 * 40 * 30, 0x5A);
        for (const PageSpec& page : pages) {
            builder.setPrintCopies(page.copies);
            builder.setCutList(page.cuts);
            builder.beginPage(48, 36);
            builder.sendImageBuffer(planes.data(), planes.size());
            builder.endPage();
        }
        builder.endJob();
    }
    const std::string text = out.str();
    return Bytes(text.begin(), text.end());
}

// Returns a copy of the records, because the settings object that owns them ends with this
// function.
std::vector<TallwindLexantoSettings> walk(const Bytes& job) {
    TallwindLexantoJobSettings settings;
    settings.setJob(job.data(), static_cast<uint32_t>(job.size()), true);
    settings.walkJob();
    return settings.records();
}

// These tags fill their eight bytes without a terminator, so a plain C string comparison would run
// on past the field.
std::string text8(const char (&tag)[8]) {
    return std::string(tag, 8);
}

// Each setter's value has to come back as its name or number: media 4 as "YMCX 8x12 Matte",
// rotation 1 as "90CW    ", mirroring 1 as "Horiz   ". The records must be the same in each
// encoding.
TEST(TallwindLexantoJobSettingsTest, JobsFromTheWriterReadBackInEveryEncoding) {
    for (const LexantoTag& encoding : kEncodings) {
        const Bytes job = writePrintJob(encoding, 4, {{2, {600, 1200}}, {3, {}}});
        const std::vector<TallwindLexantoSettings> records = walk(job);
        ASSERT_EQ(records.size(), 2u) << encoding.view();
        const TallwindLexantoSettings& first = records[0];
        EXPECT_STREQ(first.markingMediaName, "YMCX 8x12 Matte");
        EXPECT_EQ(first.mediaCode, 4u);
        EXPECT_STREQ(first.pageMediaName, "8\"");
        EXPECT_STREQ(first.lamination, "Off     ");
        EXPECT_EQ(first.cutList, (std::vector<uint16_t>{600, 1200}));
        EXPECT_EQ(first.noCutList, 0);
        EXPECT_EQ(first.copies, 2u);
        EXPECT_EQ(first.sharpeningLevel, 30);
        EXPECT_EQ(text8(first.pageMirrorTag), "Horiz   ");
        EXPECT_STREQ(first.pageRotation, "90CW    ");
        EXPECT_EQ(first.noMirror, 0);
        EXPECT_EQ(first.noRotation, 0);
        EXPECT_EQ(first.imageWidth, 40u);
        EXPECT_EQ(first.imageHeight, 30u);
        EXPECT_EQ(first.logicalPageWidth, 48u);
        EXPECT_EQ(first.logicalPageHeight, 36u);
        EXPECT_EQ(first.imagePositionX, 5);
        EXPECT_EQ(first.imagePositionY, 6);
        EXPECT_EQ(first.imageData, 1);
        EXPECT_EQ(first.calibrationData, 0);
        // What the job does not say comes from the reader's defaults.
        EXPECT_EQ(first.deviceResolutionX, 300u);
        EXPECT_EQ(first.imageResolutionY, 300u);
        EXPECT_EQ(text8(first.imageFormatTag), "Raw     ");
        EXPECT_EQ(first.rawImage, 1);
        EXPECT_EQ(first.colourByte1, 8);
        EXPECT_EQ(first.colourValue2, 1u);
        EXPECT_EQ(first.colourValue4, 2u);
        EXPECT_EQ(std::string(first.imageColourBlock.name, 16), "BGR             ");

        // The second page shows what carries over. The job's media code still applies, but the
        // first page's cuts 600 and 1200 must be gone, leaving an empty list with noCutList set.
        const TallwindLexantoSettings& second = records[1];
        EXPECT_EQ(second.copies, 3u);
        EXPECT_TRUE(second.cutList.empty());
        EXPECT_EQ(second.noCutList, 1);
        EXPECT_EQ(second.mediaCode, 4u);
    }
}

TEST(TallwindLexantoJobSettingsTest, RotationAndMirrorDefaults) {
    const std::vector<TallwindLexantoSettings> records =
        walk(writePrintJob(vrk::LexantoEncoding::kBinMotrl, 1, {{}}, 0, 0));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].noMirror, 1);
    EXPECT_EQ(records[0].noRotation, 1);
    EXPECT_EQ(records[0].mediaCode, 1u);
}

// The code is read from parts of the name: x10 or x12 gives the size and Glossy or Matte the
// finish, so text after them changes nothing. Case matters, and a name without both parts gives 0.
// The last row settles ties: with both sizes and both finishes present, x10 and Glossy win, giving
// 1.
TEST(TallwindLexantoJobSettingsTest, MediaNameRule) {
    const std::pair<const char*, uint32_t> names[] = {
        {"YMCX 8x10 Glossy", 1},
        {"YMCX 8x10 Matte", 2},
        {"YMCX 8x12 Glossy", 3},
        {"YMCX 8x12 Matte", 4},
        {"YMCX 8x10 Glossy (Ravlo)", 1},
        {"YMCX 8x12 Matte (Ravlo)", 4},
        {"YMCX 8x12 Glossy (Ravlo)", 3},
        {"YMCX 8x10 Matte (Ravlo)", 2},
        {"YMCX 8x10 glossy", 0},
        {"Installed media", 0},
        {"", 0},
        {"Glossy Matte x12 x10", 1},
    };
    for (const auto& [name, code] : names) {
        EXPECT_EQ(TallwindLexantoJobSettings::mediaCodeOfName(name), code) << name;
    }
}

// An 8x10 job may print on an 8x12 ribbon but not the other way round, and the finish must match.
// Job 3 (8x12 Glossy) on ribbon 2 (8x10 Matte) breaks both rules and gives 1, the finish, rather
// than 0, the size.
TEST(TallwindLexantoJobSettingsTest, MediaCheckAgainstInstalledRibbon) {
    // Rows: job media 1 to 4; columns: installed ribbon 1 to 4. -1 prints; 0 needs
    // an 8x12 ribbon, 1 a Glossy one, 2 a Matte one (the last rule failed counts).
    const int expected[4][4] = {
        {-1, 1, -1, 1},
        {2, -1, 2, -1},
        {0, 1, -1, 1},
        {2, 0, 2, -1},
    };
    for (uint32_t job = 1; job <= 4; ++job) {
        for (uint32_t ribbon = 1; ribbon <= 4; ++ribbon) {
            EXPECT_EQ(TallwindLexantoJobSettings::checkMediaRules(job, ribbon),
                      expected[job - 1][ribbon - 1])
                << "job " << job << " ribbon " << ribbon;
        }
    }
}

TEST(TallwindLexantoJobSettingsTest, JobWithoutMediaNameKeepsTheDefault) {
    // Uses the settings object directly, since walk() returns the records but not jobMediaCode().
    TallwindLexantoJobSettings settings;
    const Bytes job = writePrintJob(vrk::LexantoEncoding::kBinMotrl, 0, {{}});
    settings.setJob(job.data(), static_cast<uint32_t>(job.size()), true);
    settings.walkJob();
    ASSERT_EQ(settings.records().size(), 1u);
    EXPECT_STREQ(settings.records()[0].markingMediaName, "Installed media");
    EXPECT_EQ(settings.jobMediaCode(), 0u);
}

// A page whose image has not fully arrived still gives its record, because its settings came
// before the data. The second page lies beyond the cut and gives none.
TEST(TallwindLexantoJobSettingsTest, JobCutInsideTheFirstImageGivesOneRecord) {
    const Bytes job = writePrintJob(vrk::LexantoEncoding::kBinMotrl, 3, {{}, {}});
    // Buffered so far: up to the middle of the first plane.
    Bytes buffered(job.begin(), job.end());
    const std::string marker = "Data    Block   ";
    const auto data = std::search(buffered.begin(), buffered.end(), marker.begin(), marker.end());
    ASSERT_NE(data, buffered.end());
    // Keeps the 16-byte marker, the 8-byte length after it and 26 more bytes, far short of the
    // 1200 bytes in a plane.
    buffered.resize(static_cast<size_t>(data - buffered.begin()) + 50);
    const std::vector<TallwindLexantoSettings> records = walk(buffered);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].mediaCode, 3u);
}

// A configuration job has no pages but still gives one record, marked as calibration data instead
// of image data. The media set on the builder does not reach the record, which keeps the reader's
// default name.
TEST(TallwindLexantoJobSettingsTest, ConfigurationJobGivesItsCalibrationSlot) {
    std::ostringstream out;
    {
        vrk::TallwindLexantoJobBuilder builder(out);
        builder.setCalSlot(5);
        builder.setMarkingMedia(2);
        builder.setCalTable(std::vector<uint16_t>(768, 0x1234));
        builder.beginJob(vrk::TallwindLexantoJobBuilder::kJobConfiguration);
        builder.endJob();
    }
    const std::string text = out.str();
    const std::vector<TallwindLexantoSettings> records = walk(Bytes(text.begin(), text.end()));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].calibrationSlot, 5u);
    EXPECT_EQ(records[0].calibrationData, 1);
    EXPECT_EQ(records[0].imageData, 0);
    EXPECT_STREQ(records[0].markingMediaName, "Installed media");
    EXPECT_EQ(records[0].copies, 1u);
}

// The error is returned by value, and its copy constructor duplicates the texts, so they outlive
// the exception.
vrk::Error walkFailure(const Bytes& job) {
    try {
        walk(job);
    } catch (const vrk::Error& error) {
        return error;
    }
    // ADD_FAILURE is used because the fatal FAIL can only return from a void function. The empty
    // error has ID 0, so the caller's own checks fail too.
    ADD_FAILURE() << "the walk did not fail";
    return vrk::Error();
}

// Two errors are nested here: the walk throws its own error with ID 1, and its description is the
// parser's error in the layout of Error::reportText.
TEST(TallwindLexantoJobSettingsTest, ParseFailureIsReported) {
    Bytes job = writePrintJob(vrk::LexantoEncoding::kBinMotrl, 1, {{}});
    // Spoiling the first byte makes the parser stop at once, which is why the report gives one
    // byte parsed and blank names for the last complete command.
    job[0] = 'X';
    const vrk::Error error = walkFailure(job);
    EXPECT_EQ(error.errorID(), 1u);
    EXPECT_STREQ(error.component(), "TallwindLexantoJobSettings");
    EXPECT_EQ(error.severity(), vrk::Error::kSevFatal);
    EXPECT_EQ(error.filename(), nullptr);
    const std::string report = error.description();
    // Searching backwards from position 0 can match only at the start, so this tests a prefix. It
    // stops before the line number, whose value is left open.
    EXPECT_EQ(report.rfind("\n\nerrorID = 3\ncomponent = LPRParseErrorGrp\nseverity = kSevFatal\n"
                           "filename = LexaParser\nline number = ",
                           0),
              0u)
        << report;
    EXPECT_NE(report.find("\ndescription:\nbytesParsed: 0x0000000000000001 , currentCmd buffer: "
                          "0x4C4558414E544F20 , currentSubCmd buffer: 0x563030312E303031 , "
                          "lastCompleteCmd: \"        \" , lastCompleteSubCmd: \"        \"\n\n\n"),
              std::string::npos)
        << report;
}

// Overwrites in place without moving what follows. Both texts must have the same length, or part
// of the old one would stay or the next field would be overwritten.
void replace(Bytes& job, const std::string& from, const std::string& to) {
    const auto at = std::search(job.begin(), job.end(), from.begin(), from.end());
    ASSERT_NE(at, job.end()) << from;
    std::copy(to.begin(), to.end(), at);
}

TEST(TallwindLexantoJobSettingsTest, JobKindOtherThanPrintOrConfigurationFails) {
    Bytes job = writePrintJob(vrk::LexantoEncoding::kBinMotrl, 1, {{}});
    replace(job, "BgnJob  Print   ", "BgnJob  ProdMdfy");
    const vrk::Error error = walkFailure(job);
    EXPECT_EQ(error.errorID(), 1u);
    // The newline in the searched text keeps 7 from matching a longer number.
    EXPECT_NE(std::string(error.description()).find("errorID = 7\n"), std::string::npos);
}

// The data length comes from the job: one that would wrap the walk's offset back
// onto the same command must end the walk instead.
TEST(TallwindLexantoJobSettingsTest, HugeDataLengthEndsTheWalk) {
    // Length fields of the first plane; the second points the offset back 36 bytes,
    // at the data command itself, once added in 64 bits.
    for (uint64_t lengthField : {~uint64_t{0}, ~uint64_t{0} - 27, uint64_t{1} << 63}) {
        Bytes job = writePrintJob(vrk::LexantoEncoding::kBinMotrl, 2, {{}, {}});
        const std::string marker = "Data    Block   ";
        const auto data = std::search(job.begin(), job.end(), marker.begin(), marker.end());
        ASSERT_NE(data, job.end());
        // Writes the length after the 16-byte marker, highest byte first: for 1 << 63 the first
        // byte is 0x80 and the other seven are 0.
        for (int i = 0; i < 8; ++i) {
            data[16 + i] = static_cast<uint8_t>(lengthField >> (56 - 8 * i));
        }
        const std::vector<TallwindLexantoSettings> records = walk(job);
        // The first page's record stands, and the walk ends before it reaches the second page.
        EXPECT_EQ(records.size(), 1u);
    }
}

// Repeated 28-byte openers must not make the stacks grow without bound.
TEST(TallwindLexantoJobSettingsTest, DeepNestingIsRefused) {
    Bytes job = writePrintJob(vrk::LexantoEncoding::kBinMotrl, 2, {{}});
    job.resize(60 + 36);  // the header and "BgnJob  "
    // The escape stands in its own literal because the F of "Fls" is a hex digit and would
    // otherwise be read as part of it. The opener is 1 + 3 + 8 + 8 + 8 = 28 bytes, the last eight
    // being zeros.
    const std::string opener = std::string(
                                   "\x1B"
                                   "FlsBgnCalT ") +
                               std::string(8, ' ') + std::string(8, '\0');
    for (int i = 0; i < 100000; ++i) job.insert(job.end(), opener.begin(), opener.end());
    const vrk::Error error = walkFailure(job);
    // 14 is the parser's depth error, here reached through the walk's own parser.
    EXPECT_NE(std::string(error.description()).find("errorID = 14\n"), std::string::npos);
}

// AbortJob takes the place of the first page's opener, at the same 20 bytes, so the job ends
// before any page has begun and there is nothing to record.
TEST(TallwindLexantoJobSettingsTest, EmptyOrAbortedJobsGiveNoRecord) {
    EXPECT_TRUE(walk(Bytes{}).empty());
    Bytes job = writePrintJob(vrk::LexantoEncoding::kBinMotrl, 2, {{}});
    replace(job, "\x1BMndBgnLPageNormal  ",
            "\x1B"
            "FlsAbortJob        ");
    EXPECT_TRUE(walk(job).empty());
}

}  // namespace
