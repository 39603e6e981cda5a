// After a failed exchange the client brings the line back in step before its next
// request: one broken answer costs the exchange it hit and nothing more.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "lexanto/QWPBase.h"
#include "lexanto/tests/QWPTestHelpers.h"
#include "vrk/tests/support/LoopbackStream.h"

namespace vrk {
namespace {

using qwptest::Bytes;
using qwptest::request;
using qwptest::Response;
using Client = qwptest::Traced<QWPRasterPrinter>;

// Parts joined here reach the port in one queueInput call, so they stand for bytes that arrive
// together, such as a late answer directly in front of the resync answer.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The count travels as four data bytes, highest first: 0x123456 goes out as 00 12 34 56.
Bytes freeBufferAnswer(uint32_t freeBytes) {
    return Response(kQwpCmdGetInputBufferSize)
        .data(Bytes{uint8_t(freeBytes >> 24), uint8_t(freeBytes >> 16), uint8_t(freeBytes >> 8),
                    uint8_t(freeBytes)})
        .bytes();
}

const Bytes kResyncAnswer = Response(kQwpCmdResyncProtocol).bytes();

// Answers each request header, as it comes, with the next scripted bytes; a
// request that finds none left gets no answer at all.
void answerEachRequestWith(LoopbackStream& port, std::vector<Bytes> answers) {
    // The list has to outlive this function and shrink from one call of the responder to the next.
    // Captured by value it would be const inside this lambda, so the lambda holds it through a
    // shared pointer.
    auto left = std::make_shared<std::deque<Bytes>>(answers.begin(), answers.end());
    port.setResponder([left](std::span<const uint8_t> written, LoopbackStream& stream) {
        // A write of fewer than 16 bytes uses up no answer, which keeps the script in step with
        // the request headers.
        if (written.size() < 16 || left->empty()) return;
        // An empty entry sends nothing but is still taken off the list, so {} in a script means
        // that this one request goes unanswered and the next request gets the entry after it.
        if (!left->front().empty()) stream.queueInput(std::span<const uint8_t>(left->front()));
        left->pop_front();
    });
}

class QWPRecoveryTest : public ::testing::Test {
  protected:
    // The port must stay declared ahead of the client: members are built in this order, and the
    // client is handed the port.
    LoopbackStream port;
    Client qwp{port, 0};
    QwpStatusRecord record{};
    Error error;
};

TEST_F(QWPRecoveryTest, EachBrokenAnswerCostsOnlyItsOwnExchange) {
    // One way for the first exchange to go wrong. The second call runs the same way for each case:
    // a resync, then its own request with the right value.
    struct Case {
        const char* what;
        Bytes broken;         // what the printer sends for the first request
        Bytes beforeResync;   // what it still sends when the resync comes
        uint32_t firstError;  // 0: the broken answer still gave its value
    };
    // Ten bytes end inside the header, so even the fields that could describe the rest of the
    // answer are incomplete.
    Bytes shortHeader = freeBufferAnswer(1);
    shortHeader.resize(10);
    const Bytes badMagic =
        Response(kQwpCmdGetInputBufferSize).magic("QWP2").data({0, 0, 0, 1}).bytes();
    const Bytes badEcho = Response(kQwpCmdGetInputBufferSize, 1).data({0, 0, 0, 1}).bytes();
    // Two data bytes are sent where the header promises four.
    const Bytes shortData = Response(kQwpCmdGetInputBufferSize).data({0, 1}).announce(4).bytes();
    const Bytes outOfBand = Response(0xFF, 0x01).flags(0x80).data(Bytes(300, 'n')).bytes();
    // A complete answer with the value 1 comes first, so the call itself succeeds. The eight extra
    // bytes must still make the client resync before its next request, or they would be read as
    // the start of the next answer.
    const Bytes overLong = concat({freeBufferAnswer(1), Bytes(8, 0xEE)});
    const Case cases[] = {
        {"header cut short", shortHeader, {}, kQwpErrNoTransfer},
        {"wrong magic", badMagic, {}, kQwpErrBadMagic},
        {"wrong echo", badEcho, {}, kQwpErrBadEcho},
        {"data cut short", shortData, {}, kQwpErrInsufficientData},
        {"out-of-band message instead", outOfBand, {}, kQwpErrBadEcho},
        {"withheld", {}, {}, kQwpErrNoTransfer},
        {"late", {}, freeBufferAnswer(1), kQwpErrNoTransfer},
        {"over-long", overLong, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackStream casePort;
        Client client(casePort, 0);
        // The three entries serve the first request, the resync and the repeated request. In the
        // late case the old value 1 arrives just ahead of the resync answer, so reading 0x123456
        // afterwards shows that it was not mistaken for the new answer.
        answerEachRequestWith(casePort, {c.broken, concat({c.beforeResync, kResyncAnswer}),
                                         freeBufferAnswer(0x123456)});
        uint32_t room = 0;
        client.getInputBufferSize(room, record, error);
        EXPECT_EQ(error.errorID(), c.firstError);

        client.getInputBufferSize(room, record, error);
        EXPECT_TRUE(error.isOK()) << std::hex << error.errorID();
        EXPECT_EQ(room, 0x123456u);
        // Stops the test here if the count is off, since the lines below index into the list. The
        // three writes are the first request, the resync and the second request.
        ASSERT_EQ(casePort.writes().size(), 3u);
        EXPECT_EQ(casePort.writes()[1], request(kQwpCmdResyncProtocol, 0, 0, 0, 0));
        EXPECT_EQ(casePort.writes()[2], request(kQwpCmdGetInputBufferSize, 0, 0, 0, 4));
        // Nothing of the broken answer may remain, or it would be taken for the start of a later
        // one.
        EXPECT_EQ(casePort.pendingInput(), 0u);
    }
}

TEST_F(QWPRecoveryTest, ExchangesInStepSendNothingBesideTheirRequests) {
    answerEachRequestWith(port, {freeBufferAnswer(5), freeBufferAnswer(6)});
    uint32_t room = 0;
    qwp.getInputBufferSize(room, record, error);
    qwp.getInputBufferSize(room, record, error);
    EXPECT_TRUE(error.isOK());
    EXPECT_EQ(room, 6u);
    EXPECT_EQ(port.writes().size(), 2u);
    // One read for each exchange: while the line is in step, the client must not spend an extra
    // read looking for leftovers.
    EXPECT_EQ(port.readCalls(), 2u);
}

TEST_F(QWPRecoveryTest, StaleAnswersAheadOfTheResyncAreReadAwayWithTheirData) {
    // Two stale answers precede the resync answer: one with 5000 data bytes, which must be dropped
    // along with its header, and one that would yield 1 if it were taken for the answer to the
    // second call, which expects 9.
    answerEachRequestWith(port,
                          {{},
                           concat({Response(kQwpCmdReadEventLog).data(Bytes(5000, 'x')).bytes(),
                                   freeBufferAnswer(1), kResyncAnswer}),
                           freeBufferAnswer(9)});
    uint32_t room = 0;
    qwp.getInputBufferSize(room, record, error);
    // The stale answers only come once the resync is on its way: a quiet line
    // before it is no proof of being in step.
    qwp.getInputBufferSize(room, record, error);
    EXPECT_TRUE(error.isOK());
    EXPECT_EQ(room, 9u);
}

TEST_F(QWPRecoveryTest, GarbageInsteadOfTheResyncAnswerStartsAnotherRound) {
    // Forty zero bytes hold no valid header, so the first resync stays unconfirmed. The writes are
    // then request, resync, resync, request, and both resyncs fall within the second call.
    answerEachRequestWith(port, {{}, Bytes(40, 0x00), kResyncAnswer, freeBufferAnswer(3)});
    uint32_t room = 0;
    qwp.getInputBufferSize(room, record, error);
    qwp.getInputBufferSize(room, record, error);
    EXPECT_TRUE(error.isOK());
    EXPECT_EQ(room, 3u);
    ASSERT_EQ(port.writes().size(), 4u);
    EXPECT_EQ(port.writes()[1], request(kQwpCmdResyncProtocol, 0, 0, 0, 0));
    EXPECT_EQ(port.writes()[2], request(kQwpCmdResyncProtocol, 0, 0, 0, 0));
}

TEST_F(QWPRecoveryTest, AnUnansweredResyncFailsTheCallBeforeItsRequestAndIsTriedAgain) {
    answerEachRequestWith(port, {{}, {}, kResyncAnswer, freeBufferAnswer(4)});
    uint32_t room = 0;
    qwp.getInputBufferSize(room, record, error);
    qwp.getInputBufferSize(room, record, error);
    EXPECT_EQ(error.errorID(), kQwpErrNoTransfer);
    EXPECT_EQ(port.writes().size(), 2u);  // the second request never went out

    // The failed recovery must leave the client marked as out of step. This call therefore sends a
    // resync first and then its request, which brings the writes from two to four.
    qwp.getInputBufferSize(room, record, error);
    EXPECT_TRUE(error.isOK());
    EXPECT_EQ(room, 4u);
    EXPECT_EQ(port.writes().size(), 4u);
}

TEST_F(QWPRecoveryTest, ALineThatKeepsSendingIsGivenUpWithoutEnd) {
    uint32_t room = 0;
    qwp.getInputBufferSize(room, record, error);  // nothing answered
    port.open("");
    // Forgets the first request, so that the check for no writes below covers the second call
    // alone.
    port.clearWritten();
    // Five mebibytes are waiting before the second call starts. The client has to stop discarding
    // at some point and report an error, and as nothing is written, it does so before even sending
    // a resync.
    port.queueInput(std::span<const uint8_t>(Bytes(5u << 20, 0x5A)));
    qwp.getInputBufferSize(room, record, error);
    EXPECT_EQ(error.errorID(), kQwpErrNoTransfer);
    EXPECT_TRUE(port.writes().empty());
}

// A printer that answers each free-buffer request with a number of its own, so
// that a value handed out shows which request's answer it was; its first answer
// it sends twice, in one of the ways a line can carry that.
class AnswerTwicePrinter {
  public:
    enum class Twice { kSameRead, kOwnRead, kInFrontOfTheNext };

    AnswerTwicePrinter(LoopbackStream& port, Twice twice) : m_twice(twice) {
        // The responder keeps a pointer to this object, so the printer must neither move nor be
        // destroyed while the port can still call it.
        port.setResponder([this](std::span<const uint8_t> written, LoopbackStream& stream) {
            onRequest(written, stream);
        });
    }
    uint32_t lastAnswered() const { return m_lastAnswered; }

  private:
    void send(LoopbackStream& stream, const Bytes& bytes) {
        stream.queueInput(std::span<const uint8_t>(bytes));
    }
    void onRequest(std::span<const uint8_t> written, LoopbackStream& stream) {
        if (written.size() < 16) return;
        // The held-back copy goes out ahead of whatever answers this request, be it a resync or a
        // free-buffer request, and is then cleared so that it is sent once.
        if (!m_heldBack.empty()) send(stream, m_heldBack);
        m_heldBack.clear();
        // Byte 4 of the request header holds the command. A resync is answered without touching
        // the counter, so the numbers count free-buffer requests alone.
        if (written[4] == kQwpCmdResyncProtocol) {
            send(stream, kResyncAnswer);
            return;
        }
        // The first request gets 0x7000 and leaves the counter at 1, the second gets 0x7001. The
        // test below for more than 1 thus lets just the first answer through to the doubling.
        m_lastAnswered = 0x7000 + m_requests++;
        const Bytes answer = freeBufferAnswer(m_lastAnswered);
        if (m_requests > 1) {
            send(stream, answer);
            return;
        }
        switch (m_twice) {
            case Twice::kSameRead:
                send(stream, concat({answer, answer}));
                break;
            case Twice::kOwnRead:
                send(stream, answer);
                send(stream, answer);
                break;
            case Twice::kInFrontOfTheNext:
                send(stream, answer);
                // Kept until the next request, where it carries 0x7000 while lastAnswered()
                // already says 0x7001. A client that accepted it would return a visibly wrong
                // value.
                m_heldBack = answer;
                break;
        }
    }

    Twice m_twice;
    uint32_t m_requests = 0;
    uint32_t m_lastAnswered = 0;
    Bytes m_heldBack;
};

TEST_F(QWPRecoveryTest, AnAnswerSentTwiceCostsAtMostOneCallAndNoWrongValue) {
    using Twice = AnswerTwicePrinter::Twice;
    // The loopback hands each answer over as its own read, as USB does. A device
    // that keeps a read posted has a second answer in hand however it came; a
    // port that reads only when asked shows only what came in the answer's read.
    const struct {
        const char* what;
        Twice twice;
        bool readKeptPosted;
    } cases[] = {
        {"twice in one read", Twice::kSameRead, true},
        {"the second as a read of its own", Twice::kOwnRead, true},
        {"the second in front of the next answer", Twice::kInFrontOfTheNext, true},
        {"twice in one read, through a port", Twice::kSameRead, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackStream casePort;
        casePort.setReadKeptPosted(c.readKeptPosted);
        Client client(casePort, 0);
        AnswerTwicePrinter printer(casePort, c.twice);
        int failed = 0;
        // A client that took the spare copy as an answer would lag one behind from then on, with
        // every call reporting success. Comparing each successful value with the printer's latest
        // number exposes that, and the long run shows that the fault does not linger.
        for (int call = 0; call < 101; ++call) {
            uint32_t room = 0;
            client.getInputBufferSize(room, record, error);
            if (error.isOK()) {
                EXPECT_EQ(room, printer.lastAnswered()) << "call " << call;
            } else {
                ++failed;
            }
        }
        EXPECT_LE(failed, 1);
    }
}

// Records the read time-outs the client sets.
class TimedPort : public LoopbackStream {
  public:
    std::vector<uint32_t> readTimeouts;
    void setReadTimeout(uint32_t milliseconds) override {
        readTimeouts.push_back(milliseconds);
        // Passing the value on keeps the base class up to date, which the test needs when it asks
        // for getReadTimeout().
        LoopbackStream::setReadTimeout(milliseconds);
    }
};

TEST_F(QWPRecoveryTest, PendingInputIsReadWithAShortTimeOutThenTheOwnersComesBack) {
    TimedPort timed;
    timed.setReadTimeout(5000);
    Client client(timed, 0);
    answerEachRequestWith(timed, {{}, kResyncAnswer, freeBufferAnswer(2)});
    uint32_t room = 0;
    client.getInputBufferSize(room, record, error);
    // The one entry is the test's own setting: the failed exchange changes no time-out, as the
    // recovery waits for the next call.
    EXPECT_EQ(timed.readTimeouts, (std::vector<uint32_t>{5000}));
    client.getInputBufferSize(room, record, error);
    EXPECT_TRUE(error.isOK());
    // The list should now read 5000, a shorter value for the discarding, and the setting that puts
    // 5000 back.
    ASSERT_EQ(timed.readTimeouts.size(), 3u);
    EXPECT_LT(timed.readTimeouts[1], 5000u);
    EXPECT_GT(timed.readTimeouts[1], 0u);
    EXPECT_EQ(timed.getReadTimeout(), 5000u);
}

TEST_F(QWPRecoveryTest, TheRecoveryShowsInTheTrace) {
    // The wrong magic ends the first call with the three data bytes still unread. They are the 3
    // bytes that the second call reports as discarded.
    answerEachRequestWith(port, {Response(kQwpCmdCloseJob).magic("QWP2").data({1, 2, 3}).bytes(),
                                 kResyncAnswer, Response(kQwpCmdCloseJob).bytes()});
    qwp.closeJob(record, error);
    qwp.closeJob(record, error);
    EXPECT_TRUE(error.isOK());
    const auto has = [&](const std::string& line) {
        // Compares whole trace entries, including the line break, and says nothing about their
        // order.
        return std::find(qwp.trace.begin(), qwp.trace.end(), line) != qwp.trace.end();
    };
    EXPECT_TRUE(has("Bringing the protocol back in step.\n"));
    EXPECT_TRUE(has("Discarded 3 bytes of pending input.\n"));
}

}  // namespace
}  // namespace vrk
