/*
 * Checks the commands of QWPTallwind other than the diagnostic ones, using a loopback port that
 * either echoes or plays back queued responses. Requests are compared byte by byte, and replies
 * are checked for which parts are swapped from big-endian into host order and which are passed
 * through. Each queued response serves one call, so it has to be queued before the call that reads
 * it. Expected host bytes are mostly written out in little-endian order, so these tables hold on a
 * little-endian machine.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "lexanto/tests/QWPTestHelpers.h"
#include "tallwind/QWPTallwind.h"
#include "vrk/tests/support/LoopbackStream.h"

namespace vrk {
namespace {

using qwptest::Bytes;
using qwptest::queue;
using qwptest::request;
using qwptest::Response;

class QWPTallwindTest : public ::testing::Test {
  protected:
    // defaultError is shared between tests, so whatever an earlier one left in it is wiped first.
    void SetUp() override { defaultError.clear(); }

    LoopbackStream port;
    QWPTallwind qwp{port};
    QwpStatusRecord record{};
    Error error;
};

TEST_F(QWPTallwindTest, SwitchedOffOperationsDoNothingAtAll) {
    using Call = std::function<void(QWPTallwind&, QwpStatusRecord&, Error&)>;
    // Static storage lets the lambdas below use these without capturing them. The odd starting
    // values make any write by a switched-off call visible at the end.
    static uint8_t buffer[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    static uint32_t count = 1234;
    static uint32_t value = 5678;
    static std::vector<uint8_t> reply{7, 7};
    // The clear with four arguments is switched off, while the one without the second number still
    // sends its command, as ClearSendsTheHistoryType shows.
    const Call calls[] = {
        [](QWPTallwind& q, auto& r, auto& e) { q.clear(3, 1, r, e); },
        [](QWPTallwind& q, auto& r, auto& e) { q.exchange1F(1, 2, 3, Bytes{1}, reply, r, e); },
        [](QWPTallwind& q, auto& r, auto& e) {
            q.exchange1F(1, 2, 3, nullptr, 0, buffer, 8, count, r, e);
        },
        [](QWPTallwind& q, auto& r, auto& e) { q.sendSubCommand1E(1, r, e); },
        [](QWPTallwind& q, auto& r, auto& e) { q.sendSubCommand1D(1, r, e); },
        [](QWPTallwind& q, auto& r, auto& e) { q.readValue02(value, r, e); },
        [](QWPTallwind& q, auto& r, auto& e) { q.readValue03(value, r, e); },
        [](QWPTallwind& q, auto& r, auto& e) { q.readBlock0A(reply, r, e); },
        [](QWPTallwind& q, auto& r, auto& e) { q.readBlock0A(buffer, 8, count, r, e); },
        [](QWPTallwind& q, auto& r, auto& e) { q.readBlock09(reply, r, e); },
        [](QWPTallwind& q, auto& r, auto& e) { q.readBlock09(buffer, 8, count, r, e); },
        [](QWPTallwind& q, auto& r, auto& e) { q.readBlock07(reply, r, e); },
        [](QWPTallwind& q, auto& r, auto& e) { q.readBlock07(buffer, 8, count, r, e); },
    };
    // Both sinks hold an old error: a switched-off call neither clears nor throws it.
    defaultError.set(nullptr, 0, "QWP", 0x8002, Error::kSevFatal, nullptr);
    error.set(nullptr, 0, "QWP", 0x0503, Error::kSevUser, nullptr);
    record.state = 6;
    // The lambdas have no names, so a failure is traced by its position in calls.
    int index = 0;
    for (const Call& call : calls) {
        SCOPED_TRACE(index++);
        EXPECT_NO_THROW(call(qwp, record, error));
        // A sink of defaultError makes a reported failure throw, so the old error in it would
        // surface here if the call looked at it.
        EXPECT_NO_THROW(call(qwp, record, defaultError));
    }
    EXPECT_TRUE(port.written().empty());
    EXPECT_EQ(error.errorID(), 0x0503u);
    EXPECT_EQ(defaultError.errorID(), 0x8002u);
    EXPECT_EQ(record.state, 6u);
    EXPECT_EQ(value, 5678u);
    EXPECT_EQ(count, 1234u);
    EXPECT_EQ(reply, (Bytes{7, 7}));
}

// The job id 7 goes out as four big-endian data bytes, whereas the reset carries no data at all.
TEST_F(QWPTallwindTest, KeptBaseCommandsStillWork) {
    port.setResponder(qwptest::echoResponder());
    qwp.cancelJob(1, 7, record, error);
    qwp.resetDevice(1, record, error);
    EXPECT_TRUE(error.isOK());
    ASSERT_EQ(port.writes().size(), 2u);
    EXPECT_EQ(port.writes()[0], request(0x12, 1, 0, 0, 0, {0, 0, 0, 7}));
    EXPECT_EQ(port.writes()[1], request(0x14, 1, 0, 0, 0));
}

// Type 3 is followed by four zero bytes of data, and type 5 by none.
TEST_F(QWPTallwindTest, ClearSendsTheHistoryType) {
    port.setResponder(qwptest::echoResponder());
    qwp.clear(5, record, error);
    qwp.clear(3, record, error);
    EXPECT_TRUE(error.isOK());
    ASSERT_EQ(port.writes().size(), 2u);
    EXPECT_EQ(port.writes()[0], request(0x0F, 5, 0, 0, 0));
    EXPECT_EQ(port.writes()[1], request(0x0F, 3, 0, 0, 0, {0, 0, 0, 0}));
}

// The type is cut to its low byte, so 0x103 goes out as 3, and the two copies become the 16-bit
// value 0, 2. The four reply bytes 00 00 01 2C are read as big-endian 300, replacing the 99 set
// beforehand.
TEST_F(QWPTallwindTest, TestPrintSendsCopiesAndReturnsTheJobId) {
    queue(port, Response(kQwpCmdTestPrint, 0, 3).data(Bytes{0, 0, 0x01, 0x2C}));
    uint32_t jobId = 99;
    qwp.testPrint(0x103, 2, jobId, record, error);
    EXPECT_TRUE(error.isOK()) << std::hex << error.errorID();
    EXPECT_EQ(port.written(), request(0x82, 0, 3, 0, 4, {0, 2}));
    EXPECT_EQ(jobId, 300u);
}

// --- status conversions ---

TEST_F(QWPTallwindTest, JobStatusTakesTheJobIdAndComesBackInHostOrder) {
    // A job record is 14 bytes: a 32-bit id, four single bytes and three 16-bit numbers. The 15th
    // byte, 0xEE, lies behind the record and must arrive unchanged.
    queue(
        port,
        Response(kQwpCmdReadStatus, 3).data(Bytes{0, 0, 0, 5, 1, 2, 3, 4, 0, 1, 0, 2, 0, 3, 0xEE}));
    // The caller passes the id in host order, and readStatus turns it into 0, 0, 0, 5 on the wire.
    const uint32_t jobId = 5;
    uint8_t buffer[15] = {};
    uint32_t bytesRead = 0;
    qwp.readStatus(3, reinterpret_cast<const uint8_t*>(&jobId), sizeof jobId, buffer, sizeof buffer,
                   bytesRead, record, error);

    EXPECT_TRUE(error.isOK());
    EXPECT_EQ(port.written(), request(0x06, 3, 0, 0, 15, {0, 0, 0, 5}));
    ASSERT_EQ(bytesRead, 15u);
    uint32_t id;
    uint16_t numbers[3];
    // Copying out avoids reading wider types through a byte buffer that may not be aligned for
    // them.
    std::memcpy(&id, buffer, 4);
    std::memcpy(numbers, buffer + 8, 6);
    EXPECT_EQ(id, 5u);
    EXPECT_EQ(Bytes(buffer + 4, buffer + 8), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(numbers[0], 1);
    EXPECT_EQ(numbers[1], 2);
    EXPECT_EQ(numbers[2], 3);
    EXPECT_EQ(buffer[14], 0xEE);
}

// Two bytes cannot hold the 32-bit id, so the call stops before sending and resets bytesRead from
// 7 to 0.
TEST_F(QWPTallwindTest, JobStatusWithoutAWholeJobIdIsRefusedUnsent) {
    const uint8_t shortId[] = {5, 0};
    uint8_t buffer[16];
    uint32_t bytesRead = 7;
    qwp.readStatus(3, shortId, sizeof shortId, buffer, sizeof buffer, bytesRead, record, error);
    EXPECT_EQ(error.errorID(), kQwpErrInsufficientData);
    EXPECT_EQ(bytesRead, 0u);
    EXPECT_TRUE(port.written().empty());
}

TEST_F(QWPTallwindTest, StatusReplyConversionsByType) {
    struct Case {
        const char* name;
        uint32_t type;
        Bytes wire;
        Bytes host;
    };
    // The queue reply has 30 bytes, which make two entries of 14, and the last two bytes are left
    // as they came. The media record is four 16-bit and two 32-bit values, 16 bytes in all, so its
    // 17th byte stays too. A media reply shorter than the record is not converted even in part.
    const Case cases[] = {
        {"queue: whole 14-byte entries only",
         5,
         {0,    0,   0, 1, 9, 9, 9, 9, 0, 2, 0, 3, 0, 4,  //
          0,    0,   1, 0, 8, 8, 8, 8, 1, 0, 2, 0, 3, 0,  //
          0xAB, 0xCD},
         {1,    0,   0, 0, 9, 9, 9, 9, 2, 0, 3, 0, 4, 0,  //
          0,    1,   0, 0, 8, 8, 8, 8, 0, 1, 0, 2, 0, 3,  //
          0xAB, 0xCD}},
        {"media",
         0x40,
         {0, 1, 0, 2, 0, 3, 0, 4, 0, 0, 0, 5, 0, 0, 0, 6, 0x77},
         {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 0, 0, 6, 0, 0, 0, 0x77}},
        {"media shorter than its record", 0x40, {0, 1, 0, 2}, {0, 1, 0, 2}},
        {"firmware update", 0x82, {0x12, 0x34, 0x56, 0x78}, {0x34, 0x12, 0x78, 0x56}},
        {"job shorter than its record", 3, Bytes(13, 1), Bytes(13, 1)},
        {"command status unchanged", 4, {0, 1, 0, 2, 1, 0, 0, 0}, {0, 1, 0, 2, 1, 0, 0, 0}},
        {"sensors unchanged", 0x80, {0, 1, 0, 2}, {0, 1, 0, 2}},
        {"installed media unchanged", 0x81, {0, 1, 0, 2}, {0, 1, 0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        queue(port, Response(kQwpCmdReadStatus, static_cast<uint8_t>(c.type)).data(c.wire));
        std::vector<uint8_t> reply;
        qwp.readStatus(c.type, reply, record, error);
        EXPECT_TRUE(error.isOK());
        EXPECT_EQ(reply, c.host);

        // The vector overload has used up the first response, so the buffer overload needs one of
        // its own.
        queue(port, Response(kQwpCmdReadStatus, static_cast<uint8_t>(c.type)).data(c.wire));
        uint8_t buffer[64];
        uint32_t bytesRead = 0;
        qwp.readStatus(c.type, buffer, sizeof buffer, bytesRead, record, error);
        EXPECT_EQ(Bytes(buffer, buffer + bytesRead), c.host);
    }
}

// The conversion has to happen before the error is thrown, because the printer can send data along
// with a failure and the caller may still look at it. The reply vector lives outside the try block
// for that reason.
TEST_F(QWPTallwindTest, FailedStatusWithDefaultSinkStillConvertsWhatCame) {
    queue(port, Response(kQwpCmdReadStatus, 0x40)
                    .status(0x2001, 2)
                    .data(Bytes{0, 1, 0, 2, 0, 3, 0, 4, 0, 0, 0, 5, 0, 0, 0, 6}));
    std::vector<uint8_t> reply;
    try {
        qwp.readStatus(0x40, reply, record);
        FAIL() << "readStatus did not throw";
    } catch (const Error& thrown) {
        EXPECT_EQ(thrown.errorID(), 0x2001u);
        EXPECT_EQ(thrown.severity(), Error::kSevUser);
    }
    EXPECT_EQ(reply, (Bytes{1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 0, 0, 6, 0, 0, 0}));
}

// With no new data the old contents must be neither cleared nor converted. Converting them for
// type 0x82 would turn 12 34 56 78 into 34 12 78 56.
TEST_F(QWPTallwindTest, StatusWithoutFreshDataLeavesTheCallersArrayAlone) {
    queue(port, Response(kQwpCmdReadStatus, 0x82));
    std::vector<uint8_t> reply{0x12, 0x34, 0x56, 0x78};
    qwp.readStatus(0x82, reply, record, error);
    EXPECT_EQ(reply, (Bytes{0x12, 0x34, 0x56, 0x78}));

    // Nothing at all came back: the same.
    qwp.readStatus(0x82, reply, record, error);
    EXPECT_EQ(error.errorID(), kQwpErrNoTransfer);
    EXPECT_EQ(reply, (Bytes{0x12, 0x34, 0x56, 0x78}));
}

// --- error history ---

Bytes historyEntries(size_t count) {
    Bytes bytes;
    for (size_t i = 0; i < count; ++i) {
        bytes.insert(bytes.end(), {0xA0, 0xA1, 0xA2, 0xA3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3});
    }
    return bytes;
}

// A complete history is 32 entries, or 512 bytes. With 31 entries, 496 bytes, the reply comes back
// exactly as it was sent, with not even its whole entries converted.
TEST_F(QWPTallwindTest, ErrorHistoryIsConvertedOnlyWhenComplete) {
    const Bytes host{0xA0, 0xA1, 0xA2, 0xA3, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};

    queue(port, Response(kQwpCmdReadErrorHistory, 1).data(historyEntries(31)));
    std::vector<uint8_t> reply;
    qwp.readErrorHistory(1, reply, record, error);
    EXPECT_EQ(reply, historyEntries(31));

    queue(port, Response(kQwpCmdReadErrorHistory, 2).data(historyEntries(32)));
    qwp.readErrorHistory(2, reply, record, error);
    // The loop below indexes up to byte 512, so a shorter reply has to end the test here.
    ASSERT_EQ(reply.size(), 512u);
    for (size_t entry = 0; entry < 32; ++entry) {
        ASSERT_EQ(Bytes(reply.begin() + entry * 16, reply.begin() + entry * 16 + 16), host)
            << entry;
    }

    // The room of 600 is larger than a history, so completeness must be judged by the 512 bytes
    // received. The last entry, at 496, shows that the conversion reaches the end.
    std::vector<uint8_t> buffer(600);
    uint32_t bytesRead = 0;
    queue(port, Response(kQwpCmdReadErrorHistory, 3).data(historyEntries(32)));
    qwp.readErrorHistory(3, buffer.data(), 600, bytesRead, record, error);
    EXPECT_EQ(bytesRead, 512u);
    EXPECT_EQ(Bytes(buffer.begin() + 496, buffer.begin() + 512), host);

    // Types outside 1 to 3 come back as they came.
    queue(port, Response(kQwpCmdReadErrorHistory, 4).data(historyEntries(32)));
    qwp.readErrorHistory(4, reply, record, error);
    EXPECT_EQ(reply, historyEntries(32));
}

}  // namespace
}  // namespace vrk
