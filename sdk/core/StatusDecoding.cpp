#include "sdk/core/StatusDecoding.h"

#include <cstring>

namespace vrk {

namespace {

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
        result.status = state > 9 ? uint32_t{kPrinterStatusIdle} : uint32_t{state};
    }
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
    job.errorCode = static_cast<uint16_t>(record[6] * 256 + record[7]);
    job.pagePrinting = host16(record + 8);
    job.copyPrinting = host16(record + 10);
    job.copiesPrinted = host16(record + 12);
    return job;
}

uint32_t openJobInQueue(const uint8_t* reply, size_t size) {
    uint32_t open = 0;
    for (size_t at = 0; at + kJobRecordSize <= size; at += kJobRecordSize) {
        const JobStatusRecord job = parseJobRecord(reply + at);
        if (job.status == kJobStatusWaiting) open = job.jobId;
    }
    return open;
}

std::vector<ErrorHistoryEntry> parseErrorHistory(const uint8_t* reply, size_t size) {
    std::vector<ErrorHistoryEntry> entries;
    for (size_t at = 0; at + kErrorHistoryRecordSize <= size; at += kErrorHistoryRecordSize) {
        const uint8_t* record = reply + at;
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

std::string boundedText(const uint8_t* field, size_t maxLength) {
    size_t length = 0;
    while (length < maxLength && field[length] != 0) ++length;
    return std::string(reinterpret_cast<const char*>(field), length);
}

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
