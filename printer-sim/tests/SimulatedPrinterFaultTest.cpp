#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "printer-sim/tests/SimTestFixture.h"

namespace printersim {
namespace {

using SimulatedPrinterReplyFaults = SimPrinterTest;

// Ordinary exchanges a host makes, each checked against what the printer itself
// holds: free buffer, jobs opened, fed, closed and printed, media.
class OrdinaryExchanges {
  public:
    OrdinaryExchanges(SimulatedPrinter& printer, vrk::QWPTallwind& client)
        : m_printer(printer), m_client(client), m_job(buildJob(6, 5, testImage(6, 5))) {}

    // Runs the next one; false when it failed or handed over something else
    // than the printer holds.
    bool next() {
        vrk::QwpStatusRecord record{};
        vrk::Error error;
        const size_t half = m_job.size() / 2;
        switch (m_count++ % 6) {
            case 0: {
                uint32_t room = 0;
                m_client.getInputBufferSize(room, record, error);
                return error.isOK() && room == m_printer.freeBuffer();
            }
            case 1:
                m_client.openJob(m_jobId, record, error);
                return error.isOK() && m_printer.openJobId() == m_jobId;
            case 2:
                m_client.writeData(m_job.data(), static_cast<uint32_t>(half), record, error);
                return error.isOK() && m_printer.findJob(m_jobId)->data.size() == half;
            case 3:
                m_client.writeData(m_job.data() + half, static_cast<uint32_t>(m_job.size() - half),
                                   record, error);
                return error.isOK() && m_printer.findJob(m_jobId)->data == m_job;
            case 4:
                m_client.closeJob(record, error);
                return error.isOK() && !m_printer.openJobId();
            default: {
                uint8_t status[14] = {};
                uint32_t read = 0;
                m_client.readStatus(vrk::kQwpStatusJob, reinterpret_cast<const uint8_t*>(&m_jobId),
                                    4, status, sizeof status, read, record, error);
                return error.isOK() && read == sizeof status && status[4] == kJobCompleted &&
                       m_printer.findJob(m_jobId)->status == kJobCompleted;
            }
        }
    }

  private:
    SimulatedPrinter& m_printer;
    vrk::QWPTallwind& m_client;
    const Bytes m_job;
    uint32_t m_count = 0;
    uint32_t m_jobId = 0;
};

// Each fault once on the first exchange, then 60 ordinary exchanges: the fault
// costs at most the exchange it hit, and the rest all succeed.
TEST_F(SimulatedPrinterReplyFaults, EachFaultCostsAtMostTheExchangeItHit) {
    constexpr uint32_t kLateMillis = 1500;
    struct Case {
        const char* what;
        std::function<void(SimulatedPrinter&)> inject;
        uint32_t errorOfTheHitExchange;  // 0: that exchange still succeeds
    };
    const Case cases[] = {
        {"withheld", [](SimulatedPrinter& p) { p.injectReplyFault(ReplyFault::kWithhold); },
         vrk::kQwpErrNoTransfer},
        {"header cut short",
         [](SimulatedPrinter& p) { p.injectReplyFault(ReplyFault::kShortHeader); },
         vrk::kQwpErrNoTransfer},
        {"over-long", [](SimulatedPrinter& p) { p.injectReplyFault(ReplyFault::kOverLong); }, 0},
        {"out-of-band message instead",
         [](SimulatedPrinter& p) { p.injectReplyFault(ReplyFault::kOutOfBand); },
         vrk::kQwpErrBadEcho},
        {"wrong magic", [](SimulatedPrinter& p) { p.injectReplyFault(ReplyFault::kBadMagic); },
         vrk::kQwpErrBadMagic},
        {"wrong echo", [](SimulatedPrinter& p) { p.injectReplyFault(ReplyFault::kBadEcho); },
         vrk::kQwpErrBadEcho},
        {"protocol error",
         [](SimulatedPrinter& p) { p.injectReplyFault(ReplyFault::kProtocolError); }, 0},
        {"request lost", [](SimulatedPrinter& p) { p.injectReplyFault(ReplyFault::kLost); },
         vrk::kQwpErrNoTransfer},
        {"late", [](SimulatedPrinter& p) { p.injectLateAnswer(kLateMillis); },
         vrk::kQwpErrNoTransfer},
        {"late until the next request",
         [](SimulatedPrinter& p) { p.injectLateAnswerUntilNextRequest(); }, vrk::kQwpErrNoTransfer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        use(PrinterConfig{});
        c.inject(*printer);
        uint32_t room = 0;
        client.getInputBufferSize(room, record, error);
        EXPECT_EQ(error.errorID(), c.errorOfTheHitExchange);
        // The host waited no longer than its time-out; the answer comes later.
        printer->advance(kLateMillis);

        OrdinaryExchanges ordinary(*printer, client);
        std::vector<int> failed;
        for (int i = 0; i < 60; ++i) {
            if (!ordinary.next()) failed.push_back(i);
        }
        EXPECT_EQ(failed.size(), 0u) << "the first of them: " << (failed.empty() ? -1 : failed[0]);
        EXPECT_EQ(printer->counters().printsCompleted, 10u);
        EXPECT_FALSE(printer->answersHeld());
    }
}

TEST_F(SimulatedPrinterReplyFaults, BrokenAnswersOnTheWire) {
    SimulatedPrinter raw;
    raw.injectReplyFault(ReplyFault::kShortHeader);
    EXPECT_EQ(raw.receive(request(0x01, 0, 0, 0, 4)).size(), 10u);
    raw.injectReplyFault(ReplyFault::kOverLong);
    const Bytes longer = raw.receive(request(0x01, 0, 0, 0, 4));
    EXPECT_EQ(longer.size(), 24u + 8u);
    EXPECT_EQ(longer[19], 4);  // the header still announces 4 bytes
}

TEST_F(SimulatedPrinterReplyFaults, ALateAnswerHoldsBackEverythingBehindItUntilItsTime) {
    SimulatedPrinter raw;
    raw.injectLateAnswer(300, 0x01);
    EXPECT_TRUE(raw.receive(request(0x01, 0, 0, 0, 4)).empty());
    EXPECT_TRUE(raw.receive(request(0x06, 0, 0, 0, 0)).empty());  // in order, behind it
    raw.advance(299);
    EXPECT_TRUE(raw.takeDueAnswers().empty());
    raw.advance(1);
    const Bytes due = raw.takeDueAnswers();
    ASSERT_EQ(due.size(), 24u + 20u);
    EXPECT_EQ(due[4], 0x01);
    EXPECT_EQ(due[24 + 4], 0x06);
    EXPECT_FALSE(raw.answersHeld());
    // Then answers go out at once again.
    EXPECT_EQ(raw.receive(request(0x06, 0, 0, 0, 0)).size(), 20u);

    // Held for the next request: no time lets it out, the next whole request
    // does, ahead of that request's own answer.
    raw.injectLateAnswerUntilNextRequest(0x01);
    EXPECT_TRUE(raw.receive(request(0x01, 0, 0, 0, 4)).empty());
    raw.advance(24 * 3600 * 1000);
    EXPECT_TRUE(raw.takeDueAnswers().empty());
    const Bytes header = request(0x06, 0, 0, 0, 0);
    EXPECT_TRUE(raw.receive(std::span(header).first(10)).empty());  // not whole yet
    const Bytes both = raw.receive(std::span(header).subspan(10));
    ASSERT_EQ(both.size(), 24u + 20u);
    EXPECT_EQ(both[4], 0x01);
    EXPECT_EQ(both[24 + 4], 0x06);
    EXPECT_FALSE(raw.answersHeld());

    // Behind one held for a request, a timed answer is held with it: no answer
    // overtakes another, whichever way each was held.
    raw.injectLateAnswer(300, 0x01);
    raw.injectLateAnswerUntilNextRequest(0x06);
    raw.injectLateAnswer(100, 0x01);
    EXPECT_TRUE(raw.receive(request(0x01, 0, 0, 0, 4)).empty());
    EXPECT_TRUE(raw.receive(request(0x06, 0, 0, 0, 0)).empty());
    EXPECT_TRUE(raw.receive(request(0x01, 0, 0, 0, 4)).empty());
    raw.advance(300);
    const Bytes timed = raw.takeDueAnswers();
    ASSERT_EQ(timed.size(), 24u);
    EXPECT_EQ(timed[4], 0x01);
    const Bytes held = raw.receive(request(0x06, 0, 0, 0, 0));
    ASSERT_EQ(held.size(), 20u + 24u + 20u);
    EXPECT_EQ(held[4], 0x06);
    EXPECT_EQ(held[20 + 4], 0x01);
    EXPECT_EQ(held[44 + 4], 0x06);
    EXPECT_FALSE(raw.answersHeld());

    // A removal loses what was on its way.
    raw.injectLateAnswer(300);
    EXPECT_TRUE(raw.receive(request(0x01, 0, 0, 0, 4)).empty());
    raw.unplug();
    EXPECT_FALSE(raw.answersHeld());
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

// A lost request never reached the printer: nothing of it is done, counted or
// answered, and the next request is answered as usual. A busy refusal is answered,
// as a retry, and nothing of it is done either.
TEST_F(SimulatedPrinterReplyFaults, ALostOrRefusedRequestIsNotCarriedOut) {
    SimulatedPrinter raw;
    raw.injectReplyFault(ReplyFault::kLost, 0x10);
    EXPECT_TRUE(raw.receive(request(0x10, 0, 0, 0, 4)).empty());
    EXPECT_FALSE(raw.openJobId());
    EXPECT_FALSE(raw.answersHeld());
    EXPECT_EQ(raw.requestsTaken(), (std::map<uint8_t, uint64_t>{}));
    const Bytes opened = raw.receive(request(0x10, 0, 0, 0, 4));
    ASSERT_EQ(opened.size(), 24u);
    EXPECT_EQ(statusOf(opened), kCodeOK);
    EXPECT_EQ(raw.openJobId(), 1u) << "the lost open took no job id";

    raw.injectReplyFault(ReplyFault::kProtocolError, 0x11, 1, kCodeBusy);
    const Bytes busy = raw.receive(request(0x11, 0, 0, 0, 0));
    ASSERT_EQ(busy.size(), 20u);
    EXPECT_EQ(statusOf(busy), kCodeBusy);
    EXPECT_EQ(busy[9] & 0x0F, 1) << "busy is a retry";
    EXPECT_EQ(raw.openJobId(), 1u) << "the refused close closed nothing";
    EXPECT_EQ(statusOf(raw.receive(request(0x11, 0, 0, 0, 0))), kCodeOK);
    EXPECT_FALSE(raw.openJobId());
}

// Another host's cancel of the open job, timed by the job's data: the write that
// brings it to the count is taken, the job is cancelled right after, and its host
// learns of it at its next request. The answer faults not yet used are counted
// until a request meets them.
TEST_F(SimulatedPrinterReplyFaults, TheOpenJobCancelledOnceItsDataCame) {
    const Bytes job = buildJob(6, 5, testImage(6, 5));
    const size_t half = job.size() / 2;
    uint32_t jobId = 0;
    client.openJob(jobId, record, error);
    ASSERT_TRUE(error.isOK());
    printer->cancelOpenJobAfter(half + 1);
    client.writeData(job.data(), static_cast<uint32_t>(half), record, error);
    EXPECT_TRUE(error.isOK());
    EXPECT_EQ(printer->openJobId(), jobId) << "still open short of the count";
    client.writeData(job.data() + half, static_cast<uint32_t>(job.size() - half), record, error);
    EXPECT_TRUE(error.isOK()) << "the write that reached the count was taken";
    EXPECT_FALSE(printer->openJobId());
    EXPECT_EQ(printer->findJob(jobId)->status, kJobCanceled);
    client.closeJob(record, error);
    EXPECT_EQ(error.errorID(), kCodeJobNotOpen);

    printer->injectReplyFault(ReplyFault::kBadEcho, 0x01, 1);
    EXPECT_EQ(printer->pendingReplyFaults(), 1u);
    uint32_t room = 0;
    client.getInputBufferSize(room, record, error);
    EXPECT_EQ(printer->pendingReplyFaults(), 0u) << "met by the request";
    printer->injectReplyFault(ReplyFault::kBadEcho, 0x82, 2);
    EXPECT_EQ(printer->pendingReplyFaults(), 2u);
    printer->clearReplyFaults();
    EXPECT_EQ(printer->pendingReplyFaults(), 0u);
}

}  // namespace
}  // namespace printersim
