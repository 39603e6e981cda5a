// Differential target: a stream read whole and the same stream read in pieces of
// varying size must give the same commands, settings and error codes.
//
// Input: byte 0 picks the reader (bit 0: raster-printer or this printer's) and
// its depth limit (the next two bits); byte 1 seeds the piece sizes; the rest is the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lexanto/LexaParserRPrinter.h"
#include "lexanto/tests/support/LexantoStreamFixture.h"
#include "tallwind/TallwindLexaParser.h"

namespace {

std::string summary(const vrk::LexaParserRPrinter& parser) {
    const vrk::PageSettings& page = parser.currentPage();
    const vrk::ScopeRecord& scope = parser.currentScope();
    std::ostringstream out;
    out << parser.scopeDepth() << ' ' << scope.dataKind << ' ' << page.jobCopies << ' '
        << page.pageCopies << ' ' << page.imageSize[0] << ' ' << page.imageSize[1] << ' '
        << page.logicalPageWidth << ' ' << page.imagePosition.codeOrX << ' '
        << int{page.sharpenLevel} << ' ' << page.pageMirror << ' ' << page.lamination << ' '
        << page.deviceResolution[1] << ' ' << page.imageResolution[1] << ' '
        << page.imageScale.values[1] << ' ' << page.contentFormatValue << ' '
        << std::string(page.markingMedia.field, 64) << ' ' << std::string(page.pageMedia.name, 64)
        << ' ' << scope.jobName.size() << ' ' << scope.jobParameter;
    if (const auto* printer = dynamic_cast<const vrk::TallwindLexaParser*>(&parser)) {
        uint16_t slot = 0;
        printer->getCalSlot(slot);
        std::vector<uint16_t> cuts;
        printer->getCutList(cuts);
        out << ' ' << slot;
        for (uint16_t cut : cuts) out << ' ' << cut;
    }
    return out.str();
}

std::unique_ptr<vrk::LexaParserRPrinter> makeParser(uint8_t selector) {
    static const uint32_t kDepths[4] = {0, 2, 16, 0};
    const uint32_t depth = kDepths[(selector >> 1) & 3];
    if (selector & 1) return std::make_unique<vrk::TallwindLexaParser>(depth);
    return std::make_unique<vrk::LexaParserRPrinter>(depth);
}

using vrk::lexantotest::Reported;
using vrk::lexantotest::Trace;

Trace feed(vrk::LexaParserRPrinter& parser, const uint8_t* stream, size_t size,
           const std::function<size_t()>& pieceSize) {
    return vrk::lexantotest::traceInPieces(
        parser, stream, size, pieceSize, [&](const Reported& reported) {
            return std::to_string(reported.command) + ' ' + std::to_string(reported.subCommand) +
                   ' ' + std::to_string(reported.dataLength) + " | " + summary(parser);
        });
}

// What a caller acts on: the commands with their settings, and the error code.
bool sameOutcome(const Trace& a, const Trace& b) {
    return a.events == b.events && a.errorID == b.errorID && a.failed == b.failed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t selector = data[0];
    uint32_t state = 0x9E3779B9u ^ (uint32_t{data[1]} * 0x01000193u);
    const uint8_t* stream = data + 2;
    const size_t length = size - 2;

    auto whole = makeParser(selector);
    const Trace reference = feed(*whole, stream, length, [length] { return length; });

    auto split = makeParser(selector);
    const Trace pieces = feed(*split, stream, length, [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Mostly tiny pieces, so that commands straddle them often.
        return (state & 7) == 0 ? size_t{1} + (state >> 8) % 512 : size_t{1} + (state >> 8) % 9;
    });
    if (!sameOutcome(pieces, reference)) std::abort();
    return 0;
}
