// SendCommand passes raw bytes to the device; what comes back is the device's
// word, so its announced length must not size memory unchecked. It shares the
// line with the printer's QWP client: whatever it leaves unread must not be taken
// by the client as the answer to a later request.
#include <gtest/gtest.h>
#include <windows.h>

#include <deque>
#include <span>
#include <vector>

#include "SdkTestSupport.h"
#include "sdk/win/TallwindQWPCom.h"
#include "vrk/tests/support/LoopbackStream.h"

namespace vrk::sdk::test {
namespace {

using vrk::ComPtr;
using vrk::Variant;

// Binds a QWP object straight to a client on a loopback stream, with no Printer object between
// them, so a test decides each byte the device answers and can inspect each byte written.
class QwpSendCommand : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        ASSERT_EQ(CTallwindQWP::create(nullptr, IID_IQWP, qwp.putVoid()), S_OK);
        ComPtr<IQWPBinding> binding;
        ASSERT_EQ(qwp.queryInterface(IID_IQWPBinding, binding), S_OK);
        binding->Bind(&client, &wire, L"T1");
        wire.open("loopback");
    }
    void TearDown() override {
        // Released here because the member itself is destroyed after TearDown, when COM is already
        // uninitialised.
        qwp.reset();
        CoUninitialize();
    }
    HRESULT send(std::vector<uint8_t> command, Variant& response) {
        Variant bytes;
        makeArray(bytes.get(), VT_UI1, command);
        return qwp->SendCommand(*bytes.get(), &response);
    }
    // A raw request header announcing `announced` data bytes, followed by
    // `supplied` of them.
    static std::vector<uint8_t> rawRequest(uint8_t command, uint32_t announced, uint32_t supplied,
                                           uint32_t maxRead = 4) {
        // The header is 16 bytes: signature, command, three zeros, then the read limit and the
        // data length, both big-endian. An announced length of 8 puts 0, 0, 0, 8 in bytes 12 to
        // 15. Supplying fewer bytes than announced makes an incomplete request.
        std::vector<uint8_t> bytes = {'Q', 'W', 'P', '1', command, 0, 0, 0};
        for (uint32_t value : {maxRead, announced})
            for (int i = 3; i >= 0; --i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
        bytes.insert(bytes.end(), supplied, 0x11);
        return bytes;
    }
    // The first 20 bytes of an answer to command 6: 16 that echo the request, then the big-endian
    // data length. The caller appends the data, or leaves it short on purpose.
    static std::vector<uint8_t> header(uint32_t length) {
        std::vector<uint8_t> bytes = {'Q', 'W', 'P', '1', 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        for (int i = 3; i >= 0; --i) bytes.push_back(static_cast<uint8_t>(length >> (8 * i)));
        return bytes;
    }

    // The order of these members matters: the client refers to the stream, so the stream is built
    // first and destroyed last.
    vrk::LoopbackStream wire;
    QWPTallwind client{wire};
    ComPtr<IQWP> qwp;
};

// Each byte is widened before its shift, because a byte of 0x80 or more shifted by 24 would
// overflow a signed int. The bytes 0, 0, 0x51, 0 give 0x5100.
uint32_t bigEndian32(const uint8_t* at) {
    return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
}

// Answers every whole request on the line in order, each answer a read of its
// own; a free-buffer request gets a number of its own, so that a value handed
// out shows which request it answered. The first raw request's answer it treats
// as the case says.
class NumberingPrinter {
  public:
    enum class RawAnswer { kInTime, kLate, kOverLong };

    // The responder keeps this object's address, so the object must stay in place and outlive the
    // last write to the line.
    NumberingPrinter(vrk::LoopbackStream& wire, RawAnswer raw) : m_raw(raw) {
        wire.setResponder([this](std::span<const uint8_t> written, vrk::LoopbackStream& line) {
            m_pending.insert(m_pending.end(), written.begin(), written.end());
            serve(line);
        });
    }
    // The number most recently assigned, even if its answer was held back and has not reached the
    // line.
    uint32_t lastAnswered() const { return m_lastAnswered; }
    void expectRaw() { m_rawNext = true; }

  private:
    void serve(vrk::LoopbackStream& line) {
        bool first = true;
        // A request is complete once its header and announced data are there; anything shorter
        // waits in m_pending for the next write. The first test also keeps the length from being
        // read out of an incomplete header.
        while (m_pending.size() >= 16 && m_pending.size() >= 16 + bigEndian32(&m_pending[12])) {
            const size_t length = 16 + bigEndian32(&m_pending[12]);
            // The answer echoes the request's first 8 bytes, adds 8 zeros and the data length,
            // then the data: 24 bytes for a free-buffer request.
            std::vector<uint8_t> answer(m_pending.begin(), m_pending.begin() + 8);
            answer.resize(16, 0);
            std::vector<uint8_t> data;
            if (m_pending[4] == kQwpCmdGetInputBufferSize) {
                // Counts up from 0x5100, so the second free-buffer request gets 0x5101 and a stale
                // answer can be recognised by its value.
                m_lastAnswered = 0x5100 + m_count++;
                for (int i = 3; i >= 0; --i)
                    data.push_back(static_cast<uint8_t>(m_lastAnswered >> (8 * i)));
            }
            for (int i = 3; i >= 0; --i)
                answer.push_back(static_cast<uint8_t>(data.size() >> (8 * i)));
            answer.insert(answer.end(), data.begin(), data.end());
            m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<ptrdiff_t>(length));

            // What a slow answer left behind comes first, as a read of its own.
            if (first && !m_late.empty()) {
                line.queueInput(m_late);
                m_late.clear();
            }
            // Applies to the first request of a write, so with two requests in one command the
            // second is answered normally. An answer held back here waits for a later write, as
            // first is already false for the rest of this one.
            const bool raw = first && m_rawNext;
            first = false;
            if (raw) {
                m_rawNext = false;
                if (m_raw == RawAnswer::kLate) {
                    m_late = answer;
                    continue;
                }
                // Eight stray bytes go out in the same read as the answer, beyond the length it
                // announces.
                if (m_raw == RawAnswer::kOverLong) answer.insert(answer.end(), 8, 0xEE);
            }
            line.queueInput(answer);
        }
    }

    RawAnswer m_raw;
    bool m_rawNext = false;
    std::vector<uint8_t> m_pending;
    std::vector<uint8_t> m_late;
    uint32_t m_count = 0;
    uint32_t m_lastAnswered = 0;
};

TEST_F(QwpSendCommand, WhatARawCommandLeavesOnTheLineNeverBecomesALaterCallsAnswer) {
    using RawAnswer = NumberingPrinter::RawAnswer;
    enum class Outcome { kAnswered, kFails, kRefusedUnsent };
    // A free-buffer request serves as the raw command because the later calls send the same one: a
    // leftover answer would look valid to them and differ only in its number.
    const std::vector<uint8_t> freeBuffer = rawRequest(kQwpCmdGetInputBufferSize, 0, 0);
    std::vector<uint8_t> twoInOne = freeBuffer;
    twoInOne.insert(twoInOne.end(), freeBuffer.begin(), freeBuffer.end());
    const struct {
        const char* what;
        std::vector<uint8_t> command;
        bool withResponse;
        RawAnswer answer;
        Outcome outcome;
    } cases[] = {
        {"no response asked for", freeBuffer, false, RawAnswer::kInTime, Outcome::kAnswered},
        {"the answer comes late", freeBuffer, true, RawAnswer::kLate, Outcome::kFails},
        {"less data than announced", rawRequest(kQwpCmdWriteData, 8, 4), true, RawAnswer::kInTime,
         Outcome::kRefusedUnsent},
        {"a header cut short", std::vector<uint8_t>(freeBuffer.begin(), freeBuffer.begin() + 10),
         true, RawAnswer::kInTime, Outcome::kRefusedUnsent},
        {"bytes beyond the answer", freeBuffer, true, RawAnswer::kOverLong, Outcome::kAnswered},
        {"two requests in one", twoInOne, true, RawAnswer::kInTime, Outcome::kAnswered},
    };
    // Each case has its own stream, client and printer, so numbering starts again at 0x5100; the
    // QWP object is shared and bound anew.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vrk::LoopbackStream line;
        line.open("loopback");
        // As the Printer object's USB stream, which keeps a read posted.
        line.setReadKeptPosted(true);
        QWPTallwind caseClient{line};
        ComPtr<IQWPBinding> binding;
        ASSERT_EQ(qwp.queryInterface(IID_IQWPBinding, binding), S_OK);
        binding->Bind(&caseClient, &line, L"T1");
        NumberingPrinter printer(line, c.answer);

        // In the refused cases nothing is written, so this stays armed until the first call below.
        // Those cases use kInTime, which answers normally.
        printer.expectRaw();
        Variant bytes;
        makeArray(bytes.get(), VT_UI1, c.command);
        Variant response;
        const HRESULT hr = qwp->SendCommand(*bytes.get(), c.withResponse ? &response : nullptr);
        switch (c.outcome) {
            case Outcome::kAnswered:
                EXPECT_EQ(hr, S_OK);
                if (c.withResponse) {
                    const auto answer = arrayValues<uint8_t>(*response.get(), VT_UI1);
                    // 20 header bytes and 4 of data. The number must be the first request's,
                    // 0x5100, even if a second answer or stray bytes followed it.
                    ASSERT_EQ(answer.size(), 24u);
                    EXPECT_EQ(bigEndian32(&answer[20]), 0x5100u);
                }
                break;
            case Outcome::kFails:
                EXPECT_TRUE(FAILED(hr));
                break;
            case Outcome::kRefusedUnsent:
                EXPECT_EQ(hr, E_INVALIDARG);
                EXPECT_TRUE(line.written().empty());
                break;
        }

        int failed = 0;
        // One answer left on the line could put every later call one behind, so a hundred calls
        // are each compared with the number given to their own request.
        for (int call = 0; call < 100; ++call) {
            Variant room;
            if (qwp->GetInputBufferSize(room.get()) != S_OK) {
                ++failed;
                continue;
            }
            ASSERT_EQ(V_VT(room.get()), VT_I4);
            EXPECT_EQ(static_cast<uint32_t>(V_I4(room.get())), printer.lastAnswered())
                << "call " << call;
        }
        // A single call may fail while the line is brought back in step; returning another
        // request's number is not tolerated even once.
        EXPECT_LE(failed, 1);
        // The client and the stream end with this pass of the loop, so the shared object must let
        // go of them first.
        binding->Unbind();
    }
}

TEST_F(QwpSendCommand, AnswersHeaderAndDataWithTheLengthTurnedAround) {
    std::vector<uint8_t> answer = header(8);
    answer.insert(answer.end(), {1, 2, 3, 4, 5, 6, 7, 8});
    // This stream has no responder, so the answer has to be queued before the command is sent.
    wire.queueInput(answer);
    Variant response;
    ASSERT_EQ(send(rawRequest(6, 0, 0), response), S_OK);
    const auto bytes = arrayValues<uint8_t>(*response.get(), VT_UI1);
    ASSERT_EQ(bytes.size(), 28u);
    // The device sends the length 8 as 0, 0, 0, 8; the caller gets it little-endian, with the data
    // bytes in their order.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 16, bytes.begin() + 20),
              (std::vector<uint8_t>{8, 0, 0, 0}));
    EXPECT_EQ(bytes[27], 8);
}

TEST_F(QwpSendCommand, AnEmptyCommandWritesNothingAndAnswersTwentyZeros) {
    Variant response;
    ASSERT_EQ(send({}, response), S_OK);
    // Twenty zeros are an answer header with no data, made without the device, as none was queued.
    EXPECT_EQ(arrayValues<uint8_t>(*response.get(), VT_UI1), std::vector<uint8_t>(20, 0));
    EXPECT_TRUE(wire.written().empty());
}

TEST_F(QwpSendCommand, RefusesAnOverlongOrShortAnswer) {
    // 0x100001 is one byte over 1 MiB. The last two cases run dry instead: 10 of 16 data bytes,
    // and 6 of the header's 20.
    const struct {
        const char* what;
        std::vector<uint8_t> answer;
    } cases[] = {
        {"announces more than 1 MiB", header(0x100001)},
        {"announces 4 GiB", header(0xFFFFFFFF)},
        {"data shorter than announced",
         [] {
             auto bytes = header(16);
             bytes.insert(bytes.end(), 10, 0xAA);
             return bytes;
         }()},
        {"header cut short", std::vector<uint8_t>{'Q', 'W', 'P', '1', 6, 0}},
    };
    for (const auto& c : cases) {
        // Drops what the case before left unread, which would otherwise be taken as the start of
        // this answer.
        wire.discardInput();
        wire.queueInput(c.answer);
        Variant response;
        const HRESULT hr = send(rawRequest(6, 0, 0), response);
        EXPECT_TRUE(FAILED(hr)) << c.what;
        // The facility shows one of the interface's own errors; a failed allocation reported as
        // E_OUTOFMEMORY would carry another facility.
        EXPECT_EQ(HRESULT_FACILITY(hr), FACILITY_ITF) << c.what;
        EXPECT_EQ(V_VT(response.get()), VT_EMPTY) << c.what;
    }
}

}  // namespace
}  // namespace vrk::sdk::test
