/*
 * Decodes raw reply bytes and error codes into the records and verdicts the printer object works
 * with. The record parsers read at fixed offsets and take no size, so the caller must supply a
 * buffer of full length; the functions that walk a list of records do take a size and ignore an
 * incomplete record at its end. jobProgressFromRead and jobsNotInQueue both build on
 * parseJobRecord, one to judge a single job, the other to compare a list of jobs with the queue.
 */
#include "sdk/core/StatusDecoding.h"

#include <cstring>

namespace vrk {

namespace {

// Copies the bytes instead of casting the pointer, since a field may lie at an address that is not
// aligned for its type.
uint16_t host16(const uint8_t* at) {
    uint16_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

uint32_t host32(const uint8_t* at) {
    uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

}  // namespace

PrinterStatus decodePrinterStatus(uint8_t stateHigh, uint8_t state, uint32_t condition,
                                  uint32_t errorID) {
    PrinterStatus result;
    result.condition = condition;
    if (state == 11 || stateHigh == 2) {
        result.status = kPrinterStatusStandby;
    } else {
        // States above 9 that did not count as standby are shown as idle. That includes 10,
        // although kPrinterStatusStandby has that value: standby comes from state 11 or a high
        // nibble of 2.
        result.status = state > 9 ? uint32_t{kPrinterStatusIdle} : uint32_t{state};
    }
    // An error overrides the state decoded above. Off-line keeps the condition passed in, whereas
    // other errors replace it with their own code.
    if (errorID != 0) {
        result.status = kPrinterStatusError;
        if (errorID == kPrinterOffLine) {
            result.status = kPrinterStatusOCPInUse;
        } else {
            result.condition = errorID;
        }
    }
    return result;
}

bool isToleratedStatusError(uint32_t errorID) {
    // The category is the second-lowest byte: 0x0503 gives 0x05 and 0x2001 gives 0x20, while
    // 0x8002 gives 0x80 and is not tolerated.
    const uint32_t category = (errorID >> 8) & 0xFF;
    return category == 0x05 || category == 0x20;
}

MediaStatusRecord parseMediaReply(const uint8_t* reply) {
    MediaStatusRecord media;
    media.ribbonCode = host16(reply);
    media.mediaCode = host16(reply + 2);
    media.ribbonRemaining = host32(reply + 8);
    media.paperRemaining = host32(reply + 12);
    return media;
}

JobStatusRecord parseJobRecord(const uint8_t* record) {
    JobStatusRecord job;
    job.jobId = host32(record);
    job.status = record[4];
    // Unlike the other numbers, the code is put together from two single bytes, high byte first:
    // 0x20 and 0x05 give 0x2005 on a host of either byte order.
    job.errorCode = static_cast<uint16_t>(record[6] * 256 + record[7]);
    job.pagePrinting = host16(record + 8);
    job.copyPrinting = host16(record + 10);
    job.copiesPrinted = host16(record + 12);
    return job;
}

bool answerLost(uint32_t errorID) {
    // The QWP client's own codes: no transfer, bad signature or echo, out-of-band
    // trouble, an answer short of its data.
    return errorID >= 0x8002 && errorID <= 0x8007;
}

JobProgress jobProgressFromRead(uint32_t errorID, const uint8_t* record) {
    // Has to precede the tolerance test: 0x0204 is in category 0x02 and would otherwise come out
    // as kUnknown. The record is not read on this path.
    if (errorID == kInvalidJobId) return JobProgress::kEnded;
    // Device-state and media reports come with the record.
    if (errorID != 0 && !isToleratedStatusError(errorID)) return JobProgress::kUnknown;
    const uint32_t status = parseJobRecord(record).status;
    return status == kJobStatusWaiting || status == kJobStatusPrinting ? JobProgress::kUnderway
                                                                       : JobProgress::kEnded;
}

std::vector<uint32_t> jobsNotInQueue(const std::vector<uint32_t>& jobs, const uint8_t* reply,
                                     size_t size) {
    std::vector<uint32_t> ended;
    for (const uint32_t jobId : jobs) {
        bool queued = false;
        // The search stops at the first match or where fewer than 14 bytes remain. An empty reply
        // therefore reports all the jobs as ended, which is why a failed read must not be passed
        // in.
        for (size_t at = 0; !queued && at + kJobRecordSize <= size; at += kJobRecordSize)
            queued = parseJobRecord(reply + at).jobId == jobId;
        if (!queued) ended.push_back(jobId);
    }
    return ended;
}

std::vector<ErrorHistoryEntry> parseErrorHistory(const uint8_t* reply, size_t size) {
    std::vector<ErrorHistoryEntry> entries;
    for (size_t at = 0; at + kErrorHistoryRecordSize <= size; at += kErrorHistoryRecordSize) {
        const uint8_t* record = reply + at;
        // The low code byte alone marks an empty record; a set high byte does not make it count.
        // Later records are still examined, so gaps do not end the list.
        if (record[2] == 0) continue;
        ErrorHistoryEntry entry;
        entry.code = static_cast<uint16_t>(record[1] * 256 + record[2]);
        entry.type = record[0];
        entry.plane = record[3];
        entry.printNumber = host32(record + 4);
        entry.ribbonUsed = host32(record + 8);
        entry.paperUsed = host32(record + 12);
        entries.push_back(entry);
    }
    return entries;
}

// The length is checked before the byte is read, so a field filled to its end without a zero is
// not overrun.
std::string boundedText(const uint8_t* field, size_t maxLength) {
    size_t length = 0;
    while (length < maxLength && field[length] != 0) ++length;
    return std::string(reinterpret_cast<const char*>(field), length);
}

// The result has six elements even when fields are empty, so a version keeps its index: 0 is the
// standard text, 1 to 5 the printer-specific ones.
std::vector<std::string> parseVersions(const uint8_t* standardReply, const uint8_t* specificReply) {
    std::vector<std::string> versions;
    versions.push_back(boundedText(standardReply + kProductVersionOffset, kProductTextLength));
    for (size_t i = 0; i < kPrinterVersionCount; ++i) {
        versions.push_back(
            boundedText(specificReply + i * kPrinterVersionLength, kPrinterVersionLength));
    }
    return versions;
}

}  // namespace vrk
