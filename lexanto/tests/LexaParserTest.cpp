/*
 * Drives the RPrinter parser with streams built in memory and checks which commands it reports,
 * what settings are in force at each report, and how it fails. Most tests go through feed, which
 * cuts a stream into pieces and turns each report into one line of text, so two readings can be
 * compared as lists of strings. Tests that need the cursor, the byte count or the output values of
 * a single call use parseNext directly and advance by hand. A parser keeps its scopes, its byte
 * count and a latched error between calls, so the tests take a new one per reading unless that
 * carry-over is what they check.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lexanto/LexaParser.h"
#include "lexanto/LexaParserRPrinter.h"
#include "lexanto/tests/support/LexantoStreamFixture.h"

namespace vrk {
namespace {

using lexantotest::Bytes;
using lexantotest::kEncodings;
using lexantotest::kNoSub;
using lexantotest::num;
using lexantotest::Reported;
using lexantotest::Stream;
using lexantotest::tag;
using lexantotest::tagText;
using lexantotest::text;
using lexantotest::text16;
using lexantotest::Trace;

// The expectations search for substrings of this text, so a change of label, order or spacing here
// breaks them. Scope values come from currentScope and page values from currentPage, both read at
// the moment of the call, so the text shows what a caller would see while handling the report.
std::string pageSummary(const LexaParserRPrinter& parser) {
    const PageSettings& page = parser.currentPage();
    const ScopeRecord& scope = parser.currentScope();
    std::ostringstream out;
    // The int{} around the sharpening bytes makes them print as numbers; a byte-sized value sent
    // to the stream as it is would come out as a character. The job name is copied unit by unit
    // into narrow characters, which keeps it readable for plain ASCII names such as "Holiday".
    out << "depth " << parser.scopeDepth() << " data " << tagText(scope.dataKind) << " copies "
        << page.jobCopies << "/" << page.pageCopies << " size " << page.imageSize[0] << "x"
        << page.imageSize[1] << " page " << page.logicalPageWidth << "x" << page.logicalPageHeight
        << " pos " << page.imagePosition.mode << ":" << page.imagePosition.codeOrX << ","
        << page.imagePosition.y << " sharp " << int{page.sharpenMaximum} << "/"
        << int{page.sharpenLevel} << " mirror " << tagText(page.pageMirror) << " rotate "
        << tagText(page.pageRotation) << " lam " << tagText(page.lamination) << " res "
        << page.deviceResolution[0] << "," << page.deviceResolution[1] << " imres "
        << page.imageResolution[0] << "," << page.imageResolution[1] << " media "
        << page.markingMedia.field << " job "
        << std::string(scope.jobName.begin(), scope.jobName.end());
    return out.str();
}

// Every reported command with the settings of the current page at it.
Trace feed(LexaParserRPrinter& parser, const Bytes& stream, size_t pieceSize) {
    // An event starts with the two eight-character tags, then " data " and the length, so the tags
    // take characters 0 to 15 and the tests can compare them with substr. The summary is taken
    // inside the callback, because the next parseNext call may close the scope it describes.
    return lexantotest::traceInPieces(parser, stream, pieceSize, [&](const Reported& reported) {
        return tagText(reported.command) + tagText(reported.subCommand) + " data " +
               std::to_string(reported.dataLength) + " | " + pageSummary(parser);
    });
}

// A maxDepth of 0 sets no nesting limit.
Trace parseWhole(const Bytes& stream, uint32_t maxDepth = 0) {
    LexaParserRPrinter parser(maxDepth);
    // The piece size is kept at 1 for an empty stream, so that the splitting is not asked to work
    // with pieces of no bytes.
    return feed(parser, stream, stream.size() == 0 ? 1 : stream.size());
}

// The reference job behind the encoding and piece size tests. Some numbers are chosen for their
// width: 70000 does not fit in 16 bits and 0x100000000 does not fit in 32, so a value cut short or
// read in the wrong byte order shows up in the summary. The second page sets little of its own,
// which lets a setting leaking over from the first page be seen. Adding a reported command shifts
// the event numbers the tests use.
Stream printJob(const LexantoTag& encoding) {
    Stream s(encoding);
    s.job()
        .cmd("SrtJbDef", "Setup   ")
        .cmd("JbCopies", kNoSub, {num(2, 4)})
        .cmd("JbMkMed ", "Name    ", {text("YMCX 8x12 Matte", 64)})
        .cmd("JbLam   ", "Off     ")
        .cmd("JbID    ", "JobName ", text16(u"Holiday"))
        .cmd("StpJbDef", kNoSub)
        .cmd("BgnLPage", "Normal  ", {num(1, 4)})
        .cmd("SetLPage", kNoSub, {num(2400, 4), num(3600, 4)})
        .cmd("ImSpec  ", "Size    ", {num(2000, 4), num(3000, 4), num(2000, 4), num(0, 4)})
        .cmd("ImPositn", "Specify ", {num(10, 4), num(70000, 4)})
        .cmd("ImSharp ", "SetLevel", {num(255, 1), num(18, 1)})
        .cmd("PgCopies", kNoSub, {num(3, 4)})
        .cmd("PgMirror", "Horiz   ")
        .cmd("PgRotate", "90CW    ")
        .cmd("DevRes  ", kNoSub, {num(300, 8), num(0x100000000ull, 8)})
        .cmd("ImSpec  ", "Res     ", {num(300, 8), num(0, 8)})
        .data("Image   ", std::string(50, '\xB1'))
        .data("Image   ", std::string(50, '\x47'))
        .cmd("EndLPage", kNoSub)
        .cmd("BgnLPage", "Normal  ", {num(1, 4)})
        .cmd("SetLPage", kNoSub, {num(100, 4), num(200, 4)})
        .data("Image   ", std::string(7, '\0'))
        .cmd("EndLPage", kNoSub)
        .cmd("EndJob  ", kNoSub);
    return s;
}

TEST(LexaParserTest, EveryEncodingReadsTheSameSettings) {
    const Trace reference = parseWhole(printJob(LexantoEncoding::kBinMotrl).bytes());
    // A failed reading would leave too few events for the fixed indexes below, so the test stops
    // here.
    ASSERT_FALSE(reference.failed) << reference.description;
    // Ten reports: the stream header, BgnJob, BgnLPage, two data blocks, EndLPage, then BgnLPage,
    // one data block, EndLPage and EndJob. The setting commands are carried out without a report,
    // so they show only in the summaries. The pages' first images are therefore events 3 and 7.
    ASSERT_EQ(reference.events.size(), 10u);
    // First page's image: job settings flowed in, the page's own on top; numbers
    // in host order, tags as they lie in the stream.
    EXPECT_EQ(reference.events[3].substr(0, 16), "Data    Block   ");
    // "copies 2/3" joins the job's two copies to the page's three. The image resolution was sent
    // as 300 and 0 and comes out as 300,300: a zero second value takes the first.
    EXPECT_NE(reference.events[3].find(
                  "depth 2 data Image    copies 2/3 size 2000x3000 page 2400x3600 pos 1:10,70000 "
                  "sharp 255/18 mirror Horiz    rotate 90CW     lam Off      res 300,4294967296 "
                  "imres 300,300 media YMCX 8x12 Matte job Holiday"),
              std::string::npos)
        << reference.events[3];
    // Second page: the first page's copies, size and mirror did not reach it; its
    // image size comes from its logical page.
    EXPECT_NE(reference.events[7].find("copies 2/1 size 100x200 page 100x200 pos 0:0,0"),
              std::string::npos)
        << reference.events[7];

    for (const LexantoTag& encoding : kEncodings) {
        const Bytes stream = printJob(encoding).bytes();
        const Trace trace = parseWhole(stream);
        EXPECT_FALSE(trace.failed) << encoding.view() << ": " << trace.description;
        // The number of stream bytes that carry one payload byte, 2 in the hexadecimal encodings.
        const size_t factor = lexantoEncodingTraits(encoding)->factor;
        for (size_t i = 0; i < trace.events.size(); ++i) {
            std::string expected = reference.events[i];
            if (factor == 2) {
                // Data lengths count stream bytes: twice the payload when hexadecimal.
                const size_t at = expected.find(" data ") + 6;
                // The first " data " is the one after the tags; the summary has another before its
                // data kind, so the search must run from the front. Adding 6 steps over the word
                // and its blanks to the first digit.
                const size_t end = expected.find(' ', at);
                const uint64_t length = std::stoull(expected.substr(at, end - at));
                // A length of 50 becomes 100 and 7 becomes 14, while the 0 of a command without
                // data stays 0, so the same replacement suits events with and without data.
                expected.replace(at, end - at, std::to_string(2 * length));
            }
            EXPECT_EQ(trace.events[i], expected) << encoding.view() << " event " << i;
        }
    }
}

// Walks the stream with parseNext and notes the byte count after each report. The header takes 60
// bytes, BgnJob 36 more and EndJob 28 more, which gives 60, 96 and 124; the second header then
// sets the count back to 60 instead of raising it to 184.
TEST(LexaParserTest, StreamHeaderIsReportedWithSixtyBytesParsed) {
    LexaParserRPrinter parser(0);
    // A second header later in the stream starts afresh: its bytes are the 60.
    Stream stream(LexantoEncoding::kBinIntel);
    stream.job("SetConfg").cmd("EndJob  ", kNoSub).header(LexantoEncoding::kAEHMotrl);
    const Bytes& bytes = stream.bytes();
    Error error;
    const uint8_t* cursor = nullptr;
    uint64_t dataLength = 0, command = 0, subCommand = 0;
    const uint8_t* at = bytes.data();
    uint64_t left = bytes.size();
    std::vector<uint64_t> afterEach;
    while (left > 0) {
        ASSERT_EQ(parser.parseNext(at, left, cursor, dataLength, command, subCommand, error),
                  LexaParser::kCommandReported)
            << error.description();
        afterEach.push_back(parser.bytesParsed());
        // A null cursor with a command reported means that the command ended exactly at the end of
        // the piece. Leaving here also keeps the subtraction below from working on a null pointer.
        if (cursor == nullptr) break;
        left -= static_cast<uint64_t>(cursor - at);
        at = cursor;
    }
    EXPECT_EQ(afterEach, (std::vector<uint64_t>{60, 96, 124, 60}));
    // The second header replaces the encoding as well as the count: the stream began as BinIntel.
    EXPECT_EQ(parser.currentScope().encoding, lexaTag("AEHMotrl"));
}

// A call with no bytes still overwrites the outputs: the cursor becomes null, the length 0 and the
// command blank. A call that fails on a latched error behaves differently and leaves them as they
// were.
TEST(LexaParserTest, EmptyPieceConsumesNothing) {
    LexaParserRPrinter parser(0);
    const Bytes stream = Stream().job().bytes();
    Error error;
    const uint8_t* cursor = stream.data();
    // Starting values that differ from the expected ones, so that the checks show the call wrote
    // them.
    uint64_t dataLength = 9, command = 1, subCommand = 1;
    EXPECT_EQ(parser.parseNext(stream.data(), 0, cursor, dataLength, command, subCommand, error),
              LexaParser::kPieceUsedUp);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(dataLength, 0u);
    EXPECT_EQ(command, kLexaBlank);
    EXPECT_EQ(parser.bytesParsed(), 0u);
    EXPECT_EQ(parseWhole(stream).events.size(), 2u);
    // The parser that saw the empty piece now reads the stream from its start and reports the same
    // two commands as a new one, so the empty call left nothing behind.
    EXPECT_EQ(feed(parser, stream, 5).events.size(), 2u);
}

// Every fixture read in pieces of any size gives the same commands, settings and
// errors as read whole.
TEST(LexaParserTest, PieceSizeNeverChangesTheResult) {
    std::vector<std::pair<std::string, Bytes>> fixtures;
    for (const LexantoTag& encoding : kEncodings) {
        fixtures.emplace_back(std::string(encoding.view()), printJob(encoding).bytes());
    }
    // Each command marked kFlushSkp here would stop the parser without that mark: an unsupported
    // one, sharpening above its maximum, a data kind outside the set, or a raw format with a
    // value. They sit between valid ones, so a skip that ends a byte too early or too late would
    // damage the next command.
    Stream skipped;
    skipped.job()
        .cmd("BgnDev  ", kNoSub, {}, kFlushSkp)
        .cmd("ImQual  ", "SetLevel", {num(1, 1), num(2, 1)}, kFlushSkp)
        .cmd("ImSharp ", "SetLevel", {num(3, 1), num(9, 1)}, kFlushSkp)
        .cmd("PgCopies", kNoSub, {num(5, 4)})
        .data("Bogus   ", std::string(40, 'x'), kFlushSkp)
        .cmd("CtFormat", "Raw     ", {num(1, 8)}, kFlushSkp)
        .cmd("PgCopies", kNoSub, {num(6, 4)})
        .cmd("EndJob  ", kNoSub);
    fixtures.emplace_back("skipped commands", skipped.bytes());
    // Reading on after AbortJob fails, so this fixture compares a latched error across piece
    // sizes.
    Stream aborted;
    aborted.job().cmd("AbortJob", kNoSub).cmd("EndJob  ", kNoSub);
    fixtures.emplace_back("aborted", aborted.bytes());
    // The bad command follows a complete job, so the readings must agree on all the events before
    // it as well as on the failure.
    Stream damaged = printJob(LexantoEncoding::kAEHIntel);
    damaged.cmd("PgCopies", kNoSub, {num(0, 4)});
    fixtures.emplace_back("damaged tail", damaged.bytes());

    for (const auto& [name, stream] : fixtures) {
        const Trace whole = parseWhole(stream);
        EXPECT_FALSE(whole.events.empty()) << name;
        // The small sizes cut inside tags and numbers. 28 is the size of a command without
        // parameters (4 bytes of prefix, two tags of 8 and a length of 8), so some cuts fall on
        // command boundaries; 29 shifts them by one byte.
        for (size_t pieceSize : {1, 2, 3, 7, 28, 29, 4096}) {
            // A new parser per size, because a fixture that ends in an error leaves it latched.
            LexaParserRPrinter parser(0);
            const Trace split = feed(parser, stream, pieceSize);
            EXPECT_EQ(split.events, whole.events) << name << " in pieces of " << pieceSize;
            EXPECT_EQ(split.failed, whole.failed) << name << " in pieces of " << pieceSize;
            EXPECT_EQ(split.errorID, whole.errorID) << name << " in pieces of " << pieceSize;
        }
    }
}

TEST(LexaParserTest, SkippedCommandsLeaveTheRestIntact) {
    Stream stream;
    stream.job()
        .cmd("BgnDev  ", kNoSub, {}, kFlushSkp)
        .cmd("ImSharp ", "SetLevel", {num(3, 1), num(9, 1)}, kFlushSkp)
        .cmd("PgCopies", kNoSub, {num(5, 4)})
        .data("Bogus   ", std::string(40, 'x'), kFlushSkp)
        .cmd("PgCopies", kNoSub, {num(6, 4)})
        .data("Image   ", "");
    const Trace trace = parseWhole(stream.bytes());
    // With the skip mark, a refused command does not make the reading fail, so the whole stream
    // gets through.
    ASSERT_FALSE(trace.failed) << trace.description;
    // The unsupported opener is reported without its handler (no scope opened);
    // the refused data block is reported with its data already stepped over.
    ASSERT_EQ(trace.events.size(), 5u);
    // "depth 1" after BgnDev shows that only the job is open. The 35 characters are the 16 of the
    // tags and 19 of the text that follows them.
    EXPECT_EQ(trace.events[2].substr(0, 35), "BgnDev           data 0 | depth 1 d");
    // The block carried 40 bytes but is reported with length 0, so a caller that steps over the
    // reported length does not step twice.
    EXPECT_EQ(trace.events[3].substr(0, 24), "Data    Block    data 0 ");
    // Five copies at the refused block and six at the next one show that both valid PgCopies
    // commands, one on either side of it, were carried out.
    EXPECT_NE(trace.events[3].find("copies 1/5 "), std::string::npos);
    EXPECT_NE(trace.events[4].find("copies 1/6 "), std::string::npos) << trace.events[4];
    EXPECT_NE(trace.events[4].find("data Image   "), std::string::npos);
}

// A skipped command whose parameters straddle pieces and whose handler fails must
// not leave its parameters behind for the next command, nor skip a byte twice.
TEST(LexaParserTest, FailedHandlerOfSkippedCommandSpansPieces) {
    for (const LexantoTag& encoding : kEncodings) {
        Stream stream(encoding);
        stream.job();
        // The offset at which the failing command begins, taken before it is appended. Adding its
        // 28 fixed bytes gives the start of its parameters.
        const size_t failingCommand = stream.bytes().size();
        // Level 9 exceeds the maximum of 3, so the handler refuses the values after they have been
        // gathered. The ImPositn that follows would get wrong coordinates if either byte stayed
        // behind.
        stream.cmd("ImSharp ", "SetLevel", {num(3, 1), num(9, 1)}, kFlushSkp)
            .cmd("ImPositn", "Specify ", {num(77, 4), num(88, 4)})
            .cmd("ImSharp ", "SetLevel", {num(200, 1), num(100, 1)})
            .data("Image   ", "");
        // The first boundary falls one byte into the failing command's parameters;
        // the next command's parameters then lie whole in the second piece.
        for (size_t pieceSize : {size_t{1}, failingCommand + 29, failingCommand + 30}) {
            LexaParserRPrinter parser(0);
            const Trace trace = feed(parser, stream.bytes(), pieceSize);
            ASSERT_FALSE(trace.failed) << encoding.view() << " " << trace.description;
            ASSERT_EQ(trace.events.size(), 3u) << encoding.view();
            // Both later commands must arrive intact: position 77,88 and the valid sharpening
            // 200/100, not the refused 3/9.
            EXPECT_NE(trace.events[2].find("pos 1:77,88 sharp 200/100"), std::string::npos)
                << encoding.view() << " pieces " << pieceSize << ": " << trace.events[2];
        }
    }
}

// The parser does not hand out data blocks itself: it stops at the first data byte and gives the
// length. The caller must step over that many bytes before it calls again, or the data would be
// read as commands.
TEST(LexaParserTest, DataBlockLengthIsGivenToTheCaller) {
    LexaParserRPrinter parser(0);
    Stream stream(LexantoEncoding::kBinIntel);
    stream.job().data("Raw     ", "0123456789").cmd("EndJob  ", kNoSub);
    const Bytes& bytes = stream.bytes();
    Error error;
    const uint8_t* cursor = nullptr;
    uint64_t dataLength = 0, command = 0, subCommand = 0;
    const uint8_t* at = bytes.data();
    uint64_t left = bytes.size();
    // Two calls take the stream header and BgnJob, which leaves the third to report the block.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(parser.parseNext(at, left, cursor, dataLength, command, subCommand, error), 1);
        left -= static_cast<uint64_t>(cursor - at);
        at = cursor;
    }
    ASSERT_EQ(parser.parseNext(at, left, cursor, dataLength, command, subCommand, error), 1);
    EXPECT_EQ(command, lexaTag("Data    "));
    EXPECT_EQ(dataLength, 10u);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cursor), 10), "0123456789");
    // The next call starts after the ten data bytes; the length passed is what remains from there
    // to the end of the stream.
    const uint8_t* next = cursor + 10;
    ASSERT_EQ(parser.parseNext(next, bytes.data() + bytes.size() - next, cursor, dataLength,
                               command, subCommand, error),
              1);
    EXPECT_EQ(command, lexaTag("EndJob  "));
    // EndJob is the last command, so no byte is left to point at.
    EXPECT_EQ(cursor, nullptr);
}

TEST(LexaParserTest, SixteenBitNamesAreReadInWholeUnits) {
    struct Case {
        LexantoTag encoding;
        // The explicit lengths in the cases keep the zero bytes, at which a string made from a
        // plain literal would end.
        std::string field;  // the name's bytes as the writer put them in host units
        std::u16string expected;
    };
    // "A" + U+0100 + "B": the low byte of U+0100 is zero, which is no terminator.
    const std::string intel(
        "A\0\0\x01"
        "B\0",
        6);
    // The same three units, 0x0041, 0x0100 and 0x0042, with the high byte first. The Intel literal
    // is written in two parts because a B straight after \x01 would be read as another hexadecimal
    // digit; here a backslash follows, which ends the escape.
    const std::string motorola("\0A\x01\0\0B", 6);
    const Case cases[] = {
        {LexantoEncoding::kBinIntel, intel, u"A\u0100B"},
        {LexantoEncoding::kBinMotrl, motorola, u"A\u0100B"},
        {LexantoEncoding::kAEHIntel, intel, u"A\u0100B"},
        {LexantoEncoding::kAEHMotrl, motorola, u"A\u0100B"},
        // Terminated early, and an odd trailing byte that is not a whole unit.
        {LexantoEncoding::kBinIntel, std::string("A\0\0\0B\0C", 7), u"A"},
        {LexantoEncoding::kBinIntel, std::string("A\0B\0C", 5), u"AB"},
    };
    // Pieces of 3 bytes cut the two-byte units at odd places, so a unit must also be put together
    // across calls. The job is left open, so that currentScope still holds the name after the
    // feed.
    for (const Case& c : cases) {
        Stream stream(c.encoding);
        stream.job()
            .cmd("SrtJbDef", "Setup   ")
            .cmd("JbID    ", "HostName", {text(c.field, c.field.size())})
            .cmd("StpJbDef", kNoSub)
            .data("Image   ", "");
        LexaParserRPrinter parser(0);
        const Trace trace = feed(parser, stream.bytes(), 3);
        ASSERT_FALSE(trace.failed) << trace.description;
        EXPECT_EQ(parser.currentScope().hostName, c.expected) << c.encoding.view();
    }
}

// The end of a scope is reported while that scope is still innermost, so a caller can read a
// page's settings when it ends. The scope goes away when parsing continues.
TEST(LexaParserTest, ClosedScopeStaysInnermostUntilTheNextCall) {
    LexaParserRPrinter parser(0);
    Stream stream;
    stream.job()
        .cmd("BgnLPage", "Normal  ", {num(1, 4)})
        .cmd("PgCopies", kNoSub, {num(4, 4)})
        .cmd("EndLPage", kNoSub)
        .cmd("EndJob  ", kNoSub)
        .job();
    const Trace trace = feed(parser, stream.bytes(), stream.bytes().size());
    ASSERT_FALSE(trace.failed) << trace.description;
    // The stream header, BgnJob, BgnLPage, EndLPage, EndJob and the second BgnJob; PgCopies is not
    // reported.
    ASSERT_EQ(trace.events.size(), 6u);
    EXPECT_NE(trace.events[3].find("EndLPage"), std::string::npos);
    EXPECT_NE(trace.events[3].find("depth 2 "), std::string::npos);
    EXPECT_NE(trace.events[3].find("copies 1/4"), std::string::npos);
    // "EndJob  " and a new "BgnJob  " in the same piece: the old job is gone first.
    EXPECT_NE(trace.events[4].find("depth 1 "), std::string::npos);
    // Depth 1 and not 2: the finished job was removed before the new one was opened.
    EXPECT_NE(trace.events[5].find("BgnJob  Print    data 0 | depth 1 "), std::string::npos);
}

TEST(LexaParserTest, DepthLimitHoldsAndNoLimitNests) {
    Stream stream;
    stream.job();
    // The opener is nested 40 times inside the job, far past the limit used first.
    for (int i = 0; i < 40; ++i) stream.cmd("BgnCalT ", kNoSub);
    const Trace limited = parseWhole(stream.bytes(), 2);
    EXPECT_TRUE(limited.failed);
    EXPECT_EQ(limited.errorID, 14u);
    // Under a limit of 2 the header, the job (depth 1) and the first BgnCalT (depth 2) are
    // reported; the second BgnCalT fails with code 14 and opens nothing.
    ASSERT_EQ(limited.events.size(), 3u);
    EXPECT_NE(limited.events.back().find("depth 2 "), std::string::npos);

    const Trace unlimited = parseWhole(stream.bytes(), 0);
    EXPECT_FALSE(unlimited.failed);
    // One job and 40 nested scopes make 41.
    EXPECT_NE(unlimited.events.back().find("depth 41 "), std::string::npos);
}

// AbortJob itself is reported as an ordinary command; the calls after it fail. The error is raised
// again on each call, whatever bytes are passed in, until reset clears it.
TEST(LexaParserTest, LatchedErrorHoldsUntilReset) {
    LexaParserRPrinter parser(0);
    Stream stream;
    stream.job().cmd("AbortJob", kNoSub);
    const Bytes& bytes = stream.bytes();
    const Trace trace = feed(parser, bytes, bytes.size());
    ASSERT_EQ(trace.events.size(), 3u);
    EXPECT_FALSE(trace.failed);

    Error error;
    const uint8_t* cursor = reinterpret_cast<const uint8_t*>(&error);
    uint64_t dataLength = 5, command = 6, subCommand = 7;
    // Asked twice, since reporting the error once must not clear it. The bytes passed are a good
    // stream from its first byte, so the failure comes from the latch and not from the input.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(parser.parseNext(bytes.data(), bytes.size(), cursor, dataLength, command,
                                   subCommand, error),
                  LexaParser::kParseError);
        EXPECT_EQ(error.errorID(), 1u);
    }
    // Failing at once, the call leaves the caller's values alone.
    EXPECT_EQ(dataLength, 5u);
    EXPECT_EQ(command, 6u);
    parser.reset();
    // After reset the same parser reads the stream from its header again and gives the three
    // reports.
    EXPECT_EQ(feed(parser, bytes, 7).events.size(), 3u);
}

TEST(LexaParserTest, StateTextShowsTheParserState) {
    Stream stream;
    // The command tag holds unprintable bytes, a zero among them, which is why its length is
    // given; the text must show it in hexadecimal and not stop at the zero. The 16 zero bytes are
    // the sub-command and the length. The literal is split after \xFF because the letters a and d
    // would count as hexadecimal digits.
    stream.job("SetConfg")
        .raw(std::string("\x1BMnd") +
             std::string("\xFF"
                         "ad\0tag\x01",
                         8) +
             std::string(16, '\0'));
    const Trace trace = parseWhole(stream.bytes());
    ASSERT_TRUE(trace.failed);
    EXPECT_EQ(trace.errorID, 5u);
    EXPECT_EQ(trace.component, "LPRParseErrorGrp");
    // 0x7C is 124: 60 bytes of header, 36 of BgnJob and the 28 of the bad command. The last
    // complete command is still BgnJob, because a refused one does not replace it.
    EXPECT_EQ(trace.description,
              "bytesParsed: 0x000000000000007C , currentCmd buffer: 0xFF616400746167"
              "01 , currentSubCmd buffer: 0x0000000000000000 , lastCompleteCmd: \"BgnJob  \" , "
              "lastCompleteSubCmd: \"SetConfg\"");
}

// One damaged stream per way a stream can be wrong, with the code and the last
// complete command the error must name.
TEST(LexaParserTest, DamagedStreams) {
    struct Case {
        const char* name;
        std::function<Stream()> build;
        uint32_t code;
        // Eight characters as they lie in the stream: blanks when no command was finished,
        // "LEXANTO " when only the stream header was.
        const char* lastComplete;
        // Left at 0, no limit, by the cases that do not test the depth.
        uint32_t maxDepth = 0;
    };
    auto printJobOpen = [] {
        Stream s;
        s.job();
        return s;
    };
    // Takes the other builder by value, and the cases copy both in turn, so the stored functions
    // do not refer to locals.
    auto inPage = [printJobOpen] {
        Stream s = printJobOpen();
        s.cmd("BgnLPage", "Normal  ", {num(1, 4)});
        return s;
    };
    const Case cases[] = {
        {"no stream header",
         [] {
             // These 28 bytes are a well-formed command but fewer than the 60 of a stream header.
             // Code 3 comes all the same, so the refusal does not wait for a full header.
             return Stream(Stream::NoHeader{})
                 .raw("\x1BMndBgnJob  Print   " + std::string(8, '\0'));
         },
         3, "        "},
        {"wrong language version",
         [] { return Stream(LexantoEncoding::kBinMotrl, "RPrinter", "V002.000"); }, 8, "        "},
        {"unknown source kind", [] { return Stream(LexantoEncoding::kBinMotrl, "Plotter "); }, 3,
         "        "},
        {"unknown encoding", [] { return Stream(LexantoTag{"BinPDP11"}); }, 3, "        "},
        {"flush field garbage",
         [printJobOpen] { return printJobOpen().raw("\x1BXyzPgCopies" + std::string(20, '\0')); },
         15, "BgnJob  "},
        {"unknown command", [printJobOpen] { return printJobOpen().cmd("Frobnic8", kNoSub); }, 5,
         "BgnJob  "},
        {"unknown sub-command",
         [printJobOpen] { return printJobOpen().cmd("PgMirror", "Diagonal"); }, 6, "BgnJob  "},
        {"flush field the class refuses",
         [printJobOpen] { return printJobOpen().cmd("EndJob  ", kNoSub, {}, kFlushFls); }, 4,
         "BgnJob  "},
        {"unsupported command", [printJobOpen] { return printJobOpen().cmd("BgnDev  ", kNoSub); },
         7, "BgnJob  "},
        {"data kind outside the set",
         [printJobOpen] { return printJobOpen().data("Bogus   ", "xy"); }, 9, "BgnJob  "},
        {"length below the parameters",
         [printJobOpen] { return printJobOpen().withLength("PgCopies", kNoSub, {num(1, 2)}, 2); },
         10, "BgnJob  "},
        {"length above the maximum",
         [printJobOpen] {
             // The four bytes present are valid; only the announced length is out of range, so the
             // refusal must rest on that number.
             return printJobOpen().withLength("PgCopies", kNoSub, {num(1, 4)}, 4001);
         },
         10, "BgnJob  "},
        {"length that wraps when narrowed",
         [printJobOpen] {
             // The low 32 bits of this length are 4, exactly what PgCopies needs. A check made
             // after narrowing it to 32 bits would let it pass, so the full 64-bit value must be
             // compared.
             return printJobOpen().withLength("PgCopies", kNoSub, {num(1, 4)},
                                              0x1000000000000004ull);
         },
         10, "BgnJob  "},
        {"job setting outside the job definition",
         [printJobOpen] { return printJobOpen().cmd("JbCopies", kNoSub, {num(2, 4)}); }, 11,
         "BgnJob  "},
        {"command outside a job",
         [printJobOpen] {
             // PgCopies is accepted directly inside a job, so the code 11 here comes from the job
             // having ended.
             return printJobOpen().cmd("EndJob  ", kNoSub).cmd("PgCopies", kNoSub, {num(1, 4)});
         },
         11, "EndJob  "},
        {"second job definition",
         [printJobOpen] {
             // Code 12 stands for a command at the wrong point of the sequence, 11 for one in the
             // wrong scope: the second definition is inside the right job but comes after the
             // first was closed.
             return printJobOpen()
                 .cmd("SrtJbDef", "Setup   ")
                 .cmd("StpJbDef", kNoSub)
                 .cmd("SrtJbDef", "Setup   ");
         },
         12, "StpJbDef"},
        {"job after data",
         [printJobOpen] { return printJobOpen().data("Raw     ", "").job("SetConfg"); }, 12,
         "Data    "},
        {"command right after the header", [] { return Stream().cmd("EndJob  ", kNoSub); }, 12,
         "LEXANTO "},
        {"job end inside a page", [inPage] { return inPage().cmd("EndJob  ", kNoSub); }, 11,
         "BgnLPage"},
        {"page inside a page",
         [inPage] { return inPage().cmd("BgnLPage", "Normal  ", {num(1, 4)}); }, 11, "BgnLPage"},
        {"page end inside a calibration table",
         [inPage] { return inPage().cmd("BgnCalT ", kNoSub).cmd("EndLPage", kNoSub); }, 11,
         "BgnCalT "},
        {"third scope with a limit of two", [inPage] { return inPage().cmd("BgnCalT ", kNoSub); },
         14, "BgnLPage", 2},
        {"zero copies", [inPage] { return inPage().cmd("PgCopies", kNoSub, {num(0, 4)}); }, 9,
         "BgnLPage"},
        {"raw content format with a value",
         [inPage] { return inPage().cmd("CtFormat", "Raw     ", {num(5, 8)}); }, 9, "BgnLPage"},
        {"position code 0", [inPage] { return inPage().cmd("ImPositn", "Select  ", {num(0, 1)}); },
         9, "BgnLPage"},
        {"sharpening above its maximum",
         [inPage] {
             // A level equal to the maximum would not show this rule; 11 against 10 is the
             // smallest excess.
             return inPage().cmd("ImSharp ", "SetLevel", {num(10, 1), num(11, 1)});
         },
         9, "BgnLPage"},
        {"unknown marking media kind",
         [printJobOpen] {
             return printJobOpen()
                 .cmd("SrtJbDef", "Setup   ")
                 .cmd("JbMkMed ", "Source  ", {tag("Crayon  ")});
         },
         9, "SrtJbDef"},
        {"anything after an abort",
         [printJobOpen] { return printJobOpen().cmd("AbortJob", kNoSub).cmd("EndJob  ", kNoSub); },
         1, "AbortJob"},
    };
    for (const Case& c : cases) {
        const Bytes stream = c.build().bytes();
        // Each stream is read whole and byte by byte, so the code and the command named must not
        // depend on where the pieces end.
        for (size_t pieceSize : {stream.size(), size_t{1}}) {
            LexaParserRPrinter parser(c.maxDepth);
            const Trace trace = feed(parser, stream, pieceSize);
            EXPECT_TRUE(trace.failed) << c.name;
            EXPECT_EQ(trace.errorID, c.code) << c.name;
            EXPECT_EQ(trace.component, "LPRParseErrorGrp") << c.name;
            // The search includes the opening quote, so the tag must stand right at the start of
            // the quoted name.
            EXPECT_NE(trace.description.find(std::string("lastCompleteCmd: \"") + c.lastComplete),
                      std::string::npos)
                << c.name << ": " << trace.description;
        }
    }
}

// A failure records the reader layer and the line of the check that raised it, beside
// the mark parseNext puts on it when the call ends; no two checks share a line.
TEST(LexaParserTest, ErrorsRecordTheCheckThatRaisedThem) {
    struct Case {
        const char* name;
        // Takes the stream by value and hands it back, so a case appends its damage to the open
        // job it is given.
        std::function<Stream(Stream)> damage;
        const char* raisedIn;
    };
    const Case cases[] = {
        {"flush field garbage",
         [](Stream s) { return s.raw("\x1BXyzPgCopies" + std::string(20, '\0')); }, "LexaParser"},
        {"unknown command", [](Stream s) { return s.cmd("Frobnic8", kNoSub); }, "LexaParser"},
        {"unsupported command", [](Stream s) { return s.cmd("BgnDev  ", kNoSub); }, "LexaParser"},
        {"zero copies", [](Stream s) { return s.cmd("PgCopies", kNoSub, {num(0, 4)}); },
         "LexaParserRPrinter"},
        {"page end outside a page", [](Stream s) { return s.cmd("EndLPage", kNoSub); },
         "LexaParserRPrinter"},
    };
    // Pairs of layer and line. A set drops duplicates, so two cases raised by the same check would
    // leave it smaller than the list of cases.
    std::set<std::pair<std::string, uint32_t>> raisingPlaces;
    for (const Case& c : cases) {
        Stream stream;
        stream.job();
        const Trace trace = parseWhole(c.damage(std::move(stream)).bytes());
        ASSERT_TRUE(trace.failed) << c.name;
        // The first mark names the layer that found the fault: LexaParser for the form and support
        // of a command, LexaParserRPrinter for its values and its scope.
        EXPECT_EQ(trace.firstFilename, c.raisedIn) << c.name;
        EXPECT_EQ(trace.filename, "LexaParser") << c.name;
        EXPECT_NE(trace.firstLine, 0u) << c.name;
        // The lines must differ even where both marks name LexaParser, or the raising check could
        // not be told from the mark added at the end of the call.
        EXPECT_NE(trace.firstLine, trace.line) << c.name;
        raisingPlaces.emplace(trace.firstFilename, trace.firstLine);
    }
    EXPECT_EQ(raisingPlaces.size(), std::size(cases));
}

// On a failure the cursor shows how far the failed step got. The first x already rules out a
// stream header, so it stands one byte into the piece and not at its end.
TEST(LexaParserTest, ResumePositionFollowsTheFailedStep) {
    const Bytes notAHeader(40, 'x');
    LexaParserRPrinter parser(0);
    Error error;
    const uint8_t* cursor = nullptr;
    uint64_t dataLength = 0, command = 0, subCommand = 0;
    EXPECT_EQ(parser.parseNext(notAHeader.data(), notAHeader.size(), cursor, dataLength, command,
                               subCommand, error),
              LexaParser::kParseError);
    EXPECT_EQ(error.errorID(), 3u);
    EXPECT_EQ(cursor, notAHeader.data() + 1);
    EXPECT_EQ(error.severity(), Error::kSevFatal);
}

// Sets values, then sends ones that must be refused, marked to be skipped so that the reading goes
// on to the data block. The summary there must show the earlier values, so a handler has to check
// its parameters before it stores them.
TEST(LexaParserTest, RefusedValuesKeepThePreviousSettings) {
    Stream stream;
    stream.job()
        .cmd("SrtJbDef", "Setup   ")
        .cmd("JbCopies", kNoSub, {num(4, 4)})
        .cmd("JbMkMed ", "Name    ", {text("Old media", 64)})
        .cmd("JbCopies", kNoSub, {num(0, 4)}, kFlushSkp)
        .cmd("JbMkMed ", "Source  ", {tag("Crayon  ")}, kFlushSkp)
        .cmd("StpJbDef", kNoSub)
        .cmd("ImSharp ", "SetLevel", {num(200, 1), num(20, 1)})
        .cmd("ImSharp ", "SetLevel", {num(10, 1), num(11, 1)}, kFlushSkp)
        .cmd("ImFormat", "Raw     ", {num(3, 8)}, kFlushSkp)
        .data("Image   ", "");
    LexaParserRPrinter parser(0);
    // Set before the stream is read, this default flows into the job and is what the refused
    // ImFormat must leave in place.
    ASSERT_TRUE(parser.setDefaultImFormat(lexaTag("JPEG    "), 12));
    const Trace trace = feed(parser, stream.bytes(), 4096);
    ASSERT_FALSE(trace.failed) << trace.description;
    EXPECT_NE(trace.events.back().find("copies 4/1 "), std::string::npos) << trace.events.back();
    EXPECT_NE(trace.events.back().find("sharp 200/20 "), std::string::npos);
    EXPECT_NE(trace.events.back().find("media Old media"), std::string::npos);
    uint64_t format = 0, value = 0;
    parser.getImFormat(format, value);
    EXPECT_EQ(format, lexaTag("JPEG    "));
    EXPECT_EQ(value, 12u);
}

// Sends the image size and the logical page in either order and reads the size in force at the
// data block. A given size wins whichever comes first; the logical page of 1000x1500 counts only
// where the size is all zeros.
TEST(LexaParserTest, ImageSizeAndLogicalPage) {
    struct Case {
        uint32_t width, height;
        bool sizeFirst;
        uint32_t expectedWidth, expectedHeight;
    };
    const Case cases[] = {
        {500, 0, true, 500, 500},    // a zero height takes the width
        {500, 600, true, 500, 600},  // a logical page does not override a given size
        {0, 0, true, 1000, 1500},    // but fills a size of zeros
        {500, 600, false, 500, 600},
    };
    for (const Case& c : cases) {
        Stream stream;
        stream.job().cmd("BgnLPage", "Normal  ", {num(1, 4)});
        // Kept as a function so that the same command can go before or after SetLPage; it appends
        // to the case's own stream.
        auto size = [&] {
            stream.cmd("ImSpec  ", "Size    ",
                       {num(c.width, 4), num(c.height, 4), num(c.width, 4), num(0, 4)});
        };
        if (c.sizeFirst) size();
        stream.cmd("SetLPage", kNoSub, {num(1000, 4), num(1500, 4)});
        if (!c.sizeFirst) size();
        stream.data("Image   ", "");
        LexaParserRPrinter parser(0);
        ASSERT_FALSE(feed(parser, stream.bytes(), 4096).failed);
        uint32_t imageSize[4];
        parser.getImSpecSize(imageSize);
        EXPECT_EQ(imageSize[0], c.expectedWidth);
        EXPECT_EQ(imageSize[1], c.expectedHeight);
    }
}

// The setters work before any stream is read and change what currentPage then returns. They return
// false for a value they refuse.
TEST(LexaParserTest, DefaultSettersAndTags) {
    LexaParserRPrinter parser(0);
    // A zero first factor is refused, while a zero second factor is accepted and takes the first
    // one's value.
    EXPECT_FALSE(parser.setDefaultJbScale(0.0f, 1.0f));
    EXPECT_TRUE(parser.setDefaultJbScale(1.5f, 0.0f));
    // Factors are held in units of 1/65536: 1.5 times 65536 is 98304, and 2.0 below gives 131072.
    EXPECT_EQ(parser.currentPage().jobScale[0], 98304u);
    EXPECT_EQ(parser.currentPage().jobScale[1], 98304u);
    EXPECT_TRUE(parser.setDefaultImScale(2.0f, 0.0f));
    EXPECT_EQ(parser.currentPage().imageScale.values[1], 131072u);
    EXPECT_TRUE(parser.setDefaultImScale(1e20f, -1e20f));  // saturates, no overflow

    EXPECT_FALSE(parser.setDefaultImSpecColor(8, 1, 2, "bgr"));
    EXPECT_TRUE(parser.setDefaultImSpecColor(8, 1, 2, "BGR"));
    // The name is padded with blanks to its 16 characters, so the comparison takes a fixed count.
    EXPECT_EQ(std::string(parser.getImSpecColor().name, 16), "BGR             ");
    EXPECT_FALSE(parser.setDefaultImSharp(10, 11));
    EXPECT_FALSE(parser.setDefaultPgCopies(0));
    EXPECT_FALSE(parser.setDefaultPgRotate(lexaTag("Sideways")));
    // The field has 64 characters and the last must stay zero, so a name of 64 is refused and one
    // of 63 is the longest that fits.
    EXPECT_FALSE(parser.setDefaultJbMkMedName(std::string(64, 'M').c_str()));
    EXPECT_TRUE(parser.setDefaultJbMkMedName(std::string(63, 'M').c_str()));
    EXPECT_EQ(parser.getJbMkMed().field[63], '\0');

    struct TagCase {
        const char* text;
        uint32_t width;
        const char* expected;  // null: refused
    };
    // An empty text gives a tag of blanks, and a trailing blank is accepted as padding. A blank in
    // front or inside, a digit in front, or a text longer than the width is refused; a width of 5
    // is refused although three characters would fit.
    const TagCase tags[] = {
        {"BGR", 8, "BGR     "}, {"", 4, "    "},     {" AB", 4, nullptr}, {"A B", 8, nullptr},
        {"ABCDE", 4, nullptr},  {"Abc", 5, nullptr}, {"X1 ", 4, "X1  "},  {"1AB", 8, nullptr},
    };
    for (const TagCase& t : tags) {
        char target[33];
        // Filling the target first lets the test see whether a refused text wrote to it: the first
        // character must still be '#'.
        std::memset(target, '#', sizeof target);
        const bool made = LexaParserRPrinter::makeTag(t.text, t.width, target);
        EXPECT_EQ(made, t.expected != nullptr) << t.text;
        if (made) {
            // The width ends the comparison, since the rest of the target still holds the fill
            // characters.
            EXPECT_EQ(std::string(target, t.width), t.expected);
        } else {
            EXPECT_EQ(target[0], '#') << t.text;
        }
    }
}

}  // namespace
}  // namespace vrk
