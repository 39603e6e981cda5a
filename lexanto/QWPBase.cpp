/*
 * Runs request and answer exchanges with a printer over a std::iostream: a fixed header with
 * optional data goes out, and a header that echoes the request comes back, possibly followed by
 * data. Command methods clear the Error, go through one of the sendCmd... exchange forms and
 * finish in throwIfError. The forms call sendCmd and then read or drop the data that
 * record.dataLength announces. Only that count separates one answer from the next, so an exchange
 * that fails midway sets m_outOfStep, and the next sendCmd repairs the line before it sends. The
 * stream is borrowed and has to outlive the object.
 */
#include "lexanto/QWPBase.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>

#include "vrk/DeviceIOStream.h"
#include "vrk/SourceLine.h"

namespace vrk {

namespace {

constexpr const char* kSourceFile = "QWPBase.cpp";
constexpr const char* kComponent = "QWP";
// Size that resetCommandBuffer returns to; sendCmd grows the buffer when a request needs more.
constexpr size_t kCommandBufferSize = 4096;
constexpr size_t kDiscardPiece = 1024;
// A line that is being brought back in step: a read that waits this long for
// nothing finds it quiet.
constexpr uint32_t kQuietReadMs = 100;
// More than any answer can hold: a line that keeps sending beyond it is not
// bringing a stale answer but babbling.
constexpr uint64_t kDiscardLimit = 4u << 20;
// Together with the next constant this bounds bringLineInStep: 3 rounds of up to 8 answers, so at
// most 24 headers are read before it gives up.
constexpr int kResyncRounds = 3;
constexpr int kStaleAnswersPerRound = 8;

// Shortens a device stream's read time-out for as long as it lives.
class ReadTimeoutOverride {
  public:
    // Keeps a time-out that is already short enough and counts 0 as longer than any other. With
    // 100 asked for, a saved 50 stays, while 5000 or 0 becomes 100 until the destructor puts it
    // back. A stream that is not a DeviceIOStream is left alone, so its reads wait as long as they
    // always do.
    ReadTimeoutOverride(std::iostream* stream, uint32_t milliseconds)
        : m_device(dynamic_cast<DeviceIOStream*>(stream)) {
        if (m_device == nullptr) return;
        m_saved = m_device->getReadTimeout();
        if (m_saved != 0 && m_saved <= milliseconds) {
            // A null m_device also tells the destructor that there is nothing to restore.
            m_device = nullptr;
            return;
        }
        m_device->setReadTimeout(milliseconds);
    }
    ~ReadTimeoutOverride() {
        if (m_device != nullptr) m_device->setReadTimeout(m_saved);
    }
    ReadTimeoutOverride(const ReadTimeoutOverride&) = delete;
    ReadTimeoutOverride& operator=(const ReadTimeoutOverride&) = delete;

  private:
    DeviceIOStream* m_device;
    uint32_t m_saved = 0;
};

// Reports failures found on this side of the line, with fatal severity; a status sent by the
// printer goes through decodeStatus instead. `where` is a default argument so that it is evaluated
// at each call and not in here.
void raise(Error& error, uint32_t errorID, const char* description = nullptr,
           SourceLine where = SourceLine::current()) {
    error.set(kSourceFile, where.line(), kComponent, errorID, Error::kSevFatal, description);
}

// Statuses that make sendCmd resync and send the request again. Others, such as 0xFF06, are
// ordinary results that decodeStatus hands to the caller.
bool isProtocolError(uint16_t status) {
    return (status >= 0xFF01 && status <= 0xFF05) || status == 0xFFFF;
}

// 0x1234 becomes 0x3412. The shift is done in int, so the cast is what cuts off the bits above 16.
uint16_t swap16(uint16_t value) {
    return static_cast<uint16_t>((value >> 8) | (value << 8));
}

uint32_t swap32(uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) |
           (value << 24);
}

// The status travels as two bytes with the high one first, whatever the device's byte order: FF 01
// gives 0xFF01. It must therefore not go through deviceOrder16.
uint16_t statusOf(const QwpResponseHeader& header) {
    return static_cast<uint16_t>(header.status[0] << 8 | header.status[1]);
}

const std::vector<uint8_t> kNoData;

}  // namespace

// The order matters: initialize() sets m_stream to null and m_deviceLittleEndian to 0, so the
// arguments have to be stored after it. Nothing is sent from here.
QWPBase::QWPBase(std::iostream& stream, int deviceLittleEndian) {
    initialize();
    m_deviceLittleEndian = deviceLittleEndian;
    m_stream = &stream;
}

QWPBase::~QWPBase() = default;

// ---------------------------------------------------------------------------
// Byte order

uint16_t QWPBase::deviceOrder16(uint16_t value) const {
    // Swaps only when the two sides differ. The flags are ints, so they are reduced to true or
    // false first; otherwise 2 and 1 would count as different orders. The conversion is its own
    // inverse, which is why the same function serves for sending and receiving.
    return (m_deviceLittleEndian != 0) != (m_hostLittleEndian != 0) ? swap16(value) : value;
}

uint32_t QWPBase::deviceOrder32(uint32_t value) const {
    return (m_deviceLittleEndian != 0) != (m_hostLittleEndian != 0) ? swap32(value) : value;
}

void QWPBase::storeDevice16(uint8_t* out, uint16_t hostValue) const {
    const uint16_t value = deviceOrder16(hostValue);
    // memcpy lets `out` point anywhere in a byte array, with no alignment needed.
    std::memcpy(out, &value, sizeof value);
}

void QWPBase::storeDevice32(uint8_t* out, uint32_t hostValue) const {
    const uint32_t value = deviceOrder32(hostValue);
    std::memcpy(out, &value, sizeof value);
}

// Works in both directions, host to device and back, so a second call on the same field undoes the
// first.
void QWPBase::convertInPlace16(uint8_t* field) const {
    uint16_t value;
    std::memcpy(&value, field, sizeof value);
    value = deviceOrder16(value);
    std::memcpy(field, &value, sizeof value);
}

void QWPBase::convertInPlace32(uint8_t* field) const {
    uint32_t value;
    std::memcpy(&value, field, sizeof value);
    value = deviceOrder32(value);
    std::memcpy(field, &value, sizeof value);
}

// ---------------------------------------------------------------------------
// Command set

void QWPBase::cancelJob(uint32_t type, uint32_t jobId, QwpStatusRecord& record, Error& error) {
    error.clear();
    uint8_t data[4];
    uint32_t length = 0;
    // Only type 1 names a single job; for other types jobId is ignored and the request carries no
    // data.
    if (type == 1) {
        storeDevice32(data, jobId);
        length = sizeof data;
    }
    sendCmdNoReply(kQwpCmdCancelJob, static_cast<uint8_t>(type), 0, 0, length != 0 ? data : nullptr,
                   length, record, error);
    // Has to come before throwIfError, which may leave by exception and would skip it.
    resetCommandBuffer();
    throwIfError(error);
}

void QWPBase::clear(uint32_t type, uint32_t value, QwpStatusRecord& record, Error& error) {
    error.clear();
    uint8_t data[4];
    uint32_t length = 0;
    // Only type 3 carries `value`; for other types it is ignored.
    if (type == 3) {
        storeDevice32(data, value);
        length = sizeof data;
    }
    sendCmdNoReply(kQwpCmdClear, static_cast<uint8_t>(type), 0, 0, length != 0 ? data : nullptr,
                   length, record, error);
    throwIfError(error);
}

void QWPBase::closeJob(QwpStatusRecord& record, Error& error) {
    error.clear();
    sendCmdNoReply(kQwpCmdCloseJob, 0, 0, 0, nullptr, 0, record, error);
    resetCommandBuffer();
    throwIfError(error);
}

// On the vector overload the answer is limited by m_maxTransfer, on the pointer overload below by
// bufferSize.
void QWPBase::exchange1F(uint8_t subCommand, uint8_t p1, uint8_t p2,
                         const std::vector<uint8_t>& data, std::vector<uint8_t>& reply,
                         QwpStatusRecord& record, Error& error) {
    error.clear();
    sendCmdReadArray(kQwpCmd1F, subCommand, p1, p2, data, reply, record, error);
    throwIfError(error);
}

void QWPBase::exchange1F(uint8_t subCommand, uint8_t p1, uint8_t p2, const uint8_t* data,
                         uint32_t length, uint8_t* buffer, uint32_t bufferSize, uint32_t& bytesRead,
                         QwpStatusRecord& record, Error& error) {
    error.clear();
    sendCmdReadBuffer(kQwpCmd1F, subCommand, p1, p2, data, length, buffer, bufferSize, bytesRead,
                      record, error);
    throwIfError(error);
}

void QWPBase::sendSubCommand1E(uint8_t subCommand, QwpStatusRecord& record, Error& error) {
    error.clear();
    sendCmdNoReply(kQwpCmd1E, subCommand, 0, 0, nullptr, 0, record, error);
    throwIfError(error);
}

void QWPBase::sendSubCommand1D(uint8_t subCommand, QwpStatusRecord& record, Error& error) {
    error.clear();
    sendCmdNoReply(kQwpCmd1D, subCommand, 0, 0, nullptr, 0, record, error);
    throwIfError(error);
}

void QWPBase::getInputBufferSize(uint32_t& freeBytes, QwpStatusRecord& record, Error& error) {
    error.clear();
    sendCmdReadU32(kQwpCmdGetInputBufferSize, 0, 0, 0, nullptr, 0, freeBytes, record, error);
    throwIfError(error);
}

void QWPBase::readValue02(uint32_t& value, QwpStatusRecord& record, Error& error) {
    error.clear();
    sendCmdReadU32(kQwpCmd02, 0, 0, 0, nullptr, 0, value, record, error);
    throwIfError(error);
}

void QWPBase::readValue03(uint32_t& value, QwpStatusRecord& record, Error& error) {
    error.clear();
    sendCmdReadU32(kQwpCmd03, 0, 0, 0, nullptr, 0, value, record, error);
    throwIfError(error);
}

// jobId is set to 0 before the exchange and stays 0 when no answer data arrives, so check the
// error or the record before using it.
void QWPBase::openJob(uint32_t& jobId, QwpStatusRecord& record, Error& error) {
    error.clear();
    sendCmdReadU32(kQwpCmdOpenJob, 0, 0, 0, nullptr, 0, jobId, record, error);
    throwIfError(error);
}

// Defines two overloads for each command without parameters. The vector form sizes the reply from
// the answer, up to m_maxTransfer; the buffer form fills the caller's memory and reports the count
// in bytesRead.
#define VRK_QWP_READ_BLOCK(name, command)                                                      \
    void QWPBase::name(std::vector<uint8_t>& reply, QwpStatusRecord& record, Error& error) {   \
        error.clear();                                                                         \
        sendCmdReadArray(command, 0, 0, 0, kNoData, reply, record, error);                     \
        throwIfError(error);                                                                   \
    }                                                                                          \
    void QWPBase::name(uint8_t* buffer, uint32_t bufferSize, uint32_t& bytesRead,              \
                       QwpStatusRecord& record, Error& error) {                                \
        error.clear();                                                                         \
        sendCmdReadBuffer(command, 0, 0, 0, nullptr, 0, buffer, bufferSize, bytesRead, record, \
                          error);                                                              \
        throwIfError(error);                                                                   \
    }

VRK_QWP_READ_BLOCK(readBlock0A, kQwpCmd0A)
VRK_QWP_READ_BLOCK(readBlock09, kQwpCmd09)
VRK_QWP_READ_BLOCK(readBlock07, kQwpCmd07)
VRK_QWP_READ_BLOCK(readEventLog, kQwpCmdReadEventLog)
VRK_QWP_READ_BLOCK(readBlock04, kQwpCmd04)
VRK_QWP_READ_BLOCK(readBlock05, kQwpCmd05)

#undef VRK_QWP_READ_BLOCK

void QWPBase::readErrorHistory(uint32_t type, std::vector<uint8_t>& reply, QwpStatusRecord& record,
                               Error& error) {
    // The type travels as the sub-command, so only its low 8 bits reach the printer.
    error.clear();
    sendCmdReadArray(kQwpCmdReadErrorHistory, static_cast<uint8_t>(type), 0, 0, kNoData, reply,
                     record, error);
    throwIfError(error);
}

void QWPBase::readErrorHistory(uint32_t type, uint8_t* buffer, uint32_t bufferSize,
                               uint32_t& bytesRead, QwpStatusRecord& record, Error& error) {
    error.clear();
    sendCmdReadBuffer(kQwpCmdReadErrorHistory, static_cast<uint8_t>(type), 0, 0, nullptr, 0, buffer,
                      bufferSize, bytesRead, record, error);
    throwIfError(error);
}

void QWPBase::readProductID(uint32_t type, std::vector<uint8_t>& reply, QwpStatusRecord& record,
                            Error& error) {
    error.clear();
    sendCmdReadArray(kQwpCmdReadProductID, static_cast<uint8_t>(type), 0, 0, kNoData, reply, record,
                     error);
    throwIfError(error);
}

void QWPBase::readProductID(uint32_t type, uint8_t* buffer, uint32_t bufferSize,
                            uint32_t& bytesRead, QwpStatusRecord& record, Error& error) {
    error.clear();
    sendCmdReadBuffer(kQwpCmdReadProductID, static_cast<uint8_t>(type), 0, 0, nullptr, 0, buffer,
                      bufferSize, bytesRead, record, error);
    throwIfError(error);
}

void QWPBase::readStatus(uint32_t type, std::vector<uint8_t>& reply, QwpStatusRecord& record,
                         Error& error) {
    error.clear();
    // Type 0 asks for the status alone: the result is in `record`, `reply` is left as the caller
    // passed it, and any data that comes along is read away by sendCmdNoReply.
    if (type == 0) {
        sendCmdNoReply(kQwpCmdReadStatus, 0, 0, 0, nullptr, 0, record, error);
    } else {
        sendCmdReadArray(kQwpCmdReadStatus, static_cast<uint8_t>(type), 0, 0, kNoData, reply,
                         record, error);
    }
    throwIfError(error);
}

// The status read that can send data along with the request. A null `data` sends none, whatever
// `length` says, because sendCmd then sets the length to 0.
void QWPBase::readStatus(uint32_t type, const uint8_t* data, uint32_t length, uint8_t* buffer,
                         uint32_t bufferSize, uint32_t& bytesRead, QwpStatusRecord& record,
                         Error& error) {
    error.clear();
    sendCmdReadBuffer(kQwpCmdReadStatus, static_cast<uint8_t>(type), 0, 0, data, length, buffer,
                      bufferSize, bytesRead, record, error);
    throwIfError(error);
}

void QWPBase::readStatus(uint32_t type, uint8_t* buffer, uint32_t bufferSize, uint32_t& bytesRead,
                         QwpStatusRecord& record, Error& error) {
    error.clear();
    sendCmdReadBuffer(kQwpCmdReadStatus, static_cast<uint8_t>(type), 0, 0, nullptr, 0, buffer,
                      bufferSize, bytesRead, record, error);
    throwIfError(error);
}

void QWPBase::resetDevice(uint32_t type, QwpStatusRecord& record, Error& error) {
    error.clear();
    sendCmdNoReply(kQwpCmdResetDevice, static_cast<uint8_t>(type), 0, 0, nullptr, 0, record, error);
    throwIfError(error);
}

// Besides being a command of its own, this is what sendCmd calls between two attempts, with
// m_resyncAllowed at 0 so that a protocol error here is raised and does not start another resync.
// It goes through sendCmd; bringLineInStep writes the same command directly because sendCmd would
// call it again.
void QWPBase::resyncProtocol(QwpStatusRecord& record, Error& error) {
    error.clear();
    traceText("Resyncing protocol.\n");
    sendCmdNoReply(kQwpCmdResyncProtocol, 0, 0, 0, nullptr, 0, record, error);
    throwIfError(error);
}

void QWPBase::writeSetting0B(uint8_t subCommand, uint8_t p1, const std::vector<uint8_t>& data,
                             QwpStatusRecord& record, Error& error) {
    writeSetting0B(subCommand, p1, data.empty() ? nullptr : data.data(),
                   static_cast<uint32_t>(data.size()), record, error);
}

void QWPBase::writeSetting0B(uint8_t subCommand, uint8_t p1, const uint8_t* data, uint32_t length,
                             QwpStatusRecord& record, Error& error) {
    error.clear();
    // Sub-command 1 takes a 16-bit number in host order, which has to be converted; bytes after
    // the first two are ignored. For other sub-commands the data goes out exactly as given.
    if (subCommand == 1) {
        // The value is read out of the caller's memory; refuse rather than read past it.
        if (data == nullptr || length < sizeof(uint16_t)) {
            // sendCmd, which normally empties the record, is not reached on this path.
            record = {};
            raise(error, kQwpErrInsufficientData, "Insufficient data.");
            throwIfError(error);
            // Needed because throwIfError returns normally when the caller passed an Error of its
            // own.
            return;
        }
        uint16_t value;
        std::memcpy(&value, data, sizeof value);
        uint8_t wire[2];
        storeDevice16(wire, value);
        sendCmdNoReply(kQwpCmd0B, subCommand, p1, 0, wire, sizeof wire, record, error);
    } else {
        sendCmdNoReply(kQwpCmd0B, subCommand, p1, 0, data, length, record, error);
    }
    throwIfError(error);
}

void QWPBase::setDateTime(const std::tm& time, QwpStatusRecord& record, Error& error) {
    error.clear();
    uint8_t data[8];
    // std::tm counts years from 1900, so 124 goes out as 2024, in device byte order. The fields
    // after it are single bytes and need no conversion.
    storeDevice16(data, static_cast<uint16_t>(time.tm_year + 1900));
    data[2] = static_cast<uint8_t>(time.tm_mon);
    data[3] = static_cast<uint8_t>(time.tm_mday);
    data[4] = static_cast<uint8_t>(time.tm_hour);
    data[5] = static_cast<uint8_t>(time.tm_min);
    data[6] = static_cast<uint8_t>(time.tm_sec);
    data[7] = static_cast<uint8_t>(time.tm_isdst);
    sendCmdNoReply(kQwpCmd15, 0, 0, 0, data, sizeof data, record, error);
    throwIfError(error);
}

void QWPBase::writeData(const std::vector<uint8_t>& data, QwpStatusRecord& record, Error& error) {
    writeData(data.empty() ? nullptr : data.data(), static_cast<uint32_t>(data.size()), record,
              error);
}

// The length travels in the request header, so the data may hold any byte values. Null data is
// sent as an empty request.
void QWPBase::writeData(const uint8_t* data, uint32_t length, QwpStatusRecord& record,
                        Error& error) {
    error.clear();
    sendCmdNoReply(kQwpCmdWriteData, 0, 0, 0, data, length, record, error);
    throwIfError(error);
}

// ---------------------------------------------------------------------------
// Exchange forms

void QWPBase::sendCmdReadArray(uint8_t command, uint8_t subCommand, uint8_t p1, uint8_t p2,
                               const std::vector<uint8_t>& data, std::vector<uint8_t>& reply,
                               QwpStatusRecord& record, Error& error) {
    // The printer's status may be an error and still come with data. That is why this and the
    // other exchange forms go by record.dataLength and not by `error` when deciding whether to
    // read on.
    sendCmd(command, subCommand, p1, p2, data.empty() ? nullptr : data.data(),
            static_cast<uint32_t>(data.size()), m_maxTransfer, record, error);
    if (record.dataLength == 0) {
        checkAnswerStandsAlone(error);
        return;
    }

    // The printer was told the maximum; an answer beyond it is not trusted to size memory.
    const uint32_t kept = std::min(record.dataLength, m_maxTransfer);
    reply.assign(kept, 0);
    uint32_t count = 0;
    bool ok = readBytes(reply.data(), kept, count);
    if (ok) {
        reply.resize(count);
        // With m_maxTransfer at 0x100000, an answer of 0x180000 bytes keeps the first 0x100000 and
        // drops the other 0x80000 here. Left in the stream, they would be taken for the next
        // header.
        ok = discardBytes(record.dataLength - kept);
    }
    if (!ok) loseStep();
    // An error the printer reported itself says more than the broken read, so it is not
    // overwritten.
    if (!ok && error.isOK()) raise(error, kQwpErrInsufficientData);
    traceText("Response Data:\n");
    traceData(reply.data(), count);
    if (!checkAnswerStandsAlone(error)) reply.clear();
}

// bytesRead tells how much of `buffer` counts: less than asked after a broken read, and 0 when
// another answer follows, even though the bytes have already been written there. An answer longer
// than the buffer is cut to fit and the rest read away.
void QWPBase::sendCmdReadBuffer(uint8_t command, uint8_t subCommand, uint8_t p1, uint8_t p2,
                                const uint8_t* data, uint32_t length, uint8_t* buffer,
                                uint32_t bufferSize, uint32_t& bytesRead, QwpStatusRecord& record,
                                Error& error) {
    bytesRead = 0;
    sendCmd(command, subCommand, p1, p2, data, length, bufferSize, record, error);
    if (record.dataLength == 0) {
        checkAnswerStandsAlone(error);
        return;
    }

    // A null buffer takes nothing: the whole answer is discarded, which keeps the stream in step.
    const uint32_t room = buffer != nullptr ? bufferSize : 0;
    const uint32_t kept = std::min(record.dataLength, room);
    bool ok = true;
    if (kept > 0) ok = readBytes(buffer, kept, bytesRead);
    if (ok) ok = discardBytes(record.dataLength - kept);
    if (!ok) loseStep();
    if (!ok && error.isOK()) raise(error, kQwpErrInsufficientData);
    // The event log is long and mostly text; its reader logs it in its own way.
    if (kept > 0 && command != kQwpCmdReadEventLog) {
        traceText("Response Data:\n");
        traceData(buffer, bytesRead);
    }
    if (!checkAnswerStandsAlone(error)) bytesRead = 0;
}

// Only the first four bytes of a longer answer are used and the rest dropped. `value` is assigned
// only once the read has succeeded, so a broken read leaves it at 0.
void QWPBase::sendCmdReadU32(uint8_t command, uint8_t subCommand, uint8_t p1, uint8_t p2,
                             const uint8_t* data, uint32_t length, uint32_t& value,
                             QwpStatusRecord& record, Error& error) {
    value = 0;
    sendCmd(command, subCommand, p1, p2, data, length, sizeof value, record, error);
    if (record.dataLength == 0) {
        checkAnswerStandsAlone(error);
        return;
    }

    const uint32_t kept = std::min<uint32_t>(record.dataLength, sizeof value);
    uint8_t bytes[sizeof value] = {};
    uint32_t count = 0;
    bool ok = readBytes(bytes, kept, count);
    if (ok) {
        uint32_t wire;
        std::memcpy(&wire, bytes, sizeof wire);
        value = deviceOrder32(wire);
        ok = discardBytes(record.dataLength - kept);
    }
    if (!ok) loseStep();
    if (!ok && error.isOK()) raise(error, kQwpErrInsufficientData);
    traceText("Response data from printer:\n");
    traceData(bytes, count);
    if (!checkAnswerStandsAlone(error)) value = 0;
}

void QWPBase::sendCmdNoReply(uint8_t command, uint8_t subCommand, uint8_t p1, uint8_t p2,
                             const uint8_t* data, uint32_t length, QwpStatusRecord& record,
                             Error& error) {
    // The maximum read length is 0, which tells the printer that no data is wanted.
    sendCmd(command, subCommand, p1, p2, data, length, 0, record, error);
    // Left in the stream, the data would be read as the next exchange's header.
    if (record.dataLength != 0 && !discardBytes(record.dataLength)) {
        loseStep();
        if (error.isOK()) raise(error, kQwpErrInsufficientData);
    }
    checkAnswerStandsAlone(error);
}

// Reads through a small stack buffer so that the announced length never sizes memory: 2500 bytes
// go as 1024, 1024 and 452. After false it is unknown how much is still to come, so the line has
// to be treated as out of step.
bool QWPBase::discardBytes(uint32_t count) {
    uint8_t piece[kDiscardPiece];
    while (count > 0) {
        const uint32_t n = std::min<uint32_t>(count, kDiscardPiece);
        uint32_t got = 0;
        if (!readBytes(piece, n, got)) return false;
        count -= n;
    }
    return true;
}

// Wipes the last request and brings the size back to kCommandBufferSize after a large one; the
// vector may keep the memory it had grown to.
void QWPBase::resetCommandBuffer() {
    m_commandBuffer.assign(kCommandBufferSize, 0);
}

// ---------------------------------------------------------------------------
// Client state

std::iostream* QWPBase::getStream() {
    return m_stream;
}

bool QWPBase::setOutOfBandBufferSize(uint32_t size) {
    // The old buffer goes first, along with the pointer and sizes that describe it, so the message
    // never refers to freed memory. A body pointer fetched earlier through getOutOfBandMessage
    // becomes invalid here.
    m_outOfBandBuffer.reset();
    m_outOfBandMessage.body = nullptr;
    m_outOfBandMessage.bodyLength = 0;
    m_outOfBandMessage.bodyCapacity = 0;
    if (size == 0) return true;
    m_outOfBandBuffer.reset(new (std::nothrow) uint8_t[size]());
    // Without a buffer, bodyCapacity stays 0 and readOutOfBand drops the message bodies but still
    // records their headers.
    if (!m_outOfBandBuffer) return false;
    m_outOfBandMessage.bodyCapacity = size;
    return true;
}

// Returns whether a message arrived since the last call and resets that mark. The copy's body
// still points into m_outOfBandBuffer, so the next message overwrites it; use it or copy it before
// the next exchange.
int QWPBase::getOutOfBandMessage(QwpOutOfBandMessage& message) {
    message = m_outOfBandMessage;
    const int wasPending = m_outOfBandPending;
    m_outOfBandPending = 0;
    return wasPending;
}

// Applies to the vector forms only; the buffer forms tell the printer the caller's bufferSize
// instead.
void QWPBase::setMaxTransfer(uint32_t maxTransfer) {
    m_maxTransfer = maxTransfer;
}

// Returns the object to its starting state. Called on an object in use, it also drops the stream
// and the out-of-band buffer, and transfers fail until a stream is set again.
void QWPBase::initialize() {
    m_stream = nullptr;
    m_hostLittleEndian = std::endian::native == std::endian::little ? 1 : 0;
    m_deviceLittleEndian = 0;
    m_outOfBandPending = 0;
    m_outOfBandBuffer.reset();
    m_outOfBandMessage = QwpOutOfBandMessage{};
    m_maxTransfer = 0x100000;
    m_oneWrite = 1;
    resetCommandBuffer();
    m_resyncAllowed = 1;
    m_outOfStep = 0;
}

// ---------------------------------------------------------------------------
// The exchange

void QWPBase::sendCmd(uint8_t command, uint8_t subCommand, uint8_t p1, uint8_t p2,
                      const uint8_t* data, uint32_t length, uint32_t maxRead,
                      QwpStatusRecord& record, Error& error) {
    // Emptied first, because an exit that does not reach decodeStatus then leaves dataLength at 0,
    // and the exchange forms do not wait for data that will not come.
    record = {};
    try {
        char line[128];
        std::snprintf(line, sizeof line,
                      "sendCmd(cmd=0X%02X,subcmd=0X%02X,p1=0X%02X,p2=0X%02X,len=0X%08X,"
                      "maxread=0X%08X)\n",
                      command, subCommand, p1, p2, static_cast<unsigned>(length),
                      static_cast<unsigned>(maxRead));
        traceText(line);
        error.clear();
        if (data == nullptr) length = 0;
        // Has to happen before writing: an old answer still in the line would otherwise be read as
        // the answer to this request.
        if ((m_outOfStep || inputLeftOver()) && !bringLineInStep()) {
            traceText("Read failed.\n");
            raise(error, kQwpErrNoTransfer);
            return;
        }

        QwpResponseHeader header{};
        bool transferFailed = false;
        // The second attempt is only for an answer with a protocol error, after a resync. A failed
        // write or read is not repeated but leaves the loop with transferFailed.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const size_t needed = sizeof(QwpRequestHeader) + (m_oneWrite ? length : 0);
            if (m_commandBuffer.size() < needed) m_commandBuffer.resize(needed);

            // Built anew on each attempt, because the resync in between runs sendCmd itself and
            // writes its own header into the same m_commandBuffer.
            QwpRequestHeader request;
            request.magic = deviceOrder32(kQwpMagic);
            request.command = command;
            request.subCommand = subCommand;
            request.p1 = p1;
            request.p2 = p2;
            request.maxReadLength = deviceOrder32(maxRead);
            request.dataLength = deviceOrder32(length);
            std::memcpy(m_commandBuffer.data(), &request, sizeof request);
            traceText(m_requestHeaderTraceLabel);
            traceData(m_commandBuffer.data(), sizeof request);

            bool written;
            // Header and data go out in a single write and flush when m_oneWrite is set, otherwise
            // in two. The buffer was sized for that above: the header alone, or the header plus
            // `length`.
            if (m_oneWrite) {
                if (length != 0) {
                    std::memcpy(m_commandBuffer.data() + sizeof request, data, length);
                }
                written = writeBytes(m_commandBuffer.data(), sizeof request + length);
            } else {
                written = writeBytes(m_commandBuffer.data(), sizeof request);
                if (written && length != 0) written = writeBytes(data, length);
            }
            if (!written) {
                traceText("Write failed.\n");
                traceText("Read failed.\n");
                transferFailed = true;
                break;
            }
            if (!readResponseHeader(header)) {
                traceText("Read failed.\n");
                transferFailed = true;
                break;
            }
            if (header.flags & 0x80) readOutOfBand(header, error);

            const uint16_t status = statusOf(header);
            if (!isProtocolError(status)) break;
            if (m_resyncAllowed) {
                m_resyncAllowed = 0;
                // resyncProtocol throws when `error` is defaultError. Without putting the flag
                // back on that way out too, later exchanges could no longer resync.
                try {
                    QwpStatusRecord scratch{};
                    resyncProtocol(scratch, error);
                } catch (...) {
                    m_resyncAllowed = 1;
                    throw;
                }
                m_resyncAllowed = 1;
            } else {
                // This exchange is itself the resynchronisation.
                raise(error, status);
            }
        }

        if (transferFailed) {
            loseStep();
            raise(error, kQwpErrNoTransfer);
            return;
        }
        if (error.isOK()) {
            // readResponseHeader has already turned the magic into host order, so it is compared
            // with the plain constant.
            if (header.magic != kQwpMagic) {
                loseStep();
                raise(error, kQwpErrBadMagic);
            } else if (header.command != command || header.subCommand != subCommand ||
                       header.p1 != p1 || header.p2 != p2) {
                loseStep();
                raise(error, kQwpErrBadEcho);
            }
        }
        // Skipped after an error, which leaves the record empty so that no data is read for an
        // answer that was refused.
        if (error.isOK()) decodeStatus(header, record, error);

        // Traced as it came over the wire.
        QwpResponseHeader wire = header;
        wire.magic = deviceOrder32(header.magic);
        wire.dataLength = deviceOrder32(header.dataLength);
        uint8_t raw[sizeof wire];
        std::memcpy(raw, &wire, sizeof wire);
        traceText("Response header from printer:\n");
        traceData(raw, sizeof raw);
    } catch (...) {
        // How far the exchange got is unknown here, so the line counts as out of step. The
        // exception ends in this handler and the caller sees kQwpErrNoTransfer.
        loseStep();
        // Tracing may be what threw in the first place; a second exception must not keep the error
        // from being raised.
        try {
            traceText("Communication error.\n");
        } catch (...) {
        }
        raise(error, kQwpErrNoTransfer);
    }
}

// ---------------------------------------------------------------------------
// Getting back in step after a failed exchange

void QWPBase::loseStep() {
    m_outOfStep = 1;
}

void QWPBase::setOutOfStep() {
    loseStep();
}

// Does the repair ahead of the next command. After false the mark stays set and the next sendCmd
// tries again.
bool QWPBase::bringInStepIfNeeded() {
    if (!m_outOfStep && !inputLeftOver()) return true;
    return bringLineInStep();
}

// Looks only at bytes the stream already holds, so it does not wait for the device. A look takes
// up to four bytes out of the stream, which cannot be put back.
bool QWPBase::anotherAnswerFollows() {
    if (m_stream == nullptr || m_stream->rdbuf() == nullptr) return false;
    // Enough of a header to tell an answer from stray bytes.
    char head[4] = {};
    std::streamsize got = 0;
    try {
        if (m_stream->rdbuf()->in_avail() > 0) got = m_stream->readsome(head, sizeof head);
        // readsome can leave the end-of-file state set, which would make later reads fail.
        if (!m_stream->bad()) m_stream->clear();
    } catch (...) {
        loseStep();
        return false;
    }
    if (got <= 0) return false;
    // Comes before the comparison because the bytes are gone from the stream in either case. Stray
    // bytes therefore return false and the current answer stands, but the next exchange still
    // repairs the line.
    loseStep();
    uint8_t magic[4];
    storeDevice32(magic, kQwpMagic);
    // If only two bytes were there, just the first two of the magic are compared.
    return std::memcmp(head, magic, static_cast<size_t>(got)) == 0;
}

// Called at the end of an exchange form; on false the form drops the value it has read. The error
// raised here replaces a status from the printer. When the line is already marked out of step it
// does not look, since the next exchange clears the input anyway.
bool QWPBase::checkAnswerStandsAlone(Error& error) {
    if (m_outOfStep || !anotherAnswerFollows()) return true;
    // The printer answered twice, or the answer taken was an old one: either way
    // the value cannot be trusted to belong to this request.
    traceText("Another answer follows the one taken.\n");
    raise(error, kQwpErrNoTransfer);
    return false;
}

bool QWPBase::inputLeftOver() {
    if (m_stream == nullptr || m_stream->rdbuf() == nullptr) return false;
    try {
        // Only what the stream already holds: asking the device would wait.
        return m_stream->rdbuf()->in_avail() > 0;
    } catch (...) {
        // A stream that cannot even be asked counts as not clean, which sends the caller into
        // bringLineInStep.
        return true;
    }
}

// True means the line went quiet: a read brought less than a full piece within the time-out. False
// means there is no stream, it is broken, or the printer did not stop sending.
bool QWPBase::discardPendingInput() {
    if (m_stream == nullptr) return false;
    uint64_t dropped = 0;
    bool quiet = false;
    try {
        // A read that ran out of time is no broken line; a stream that failed
        // to carry bytes stays broken until its owner reopens it.
        if (m_stream->bad()) return false;
        m_stream->clear();
        // Lives only inside this try block, so the reads after it wait for the device's normal
        // time-out again.
        ReadTimeoutOverride quick(m_stream, kQuietReadMs);
        char piece[kDiscardPiece];
        // 4096 full pieces make exactly kDiscardLimit, which still passes the test; if the 4097th
        // is full as well, the loop ends with `quiet` still false.
        while (dropped <= kDiscardLimit) {
            std::streamsize got = 0;
            try {
                m_stream->read(piece, sizeof piece);
                got = m_stream->gcount();
            } catch (...) {
                // A stream set to throw does so on a short read, which is the expected end here;
                // gcount still gives the bytes that came.
                got = m_stream->gcount();
            }
            dropped += static_cast<uint64_t>(got);
            if (got < static_cast<std::streamsize>(sizeof piece)) {
                quiet = true;
                break;
            }
        }
        if (m_stream->bad()) return false;
        // The short read that ended the loop left the fail state set, and the next read or write
        // would do nothing.
        m_stream->clear();
    } catch (...) {
        return false;
    }
    if (dropped > 0) {
        char line[64];
        std::snprintf(line, sizeof line, "Discarded %llu bytes of pending input.\n",
                      static_cast<unsigned long long>(dropped));
        traceText(line);
    }
    return quiet;
}

// Empties the input, sends a resync request and reads answers until the one to that request turns
// up. If the printer still owed two answers, they are read away with their data and the third
// header ends the search. A round that meets something unusable starts over with a fresh discard;
// a failed write or header read gives up at once.
bool QWPBase::bringLineInStep() {
    traceText("Bringing the protocol back in step.\n");
    m_outOfStep = 1;
    for (int round = 0; round < kResyncRounds; ++round) {
        if (!discardPendingInput()) return false;

        // Written directly and not through sendCmd, which would see m_outOfStep and call this
        // method again.
        QwpRequestHeader request{};
        request.magic = deviceOrder32(kQwpMagic);
        request.command = kQwpCmdResyncProtocol;
        uint8_t raw[sizeof request];
        std::memcpy(raw, &request, sizeof raw);
        traceText("Resync header to printer:\n");
        traceData(raw, sizeof raw);
        if (!writeBytes(raw, sizeof raw)) return false;

        // The printer answers in order: whatever it still owed comes before the
        // answer to this request, and is read away with its data.
        for (int answer = 0; answer < kStaleAnswersPerRound; ++answer) {
            QwpResponseHeader header{};
            if (!readResponseHeader(header)) return false;
            if (header.magic != kQwpMagic) break;  // not a header: drop what is there, ask again
            // A length beyond the limit is taken as a sign that this is no real header, so the
            // bytes are not waited for.
            if (header.dataLength > kDiscardLimit || !discardBytes(header.dataLength)) break;
            // An out-of-band message carries flag 0x80 and is skipped like a stale answer, since
            // it does not answer the request.
            if (header.command == kQwpCmdResyncProtocol && header.subCommand == 0 &&
                header.p1 == 0 && header.p2 == 0 && !(header.flags & 0x80)) {
                m_outOfStep = 0;
                return true;
            }
        }
    }
    return false;
}

// Only magic and dataLength are converted to host order; status is read byte by byte in statusOf.
// On a short read the header holds what came, padded with zeros and unconverted, so use it only
// after true.
bool QWPBase::readResponseHeader(QwpResponseHeader& header) {
    uint8_t raw[sizeof header] = {};
    uint32_t count = 0;
    const bool ok = readBytes(raw, sizeof raw, count);
    std::memcpy(&header, raw, sizeof header);
    if (!ok) return false;
    header.magic = deviceOrder32(header.magic);
    header.dataLength = deviceOrder32(header.dataLength);
    return true;
}

// `count` is valid after failure too and tells how much of the buffer was filled. A short read
// leaves the stream in its fail state, so later reads bring nothing until that is cleared, as
// discardPendingInput does.
bool QWPBase::readBytes(uint8_t* buffer, uint32_t n, uint32_t& count) {
    count = 0;
    if (n == 0) return true;
    if (m_stream == nullptr) return false;
    try {
        m_stream->read(reinterpret_cast<char*>(buffer), n);
        count = static_cast<uint32_t>(m_stream->gcount());
    } catch (...) {
        count = static_cast<uint32_t>(m_stream->gcount());
        return false;
    }
    // Fewer bytes than asked means the device fell silent or the stream failed:
    // what is missing is not data.
    return count == n;
}

bool QWPBase::writeBytes(const uint8_t* buffer, size_t n) {
    if (n == 0) return true;
    if (m_stream == nullptr) return false;
    try {
        m_stream->write(reinterpret_cast<const char*>(buffer), static_cast<std::streamsize>(n));
        // The request has to leave the stream's own buffer before the answer is awaited, or both
        // sides would wait for each other.
        m_stream->flush();
        return !m_stream->fail();
    } catch (...) {
        return false;
    }
}

// Splits packed bytes into the record: a severity byte of 0x32 gives kSevUser from the low half
// and severityHigh 3, and a printerState of 0x41 gives stateHigh 4 and state 1. The record is
// filled for an error status too, because its dataLength is needed to read the data that follows.
void QWPBase::decodeStatus(const QwpResponseHeader& header, QwpStatusRecord& record, Error& error) {
    const uint16_t status = statusOf(header);
    if (status != 0) {
        uint32_t severity;
        switch (header.severity & 0x0F) {
            case 1:
                severity = Error::kSevRetry;
                break;
            case 2:
                severity = Error::kSevUser;
                break;
            // Any low half other than 1 or 2 counts as fatal, including 0 when the status is not
            // 0.
            default:
                severity = Error::kSevFatal;
                break;
        }
        error.set(kSourceFile, kComponent, status, severity, nullptr);
    } else {
        error.clear();
    }

    record.dataLength = header.dataLength;
    record.severityHigh = header.severity >> 4;
    record.stateHigh = header.printerState >> 4;
    record.state = header.printerState & 0x0F;
    record.conditionHigh = header.detail[0];
    record.conditionLow = header.detail[1];
    record.detail = header.detail[2];
    record.outOfBand = (header.flags >> 7) & 1;
    record.flag5 = (header.flags >> 5) & 1;
    record.flag4 = (header.flags >> 4) & 1;
    record.flag3 = (header.flags >> 3) & 1;
    record.flag2 = (header.flags >> 2) & 1;
    record.flag1 = (header.flags >> 1) & 1;
    record.flag0 = header.flags & 1;
    record.reserved[0] = 0;
    record.reserved[1] = 0;
}

// Stores an out-of-band header and as much of its body as fits, replacing the message before it
// even if that was never fetched. With room for 256 bytes and a body of 300, 256 are kept,
// `truncated` is 1 and 44 are read away. Without a buffer the whole body is dropped.
void QWPBase::readOutOfBand(const QwpResponseHeader& header, Error& error) {
    error.clear();
    m_outOfBandPending = 1;
    if (header.command != kQwpCmdOutOfBand) {
        // The body is not read on this path, so what the stream holds next is not a header.
        loseStep();
        raise(error, kQwpErrBadOutOfBand);
        return;
    }
    m_outOfBandMessage.header = header;
    m_outOfBandMessage.type = header.subCommand;
    m_outOfBandMessage.body = m_outOfBandBuffer.get();

    const uint32_t capacity = m_outOfBandBuffer ? m_outOfBandMessage.bodyCapacity : 0;
    const uint32_t n = std::min(header.dataLength, capacity);
    m_outOfBandMessage.bodyLength = n;
    m_outOfBandMessage.truncated = header.dataLength > capacity ? 1 : 0;
    if (n > 0) {
        uint32_t count = 0;
        const bool ok = readBytes(m_outOfBandBuffer.get(), n, count);
        // Corrected to what really arrived, so a reader of the message does not take unfilled
        // buffer for data.
        m_outOfBandMessage.bodyLength = count;
        if (!ok) {
            loseStep();
            raise(error, kQwpErrBadOutOfBand);
            return;
        }
    }
    if (!discardBytes(header.dataLength - n)) {
        loseStep();
        raise(error, kQwpErrOutOfBandUnread);
    }
}

// Decides how a failure reaches the caller, by the address of `error`. Whoever passes defaultError
// gets an exception holding a copy; whoever passes an Error of their own gets a normal return and
// must check it, while defaultError keeps a copy of the failure. A success leaves defaultError as
// it was.
void QWPBase::throwIfError(Error& error) {
    if (error.isOK()) return;
    if (&error == &defaultError) throw Error(error);
    defaultError = error;
}

// Does nothing here, so the trace calls throughout the exchange have no effect through this
// definition.
void QWPBase::traceText(const char*) {}

void QWPBase::traceData(const uint8_t*, uint32_t) {}

// Adds no state of its own here; the rules of the QWPBase constructor for the stream and the byte
// order apply.
QWPRasterPrinter::QWPRasterPrinter(std::iostream& stream, int deviceLittleEndian)
    : QWPBase(stream, deviceLittleEndian) {}

QWPRasterPrinter::~QWPRasterPrinter() = default;

}  // namespace vrk
