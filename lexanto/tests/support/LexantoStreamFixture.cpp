/*
 * Builds job-language byte streams field by field and feeds them to a LexaParser in pieces of
 * chosen sizes. The command builders end in command_, which encodes parameters and payload by the
 * traits that the latest header call stored, so a header has to come before the commands meant to
 * follow its encoding. readInPieces drives the parser and carries the count of data bytes still to
 * step over from one piece to the next. traceInPieces sits on top of it and turns the reports and
 * a final error into a Trace that tests can compare.
 */
#include "lexanto/tests/support/LexantoStreamFixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vrk::lexantotest {

// The bytes are taken in memory order, and the explicit 8 is needed because a tag has no
// terminating zero.
std::string tagText(uint64_t tag) {
    return std::string(reinterpret_cast<const char*>(&tag), 8);
}

Param num(uint64_t value, size_t width) {
    return {true, value, width, {}};
}

// Fills up with zero bytes or cuts, so the field is exactly width long: "abc" becomes "abc\0\0" at
// width 5 and "ab" at width 2.
Param text(const std::string& content, size_t width) {
    std::string field = content;
    field.resize(width, '\0');
    return {false, 0, width, field};
}

// The array of 9 is eight characters plus the literal's terminator, which is left out; a literal
// of any other length does not compile.
Param tag(const char (&value)[9]) {
    return {false, 0, 8, std::string(value, 8)};
}

std::vector<Param> text16(const std::u16string& content) {
    std::vector<Param> units;
    for (char16_t unit : content) units.push_back(num(unit, 2));
    return units;
}

namespace {

// Compares exactly eight characters, so command must be padded with blanks to that length.
LexantoFlushField defaultFlush(const char* command) {
    for (const char* mandatory : {"BgnJob  ", "EndJob  ", "BgnLPage", "EndLPage"}) {
        if (std::memcmp(command, mandatory, 8) == 0) return kFlushMnd;
    }
    return kFlushFls;
}

}  // namespace

Stream::Stream(const LexantoTag& encoding, const char* source, const char* version) {
    header(encoding, source, version);
}

Stream& Stream::header(const LexantoTag& encoding, const char* source, const char* version) {
    // The header is plain text in every encoding. Read as hexadecimal, 00000020 is 32, the number
    // of hex characters appended below for the source and encoding tags.
    raw(std::string("\x1BMnd", 4) + "LEXANTO " + std::string(version, 8) + "00000020");
    char hex[32];
    lexantoBytesToHex(8, source, 16, hex);
    lexantoBytesToHex(8, encoding.data(), 16, hex + 16);
    raw(std::string(hex, 32));
    // An encoding without known traits falls back to factor 1, so commands can still be appended
    // after a damaged header.
    m_traits = lexantoEncodingTraits(encoding).value_or(LexantoEncodingTraits{1, true});
    return *this;
}

Stream& Stream::cmd(const char (&command)[9], const char (&sub)[9],
                    const std::vector<Param>& params, std::optional<LexantoFlushField> flush) {
    return command_(command, sub, params, flush.value_or(defaultFlush(command)), "", {});
}

Stream& Stream::data(const char (&kind)[9], const std::string& payload, LexantoFlushField flush) {
    // The kind tag is a parameter and counts in the length field: a payload of 10 bytes gives 18
    // at factor 1 and 36 at factor 2.
    return command_("Data    ", "Block   ", {tag(kind)}, flush, payload, {});
}

Stream& Stream::data(const char (&kind)[9], size_t payloadSize) {
    return data(kind, std::string(payloadSize, '\xFF'));
}

Stream& Stream::withLength(const char (&command)[9], const char (&sub)[9],
                           const std::vector<Param>& params, uint64_t length,
                           LexantoFlushField flush) {
    // Writes no payload; bytes that the given length promises have to be added with raw.
    return command_(command, sub, params, flush, "", length);
}

Stream& Stream::job(const char (&kind)[9]) {
    return cmd("BgnJob  ", kind, {tag("V001.000")});
}

Stream& Stream::page() {
    return cmd("BgnLPage", "Normal  ", {num(1, 4)});
}

Stream& Stream::imageSize(uint32_t width, uint32_t height) {
    return cmd("ImSpec  ", "Size    ", {num(width, 4), num(height, 4), num(width, 4), num(0, 4)});
}

Stream& Stream::layout(uint32_t width, uint32_t height) {
    return cmd("SetLPage", kNoSub, {num(width, 4), num(height, 4)});
}

Stream& Stream::raw(const std::string& bytes) {
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    return *this;
}

// Writes 28 fixed bytes (flush 4, command 8, subcommand 8, length 8), then parameters and payload.
// The length counts encoded bytes: at factor 2, one 4-byte number and a 3-byte payload give 8 + 6
// = 14.
Stream& Stream::command_(const char* command, const char* sub, const std::vector<Param>& params,
                         LexantoFlushField flush, const std::string& payload,
                         std::optional<uint64_t> length) {
    std::string area;
    for (const Param& param : params) {
        // Sized before encoding, because the encoders write into the field in place.
        std::string field(param.width * m_traits.factor, '\0');
        if (param.isNumber) {
            lexantoEncodeNumber(param.value, param.width, m_traits, field.data());
        } else if (m_traits.factor == 1) {
            // Taken over as it is, so bytes must already be width long, as text() and tag() make
            // it; otherwise the field and its neighbours would shift.
            field = param.bytes;
        } else {
            lexantoBytesToHex(param.width, param.bytes.data(), field.size(), field.data());
        }
        area += field;
    }
    std::string data = payload;
    if (m_traits.factor == 2) {
        data.assign(2 * payload.size(), '\0');
        lexantoBytesToHex(payload.size(), payload.data(), data.size(), data.data());
    }
    char lengthField[8] = {};
    // A length given by the caller wins over the counted one, which is how withLength gets its
    // mismatch.
    lexantoEncodeLengthField(length.value_or(area.size() + data.size()), m_traits, lengthField);
    raw(std::string(reinterpret_cast<const char*>(flush.bytes.data()), 4));
    raw(std::string(command, 8) + std::string(sub, 8) + std::string(lengthField, 8));
    return raw(area + data);
}

bool readInPieces(LexaParser& parser, const uint8_t* stream, size_t size,
                  const std::function<size_t()>& nextPieceSize,
                  const std::function<void(const Reported&)>& onCommand, Error& error) {
    // The nullptr becomes an empty std::function, which deliver tests before it calls.
    return readInPieces(parser, stream, size, nextPieceSize, onCommand, nullptr, error);
}

bool readInPieces(LexaParser& parser, const uint8_t* stream, size_t size,
                  const std::function<size_t()>& nextPieceSize,
                  const std::function<void(const Reported&)>& onCommand,
                  const std::function<void(const uint8_t*, size_t)>& onData, Error& error) {
    // Data bytes of the last reported command that lie beyond the pieces read so far.
    uint64_t dataToSkip = 0;
    size_t start = 0;
    auto deliver = [&onData](const uint8_t* data, uint64_t count) {
        if (onData && count > 0) onData(data, static_cast<size_t>(count));
    };
    while (start < size) {
        // A size of 0 is raised to 1 so that the loop moves on, and the last piece is cut to what
        // is left.
        const size_t take = std::min(std::max<size_t>(nextPieceSize(), 1), size - start);
        const uint8_t* piece = stream + start;
        uint64_t length = take;
        start += take;
        // Data still owed comes before anything the parser may see. If a command has 10 data bytes
        // and 4 lie in its own piece, 6 are owed; a next piece of 8 then delivers 6 and gives the
        // parser 2.
        const uint64_t skipped = std::min(dataToSkip, length);
        deliver(piece, skipped);
        piece += skipped;
        length -= skipped;
        dataToSkip -= skipped;
        while (length > 0) {
            const uint8_t* cursor = nullptr;
            uint64_t dataLength = 0, command = 0, subCommand = 0;
            const uint8_t result =
                parser.parseNext(piece, length, cursor, dataLength, command, subCommand, error);
            if (result == LexaParser::kParseError) return false;
            // These bytes are not offered again, so the parser itself must remember a command cut
            // off at the end of a piece.
            if (result == LexaParser::kPieceUsedUp) break;
            onCommand(Reported{command, subCommand, dataLength});
            // Without a cursor nothing of this piece is left to read, and all of the command's
            // data is expected in later pieces.
            if (cursor == nullptr) {
                dataToSkip = dataLength;
                break;
            }
            // A cursor that does not move forward inside the piece would make
            // every caller loop or read outside its buffer.
            if (cursor <= piece || cursor > piece + length) std::abort();
            length -= static_cast<uint64_t>(cursor - piece);
            piece = cursor;
            const uint64_t inPiece = std::min(dataLength, length);
            deliver(piece, inPiece);
            piece += inPiece;
            length -= inPiece;
            // Above zero only when the piece is used up, so the inner loop ends and the next piece
            // starts with the rest.
            dataToSkip = dataLength - inPiece;
        }
    }
    // A stream that stops inside a command or its data also gets here, unless the parser reported
    // an error.
    return true;
}

Trace traceInPieces(LexaParser& parser, const uint8_t* stream, size_t size,
                    const std::function<size_t()>& nextPieceSize, const Describe& describe) {
    Trace trace;
    Error error;
    const bool parsed = readInPieces(
        parser, stream, size, nextPieceSize,
        [&](const Reported& reported) { trace.events.push_back(describe(reported)); }, error);
    // Events reported before the error stay in the trace. Null texts become empty strings, since a
    // std::string must not be built from a null pointer.
    if (!parsed) {
        trace.failed = true;
        trace.errorID = error.errorID();
        trace.component = error.component() ? error.component() : "";
        trace.description = error.description() ? error.description() : "";
        trace.firstFilename = error.firstFilename() ? error.firstFilename() : "";
        trace.firstLine = error.firstLine();
        trace.filename = error.filename() ? error.filename() : "";
        trace.line = error.line();
    }
    return trace;
}

Trace traceInPieces(LexaParser& parser, const Bytes& stream, size_t pieceSize,
                    const Describe& describe) {
    return traceInPieces(
        parser, stream.data(), stream.size(), [pieceSize] { return pieceSize; }, describe);
}

}  // namespace vrk::lexantotest
