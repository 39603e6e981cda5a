/*
 * Carries out a printer's status, error history, test print and diagnostic operations on top of
 * QWPRasterPrinter. The work added here is at the edges: numbers in a request are put into device
 * form before sending, and numbers in a reply are converted in place in the caller's buffer
 * afterwards. diagSet and diagGet take their shape from one table, kDiagItems, so the two
 * directions of an item stay side by side. Errors are collected in the Error argument and handed
 * to throwIfError once the conversion is done. A group of operations has empty bodies and sends
 * nothing.
 */
#include "tallwind/QWPTallwind.h"

#include <algorithm>
#include <cstring>

#include "vrk/SourceLine.h"

namespace vrk {

namespace {

constexpr const char* kSourceFile = "QWPTallwind.cpp";

// Records the error without throwing; the calling method goes on to throwIfError. The location is
// a default argument because those are evaluated at the call, not in here.
void raise(Error& error, uint32_t errorID, const char* description = nullptr,
           SourceLine where = SourceLine::current()) {
    error.set(kSourceFile, where.line(), "QWP", errorID, Error::kSevFatal, description);
}

// How diagSet builds an item's request record.
enum class SetForm : uint8_t {
    kNothing,       // the printer has no such item: nothing is sent
    kAsGiven,       // the caller's bytes and length
    kSerialNumber,  // as given, once the text is checked
    kU16s,          // a fixed record of 16-bit numbers
    kU32s,          // a fixed record of 32-bit numbers
    kU16AndByte,    // one 16-bit number, then one byte
    kU32AndU16,     // one 32-bit number, then one 16-bit number
};

// What diagGet does to an item's reply.
enum class GetForm : uint8_t {
    kNothing,       // nothing is sent
    kSetOnly,       // refused: the item cannot be read
    kAsGiven,       // the reply as it came
    kU16Fields,     // a fixed number of 16-bit fields
    kU32Fields,     // a fixed number of 32-bit fields
    kU16sOverRead,  // 16-bit numbers over whatever was read
};

// setSize is the exact number of bytes sent for the fixed forms and 0 for the rest. getFields is
// used by the two field-counting forms and is 0 elsewhere.
struct DiagItem {
    SetForm set;
    uint32_t setSize;
    GetForm get;
    uint32_t getFields;
};

constexpr DiagItem kNoItem{SetForm::kNothing, 0, GetForm::kNothing, 0};
constexpr DiagItem kPlain{SetForm::kAsGiven, 0, GetForm::kAsGiven, 0};
constexpr DiagItem kPlainSetOnly{SetForm::kAsGiven, 0, GetForm::kSetOnly, 0};
constexpr DiagItem kFiveU16{SetForm::kU16s, 10, GetForm::kU16Fields, 5};
constexpr DiagItem kOneU16{SetForm::kU16s, 2, GetForm::kU16Fields, 1};

// The size binds diagSet alone: u16Table(40) sends 20 numbers, while diagGet converts as many as
// arrived.
constexpr DiagItem u16Table(uint32_t bytes) {
    return DiagItem{SetForm::kU16s, bytes, GetForm::kU16sOverRead, 0};
}

// Indexed by item code.
constexpr DiagItem kDiagItems[] = {
    kNoItem,                                            // 0
    {SetForm::kSerialNumber, 0, GetForm::kAsGiven, 0},  // 1 serial numbers
    kPlainSetOnly,                                      // 2 motor control
    kPlainSetOnly,                                      // 3 head heating mode
    {SetForm::kU32s, 20, GetForm::kU32Fields, 5},       // 4 counters
    kFiveU16,                                           // 5 EWB
    kFiveU16,                                           // 6 EWA
    kFiveU16,                                           // 7 SPELTF
    u16Table(40),                                       // 8 TSF
    kFiveU16,                                           // 9 TOF
    u16Table(1610),                                     // 10 SPET
    u16Table(2048),                                     // 11 CT
    u16Table(40),                                       // 12 TPF
    kFiveU16,                                           // 13 TPWT
    kOneU16,                                            // 14 SPEHF
    u16Table(5120),                                     // 15 HCT
    kOneU16,                                            // 16 SPPTSF
    kPlain,                                             // 17 PPT
    kPlain,                                             // 18 noise mask
    kPlain,                                             // 19 pixel values
    kPlainSetOnly,                                      // 20 upgrade firmware
    kPlain,                                             // 21 options
    kPlain,                                             // 22 printer language
    kOneU16,                                            // 23 cutter registration
    kOneU16,                                            // 24 media thickness
    kPlain,                                             // 25 torque and trim
    {SetForm::kU16AndByte, 3, GetForm::kSetOnly, 0},    // 26 stage media
    u16Table(20),                                       // 27 MTF
    kPlainSetOnly,                                      // 28 eject and cut
    {SetForm::kU32AndU16, 6, GetForm::kSetOnly, 0},     // 29 cut test
    kNoItem,                                            // 30
    {SetForm::kU16s, 2, GetForm::kSetOnly, 0},          // 31 head temperature
    kOneU16,                                            // 32 time till sleep
    kOneU16,                                            // 33 head receiver alignment
    kNoItem,                                            // 34
    kNoItem,                                            // 35
    kPlain,                                             // 36 matte level
};

const DiagItem& diagItem(uint32_t item) {
    // Codes past the table's last, 36, count as items the printer lacks. This also keeps the
    // narrowing of item to one byte lossless wherever a command is sent.
    if (item >= std::size(kDiagItems)) return kNoItem;
    return kDiagItems[item];
}

constexpr uint32_t kSerialNumberField = 64;

// The text must end inside the first 64 bytes and hold at least one character.
bool serialNumberIsValid(const uint8_t* data, uint32_t length) {
    if (data == nullptr) return false;
    const uint32_t field = std::min(length, kSerialNumberField);
    const auto* end = static_cast<const uint8_t*>(std::memchr(data, 0, field));
    if (end == nullptr) return false;
    // A terminator at index 0 means no text and is refused; one at index 63 gives the longest
    // text, 63 characters.
    const size_t characters = static_cast<size_t>(end - data);
    return characters >= 1 && characters <= kSerialNumberField - 1;
}

constexpr uint32_t kJobStatusSize = 14;
constexpr uint32_t kMediaStatusSize = 16;
constexpr uint32_t kFirmwareUpdateStatusSize = 4;
constexpr uint32_t kErrorHistoryMinimum = 512;
constexpr uint32_t kErrorHistoryEntrySize = 16;

}  // namespace

QWPTallwind::QWPTallwind(std::iostream& stream) : QWPRasterPrinter(stream, 0) {}

QWPTallwind::~QWPTallwind() = default;

// This and the empty operations below, down to readBlock07, send nothing and leave each output
// argument as the caller had it, so a caller must not take record, error or a byte count as fresh.
void QWPTallwind::clear(uint32_t, uint32_t, QwpStatusRecord&, Error&) {}

void QWPTallwind::exchange1F(uint8_t, uint8_t, uint8_t, const std::vector<uint8_t>&,
                             std::vector<uint8_t>&, QwpStatusRecord&, Error&) {}

void QWPTallwind::exchange1F(uint8_t, uint8_t, uint8_t, const uint8_t*, uint32_t, uint8_t*,
                             uint32_t, uint32_t&, QwpStatusRecord&, Error&) {}

void QWPTallwind::sendSubCommand1E(uint8_t, QwpStatusRecord&, Error&) {}

void QWPTallwind::sendSubCommand1D(uint8_t, QwpStatusRecord&, Error&) {}

void QWPTallwind::readValue02(uint32_t&, QwpStatusRecord&, Error&) {}

void QWPTallwind::readValue03(uint32_t&, QwpStatusRecord&, Error&) {}

void QWPTallwind::readBlock0A(std::vector<uint8_t>&, QwpStatusRecord&, Error&) {}

void QWPTallwind::readBlock0A(uint8_t*, uint32_t, uint32_t&, QwpStatusRecord&, Error&) {}

void QWPTallwind::readBlock09(std::vector<uint8_t>&, QwpStatusRecord&, Error&) {}

void QWPTallwind::readBlock09(uint8_t*, uint32_t, uint32_t&, QwpStatusRecord&, Error&) {}

void QWPTallwind::readBlock07(std::vector<uint8_t>&, QwpStatusRecord&, Error&) {}

void QWPTallwind::readBlock07(uint8_t*, uint32_t, uint32_t&, QwpStatusRecord&, Error&) {}

void QWPTallwind::readErrorHistory(uint32_t type, std::vector<uint8_t>& reply,
                                   QwpStatusRecord& record, Error& error) {
    // Not caught here: if this throws, the reply is left unconverted, unlike in readStatus.
    QWPRasterPrinter::readErrorHistory(type, reply, record, error);
    // Without fresh data the array holds whatever the caller had in it.
    const uint32_t fresh = static_cast<uint32_t>(std::min<size_t>(reply.size(), record.dataLength));
    convertErrorHistory(reply.data(), fresh, type);
    throwIfError(error);
}

void QWPTallwind::readErrorHistory(uint32_t type, uint8_t* buffer, uint32_t bufferSize,
                                   uint32_t& bytesRead, QwpStatusRecord& record, Error& error) {
    QWPRasterPrinter::readErrorHistory(type, buffer, bufferSize, bytesRead, record, error);
    convertErrorHistory(buffer, bytesRead, type);
    throwIfError(error);
}

void QWPTallwind::readStatus(uint32_t type, std::vector<uint8_t>& reply, QwpStatusRecord& record,
                             Error& error) {
    // What was read is converted even when the exchange failed.
    try {
        QWPRasterPrinter::readStatus(type, reply, record, error);
    } catch (const Error& thrown) {
        error = thrown;
    }
    // Limited by both: with a 100-byte vector and a dataLength of 14 just 14 bytes are converted,
    // and a dataLength above the vector's size cannot lead past its end.
    const uint32_t fresh = static_cast<uint32_t>(std::min<size_t>(reply.size(), record.dataLength));
    convertStatus(reply.data(), fresh, type);
    throwIfError(error);
}

// The form with request data. For a job status the data is the job id in host form, which is why
// this one type is rebuilt before sending; other types pass through as given.
void QWPTallwind::readStatus(uint32_t type, const uint8_t* data, uint32_t length, uint8_t* buffer,
                             uint32_t bufferSize, uint32_t& bytesRead, QwpStatusRecord& record,
                             Error& error) {
    try {
        if (type == kQwpStatusJob) {
            // The job id is read out of the caller's memory; refuse rather than read past it.
            if (data == nullptr || length < sizeof(uint32_t)) {
                // No exchange happens on this path, so the outputs are reset here; a bytesRead of
                // 0 also makes convertStatus below do nothing.
                error.clear();
                record = {};
                bytesRead = 0;
                raise(error, kQwpErrInsufficientData, "Insufficient data.");
            } else {
                uint32_t jobId;
                // Copied with memcpy since data need not be aligned for a 32-bit read; the
                // converted id goes to a separate buffer because the caller's bytes are const.
                std::memcpy(&jobId, data, sizeof jobId);
                uint8_t wire[sizeof jobId];
                storeDevice32(wire, jobId);
                QWPRasterPrinter::readStatus(type, wire, sizeof wire, buffer, bufferSize, bytesRead,
                                             record, error);
            }
        } else {
            QWPRasterPrinter::readStatus(type, data, length, buffer, bufferSize, bytesRead, record,
                                         error);
        }
    } catch (const Error& thrown) {
        error = thrown;
    }
    convertStatus(buffer, bytesRead, type);
    throwIfError(error);
}

void QWPTallwind::readStatus(uint32_t type, uint8_t* buffer, uint32_t bufferSize,
                             uint32_t& bytesRead, QwpStatusRecord& record, Error& error) {
    try {
        QWPRasterPrinter::readStatus(type, buffer, bufferSize, bytesRead, record, error);
    } catch (const Error& thrown) {
        error = thrown;
    }
    convertStatus(buffer, bytesRead, type);
    throwIfError(error);
}

void QWPTallwind::clear(uint32_t type, QwpStatusRecord& record, Error& error) {
    // The qualified name matters: a plain clear with these four arguments would pick the empty
    // overload of this class and send nothing.
    QWPBase::clear(type, 0, record, error);
}

void QWPTallwind::testPrint(uint32_t testPrintId, uint16_t copies, uint32_t& jobId,
                            QwpStatusRecord& record, Error& error) {
    error.clear();
    jobId = 0;
    uint8_t data[sizeof copies];
    storeDevice16(data, copies);
    // The id travels in a single byte, its low eight bits; the copy count is the two-byte data.
    sendCmdReadU32(kQwpCmdTestPrint, 0, static_cast<uint8_t>(testPrintId), 0, data, sizeof data,
                   jobId, record, error);
    throwIfError(error);
}

// Sends one diagnostic item in the form its table entry names. An item the printer lacks ends
// without an error and with a cleared record, so success does not prove that something was sent.
void QWPTallwind::diagSet(uint32_t item, uint8_t p1, uint8_t p2, const uint8_t* data,
                          uint32_t length, QwpStatusRecord& record, Error& error) {
    error.clear();
    record = {};
    const DiagItem& entry = diagItem(item);
    const uint8_t subCommand = static_cast<uint8_t>(item);

    switch (entry.set) {
        case SetForm::kNothing:
            break;
        case SetForm::kSerialNumber:
            // The text is checked ahead of the send, but all length bytes go out, not just those
            // up to the terminator.
            if (!serialNumberIsValid(data, length)) {
                raise(error, kQwpErrInvalidSerialNumber);
                break;
            }
            sendCmdNoReply(kQwpCmdDiagSet, subCommand, p1, p2, data, length, record, error);
            break;
        case SetForm::kAsGiven:
            sendCmdNoReply(kQwpCmdDiagSet, subCommand, p1, p2, data, length, record, error);
            break;
        case SetForm::kU16s:
        case SetForm::kU32s:
        case SetForm::kU16AndByte:
        case SetForm::kU32AndU16: {
            // A record may be longer than needed; the first setSize bytes are sent and the rest
            // ignored. Cut test, for one, needs 6 bytes: 5 are refused, and of 8 the first 6 go
            // out.
            if (data == nullptr || length < entry.setSize) {
                raise(error, kQwpErrInsufficientData, "Insufficient data.");
                break;
            }
            // A copy, because the conversion works in place and data is the caller's const memory.
            std::vector<uint8_t> request(data, data + entry.setSize);
            if (entry.set == SetForm::kU16s) {
                for (uint32_t at = 0; at + 2 <= entry.setSize; at += 2) {
                    convertInPlace16(&request[at]);
                }
            } else if (entry.set == SetForm::kU32s) {
                for (uint32_t at = 0; at + 4 <= entry.setSize; at += 4) {
                    convertInPlace32(&request[at]);
                }
            } else if (entry.set == SetForm::kU16AndByte) {
                // Bytes 0 and 1 are the number; byte 2 stands alone and goes as given.
                convertInPlace16(&request[0]);
            } else {
                convertInPlace32(&request[0]);
                convertInPlace16(&request[4]);
            }
            sendCmdNoReply(kQwpCmdDiagSet, subCommand, p1, p2, request.data(), entry.setSize,
                           record, error);
            break;
        }
    }
    throwIfError(error);
}

void QWPTallwind::diagGet(uint32_t item, uint8_t p1, uint8_t p2, uint8_t* buffer,
                          uint32_t bufferSize, uint32_t& bytesRead, QwpStatusRecord& record,
                          Error& error) {
    error.clear();
    record = {};
    bytesRead = 0;
    const DiagItem& entry = diagItem(item);
    // An item without a reading returns with no error and bytesRead at 0, and the buffer is not
    // touched.
    if (entry.get == GetForm::kNothing) return;
    if (entry.get == GetForm::kSetOnly) {
        raise(error, kQwpErrSetOnlyItem);
        throwIfError(error);
        return;
    }

    sendCmdReadBuffer(kQwpCmdDiagGet, static_cast<uint8_t>(item), p1, p2, nullptr, 0, buffer,
                      bufferSize, bytesRead, record, error);

    // Only whole fields inside the caller's buffer are touched.
    const uint32_t room = buffer != nullptr ? bufferSize : 0;
    switch (entry.get) {
        case GetForm::kU16Fields:
            // Counts fields that fit whole: with five fields and a 7-byte buffer, three are
            // converted and the seventh byte is left alone. A null buffer has room 0 and skips the
            // loop.
            for (uint32_t i = 0; i < entry.getFields && (i + 1) * 2 <= room; ++i) {
                convertInPlace16(buffer + i * 2);
            }
            break;
        case GetForm::kU32Fields:
            for (uint32_t i = 0; i < entry.getFields && (i + 1) * 4 <= room; ++i) {
                convertInPlace32(buffer + i * 4);
            }
            break;
        case GetForm::kU16sOverRead:
            // An odd last byte stays as it came: of 41 bytes, 20 numbers are converted.
            for (uint32_t at = 0; at + 2 <= bytesRead; at += 2) convertInPlace16(buffer + at);
            break;
        default:
            break;
    }
    throwIfError(error);
}

void QWPTallwind::convertErrorHistory(uint8_t* bytes, uint32_t length, uint32_t type) {
    // Types other than 1 to 3, and replies under 512 bytes (32 entries), are left as they came.
    if (bytes == nullptr || type < 1 || type > 3 || length < kErrorHistoryMinimum) return;
    // A partial entry at the end is skipped: of 520 bytes, 32 entries are converted and 8 bytes
    // stay.
    for (uint32_t entry = 0; entry + kErrorHistoryEntrySize <= length;
         entry += kErrorHistoryEntrySize) {
        convertInPlace32(bytes + entry + 4);
        convertInPlace32(bytes + entry + 8);
        convertInPlace32(bytes + entry + 12);
    }
}

// Converts the numbers of a status reply where they lie, by the record layout of its type. A reply
// too short for a whole record is left as it came, as is a type without a case.
void QWPTallwind::convertStatus(uint8_t* bytes, uint32_t length, uint32_t type) {
    if (bytes == nullptr || length == 0) return;
    // A 14-byte job record: a 32-bit number at 0, bytes 4 to 7 untouched, then 16-bit numbers at
    // 8, 10 and 12.
    auto convertJob = [this](uint8_t* entry) {
        convertInPlace32(entry);
        convertInPlace16(entry + 8);
        convertInPlace16(entry + 10);
        convertInPlace16(entry + 12);
    };
    switch (type) {
        case kQwpStatusJob:
            if (length >= kJobStatusSize) convertJob(bytes);
            break;
        case kQwpStatusQueue:
            // Whole records only: 30 bytes hold records at 0 and 14, and the last two bytes are
            // skipped.
            for (uint32_t at = 0; at + kJobStatusSize <= length; at += kJobStatusSize) {
                convertJob(bytes + at);
            }
            break;
        case kQwpStatusMedia:
            if (length >= kMediaStatusSize) {
                // Four 16-bit numbers at 0, 2, 4 and 6, then two 32-bit ones, fill the 16 bytes.
                for (uint32_t at = 0; at < 8; at += 2) convertInPlace16(bytes + at);
                convertInPlace32(bytes + 8);
                convertInPlace32(bytes + 12);
            }
            break;
        case kQwpStatusFirmwareUpdate:
            if (length >= kFirmwareUpdateStatusSize) {
                convertInPlace16(bytes);
                convertInPlace16(bytes + 2);
            }
            break;
        default:
            break;
    }
}

}  // namespace vrk
