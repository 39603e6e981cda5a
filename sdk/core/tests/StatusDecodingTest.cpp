/*
 * Checks the decoding of printer state, job, media, history and version replies against hand-built
 * byte buffers. Numbers are copied into the buffers with memcpy, in host order, just as the
 * parsers read them, while error codes are set byte by byte. Tables of cases cover the decisions
 * that depend on an error code, above all when a job may be taken as ended.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "sdk/core/StatusDecoding.h"
#include "vrk/Error.h"

namespace vrk {
namespace {

TEST(StatusDecodingTest, PrinterStateAndErrors) {
    struct Case {
        uint8_t stateHigh, state;
        uint32_t condition, errorID;
        uint32_t status, shownCondition;
    };
    // The cases worth noting: state 10 reads as idle and 11 as standby, a high nibble of 2
    // outweighs state 1, and off-line keeps its condition of 0x0203 where the other errors put
    // their own code in its place.
    const Case cases[] = {
        {0, 0, 0, 0, kPrinterStatusIdle, 0},
        {0, 2, 0x0103, 0, kPrinterStatusPrinting, 0x0103},
        {0, 9, 0, 0, kPrinterStatusTempOutRange, 0},
        {1, 10, 0, 0, kPrinterStatusIdle, 0},
        {0, 11, 0, 0, kPrinterStatusStandby, 0},
        {2, 1, 0, 0, kPrinterStatusStandby, 0},
        {0, 0, 0x0203, kPrinterOffLine, kPrinterStatusOCPInUse, 0x0203},
        {0, 0, 0, 0x2001, kPrinterStatusError, 0x2001},
        {0, 0, 0, kStatusNotOpen, kPrinterStatusError, kStatusNotOpen},
    };
    for (const Case& c : cases) {
        const PrinterStatus status =
            decodePrinterStatus(c.stateHigh, c.state, c.condition, c.errorID);
        EXPECT_EQ(status.status, c.status) << int(c.stateHigh) << "/" << int(c.state);
        EXPECT_EQ(status.condition, c.shownCondition) << int(c.stateHigh) << "/" << int(c.state);
    }
}

// Builds a queue reply of 14-byte records, with id and status set and the other bytes zero. With
// one pair it also serves as the reply to a single job status read.
std::vector<uint8_t> queueReply(std::initializer_list<std::pair<uint32_t, uint8_t>> jobs) {
    std::vector<uint8_t> reply;
    for (const auto& [id, status] : jobs) {
        std::array<uint8_t, kJobRecordSize> record{};
        std::memcpy(record.data(), &id, 4);
        record[4] = status;
        reply.insert(reply.end(), record.begin(), record.end());
    }
    return reply;
}

// A job is known to have ended only from an answer of the printer: its status, or
// the printer no longer knowing it. A read whose answer was lost or came corrupt,
// or a protocol error, shows nothing, whatever the zeroed record would read.
TEST(StatusDecodingTest, OnlyAnAnswerShowsThatAJobEnded) {
    // The rows with status 0 and an error show that the error is judged first: a zeroed record
    // would read as waiting, yet 0x0204 gives kEnded and the lost answers give kUnknown.
    const struct {
        uint32_t errorID;
        uint8_t status;
        JobProgress progress;
    } cases[] = {
        {0, kJobStatusWaiting, JobProgress::kUnderway},
        {0, kJobStatusPrinting, JobProgress::kUnderway},
        {0, 2, JobProgress::kEnded},
        {0, kJobStatusError, JobProgress::kEnded},
        {0, 4, JobProgress::kEnded},
        {0x2002, kJobStatusPrinting, JobProgress::kUnderway},  // paper out, told with the record
        {0x0504, kJobStatusWaiting, JobProgress::kUnderway},   // cover open
        {kInvalidJobId, 0, JobProgress::kEnded},               // the printer knows it no more
        {0x8002, 0, JobProgress::kUnknown},                    // no answer
        {0x8003, 0, JobProgress::kUnknown},                    // bad signature
        {0x8004, 0, JobProgress::kUnknown},                    // bad echo
        {0x8007, 0, JobProgress::kUnknown},                    // answer short of its data
        {0xFF04, 0, JobProgress::kUnknown},                    // protocol error
    };
    for (const auto& c : cases) {
        const auto record = queueReply({{7, c.status}});
        EXPECT_EQ(jobProgressFromRead(c.errorID, record.data()), c.progress)
            << std::hex << c.errorID << " status " << int(c.status);
    }
}

TEST(StatusDecodingTest, LostAnswersAreTheClientsOwnCodes) {
    for (const uint32_t lost : {0x8002u, 0x8003u, 0x8004u, 0x8005u, 0x8006u, 0x8007u})
        EXPECT_TRUE(answerLost(lost)) << std::hex << lost;
    // 0x8008 lies just past the range of lost answers. 0 is success, and the rest are codes
    // outside the client's range, so they do tell what the printer did.
    for (const uint32_t told : {0u, 0x0105u, 0x0203u, 0x0204u, 0x0502u, 0xFF04u, 0xFFFFu, 0x8008u})
        EXPECT_FALSE(answerLost(told)) << std::hex << told;
}

// The jobs a whole queue reply no longer holds have ended, whatever their number;
// a record cut short holds no job.
TEST(StatusDecodingTest, JobsNotInTheQueueHaveEnded) {
    const auto queue = queueReply({{4, 1}, {5, 0}, {9, 0}});
    // Jobs 1 and 6 are missing from the queue; the result keeps the order of the list that was
    // asked about.
    EXPECT_EQ(jobsNotInQueue({1, 4, 5, 6, 9}, queue.data(), queue.size()),
              (std::vector<uint32_t>{1, 6}));
    // One byte less leaves 41 bytes: the records at 0 and 14 are whole, the one at 28 would need
    // 42. Job 9 therefore counts as gone, which shows why a reply must be complete.
    EXPECT_EQ(jobsNotInQueue({4, 9}, queue.data(), queue.size() - 1), std::vector<uint32_t>{9});
    EXPECT_EQ(jobsNotInQueue({}, queue.data(), queue.size()), std::vector<uint32_t>{});
    std::vector<uint32_t> many;
    for (uint32_t id = 1; id <= 300; ++id) many.push_back(id);
    // Ids 4, 5 and 9 are the three that remain queued, so 300 - 3 = 297 have ended.
    EXPECT_EQ(jobsNotInQueue(many, queue.data(), queue.size()).size(), 297u);
}

TEST(StatusDecodingTest, ToleratedCategories) {
    // Both bytes of the code matter for its meaning, but tolerance looks at the high one: 0x05 and
    // 0x20 pass, 0x80 and 0x04 do not.
    EXPECT_TRUE(isToleratedStatusError(0x0503));
    EXPECT_TRUE(isToleratedStatusError(0x2001));
    EXPECT_FALSE(isToleratedStatusError(0x8002));
    EXPECT_FALSE(isToleratedStatusError(0x0401));
}

TEST(StatusDecodingTest, JobRecordReadsCodeByteByByte) {
    std::array<uint8_t, kJobRecordSize> record{};
    const uint32_t id = 77;
    // Three different values, so that fields read from each other's offsets would be noticed.
    const uint16_t page = 1, copy = 2, printed = 3;
    std::memcpy(record.data(), &id, 4);
    record[4] = kJobStatusError;
    // High byte first, so the expected code is 0x2005; a plain 16-bit read on a little-endian host
    // would give 0x0520.
    record[6] = 0x20;
    record[7] = 0x05;
    std::memcpy(record.data() + 8, &page, 2);
    std::memcpy(record.data() + 10, &copy, 2);
    std::memcpy(record.data() + 12, &printed, 2);
    const JobStatusRecord job = parseJobRecord(record.data());
    EXPECT_EQ(job.jobId, 77u);
    EXPECT_EQ(job.status, kJobStatusError);
    EXPECT_EQ(job.errorCode, 0x2005);
    EXPECT_EQ(job.pagePrinting, 1);
    EXPECT_EQ(job.copyPrinting, 2);
    EXPECT_EQ(job.copiesPrinted, 3);
}

TEST(StatusDecodingTest, MediaReplyTakesEachNumberFromItsOwnField) {
    std::array<uint8_t, kMediaReplySize> reply{};
    const uint16_t ribbon = 3, media = 0x0102;
    // The value 0x00010203 has four different bytes, so a read that is shifted or too narrow
    // cannot match it by chance.
    const uint32_t ribbonLeft = 0x00010203, paperLeft = 1188;
    std::memcpy(reply.data(), &ribbon, 2);
    std::memcpy(reply.data() + 2, &media, 2);
    reply[4] = 0xEE;  // bytes 4 to 7 carry nothing the host reads
    std::memcpy(reply.data() + 8, &ribbonLeft, 4);
    std::memcpy(reply.data() + 12, &paperLeft, 4);
    const MediaStatusRecord parsed = parseMediaReply(reply.data());
    EXPECT_EQ(parsed.ribbonCode, 3);
    EXPECT_EQ(parsed.mediaCode, 0x0102);
    EXPECT_EQ(parsed.ribbonRemaining, 0x00010203u);
    EXPECT_EQ(parsed.paperRemaining, 1188u);
}

TEST(StatusDecodingTest, ErrorHistorySkipsRecordsWithZeroLowCodeByte) {
    std::array<uint8_t, kErrorHistoryRecords * kErrorHistoryRecordSize> reply{};
    reply[0] = 1;
    reply[1] = 0x05;
    reply[2] = 0x00;  // empty although the high byte is set
    // The second record starts at byte 16. It must come out as entry 0, since the empty first
    // record leaves no gap in the result.
    uint8_t* second = reply.data() + 16;
    second[0] = 2;
    second[1] = 0x20;
    second[2] = 0x01;
    second[3] = 3;
    const uint32_t prints = 1234;
    std::memcpy(second + 4, &prints, 4);
    const auto entries = parseErrorHistory(reply.data(), reply.size());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].code, 0x2001);
    EXPECT_EQ(entries[0].type, 2);
    EXPECT_EQ(entries[0].plane, 3);
    EXPECT_EQ(entries[0].printNumber, 1234u);

    // Setting the low code byte in all 32 records, the first included, makes each of them count,
    // even those whose other bytes are zero.
    for (size_t i = 0; i < kErrorHistoryRecords; ++i) reply[i * 16 + 2] = 1;
    EXPECT_EQ(parseErrorHistory(reply.data(), reply.size()).size(), 32u);
}

TEST(StatusDecodingTest, VersionsAreSixBoundedTexts) {
    std::array<uint8_t, kProductIdSize> standard{};
    std::array<uint8_t, kPrinterVersionsSize> specific{};
    // A field with no terminator must stop at its 64 characters, which here is also the end of the
    // 256-byte buffer.
    std::memset(standard.data() + kProductVersionOffset, 'V', kProductTextLength);  // no zero
    std::memcpy(specific.data(), "1.02", 4);
    // Fills bytes 12 to 23 without a zero, so an unbounded read would go on into the "C" at byte
    // 24.
    std::memset(specific.data() + 12, 'B', 12);  // runs into the next field
    std::memcpy(specific.data() + 24, "C", 1);
    const auto versions = parseVersions(standard.data(), specific.data());
    ASSERT_EQ(versions.size(), 6u);
    EXPECT_EQ(versions[0], std::string(64, 'V'));
    EXPECT_EQ(versions[1], "1.02");
    EXPECT_EQ(versions[2], std::string(12, 'B'));
    EXPECT_EQ(versions[3], "C");
    // The last two fields are all zero and give empty texts instead of being left out, which keeps
    // the count at six.
    EXPECT_EQ(versions[4], "");
    EXPECT_EQ(versions[5], "");
}

}  // namespace
}  // namespace vrk
