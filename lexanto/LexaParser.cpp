/*
 * Parses a LEXANTO command stream that arrives in pieces of any size and hands back at most one
 * reportable command per call. In parseNext, readHeader collects a header and has it checked
 * against dictionary, sequence and scope rules, readParams gathers the parameter area, and
 * dispatchCommand stores the values in the innermost scope record. Unfinished headers, areas and
 * skips stay in members between calls, so pieces must come in stream order. A failed parse latches
 * until reset. The bytes of a data block are left to the caller, who must step over them before
 * the next call.
 */
#include "lexanto/LexaParser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace vrk {

namespace {

constexpr const char* kFile = "LexaParser";
// No piece length exceeds this value, so the test resume < length in parseNext also covers the
// case without a resume point.
constexpr uint64_t kNoResume = UINT64_MAX;
// Reserving for a huge depth limit would itself exhaust memory.
constexpr size_t kMaxReservedScopes = 64;

// Tags are compared as whole 64-bit values, so the padding blanks belong to the name: "Data"
// without its four blanks would match nothing.
constexpr uint64_t kAbortJob = lexaTag("AbortJob");
constexpr uint64_t kBgnDev = lexaTag("BgnDev  ");
constexpr uint64_t kBgnHW = lexaTag("BgnHW   ");
constexpr uint64_t kBgnJbDsc = lexaTag("BgnJbDsc");
constexpr uint64_t kBgnJob = lexaTag("BgnJob  ");
constexpr uint64_t kCompID = lexaTag("CompID  ");
constexpr uint64_t kData = lexaTag("Data    ");
constexpr uint64_t kBlock = lexaTag("Block   ");
constexpr uint64_t kDest = lexaTag("Dest    ");
constexpr uint64_t kSource = lexaTag("Source  ");
constexpr uint64_t kEndDev = lexaTag("EndDev  ");
constexpr uint64_t kEndHW = lexaTag("EndHW   ");
constexpr uint64_t kEndJbDsc = lexaTag("EndJbDsc");
constexpr uint64_t kEndJob = lexaTag("EndJob  ");
constexpr uint64_t kJbID = lexaTag("JbID    ");
constexpr uint64_t kJbStats = lexaTag("JbStats ");
constexpr uint64_t kLexanto = lexaTag("LEXANTO ");
constexpr uint64_t kSrtJbDef = lexaTag("SrtJbDef");
constexpr uint64_t kStpJbDef = lexaTag("StpJbDef");
constexpr uint64_t kDevStats = lexaTag("DevStats");
constexpr uint64_t kProdID = lexaTag("ProdID  ");

// The reader's hexadecimal digits: below ':' a decimal digit, anything else a
// letter. Characters are not validated, so a damaged digit gives a wrong byte
// rather than an error.
uint8_t hexNibble(uint8_t c) {
    return static_cast<uint8_t>(c < ':' ? c - 48u : c - 55u);
}
// The first digit is the high half: "4F" gives 4 * 16 + 15 = 79.
uint8_t hexByte(const uint8_t* digits) {
    return static_cast<uint8_t>((hexNibble(digits[0]) << 4) + hexNibble(digits[1]));
}
void hexDecode(const uint8_t* digits, size_t count, uint8_t* out) {
    for (size_t i = 0; i < count; ++i) out[i] = hexByte(digits + 2 * i);
}

// Eight tag bytes as a terminated text; a tag carries no terminator of its own.
struct TagText {
    char text[9];
    explicit TagText(uint64_t tag) {
        std::memcpy(text, &tag, 8);
        text[8] = '\0';
    }
};

}  // namespace

// The language version is set in the initialiser list because addBaseCommands needs it for the
// LEXANTO entry. A depth limit of 0 means no limit and reserves 10 records; a limit of 200
// reserves 64, and the vector grows from there if the stream nests deeper.
LexaParser::LexaParser(uint32_t maxScopeDepth)
    : m_maxScopeDepth(maxScopeDepth), m_languageVersion(lexaTag(kLexantoLanguageVersion)) {
    reset();
    addBaseCommands();
    m_scopes.reserve(maxScopeDepth == 0 ? 10 : std::min<size_t>(maxScopeDepth, kMaxReservedScopes));
    m_root = ScopeRecord{};
    m_bytesParsed = 0;
}

LexaParser::~LexaParser() = default;

// Appends without looking for duplicates. findCommand returns the first match, so a later entry
// with the same command and sub-command is never found. The running command is held as an index,
// not a pointer, so growth of the vector does not invalidate it.
void LexaParser::addCommandDef(const LexantoTag& command, const LexantoTag& subCommand,
                               const LexantoTag& version, uint8_t prefixClass, uint8_t level,
                               uint8_t supported, uint8_t reportFlag, uint8_t scopeOpenerFlag,
                               std::initializer_list<uint8_t> paramSizes) {
    CommandDef entry =
        CommandDef::make(command, subCommand, version, prefixClass, level, supported, paramSizes);
    entry.reportFlag = reportFlag;
    entry.scopeOpenerFlag = scopeOpenerFlag;
    m_dictionary.push_back(entry);
}

// The sizes give the smallest area readHeader accepts; commands whose parameter is a text of free
// length list none. An entry with supported 0 is still listed so that checkCommand can answer
// kErrCmdNotSupported instead of kErrUnknownCmd. A report flag of 0 makes parseNext carry on to
// the next command instead of returning.
void LexaParser::addBaseCommands() {
    const LexantoTag blank = kBlankTag;
    const LexantoTag v000{"V001.000"};
    // command, sub-command, version, prefix class, level, supported, report, opener, sizes
    addCommandDef({"AbortJob"}, blank, blank, 3, 0, 1, 1, 0);
    addCommandDef({"BgnDev  "}, blank, blank, 3, 0, 0, 1, 1);
    addCommandDef({"BgnHW   "}, blank, blank, 3, 0, 1, 1, 1);
    addCommandDef({"BgnJbDsc"}, {"Current "}, blank, 3, 0, 1, 1, 1);
    addCommandDef({"BgnJbDsc"}, {"Queue   "}, blank, 3, 0, 1, 1, 1);
    for (const char* job : {"DevCpblt", "DevConfg", "DevErrs ", "DevStats", "EventLog", "GetCpblt",
                            "GetConfg", "GetErrs ", "GetStats", "ProdID  "}) {
        addCommandDef({"BgnJob  "}, LexantoTag::fromText(job), v000, 0, 0, 0, 1, 1, {8});
    }
    addCommandDef({"BgnJob  "}, {"ProdMdfy"}, v000, 0, 0, 1, 1, 1, {8});
    addCommandDef({"BgnJob  "}, {"SetConfg"}, v000, 0, 0, 1, 1, 1, {8});
    for (const char* component : {"Product ", "Device  ", "Hardware", "Software", "Firmware"}) {
        // storeComponent reads by these positions: three identifiers, two numbers and two texts,
        // 316 bytes together, or 632 characters when m_k is 2. Change both places together.
        addCommandDef({"CompID  "}, LexantoTag::fromText(component), blank, 3, 3, 1, 0, 0,
                      {16, 16, 16, 8, 4, 128, 128});
    }
    addCommandDef({"Data    "}, {"Block   "}, blank, 3, 0, 1, 1, 0, {8});
    addCommandDef({"Data    "}, {"Dest    "}, blank, 3, 0, 1, 1, 0, {8, 8});
    addCommandDef({"Data    "}, {"Source  "}, blank, 3, 0, 1, 1, 0, {8, 8});
    addCommandDef({"DevStats"}, {"Basic   "}, blank, 3, 3, 0, 0, 0, {4, 4, 4, 8});
    addCommandDef({"EndDev  "}, blank, blank, 3, 0, 0, 1, 0);
    addCommandDef({"EndHW   "}, blank, blank, 3, 0, 1, 1, 0);
    addCommandDef({"EndJbDsc"}, blank, blank, 3, 0, 1, 1, 0);
    addCommandDef({"EndJob  "}, blank, blank, 0, 0, 1, 1, 0);
    addCommandDef({"Error   "}, {"Device  "}, blank, 3, 3, 0, 0, 0, {2, 2, 2, 8});
    addCommandDef({"Error   "}, {"Job     "}, blank, 3, 3, 0, 0, 0, {2, 2, 2, 8, 4, 8});
    addCommandDef({"ErrSpec "}, blank, blank, 3, 3, 0, 0, 0, {1, 1, 1});
    addCommandDef({"Event   "}, {"Init    "}, blank, 3, 0, 0, 0, 0, {8, 8});
    addCommandDef({"Event   "}, {"Job     "}, blank, 3, 0, 0, 0, 0, {8, 8, 4});
    for (const char* stats : {"Device  ", "Full    ", "Job     ", "Queue   "}) {
        addCommandDef({"GetStats"}, LexantoTag::fromText(stats), blank, 3, 3, 0, 0, 0);
    }
    addCommandDef({"JbID    "}, {"HostName"}, blank, 3, 2, 1, 0, 0);
    addCommandDef({"JbID    "}, {"JobName "}, blank, 3, 2, 1, 0, 0);
    addCommandDef({"JbID    "}, {"JobNum  "}, blank, 3, 2, 1, 0, 0, {4});
    addCommandDef({"JbID    "}, {"UserName"}, blank, 3, 2, 1, 0, 0);
    addCommandDef({"JbID    "}, {"SrcNum  "}, blank, 3, 2, 1, 0, 0, {4});
    addCommandDef({"JbID    "}, {"Type    "}, blank, 3, 2, 1, 0, 0, {8});
    addCommandDef({"JbStats "}, {"Basic   "}, blank, 3, 2, 0, 0, 0, {8, 4});
    // The sub-command of the stream header is the language version itself. A header with another
    // version therefore matches the command but no exact entry, which checkCommand turns into
    // kErrBadLanguageVersion.
    addCommandDef(kLexantoTag, LexantoTag::fromUint64(m_languageVersion), blank, 0, 1, 1, 1, 0,
                  {8, 8});
    addCommandDef({"SrtJbDef"}, {"Setup   "}, blank, 3, 0, 1, 0, 1);
    addCommandDef({"Status  "}, {"Minimal "}, blank, 3, 3, 0, 0, 0, {1, 1, 1, 1});
    addCommandDef({"StpJbDef"}, blank, blank, 3, 0, 1, 0, 0);
}

// Clears the latched error and everything half read, so the next piece must begin with a stream
// header again. The dictionary, the parameter length limit and the root record are kept.
void LexaParser::reset() {
    resetStreamState();
    dropParamBuffer();
    m_headerByteCount = 0;
    m_paramLength = 0;
    m_latchedError = 0;
    m_bytesToSkip = 0;
    m_encoding = kLexaBlank;
    std::memset(m_header, 0, sizeof m_header);
    m_currentIndex = -1;
    m_areaConsumed = 0;
    m_allocationFailed = false;
}

// Also runs from handleStreamHeader while the header's parameters are still being read. It must
// leave the parameter buffer alone, because the handler's area pointer may point into it. Binary
// parameters in Intel order are assumed until setEncoding says otherwise.
void LexaParser::resetStreamState() {
    m_intelOrder = 1;
    m_streamHeaderSeen = 0;
    m_lastCompleteCmd = kLexaBlank;
    m_lastCompleteSubCmd = kLexaBlank;
    m_reportedCmd = kLexaBlank;
    m_reportedSubCmd = kLexaBlank;
    m_bytesParsed = 0;
    m_stateText[0] = '\0';
    m_k = 1;
    popScope(true);
    m_pendingPop = kNoPop;
    resetJobState();
}

// Setting both completion flags to 1 means that nothing is half read, so the next pass of
// parseNext starts with a new header.
void LexaParser::resetJobState() {
    m_inJobDefinition = 0;
    m_inSetupDefinition = 0;
    m_headerComplete = 1;
    m_paramsComplete = 1;
    m_dataLength = 0;
    m_paramByteCount = 0;
    m_productIdSeen = 0;
    m_deviceStatsSeen = 0;
}

// Smaller requests are raised to kMinParamLength. readHeader applies the limit after it has split
// off block data, so it bounds what may have to be buffered, not the size of a data block.
void LexaParser::setMaxParamLength(uint64_t length) {
    m_maxParamLength = std::max(length, kMinParamLength);
}

uint64_t LexaParser::currentCmd() const {
    uint64_t tag;
    std::memcpy(&tag, m_header + offsetof(LexantoCommandHeader, command), 8);
    return tag;
}

uint64_t LexaParser::currentSubCmd() const {
    uint64_t tag;
    std::memcpy(&tag, m_header + offsetof(LexantoCommandHeader, subCommand), 8);
    return tag;
}

// With no scope open this is the root record, which holds the values of the stream header. The
// reference points into the vector and is good only until the next push or pop.
const ScopeRecord& LexaParser::currentScope() const {
    return m_scopes.empty() ? m_root : m_scopes.back();
}

ScopeRecord& LexaParser::writableScope() {
    return m_scopes.empty() ? m_root : m_scopes.back();
}

// Returns 2 when the innermost scope matches, 1 when only an outer one does and 0 when none does.
// The closing commands need 2, while "inside a job" is satisfied by 1 as well. A subCommand of 0
// matches any sub-command.
uint32_t LexaParser::findScope(uint64_t command, uint64_t subCommand) const {
    auto matches = [&](const ScopeRecord& record) {
        return record.openerCommand == command &&
               (subCommand == 0 || record.openerSubCommand == subCommand);
    };
    if (m_scopes.empty()) return matches(m_root) ? 2 : 0;
    if (matches(m_scopes.back())) return 2;
    for (const ScopeRecord& record : m_scopes) {
        if (matches(record)) return 1;
    }
    return 0;
}

// Returns the index of the first match or -1. A subCommand of 0 asks only whether the command
// itself is known.
int32_t LexaParser::findCommand(uint64_t command, uint64_t subCommand) const {
    for (size_t i = 0; i < m_dictionary.size(); ++i) {
        const CommandDef& entry = m_dictionary[i];
        if (lexaTag(entry.command) == command &&
            (subCommand == 0 || lexaTag(entry.subCommand) == subCommand)) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

void LexaParser::raise(Error& error, const char* file, ParseErrorCode code, SourceLine where) {
    error.set(file, where.line(), kParseErrorComponent, code, Error::kSevFatal, stateText());
}

// Keeps the error's ID and severity and renews its state text. parseNext calls it after updating
// its counters, so the text shows the position and last command at the end of the call, not those
// at the moment of raise.
void LexaParser::reportFailure(Error& error, SourceLine where) {
    error.set(kFile, where.line(), kParseErrorComponent, error.errorID(), error.severity(),
              stateText());
}

// The flag is needed besides the error ID because kErrOutOfMemory is set under another component
// than the parse codes; recoverFromError must not compare its number with theirs.
void LexaParser::allocationFailed(Error& error, SourceLine where) {
    error.set(kFile, where.line(), kDeviceErrorComponent, kErrOutOfMemory, Error::kSevFatal,
              stateText());
    m_allocationFailed = true;
}

// The header tags are printed as hexadecimal because a damaged stream can hold any bytes there;
// the last completed tags come from the dictionary and are printed as text. The width 8 in the
// format is a minimum, so all 16 digits appear. The result lives in m_stateText and the next call
// overwrites it.
const char* LexaParser::stateText() {
    char parsed[17];
    std::snprintf(parsed, sizeof parsed, "%016llX", static_cast<unsigned long long>(m_bytesParsed));
    char command[17] = {};
    char subCommand[17] = {};
    lexantoBytesToHex(8, m_header + offsetof(LexantoCommandHeader, command), 16, command);
    lexantoBytesToHex(8, m_header + offsetof(LexantoCommandHeader, subCommand), 16, subCommand);
    const TagText last(m_reportedCmd);
    const TagText lastSub(m_reportedSubCmd);
    std::snprintf(m_stateText, sizeof m_stateText,
                  "bytesParsed: 0x%8s , currentCmd buffer: 0x%8s , currentSubCmd buffer: 0x%8s , "
                  "lastCompleteCmd: \"%8s\" , lastCompleteSubCmd: \"%8s\"",
                  parsed, command, subCommand, last.text, lastSub.text);
    return m_stateText;
}

// Expects cursor just behind the parameters, where readParams leaves m_position. An area read in
// place therefore starts m_paramLength bytes back; one that was split between pieces lies in the
// buffer.
const uint8_t* LexaParser::paramArea(const uint8_t* cursor) const {
    if (m_paramsInBuffer) return m_paramBuffer.get();
    return cursor - m_paramLength;
}

void LexaParser::dropParamBuffer() {
    m_paramBuffer.reset();
    m_paramsInBuffer = false;
}

// A skip may run past the piece. With 84 bytes to skip and 50 left, the position moves to the end
// and the other 34 are kept in m_bytesToSkip, which parseNext takes off the following pieces
// first.
void LexaParser::skipBytes(uint64_t count) {
    const uint64_t left = m_pieceLength - m_position;
    if (count <= left) {
        m_position += count;
    } else {
        m_bytesToSkip = count - left;
        m_position = m_pieceLength;
    }
}

// Runs only for commands whose handler succeeded. A command that was passed over leaves the last
// completed tags unchanged, so checkSequence judges the next command as if it had not come.
void LexaParser::completeCommand() {
    dropParamBuffer();
    m_paramByteCount = 0;
    m_lastCompleteCmd = lexaTag(currentEntry().command);
    m_lastCompleteSubCmd = lexaTag(currentEntry().subCommand);
}

// The return value tells a reported command, a used-up piece and a parse error apart. A null piece
// counts as empty. When the error is already latched, the call returns at once and leaves cursor,
// dataLength and both tags as they were.
uint8_t LexaParser::parseNext(const uint8_t* piece, uint64_t length, const uint8_t*& cursor,
                              uint64_t& dataLength, uint64_t& command, uint64_t& subCommand,
                              Error& error) {
    error.clear();
    m_allocationFailed = false;
    if (m_latchedError) {
        raise(error, kFile, kErrLatched);
        reportFailure(error);
        return kParseError;
    }
    if (piece == nullptr) length = 0;
    m_piece = piece;
    m_pieceLength = length;

    uint8_t result = kPieceUsedUp;
    uint64_t resume = kNoResume;
    // A skip begun in an earlier piece goes first. If it covers the whole piece, or the piece is
    // empty, no command is read; the loop below therefore has at least one byte to work on.
    if (m_bytesToSkip >= length) {
        m_bytesToSkip -= length;
        m_position = length;
    } else {
        m_position = m_bytesToSkip;
        m_bytesToSkip = 0;
        for (;;) {
            const uint64_t passStart = m_position;
            // When a parameter area is still open from the last piece, its header has already set
            // m_dataLength, and clearing it here would lose the size of the block.
            if (m_paramsComplete) m_dataLength = 0;
            // Closing commands only ask for the pop. It happens here, one pass later, so that
            // after a reported EndJob or EndJbDsc the caller can still read the scope that was
            // closed.
            if (m_pendingPop == kPopInnermost) {
                popScope(false);
            } else if (m_pendingPop == kPopAll) {
                popScope(true);
            }
            uint64_t stepStart = m_position;
            // Skipped while parameters are outstanding: the next bytes then belong to the area of
            // the header already held in m_header.
            if (m_paramsComplete) readHeader(error);
            if (m_headerComplete && !failed(error)) {
                stepStart = m_position;
                readParams(error);
                if (m_paramsComplete && !failed(error)) {
                    stepStart = m_position;
                    dispatchCommand(piece + m_position, error);
                    // Whatever the handler did, its parameters are spent; a stale
                    // buffer must never be read as the next command's.
                    dropParamBuffer();
                }
            }
            if (failed(error)) {
                bool goOn = false;
                recoverFromError(stepStart + 1, error, goOn, resume);
                if (!goOn) {
                    result = kParseError;
                    break;
                }
            }
            if (m_currentIndex >= 0 && m_headerComplete && m_paramsComplete) {
                if (m_dictionary[m_currentIndex].reportFlag) {
                    result = kCommandReported;
                    break;
                }
                if (m_position >= length) break;
            } else {
                if (m_position >= length) break;
                // Bytes are left but the pass used none of them. Another pass would do the same,
                // so the loop ends here with a framing error that resumes one byte further on.
                if (m_position == passStart) {
                    raise(error, kFile, kErrBadFraming);
                    resume = passStart + 1;
                    result = kParseError;
                    break;
                }
            }
        }
    }

    // The cursor is null when nothing of the piece is left, or when an error offers no resume
    // point. For a reported block it points at the first data byte, and dataLength may be larger
    // than the rest of the piece.
    uint64_t consumed = length;
    if (result == kParseError) {
        cursor = resume < length ? piece + resume : nullptr;
        if (resume < length) consumed = resume;
    } else {
        cursor = m_position < length ? piece + m_position : nullptr;
        if (m_position < length) consumed = m_position;
    }
    if (result == kCommandReported) {
        dataLength = m_dataLength;
        command = currentCmd();
        subCommand = currentSubCmd();
    } else {
        dataLength = 0;
        command = kLexaBlank;
        subCommand = kLexaBlank;
    }
    m_reportedCmd = m_lastCompleteCmd;
    m_reportedSubCmd = m_lastCompleteSubCmd;
    // The count starts at the stream header, so it is set here rather than added to; bytes before
    // the header do not count.
    if (result == kCommandReported && command == kLexanto && m_lastCompleteCmd == kLexanto) {
        m_bytesParsed = kLexantoStreamHeaderSize;
    } else {
        // Block data is counted ahead, since these bytes do not pass through the parser. With 60
        // bytes consumed and a block of 1000, the count grows by 1060.
        m_bytesParsed += consumed + dataLength;
    }

    if (result == kParseError) {
        reportFailure(error);
        m_latchedError = 1;
    }
    // The piece belongs to the caller, so no pointer into it is kept after the call. What must
    // survive has been copied to m_header or m_paramBuffer.
    m_piece = nullptr;
    m_pieceLength = 0;
    m_position = 0;
    return result;
}

// Collects the header over as many pieces as it takes. If a piece ends after 10 header bytes,
// those are copied and m_headerComplete stays 0; the next call goes on at m_header + 10. Only a
// full header is checked and its length split into parameters and data.
void LexaParser::readHeader(Error& error) {
    error.clear();
    const uint64_t n = std::min<uint64_t>(kLexantoCommandHeaderSize - m_headerByteCount,
                                          m_pieceLength - m_position);
    m_headerComplete = 0;
    if (n == 0) return;
    if (m_headerByteCount == 0) std::memset(m_header, 0, sizeof m_header);
    std::memcpy(m_header + m_headerByteCount, m_piece + m_position, n);
    m_position += n;
    m_headerByteCount += static_cast<uint32_t>(n);
    if (m_headerByteCount < kLexantoCommandHeaderSize) return;

    m_paramLength = 0;
    m_areaConsumed = 0;
    m_currentIndex = checkCommand(error);
    if (!failed(error)) {
        uint64_t declared = lengthFieldValue();
        const uint64_t k = currentCmd() == kLexanto ? 2 : m_k;
        // The dictionary counts decoded bytes, the length field counts bytes in the stream. The
        // stream header is hexadecimal by rule, so its two 8-byte parameters take 2 * 16 = 32
        // bytes whatever m_k is.
        const uint64_t need = k * m_dictionary[m_currentIndex].parameterBytes();
        // The declared length of a block covers parameters and data together. With a need of 8, a
        // declared 1008 gives 8 parameter bytes and 1000 data bytes, and only the 8 are measured
        // against the limits below.
        if (currentCmd() == kData && currentSubCmd() == kBlock && declared >= need) {
            m_dataLength = declared - need;
            declared = need;
        }
        // Compared at full width: a length that does not fit the parameter count
        // must not be narrowed into one that does.
        if (declared < need || declared > m_maxParamLength || declared > UINT32_MAX) {
            raise(error, kFile, kErrBadParamLength);
        } else {
            m_paramLength = static_cast<uint32_t>(declared);
        }
    }
    m_headerByteCount = 0;
    m_headerComplete = 1;
    m_paramByteCount = 0;
}

// Reads the field in one of two forms. For the stream header, or with m_k 2, it is eight
// hexadecimal digits: "00000020" is 32 in a stream header. Otherwise it is an 8-byte binary number
// in the stream's byte order.
uint64_t LexaParser::lengthFieldValue() const {
    const uint8_t* field = m_header + offsetof(LexantoCommandHeader, lengthField);
    const bool header = currentCmd() == kLexanto;
    if (header || m_k == 2) {
        uint8_t bytes[4];
        hexDecode(field, 4, bytes);
        // The digits of a stream header are taken high byte first in every case, because the byte
        // order is not known until that header has been handled.
        if (!header && m_intelOrder) std::reverse(bytes, bytes + 4);
        return uint64_t{bytes[0]} << 24 | uint64_t{bytes[1]} << 16 | uint64_t{bytes[2]} << 8 |
               bytes[3];
    }
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        const uint8_t byte = field[m_intelOrder ? 7 - i : i];
        value = value << 8 | byte;
    }
    return value;
}

// Returns the dictionary index of the header's command, or -1 if there is none. The index can be
// valid while error is set, so callers must test the error first. Sequence and scope are checked
// only for a command that passed the tests on its own tags.
int32_t LexaParser::checkCommand(Error& error) {
    error.clear();
    const uint64_t command = currentCmd();
    const uint64_t subCommand = currentSubCmd();
    const LexantoFlushField flush = LexantoFlushField::fromBytes(m_header);
    const bool knownFlush = flush == kFlushMnd || flush == kFlushFls || flush == kFlushSkp;
    if (m_streamHeaderSeen || command == kLexanto) {
        if (!knownFlush) raise(error, kFile, kErrBadFraming);
    } else {
        raise(error, kFile, kErrNoStreamHeader);
    }
    int32_t index = -1;
    if (error.isOK()) {
        const int32_t exact = findCommand(command, subCommand);
        if (exact >= 0) {
            index = exact;
            if (m_dictionary[exact].prefixClass > kPrefixAny)
                raise(error, kFile, kErrFlushNotAllowed);
        } else {
            // Searching again without the sub-command separates a known command with an unknown
            // sub-command from an unknown command.
            index = findCommand(command, 0);
        }
        if (index < 0) {
            raise(error, kFile, kErrUnknownCmd);
        } else {
            // A new stream header cancels the old one at once. The flag comes back only when
            // handleStreamHeader accepts the new one, so a bad second header leaves the parser
            // without a stream, just as a bad first one does.
            if (command == kLexanto) m_streamHeaderSeen = 0;
            const CommandDef& entry = m_dictionary[index];
            if (exact < 0) {
                raise(error, kFile, kErrUnknownSubCmd);
            } else if (!flushFieldAllowed(entry.prefixClass, flush)) {
                raise(error, kFile, kErrFlushNotAllowed);
            } else if (entry.supported == 0) {
                raise(error, kFile, kErrCmdNotSupported);
            }
        }
        // While no stream header is in force the finer reason does not matter to recovery, so the
        // error is reduced to two cases: a header in a different language version, or no usable
        // header.
        if (error.isError() && !m_streamHeaderSeen) {
            raise(error, kFile,
                  command == kLexanto && exact < 0 ? kErrBadLanguageVersion : kErrNoStreamHeader);
        }
    }
    if (error.isOK()) {
        checkSequence(command, error);
        if (error.isOK()) checkScope(command, subCommand, m_dictionary[index].level, error);
    }
    return index;
}

// Uses the area in place when the current piece holds all of it, and otherwise gathers it in a
// buffer of m_paramLength bytes. For an area of 40 with 25 bytes left, the first call copies 25
// and clears m_paramsComplete; the next piece supplies 15 and sets it again.
void LexaParser::readParams(Error& error) {
    error.clear();
    const uint64_t n =
        std::min<uint64_t>(m_paramLength - m_paramByteCount, m_pieceLength - m_position);
    if (n == 0) {
        // The piece ended exactly behind the header. The area is marked open so that the next
        // piece continues here instead of being read as a header. A command without parameters is
        // complete already.
        if (m_paramLength != 0) m_paramsComplete = 0;
        return;
    }
    m_paramsComplete = 1;
    if (n < m_paramLength) {
        if (m_paramByteCount == 0) {
            m_paramBuffer.reset(new (std::nothrow) uint8_t[m_paramLength]);
            m_paramsInBuffer = m_paramBuffer != nullptr;
            if (!m_paramsInBuffer) {
                allocationFailed(error);
                return;
            }
        }
        m_paramsComplete = 0;
    }
    if (!m_paramsInBuffer) {
        // The whole area lies in this piece: the handler reads it in place.
        m_position += m_paramLength;
        m_areaConsumed += m_paramLength;
        return;
    }
    std::memcpy(m_paramBuffer.get() + m_paramByteCount, m_piece + m_position, n);
    m_position += n;
    m_paramByteCount += static_cast<uint32_t>(n);
    m_areaConsumed += n;
    if (m_paramByteCount == m_paramLength) {
        m_paramsComplete = 1;
        m_paramByteCount = 0;
    }
}

// Decides between three outcomes: stop with no resume point, stop with one at position, or clear
// the error and go on behind the command. The second lets a caller search for a header or a frame
// further along in the piece.
void LexaParser::recoverFromError(uint64_t position, Error& error, bool& goOn, uint64_t& resume) {
    goOn = false;
    const uint32_t code = error.errorID();
    if (!m_streamHeaderSeen) {
        if (code == kErrBadLanguageVersion && !m_allocationFailed) return;
        if (code != kErrNoStreamHeader || m_allocationFailed) {
            m_allocationFailed = false;
            raise(error, kFile, kErrNoStreamHeader);
        }
        resume = position;
        return;
    }
    if (m_allocationFailed == false && code == kErrNoStreamHeader) return;
    if (m_allocationFailed == false && code == kErrBadFraming) {
        resume = position;
        return;
    }
    // Only a command sent with kFlushSkp may be passed over. With another flush field the error
    // stands and resume stays unset, so the caller gets a null cursor.
    if (LexantoFlushField::fromBytes(m_header) != kFlushSkp) return;

    error.clear();
    m_allocationFailed = false;
    goOn = true;
    // Only what is left of the declared area: parameters a failed handler has
    // already consumed are not skipped a second time.
    const uint64_t declared = lengthFieldValue();
    // For a block, the declared length includes its data, so the data is skipped too. With 100
    // declared and 16 consumed, 84 are skipped.
    skipBytes(declared > m_areaConsumed ? declared - m_areaConsumed : 0);
    m_areaConsumed = declared;
    dropParamBuffer();
    m_headerByteCount = 0;
    m_paramByteCount = 0;
    m_headerComplete = 1;
    m_paramsComplete = 1;
    m_dataLength = 0;
}

void LexaParser::popScope(bool all) {
    if (all) {
        m_scopes.clear();
    } else if (!m_scopes.empty()) {
        m_scopes.pop_back();
    }
    m_pendingPop = kNoPop;
}

// A new scope starts as a copy of the current one, so it inherits the job and stream values. What
// is stored in it afterwards disappears when it is popped, and the outer record is unchanged. The
// root does not count towards the limit: with a limit of 2, the third push fails.
void LexaParser::pushScope(uint64_t command, uint64_t subCommand, Error& error) {
    error.clear();
    if (m_maxScopeDepth != 0 && m_scopes.size() >= m_maxScopeDepth) {
        raise(error, kFile, kErrScopeTooDeep);
        return;
    }
    try {
        ScopeRecord record = currentScope();
        record.openerCommand = command;
        record.openerSubCommand = subCommand;
        m_scopes.push_back(std::move(record));
    } catch (const std::bad_alloc&) {
        allocationFailed(error);
    }
}

void LexaParser::checkPathKind(uint64_t tag, Error& error) {
    error.clear();
    if (tag != lexaTag("PathASCI") && tag != lexaTag("PathUcod") && tag != lexaTag("IP      ") &&
        tag != lexaTag("URL     ")) {
        raise(error, kFile, kErrBadValue);
    }
}

void LexaParser::checkDataKind(uint64_t tag, Error& error) {
    error.clear();
    if (tag != lexaTag("Raw     ")) raise(error, kFile, kErrBadValue);
}

void LexaParser::checkSourceKind(uint64_t tag, Error& error) {
    error.clear();
    if (tag != lexaTag("RPrinter") && tag != lexaTag("Scanner ") && tag != lexaTag("Digicam ")) {
        raise(error, kFile, kErrBadValue);
    }
}

// Looks only at the scopes and flags and opens or closes nothing; dispatchCommand does that once
// the parameters are in. Apart from LEXANTO and BgnJob, a command needs an open job, and one of
// level 2 also needs an open job definition.
void LexaParser::checkScope(uint64_t command, uint64_t subCommand, uint8_t level, Error& error) {
    error.clear();
    if (command != kLexanto && command != kBgnJob && findScope(kBgnJob, 0) == 0) {
        raise(error, kFile, kErrBadScoping);
    } else if (level == 2 && !m_inJobDefinition) {
        raise(error, kFile, kErrBadScoping);
    } else if (command == kBgnJob) {
        if (findScope(kBgnJob, subCommand) != 0) raise(error, kFile, kErrBadScoping);
    } else if (command == kEndDev) {
        if (findScope(kBgnDev, kLexaBlank) != 2) raise(error, kFile, kErrBadScoping);
    } else if (command == kEndHW) {
        if (findScope(kBgnHW, kLexaBlank) != 2) raise(error, kFile, kErrBadScoping);
    } else if (command == kEndJbDsc) {
        if (findScope(kBgnJbDsc, 0) != 2) raise(error, kFile, kErrBadScoping);
    } else if (command == kEndJob) {
        if (findScope(kBgnJob, 0) != 2) {
            raise(error, kFile, kErrBadScoping);
            return;
        }
        const uint64_t job = currentScope().jobSubCommand;
        if (job == kDevStats) {
            if (!m_deviceStatsSeen) raise(error, kFile, kErrMissingCmd);
            m_deviceStatsSeen = 0;
        } else if (job == kProdID) {
            if (!m_productIdSeen) raise(error, kFile, kErrMissingCmd);
            m_productIdSeen = 0;
        }
    } else if (command == kJbID || command == kJbStats) {
        if (!m_inJobDefinition) raise(error, kFile, kErrBadScoping);
    } else if (command == kSrtJbDef) {
        if (m_inSetupDefinition) raise(error, kFile, kErrBadScoping);
    } else if (command == kStpJbDef) {
        if (!m_inSetupDefinition) raise(error, kFile, kErrBadScoping);
    }
}

// After a stream header only a job or another header may follow. A job may begin only after a
// stream header, EndJob or AbortJob, and SrtJbDef must be the first completed command after
// BgnJob.
void LexaParser::checkSequence(uint64_t command, Error& error) {
    error.clear();
    const uint64_t last = m_lastCompleteCmd;
    bool allowed = true;
    if (!m_streamHeaderSeen) {
        allowed = command == kLexanto;
    } else if (last == kLexanto) {
        allowed = command == kBgnJob || command == kLexanto;
    }
    if (allowed && command == kBgnJob) {
        allowed = last == kLexanto || last == kEndJob || last == kAbortJob;
    }
    if (allowed && command == kSrtJbDef) allowed = last == kBgnJob;
    if (!allowed) raise(error, kFile, kErrBadCmdSeq);
}

// Offset and size are in decoded bytes and are scaled by m_k: offset 8 and size 8 with m_k 2 cover
// characters 16 to 31. A value that does not lie wholly inside the area is returned as zeros,
// without an error. The sums are 64 bits wide so that they cannot wrap past the check.
void LexaParser::readParam(const uint8_t* area, uint32_t size, uint32_t offset, void* target,
                           bool toHost, uint32_t width) const {
    auto* out = static_cast<uint8_t*>(target);
    const uint64_t start = uint64_t{offset} * m_k;
    const uint64_t span = uint64_t{size} * m_k;
    if (area == nullptr || start + span > m_paramLength) {
        std::memset(out, 0, size);
        return;
    }
    if (m_k == 1) {
        std::memcpy(out, area + start, size);
    } else {
        hexDecode(area + start, size, out);
    }
    // Reverses each group of width bytes when the stream is not in Intel order: 00 00 00 05
    // becomes 05 00 00 00, which is 5 on a little-endian host. A width of 2 turns every character
    // of a 16-bit text; tags and identifiers pass toHost as false and stay as sent.
    if (toHost && !m_intelOrder && (width == 2 || width == 4 || width == 8)) {
        for (uint32_t group = 0; group + width <= size; group += width) {
            std::reverse(out + group, out + group + width);
        }
    }
}

uint64_t LexaParser::readTag(const uint8_t* area, uint32_t offset) const {
    uint64_t tag;
    readParam(area, 8, offset, &tag, false, 8);
    return tag;
}

// The value starts at zero because a 4-byte number fills only half of it.
uint64_t LexaParser::readNumber(const uint8_t* area, uint32_t paramIndex, uint32_t width) const {
    uint64_t value = 0;
    readParam(area, width, currentEntry().paramOffsets[paramIndex], &value, true, width);
    return value;
}

// Reads up to a zero character or the end of the area, whichever comes first, and drops an
// incomplete last character: 5 binary bytes give at most two. The text is built aside, so a failed
// allocation leaves target as it was.
void LexaParser::storeText16(const uint8_t* area, uint32_t offset, std::u16string& target) const {
    std::u16string text;
    const uint64_t unit = 2u * m_k;
    for (uint64_t at = uint64_t{offset} * m_k; at + unit <= m_paramLength; at += unit) {
        uint8_t bytes[2];
        if (m_k == 1) {
            std::memcpy(bytes, area + at, 2);
        } else {
            hexDecode(area + at, 2, bytes);
        }
        const char16_t c = m_intelOrder ? static_cast<char16_t>(bytes[0] | bytes[1] << 8)
                                        : static_cast<char16_t>(bytes[0] << 8 | bytes[1]);
        if (c == 0) break;
        text.push_back(c);
    }
    target = std::move(text);
}

void LexaParser::storeText8(const uint8_t* area, uint32_t offset, std::string& target) const {
    std::string text;
    for (uint64_t at = uint64_t{offset} * m_k; at + m_k <= m_paramLength; at += m_k) {
        const char c = static_cast<char>(m_k == 1 ? area[at] : hexByte(area + at));
        if (c == '\0') break;
        text.push_back(c);
    }
    target = std::move(text);
}

// Relies on the current entry being a CompID one, since the seven offsets are taken from it by
// position. A field outside the area is filled with zeros by readParam.
void LexaParser::storeComponent(const uint8_t* area, ComponentIdentification& block) const {
    const CommandDef& entry = currentEntry();
    for (int i = 0; i < 3; ++i) {
        readParam(area, 16, entry.paramOffsets[i], block.identifiers[i], false, 1);
    }
    readParam(area, 8, entry.paramOffsets[3], &block.number64, true, 8);
    readParam(area, 4, entry.paramOffsets[4], &block.number32, true, 4);
    for (int i = 0; i < 2; ++i) {
        readParam(area, 128, entry.paramOffsets[5 + i], block.texts[i], true, 2);
    }
}

// Changes nothing and returns false for an encoding without traits, so m_k and the byte order
// remain a matching pair.
bool LexaParser::setEncoding(uint64_t encoding) {
    const auto traits = lexantoEncodingTraits(LexantoTag::fromUint64(encoding));
    if (!traits) return false;
    m_k = traits->factor;
    m_intelOrder = traits->intelOrder ? 1 : 0;
    m_encoding = encoding;
    return true;
}

// The reset must come before setEncoding, because it puts m_k and the byte order back to their
// defaults. The seen flag is set last, so a rejected source kind or encoding leaves the parser
// still waiting for a header. Each 8-byte tag takes 16 digits, which is why the second starts at
// area + 16.
void LexaParser::handleStreamHeader(const uint8_t* area, Error& error) {
    resetStreamState();
    // The header is hexadecimal whatever encoding it declares.
    uint64_t sourceKind = 0;
    uint64_t encoding = 0;
    hexDecode(area, 8, reinterpret_cast<uint8_t*>(&sourceKind));
    checkSourceKind(sourceKind, error);
    if (failed(error)) return;
    hexDecode(area + 16, 8, reinterpret_cast<uint8_t*>(&encoding));
    if (!setEncoding(encoding)) {
        raise(error, kFile, kErrBadValue);
        return;
    }
    m_root.sourceKind = sourceKind;
    m_root.encoding = encoding;
    m_root.languageVersion = m_languageVersion;
    m_streamHeaderSeen = 1;
    m_bytesParsed = 0;
}

// Applies a checked command to the parser state. Errors come back through error, including a
// failed allocation while a text or scope is stored.
void LexaParser::dispatchCommand(const uint8_t* cursor, Error& error) {
    error.clear();
    const CommandDef& entry = currentEntry();
    const uint64_t command = lexaTag(entry.command);
    const uint64_t subCommand = lexaTag(entry.subCommand);
    const uint8_t* area = paramArea(cursor);

    try {
        if (command == kLexanto) {
            handleStreamHeader(area, error);
        } else if (command == kBgnJob) {
            // Any scopes still open are dropped first, so a job's scope is the outermost one and
            // does not inherit from an earlier job.
            if (!m_scopes.empty()) {
                resetJobState();
                popScope(true);
            }
            pushScope(command, subCommand, error);
            if (!failed(error)) {
                ScopeRecord& scope = writableScope();
                scope.jobSubCommand = subCommand;
                scope.jobParameter = readTag(area, entry.paramOffsets[0]);
            }
        } else if (command == kEndJob) {
            m_pendingPop = kPopAll;
            const uint64_t job = currentScope().jobSubCommand;
            if (job == kDevStats) {
                m_deviceStatsSeen = 0;
            } else if (job == kProdID) {
                m_productIdSeen = 0;
            }
            resetJobState();
        } else if (command == kAbortJob) {
            // The abort itself is reported without an error; the next parseNext call then fails
            // with kErrLatched, until reset().
            m_latchedError = 1;
        } else if (command == kBgnDev || command == kBgnHW) {
            pushScope(command, subCommand, error);
        } else if (command == kBgnJbDsc) {
            pushScope(command, subCommand, error);
            if (!failed(error)) m_inJobDefinition = 1;
        } else if (command == kEndDev || command == kEndHW) {
            m_pendingPop = kPopInnermost;
        } else if (command == kEndJbDsc) {
            m_pendingPop = kPopInnermost;
            m_inJobDefinition = 0;
        } else if (command == kSrtJbDef) {
            // Unlike BgnJbDsc, this opens no scope of its own. Names and numbers set by JbID after
            // it go into the job's scope and last until the job ends, while those set inside
            // BgnJbDsc go when that scope is popped.
            m_inJobDefinition = 1;
            m_inSetupDefinition = 1;
        } else if (command == kStpJbDef) {
            m_inJobDefinition = 0;
            m_inSetupDefinition = 0;
        } else if (command == kCompID) {
            // The position in this list is the index into scope.components. Firmware stands before
            // Software here, unlike in the dictionary, so the two lists cannot be exchanged.
            static constexpr uint64_t kComponents[5] = {lexaTag("Product "), lexaTag("Device  "),
                                                        lexaTag("Hardware"), lexaTag("Firmware"),
                                                        lexaTag("Software")};
            ScopeRecord& scope = writableScope();
            for (int i = 0; i < 5; ++i) {
                if (subCommand == kComponents[i]) storeComponent(area, scope.components[i]);
            }
            if (scope.jobSubCommand == kProdID) m_productIdSeen = 1;
        } else if (command == kData && subCommand == kBlock) {
            ScopeRecord& scope = writableScope();
            // The old kind is put back if the new one is refused, because the stream may go on
            // behind a command that is passed over and the scope must not show its value.
            const uint64_t previous = scope.dataKind;
            scope.dataKind = readTag(area, entry.paramOffsets[0]);
            checkDataKind(scope.dataKind, error);
            if (failed(error)) scope.dataKind = previous;
        } else if (command == kData && (subCommand == kDest || subCommand == kSource)) {
            ScopeRecord& scope = writableScope();
            DataLocation& location = subCommand == kDest ? scope.dataDestination : scope.dataSource;
            const uint64_t previous = location.kind;
            location.kind = readTag(area, entry.paramOffsets[0]);
            checkDataKind(location.kind, error);
            if (failed(error)) {
                location.kind = previous;
            } else {
                location.pathKind = readTag(area, entry.paramOffsets[1]);
                // The path has no fixed size; it runs from the third offset to a zero byte or the
                // end of the area.
                storeText8(area, entry.paramOffsets[2], location.path);
            }
        } else if (command == kJbID) {
            ScopeRecord& scope = writableScope();
            if (subCommand == lexaTag("HostName")) {
                storeText16(area, 0, scope.hostName);
            } else if (subCommand == lexaTag("JobName ")) {
                storeText16(area, 0, scope.jobName);
            } else if (subCommand == lexaTag("UserName")) {
                storeText16(area, 0, scope.userName);
            } else if (subCommand == lexaTag("JobNum  ")) {
                scope.jobNumber = static_cast<uint32_t>(readNumber(area, 0, 4));
            } else if (subCommand == lexaTag("SrcNum  ")) {
                scope.sourceNumber = static_cast<uint32_t>(readNumber(area, 0, 4));
            } else if (subCommand == lexaTag("Type    ")) {
                scope.jobType = readTag(area, entry.paramOffsets[0]);
            }
        }
    } catch (const std::bad_alloc&) {
        allocationFailed(error);
    }

    if (!failed(error) || m_latchedError) completeCommand();
}

}  // namespace vrk
