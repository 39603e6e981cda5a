// Incremental reader of Lexanto job streams. Pieces of a stream arrive as the
// spooler hands them over; a command may straddle any number of pieces.
#pragma once

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "lexanto/LexantoTypes.h"
#include "vrk/Error.h"
#include "vrk/SourceLine.h"

namespace vrk {

static_assert(std::endian::native == std::endian::little,
              "tags are held as the host reads their eight stream bytes");

// A tag as the reader holds it: its eight stream bytes read as one host number.
constexpr uint64_t lexaTag(const char (&text)[9]) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(text[i]);
    return value;
}
inline uint64_t lexaTag(const LexantoTag& tag) {
    return tag.asUint64();
}

constexpr uint64_t kLexaBlank = lexaTag("        ");

// Identification of one component ("Product ", "Device  ", ...) of a product job.
struct ComponentIdentification {
    uint8_t identifiers[3][16] = {};
    uint64_t number64 = 0;
    uint32_t number32 = 0;
    char16_t texts[2][64] = {};
};

// Where job data comes from or goes to.
struct DataLocation {
    uint64_t kind = kLexaBlank;
    uint64_t pathKind = kLexaBlank;
    std::string path;
};

// The settings of one open scope; a new scope starts as a copy of the enclosing one.
struct ScopeRecord {
    uint64_t openerCommand = kLexaBlank;
    uint64_t openerSubCommand = kLexaBlank;
    // In the order "Product ", "Device  ", "Hardware", "Firmware", "Software".
    ComponentIdentification components[5];
    uint64_t dataKind = kLexaBlank;
    DataLocation dataDestination;
    DataLocation dataSource;
    std::u16string hostName;
    std::u16string jobName;
    uint32_t jobNumber = 0;
    uint32_t sourceNumber = 0;
    std::u16string userName;
    uint64_t jobType = kLexaBlank;
    uint64_t jobSubCommand = kLexaBlank;
    uint64_t jobParameter = kLexaBlank;
    uint64_t sourceKind = kLexaBlank;
    uint64_t encoding = kLexaBlank;
    uint64_t languageVersion = 0;
};

class LexaParser {
  public:
    enum ParseResult : uint8_t { kPieceUsedUp = 0, kCommandReported = 1, kParseError = 2 };
    enum PendingPop : uint32_t { kNoPop = 0, kPopInnermost = 1, kPopAll = 2 };

    static constexpr const char* kParseErrorComponent = "LPRParseErrorGrp";
    // Only allocation failures; parseNext hands them on under kParseErrorComponent.
    static constexpr const char* kDeviceErrorComponent = "LPRDeviceErrorGrp";
    // The codes callers see; their numbers are what the monitor reports and logs.
    enum ParseErrorCode : uint32_t {
        kErrOutOfMemory = 0,
        kErrLatched = 1,  // parseNext after a failure, before reset
        // Anything but "LEXANTO " first, and every other failure before the stream
        // header was accepted.
        kErrNoStreamHeader = 3,
        kErrFlushNotAllowed = 4,  // a flush field the entry's prefix class does not allow
        kErrUnknownCmd = 5,
        kErrUnknownSubCmd = 6,
        kErrCmdNotSupported = 7,
        kErrBadLanguageVersion = 8,
        kErrBadValue = 9,  // a tag outside its set, or a value a handler refuses
        kErrBadParamLength = 10,
        kErrBadScoping = 11,
        kErrBadCmdSeq = 12,
        kErrMissingCmd = 13,  // a command the job or page needed before this one never came
        kErrScopeTooDeep = 14,
        // No flush field at all, or a pass that could not consume a byte.
        kErrBadFraming = 15,
    };

    static constexpr uint64_t kMinParamLength = 4000;
    static constexpr size_t kStateTextSize = 275;

    // maxScopeDepth 0: any nesting depth.
    explicit LexaParser(uint32_t maxScopeDepth);
    virtual ~LexaParser();
    LexaParser(const LexaParser&) = delete;
    LexaParser& operator=(const LexaParser&) = delete;

    // Starts a new stream; also the only way out of a latched error.
    virtual void reset();

    void setMaxParamLength(uint64_t length);

    // Reads from one piece of the stream. Returns kPieceUsedUp, kCommandReported
    // (cursor just after its parameters, or null at the end of the piece; dataLength
    // bytes of data follow it and are the caller's) or kParseError.
    uint8_t parseNext(const uint8_t* piece, uint64_t length, const uint8_t*& cursor,
                      uint64_t& dataLength, uint64_t& command, uint64_t& subCommand, Error& error);

    const char* stateText();

    const ScopeRecord& currentScope() const;
    uint64_t currentDataKind() const { return currentScope().dataKind; }
    // 2: the innermost scope matches; 1: a deeper one does; 0: none. A zero
    // sub-command matches any.
    uint32_t findScope(uint64_t command, uint64_t subCommand) const;
    size_t scopeDepth() const { return m_scopes.size(); }

    void addCommandDef(const LexantoTag& command, const LexantoTag& subCommand,
                       const LexantoTag& version, uint8_t prefixClass, uint8_t level,
                       uint8_t supported, uint8_t reportFlag, uint8_t scopeOpenerFlag,
                       std::initializer_list<uint8_t> paramSizes = {});

    uint64_t bytesParsed() const { return m_bytesParsed; }
    uint64_t lastCompleteCmd() const { return m_lastCompleteCmd; }
    uint64_t lastCompleteSubCmd() const { return m_lastCompleteSubCmd; }
    uint32_t maxScopeDepth() const { return m_maxScopeDepth; }

  protected:
    virtual void dispatchCommand(const uint8_t* cursor, Error& error);
    // position: one byte past the start of the failed step. resume receives the
    // position a caller may rescan from, for the errors that have one.
    virtual void recoverFromError(uint64_t position, Error& error, bool& goOn, uint64_t& resume);
    virtual void popScope(bool all);
    virtual void pushScope(uint64_t command, uint64_t subCommand, Error& error);
    virtual void resetJobState();
    virtual void resetStreamState();
    virtual void checkPathKind(uint64_t tag, Error& error);
    virtual void checkDataKind(uint64_t tag, Error& error);
    virtual void checkSourceKind(uint64_t tag, Error& error);
    virtual void checkScope(uint64_t command, uint64_t subCommand, uint8_t level, Error& error);
    virtual void checkSequence(uint64_t command, Error& error);

    // For handlers of the current command.
    const CommandDef& currentEntry() const { return m_dictionary[m_currentIndex]; }
    int32_t currentIndex() const { return m_currentIndex; }
    uint64_t currentCmd() const;
    uint64_t currentSubCmd() const;
    const uint8_t* paramArea(const uint8_t* cursor) const;
    // Stream bytes of the current command's parameter area.
    uint32_t paramLength() const { return m_paramLength; }
    uint8_t streamFactor() const { return m_k; }
    bool intelOrder() const { return m_intelOrder != 0; }
    // One parameter of the current command; a field outside the area reads as zeros.
    void readParam(const uint8_t* area, uint32_t size, uint32_t offset, void* target, bool toHost,
                   uint32_t width) const;
    uint64_t readTag(const uint8_t* area, uint32_t offset) const;
    uint64_t readNumber(const uint8_t* area, uint32_t paramIndex, uint32_t width) const;
    // The command was handled without error: it becomes the last complete one.
    void completeCommand();
    // Component kParseErrorComponent, the state text as description.
    void raise(Error& error, const char* file, ParseErrorCode code,
               SourceLine where = SourceLine::current());
    void setPendingPop(uint32_t pop) { m_pendingPop = pop; }
    bool inJobDefinition() const { return m_inJobDefinition != 0; }
    std::vector<CommandDef>& dictionary() { return m_dictionary; }
    // The scope handlers write to: the innermost open one, or the root record.
    ScopeRecord& writableScope();
    // An allocation failed: error 0, which isError() cannot tell from success, so
    // the parser keeps its own note that the step failed.
    void allocationFailed(Error& error, SourceLine where = SourceLine::current());
    bool failed(const Error& error) const { return error.isError() || m_allocationFailed; }

  private:
    // parseNext's own mark on a failure that ends the call: the first place stays
    // recorded beside it.
    void reportFailure(Error& error, SourceLine where = SourceLine::current());
    void addBaseCommands();
    void readHeader(Error& error);
    void readParams(Error& error);
    int32_t checkCommand(Error& error);
    uint64_t lengthFieldValue() const;
    int32_t findCommand(uint64_t command, uint64_t subCommand) const;
    void dropParamBuffer();
    void skipBytes(uint64_t count);
    void handleStreamHeader(const uint8_t* area, Error& error);
    bool setEncoding(uint64_t encoding);
    void storeText16(const uint8_t* area, uint32_t offset, std::u16string& target) const;
    void storeText8(const uint8_t* area, uint32_t offset, std::string& target) const;
    void storeComponent(const uint8_t* area, ComponentIdentification& block) const;

    uint32_t m_maxScopeDepth;
    uint64_t m_languageVersion;
    std::vector<ScopeRecord> m_scopes;
    bool m_allocationFailed = false;
    uint8_t m_inJobDefinition = 0;
    uint8_t m_k = 1;
    uint8_t m_intelOrder = 1;
    uint8_t m_header[kLexantoCommandHeaderSize] = {};
    uint64_t m_dataLength = 0;
    uint64_t m_encoding = kLexaBlank;
    ScopeRecord m_root;
    char m_stateText[kStateTextSize] = {};
    uint8_t m_latchedError = 0;
    uint8_t m_headerComplete = 1;
    uint8_t m_paramsComplete = 1;
    uint8_t m_inSetupDefinition = 0;
    uint8_t m_streamHeaderSeen = 0;
    uint64_t m_bytesParsed = 0;
    uint64_t m_lastCompleteCmd = kLexaBlank;
    uint64_t m_lastCompleteSubCmd = kLexaBlank;
    uint64_t m_reportedCmd = kLexaBlank;
    uint64_t m_reportedSubCmd = kLexaBlank;
    int32_t m_currentIndex = -1;
    uint32_t m_headerByteCount = 0;
    uint32_t m_paramByteCount = 0;
    uint32_t m_paramLength = 0;
    uint32_t m_pendingPop = kNoPop;
    uint64_t m_bytesToSkip = 0;
    uint8_t m_productIdSeen = 0;
    uint8_t m_deviceStatsSeen = 0;
    std::vector<CommandDef> m_dictionary;
    // Holds a parameter area that arrived in more than one piece. It belongs to the
    // current command only while m_paramsInBuffer is set.
    std::unique_ptr<uint8_t[]> m_paramBuffer;
    bool m_paramsInBuffer = false;
    uint64_t m_maxParamLength = kMinParamLength;
    // Bytes of the current command's declared area (parameters and data) consumed
    // so far, so that skipping a failed command never skips a byte twice.
    uint64_t m_areaConsumed = 0;

    // The piece being read; valid during parseNext only.
    const uint8_t* m_piece = nullptr;
    uint64_t m_pieceLength = 0;
    uint64_t m_position = 0;
};

}  // namespace vrk
