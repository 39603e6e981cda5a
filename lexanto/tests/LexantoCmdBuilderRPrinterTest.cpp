/*
 * Checks the bytes and error codes that LexantoCmdBuilderRPrinter produces for a stream with an
 * open print job. Tests that write commands call beginPrintJob first and then pass the same
 * builder, output and error objects through the write calls, because nesting state carries over
 * between them. Case tables pair an input with the expected bytes or code: 0 for success, 5 for a
 * wrong flush field, 7 for a value that is not accepted, 8 for a command out of scope. MediaKinds
 * differs in calling its checks on a builder with no stream.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lexanto/LexantoCmdBuilderRPrinter.h"

namespace {

using vrk::Error;
using vrk::LexantoCmdBuilderRPrinter;
using vrk::LexantoCommandBytes;
using vrk::LexantoEncoding;
using vrk::LexantoTag;

using Builder = LexantoCmdBuilderRPrinter;
using Writer = std::function<void(Builder&, LexantoCommandBytes&, Error&)>;

// The explicit length keeps embedded zero bytes, which binary parameters are full of. Null data,
// as left by a failed write, becomes an empty string.
std::string bytes(const LexantoCommandBytes& command) {
    return command.data == nullptr
               ? std::string()
               : std::string(reinterpret_cast<const char*>(command.data), command.length);
}

// A stream with a print job open and, inside it, a job definition.
void beginPrintJob(Builder& builder, const LexantoTag& encoding, Error& error) {
    LexantoCommandBytes out;
    // The header has to come first: the encoding given here decides how later commands write their
    // lengths and numbers.
    builder.writeStreamHeader("RPrinter", encoding, vrk::kFlushMnd, out, error);
    builder.writeBgnJob("Print   ", vrk::kFlushMnd, out, error);
    // ASSERT_TRUE returns only from this helper, so a failure is recorded but the calling test
    // still runs on.
    ASSERT_TRUE(error.isOK());
}

// These wrappers fix the arguments and share one signature, so a case can list a command sequence
// as plain data.
const Writer kSrtJbDef = [](Builder& b, LexantoCommandBytes& o, Error& e) {
    b.writeSrtJbDef(vrk::kFlushFls, o, e);
};
const Writer kStpJbDef = [](Builder& b, LexantoCommandBytes& o, Error& e) {
    b.writeStpJbDef(vrk::kFlushFls, o, e);
};
const Writer kJbLamOn = [](Builder& b, LexantoCommandBytes& o, Error& e) {
    b.writeJbLam("On      ", vrk::kFlushFls, o, e);
};
// Page commands carry kFlushMnd, while the job definition and table wrappers carry kFlushFls.
const Writer kBgnPage = [](Builder& b, LexantoCommandBytes& o, Error& e) {
    b.writeBgnLPage("Normal  ", 1, vrk::kFlushMnd, o, e);
};
const Writer kEndPage = [](Builder& b, LexantoCommandBytes& o, Error& e) {
    b.writeEndLPage(vrk::kFlushMnd, o, e);
};
const Writer kBgnCalT = [](Builder& b, LexantoCommandBytes& o, Error& e) {
    b.writeBgnCalT(vrk::kFlushFls, o, e);
};
const Writer kEndCalT = [](Builder& b, LexantoCommandBytes& o, Error& e) {
    b.writeEndCalT(vrk::kFlushFls, o, e);
};

TEST(LexantoCmdBuilderRPrinterTest, ScopeAndLevelRules) {
    const struct {
        const char* name;
        // Must not be empty, since back() picks the step under test. The job definition is open
        // only once kSrtJbDef has run, which is why kJbLamOn alone expects 8.
        std::vector<Writer> steps;  // after an open print job; all but the last succeed
        // Error code expected from the last step only.
        uint32_t code;
    } cases[] = {
        {"job setting inside the job definition", {kSrtJbDef, kJbLamOn}, 0},
        {"job setting after the job definition", {kSrtJbDef, kStpJbDef, kJbLamOn}, 8},
        {"job setting without a job definition", {kJbLamOn}, 8},
        {"pages do not nest", {kBgnPage, kBgnPage}, 8},
        {"page ends only when it is on top", {kBgnPage, kBgnCalT, kEndPage}, 8},
        {"table ends only when it is on top", {kBgnCalT, kBgnPage, kEndCalT}, 8},
        {"page without a page", {kEndPage}, 8},
        {"page inside a table", {kBgnCalT, kBgnPage}, 0},
        {"table inside a page", {kBgnPage, kBgnCalT, kEndCalT, kEndPage}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new builder per case keeps scopes left open by one case out of the next.
        Builder builder;
        Error error;
        beginPrintJob(builder, LexantoEncoding::kBinMotrl, error);
        LexantoCommandBytes out;
        for (size_t i = 0; i + 1 < c.steps.size(); ++i) {
            c.steps[i](builder, out, error);
            ASSERT_TRUE(error.isOK()) << "step " << i;
        }
        c.steps.back()(builder, out, error);
        EXPECT_EQ(error.errorID(), c.code);
        if (c.code != 0) {
            EXPECT_STREQ(error.filename(), "LexantoCmdBuilderRPrinter.cpp");
            // The steps share out, so a rejected command must leave data null even after earlier
            // steps have written to it.
            EXPECT_EQ(out.data, nullptr);
        }
    }
}

TEST(LexantoCmdBuilderRPrinterTest, FormatCommandsNeedTheFlsField) {
    Builder builder;
    Error error;
    beginPrintJob(builder, LexantoEncoding::kBinMotrl, error);
    LexantoCommandBytes out;
    builder.writeCtFormat("Raw     ", 0, vrk::kFlushMnd, out, error);
    EXPECT_EQ(error.errorID(), 5u);
    // Reuses the error that held 5, so this passes only if a successful write clears it.
    builder.writeCtFormat("Raw     ", 0, vrk::kFlushFls, out, error);
    EXPECT_TRUE(error.isOK());
}

TEST(LexantoCmdBuilderRPrinterTest, NumericParametersInEveryEncoding) {
    const Writer pgCopies = [](Builder& b, LexantoCommandBytes& o, Error& e) {
        b.writePgCopies(1, vrk::kFlushFls, o, e);
    };
    const Writer imPositn = [](Builder& b, LexantoCommandBytes& o, Error& e) {
        b.writeImPositn(0x0102, 0x03040506, vrk::kFlushFls, o, e);
    };
    const Writer imSharp = [](Builder& b, LexantoCommandBytes& o, Error& e) {
        b.writeImSharp(255, 18, vrk::kFlushFls, o, e);
    };
    const Writer ctFormat = [](Builder& b, LexantoCommandBytes& o, Error& e) {
        b.writeCtFormat("Raw     ", 0x0102030405060708ull, vrk::kFlushFls, o, e);
    };
    // The literal is split after \x1B because a hex escape takes every hex digit that follows, and
    // the F of Fls would be read as part of it.
    const std::string copies =
        "\x1B"
        "FlsPgCopies        ";
    const std::string positn =
        "\x1B"
        "FlsImPositnSpecify ";
    const std::string sharp =
        "\x1B"
        "FlsImSharp SetLevel";
    const std::string format =
        "\x1B"
        "FlsCtFormatRaw     ";
    // Binary lengths fill 8 bytes. The size argument is needed because the text would otherwise
    // end at the first zero.
    const std::string binLen4Motrl("\0\0\0\0\0\0\0\x04", 8), binLen4Intel("\x04\0\0\0\0\0\0\0", 8);
    // The length counts bytes as written, so the 4-byte copies value has length 4 in binary but 8
    // in hex text. Intel order reverses each number separately: 0x0102 and 0x03040506 give
    // 02010000 then 06050403. The two sharpness values take one byte each, so 255 and 18 are FF12
    // in either order.
    const struct {
        LexantoTag encoding;
        Writer writer;
        std::string expected;
    } cases[] = {
        {LexantoEncoding::kBinMotrl, pgCopies,
         copies + binLen4Motrl + std::string("\0\0\0\x01", 4)},
        {LexantoEncoding::kBinIntel, pgCopies,
         copies + binLen4Intel + std::string("\x01\0\0\0", 4)},
        {LexantoEncoding::kAEHMotrl, pgCopies, copies + "00000008" + "00000001"},
        {LexantoEncoding::kAEHIntel, pgCopies, copies + "08000000" + "01000000"},
        {LexantoEncoding::kBinMotrl, imPositn,
         positn + std::string("\0\0\0\0\0\0\0\x08\0\0\x01\x02\x03\x04\x05\x06", 16)},
        {LexantoEncoding::kAEHIntel, imPositn, positn + "10000000" + "0201000006050403"},
        {LexantoEncoding::kAEHMotrl, imSharp, sharp + "00000004" + "FF12"},
        {LexantoEncoding::kBinIntel, imSharp,
         sharp + std::string("\x02\0\0\0\0\0\0\0\xFF\x12", 10)},
        {LexantoEncoding::kAEHMotrl, ctFormat, format + "00000010" + "0102030405060708"},
        {LexantoEncoding::kBinIntel, ctFormat,
         format + std::string("\x08\0\0\0\0\0\0\0\x08\x07\x06\x05\x04\x03\x02\x01", 16)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding.view());
        Builder builder;
        Error error;
        beginPrintJob(builder, c.encoding, error);
        LexantoCommandBytes out;
        c.writer(builder, out, error);
        ASSERT_TRUE(error.isOK()) << error.errorID();
        EXPECT_EQ(bytes(out), c.expected);
    }
}

TEST(LexantoCmdBuilderRPrinterTest, NamesFillA64ByteField) {
    // The longest name that fits, as the 64th byte holds the terminating zero.
    const std::string name63(63, 'n');
    for (const LexantoTag& encoding : {LexantoEncoding::kBinMotrl, LexantoEncoding::kAEHMotrl}) {
        Builder builder;
        Error error;
        beginPrintJob(builder, encoding, error);
        LexantoCommandBytes out;
        builder.writeJbMkMedName(name63, vrk::kFlushFls, out, error);
        ASSERT_TRUE(error.isOK());
        // The parameter starts at 28: 1 escape byte, 3 for the flush field, 16 for the two tags
        // and 8 for the length.
        const std::string field = bytes(out).substr(28);
        std::string expected = name63 + std::string(1, '\0');
        // Hex text doubles the field to 128 characters, with 6E for each n and 00 for the
        // terminator.
        if (encoding == LexantoEncoding::kAEHMotrl) {
            expected.clear();
            for (int i = 0; i < 63; ++i) expected += "6E";
            expected += "00";
        }
        EXPECT_EQ(bytes(out).substr(28), expected);

        // One more character makes 64 and leaves no room for the zero, so the name is refused
        // rather than cut.
        builder.writePgMediaName(name63 + "n", vrk::kFlushFls, out, error);
        EXPECT_EQ(error.errorID(), 7u);
        EXPECT_STREQ(error.filename(), "LexantoCmdBuilderRPrinter.cpp");
        EXPECT_EQ(out.data, nullptr);
    }
}

TEST(LexantoCmdBuilderRPrinterTest, DataKinds) {
    // Tags are 8 characters, padded with spaces.
    const struct {
        LexantoTag kind;
        uint32_t code;
    } cases[] = {
        {"CalTable", 0}, {"Image   ", 0}, {"Text    ", 0}, {"Raw     ", 0}, {"Video   ", 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind.view());
        Builder builder;
        Error error;
        beginPrintJob(builder, LexantoEncoding::kBinMotrl, error);
        LexantoCommandBytes out;
        builder.writeDataBlock(vrk::kFlushFls, c.kind, 10, out, error);
        EXPECT_EQ(error.errorID(), c.code);
        if (c.code != 0) {
            // An unknown data kind is reported from LexantoCmdBuilder.cpp, unlike the scope and
            // name errors above.
            EXPECT_STREQ(error.filename(), "LexantoCmdBuilder.cpp");
        }
    }
}

TEST(LexantoCmdBuilderRPrinterTest, MediaKinds) {
    // The accepted values depend on command and subcommand together. Pairs such as PgMedia with
    // Name let an arbitrary value through.
    const struct {
        LexantoTag command, subCommand, value;
        uint32_t code;
    } cases[] = {
        {"JbMkMed ", "Source  ", "RibnDye ", 0}, {"JbMkMed ", "SpecStd ", "InkPigmt", 0},
        {"JbMkMed ", "Source  ", "Reflect ", 7}, {"PgMedia ", "ScInfStd", "Sticker ", 0},
        {"PgMedia ", "SpecStd ", "Toner   ", 7}, {"PgMedia ", "Name    ", "Anything", 0},
        {"ImSpec  ", "Size    ", "Anything", 0},
    };
    Builder builder;
    for (const auto& c : cases) {
        Error error;
        builder.checkMediaKind(c.command, c.subCommand, c.value, error);
        EXPECT_EQ(error.errorID(), c.code) << c.command.view() << c.value.view();
    }
    Error error;
    // RibnDye passed as a JbMkMed source above, yet rejectTag still reports 7 for it.
    builder.rejectTag("RibnDye ", error);
    EXPECT_EQ(error.errorID(), 7u);
}

}  // namespace
