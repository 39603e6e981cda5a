// What the printer object makes of the printer's status answers and replies:
// the printer state, job records, error history, versions and the device ids.
// Replies arrive with their numbers already in host order (the QWP client of this
// printer converts them); texts in them are bounded by their fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vrk {

enum PrinterStatusValue : uint32_t {
    kPrinterStatusIdle = 0,
    kPrinterStatusInitializing = 1,
    kPrinterStatusPrinting = 2,
    kPrinterStatusCanceling = 5,
    kPrinterStatusOCPInUse = 8,
    kPrinterStatusTempOutRange = 9,
    kPrinterStatusStandby = 10,
    kPrinterStatusError = 255,
};

// Error codes the status read reports in place of a printer answer.
constexpr uint32_t kStatusQueryFailed = 0x8001;
constexpr uint32_t kStatusNotOpen = 0x8002;
// The printer is off-line: shown as "Setup", not as an error.
constexpr uint32_t kPrinterOffLine = 0x503;

struct PrinterStatus {
    uint32_t status = 0;
    uint32_t condition = 0;
};

// state nibbles of the response header's byte 12, condition from bytes 13 and 14,
// errorID of the query (0 when it succeeded).
PrinterStatus decodePrinterStatus(uint8_t stateHigh, uint8_t state, uint32_t condition,
                                  uint32_t errorID);

// Device-state (0x05xx) and media (0x20xx) errors are the printer's news, not
// failures of a status query.
bool isToleratedStatusError(uint32_t errorID);

constexpr size_t kJobRecordSize = 14;

struct JobStatusRecord {
    uint32_t jobId = 0;
    uint32_t status = 0;
    uint16_t pagePrinting = 0;
    uint16_t copyPrinting = 0;
    uint16_t copiesPrinted = 0;
    uint16_t errorCode = 0;
};
// From 14 bytes of a job status or queue reply.
JobStatusRecord parseJobRecord(const uint8_t* record);

constexpr uint32_t kJobStatusWaiting = 0;
constexpr uint32_t kJobStatusPrinting = 1;
constexpr uint32_t kJobStatusCompleted = 2;
constexpr uint32_t kJobStatusError = 3;
constexpr uint32_t kJobStatusCanceled = 4;

// The printer's answer to a read of a job it no longer knows.
constexpr uint32_t kInvalidJobId = 0x0204;

// Whether a QWP exchange that failed with this error leaves open what the printer
// did: its answer was lost, cut short or came corrupt (the QWP client's own codes),
// so the command may have been carried out all the same. A printer's status word
// (a refusal, a protocol error) says what it did.
bool answerLost(uint32_t errorID);

// How long the printer asks a host to wait before it asks again after a refusal
// that carried nothing out (vrk::isRetryRefusal), as for a full input buffer.
constexpr uint32_t kRefusedForNowWaitMs = 1000;

// What a job status read (its errorID, 0 when it succeeded, and the 14 bytes of
// the reply) tells of the job: only an answer of the printer can show that it
// ended, either by its status or by no longer knowing the job; a read that failed
// shows nothing.
enum class JobProgress { kUnderway, kEnded, kUnknown };
JobProgress jobProgressFromRead(uint32_t errorID, const uint8_t* record);

// Of `jobs`, those a job queue reply of `size` bytes no longer holds: ended, as the
// queue lists every job still waiting or printing. The reply must be a whole one
// (a read that succeeded).
std::vector<uint32_t> jobsNotInQueue(const std::vector<uint32_t>& jobs, const uint8_t* reply,
                                     size_t size);

constexpr size_t kMediaReplySize = 16;

struct MediaStatusRecord {
    uint16_t ribbonCode = 0;
    uint16_t mediaCode = 0;
    uint32_t ribbonRemaining = 0;
    uint32_t paperRemaining = 0;
};
// From the 16 bytes of a media status reply.
MediaStatusRecord parseMediaReply(const uint8_t* reply);

constexpr size_t kErrorHistoryRecordSize = 16;
constexpr size_t kErrorHistoryRecords = 32;

struct ErrorHistoryEntry {
    uint16_t code = 0;
    uint8_t type = 0;
    uint8_t plane = 0;
    uint32_t printNumber = 0;
    uint32_t ribbonUsed = 0;
    uint32_t paperUsed = 0;
};
// The non-empty records (low code byte not 0) of a 512-byte reply, in order.
std::vector<ErrorHistoryEntry> parseErrorHistory(const uint8_t* reply, size_t size);

// A zero-terminated text of at most maxLength characters inside a reply field.
std::string boundedText(const uint8_t* field, size_t maxLength);

// Standard product identification reply (256 bytes): name at 128, version at 192.
constexpr size_t kProductIdSize = 256;
constexpr size_t kProductNameOffset = 128;
constexpr size_t kProductVersionOffset = 192;
constexpr size_t kProductTextLength = 64;
// Printer-specific identification reply (60 bytes): five 12-character versions.
constexpr size_t kPrinterVersionsSize = 60;
constexpr size_t kPrinterVersionLength = 12;
constexpr size_t kPrinterVersionCount = 5;

// The six version texts: the standard version text, then the five others.
std::vector<std::string> parseVersions(const uint8_t* standardReply, const uint8_t* specificReply);

}  // namespace vrk
