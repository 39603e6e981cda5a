/*
 * Extends LexaParserRPrinter with this printer's calibration slot and cut list commands and with a
 * stack of TallwindScopeRecord kept beside the base class's scopes. checkScope refuses page image
 * data that arrives before its layout, dispatchCommand stores parameters in the innermost record,
 * and pushScope and popScope copy and drop records as scopes nest. While no scope is open, reads
 * and writes go to the default record, whose values the next outermost scope inherits.
 */
#include "tallwind/TallwindLexaParser.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "tallwind/TallwindCommandSet.h"

namespace vrk {

namespace {

// The location this layer's errors have always carried.
constexpr const char* kFile = "..\\..\\..\\..\\_Common\\TallwindLexaParser";
// Reported as the location of an error, so these are not limits and need not match this file's own
// lines.
constexpr uint32_t kLineDataBeforeLayout = 463;
constexpr uint32_t kLineCutList = 602;
constexpr uint32_t kLineScopeDepth = 621;
constexpr size_t kMaxReservedScopes = 64;

constexpr uint64_t kBgnCalT = lexaTag("BgnCalT ");
constexpr uint64_t kBgnJob = lexaTag("BgnJob  ");
constexpr uint64_t kBgnLPage = lexaTag("BgnLPage");
constexpr uint64_t kCtSlot = lexaTag("CtSlot  ");
constexpr uint64_t kCutList = lexaTag("CutList ");
constexpr uint64_t kData = lexaTag("Data    ");
constexpr uint64_t kImSpec = lexaTag("ImSpec  ");
constexpr uint64_t kSetLPage = lexaTag("SetLPage");

}  // namespace

TallwindLexaParser::TallwindLexaParser(uint32_t maxScopeDepth) : LexaParserRPrinter(maxScopeDepth) {
    reset();
    addPrinterCommands();
    initPrinterScopes();
}

TallwindLexaParser::~TallwindLexaParser() = default;

void TallwindLexaParser::addPrinterCommands() {
    addCommandDef({"CtSlot  "}, kBlankTag, kBlankTag, 3, 3, 1, 0, 0, {2});
    addCommandDef({"CutList "}, kBlankTag, kBlankTag, 3, 3, 1, 0, 0);
    // Runs after both additions so that they are filtered too. A refused command stays in the
    // dictionary, marked unsupported.
    for (CommandDef& entry : dictionary()) {
        if (!tallwindTakesCommand(entry.command, entry.subCommand)) entry.supported = 0;
    }
}

void TallwindLexaParser::initPrinterScopes() {
    const uint32_t depth = maxScopeDepth();
    // Depth 0 means unlimited, so 10 is only a starting size. A limit of 200 reserves 64 records,
    // and pushScope grows the stack from there.
    m_tallwindScopes.reserve(depth == 0 ? 10 : std::min<size_t>(depth, kMaxReservedScopes));
    m_defaultTallwindScope = TallwindScopeRecord{};
}

const TallwindScopeRecord& TallwindLexaParser::currentTallwindScope() const {
    return m_tallwindScopes.empty() ? m_defaultTallwindScope : m_tallwindScopes.back();
}

TallwindScopeRecord& TallwindLexaParser::writableTallwindScope() {
    return m_tallwindScopes.empty() ? m_defaultTallwindScope : m_tallwindScopes.back();
}

// Zero marks the end of a shorter list, while a full one ends with the array.
void TallwindLexaParser::getCutList(std::vector<uint16_t>& out) const {
    out.clear();
    for (uint16_t cut : currentTallwindScope().cutList) {
        if (cut == 0) break;
        out.push_back(cut);
    }
}

// A refused list leaves the default untouched, and an empty one clears it. Scopes already open
// keep the copy they inherited.
bool TallwindLexaParser::setDefaultCutList(const std::vector<uint16_t>& cuts) {
    if (cuts.size() > TallwindScopeRecord::kMaxCuts || cuts.size() == 1) return false;
    // Without this, replacing 300, 600, 900 by 400, 800 would still read back 900 as a third cut.
    std::fill(std::begin(m_defaultTallwindScope.cutList), std::end(m_defaultTallwindScope.cutList),
              uint16_t{0});
    std::copy(cuts.begin(), cuts.end(), m_defaultTallwindScope.cutList);
    return true;
}

void TallwindLexaParser::popScope(bool all) {
    LexaParserRPrinter::popScope(all);
    if (all) {
        m_tallwindScopes.clear();
    } else if (!m_tallwindScopes.empty()) {
        m_tallwindScopes.pop_back();
    }
}

void TallwindLexaParser::pushScope(uint64_t command, uint64_t subCommand, Error& error) {
    error.clear();
    // Copied by value because the reserve below may move the records and leave a reference
    // dangling.
    const TallwindScopeRecord enclosing = currentTallwindScope();
    if (maxScopeDepth() != 0 && m_tallwindScopes.size() >= maxScopeDepth()) {
        raise(error, kFile, kErrScopeTooDeep, SourceLine(kLineScopeDepth));
        return;
    }
    try {
        // Room first, so that a failed allocation leaves the three stacks in step.
        if (m_tallwindScopes.size() == m_tallwindScopes.capacity()) {
            m_tallwindScopes.reserve(2 * m_tallwindScopes.size() + 10);
        }
    } catch (const std::bad_alloc&) {
        allocationFailed(error);
        return;
    }
    LexaParserRPrinter::pushScope(command, subCommand, error);
    if (failed(error)) return;
    // Settings and layout flags carry inward from the enclosing scope, but changes made inside are
    // lost when it is popped.
    m_tallwindScopes.push_back(enclosing);
    m_tallwindScopes.back().openerCommand = command;
    m_tallwindScopes.back().openerSubCommand = subCommand;
}

// Clears the flags of the innermost record only; its cut list and calibration slot are left alone
// here.
void TallwindLexaParser::resetJobState() {
    TallwindScopeRecord& scope = writableTallwindScope();
    scope.imageSizeGiven = 0;
    scope.logicalPageGiven = 0;
    LexaParserRPrinter::resetJobState();
}

void TallwindLexaParser::checkScope(uint64_t command, uint64_t subCommand, uint8_t level,
                                    Error& error) {
    error.clear();
    // Calibration tables also travel in data commands, so they are exempted from the layout
    // requirement.
    const bool imageOfPrintPage =
        command == kData && findScope(kBgnJob, lexaTag("Print   ")) == 1 &&
        findScope(kBgnLPage, lexaTag("Normal  ")) == 2 && findScope(kBgnCalT, kLexaBlank) == 0 &&
        currentDataKind() != lexaTag("CalTable");
    const TallwindScopeRecord& scope = currentTallwindScope();
    if (imageOfPrintPage && (scope.imageSizeGiven == 0 || scope.logicalPageGiven == 0)) {
        raise(error, kFile, kErrMissingCmd, SourceLine(kLineDataBeforeLayout));
        return;
    }
    LexaParserRPrinter::checkScope(command, subCommand, level, error);
}

void TallwindLexaParser::readCutList(const uint8_t* area, Error& error) {
    // The length counts stream bytes: with a factor of 2, 16 bytes are 8 parameter bytes, or 4
    // positions.
    const uint32_t count = paramLength() / streamFactor() / 2;
    if (count > TallwindScopeRecord::kMaxCuts || count == 1) {
        raise(error, kFile, kErrBadValue, SourceLine(kLineCutList));
        return;
    }
    TallwindScopeRecord& scope = writableTallwindScope();
    // An empty list brings back the default cuts, not those of the enclosing scope.
    if (count == 0) {
        std::copy(std::begin(m_defaultTallwindScope.cutList),
                  std::end(m_defaultTallwindScope.cutList), scope.cutList);
        return;
    }
    std::fill(std::begin(scope.cutList), std::end(scope.cutList), uint16_t{0});
    for (uint32_t i = 0; i < count; ++i) {
        readParam(area, 2, 2 * i, &scope.cutList[i], true, 2);
    }
}

void TallwindLexaParser::dispatchCommand(const uint8_t* cursor, Error& error) {
    error.clear();
    const CommandDef& entry = currentEntry();
    const uint64_t command = lexaTag(entry.command);
    const uint64_t subCommand = lexaTag(entry.subCommand);
    if (command == kCtSlot) {
        readParam(paramArea(cursor), 2, entry.paramOffsets[0],
                  &writableTallwindScope().calibrationSlot, true, 2);
    } else if (command == kCutList) {
        readCutList(paramArea(cursor), error);
    } else {
        LexaParserRPrinter::dispatchCommand(cursor, error);
        // A command the base class refuses sets no flag, so it cannot satisfy checkScope.
        if (!failed(error)) {
            if (command == kImSpec && subCommand == lexaTag("Size    ")) {
                writableTallwindScope().imageSizeGiven = 1;
            } else if (command == kSetLPage && subCommand == kLexaBlank) {
                writableTallwindScope().logicalPageGiven = 1;
            }
        }
        return;
    }
    // Only the two commands handled here get this far, and a refused cut list is not completed.
    if (!failed(error)) completeCommand();
}

}  // namespace vrk
