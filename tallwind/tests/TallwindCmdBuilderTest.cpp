/*
 * Checks which commands TallwindCmdBuilder accepts, the bytes it writes for them and the error
 * codes it gives on refusal. A stream header opens the stream, a job begins inside it, and what
 * was written during a print job decides whether that job may end. Errors are read back from the
 * Error passed to each call, and a refused command leaves the output empty. The helpers turn a
 * command into a string and set up an open job for the tests.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tallwind/TallwindCmdBuilder.h"

namespace {

using vrk::Error;
using vrk::LexantoCommandBytes;
using vrk::LexantoEncoding;
using vrk::LexantoTag;
using vrk::TallwindCmdBuilder;

// Building the string from pointer and length keeps zero bytes inside binary parameters, and a
// refused command, whose data is null, becomes an empty string.
std::string bytes(const LexantoCommandBytes& command) {
    return command.data == nullptr
               ? std::string()
               : std::string(reinterpret_cast<const char*>(command.data), command.length);
}

// The header must come before the job. A failed ASSERT in here leaves just this helper, not the
// test that called it.
void beginJob(TallwindCmdBuilder& builder, const LexantoTag& jobType, const LexantoTag& encoding,
              Error& error) {
    LexantoCommandBytes out;
    builder.writeStreamHeader("RPrinter", encoding, vrk::kFlushMnd, out, error);
    builder.writeBgnJob(jobType, vrk::kFlushMnd, out, error);
    ASSERT_TRUE(error.isOK());
}

TEST(TallwindCmdBuilderTest, AcceptsExactlyThePrinterCommandSet) {
    const std::set<std::string> expected = {
        "AbortJob        ", "BgnJob  SetConfg", "BgnJob  Print   ", "Data    Block   ",
        "EndJob          ", "JbID    HostName", "JbID    JobName ", "JbID    JobNum  ",
        "JbID    UserName", "JbID    SrcNum  ", "LEXANTO V001.001", "SrtJbDefSetup   ",
        "StpJbDef        ", "BgnCalT         ", "BgnLPageNormal  ", "CtFormatRaw     ",
        "DevRes          ", "EndCalT         ", "EndLPage        ", "ImFormatRaw     ",
        "ImMirrorNone    ", "ImPositnSpecify ", "ImRotateNone    ", "ImScale SizeFact",
        "ImSharp SetLevel", "ImSpec  Color   ", "ImSpec  Res     ", "ImSpec  Size    ",
        "JbCopies        ", "JbDuplexOff     ", "JbLam   On      ", "JbLam   Off     ",
        "JbMkMed Name    ", "JbMkMed Source  ", "JbScale Factor  ", "PgCopies        ",
        "PgMedia Name    ", "PgMirrorNone    ", "PgMirrorHoriz   ", "PgRotateNone    ",
        "PgRotate90CW    ", "PgRotateAuto    ", "SetLPage        ", "CtSlot          ",
        "CutList         "};
    // A set drops repeated entries, so this catches a name listed twice above.
    ASSERT_EQ(expected.size(), 45u);

    TallwindCmdBuilder builder;
    std::set<std::string> supported;
    for (const vrk::CommandDef& def : builder.dictionary()) {
        if (def.supported != 0) {
            // Both parts are padded to eight characters, so joining them gives the 16-character
            // keys of the expected list.
            supported.insert(std::string(def.command.view()) + std::string(def.subCommand.view()));
        }
    }
    EXPECT_EQ(supported, expected);
    EXPECT_EQ(builder.dictionary().size(), 50u + 71u + 2u);
}

TEST(TallwindCmdBuilderTest, RestrictedCommandsAreDisabled) {
    TallwindCmdBuilder builder;
    Error error;
    LexantoCommandBytes out;
    builder.writeStreamHeader("RPrinter", LexantoEncoding::kBinMotrl, vrk::kFlushMnd, out, error);
    builder.writeBgnJob("DevStats", vrk::kFlushMnd, out, error);
    EXPECT_EQ(error.errorID(), 3u);

    // The refused job left no job open, and a new header starts the stream over with a clean
    // error.
    beginJob(builder, "Print   ", LexantoEncoding::kBinMotrl, error);
    builder.writePgRotate("90CCW   ", vrk::kFlushFls, out, error);
    EXPECT_EQ(error.errorID(), 3u);
    EXPECT_EQ(out.data, nullptr);
}

// EndJob of a print job is refused with code 11 unless both the image size and the page layout
// were written. A configuration job ends without either.
TEST(TallwindCmdBuilderTest, PrintJobEndsOnlyWithImageSizeAndPageLayout) {
    using Step = std::function<void(TallwindCmdBuilder&, LexantoCommandBytes&, Error&)>;
    const Step imageSize = [](TallwindCmdBuilder& b, LexantoCommandBytes& o, Error& e) {
        b.writeImSpecSize(100, 50, o, e);
    };
    const Step pageLayout = [](TallwindCmdBuilder& b, LexantoCommandBytes& o, Error& e) {
        b.writeSetLPage(200, 100, o, e);
    };
    const struct {
        const char* name;
        LexantoTag jobType;
        std::vector<Step> steps;
        uint32_t code;
    } cases[] = {
        {"print job without a page", "Print   ", {}, 11},
        {"image size without page layout", "Print   ", {imageSize}, 11},
        {"page layout without image size", "Print   ", {pageLayout}, 11},
        {"both", "Print   ", {pageLayout, imageSize}, 0},
        {"configuration job needs neither", "SetConfg", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TallwindCmdBuilder builder;
        Error error;
        beginJob(builder, c.jobType, LexantoEncoding::kBinMotrl, error);
        LexantoCommandBytes out;
        for (const Step& step : c.steps) step(builder, out, error);
        // The steps must succeed on their own, so that the code checked below can come from EndJob
        // alone.
        ASSERT_TRUE(error.isOK());
        builder.writeEndJob(vrk::kFlushMnd, out, error);
        EXPECT_EQ(error.errorID(), c.code);
        if (c.code != 0) {
            EXPECT_STREQ(error.filename(), "TallwindCmdBuilder.cpp");
            // A refused EndJob leaves the job open, so the missing commands can still be written.
            EXPECT_EQ(builder.scopeDepth(), 1u);
        }
    }
}

TEST(TallwindCmdBuilderTest, EachPrintJobNeedsItsOwnImageSizeAndPageLayout) {
    TallwindCmdBuilder builder;
    Error error;
    LexantoCommandBytes out;
    beginJob(builder, "Print   ", LexantoEncoding::kBinMotrl, error);
    builder.writeSetLPage(200, 100, out, error);
    builder.writeImSpecSize(100, 50, out, error);
    builder.writeEndJob(vrk::kFlushMnd, out, error);
    ASSERT_TRUE(error.isOK());

    // The second job follows without a new header. What the first job wrote must not count for it,
    // so ending it at once is refused.
    builder.writeBgnJob("Print   ", vrk::kFlushMnd, out, error);
    ASSERT_TRUE(error.isOK());
    builder.writeEndJob(vrk::kFlushMnd, out, error);
    EXPECT_EQ(error.errorID(), 11u);

    // The second job is still open here. Writing a header again starts over, and both flags must
    // be false afterwards.
    beginJob(builder, "Print   ", LexantoEncoding::kBinMotrl, error);
    EXPECT_FALSE(builder.imageSizeWritten());
    EXPECT_FALSE(builder.pageLayoutWritten());
}

TEST(TallwindCmdBuilderTest, ImageSizeIsWidthHeightWidthZero) {
    TallwindCmdBuilder builder;
    Error error;
    beginJob(builder, "Print   ", LexantoEncoding::kBinMotrl, error);
    LexantoCommandBytes out;
    builder.writeImSpecSize(0x0A00, 0x1068, out, error);
    // The first 28 bytes are the escape character, three characters of flush mode, 16 of command
    // name and eight of length. Four big-endian 32-bit values follow: width, height, width again
    // and zero. The count 16 is needed because the literal would otherwise end at its first zero.
    EXPECT_EQ(bytes(out).substr(28), std::string("\0\0\x0A\0\0\0\x10\x68\0\0\x0A\0\0\0\0\0", 16));
}

// Builds the expected parameters independently of the builder. Position 0x0107 gives the bytes 01
// 07, or 07 01 for Intel order, and in hex the text 0107 or 0701.
std::string cutListParameters(const std::vector<uint16_t>& positions, bool hex, bool intel) {
    std::string out;
    for (uint16_t p : positions) {
        const uint8_t first = intel ? uint8_t(p) : uint8_t(p >> 8);
        const uint8_t second = intel ? uint8_t(p >> 8) : uint8_t(p);
        if (hex) {
            char text[5];
            std::snprintf(text, sizeof text, "%02X%02X", first, second);
            out += text;
        } else {
            out += char(first);
            out += char(second);
        }
    }
    return out;
}

TEST(TallwindCmdBuilderTest, CutList) {
    std::vector<uint16_t> positions36;
    // The values run from 0x0007 to 0x2307, so exchanged bytes or positions would show.
    for (uint16_t i = 0; i < 36; ++i) positions36.push_back(uint16_t(0x0100 * i + 7));
    std::vector<uint16_t> positions37 = positions36;
    positions37.push_back(9);
    const std::vector<uint16_t> tooLong(2000, 1);

    // 36 positions take 72 bytes in binary and 144 characters in hex, and one more is refused with
    // code 12. The 2000 positions break that limit too but give code 7, so the command length is
    // checked before the count.
    const struct {
        const char* name;
        LexantoTag encoding;
        std::vector<uint16_t> positions;
        uint32_t code;
        size_t length;
    } cases[] = {
        {"empty", LexantoEncoding::kBinMotrl, {}, 0, 28},
        {"36 positions", LexantoEncoding::kBinMotrl, positions36, 0, 28 + 72},
        {"36 positions little-endian", LexantoEncoding::kBinIntel, positions36, 0, 28 + 72},
        {"36 positions in hex", LexantoEncoding::kAEHMotrl, positions36, 0, 28 + 144},
        {"36 positions in hex little-endian", LexantoEncoding::kAEHIntel, positions36, 0, 28 + 144},
        {"37 positions", LexantoEncoding::kBinMotrl, positions37, 12, 0},
        {"longer than a command", LexantoEncoding::kBinMotrl, tooLong, 7, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TallwindCmdBuilder builder;
        Error error;
        beginJob(builder, "Print   ", c.encoding, error);
        LexantoCommandBytes out;
        builder.writeCutList(c.positions, vrk::kFlushFls, out, error);
        EXPECT_EQ(error.errorID(), c.code);
        EXPECT_EQ(out.length, c.length);
        if (c.code != 0) continue;
        const bool hex = c.encoding.view()[0] == 'A';
        const bool intel = c.encoding.view()[3] == 'I';
        EXPECT_EQ(bytes(out).substr(28), cutListParameters(c.positions, hex, intel));
    }
}

TEST(TallwindCmdBuilderTest, CalibrationSlot) {
    TallwindCmdBuilder builder;
    Error error;
    beginJob(builder, "SetConfg", LexantoEncoding::kAEHMotrl, error);
    LexantoCommandBytes out;
    builder.writeCtSlot(0x0102, vrk::kFlushFls, out, error);
    // The length field, 00000004, counts the hex characters 0102 and not the two bytes they stand
    // for. The literal is split after the escape character because the F of Fls is a hex digit and
    // would be read as part of \x1B.
    EXPECT_EQ(bytes(out),
              "\x1B"
              "FlsCtSlot          000000040102");
}

}  // namespace
