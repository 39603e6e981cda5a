/*
 * Calls the client's commands against a loopback stream and compares each request byte for byte,
 * then checks what comes back: data in its several forms, refusals by the printer and the size of
 * the command buffer. The fixture installs a responder that answers the requests; tests that need
 * a particular answer remove it and queue their own before calling. Calls that are given an error
 * object report into it, and those without one throw.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <vector>

#include "lexanto/QWPBase.h"
#include "lexanto/tests/QWPTestHelpers.h"
#include "vrk/tests/support/LoopbackStream.h"

namespace vrk {
namespace {

using qwptest::Bytes;
using qwptest::queue;
using qwptest::request;
using qwptest::Response;

class QWPCommandSetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // defaultError outlives a single test and keeps the last error even after a later success,
        // so it is reset here.
        defaultError.clear();
        port.setResponder(qwptest::echoResponder());
    }

    // Declared before qwp because members are built in this order and the client is given the
    // stream on construction.
    LoopbackStream port;
    QWPRasterPrinter qwp{port, 0};
    QwpStatusRecord record{};
    Error error;
};

// The calls go through a QWPBase reference, so a case relies on nothing the raster printer adds.
// The expected bytes also show which arguments are sent at all: cancelJob with 1 appends the job
// id, while with 2 the same argument is left out and the data is empty.
struct FramingCase {
    const char* name;
    std::function<void(QWPBase&, QwpStatusRecord&, Error&)> call;
    Bytes expected;
};

// Every command of the set, as its bytes go out to a big-endian printer.
std::vector<FramingCase> framingCases() {
    // Static because the lambdas run after this function has returned, and because they can use
    // static locals without a capture.
    static uint8_t buffer[64];
    static uint32_t bytesRead;
    static uint32_t value;
    static std::vector<uint8_t> reply;
    // Array forms ask for at most this many bytes, which is the client's setting until
    // setMaxTransfer changes it; buffer forms ask for the size of the buffer passed in.
    constexpr uint32_t kMaxTransfer = 0x100000;
    return {
        {"cancelJob job id", [](QWPBase& q, auto& r, auto& e) { q.cancelJob(1, 7, r, e); },
         request(0x12, 1, 0, 0, 0, {0, 0, 0, 7})},
        {"cancelJob all", [](QWPBase& q, auto& r, auto& e) { q.cancelJob(2, 7, r, e); },
         request(0x12, 2, 0, 0, 0)},
        {"clear with value", [](QWPBase& q, auto& r, auto& e) { q.clear(3, 0x01020304, r, e); },
         request(0x0F, 3, 0, 0, 0, {1, 2, 3, 4})},
        {"clear", [](QWPBase& q, auto& r, auto& e) { q.clear(6, 0x01020304, r, e); },
         request(0x0F, 6, 0, 0, 0)},
        {"closeJob", [](QWPBase& q, auto& r, auto& e) { q.closeJob(r, e); },
         request(0x11, 0, 0, 0, 0)},
        {"exchange1F array",
         [](QWPBase& q, auto& r, auto& e) {
             q.exchange1F(2, 3, 4, Bytes{9, 8}, reply, r, e);
         },
         request(0x1F, 2, 3, 4, kMaxTransfer, {9, 8})},
        {"exchange1F buffer",
         [](QWPBase& q, auto& r, auto& e) {
             const uint8_t data[] = {7};
             q.exchange1F(5, 6, 7, data, 1, buffer, 32, bytesRead, r, e);
         },
         request(0x1F, 5, 6, 7, 32, {7})},
        {"sendSubCommand1E", [](QWPBase& q, auto& r, auto& e) { q.sendSubCommand1E(5, r, e); },
         request(0x1E, 5, 0, 0, 0)},
        {"sendSubCommand1D", [](QWPBase& q, auto& r, auto& e) { q.sendSubCommand1D(6, r, e); },
         request(0x1D, 6, 0, 0, 0)},
        {"getInputBufferSize",
         [](QWPBase& q, auto& r, auto& e) { q.getInputBufferSize(value, r, e); },
         {0x51, 0x57, 0x50, 0x31, 0x01, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0}},
        {"readValue02", [](QWPBase& q, auto& r, auto& e) { q.readValue02(value, r, e); },
         request(0x02, 0, 0, 0, 4)},
        {"readValue03", [](QWPBase& q, auto& r, auto& e) { q.readValue03(value, r, e); },
         request(0x03, 0, 0, 0, 4)},
        {"openJob", [](QWPBase& q, auto& r, auto& e) { q.openJob(value, r, e); },
         request(0x10, 0, 0, 0, 4)},
        {"readBlock0A array", [](QWPBase& q, auto& r, auto& e) { q.readBlock0A(reply, r, e); },
         request(0x0A, 0, 0, 0, kMaxTransfer)},
        {"readBlock0A buffer",
         [](QWPBase& q, auto& r, auto& e) { q.readBlock0A(buffer, 64, bytesRead, r, e); },
         request(0x0A, 0, 0, 0, 64)},
        {"readBlock09 array", [](QWPBase& q, auto& r, auto& e) { q.readBlock09(reply, r, e); },
         request(0x09, 0, 0, 0, kMaxTransfer)},
        {"readBlock09 buffer",
         [](QWPBase& q, auto& r, auto& e) { q.readBlock09(buffer, 64, bytesRead, r, e); },
         request(0x09, 0, 0, 0, 64)},
        {"readBlock07 array", [](QWPBase& q, auto& r, auto& e) { q.readBlock07(reply, r, e); },
         request(0x07, 0, 0, 0, kMaxTransfer)},
        {"readBlock07 buffer",
         [](QWPBase& q, auto& r, auto& e) { q.readBlock07(buffer, 64, bytesRead, r, e); },
         request(0x07, 0, 0, 0, 64)},
        {"readErrorHistory array",
         [](QWPBase& q, auto& r, auto& e) { q.readErrorHistory(2, reply, r, e); },
         request(0x0C, 2, 0, 0, kMaxTransfer)},
        {"readErrorHistory buffer",
         [](QWPBase& q, auto& r, auto& e) { q.readErrorHistory(3, buffer, 48, bytesRead, r, e); },
         request(0x0C, 3, 0, 0, 48)},
        {"readEventLog array", [](QWPBase& q, auto& r, auto& e) { q.readEventLog(reply, r, e); },
         request(0x08, 0, 0, 0, kMaxTransfer)},
        {"readEventLog buffer",
         [](QWPBase& q, auto& r, auto& e) { q.readEventLog(buffer, 64, bytesRead, r, e); },
         request(0x08, 0, 0, 0, 64)},
        {"readBlock04 array", [](QWPBase& q, auto& r, auto& e) { q.readBlock04(reply, r, e); },
         request(0x04, 0, 0, 0, kMaxTransfer)},
        {"readBlock04 buffer",
         [](QWPBase& q, auto& r, auto& e) { q.readBlock04(buffer, 64, bytesRead, r, e); },
         request(0x04, 0, 0, 0, 64)},
        {"readProductID array",
         [](QWPBase& q, auto& r, auto& e) { q.readProductID(0x80, reply, r, e); },
         request(0x13, 0x80, 0, 0, kMaxTransfer)},
        {"readProductID buffer",
         [](QWPBase& q, auto& r, auto& e) { q.readProductID(0, buffer, 64, bytesRead, r, e); },
         request(0x13, 0, 0, 0, 64)},
        {"readStatus header only",
         [](QWPBase& q, auto& r, auto& e) { q.readStatus(0, reply, r, e); },
         request(0x06, 0, 0, 0, 0)},
        {"readStatus array", [](QWPBase& q, auto& r, auto& e) { q.readStatus(5, reply, r, e); },
         request(0x06, 5, 0, 0, kMaxTransfer)},
        {"readStatus with data",
         [](QWPBase& q, auto& r, auto& e) {
             const uint8_t data[] = {0xA, 0xB, 0xC};
             q.readStatus(0x80, data, 3, buffer, 16, bytesRead, r, e);
         },
         request(0x06, 0x80, 0, 0, 16, {0xA, 0xB, 0xC})},
        {"readStatus buffer",
         [](QWPBase& q, auto& r, auto& e) { q.readStatus(0x81, buffer, 64, bytesRead, r, e); },
         request(0x06, 0x81, 0, 0, 64)},
        {"readBlock05 array", [](QWPBase& q, auto& r, auto& e) { q.readBlock05(reply, r, e); },
         request(0x05, 0, 0, 0, kMaxTransfer)},
        {"readBlock05 buffer",
         [](QWPBase& q, auto& r, auto& e) { q.readBlock05(buffer, 64, bytesRead, r, e); },
         request(0x05, 0, 0, 0, 64)},
        {"resetDevice", [](QWPBase& q, auto& r, auto& e) { q.resetDevice(1, r, e); },
         request(0x14, 1, 0, 0, 0)},
        {"resyncProtocol", [](QWPBase& q, auto& r, auto& e) { q.resyncProtocol(r, e); },
         request(0x3F, 0, 0, 0, 0)},
        {"writeSetting0B 16-bit value",
         [](QWPBase& q, auto& r, auto& e) {
             // Sub-command 1 takes a number in host order and sends the high byte first, so 0x1234
             // goes out as 12 34 on a little-endian host too. Sub-command 2 sends its bytes
             // untouched.
             const uint16_t host = 0x1234;
             q.writeSetting0B(1, 7, reinterpret_cast<const uint8_t*>(&host), 2, r, e);
         },
         request(0x0B, 1, 7, 0, 0, {0x12, 0x34})},
        {"writeSetting0B raw array",
         [](QWPBase& q, auto& r, auto& e) {
             q.writeSetting0B(2, 9, Bytes{1, 2, 3}, r, e);
         },
         request(0x0B, 2, 9, 0, 0, {1, 2, 3})},
        {"writeSetting0B empty array",
         [](QWPBase& q, auto& r, auto& e) { q.writeSetting0B(2, 0, Bytes{}, r, e); },
         request(0x0B, 2, 0, 0, 0)},
        {"setDateTime",
         [](QWPBase& q, auto& r, auto& e) {
             std::tm time{};
             // Years count from 1900 in std::tm, so 110 is 2010, sent as 07 DA. The month goes out
             // as the zero-based 2 that std::tm holds for March, and the daylight saving flag is
             // the last byte.
             time.tm_year = 110;
             time.tm_mon = 2;
             time.tm_mday = 5;
             time.tm_hour = 14;
             time.tm_min = 7;
             time.tm_sec = 9;
             time.tm_isdst = 1;
             q.setDateTime(time, r, e);
         },
         request(0x15, 0, 0, 0, 0, {0x07, 0xDA, 0x02, 0x05, 0x0E, 0x07, 0x09, 0x01})},
        {"writeData array",
         [](QWPBase& q, auto& r, auto& e) {
             q.writeData(Bytes{0x1B, 'L', 'X'}, r, e);
         },
         request(0x00, 0, 0, 0, 0, {0x1B, 'L', 'X'})},
        {"writeData nothing", [](QWPBase& q, auto& r, auto& e) { q.writeData(nullptr, 0, r, e); },
         request(0x00, 0, 0, 0, 0)},
    };
}

TEST_F(QWPCommandSetTest, EachCommandIsFramedByteExact) {
    for (const FramingCase& c : framingCases()) {
        SCOPED_TRACE(c.name);
        // Forgets the requests of earlier cases, so the first write seen below is the one from
        // this call.
        port.clearWritten();
        c.call(qwp, record, error);
        EXPECT_TRUE(error.isOK()) << std::hex << error.errorID();
        // Header and data must form one write. ASSERT because the next check reads element 0.
        ASSERT_EQ(port.writes().size(), 1u);
        EXPECT_EQ(port.writes()[0], c.expected);
        // Bytes left over would be taken for the header of the next answer, as the cases share one
        // stream.
        EXPECT_EQ(port.pendingInput(), 0u);
    }
}

TEST_F(QWPCommandSetTest, ReplyFormsDeliverTheData) {
    // The same four bytes serve three forms: as a big-endian number they are 0x0017FFF0, in an
    // array they replace the old content EE, and in a buffer of eight they set bytesRead to 4.
    port.setResponder(qwptest::echoResponder({0, 0x17, 0xFF, 0xF0}));

    uint32_t size = 0;
    qwp.getInputBufferSize(size, record);
    EXPECT_EQ(size, 0x0017FFF0u);

    std::vector<uint8_t> reply{0xEE};
    qwp.readProductID(0, reply, record);
    EXPECT_EQ(reply, (Bytes{0, 0x17, 0xFF, 0xF0}));

    uint8_t buffer[8] = {};
    uint32_t bytesRead = 0;
    qwp.readEventLog(buffer, sizeof buffer, bytesRead, record);
    EXPECT_EQ(bytesRead, 4u);
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{0, 0x17, 0xFF, 0xF0}));
}

TEST_F(QWPCommandSetTest, HeaderOnlyStatusLeavesTheReplyAlone) {
    port.setResponder(nullptr);
    // Sub-command 0 asks for no data, yet two bytes come. They are read off the stream and
    // dropped, while the state from the header still reaches the record.
    queue(port, Response(kQwpCmdReadStatus).state(0x05).data(Bytes{1, 2}));
    std::vector<uint8_t> reply{0xAB, 0xCD};
    qwp.readStatus(0, reply, record, error);
    EXPECT_TRUE(error.isOK());
    EXPECT_EQ(reply, (Bytes{0xAB, 0xCD}));
    EXPECT_EQ(record.state, 5u);
    EXPECT_EQ(port.pendingInput(), 0u);
}

TEST_F(QWPCommandSetTest, NoDataAnswerLeavesTheArrayAsItWas) {
    // With no data in the answer the old content stays, so the array alone does not tell a caller
    // whether something arrived.
    std::vector<uint8_t> reply{1, 2, 3};
    qwp.readEventLog(reply, record, error);
    EXPECT_TRUE(error.isOK());
    EXPECT_EQ(reply, (Bytes{1, 2, 3}));
}

TEST_F(QWPCommandSetTest, PrinterRefusalIsThrownWithItsSeverity) {
    port.setResponder(nullptr);
    queue(port, Response(kQwpCmdCloseJob).status(0x0203, 2));
    try {
        // Without an error argument the call throws. The printer's severity 2 becomes kSevUser,
        // and its status becomes the error number.
        qwp.closeJob(record);
        FAIL() << "closeJob did not throw";
    } catch (const Error& thrown) {
        EXPECT_EQ(thrown.errorID(), 0x0203u);
        EXPECT_EQ(thrown.severity(), Error::kSevUser);
        EXPECT_STREQ(thrown.component(), "QWP");
    }
}

TEST_F(QWPCommandSetTest, ShortSettingValueIsRefusedUnsent) {
    const uint8_t one = 1;
    // Sub-command 1 needs two bytes. Given one, the call stops before writing; going on would read
    // past the variable.
    qwp.writeSetting0B(1, 0, &one, 1, record, error);
    EXPECT_EQ(error.errorID(), kQwpErrInsufficientData);
    EXPECT_STREQ(error.description(), "Insufficient data.");
    EXPECT_TRUE(port.written().empty());
}

TEST_F(QWPCommandSetTest, EndingAJobShrinksTheCommandBufferAgain) {
    class Inspected : public QWPRasterPrinter {
      public:
        using QWPRasterPrinter::QWPRasterPrinter;
        size_t commandBufferSize() const { return m_commandBuffer.size(); }
    };
    Inspected client(port, 0);
    // 10000 bytes plus the 16-byte header make 10016, beyond the 4096 the buffer goes back to when
    // a job ends.
    client.writeData(Bytes(10000, 0x42), record, error);
    EXPECT_EQ(client.commandBufferSize(), 10016u);
    EXPECT_EQ(port.writes().back().size(), 10016u);
    client.closeJob(record, error);
    EXPECT_EQ(client.commandBufferSize(), 4096u);

    // Grows the buffer once more, to 5016, since otherwise 4096 would merely be left from closeJob
    // and prove nothing about cancelJob.
    client.writeData(Bytes(5000, 0x42), record, error);
    client.cancelJob(0, 0, record, error);
    EXPECT_EQ(client.commandBufferSize(), 4096u);
}

}  // namespace
}  // namespace vrk
