#include <gtest/gtest.h>

#include "printer-sim/tests/SimTestFixture.h"

namespace printersim {
namespace {

using SimulatedPrinterReplyFaults = SimPrinterTest;

// What the host's QWP client makes of each broken answer.
TEST_F(SimulatedPrinterReplyFaults, EachBrokenAnswerGivesTheClientsError) {
    struct Case {
        const char* what;
        ReplyFault fault;
        uint32_t error;
    };
    const Case cases[] = {
        {"withheld", ReplyFault::kWithhold, vrk::kQwpErrNoTransfer},
        {"wrong magic", ReplyFault::kBadMagic, vrk::kQwpErrBadMagic},
        {"wrong echo", ReplyFault::kBadEcho, vrk::kQwpErrBadEcho},
        {"out of band", ReplyFault::kOutOfBand, vrk::kQwpErrBadEcho},
    };
    for (const Case& c : cases) {
        use(PrinterConfig{});
        stream.open("Loopback");
        printer->injectReplyFault(c.fault, 0x01);
        uint32_t room = 0;
        client.getInputBufferSize(room, record, error);
        EXPECT_EQ(error.errorID(), c.error) << c.what;
        // Only the one answer was broken.
        stream.discardInput();
        stream.open("Loopback");
        client.getInputBufferSize(room, record, error);
        EXPECT_TRUE(error.isOK()) << c.what;
        EXPECT_EQ(room, 0x17FFF0u) << c.what;
    }
}

TEST_F(SimulatedPrinterReplyFaults, ShortAndOverLongAnswersOnTheWire) {
    SimulatedPrinter raw;
    raw.injectReplyFault(ReplyFault::kShortHeader);
    EXPECT_EQ(raw.receive(request(0x01, 0, 0, 0, 4)).size(), 10u);
    raw.injectReplyFault(ReplyFault::kOverLong);
    const Bytes longer = raw.receive(request(0x01, 0, 0, 0, 4));
    EXPECT_EQ(longer.size(), 24u + 8u);
    EXPECT_EQ(longer[19], 4);  // the header still announces 4 bytes

    // The client takes the announced bytes; the surplus breaks the next exchange.
    printer->injectReplyFault(ReplyFault::kOverLong, 0x01);
    uint32_t room = 0;
    client.getInputBufferSize(room, record, error);
    EXPECT_TRUE(error.isOK());
    client.getInputBufferSize(room, record, error);
    EXPECT_EQ(error.errorID(), vrk::kQwpErrBadMagic);
}

TEST_F(SimulatedPrinterReplyFaults, AProtocolErrorMakesTheClientResynchroniseAndRepeat) {
    printer->injectReplyFault(ReplyFault::kProtocolError, 0x10, 1, kCodeProtocolDataShort);
    uint32_t jobId = 0;
    client.openJob(jobId, record, error);
    EXPECT_TRUE(error.isOK());
    EXPECT_EQ(jobId, 1u);  // the refused attempt opened nothing
    EXPECT_NE(printer->eventLogText().find("Protocol resynchronised"), std::string::npos);

    // Twice in a row: the second answer's status reaches the caller.
    use(PrinterConfig{});
    printer->injectReplyFault(ReplyFault::kProtocolError, 0x10, 2, kCodeProtocolOutOfSync);
    client.openJob(jobId, record, error);
    EXPECT_EQ(error.errorID(), kCodeProtocolOutOfSync);
    EXPECT_EQ(error.severity(), vrk::Error::kSevFatal);
    EXPECT_FALSE(printer->openJobId());
    std::vector<uint8_t> history;
    client.readErrorHistory(3, history, record);
    EXPECT_EQ(history[1], 0xFF);  // the interface history keeps protocol errors
}

}  // namespace
}  // namespace printersim
