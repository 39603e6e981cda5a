// Generic Lexanto command writer: the command dictionary, the checks a stream must
// pass while it is written, and the encoding of commands into a buffer the caller
// then writes to its stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

#include "lexanto/LexantoTypes.h"
#include "vrk/Error.h"
#include "vrk/SourceLine.h"

namespace vrk {

// A finished command as handed out by a writer: owned by the builder and valid
// until the next command is started. Null and 0 unless the command succeeded.
struct LexantoCommandBytes {
    const uint8_t* data = nullptr;
    size_t length = 0;
};

class LexantoCmdBuilder {
  public:
    static constexpr const char* kErrorComponent = "LCBBuildErrorGrp";
    // Allocation failures are a device condition, not a fault of the command.
    static constexpr const char* kDeviceErrorComponent = "LCBDeviceErrorGrp";

    enum ErrorCode : uint32_t {
        kErrUnknownCmd = 1,
        kErrUnknownSubCmd = 2,
        kErrCmdDisabled = 3,
        kErrBadLexantoStream = 4,
        kErrBadFlsField = 5,
        kErrBadVers = 6,
        kErrBadParam = 7,
        kErrBadScoping = 8,
        kErrBadCmdSeq = 9,
        kErrAEHDataLen = 10,
        kErrMissingMndCmd = 11,
        kErrMaxNumParamsExceeded = 12,
    };
    enum DeviceErrorCode : uint32_t { kErrOutOfMemory = 1 };

    enum ScopeOp { kScopeKeep = 0, kScopePush = 1, kScopePop = 2, kScopePopAll = 3 };
    enum JobDefOp { kJobDefKeep = 0, kJobDefOpen = 1, kJobDefClose = 2 };

    struct ScopeEntry {
        LexantoTag command;
        LexantoTag subCommand;
    };

    static constexpr size_t kMaxCommandLength = 4000;
    static constexpr uint64_t kMaxAEHCommandLength = 0x10000;

    LexantoCmdBuilder();
    virtual ~LexantoCmdBuilder();
    LexantoCmdBuilder(const LexantoCmdBuilder&) = delete;
    LexantoCmdBuilder& operator=(const LexantoCmdBuilder&) = delete;

    virtual void reset();
    virtual void popScope(bool all);
    virtual void pushScope(const LexantoTag& command, const LexantoTag& subCommand);
    virtual void checkSourceKind(const LexantoTag& kind, Error& error);
    virtual void checkDataKind(const LexantoTag& kind, Error& error);
    virtual void checkSequence(const LexantoTag& command, Error& error);
    virtual void updateScope(const LexantoTag& command, const LexantoTag& subCommand, uint8_t level,
                             Error& error);

    // Dictionary.
    void AddCommandDef(const LexantoTag& command, const LexantoTag& subCommand,
                       const LexantoTag& version, uint8_t prefixClass, uint8_t level,
                       uint8_t supported, std::initializer_list<uint8_t> parameterSizes);
    // A zero sub-command matches any sub-command.
    int findCommand(const LexantoTag& command, const LexantoTag& subCommand) const;
    const std::vector<CommandDef>& dictionary() const { return m_dictionary; }

    // Scope stack: 0 not open, 2 on top, 1 deeper. A zero sub-command matches any.
    int findScope(const LexantoTag& command, const LexantoTag& subCommand) const;
    ScopeEntry scopeTop() const;
    size_t scopeDepth() const { return m_scopes.size(); }

    // Command steps.
    int checkCommand(const LexantoFlushField& flushField, const LexantoTag& command,
                     const LexantoTag& subCommand, Error& error);
    int startCommand(const LexantoFlushField& flushField, const LexantoTag& command,
                     const LexantoTag& subCommand, Error& error, uint64_t extraBytes,
                     LexantoCommandBytes& out);
    void finishCommand(const LexantoTag& command, const LexantoTag& subCommand, Error& error,
                       ScopeOp scopeOp, JobDefOp jobDefOp, LexantoCommandBytes& out);

    // Writers of the generic commands.
    void writeStreamHeader(const LexantoTag& sourceKind, const LexantoTag& encoding,
                           const LexantoFlushField& flushField, LexantoCommandBytes& out,
                           Error& error);
    void writeBgnJob(const LexantoTag& subCommand, const LexantoFlushField& flushField,
                     LexantoCommandBytes& out, Error& error);
    // The caller writes dataLength payload bytes (k x dataLength stream bytes)
    // directly after the command.
    void writeDataBlock(const LexantoFlushField& flushField, const LexantoTag& dataKind,
                        uint64_t dataLength, LexantoCommandBytes& out, Error& error);
    void writeEndJob(const LexantoFlushField& flushField, LexantoCommandBytes& out, Error& error);
    void writeSrtJbDef(const LexantoFlushField& flushField, LexantoCommandBytes& out, Error& error);
    void writeStpJbDef(const LexantoFlushField& flushField, LexantoCommandBytes& out, Error& error);

    // Encoding steps.
    static bool asciiHexEncode(size_t count, const void* source, size_t capacity,
                               void* destination);
    // Puts numeric values into stream order in place; the host is little-endian.
    static void swapParameter(void* data, size_t totalBytes, bool intelOrder, size_t elementSize);
    void writeParameter(void* destination, const void* source, size_t size,
                        const LexantoTag& encoding, Error& error);
    uint64_t commandLength(const LexantoTag& encoding, uint64_t parameterBytes, Error& error);
    void allocCommand(const LexantoTag& encoding, uint64_t parameterBytes, Error& error);
    void writeLengthField(uint64_t value, const LexantoTag& encoding, void* destination,
                          Error& error);
    void writeCommandHeader(const LexantoFlushField& flushField, const LexantoTag& command,
                            const LexantoTag& subCommand, const LexantoTag& encoding, Error& error);
    // k 0 means the factor of the declared encoding.
    uint8_t* parameterPointer(int entryIndex, int parameterIndex, uint8_t k = 0);
    uint64_t parameterBytes(int entryIndex, uint64_t extra) const;
    void setEncoding(const LexantoTag& encoding, Error& error);

    // Stream state.
    const LexantoTag& languageVersion() const { return m_languageVersion; }
    const LexantoTag& encoding() const { return m_encoding; }
    uint8_t factor() const { return m_factor; }
    bool intelOrder() const { return m_intelOrder; }
    bool headerWritten() const { return m_headerWritten; }
    bool jobDefinitionOpen() const { return m_jobDefinitionOpen; }
    ScopeEntry lastCommand() const { return {m_lastCommand, m_lastSubCommand}; }

  protected:
    // Fills the sink with a command-builder error raised in the given source file.
    static void raise(Error& error, uint32_t code, const char* sourceFile,
                      SourceLine where = SourceLine::current());

    // The scope gate every layer applies first: a job must be open unless the
    // command opens one or is the stream header; job-definition commands need an
    // open job definition.
    bool passesScopeGate(const LexantoTag& command, uint8_t level) const;

    // Numeric parameter of the current command: value at width bytes, stream order.
    void writeNumberParameter(int entryIndex, int parameterIndex, uint64_t value, size_t width,
                              Error& error);
    void writeTagParameter(int entryIndex, int parameterIndex, const LexantoTag& tag, Error& error);
    // A fixed-width text field filled with zero bytes after the text; a text that
    // leaves no room for one zero byte is refused (code 7).
    void writeTextParameter(int entryIndex, int parameterIndex, std::string_view text,
                            size_t fieldSize, const char* sourceFile, Error& error,
                            SourceLine where = SourceLine::current());
    // A command made only of header and dictionary parameters, none of them set.
    void writeBareCommand(const LexantoFlushField& flushField, const LexantoTag& command,
                          const LexantoTag& subCommand, ScopeOp scopeOp, JobDefOp jobDefOp,
                          LexantoCommandBytes& out, Error& error);

    CommandDef& entryAt(int index) { return m_dictionary[static_cast<size_t>(index)]; }
    uint64_t currentLength() const { return m_commandLength; }

    // Set by writers of mandatory job content; "EndJob  " of such jobs needs them.
    bool m_prodIdContent = false;
    bool m_devStatsContent = false;

  private:
    void releaseCommand();

    LexantoTag m_languageVersion;
    LexantoTag m_encoding;
    uint8_t m_factor = 1;
    bool m_intelOrder = true;
    uint64_t m_commandLength = 0;
    std::unique_ptr<uint8_t[]> m_command;
    bool m_headerWritten = false;
    bool m_jobDefinitionOpen = false;
    LexantoTag m_lastCommand;
    LexantoTag m_lastSubCommand;
    std::vector<ScopeEntry> m_scopes;
    std::vector<CommandDef> m_dictionary;
};

}  // namespace vrk
