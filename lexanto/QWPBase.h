// Client side of QWP, the printer's command protocol: a 16-byte request header
// (and request data) out, a 20-byte response header (and response data) back.
//
// Every command operation clears its error sink, runs one exchange, and ends
// with throwIfError: a caller that passes no sink of its own gets a thrown copy
// of vrk::defaultError; a caller that passes one reads the error there, and
// vrk::defaultError keeps a copy of it as well.
//
// Everything the printer answers is outside input: lengths it announces are
// never trusted beyond the room the reader has, and whatever does not fit is
// read and dropped so that the next exchange starts at a response header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <iosfwd>
#include <memory>
#include <vector>

#include "vrk/Error.h"

namespace vrk {

enum QwpCommand : uint8_t {
    kQwpCmdWriteData = 0x00,
    kQwpCmdGetInputBufferSize = 0x01,
    kQwpCmd02 = 0x02,
    kQwpCmd03 = 0x03,
    kQwpCmd04 = 0x04,
    kQwpCmd05 = 0x05,
    kQwpCmdReadStatus = 0x06,
    kQwpCmd07 = 0x07,
    kQwpCmdReadEventLog = 0x08,
    kQwpCmd09 = 0x09,
    kQwpCmd0A = 0x0A,
    kQwpCmd0B = 0x0B,
    kQwpCmdReadErrorHistory = 0x0C,
    kQwpCmdClear = 0x0F,
    kQwpCmdOpenJob = 0x10,
    kQwpCmdCloseJob = 0x11,
    kQwpCmdCancelJob = 0x12,
    kQwpCmdReadProductID = 0x13,
    kQwpCmdResetDevice = 0x14,
    kQwpCmd15 = 0x15,
    kQwpCmd1D = 0x1D,
    kQwpCmd1E = 0x1E,
    kQwpCmd1F = 0x1F,
    kQwpCmdResyncProtocol = 0x3F,
    kQwpCmdDiagSet = 0x80,
    kQwpCmdDiagGet = 0x81,
    kQwpCmdTestPrint = 0x82,
    kQwpCmdOutOfBand = 0xFF,
};

// The number whose big-endian bytes are "QWP1".
constexpr uint32_t kQwpMagic = 0x51575031;

// Codes of component "QWP" that the client raises itself; all other codes of
// that component are the printer's own status words.
enum QwpClientError : uint32_t {
    kQwpErrSetOnlyItem = 0x0140,
    kQwpErrNoTransfer = 0x8002,
    kQwpErrBadMagic = 0x8003,
    kQwpErrBadEcho = 0x8004,
    kQwpErrBadOutOfBand = 0x8005,
    kQwpErrOutOfBandUnread = 0x8006,
    kQwpErrInsufficientData = 0x8007,
    kQwpErrInvalidSerialNumber = 0x8008,
};

// As laid on the wire; the numbers are held in the device's byte order.
struct QwpRequestHeader {
    uint32_t magic;
    uint8_t command;
    uint8_t subCommand;
    uint8_t p1;
    uint8_t p2;
    uint32_t maxReadLength;
    uint32_t dataLength;
};
static_assert(sizeof(QwpRequestHeader) == 16);

// As read from the wire, with magic and dataLength converted to host order.
struct QwpResponseHeader {
    uint32_t magic;
    uint8_t command;  // 0xFF in an out-of-band message
    uint8_t subCommand;
    uint8_t p1;
    uint8_t p2;
    uint8_t flags;      // bit 7: an out-of-band message follows this header
    uint8_t severity;   // low nibble: 1 retry, 2 user, 3 fatal
    uint8_t status[2];  // big-endian whatever the device's byte order
    uint8_t printerState;
    uint8_t detail[3];
    uint32_t dataLength;
};
static_assert(sizeof(QwpResponseHeader) == 20);

// What every exchange hands back beside the error.
struct QwpStatusRecord {
    uint32_t dataLength;
    uint32_t severityHigh;
    uint32_t stateHigh;
    uint32_t state;
    uint8_t conditionHigh;
    uint8_t conditionLow;  // also the printer's progress mark
    uint8_t detail;
    uint8_t outOfBand;
    uint8_t flag5;
    uint8_t flag4;
    uint8_t flag3;
    uint8_t flag2;
    uint8_t flag1;
    uint8_t flag0;
    uint8_t reserved[2];
};
static_assert(sizeof(QwpStatusRecord) == 28);

struct QwpOutOfBandMessage {
    uint32_t type;
    const uint8_t* body;  // inside the client's out-of-band buffer
    uint32_t bodyLength;
    uint32_t bodyCapacity;
    uint8_t truncated;
    QwpResponseHeader header;
};

class QWPBase {
  public:
    // deviceLittleEndian: the byte order of the numbers the printer sends and takes.
    QWPBase(std::iostream& stream, int deviceLittleEndian);
    virtual ~QWPBase();

    QWPBase(const QWPBase&) = delete;
    QWPBase& operator=(const QWPBase&) = delete;

    // --- Command set. Slot order is part of the class's contract. ---

    virtual void cancelJob(uint32_t type, uint32_t jobId, QwpStatusRecord& record,
                           Error& error = defaultError);
    virtual void clear(uint32_t type, uint32_t value, QwpStatusRecord& record,
                       Error& error = defaultError);
    virtual void closeJob(QwpStatusRecord& record, Error& error = defaultError);
    virtual void exchange1F(uint8_t subCommand, uint8_t p1, uint8_t p2,
                            const std::vector<uint8_t>& data, std::vector<uint8_t>& reply,
                            QwpStatusRecord& record, Error& error = defaultError);
    virtual void exchange1F(uint8_t subCommand, uint8_t p1, uint8_t p2, const uint8_t* data,
                            uint32_t length, uint8_t* buffer, uint32_t bufferSize,
                            uint32_t& bytesRead, QwpStatusRecord& record,
                            Error& error = defaultError);
    virtual void sendSubCommand1E(uint8_t subCommand, QwpStatusRecord& record,
                                  Error& error = defaultError);
    virtual void sendSubCommand1D(uint8_t subCommand, QwpStatusRecord& record,
                                  Error& error = defaultError);
    virtual void getInputBufferSize(uint32_t& freeBytes, QwpStatusRecord& record,
                                    Error& error = defaultError);
    virtual void readValue02(uint32_t& value, QwpStatusRecord& record, Error& error = defaultError);
    virtual void readValue03(uint32_t& value, QwpStatusRecord& record, Error& error = defaultError);
    virtual void openJob(uint32_t& jobId, QwpStatusRecord& record, Error& error = defaultError);
    virtual void readBlock0A(std::vector<uint8_t>& reply, QwpStatusRecord& record,
                             Error& error = defaultError);
    virtual void readBlock0A(uint8_t* buffer, uint32_t bufferSize, uint32_t& bytesRead,
                             QwpStatusRecord& record, Error& error = defaultError);
    virtual void readBlock09(std::vector<uint8_t>& reply, QwpStatusRecord& record,
                             Error& error = defaultError);
    virtual void readBlock09(uint8_t* buffer, uint32_t bufferSize, uint32_t& bytesRead,
                             QwpStatusRecord& record, Error& error = defaultError);
    virtual void readBlock07(std::vector<uint8_t>& reply, QwpStatusRecord& record,
                             Error& error = defaultError);
    virtual void readBlock07(uint8_t* buffer, uint32_t bufferSize, uint32_t& bytesRead,
                             QwpStatusRecord& record, Error& error = defaultError);
    virtual void readErrorHistory(uint32_t type, std::vector<uint8_t>& reply,
                                  QwpStatusRecord& record, Error& error = defaultError);
    virtual void readErrorHistory(uint32_t type, uint8_t* buffer, uint32_t bufferSize,
                                  uint32_t& bytesRead, QwpStatusRecord& record,
                                  Error& error = defaultError);
    virtual void readEventLog(std::vector<uint8_t>& reply, QwpStatusRecord& record,
                              Error& error = defaultError);
    virtual void readEventLog(uint8_t* buffer, uint32_t bufferSize, uint32_t& bytesRead,
                              QwpStatusRecord& record, Error& error = defaultError);
    virtual void readBlock04(std::vector<uint8_t>& reply, QwpStatusRecord& record,
                             Error& error = defaultError);
    virtual void readBlock04(uint8_t* buffer, uint32_t bufferSize, uint32_t& bytesRead,
                             QwpStatusRecord& record, Error& error = defaultError);
    virtual void readProductID(uint32_t type, std::vector<uint8_t>& reply, QwpStatusRecord& record,
                               Error& error = defaultError);
    virtual void readProductID(uint32_t type, uint8_t* buffer, uint32_t bufferSize,
                               uint32_t& bytesRead, QwpStatusRecord& record,
                               Error& error = defaultError);
    // Type 0 asks for the response header alone; the reply is then left as it was.
    virtual void readStatus(uint32_t type, std::vector<uint8_t>& reply, QwpStatusRecord& record,
                            Error& error = defaultError);
    virtual void readStatus(uint32_t type, const uint8_t* data, uint32_t length, uint8_t* buffer,
                            uint32_t bufferSize, uint32_t& bytesRead, QwpStatusRecord& record,
                            Error& error = defaultError);
    virtual void readStatus(uint32_t type, uint8_t* buffer, uint32_t bufferSize,
                            uint32_t& bytesRead, QwpStatusRecord& record,
                            Error& error = defaultError);
    virtual void readBlock05(std::vector<uint8_t>& reply, QwpStatusRecord& record,
                             Error& error = defaultError);
    virtual void readBlock05(uint8_t* buffer, uint32_t bufferSize, uint32_t& bytesRead,
                             QwpStatusRecord& record, Error& error = defaultError);
    virtual void resetDevice(uint32_t type, QwpStatusRecord& record, Error& error = defaultError);
    virtual void resyncProtocol(QwpStatusRecord& record, Error& error = defaultError);
    // Sub-command 1 carries one 16-bit value, taken from the first two bytes of data.
    virtual void writeSetting0B(uint8_t subCommand, uint8_t p1, const std::vector<uint8_t>& data,
                                QwpStatusRecord& record, Error& error = defaultError);
    virtual void writeSetting0B(uint8_t subCommand, uint8_t p1, const uint8_t* data,
                                uint32_t length, QwpStatusRecord& record,
                                Error& error = defaultError);
    virtual void setDateTime(const std::tm& time, QwpStatusRecord& record,
                             Error& error = defaultError);
    // One command however large: fitting the printer's free input buffer is the
    // caller's task.
    virtual void writeData(const std::vector<uint8_t>& data, QwpStatusRecord& record,
                           Error& error = defaultError);
    virtual void writeData(const uint8_t* data, uint32_t length, QwpStatusRecord& record,
                           Error& error = defaultError);

    // --- Exchange forms. They fill the sink but never throw. ---

    // Keeps at most maxTransfer bytes of the reply.
    virtual void sendCmdReadArray(uint8_t command, uint8_t subCommand, uint8_t p1, uint8_t p2,
                                  const std::vector<uint8_t>& data, std::vector<uint8_t>& reply,
                                  QwpStatusRecord& record, Error& error = defaultError);
    // Keeps at most bufferSize bytes; bytesRead is the count kept.
    virtual void sendCmdReadBuffer(uint8_t command, uint8_t subCommand, uint8_t p1, uint8_t p2,
                                   const uint8_t* data, uint32_t length, uint8_t* buffer,
                                   uint32_t bufferSize, uint32_t& bytesRead,
                                   QwpStatusRecord& record, Error& error = defaultError);

    virtual std::iostream* getStream();
    virtual bool setOutOfBandBufferSize(uint32_t size);
    // Non-zero when a message was pending; its body stays in the client's buffer.
    virtual int getOutOfBandMessage(QwpOutOfBandMessage& message);
    virtual void setMaxTransfer(uint32_t maxTransfer);
    virtual void initialize();

    // One exchange. It reads no response data: the caller must take exactly
    // record.dataLength bytes next.
    virtual void sendCmd(uint8_t command, uint8_t subCommand, uint8_t p1, uint8_t p2,
                         const uint8_t* data, uint32_t length, uint32_t maxRead,
                         QwpStatusRecord& record, Error& error = defaultError);
    virtual void sendCmdReadU32(uint8_t command, uint8_t subCommand, uint8_t p1, uint8_t p2,
                                const uint8_t* data, uint32_t length, uint32_t& value,
                                QwpStatusRecord& record, Error& error = defaultError);

    // True only when all 20 bytes came.
    virtual bool readResponseHeader(QwpResponseHeader& header);
    // True only when all n bytes came; count tells how many did.
    virtual bool readBytes(uint8_t* buffer, uint32_t n, uint32_t& count);
    virtual bool writeBytes(const uint8_t* buffer, size_t n);
    virtual void decodeStatus(const QwpResponseHeader& header, QwpStatusRecord& record,
                              Error& error);
    virtual void readOutOfBand(const QwpResponseHeader& header, Error& error);
    virtual void throwIfError(Error& error);

    // For whoever else talks on the client's stream (raw commands): an answer left
    // unread, or read only in part, puts the line out of step, and the client's next
    // exchange brings it back in step before its request.
    void setOutOfStep();
    // Brings the line back in step when it may be out of it; false when that failed.
    bool bringInStepIfNeeded();
    // After a whole answer the line must be quiet; more bytes put it out of step.
    // True when they begin another answer: the printer answered twice, or the
    // answer taken was a stale one, and the exchange that took it fails. It looks
    // only at what the stream has in hand (in_avail), never waits: a stream that
    // keeps a device read posted (the SDK's USB stream) has there whatever the
    // printer sent, also as a transfer of its own; a stream that reads only when
    // asked (a spooler port) shows only what came with the answer's own read.
    // Whatever comes later is found before the next request goes out, which then
    // brings the line back in step first.
    bool anotherAnswerFollows();

    // The trace line that introduces each request header. Builds whose log readers
    // expect another wording set theirs; the text must end in its own line end.
    void setRequestHeaderTraceLabel(const char* label) { m_requestHeaderTraceLabel = label; }

  protected:
    // Hooks for a protocol log; the base writes nothing.
    virtual void traceText(const char* text);
    virtual void traceData(const uint8_t* bytes, uint32_t length);

    // Between host and device byte order (the same operation both ways).
    uint16_t deviceOrder16(uint16_t value) const;
    uint32_t deviceOrder32(uint32_t value) const;
    void storeDevice16(uint8_t* out, uint16_t hostValue) const;
    void storeDevice32(uint8_t* out, uint32_t hostValue) const;
    void convertInPlace16(uint8_t* field) const;
    void convertInPlace32(uint8_t* field) const;

    // An exchange for a command that takes no reply; any data the printer sends
    // anyway is dropped.
    void sendCmdNoReply(uint8_t command, uint8_t subCommand, uint8_t p1, uint8_t p2,
                        const uint8_t* data, uint32_t length, QwpStatusRecord& record,
                        Error& error);
    // Reads and drops count bytes in small pieces.
    bool discardBytes(uint32_t count);
    void resetCommandBuffer();
    // False, with the call failed, when another answer follows the one just taken.
    bool checkAnswerStandsAlone(Error& error);

    // A failed exchange leaves the line out of step: the rest of a broken answer,
    // an answer that came too late or bytes of no answer at all may still come.
    // The next exchange first brings it back in step.
    void loseStep();
    // Bytes the stream already holds before a request are left over from an
    // answer longer than it said.
    bool inputLeftOver();
    // Reads with a short time-out until the line is quiet, at most a few MiB;
    // false when the stream is broken or the line did not fall quiet.
    bool discardPendingInput();
    // Drops pending input, then resynchronises and reads answers until the
    // resynchronisation's own comes: false when it does not.
    bool bringLineInStep();

    std::iostream* m_stream = nullptr;
    int m_hostLittleEndian = 1;
    int m_deviceLittleEndian = 0;
    int m_outOfBandPending = 0;
    QwpOutOfBandMessage m_outOfBandMessage{};
    std::unique_ptr<uint8_t[]> m_outOfBandBuffer;
    uint32_t m_maxTransfer = 0x100000;
    int m_oneWrite = 1;
    std::vector<uint8_t> m_commandBuffer;
    int m_resyncAllowed = 1;
    // Not protocol state: initialize() leaves it as the owner set it.
    const char* m_requestHeaderTraceLabel = "Command header to printer: \n";
    int m_outOfStep = 0;
};

class QWPRasterPrinter : public QWPBase {
  public:
    QWPRasterPrinter(std::iostream& stream, int deviceLittleEndian);
    ~QWPRasterPrinter() override;
};

}  // namespace vrk
