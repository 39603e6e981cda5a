// Hand-built job streams and a reader loop for tests, benchmarks and fuzz targets
// of the job-language readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lexanto/LexaParser.h"
#include "lexanto/LexantoTypes.h"

namespace vrk::lexantotest {

using Bytes = std::vector<uint8_t>;

inline constexpr char kNoSub[9] = "        ";
inline constexpr LexantoTag kEncodings[] = {LexantoEncoding::kBinIntel, LexantoEncoding::kBinMotrl,
                                            LexantoEncoding::kAEHIntel, LexantoEncoding::kAEHMotrl};

// A tag as the reader hands it back, shown as its eight characters.
std::string tagText(uint64_t tag);

// One parameter as a writer would give it: a number of 1 to 8 bytes, or raw bytes
// (tags and texts) that are never byte-swapped.
struct Param {
    bool isNumber;
    uint64_t value;
    size_t width;
    std::string bytes;
};
Param num(uint64_t value, size_t width);
Param text(const std::string& content, size_t width);
Param tag(const char (&value)[9]);
// A 16-bit text: one number per unit, so that it follows the stream's byte order.
std::vector<Param> text16(const std::u16string& content);

// Builds streams in any encoding, damaged ones included.
class Stream {
  public:
    struct NoHeader {};
    explicit Stream(NoHeader) {}
    explicit Stream(const LexantoTag& encoding = LexantoEncoding::kBinMotrl,
                    const char* source = "RPrinter", const char* version = "V001.001");

    Stream& header(const LexantoTag& encoding, const char* source = "RPrinter",
                   const char* version = "V001.001");

    // Flush field ESC "Mnd" for the commands that must carry it, ESC "Fls" otherwise.
    Stream& cmd(const char (&command)[9], const char (&sub)[9],
                const std::vector<Param>& params = {},
                std::optional<LexantoFlushField> flush = std::nullopt);
    Stream& data(const char (&kind)[9], const std::string& payload,
                 LexantoFlushField flush = kFlushFls);
    // A data block whose payload only its size matters for.
    Stream& data(const char (&kind)[9], size_t payloadSize = 0);
    // A command whose length field says what the test wants, whatever follows.
    Stream& withLength(const char (&command)[9], const char (&sub)[9],
                       const std::vector<Param>& params, uint64_t length,
                       LexantoFlushField flush = kFlushFls);
    Stream& job(const char (&kind)[9] = "Print   ");
    // A logical page numbered 1.
    Stream& page();
    Stream& imageSize(uint32_t width, uint32_t height);
    Stream& layout(uint32_t width, uint32_t height);
    Stream& raw(const std::string& bytes);
    const Bytes& bytes() const { return m_bytes; }

  private:
    Stream& command_(const char* command, const char* sub, const std::vector<Param>& params,
                     LexantoFlushField flush, const std::string& payload,
                     std::optional<uint64_t> length);

    Bytes m_bytes;
    LexantoEncodingTraits m_traits{1, true};
};

// One command the reader reported.
struct Reported {
    uint64_t command;
    uint64_t subCommand;
    uint64_t dataLength;
};

// Reads a stream as the spooler-side callers do: in pieces whose sizes
// nextPieceSize gives, stepping over the data that follows each reported command.
// Stops at the first parse error and returns false; error then holds it.
bool readInPieces(LexaParser& parser, const uint8_t* stream, size_t size,
                  const std::function<size_t()>& nextPieceSize,
                  const std::function<void(const Reported&)>& onCommand, Error& error);

// The same, handing every data byte that follows a command to onData (in the
// order of the stream, in as many calls as the pieces cut it into).
bool readInPieces(LexaParser& parser, const uint8_t* stream, size_t size,
                  const std::function<size_t()>& nextPieceSize,
                  const std::function<void(const Reported&)>& onCommand,
                  const std::function<void(const uint8_t*, size_t)>& onData, Error& error);

// What a caller sees of a stream: one line per reported command, and how it ends.
struct Trace {
    std::vector<std::string> events;
    bool failed = false;
    uint32_t errorID = 0;
    std::string component;
    std::string description;
    // Where the failure was raised, and where the parser last marked it.
    std::string firstFilename;
    uint32_t firstLine = 0;
    std::string filename;
    uint32_t line = 0;
};

using Describe = std::function<std::string(const Reported&)>;

Trace traceInPieces(LexaParser& parser, const uint8_t* stream, size_t size,
                    const std::function<size_t()>& nextPieceSize, const Describe& describe);
// Pieces of one size.
Trace traceInPieces(LexaParser& parser, const Bytes& stream, size_t pieceSize,
                    const Describe& describe);

}  // namespace vrk::lexantotest
