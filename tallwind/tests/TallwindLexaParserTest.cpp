#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tallwind/TallwindLexaParser.h"

namespace vrk {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr char kNoSub[9] = "        ";

std::string tagText(uint64_t tag) {
    return std::string(reinterpret_cast<const char*>(&tag), 8);
}

// Hand-built streams in any encoding: numbers follow the stream's byte order,
// tags never do.
class Stream {
  public:
    explicit Stream(const LexantoTag& encoding = LexantoEncoding::kBinMotrl)
        : m_traits(*lexantoEncodingTraits(encoding)) {
        raw(std::string("\x1BMnd", 4) + "LEXANTO V001.00100000020");
        char hex[32];
        lexantoBytesToHex(8, "RPrinter", 16, hex);
        lexantoBytesToHex(8, encoding.data(), 16, hex + 16);
        raw(std::string(hex, 32));
    }

    // numbers: (value, width) pairs; a tag parameter is given as its 8 characters.
    Stream& cmd(const char (&command)[9], const char (&sub)[9],
                const std::vector<std::pair<uint64_t, size_t>>& numbers = {},
                std::optional<LexantoFlushField> flush = std::nullopt,
                const std::string& tagParam = "") {
        std::string area;
        if (!tagParam.empty()) area += encodeBytes(tagParam);
        for (const auto& [value, width] : numbers) {
            std::string field(width * m_traits.factor, '\0');
            lexantoEncodeNumber(value, width, m_traits, field.data());
            area += field;
        }
        LexantoFlushField field = flush.value_or(kFlushFls);
        if (!flush) {
            for (const char* mandatory : {"BgnJob  ", "EndJob  ", "BgnLPage", "EndLPage"}) {
                if (std::memcmp(command, mandatory, 8) == 0) field = kFlushMnd;
            }
        }
        char lengthField[8] = {};
        lexantoEncodeLengthField(area.size(), m_traits, lengthField);
        raw(std::string(reinterpret_cast<const char*>(field.bytes.data()), 4) +
            std::string(command, 8) + std::string(sub, 8) + std::string(lengthField, 8) + area);
        return *this;
    }
    Stream& job(const char (&kind)[9] = "Print   ") {
        return cmd("BgnJob  ", kind, {}, std::nullopt, "V001.000");
    }
    Stream& page() { return cmd("BgnLPage", "Normal  ", {{1, 4}}); }
    Stream& imageSize() { return cmd("ImSpec  ", "Size    ", {{40, 4}, {30, 4}, {40, 4}, {0, 4}}); }
    Stream& layout() { return cmd("SetLPage", kNoSub, {{48, 4}, {36, 4}}); }
    Stream& data(const char (&kind)[9], size_t payload = 0) {
        std::string area = encodeBytes(std::string(kind, 8));
        char lengthField[8] = {};
        lexantoEncodeLengthField(area.size() + payload * m_traits.factor, m_traits, lengthField);
        raw("\x1B"
            "FlsData    Block   " +
            std::string(lengthField, 8) + area);
        return raw(std::string(payload * m_traits.factor, 'F'));
    }
    Stream& cutList(const std::vector<uint16_t>& cuts) {
        std::vector<std::pair<uint64_t, size_t>> numbers;
        for (uint16_t cut : cuts) numbers.emplace_back(cut, 2);
        return cmd("CutList ", kNoSub, numbers);
    }
    Stream& raw(const std::string& bytes) {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    const Bytes& bytes() const { return m_bytes; }

  private:
    std::string encodeBytes(const std::string& bytes) const {
        if (m_traits.factor == 1) return bytes;
        std::string hex(2 * bytes.size(), '\0');
        lexantoBytesToHex(bytes.size(), bytes.data(), hex.size(), hex.data());
        return hex;
    }

    LexantoEncodingTraits m_traits;
    Bytes m_bytes;
};

struct Trace {
    std::vector<std::string> events;
    uint32_t errorID = 0;
    std::string description;
};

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
    Trace trace;
    Error error;
    uint64_t dataToSkip = 0;
    for (size_t start = 0; start < stream.size() && trace.errorID == 0; start += pieceSize) {
        const uint8_t* piece = stream.data() + start;
        uint64_t length = std::min(pieceSize, stream.size() - start);
        const uint64_t skipped = std::min(dataToSkip, length);
        piece += skipped;
        length -= skipped;
        dataToSkip -= skipped;
        while (length > 0) {
            const uint8_t* cursor = nullptr;
            uint64_t dataLength = 0, command = 0, subCommand = 0;
            const uint8_t result =
                parser.parseNext(piece, length, cursor, dataLength, command, subCommand, error);
            if (result == LexaParser::kParseError) {
                trace.errorID = error.errorID();
                trace.description = error.description() ? error.description() : "";
                break;
            }
            if (result == LexaParser::kPieceUsedUp) break;
            trace.events.push_back(tagText(command) + " " + summary(parser));
            if (cursor == nullptr) {
                dataToSkip = dataLength;
                break;
            }
            length -= static_cast<uint64_t>(cursor - piece);
            piece = cursor;
            const uint64_t inPiece = std::min(dataLength, length);
            piece += inPiece;
            length -= inPiece;
            dataToSkip = dataLength - inPiece;
        }
    }
    return trace;
}

Trace parse(const Bytes& stream, uint32_t maxDepth = 0, size_t pieceSize = 0) {
    TallwindLexaParser parser(maxDepth);
    return feed(parser, stream, pieceSize == 0 ? stream.size() : pieceSize);
}

const LexantoTag kEncodings[] = {LexantoEncoding::kBinIntel, LexantoEncoding::kBinMotrl,
                                 LexantoEncoding::kAEHIntel, LexantoEncoding::kAEHMotrl};

TEST(TallwindLexaParserTest, PrinterRefusesWhatItDoesNotTake) {
    struct Case {
        const char* command;
        const char* sub;
        std::vector<std::pair<uint64_t, size_t>> numbers;
        std::string tagParam;
        bool accepted;
    };
    const Case cases[] = {
        {"PgRotate", "90CCW   ", {}, "", false},
        {"PgRotate", "Auto    ", {}, "", true},
        {"PgMirror", "Vertical", {}, "", false},
        {"ImScale ", "PixelDim", {{1, 4}, {1, 4}}, "", false},
        {"ImScale ", "SizeFact", {{1, 4}, {1, 4}}, "", true},
        {"ImPositn", "Select  ", {{1, 1}}, "", false},
        {"CtFormat", "QCU     ", {{0, 8}}, "", false},
        {"PgMedia ", "SrcStd  ", {{1, 4}}, "Std     ", false},
        {"CtSlot  ", "        ", {{3, 2}}, "", true},
        {"ImSharp ", "SetLevel", {{255, 1}, {18, 1}}, "", true},
    };
    for (const Case& c : cases) {
        Stream stream;
        char command[9], sub[9];
        std::memcpy(command, c.command, 9);
        std::memcpy(sub, c.sub, 9);
        stream.job().page().cmd(command, sub, c.numbers, std::nullopt, c.tagParam);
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
        if (c.idSub != nullptr) {
            std::memcpy(idSub, c.idSub, 9);
            stream.cmd("JbID    ", idSub, {}, std::nullopt, "ABCDEFGH");
        }
        EXPECT_EQ(parse(stream.bytes()).errorID, c.code) << c.kind;
    }
}

TEST(TallwindLexaParserTest, CutListsInEveryEncoding) {
    std::vector<uint16_t> full;
    for (uint16_t i = 1; i <= 36; ++i) full.push_back(static_cast<uint16_t>(100 * i));
    std::vector<uint16_t> tooLong = full;
    tooLong.push_back(3700);
    std::string fullText = " cuts";
    for (uint16_t cut : full) fullText += " " + std::to_string(cut);

    struct Case {
        std::vector<uint16_t> cuts;
        uint32_t code;
        std::string reported;  // cut list at the page's image data
    };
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
            stream.job().page().cutList(c.cuts).imageSize().layout().data("Image   ", 3);
            TallwindLexaParser parser(0);
            ASSERT_TRUE(parser.setDefaultCutList({7, 8}));
            const Trace trace = feed(parser, stream.bytes(), 5);
            EXPECT_EQ(trace.errorID, c.code) << encoding.view() << " " << c.cuts.size();
            if (c.code == 0) {
                ASSERT_EQ(trace.events.size(), 4u);
                const std::string& event = trace.events.back();
                EXPECT_EQ(event.substr(event.find(" cuts")), c.reported) << encoding.view();
            }
        }
    }
    TallwindLexaParser parser(0);
    EXPECT_FALSE(parser.setDefaultCutList({1}));
    EXPECT_FALSE(parser.setDefaultCutList(tooLong));
    EXPECT_TRUE(parser.setDefaultCutList(full));
}

TEST(TallwindLexaParserTest, PageImageNeedsSizeAndLayoutFirst) {
    struct Case {
        const char* name;
        std::function<void(Stream&)> build;
        uint32_t code;
    };
    const Case cases[] = {
        {"neither", [](Stream& s) { s.job().page().data("Image   "); }, 13},
        {"layout only", [](Stream& s) { s.job().page().layout().data("Image   "); }, 13},
        {"size only", [](Stream& s) { s.job().page().imageSize().data("Image   "); }, 13},
        {"size then layout",
         [](Stream& s) { s.job().page().imageSize().layout().data("Image   "); }, 0},
        {"layout then size",
         [](Stream& s) { s.job().page().layout().imageSize().data("Image   "); }, 0},
        {"given in the job, not the page",
         [](Stream& s) { s.job().imageSize().layout().page().data("Image   "); }, 0},
        {"given in an earlier page",
         [](Stream& s) {
             s.job().page().imageSize().layout().cmd("EndLPage", kNoSub).page().data("Image   ");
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

TEST(TallwindLexaParserTest, CalibrationSlotBelongsToItsScope) {
    Stream stream;
    stream.job("SetConfg")
        .cmd("CtSlot  ", kNoSub, {{7, 2}})
        .cmd("BgnCalT ", kNoSub)
        .cmd("CtSlot  ", kNoSub, {{0x0203, 2}})
        .data("CalTable", 4)
        .cmd("EndCalT ", kNoSub)
        .cmd("BgnCalT ", kNoSub);
    const Trace trace = parse(stream.bytes(), 0, 3);
    ASSERT_EQ(trace.errorID, 0u) << trace.description;
    ASSERT_EQ(trace.events.size(), 6u);
    EXPECT_EQ(trace.events[2], "BgnCalT  depth 2 slot 7 flags 00 cuts");
    EXPECT_EQ(trace.events[3], "Data     depth 2 slot 515 flags 00 cuts");
    EXPECT_EQ(trace.events[4], "EndCalT  depth 2 slot 515 flags 00 cuts");
    EXPECT_EQ(trace.events[5], "BgnCalT  depth 2 slot 7 flags 00 cuts");
}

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

TEST(TallwindLexaParserTest, PieceSizeNeverChangesTheResult) {
    for (const LexantoTag& encoding : kEncodings) {
        Stream stream(encoding);
        stream.job()
            .cmd("CtSlot  ", kNoSub, {{2, 2}})
            .page()
            .cutList({10, 20, 30})
            .layout()
            .imageSize()
            .data("Image   ", 33)
            .cmd("PgRotate", "90CCW   ", {}, kFlushSkp)
            .cmd("EndLPage", kNoSub)
            .page()
            .data("Image   ", 1);
        const Trace whole = parse(stream.bytes());
        EXPECT_EQ(whole.errorID, 13u);
        EXPECT_EQ(whole.events.size(), 6u);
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
        left -= static_cast<uint64_t>(cursor - at);
        at = cursor;
    }
    EXPECT_EQ(error.errorID(), 13u);
    EXPECT_STREQ(error.component(), "LPRParseErrorGrp");
    EXPECT_STREQ(error.firstFilename(), "..\\..\\..\\..\\_Common\\TallwindLexaParser");
    EXPECT_EQ(error.firstLine(), 463u);
}

}  // namespace
}  // namespace vrk
