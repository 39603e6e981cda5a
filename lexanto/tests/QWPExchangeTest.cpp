/*
 * Checks exchanges in detail: answers are placed in a loopback stream in the order the client will
 * read them, a command is called, and then the error, status record, trace, written requests and
 * unread input are compared. With no responder installed, a missing answer means end of file, so
 * number and order of the queued answers are part of each case. Several tests send a second
 * command, because the client is only in step if the next answer is read from its first byte. They
 * cover resynchronisation, out-of-band messages, broken transfers, oversized replies and both ways
 * of reporting errors.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "lexanto/QWPBase.h"
#include "lexanto/tests/QWPTestHelpers.h"
#include "vrk/tests/support/LoopbackStream.h"

namespace vrk {
namespace {

using qwptest::answerInTurn;
using qwptest::Bytes;
using qwptest::queue;
using qwptest::queueBytes;
using qwptest::request;
using qwptest::Response;
using Client = qwptest::Traced<QWPRasterPrinter>;

// Severity is checked along with the number because it can be the only difference, as when 0xFF04
// arrives first as fatal and then as retry.
void expectError(const Error& error, uint32_t errorID, uint32_t severity) {
    EXPECT_EQ(error.errorID(), errorID) << std::hex << "got 0x" << error.errorID();
    EXPECT_EQ(error.severity(), severity);
    EXPECT_STREQ(error.component(), "QWP");
}

// The requests the client writes around a protocol error.
const Bytes kCloseJobRequest = request(0x11, 0, 0, 0, 0);
const Bytes kResyncRequest = request(0x3F, 0, 0, 0, 0);
using Writes = std::vector<Bytes>;

// Compares all bytes, so fields added to the record later are covered as well. A rejected header
// must leave the record like this, without half-decoded values.
bool recordIsZero(const QwpStatusRecord& record) {
    static const QwpStatusRecord zero{};
    return std::memcmp(&record, &zero, sizeof record) == 0;
}

class QWPExchangeTest : public ::testing::Test {
  protected:
    void SetUp() override { defaultError.clear(); }

    LoopbackStream port;
    // Built on port, so it has to stay declared after it. The tracing wrapper collects text lines
    // in trace and raw bytes in dumps.
    Client qwp{port, 0};
    QwpStatusRecord record{};
    Error error;
};

TEST_F(QWPExchangeTest, HeaderAndDataGoOutInOneWrite) {
    queue(port, Response(kQwpCmdWriteData));
    const Bytes data{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    qwp.writeData(data, record, error);

    EXPECT_TRUE(error.isOK());
    ASSERT_EQ(port.writes().size(), 1u);
    // 16 header bytes and 10 of data. Bytes 12 to 15 of the header hold the data length, most
    // significant byte first, here 0A.
    ASSERT_EQ(port.writes()[0].size(), 26u);
    EXPECT_EQ(port.writes()[0], request(0x00, 0, 0, 0, 0, data));
    EXPECT_EQ(Bytes(port.writes()[0].begin() + 12, port.writes()[0].begin() + 16),
              (Bytes{0, 0, 0, 0x0A}));
}

TEST_F(QWPExchangeTest, WithoutOneWriteHeaderAndDataAreSeparateWrites) {
    qwp.setOneWrite(false);
    queue(port, Response(kQwpCmdWriteData));
    const Bytes data{0xAA, 0xBB, 0xCC};
    qwp.writeData(data, record, error);

    EXPECT_TRUE(error.isOK());
    ASSERT_EQ(port.writes().size(), 2u);
    const Bytes whole = request(0x00, 0, 0, 0, 0, data);
    EXPECT_EQ(port.writes()[0], Bytes(whole.begin(), whole.begin() + 16));
    EXPECT_EQ(port.writes()[1], data);
}

TEST_F(QWPExchangeTest, LittleEndianDeviceGetsLengthsInItsOwnOrder) {
    LoopbackStream littlePort;
    QWPRasterPrinter little(littlePort, 1);
    Bytes answer = Response(kQwpCmdGetInputBufferSize).bytes();
    // A little-endian device sends its magic and length as little-endian numbers.
    std::memcpy(answer.data(), "1PWQ", 4);
    // A response header has 20 bytes with the data length in the last four, so these are cut off
    // and put back as 4 in little-endian order. The value follows as 78 56 34 12 and has to come
    // out as 0x12345678.
    answer.resize(16);
    answer.insert(answer.end(), {4, 0, 0, 0, 0x78, 0x56, 0x34, 0x12});
    queueBytes(littlePort, answer);

    uint32_t size = 0;
    little.getInputBufferSize(size, record, error);

    EXPECT_TRUE(error.isOK()) << std::hex << error.errorID();
    EXPECT_EQ(size, 0x12345678u);
    EXPECT_EQ(littlePort.written(),
              (Bytes{'1', 'P', 'W', 'Q', 1, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(QWPExchangeTest, GoodExchangeTracesItsExactTexts) {
    queue(port, Response(kQwpCmdGetInputBufferSize).data(Bytes{0, 0x17, 0xFF, 0xF0}));
    uint32_t size = 0;
    qwp.getInputBufferSize(size, record, error);

    EXPECT_EQ(size, 0x0017FFF0u);
    const std::vector<std::string> expected{
        "sendCmd(cmd=0X01,subcmd=0X00,p1=0X00,p2=0X00,len=0X00000000,maxread=0X00000004)\n",
        "Command header to printer: \n",
        "[16 bytes]",
        "Response header from printer:\n",
        "[20 bytes]",
        "Response data from printer:\n",
        "[4 bytes]",
    };
    // Compares the full list, so an added, missing or reordered trace line fails. A dump also
    // leaves its size in the trace, which fixes its place among the texts.
    EXPECT_EQ(qwp.trace, expected);
    EXPECT_EQ(qwp.dumps[0], request(0x01, 0, 0, 0, 4));
    // Headers are traced as they crossed the wire.
    const Bytes answer = Response(1).data(Bytes{0, 0x17, 0xFF, 0xF0}).bytes();
    EXPECT_EQ(qwp.dumps[1], Bytes(answer.begin(), answer.begin() + 20));
    EXPECT_EQ(qwp.dumps[2], (Bytes{0, 0x17, 0xFF, 0xF0}));
}

// The SDK's log names the request header differently: every header it writes,
// the resynchronisation's and the repeated command's included, carries its label.
TEST_F(QWPExchangeTest, RequestHeaderLabelIsTheOwnersChoice) {
    qwp.setRequestHeaderTraceLabel("Response header to printer: \n");
    queue(port, Response(kQwpCmdCloseJob).status(0xFF04));
    queue(port, Response(kQwpCmdResyncProtocol));
    queue(port, Response(kQwpCmdCloseJob));
    qwp.closeJob(record, error);

    ASSERT_TRUE(error.isOK()) << std::hex << error.errorID();
    ASSERT_EQ(port.writes().size(), 3u);
    const auto count = [&](const char* text) {
        return std::count(qwp.trace.begin(), qwp.trace.end(), std::string(text));
    };
    EXPECT_EQ(count("Response header to printer: \n"), 3);
    EXPECT_EQ(count("Command header to printer: \n"), 0);
}

TEST_F(QWPExchangeTest, SampleResponseFillsTheStatusRecord) {
    queue(port, Response(kQwpCmdReadStatus)
                    .status(0, 0x50)
                    .flags(0x25)
                    .state(0x3C)
                    .detail(0x12, 0x34, 0x56)
                    .data(Bytes{9, 9, 9}));
    // Status 0 means success even with 5 in the high half of the severity byte. That byte and the
    // state byte are split into halves, so 3C gives 3 and C.
    qwp.sendCmd(kQwpCmdReadStatus, 0, 0, 0, nullptr, 0, 0, record, error);

    EXPECT_TRUE(error.isOK());
    EXPECT_EQ(record.dataLength, 3u);
    EXPECT_EQ(record.severityHigh, 5u);
    EXPECT_EQ(record.stateHigh, 3u);
    EXPECT_EQ(record.state, 0xCu);
    EXPECT_EQ(record.conditionHigh, 0x12);
    EXPECT_EQ(record.conditionLow, 0x34);
    EXPECT_EQ(record.detail, 0x56);
    EXPECT_EQ(record.outOfBand, 0);
    // Listed from flag5 down to flag0, so the row reads like the low six bits of the flags byte:
    // 0x25 is 10 0101.
    EXPECT_EQ(
        (Bytes{record.flag5, record.flag4, record.flag3, record.flag2, record.flag1, record.flag0}),
        (Bytes{1, 0, 0, 1, 0, 1}));
    // sendCmd leaves the data for its caller.
    EXPECT_EQ(port.pendingInput(), 3u);
}

TEST_F(QWPExchangeTest, DecodeStatusFillsEveryField) {
    QwpResponseHeader header{};
    header.magic = kQwpMagic;
    header.flags = 0xA5;  // 1010 0101
    header.severity = 0x72;
    header.status[0] = 0x05;
    header.status[1] = 0x03;
    header.printerState = 0x3C;
    header.detail[0] = 0x12;
    header.detail[1] = 0x34;
    header.detail[2] = 0x56;
    header.dataLength = 77;
    // Fills the record with a pattern, so a field that decodeStatus forgets shows up as EE, the
    // reserved bytes included.
    std::memset(&record, 0xEE, sizeof record);

    qwp.decodeStatus(header, record, error);

    // Status bytes 05 and 03 form 0x0503, and the low half of severity 0x72 is 2, the user
    // severity; the high half goes to the record as 7. The top flag bit of 0xA5 becomes outOfBand.
    expectError(error, 0x0503, Error::kSevUser);
    EXPECT_EQ(error.description(), nullptr);
    EXPECT_EQ(record.dataLength, 77u);
    EXPECT_EQ(record.severityHigh, 7u);
    EXPECT_EQ(record.stateHigh, 3u);
    EXPECT_EQ(record.state, 0xCu);
    EXPECT_EQ(record.conditionHigh, 0x12);
    EXPECT_EQ(record.conditionLow, 0x34);
    EXPECT_EQ(record.detail, 0x56);
    EXPECT_EQ(record.outOfBand, 1);
    EXPECT_EQ(record.flag5, 1);
    EXPECT_EQ(record.flag4, 0);
    EXPECT_EQ(record.flag3, 0);
    EXPECT_EQ(record.flag2, 1);
    EXPECT_EQ(record.flag1, 0);
    EXPECT_EQ(record.flag0, 1);
    EXPECT_EQ(record.reserved[0], 0);
    EXPECT_EQ(record.reserved[1], 0);

    // The severity byte is still 0x72 here: a zero status is enough to make the answer a success.
    header.status[0] = header.status[1] = 0;
    qwp.decodeStatus(header, record, error);
    EXPECT_TRUE(error.isOK());
}

TEST_F(QWPExchangeTest, PrinterSeverityNibbleMapsToSeverity) {
    struct Case {
        uint8_t severityByte;
        uint32_t expected;
    };
    // Only the low half counts: 1 is retry, 2 is user, 3 is fatal, and 0 and 7 fall to fatal as
    // well. F1 is still retry, its F going to severityHigh.
    const Case cases[] = {
        {0x01, Error::kSevRetry}, {0x02, Error::kSevUser},  {0x03, Error::kSevFatal},
        {0xF1, Error::kSevRetry}, {0x00, Error::kSevFatal}, {0x07, Error::kSevFatal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.severityByte));
        queue(port, Response(kQwpCmdCloseJob).status(0x0203, c.severityByte));
        qwp.closeJob(record, error);
        expectError(error, 0x0203, c.expected);
        EXPECT_EQ(record.severityHigh, static_cast<uint32_t>(c.severityByte >> 4));
    }
}

TEST_F(QWPExchangeTest, WrongMagicIsRejectedButTheHeaderIsTraced) {
    queue(port, Response(kQwpCmdCloseJob).status(0x0503).magic("QWP2"));
    qwp.closeJob(record, error);

    expectError(error, kQwpErrBadMagic, Error::kSevFatal);
    // The magic is judged before the status, so 0x0503 is not reported and the record stays zero,
    // yet the raw header was already traced and shows the wrong byte.
    EXPECT_TRUE(recordIsZero(record));
    ASSERT_GE(qwp.trace.size(), 2u);
    EXPECT_EQ(qwp.trace[qwp.trace.size() - 2], "Response header from printer:\n");
    EXPECT_EQ(qwp.trace.back(), "[20 bytes]");
    EXPECT_EQ(qwp.dumps.back()[3], '2');
}

TEST_F(QWPExchangeTest, AnyWrongEchoByteIsRejected) {
    struct Case {
        const char* name;
        Response answer;
    };
    // The request is command 6, sub-command 5 with both parameters 0, and each answer differs from
    // it in exactly one of these four bytes.
    const Case cases[] = {
        {"command", Response(0x07, 0x05)},
        {"sub-command", Response(0x06, 0x04)},
        {"p1", Response(0x06, 0x05, 1, 0)},
        {"p2", Response(0x06, 0x05, 0, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackStream casePort;
        Client client(casePort, 0);
        queue(casePort, c.answer);
        std::vector<uint8_t> reply;
        client.readStatus(5, reply, record, error);
        expectError(error, kQwpErrBadEcho, Error::kSevFatal);
        EXPECT_TRUE(recordIsZero(record));
    }
}

// --- resynchronisation ---

TEST_F(QWPExchangeTest, EveryProtocolErrorStatusStartsAResync) {
    const uint16_t protocolErrors[] = {0xFF01, 0xFF02, 0xFF03, 0xFF04, 0xFF05, 0xFFFF};
    for (uint16_t status : protocolErrors) {
        SCOPED_TRACE(status);
        port.clearWritten();
        // The answers mirror the three requests: the refused command, the resync, and the command
        // once more. The success of the repeat is what the caller sees; the first error is not
        // left in the sink.
        queue(port, Response(kQwpCmdCloseJob).status(status, 3));
        queue(port, Response(kQwpCmdResyncProtocol));
        queue(port, Response(kQwpCmdCloseJob));
        qwp.closeJob(record, error);

        EXPECT_TRUE(error.isOK()) << std::hex << error.errorID();
        EXPECT_EQ(port.writes(), (Writes{kCloseJobRequest, kResyncRequest, kCloseJobRequest}));
    }
    EXPECT_EQ(port.pendingInput(), 0u);
}

TEST_F(QWPExchangeTest, NeighboursOfProtocolErrorsAreOrdinaryStatuses) {
    for (uint16_t status : {uint16_t{0xFF00}, uint16_t{0xFF06}, uint16_t{0xFFFE}}) {
        SCOPED_TRACE(status);
        port.clearWritten();
        queue(port, Response(kQwpCmdCloseJob).status(status, 2));
        qwp.closeJob(record, error);
        expectError(error, status, Error::kSevUser);
        EXPECT_EQ(port.writes().size(), 1u);
    }
}

TEST_F(QWPExchangeTest, ResyncTracesItsLine) {
    queue(port, Response(kQwpCmdCloseJob).status(0xFF04));
    queue(port, Response(kQwpCmdResyncProtocol));
    queue(port, Response(kQwpCmdCloseJob));
    qwp.closeJob(record, error);
    EXPECT_NE(std::find(qwp.trace.begin(), qwp.trace.end(), "Resyncing protocol.\n"),
              qwp.trace.end());
}

TEST_F(QWPExchangeTest, TwoProtocolErrorsReportTheSecondWithItsSeverity) {
    queue(port, Response(kQwpCmdCloseJob).status(0xFF04, 3));
    queue(port, Response(kQwpCmdResyncProtocol));
    queue(port, Response(kQwpCmdCloseJob).status(0xFF04, 1).detail(0, 0x42, 0));
    // The second failure also gets a resync, so the next command finds the printer in step, but
    // the command is not tried a third time. Error and record come from the second answer: retry
    // severity and detail 42.
    queue(port, Response(kQwpCmdResyncProtocol));
    qwp.closeJob(record, error);

    expectError(error, 0xFF04, Error::kSevRetry);
    EXPECT_EQ(record.conditionLow, 0x42);
    EXPECT_EQ(port.writes(),
              (Writes{kCloseJobRequest, kResyncRequest, kCloseJobRequest, kResyncRequest}));
    EXPECT_EQ(port.pendingInput(), 0u);
}

TEST_F(QWPExchangeTest, ProtocolErrorDuringResyncIsKeptAndTheResyncRepeatedOnce) {
    queue(port, Response(kQwpCmdCloseJob).status(0xFF02));
    queue(port, Response(kQwpCmdResyncProtocol).status(0xFF03, 1));
    queue(port, Response(kQwpCmdResyncProtocol));
    queue(port, Response(kQwpCmdCloseJob));
    qwp.closeJob(record, error);

    // The resync's own protocol error is fatal whatever the printer said.
    expectError(error, 0xFF03, Error::kSevFatal);
    // The command is repeated and answered after the second resync, but the error met during
    // resynchronisation stays in the sink. An error here therefore does not mean that the command
    // was not carried out.
    EXPECT_EQ(port.writes(),
              (Writes{kCloseJobRequest, kResyncRequest, kResyncRequest, kCloseJobRequest}));
    EXPECT_EQ(defaultError.errorID(), 0xFF03u);
}

TEST_F(QWPExchangeTest, FailedResyncWithDefaultSinkEndsAsCommunicationError) {
    queue(port, Response(kQwpCmdCloseJob).status(0xFF02));
    queue(port, Response(kQwpCmdResyncProtocol).status(0xFF03));
    queue(port, Response(kQwpCmdResyncProtocol));

    try {
        qwp.closeJob(record);
        FAIL() << "closeJob did not throw";
    } catch (const Error& thrown) {
        expectError(thrown, kQwpErrNoTransfer, Error::kSevFatal);
    }
    EXPECT_EQ(qwp.trace.back(), "Communication error.\n");
    // After the same resync answers as with the caller's sink the outcome differs: the command is
    // not repeated, so three requests go out and not four, and the caller gets kQwpErrNoTransfer
    // instead of 0xFF03.
    EXPECT_EQ(port.writes().size(), 3u);

    // The client is usable again: after getting back in step, a resync is
    // allowed on the next exchange.
    port.clearWritten();
    // The first answer is for the resync still owed from the failed call. The 0xFF01 that follows
    // gets a resync of its own, so the one done at the start does not use up the allowance.
    answerInTurn(port, {Response(kQwpCmdResyncProtocol), Response(kQwpCmdCloseJob).status(0xFF01),
                        Response(kQwpCmdResyncProtocol), Response(kQwpCmdCloseJob)});
    qwp.closeJob(record, error);
    EXPECT_TRUE(error.isOK());
    EXPECT_EQ(port.writes(),
              (Writes{kResyncRequest, kCloseJobRequest, kResyncRequest, kCloseJobRequest}));
}

// --- out-of-band messages ---

TEST_F(QWPExchangeTest, OutOfBandBodyWithoutBufferIsDrainedAndTheCommandFailsItsEcho) {
    Response message = Response(0xFF, 0x21).flags(0x80);
    message.data(Bytes(3000, 0x5A));
    queue(port, message);
    queue(port, Response(kQwpCmdCloseJob));  // must stay unread
    qwp.closeJob(record, error);

    expectError(error, kQwpErrBadEcho, Error::kSevFatal);
    // The 3000 body bytes are gone and only the 20-byte answer to closeJob is left, since the
    // out-of-band header was read in its place and failed the echo check. The message is kept with
    // its type, but empty and marked truncated, and can be fetched once.
    EXPECT_EQ(port.pendingInput(), 20u);
    QwpOutOfBandMessage fetched{};
    EXPECT_NE(qwp.getOutOfBandMessage(fetched), 0);
    EXPECT_EQ(fetched.type, 0x21u);
    EXPECT_EQ(fetched.bodyLength, 0u);
    EXPECT_EQ(fetched.truncated, 1);
    EXPECT_EQ(qwp.getOutOfBandMessage(fetched), 0);
}

TEST_F(QWPExchangeTest, OutOfBandBodyFillsTheBufferAndTheRestIsDropped) {
    ASSERT_TRUE(qwp.setOutOfBandBufferSize(8));
    Response message =
        Response(0xFF, 3).flags(0x80).data(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    queue(port, message);
    qwp.closeJob(record, error);

    expectError(error, kQwpErrBadEcho, Error::kSevFatal);
    EXPECT_EQ(port.pendingInput(), 0u);
    QwpOutOfBandMessage fetched{};
    ASSERT_NE(qwp.getOutOfBandMessage(fetched), 0);
    // Eight of the twelve bytes fit. The stored header keeps the full 12, so a receiver can work
    // out that four were dropped.
    EXPECT_EQ(fetched.bodyLength, 8u);
    EXPECT_EQ(fetched.bodyCapacity, 8u);
    EXPECT_EQ(fetched.truncated, 1);
    EXPECT_EQ(Bytes(fetched.body, fetched.body + fetched.bodyLength),
              (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(fetched.header.command, 0xFF);
    EXPECT_EQ(fetched.header.dataLength, 12u);
}

TEST_F(QWPExchangeTest, OutOfBandFailures) {
    struct Case {
        const char* name;
        uint32_t bufferSize;
        Response message;
        size_t bytesSent;  // of the message, then the device falls silent
        uint32_t expected;
    };
    const Bytes body(100, 1);
    // bytesSent includes the 20-byte header. Of the 100-byte body, 50 leaves 30, too few for the
    // buffer; 100 leaves 80, enough to fill the 64 but not to complete the 36 to be dropped. The
    // two get different codes.
    const Case cases[] = {
        {"command byte is not 0xFF", 0, Response(0x11).flags(0x80), 20, kQwpErrBadOutOfBand},
        {"body short inside the buffer", 64, Response(0xFF).flags(0x80).data(body), 50,
         kQwpErrBadOutOfBand},
        {"body short in the dropped part", 64, Response(0xFF).flags(0x80).data(body), 100,
         kQwpErrOutOfBandUnread},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackStream silentPort;
        QWPRasterPrinter client(silentPort, 0);
        ASSERT_TRUE(client.setOutOfBandBufferSize(c.bufferSize));
        Bytes bytes = c.message.bytes();
        bytes.resize(c.bytesSent);
        queueBytes(silentPort, bytes);
        client.closeJob(record, error);
        expectError(error, c.expected, Error::kSevFatal);
    }
}

// --- transfer failures ---

TEST_F(QWPExchangeTest, FailedWriteIsNoTransfer) {
    // No byte at all and part of the 16-byte header count the same. The client takes nothing from
    // the stream afterwards, so the queued answer stays at 20 bytes, although the trace also says
    // the read failed.
    for (size_t accepted : {size_t{0}, size_t{5}}) {
        SCOPED_TRACE(accepted);
        LoopbackStream failingPort;
        Client client(failingPort, 0);
        failingPort.setWriteLimit(accepted);
        queue(failingPort, Response(kQwpCmdCloseJob));
        client.closeJob(record, error);

        expectError(error, kQwpErrNoTransfer, Error::kSevFatal);
        const std::vector<std::string> tail(client.trace.end() - 2, client.trace.end());
        EXPECT_EQ(tail, (std::vector<std::string>{"Write failed.\n", "Read failed.\n"}));
        EXPECT_EQ(failingPort.pendingInput(), 20u);
    }
}

TEST_F(QWPExchangeTest, HeaderCutShortIsNoTransfer) {
    // From nothing to one byte short of the 20. Output value and record are zeroed, so the caller
    // cannot mistake the old 0xDEAD for a reply.
    for (size_t sent : {size_t{0}, size_t{1}, size_t{12}, size_t{19}}) {
        SCOPED_TRACE(sent);
        LoopbackStream shortPort;
        Client client(shortPort, 0);
        Bytes header = Response(kQwpCmdGetInputBufferSize).bytes();
        header.resize(sent);
        queueBytes(shortPort, header);
        uint32_t value = 0xDEAD;
        client.getInputBufferSize(value, record, error);

        expectError(error, kQwpErrNoTransfer, Error::kSevFatal);
        EXPECT_EQ(value, 0u);
        EXPECT_TRUE(recordIsZero(record));
        EXPECT_EQ(client.trace.back(), "Read failed.\n");
    }
}

TEST_F(QWPExchangeTest, DataCutShortIsInsufficientData) {
    // Announces 8 bytes, sends 3, then falls silent.
    const Response answer = Response(kQwpCmdReadStatus, 0x81).data(Bytes{1, 2, 3}).announce(8);
    {
        queue(port, answer);
        uint8_t buffer[16] = {};
        uint32_t bytesRead = 99;
        qwp.readStatus(0x81, buffer, sizeof buffer, bytesRead, record, error);
        expectError(error, kQwpErrInsufficientData, Error::kSevFatal);
        // Even on failure bytesRead tells how much of the buffer was filled.
        EXPECT_EQ(bytesRead, 3u);
    }
    {
        LoopbackStream arrayPort;
        Client client(arrayPort, 0);
        queue(arrayPort, answer);
        std::vector<uint8_t> reply;
        client.readStatus(0x81, reply, record, error);
        expectError(error, kQwpErrInsufficientData, Error::kSevFatal);
        EXPECT_EQ(record.dataLength, 8u);
    }
    {
        LoopbackStream valuePort;
        Client client(valuePort, 0);
        queue(valuePort, Response(kQwpCmdOpenJob).data(Bytes{0, 0}).announce(4));
        uint32_t jobId = 77;
        client.openJob(jobId, record, error);
        expectError(error, kQwpErrInsufficientData, Error::kSevFatal);
        // Two of four bytes make no number, so the result is 0 and not a value built from half an
        // answer.
        EXPECT_EQ(jobId, 0u);
    }
}

TEST_F(QWPExchangeTest, FailedStreamStaysFailedUntilReopened) {
    // A stream that could not carry the request is broken, not late.
    port.setWriteLimit(3);
    qwp.closeJob(record, error);
    expectError(error, kQwpErrNoTransfer, Error::kSevFatal);

    // Lifting the limit does not clear the stream's error state, so the next call fails without
    // writing anything. The resync stays owed and is the first request once open() has made the
    // stream usable.
    port.removeWriteLimit();
    port.clearWritten();
    answerInTurn(port, {Response(kQwpCmdResyncProtocol), Response(kQwpCmdCloseJob)});
    qwp.closeJob(record, error);
    expectError(error, kQwpErrNoTransfer, Error::kSevFatal);
    EXPECT_TRUE(port.writes().empty());

    port.open("");
    qwp.closeJob(record, error);
    EXPECT_TRUE(error.isOK());
    ASSERT_EQ(port.writes().size(), 2u);
    EXPECT_EQ(port.writes()[0], request(0x3F, 0, 0, 0, 0));
}

TEST_F(QWPExchangeTest, StreamExceptionsDoNotEscape) {
    port.exceptions(std::ios::badbit | std::ios::failbit);
    port.setWriteLimit(0);
    EXPECT_NO_THROW(qwp.closeJob(record, error));
    expectError(error, kQwpErrNoTransfer, Error::kSevFatal);

    // The mask is taken off before reopening and put back afterwards because setting it on a
    // stream that is already in an error state throws at once.
    port.exceptions(std::ios::goodbit);
    port.open("");
    port.removeWriteLimit();
    port.exceptions(std::ios::badbit | std::ios::failbit);
    EXPECT_NO_THROW(qwp.closeJob(record, error));  // nothing queued: end-of-file
    expectError(error, kQwpErrNoTransfer, Error::kSevFatal);
}

TEST_F(QWPExchangeTest, ThrowingTraceHookEndsAsCommunicationError) {
    class ThrowingTrace : public QWPRasterPrinter {
      public:
        using QWPRasterPrinter::QWPRasterPrinter;

      protected:
        // An override may throw, and the exchange must turn that into an error in the sink, not
        // let it out to the caller.
        void traceData(const uint8_t*, uint32_t) override { throw std::runtime_error("disk"); }
    };
    ThrowingTrace client(port, 0);
    EXPECT_NO_THROW(client.closeJob(record, error));
    expectError(error, kQwpErrNoTransfer, Error::kSevFatal);
}

// --- replies that do not fit ---

TEST_F(QWPExchangeTest, OverlongU32ReplyKeepsFourBytesAndStaysInStep) {
    queue(port, Response(kQwpCmdOpenJob).data(Bytes{0, 0, 1, 2, 0xEE, 0xEE, 0xEE}));
    queue(port, Response(kQwpCmdCloseJob));
    uint32_t jobId = 0;
    qwp.openJob(jobId, record, error);
    EXPECT_TRUE(error.isOK());
    EXPECT_EQ(jobId, 0x0102u);
    // Only the four bytes used are traced. The three EE bytes are read and thrown away, or the
    // next command would find them where its header should be.
    EXPECT_EQ(qwp.dumps.back(), (Bytes{0, 0, 1, 2}));

    qwp.closeJob(record, error);
    EXPECT_TRUE(error.isOK()) << std::hex << error.errorID();
}

TEST_F(QWPExchangeTest, OverlongBufferReplyKeepsTheBufferSizeAndStaysInStep) {
    uint8_t backing[12];
    // The pattern behind the eight bytes offered shows whether the client writes past them: byte 8
    // must still be CC although 3000 bytes arrive.
    std::memset(backing, 0xCC, sizeof backing);
    Bytes data(3000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    queue(port, Response(kQwpCmdReadProductID).data(data));
    queue(port, Response(kQwpCmdCloseJob));

    uint32_t bytesRead = 0;
    qwp.readProductID(0, backing, 8, bytesRead, record, error);
    EXPECT_TRUE(error.isOK());
    EXPECT_EQ(bytesRead, 8u);
    // The record shows the announced length, so a caller can see that 2992 bytes were dropped.
    EXPECT_EQ(record.dataLength, 3000u);
    EXPECT_EQ(Bytes(backing, backing + 8), Bytes(data.begin(), data.begin() + 8));
    EXPECT_EQ(backing[8], 0xCC);

    qwp.closeJob(record, error);
    EXPECT_TRUE(error.isOK()) << std::hex << error.errorID();
}

TEST_F(QWPExchangeTest, ReplyToAZeroSizedBufferIsDropped) {
    queue(port, Response(kQwpCmdReadProductID).data(Bytes{1, 2, 3}));
    queue(port, Response(kQwpCmdCloseJob));
    uint32_t bytesRead = 5;
    // A null buffer is accepted with size 0; the three bytes are still read off the stream.
    qwp.readProductID(0, nullptr, 0, bytesRead, record, error);
    EXPECT_TRUE(error.isOK());
    EXPECT_EQ(bytesRead, 0u);
    qwp.closeJob(record, error);
    EXPECT_TRUE(error.isOK());
}

TEST_F(QWPExchangeTest, OverlongArrayReplyKeepsMaxTransfer) {
    // The limit acts twice: it goes out in the request as the most the client will take, and it
    // cuts an answer that is longer anyway, here from 40 bytes to 16.
    qwp.setMaxTransfer(16);
    Bytes data(40, 0x11);
    queue(port, Response(kQwpCmdReadEventLog).data(data));
    queue(port, Response(kQwpCmdCloseJob));

    std::vector<uint8_t> reply;
    qwp.readEventLog(reply, record, error);
    EXPECT_TRUE(error.isOK());
    EXPECT_EQ(reply, Bytes(16, 0x11));
    EXPECT_EQ(port.writes()[0], request(0x08, 0, 0, 0, 16));

    qwp.closeJob(record, error);
    EXPECT_TRUE(error.isOK());
}

TEST_F(QWPExchangeTest, HugeAnnouncedLengthNeitherAllocatesItNorSucceeds) {
    queue(port, Response(kQwpCmdReadEventLog).data(Bytes{1, 2, 3}).announce(0xFFFFFFF0));
    std::vector<uint8_t> reply;
    qwp.readEventLog(reply, record, error);
    expectError(error, kQwpErrInsufficientData, Error::kSevFatal);
    // Close to 4 GiB is announced. The array may grow to the transfer limit of 0x100000 at most,
    // and the missing bytes make the call an error.
    EXPECT_LE(reply.size(), 0x100000u);
}

TEST_F(QWPExchangeTest, FailedDrainOfTheRestIsInsufficientData) {
    // The number itself arrives whole; the failure lies in the surplus, of which only 2 of 3996
    // bytes come.
    queue(port, Response(kQwpCmdOpenJob).data(Bytes{0, 0, 0, 9, 1, 2}).announce(4000));
    uint32_t jobId = 0;
    qwp.openJob(jobId, record, error);
    expectError(error, kQwpErrInsufficientData, Error::kSevFatal);
}

TEST_F(QWPExchangeTest, UnexpectedDataAfterACommandWithoutReplyIsDropped) {
    // The surplus begins like a header, so it must be skipped by its announced length of 6 and not
    // searched for a magic.
    queue(port, Response(kQwpCmdCloseJob).data(Bytes{'Q', 'W', 'P', '1', 1, 2}));
    queue(port, Response(kQwpCmdGetInputBufferSize).data(Bytes{0, 0, 0x10, 0}));
    qwp.closeJob(record, error);
    EXPECT_TRUE(error.isOK());
    EXPECT_EQ(record.dataLength, 6u);

    uint32_t size = 0;
    qwp.getInputBufferSize(size, record, error);
    EXPECT_TRUE(error.isOK()) << std::hex << error.errorID();
    EXPECT_EQ(size, 0x1000u);
}

TEST_F(QWPExchangeTest, UnexpectedDataCutShortIsInsufficientData) {
    queue(port, Response(kQwpCmdCloseJob).data(Bytes{1}).announce(50));
    qwp.closeJob(record, error);
    expectError(error, kQwpErrInsufficientData, Error::kSevFatal);
}

// --- error sinks ---

TEST_F(QWPExchangeTest, DefaultSinkThrowsACopy) {
    queue(port, Response(kQwpCmdCloseJob).status(0x0203, 2));
    try {
        qwp.closeJob(record);
        FAIL() << "closeJob did not throw";
    } catch (const Error& thrown) {
        expectError(thrown, 0x0203, Error::kSevUser);
        // A copy stays as it is when a later error overwrites defaultError.
        EXPECT_NE(&thrown, &defaultError);
    }
    EXPECT_EQ(defaultError.errorID(), 0x0203u);
}

TEST_F(QWPExchangeTest, CallersSinkDoesNotThrowAndDefaultKeepsACopy) {
    queue(port, Response(kQwpCmdCloseJob).status(0x0203, 2));
    EXPECT_NO_THROW(qwp.closeJob(record, error));
    expectError(error, 0x0203, Error::kSevUser);
    EXPECT_EQ(defaultError, error);

    // A later success clears the caller's sink but leaves the last error in the default.
    queue(port, Response(kQwpCmdCloseJob));
    qwp.closeJob(record, error);
    EXPECT_TRUE(error.isOK());
    EXPECT_EQ(defaultError.errorID(), 0x0203u);
}

TEST_F(QWPExchangeTest, SinkIsClearedOnEntry) {
    // Leftovers of an earlier failure would make a good exchange look failed, so the sink is
    // reset, the component included.
    error.set("elsewhere", 1, "LCBBuildErrorGrp", 5, Error::kSevUser, "old");
    queue(port, Response(kQwpCmdCloseJob));
    qwp.closeJob(record, error);
    EXPECT_TRUE(error.isOK());
    EXPECT_EQ(error.component(), nullptr);
}

TEST_F(QWPExchangeTest, DetachedClientFailsCleanly) {
    // Takes the stream away, leaving a client whose calls must fail with an error instead of using
    // a null stream.
    qwp.initialize();
    EXPECT_EQ(qwp.getStream(), nullptr);
    qwp.closeJob(record, error);
    expectError(error, kQwpErrNoTransfer, Error::kSevFatal);
}

}  // namespace
}  // namespace vrk
