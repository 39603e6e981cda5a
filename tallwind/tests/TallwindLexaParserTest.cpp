/*
 * Feeds hand-built command streams to TallwindLexaParser and checks which commands it takes, what
 * scope state it holds and which error code it stops with. Most tests build a Stream, run it
 * through parse() or feed() and look at the Trace: one text per reported command, made by
 * summary(), plus the final error. parse() makes its own parser, while feed() takes the caller's,
 * so defaults can be set before the run and stacks inspected after it. The last test calls
 * parseNext itself to reach the Error object.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "lexanto/tests/support/LexantoStreamFixture.h"
#include "tallwind/TallwindLexaParser.h"

namespace vrk {
namespace {

using lexantotest::Bytes;
using lexantotest::kEncodings;
using lexantotest::kNoSub;
using lexantotest::num;
using lexantotest::Param;
using lexantotest::Reported;
using lexantotest::Stream;
using lexantotest::tag;
using lexantotest::tagText;
using lexantotest::Trace;

// Two bytes per cut, so an empty vector gives a command without parameters.
std::vector<Param> cutList(const std::vector<uint16_t>& cuts) {
    std::vector<Param> positions;
    for (uint16_t cut : cuts) positions.push_back(num(cut, 2));
    return positions;
}

// Reads the parser at the moment of the call, so inside a trace it shows what was in force when
// that command was reported. In "depth 2 slot 7 flags 00 cuts" the first flag digit is the image
// size, the second the logical page, and an empty cut list leaves nothing after "cuts".
std::string summary(const TallwindLexaParser& parser) {
    std::ostringstream out;
    uint16_t slot = 0;
    parser.getCalSlot(slot);
    std::vector<uint16_t> cuts;
    parser.getCutList(cuts);
    const TallwindScopeRecord& scope = parser.currentTallwindScope();
    out << "depth " << parser.scopeDepth() << " slot " << slot << " flags "
        << int{scope.imageSizeGiven} << int{scope.logicalPageGiven} << " cuts";
    for (uint16_t cut : cuts) out << ' ' << cut;
    return out.str();
}

Trace feed(TallwindLexaParser& parser, const Bytes& stream, size_t pieceSize) {
    return lexantotest::traceInPieces(parser, stream, pieceSize, [&](const Reported& reported) {
        // The tag keeps its padding to eight characters, which is why expected texts such as
        // "BgnCalT  depth 2" have two spaces.
        return tagText(reported.command) + " " + summary(parser);
    });
}

// A pieceSize of 0 hands the stream over in one piece.
Trace parse(const Bytes& stream, uint32_t maxDepth = 0, size_t pieceSize = 0) {
    TallwindLexaParser parser(maxDepth);
    return feed(parser, stream, pieceSize == 0 ? stream.size() : pieceSize);
}

// Code 7 is the refusal. The check goes deeper than the command name: PgRotate passes with "Auto
// " but not with "90CCW   ", and ImScale passes with "SizeFact" but not with "PixelDim".
TEST(TallwindLexaParserTest, PrinterRefusesWhatItDoesNotTake) {
    struct Case {
        const char* command;
        const char* sub;
        std::vector<Param> params;
        bool accepted;
    };
    const Case cases[] = {
        {"PgRotate", "90CCW   ", {}, false},
        {"PgRotate", "Auto    ", {}, true},
        {"PgMirror", "Vertical", {}, false},
        {"ImScale ", "PixelDim", {num(1, 4), num(1, 4)}, false},
        {"ImScale ", "SizeFact", {num(1, 4), num(1, 4)}, true},
        {"ImPositn", "Select  ", {num(1, 1)}, false},
        {"CtFormat", "QCU     ", {num(0, 8)}, false},
        {"PgMedia ", "SrcStd  ", {tag("Std     "), num(1, 4)}, false},
        {"CtSlot  ", "        ", {num(3, 2)}, true},
        {"ImSharp ", "SetLevel", {num(255, 1), num(18, 1)}, true},
    };
    for (const Case& c : cases) {
        Stream stream;
        char command[9], sub[9];
        // Nine bytes are the eight characters and the terminator, giving a row's text the same
        // array type as the literals passed to cmd elsewhere. A row padded to fewer than eight
        // characters would be read past its end.
        std::memcpy(command, c.command, 9);
        std::memcpy(sub, c.sub, 9);
        stream.job().page().cmd(command, sub, c.params);
        const Trace trace = parse(stream.bytes());
        EXPECT_EQ(trace.errorID, c.accepted ? 0u : 7u) << c.command << c.sub;
    }
    // Job kinds and job identification, inside the job definition.
    struct JobCase {
        const char* kind;
        const char* idSub;
        uint32_t code;
    };
    for (const JobCase& c : {JobCase{"SetConfg", "JobName ", 0}, JobCase{"Print   ", "Type    ", 7},
                             JobCase{"ProdMdfy", nullptr, 7}}) {
        Stream stream;
        char kind[9], idSub[9];
        std::memcpy(kind, c.kind, 9);
        stream.job(kind).cmd("SrtJbDef", "Setup   ");
        // ProdMdfy sends no identification command, so its code 7 does not depend on one.
        if (c.idSub != nullptr) {
            std::memcpy(idSub, c.idSub, 9);
            stream.cmd("JbID    ", idSub, {tag("ABCDEFGH")});
        }
        EXPECT_EQ(parse(stream.bytes()).errorID, c.code) << c.kind;
    }
}

// A cut list holds 2 to 36 entries or none: a single cut and a list of 37 both end with code 9,
// while 36 pass. Each row runs in each encoding, because the parameters must decode to the same
// numbers whichever way they are written.
TEST(TallwindLexaParserTest, CutListsInEveryEncoding) {
    std::vector<uint16_t> full;
    for (uint16_t i = 1; i <= 36; ++i) full.push_back(static_cast<uint16_t>(100 * i));
    std::vector<uint16_t> tooLong = full;
    tooLong.push_back(3700);
    std::string fullText = " cuts";
    for (uint16_t cut : full) {
        fullText += ' ';
        fullText += std::to_string(cut);
    }

    struct Case {
        std::vector<uint16_t> cuts;
        uint32_t code;
        std::string reported;  // cut list at the page's image data
    };
    // The last row pins width and byte order: 65535 needs both bytes, and 0x0102 read the wrong
    // way round would be 513 instead of 258.
    const Case cases[] = {
        {{}, 0, " cuts 7 8"},  // an empty list takes the default one
        {{500}, 9, ""},
        {{500, 1000}, 0, " cuts 500 1000"},
        {full, 0, fullText},
        {tooLong, 9, ""},
        {{500, 0, 900}, 0, " cuts 500"},  // reported up to the first 0
        {{0xFFFF, 0x0102}, 0, " cuts 65535 258"},
    };
    for (const LexantoTag& encoding : kEncodings) {
        for (const Case& c : cases) {
            Stream stream(encoding);
            stream.job()
                .page()
                .cmd("CutList ", kNoSub, cutList(c.cuts))
                .imageSize(40, 30)
                .layout(48, 36)
                .data("Image   ", 3);
            TallwindLexaParser parser(0);
            // Set before feeding, since the row with the empty list expects 7 and 8 from here. The
            // rows with their own cuts show that a sent list replaces it.
            ASSERT_TRUE(parser.setDefaultCutList({7, 8}));
            // Five bytes are less than one eight-character tag, so tags and parameters arrive
            // split.
            const Trace trace = feed(parser, stream.bytes(), 5);
            EXPECT_EQ(trace.errorID, c.code) << encoding.view() << " " << c.cuts.size();
            if (c.code == 0) {
                // There are fewer events than commands sent, because a setting such as CutList
                // adds none. The last event is the image data, by which time the settings before
                // it have been applied.
                ASSERT_EQ(trace.events.size(), 4u);
                const std::string& event = trace.events.back();
                EXPECT_EQ(event.substr(event.find(" cuts")), c.reported) << encoding.view();
            }
        }
    }
    // The default list is held to the same lengths as a sent one: 1 and 37 entries are turned
    // down, 36 are taken.
    TallwindLexaParser parser(0);
    EXPECT_FALSE(parser.setDefaultCutList({1}));
    EXPECT_FALSE(parser.setDefaultCutList(tooLong));
    EXPECT_TRUE(parser.setDefaultCutList(full));
}

// Code 13 means that page image data came while the image size or the layout was still unknown.
// Their order does not matter, and values given in the job pass down to its pages, but values
// given in a page end with that page. Calibration data is exempt, as the last two rows show.
TEST(TallwindLexaParserTest, PageImageNeedsSizeAndLayoutFirst) {
    struct Case {
        const char* name;
        std::function<void(Stream&)> build;
        uint32_t code;
    };
    const Case cases[] = {
        {"neither", [](Stream& s) { s.job().page().data("Image   "); }, 13},
        {"layout only", [](Stream& s) { s.job().page().layout(48, 36).data("Image   "); }, 13},
        {"size only", [](Stream& s) { s.job().page().imageSize(40, 30).data("Image   "); }, 13},
        {"size then layout",
         [](Stream& s) { s.job().page().imageSize(40, 30).layout(48, 36).data("Image   "); }, 0},
        {"layout then size",
         [](Stream& s) { s.job().page().layout(48, 36).imageSize(40, 30).data("Image   "); }, 0},
        {"given in the job, not the page",
         [](Stream& s) { s.job().imageSize(40, 30).layout(48, 36).page().data("Image   "); }, 0},
        {"given in an earlier page",
         [](Stream& s) {
             s.job()
                 .page()
                 .imageSize(40, 30)
                 .layout(48, 36)
                 .cmd("EndLPage", kNoSub)
                 .page()
                 .data("Image   ");
         },
         13},
        {"calibration table in the page",
         [](Stream& s) { s.job().page().cmd("BgnCalT ", kNoSub).data("CalTable"); }, 0},
        {"configuration job", [](Stream& s) { s.job("SetConfg").data("CalTable"); }, 0},
    };
    for (const Case& c : cases) {
        Stream stream;
        c.build(stream);
        EXPECT_EQ(parse(stream.bytes()).errorID, c.code) << c.name;
    }
}

// A scope starts with the slot of the scope around it and may change its own copy. The job sets 7,
// the first BgnCalT inherits it, and the CtSlot inside raises it to 0x0203, which is 515, without
// touching the job's 7.
TEST(TallwindLexaParserTest, CalibrationSlotBelongsToItsScope) {
    Stream stream;
    stream.job("SetConfg")
        .cmd("CtSlot  ", kNoSub, {num(7, 2)})
        .cmd("BgnCalT ", kNoSub)
        .cmd("CtSlot  ", kNoSub, {num(0x0203, 2)})
        .data("CalTable", 4)
        .cmd("EndCalT ", kNoSub)
        .cmd("BgnCalT ", kNoSub);
    const Trace trace = parse(stream.bytes(), 0, 3);
    ASSERT_EQ(trace.errorID, 0u) << trace.description;
    ASSERT_EQ(trace.events.size(), 6u);
    EXPECT_EQ(trace.events[2], "BgnCalT  depth 2 slot 7 flags 00 cuts");
    EXPECT_EQ(trace.events[3], "Data     depth 2 slot 515 flags 00 cuts");
    // The end command is reported while its scope is still open, hence still depth 2 and slot 515.
    EXPECT_EQ(trace.events[4], "EndCalT  depth 2 slot 515 flags 00 cuts");
    // The second table starts from the job's 7 again, so nothing of the closed scope is left over.
    EXPECT_EQ(trace.events[5], "BgnCalT  depth 2 slot 7 flags 00 cuts");
}

// With a limit of 2 the job and the first BgnCalT fill the stack, and the second BgnCalT is
// refused with code 14. The page and Tallwind scopes must stop together, or their tops would
// describe different commands.
TEST(TallwindLexaParserTest, DepthLimitStopsEveryStack) {
    Stream stream;
    stream.job().cmd("BgnCalT ", kNoSub).cmd("BgnCalT ", kNoSub);
    TallwindLexaParser parser(2);
    const Trace trace = feed(parser, stream.bytes(), 1);
    EXPECT_EQ(trace.errorID, 14u);
    EXPECT_EQ(parser.scopeDepth(), 2u);
    EXPECT_EQ(parser.currentPage().openerCommand, lexaTag("BgnCalT "));
    EXPECT_EQ(parser.currentTallwindScope().openerCommand, lexaTag("BgnCalT "));
}

// The stream is made to end in an error, so that the failure as well as the events is compared
// across piece sizes.
TEST(TallwindLexaParserTest, PieceSizeNeverChangesTheResult) {
    for (const LexantoTag& encoding : kEncodings) {
        Stream stream(encoding);
        stream.job()
            .cmd("CtSlot  ", kNoSub, {num(2, 2)})
            .page()
            .cmd("CutList ", kNoSub, cutList({10, 20, 30}))
            .layout(48, 36)
            .imageSize(40, 30)
            .data("Image   ", 33)
            .cmd("PgRotate", "90CCW   ", {}, kFlushSkp)
            .cmd("EndLPage", kNoSub)
            .page()
            .data("Image   ", 1);
        const Trace whole = parse(stream.bytes());
        // 13 comes from the second page's image, which lacks size and layout. The 90CCW rotation
        // would give 7 if it were not skippable; its kFlushSkp flag lets the parser pass over it.
        EXPECT_EQ(whole.errorID, 13u);
        EXPECT_EQ(whole.events.size(), 6u);
        // 28 bytes is a binary command without parameters, so 28 and 29 put the breaks at a
        // command's end and just beyond it.
        for (size_t pieceSize : {1, 2, 3, 7, 28, 29, 4096}) {
            const Trace split = parse(stream.bytes(), 0, pieceSize);
            EXPECT_EQ(split.events, whole.events) << encoding.view() << " pieces " << pieceSize;
            EXPECT_EQ(split.errorID, whole.errorID) << encoding.view() << " pieces " << pieceSize;
        }
    }
}

TEST(TallwindLexaParserTest, ErrorsCarryThisLayersLocation) {
    Stream stream;
    stream.job().page().data("Image   ");
    TallwindLexaParser parser(0);
    Error error;
    const Bytes& bytes = stream.bytes();
    const uint8_t* at = bytes.data();
    uint64_t left = bytes.size();
    const uint8_t* cursor = nullptr;
    uint64_t dataLength = 0, command = 0, subCommand = 0;
    while (parser.parseNext(at, left, cursor, dataLength, command, subCommand, error) == 1) {
        // Must come before at moves, because the number of bytes used is measured from the old
        // position.
        left -= static_cast<uint64_t>(cursor - at);
        at = cursor;
    }
    EXPECT_EQ(error.errorID(), 13u);
    EXPECT_STREQ(error.component(), "LPRParseErrorGrp");
    // Error::set keeps the first file and line it is given, so these name the place where the
    // error was first raised, even if a later layer sets its own.
    EXPECT_STREQ(error.firstFilename(), "..\\..\\..\\..\\_Common\\TallwindLexaParser");
    EXPECT_EQ(error.firstLine(), 463u);
}

}  // namespace
}  // namespace vrk
