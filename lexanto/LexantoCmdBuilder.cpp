/*
 * Builds a Lexanto command stream one command at a time, returning each finished command as bytes
 * for the caller to write out. A writer calls startCommand, which checks the command against the
 * dictionary, the previous command and the open scopes, then allocates the buffer and fills the
 * header. The writer then adds its parameters and ends with finishCommand, which publishes the
 * buffer and advances the stream state, or releases the buffer if the error sink holds an error.
 * writeStreamHeader has to succeed first, because it fixes the encoding that later commands use.
 */
#include "lexanto/LexantoCmdBuilder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace vrk {

namespace {

constexpr const char* kSourceFile = "LexantoCmdBuilder.cpp";

constexpr LexantoTag kAbortJob{"AbortJob"};
constexpr LexantoTag kBgnJob{"BgnJob  "};
constexpr LexantoTag kEndJob{"EndJob  "};
constexpr LexantoTag kData{"Data    "};
constexpr LexantoTag kBlock{"Block   "};
constexpr LexantoTag kJbID{"JbID    "};
constexpr LexantoTag kJbStats{"JbStats "};
constexpr LexantoTag kSrtJbDef{"SrtJbDef"};
constexpr LexantoTag kStpJbDef{"StpJbDef"};
constexpr LexantoTag kSetup{"Setup   "};
constexpr LexantoTag kProdID{"ProdID  "};
constexpr LexantoTag kDevStats{"DevStats"};
// Stored as the version of the "BgnJob  " dictionary entries, from where writeBgnJob copies it
// into the command's one parameter.
constexpr LexantoTag kJobVersion{"V001.000"};

// The wildcard works one way: a zero tag being looked for matches anything, while a zero tag
// stored in a dictionary entry or scope gets no special treatment.
bool tagMatches(const LexantoTag& wanted, const LexantoTag& actual) {
    return wanted.isZero() || wanted == actual;
}

}  // namespace

// The dictionary is filled here and left alone by reset(), so it outlives the individual streams.
// The reset() call runs this class's version even when a derived object is being built, since
// virtual dispatch does not reach a derived class from a base constructor.
LexantoCmdBuilder::LexantoCmdBuilder() : m_languageVersion(kLexantoLanguageVersion) {
    reset();

    const LexantoTag none;
    const LexantoTag v = kJobVersion;
    AddCommandDef("AbortJob", none, none, 3, 0, 1, {});
    AddCommandDef("BgnDev  ", none, none, 3, 0, 0, {});
    AddCommandDef("BgnHW   ", none, none, 3, 0, 1, {});
    AddCommandDef("BgnJbDsc", "Current ", none, 3, 0, 1, {});
    AddCommandDef("BgnJbDsc", "Queue   ", none, 3, 0, 1, {});
    // The number just before the parameter sizes is the supported flag. An entry with 0 is still
    // found by findCommand, so asking for it gives code 3 (disabled) rather than 1 or 2. Of the
    // job kinds listed here, "ProdMdfy" and "SetConfg" are the ones that can be started.
    AddCommandDef("BgnJob  ", "DevCpblt", v, 0, 0, 0, {8});
    AddCommandDef("BgnJob  ", "DevConfg", v, 0, 0, 0, {8});
    AddCommandDef("BgnJob  ", "DevErrs ", v, 0, 0, 0, {8});
    AddCommandDef("BgnJob  ", "DevStats", v, 0, 0, 0, {8});
    AddCommandDef("BgnJob  ", "EventLog", v, 0, 0, 0, {8});
    AddCommandDef("BgnJob  ", "GetCpblt", v, 0, 0, 0, {8});
    AddCommandDef("BgnJob  ", "GetConfg", v, 0, 0, 0, {8});
    AddCommandDef("BgnJob  ", "GetErrs ", v, 0, 0, 0, {8});
    AddCommandDef("BgnJob  ", "GetStats", v, 0, 0, 0, {8});
    AddCommandDef("BgnJob  ", "ProdID  ", v, 0, 0, 0, {8});
    AddCommandDef("BgnJob  ", "ProdMdfy", v, 0, 0, 1, {8});
    AddCommandDef("BgnJob  ", "SetConfg", v, 0, 0, 1, {8});
    // The five components share one layout of 316 unencoded bytes (16+16+16+8+4+128+128). Its last
    // field starts at offset 188, which still fits the 8-bit offset used by parameterPointer.
    for (const char* component : {"Product ", "Device  ", "Hardware", "Software", "Firmware"}) {
        AddCommandDef("CompID  ", LexantoTag::fromText(component), none, 0, 3, 1,
                      {16, 16, 16, 8, 4, 128, 128});
    }
    AddCommandDef("Data    ", "Block   ", none, 3, 0, 1, {8});
    AddCommandDef("Data    ", "Dest    ", none, 3, 0, 1, {8, 8});
    AddCommandDef("Data    ", "Source  ", none, 3, 0, 1, {8, 8});
    AddCommandDef("DevStats", "Basic   ", none, 3, 3, 0, {4, 4, 4, 8});
    AddCommandDef("EndDev  ", none, none, 3, 0, 0, {});
    AddCommandDef("EndHW   ", none, none, 3, 0, 1, {});
    AddCommandDef("EndJbDsc", none, none, 3, 0, 1, {});
    AddCommandDef("EndJob  ", none, none, 0, 0, 1, {});
    AddCommandDef("Error   ", "Device  ", none, 3, 3, 0, {2, 2, 2, 8});
    AddCommandDef("Error   ", "Job     ", none, 3, 3, 0, {2, 2, 2, 8, 4, 8});
    AddCommandDef("ErrSpec ", none, none, 3, 3, 0, {1, 1, 1});
    AddCommandDef("Event   ", "Init    ", none, 3, 0, 0, {8, 8});
    AddCommandDef("Event   ", "Job     ", none, 3, 0, 0, {8, 8, 4});
    AddCommandDef("GetStats", "Device  ", none, 3, 3, 0, {});
    AddCommandDef("GetStats", "Full    ", none, 3, 3, 0, {});
    AddCommandDef("GetStats", "Job     ", none, 3, 3, 0, {});
    AddCommandDef("GetStats", "Queue   ", none, 3, 3, 0, {});
    AddCommandDef("JbID    ", "HostName", none, 3, 2, 1, {});
    AddCommandDef("JbID    ", "JobName ", none, 3, 2, 1, {});
    AddCommandDef("JbID    ", "JobNum  ", none, 3, 2, 1, {4});
    AddCommandDef("JbID    ", "UserName", none, 3, 2, 1, {});
    AddCommandDef("JbID    ", "SrcNum  ", none, 3, 2, 1, {4});
    AddCommandDef("JbID    ", "Type    ", none, 3, 2, 1, {8});
    AddCommandDef("JbStats ", "Basic   ", none, 3, 2, 0, {8, 4});
    // The language version takes the place of the sub-command, so writeStreamHeader finds this
    // entry by passing the same member. The member must therefore be set before the table is
    // built, as the initializer list does.
    AddCommandDef(kLexantoTag, m_languageVersion, none, 0, 1, 1, {8, 8});
    AddCommandDef("SrtJbDef", "Setup   ", none, 3, 0, 1, {});
    AddCommandDef("Status  ", "Minimal ", none, 3, 3, 0, {0, 0, 1, 1, 1, 1});
    AddCommandDef("StpJbDef", none, none, 3, 0, 1, {});
}

LexantoCmdBuilder::~LexantoCmdBuilder() = default;

// Returns the stream state to the point where checkCommand accepts nothing but a stream header.
// The blank last command equals none of the tags checkSequence compares with. The dictionary, the
// encoding tag and the command buffer are not touched; writeStreamHeader sets the encoding again
// afterwards.
void LexantoCmdBuilder::reset() {
    m_factor = 1;
    m_intelOrder = true;
    m_headerWritten = false;
    m_jobDefinitionOpen = false;
    m_prodIdContent = false;
    m_devStatsContent = false;
    m_lastCommand = kBlankTag;
    m_lastSubCommand = kBlankTag;
    m_scopes.clear();
}

// Popping with no scope open does nothing, which matters because pop_back on an empty vector is
// undefined.
void LexantoCmdBuilder::popScope(bool all) {
    if (all) {
        m_scopes.clear();
    } else if (!m_scopes.empty()) {
        m_scopes.pop_back();
    }
}

void LexantoCmdBuilder::pushScope(const LexantoTag& command, const LexantoTag& subCommand) {
    m_scopes.push_back({command, subCommand});
}

// Unlike checkDataKind this does not clear the sink, because writeStreamHeader calls it in the
// middle of a chain whose earlier errors must survive.
void LexantoCmdBuilder::checkSourceKind(const LexantoTag& kind, Error& error) {
    if (kind != LexantoTag{"Digicam "} && kind != LexantoTag{"Scanner "} &&
        kind != LexantoTag{"RPrinter"}) {
        raise(error, kErrBadParam, kSourceFile);
    }
}

// Clears the sink first because writeDataBlock calls this before startCommand. An override must do
// the same, or an error left over from an earlier call would refuse a valid block.
void LexantoCmdBuilder::checkDataKind(const LexantoTag& kind, Error& error) {
    error.clear();
    if (kind != LexantoTag{"Raw     "}) raise(error, kErrBadParam, kSourceFile);
}

// Checks the order of commands against the last one that succeeded; the first rule that fails
// decides. A sequence that passes is stream header, "BgnJob  ", "SrtJbDef", "JbID    ",
// "StpJbDef", "EndJob  ". When called through checkCommand, a missing header has already been
// refused there with code 4, so the first branch matters for direct calls.
void LexantoCmdBuilder::checkSequence(const LexantoTag& command, Error& error) {
    if (!m_headerWritten && command != kLexantoTag) {
        // The next rule also refuses a second stream header straight after the first, since the
        // command following a header has to be "BgnJob  ".
        raise(error, kErrBadCmdSeq, kSourceFile);
    } else if (m_lastCommand == kLexantoTag && command != kBgnJob) {
        raise(error, kErrBadCmdSeq, kSourceFile);
    } else if (command == kBgnJob && m_lastCommand != kEndJob && m_lastCommand != kLexantoTag &&
               m_lastCommand != kAbortJob) {
        raise(error, kErrBadCmdSeq, kSourceFile);
    } else if ((command == kJbID || command == kJbStats) && !m_jobDefinitionOpen) {
        raise(error, kErrBadCmdSeq, kSourceFile);
    } else if (command == kSrtJbDef && m_lastCommand != kBgnJob) {
        raise(error, kErrBadCmdSeq, kSourceFile);
    }
}

// Checks the command against the open scopes without changing the stack; pushing and popping wait
// for finishCommand, once the command is fully encoded. It is not a pure query, though: accepting
// an "EndJob  " can clear a content flag.
void LexantoCmdBuilder::updateScope(const LexantoTag& command, const LexantoTag& subCommand,
                                    uint8_t level, Error& error) {
    if (!passesScopeGate(command, level)) {
        raise(error, kErrBadScoping, kSourceFile);
        return;
    }
    if (command == kJbID) {
        if (!m_jobDefinitionOpen) raise(error, kErrBadScoping, kSourceFile);
    } else if (command == kEndJob) {
        const ScopeEntry top = scopeTop();
        // The job must be the innermost scope, so any other scope opened inside it has to be
        // closed before the job can end.
        if (top.command != kBgnJob) {
            raise(error, kErrBadScoping, kSourceFile);
        } else if (top.subCommand == kProdID) {
            // A "ProdID  " job may not end until its mandatory content has been written. Clearing
            // the flag on acceptance makes the next such job supply its own content.
            if (!m_prodIdContent) {
                raise(error, kErrMissingMndCmd, kSourceFile);
            } else {
                m_prodIdContent = false;
            }
        } else if (top.subCommand == kDevStats) {
            if (!m_devStatsContent) {
                raise(error, kErrMissingMndCmd, kSourceFile);
            } else {
                m_devStatsContent = false;
            }
        }
    } else if (command == kBgnJob) {
        // Refuses a job whose sub-command is already open at any depth. A job with a different
        // sub-command passes here, and its place in the stream is judged by checkSequence.
        if (findScope(kBgnJob, subCommand) != 0) {
            raise(error, kErrBadScoping, kSourceFile);
        }
    } else if (command == kStpJbDef) {
        if (!m_jobDefinitionOpen) raise(error, kErrBadScoping, kSourceFile);
    } else if (command == kSrtJbDef) {
        if (m_jobDefinitionOpen) raise(error, kErrBadScoping, kSourceFile);
    }
}

// Level 2 is the one level with an extra condition, an open job definition; for example, a "JbID
// " entry has level 2 and a "Data    " entry has level 0. The zero sub-command makes findScope
// accept a job of any kind.
bool LexantoCmdBuilder::passesScopeGate(const LexantoTag& command, uint8_t level) const {
    const bool jobOpen = findScope(kBgnJob, LexantoTag::zero()) != 0;
    if (!jobOpen && command != kLexantoTag && command != kBgnJob) return false;
    return level != 2 || m_jobDefinitionOpen;
}

void LexantoCmdBuilder::AddCommandDef(const LexantoTag& command, const LexantoTag& subCommand,
                                      const LexantoTag& version, uint8_t prefixClass, uint8_t level,
                                      uint8_t supported,
                                      std::initializer_list<uint8_t> parameterSizes) {
    m_dictionary.push_back(CommandDef::make(command, subCommand, version, prefixClass, level,
                                            supported, parameterSizes));
}

// Returns the first match in insertion order, or -1. With a zero sub-command this tells whether
// the command exists at all, which is how checkCommand chooses between codes 1 and 2.
int LexantoCmdBuilder::findCommand(const LexantoTag& command, const LexantoTag& subCommand) const {
    for (size_t i = 0; i < m_dictionary.size(); ++i) {
        const CommandDef& def = m_dictionary[i];
        if (def.command == command && tagMatches(subCommand, def.subCommand)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int LexantoCmdBuilder::findScope(const LexantoTag& command, const LexantoTag& subCommand) const {
    // Searches from the innermost scope outwards, so the nearest match decides the result. With
    // three scopes open, a match at index 2 gives 2 and one at index 1 gives 1.
    for (size_t i = m_scopes.size(); i-- > 0;) {
        const ScopeEntry& scope = m_scopes[i];
        if (scope.command == command && tagMatches(subCommand, scope.subCommand)) {
            return i + 1 == m_scopes.size() ? 2 : 1;
        }
    }
    return 0;
}

LexantoCmdBuilder::ScopeEntry LexantoCmdBuilder::scopeTop() const {
    if (m_scopes.empty()) return {};
    return m_scopes.back();
}

// Runs the checks from general to specific and stops at the first failure, so the order decides
// which code the caller sees. Returns the dictionary index, or -1 with the error set. The sink is
// cleared on entry, so a check made earlier by a writer must be tested before this is called.
int LexantoCmdBuilder::checkCommand(const LexantoFlushField& flushField, const LexantoTag& command,
                                    const LexantoTag& subCommand, Error& error) {
    error.clear();
    if (!m_headerWritten && command != kLexantoTag) {
        raise(error, kErrBadLexantoStream, kSourceFile);
        return -1;
    }
    const int index = findCommand(command, subCommand);
    if (index < 0) {
        const bool commandKnown = findCommand(command, LexantoTag::zero()) >= 0;
        raise(error, commandKnown ? kErrUnknownSubCmd : kErrUnknownCmd, kSourceFile);
        return -1;
    }
    const CommandDef& def = m_dictionary[static_cast<size_t>(index)];
    if (!flushFieldAllowed(def.prefixClass, flushField)) {
        raise(error, kErrBadFlsField, kSourceFile);
        return -1;
    }
    if (def.supported == 0) {
        raise(error, kErrCmdDisabled, kSourceFile);
        return -1;
    }
    checkSequence(command, error);
    if (error.isError()) return -1;
    updateScope(command, subCommand, def.level, error);
    if (error.isError()) return -1;
    return index;
}

// On failure the result is -1, which is not a usable index: writers must test the error before
// they pass it to entryAt or parameterPointer. extraBytes counts unencoded bytes beyond the
// dictionary's fixed parameters; the encoding factor is applied later.
int LexantoCmdBuilder::startCommand(const LexantoFlushField& flushField, const LexantoTag& command,
                                    const LexantoTag& subCommand, Error& error, uint64_t extraBytes,
                                    LexantoCommandBytes& out) {
    out = {};
    const int index = checkCommand(flushField, command, subCommand, error);
    if (error.isError()) return -1;
    allocCommand(m_encoding, parameterBytes(index, extraBytes), error);
    if (error.isError()) return -1;
    writeCommandHeader(flushField, command, subCommand, m_encoding, error);
    return error.isError() ? -1 : index;
}

// Writers call this after failures too, so that the buffer is released and out is left empty. In
// that case the scope stack, the job-definition flag and the last command are not changed here,
// and the next command is checked as if the refused one had not been tried. A refused command
// therefore also invalidates the bytes handed out for the one before it.
void LexantoCmdBuilder::finishCommand(const LexantoTag& command, const LexantoTag& subCommand,
                                      Error& error, ScopeOp scopeOp, JobDefOp jobDefOp,
                                      LexantoCommandBytes& out) {
    out = {};
    if (error.isError()) {
        releaseCommand();
        return;
    }
    switch (scopeOp) {
        case kScopePush:
            pushScope(command, subCommand);
            break;
        case kScopePop:
            popScope(false);
            break;
        case kScopePopAll:
            popScope(true);
            break;
        case kScopeKeep:
            break;
    }
    if (jobDefOp == kJobDefOpen) {
        m_jobDefinitionOpen = true;
    } else if (jobDefOp != kJobDefKeep) {
        m_jobDefinitionOpen = false;
    }
    // Ownership stays with m_command; out merely points into it.
    out.data = m_command.get();
    out.length = static_cast<size_t>(m_commandLength);
    m_lastCommand = command;
    m_lastSubCommand = subCommand;
}

// The checks run before reset(), so a header refused by checkCommand leaves the scopes and
// sequence of the current stream as they were. Once reset() has run, a bad encoding or source kind
// leaves the builder without a header, and a new one must be written before anything else is
// accepted.
void LexantoCmdBuilder::writeStreamHeader(const LexantoTag& sourceKind, const LexantoTag& encoding,
                                          const LexantoFlushField& flushField,
                                          LexantoCommandBytes& out, Error& error) {
    out = {};
    const int index = checkCommand(flushField, kLexantoTag, m_languageVersion, error);
    if (!error.isError()) {
        reset();
        // The header itself is always hexadecimal big-endian, whatever it declares.
        allocCommand(LexantoEncoding::kAEHMotrl, parameterBytes(index, 0), error);
    }
    if (!error.isError()) setEncoding(encoding, error);
    if (!error.isError()) checkSourceKind(sourceKind, error);
    if (!error.isError()) {
        writeCommandHeader(flushField, kLexantoTag, m_languageVersion, LexantoEncoding::kAEHMotrl,
                           error);
    }
    if (!error.isError()) {
        // The factor 2 is passed explicitly because setEncoding has already switched m_factor to
        // the declared encoding, which may be 1. The second parameter thus starts 16 bytes after
        // the command header, not 8.
        writeParameter(parameterPointer(index, 0, 2), sourceKind.data(), 8,
                       LexantoEncoding::kAEHMotrl, error);
        writeParameter(parameterPointer(index, 1, 2), encoding.data(), 8,
                       LexantoEncoding::kAEHMotrl, error);
    }
    if (!error.isError()) m_headerWritten = true;
    finishCommand(kLexantoTag, m_languageVersion, error, kScopeKeep, kJobDefKeep, out);
}

void LexantoCmdBuilder::writeBgnJob(const LexantoTag& subCommand,
                                    const LexantoFlushField& flushField, LexantoCommandBytes& out,
                                    Error& error) {
    const int index = startCommand(flushField, kBgnJob, subCommand, error, 0, out);
    if (!error.isError()) writeTagParameter(index, 0, entryAt(index).version, error);
    finishCommand(kBgnJob, subCommand, error, kScopePush, kJobDefKeep, out);
}

// The kind is checked before startCommand so that a refused kind never reaches the buffer, and so
// that the clearing done in checkCommand cannot wipe out its error.
void LexantoCmdBuilder::writeDataBlock(const LexantoFlushField& flushField,
                                       const LexantoTag& dataKind, uint64_t dataLength,
                                       LexantoCommandBytes& out, Error& error) {
    out = {};
    checkDataKind(dataKind, error);
    int index = -1;
    if (!error.isError()) index = startCommand(flushField, kData, kBlock, error, 0, out);
    if (!error.isError()) writeTagParameter(index, 0, dataKind, error);
    if (!error.isError()) {
        // The length field announces the payload the caller writes after the command.
        const uint64_t declared = m_commandLength - kLexantoCommandHeaderSize;
        const uint64_t limit = std::numeric_limits<uint64_t>::max();
        // Dividing instead of multiplying keeps the test itself from overflowing. For 100 payload
        // bytes the field becomes 8 + 100 = 108 with factor 1, or 16 + 200 = 216 with factor 2,
        // replacing the parameter-only length that writeCommandHeader stored.
        if (dataLength > (limit - declared) / m_factor) {
            raise(error, m_factor == 2 ? kErrAEHDataLen : kErrBadParam, kSourceFile);
        } else {
            writeLengthField(declared + m_factor * dataLength, m_encoding, m_command.get() + 20,
                             error);
        }
    }
    finishCommand(kData, kBlock, error, kScopeKeep, kJobDefKeep, out);
}

void LexantoCmdBuilder::writeEndJob(const LexantoFlushField& flushField, LexantoCommandBytes& out,
                                    Error& error) {
    writeBareCommand(flushField, kEndJob, kBlankTag, kScopePop, kJobDefKeep, out, error);
}

void LexantoCmdBuilder::writeSrtJbDef(const LexantoFlushField& flushField, LexantoCommandBytes& out,
                                      Error& error) {
    writeBareCommand(flushField, kSrtJbDef, kSetup, kScopeKeep, kJobDefOpen, out, error);
}

void LexantoCmdBuilder::writeStpJbDef(const LexantoFlushField& flushField, LexantoCommandBytes& out,
                                      Error& error) {
    writeBareCommand(flushField, kStpJbDef, kBlankTag, kScopeKeep, kJobDefClose, out, error);
}

bool LexantoCmdBuilder::asciiHexEncode(size_t count, const void* source, size_t capacity,
                                       void* destination) {
    return lexantoBytesToHex(count, source, capacity, destination);
}

// Reverses whole elements in place, so 0x1234 held as 34 12 becomes 12 34. A tail shorter than one
// element is left as it is, and with Intel order nothing changes.
void LexantoCmdBuilder::swapParameter(void* data, size_t totalBytes, bool intelOrder,
                                      size_t elementSize) {
    if (elementSize <= 1 || intelOrder) return;
    auto* bytes = static_cast<uint8_t*>(data);
    for (size_t i = 0; i + elementSize <= totalBytes; i += elementSize) {
        std::reverse(bytes + i, bytes + i + elementSize);
    }
}

void LexantoCmdBuilder::writeParameter(void* destination, const void* source, size_t size,
                                       const LexantoTag& encoding, Error& error) {
    const auto traits = lexantoEncodingTraits(encoding);
    if (!traits) {
        raise(error, kErrBadParam, kSourceFile);
        return;
    }
    if (traits->factor == 1) {
        std::memcpy(destination, source, size);
    } else {
        // Each byte becomes two characters, so the destination needs room for 2 * size bytes;
        // allocCommand has provided it by scaling the parameter bytes with the same factor.
        asciiHexEncode(size, source, 2 * size, destination);
    }
}

uint64_t LexantoCmdBuilder::commandLength(const LexantoTag& encoding, uint64_t parameterBytes,
                                          Error& error) {
    const auto traits = lexantoEncodingTraits(encoding);
    if (!traits) {
        raise(error, kErrBadParam, kSourceFile);
        return 0;
    }
    const uint64_t limit = std::numeric_limits<uint64_t>::max();
    // A product that would overflow is replaced by the largest value, which then fails the limits
    // below instead of wrapping round to a small length.
    const uint64_t length = parameterBytes > (limit - kLexantoCommandHeaderSize) / traits->factor
                                ? limit
                                : kLexantoCommandHeaderSize + traits->factor * parameterBytes;
    // With factor 2, lengths from 65536 up give code 10, while those from 4001 to 65535 fall
    // through to the general limit and give code 7.
    if (traits->factor == 2 && length >= kMaxAEHCommandLength) {
        raise(error, kErrAEHDataLen, kSourceFile);
    } else if (length > kMaxCommandLength) {
        raise(error, kErrBadParam, kSourceFile);
    }
    return length;
}

void LexantoCmdBuilder::allocCommand(const LexantoTag& encoding, uint64_t parameterBytes,
                                     Error& error) {
    m_commandLength = commandLength(encoding, parameterBytes, error);
    if (error.isError()) return;
    releaseCommand();
    m_command.reset(new (std::nothrow) uint8_t[m_commandLength]);
    if (m_command == nullptr) {
        // Reported under its own component: an empty component with code 0 would
        // read as success and the caller would go on with no buffer.
        m_commandLength = 0;
        error.set(kSourceFile, kDeviceErrorComponent, kErrOutOfMemory, Error::kSevFatal, nullptr);
    }
}

void LexantoCmdBuilder::writeLengthField(uint64_t value, const LexantoTag& encoding,
                                         void* destination, Error& error) {
    const auto traits = lexantoEncodingTraits(encoding);
    if (!traits) return;
    if (!lexantoEncodeLengthField(value, *traits, destination)) {
        raise(error, kErrAEHDataLen, kSourceFile);
    }
}

// The flush field and both tags are stored as raw bytes in any encoding; the encoding affects just
// the length field at offset 20. That length counts the stream bytes after the header, so a
// "BgnJob  " with its one 8-byte parameter stores 8 with factor 1 and 16 with factor 2. The buffer
// must already be allocated.
void LexantoCmdBuilder::writeCommandHeader(const LexantoFlushField& flushField,
                                           const LexantoTag& command, const LexantoTag& subCommand,
                                           const LexantoTag& encoding, Error& error) {
    uint8_t* header = m_command.get();
    std::memcpy(header, flushField.bytes.data(), 4);
    std::memcpy(header + 4, command.data(), 8);
    std::memcpy(header + 12, subCommand.data(), 8);
    writeLengthField(m_commandLength - kLexantoCommandHeaderSize, encoding, header + 20, error);
}

uint8_t* LexantoCmdBuilder::parameterPointer(int entryIndex, int parameterIndex, uint8_t k) {
    if (k == 0) k = m_factor;
    // Offsets count unencoded bytes and are held in 8 bits, so a parameter must begin within the
    // first 256 bytes of its entry. Multiplying by k turns the offset into a stream position.
    const uint8_t offset = entryAt(entryIndex).paramOffsets[parameterIndex];
    return m_command.get() + kLexantoCommandHeaderSize + size_t{k} * offset;
}

uint64_t LexantoCmdBuilder::parameterBytes(int entryIndex, uint64_t extra) const {
    return m_dictionary[static_cast<size_t>(entryIndex)].parameterBytes() + extra;
}

// The tag, factor and byte order change together, and an unknown encoding leaves the three as they
// were.
void LexantoCmdBuilder::setEncoding(const LexantoTag& encoding, Error& error) {
    const auto traits = lexantoEncodingTraits(encoding);
    if (!traits) {
        raise(error, kErrBadParam, kSourceFile);
        return;
    }
    m_encoding = encoding;
    m_factor = traits->factor;
    m_intelOrder = traits->intelOrder;
}

void LexantoCmdBuilder::raise(Error& error, uint32_t code, const char* sourceFile,
                              SourceLine where) {
    error.set(sourceFile, where.line(), kErrorComponent, code, Error::kSevFatal, nullptr);
}

// width must be from 1 to 8, and value bits above it are dropped. The bytes are built lowest first
// and then put into stream order: 0x0102 at width 4 starts as 02 01 00 00 and becomes 00 00 01 02
// in Motorola order, written as eight characters when the factor is 2.
void LexantoCmdBuilder::writeNumberParameter(int entryIndex, int parameterIndex, uint64_t value,
                                             size_t width, Error& error) {
    uint8_t bytes[8];
    for (size_t i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    swapParameter(bytes, width, m_intelOrder, width);
    writeParameter(parameterPointer(entryIndex, parameterIndex), bytes, width, m_encoding, error);
}

void LexantoCmdBuilder::writeTagParameter(int entryIndex, int parameterIndex, const LexantoTag& tag,
                                          Error& error) {
    writeParameter(parameterPointer(entryIndex, parameterIndex), tag.data(), 8, m_encoding, error);
}

void LexantoCmdBuilder::writeTextParameter(int entryIndex, int parameterIndex,
                                           std::string_view text, size_t fieldSize,
                                           const char* sourceFile, Error& error, SourceLine where) {
    // A 16-byte field accepts at most 15 characters. The caller's source file and position are
    // passed on, so the error points at the writer that supplied the text.
    if (text.size() >= fieldSize) {
        raise(error, kErrBadParam, sourceFile, where);
        return;
    }
    std::vector<char> field(fieldSize, '\0');
    std::memcpy(field.data(), text.data(), text.size());
    writeParameter(parameterPointer(entryIndex, parameterIndex), field.data(), fieldSize,
                   m_encoding, error);
}

void LexantoCmdBuilder::writeBareCommand(const LexantoFlushField& flushField,
                                         const LexantoTag& command, const LexantoTag& subCommand,
                                         ScopeOp scopeOp, JobDefOp jobDefOp,
                                         LexantoCommandBytes& out, Error& error) {
    // The returned index can be ignored because no parameter is written; finishCommand reads the
    // outcome from the error sink.
    startCommand(flushField, command, subCommand, error, 0, out);
    finishCommand(command, subCommand, error, scopeOp, jobDefOp, out);
}

void LexantoCmdBuilder::releaseCommand() {
    m_command.reset();
}

}  // namespace vrk
