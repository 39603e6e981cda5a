// Drives the printer's QWP client, the one the SDK and the language monitor
// create, through a call sequence the input chooses, against a printer whose
// answers the input breaks at will: cut short, wrong, late, withheld, sent twice
// or followed by more than they announce. A late answer comes out in front of the
// answer to the next request, whatever that request is, as a printer that was
// only slow sends it. Whatever happened before, an exchange that gets a
// well-formed answer must succeed and hand over that answer's values, no call may
// accept an answer that belongs to another request, and no answer may overrun the
// caller's memory.
//
// The input is a list of steps, each:
//   byte 0  the call (one of kCalls)
//   byte 1  the answer (modulo 6): 0 well-formed; 1 the bytes that follow instead;
//           2 late (it comes only in front of the answer to the next request);
//           3 both: the bytes that follow now, the well-formed answer late;
//           4 well-formed twice in one read; 5 well-formed, then again as a read
//           of its own
//   byte 2  for 1 and 3: how many bytes follow
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "tallwind/QWPTallwind.h"
#include "vrk/tests/support/LoopbackStream.h"

namespace {

using Bytes = std::vector<uint8_t>;

void check(bool condition) {
    if (!condition) __builtin_trap();
}

void putBig32(Bytes& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

uint32_t big32(const uint8_t* at) {
    return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
}

enum class Answer : uint8_t {
    kWellFormed,
    kRaw,
    kLate,
    kRawThenLate,
    kTwiceInOneRead,
    kTwiceInTwoReads,
};
constexpr uint8_t kAnswerKinds = 6;

struct Step {
    uint8_t call = 0;
    Answer answer = Answer::kWellFormed;
    Bytes raw;
    // Marks every well-formed answer given during the step: each byte of its data
    // and the last detail byte of its header. One byte, so that no byte-order
    // conversion of a reply field can change it.
    uint8_t stamp = 0;
};

uint32_t stampValue(uint8_t stamp) {
    return uint32_t{stamp} * 0x01010101u;
}

// The printer: answers each request as it comes, the first of a step as the step
// says, any other well-formed; answers held back as late go out first, in front of
// the answer to whatever request comes next.
class Printer {
  public:
    explicit Printer(vrk::LoopbackStream& port) : m_port(port) {
        port.setResponder(
            [this](std::span<const uint8_t> written, vrk::LoopbackStream&) { onWrite(written); });
    }

    void beginStep(const Step& step) {
        m_step = &step;
        m_planUsed = false;
    }

  private:
    Bytes wellFormed(std::span<const uint8_t> request) const {
        const uint8_t stamp = m_step != nullptr ? m_step->stamp : 0;
        Bytes out{'Q', 'W', 'P', '1', request[4], request[5], request[6], request[7]};
        out.insert(out.end(), {0, 0, 0, 0, 0, 0, 0, stamp});
        const uint32_t maxRead = big32(&request[8]);
        Bytes data(64, stamp);
        data.resize(std::min<size_t>(data.size(), maxRead));
        putBig32(out, static_cast<uint32_t>(data.size()));
        out.insert(out.end(), data.begin(), data.end());
        return out;
    }

    void send(const Bytes& bytes) {
        if (!bytes.empty()) m_port.queueInput(std::span<const uint8_t>(bytes));
    }

    void onWrite(std::span<const uint8_t> written) {
        if (written.size() < 16 || std::memcmp(written.data(), "QWP1", 4) != 0) return;
        // Each late answer as a read of its own, as a slow printer sends it.
        for (const Bytes& late : m_late) send(late);
        m_late.clear();
        if (written[4] == vrk::kQwpCmdResyncProtocol || m_step == nullptr || m_planUsed) {
            send(wellFormed(written));
            return;
        }
        m_planUsed = true;
        switch (m_step->answer) {
            case Answer::kWellFormed:
                send(wellFormed(written));
                break;
            case Answer::kRaw:
                send(m_step->raw);
                break;
            case Answer::kLate:
                m_late.push_back(wellFormed(written));
                break;
            case Answer::kRawThenLate:
                send(m_step->raw);
                m_late.push_back(wellFormed(written));
                break;
            case Answer::kTwiceInOneRead: {
                Bytes twice = wellFormed(written);
                const Bytes again = twice;
                twice.insert(twice.end(), again.begin(), again.end());
                send(twice);
                break;
            }
            case Answer::kTwiceInTwoReads:
                send(wellFormed(written));
                send(wellFormed(written));
                break;
        }
    }

    vrk::LoopbackStream& m_port;
    const Step* m_step = nullptr;
    bool m_planUsed = false;
    std::deque<Bytes> m_late;
};

constexpr uint32_t kMaxTransfer = 0x2000;

// The client as the target watches it: whether it holds the line in step, that
// is, whether it took what came as one whole answer.
class WatchedClient : public vrk::QWPTallwind {
  public:
    using vrk::QWPTallwind::QWPTallwind;
    bool tookWholeAnswer() const { return m_outOfStep == 0; }
};

// Every byte of a reply kept from a well-formed answer carries its step's stamp.
bool stamped(const uint8_t* bytes, size_t count, uint8_t stampByte) {
    for (size_t i = 0; i < count; ++i)
        if (bytes[i] != stampByte) return false;
    return true;
}

// One call of the client with arguments it must accept; false for a call that
// came back with a value or status other than this step's well-formed answer's.
bool call(WatchedClient& qwp, uint8_t which, uint8_t stampByte, vrk::Error& error) {
    vrk::QwpStatusRecord record{};
    uint8_t buffer[65] = {};
    uint32_t bytesRead = 0;
    uint32_t value = 0;
    std::vector<uint8_t> reply;
    bool fresh = true;
    switch (which % 14) {
        case 0:
            qwp.getInputBufferSize(value, record, error);
            fresh = value == stampValue(stampByte);
            break;
        case 1:
            qwp.openJob(value, record, error);
            fresh = value == stampValue(stampByte);
            break;
        case 2: {
            const uint8_t job[] = {0x1B, 'L', 'X', 'O', 0, 0, 0, 1};
            qwp.writeData(job, sizeof job, record, error);
            break;
        }
        case 3:
            qwp.closeJob(record, error);
            break;
        case 4:
            qwp.cancelJob(1, 7, record, error);
            break;
        case 5:
            qwp.readStatus(vrk::kQwpStatusMedia, reply, record, error);
            check(reply.size() <= kMaxTransfer);
            fresh = stamped(reply.data(), reply.size(), stampByte);
            break;
        case 6: {
            const uint32_t jobId = 5;
            qwp.readStatus(vrk::kQwpStatusJob, reinterpret_cast<const uint8_t*>(&jobId),
                           sizeof jobId, buffer, 14, bytesRead, record, error);
            check(bytesRead <= 14);
            fresh = stamped(buffer, bytesRead, stampByte);
            break;
        }
        case 7:
            qwp.readErrorHistory(1, reply, record, error);
            check(reply.size() <= kMaxTransfer);
            fresh = stamped(reply.data(), reply.size(), stampByte);
            break;
        case 8:
            qwp.readEventLog(buffer, sizeof buffer, bytesRead, record, error);
            check(bytesRead <= sizeof buffer);
            fresh = stamped(buffer, bytesRead, stampByte);
            break;
        case 9:
            qwp.readProductID(0, buffer, 40, bytesRead, record, error);
            check(bytesRead <= 40);
            fresh = stamped(buffer, bytesRead, stampByte);
            break;
        case 10:
            qwp.resetDevice(1, record, error);
            break;
        case 11:
            qwp.testPrint(1, 1, value, record, error);
            fresh = value == stampValue(stampByte);
            break;
        case 12:
            qwp.clear(5, record, error);
            break;
        default: {
            std::tm now{};
            now.tm_year = 126;
            now.tm_mday = 14;
            qwp.setDateTime(now, record, error);
            break;
        }
    }
    return !error.isOK() || (fresh && record.detail == stampByte);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<Step> steps;
    for (size_t at = 0; at + 2 <= size && steps.size() < 64;) {
        Step step;
        step.call = data[at];
        step.answer = static_cast<Answer>(data[at + 1] % kAnswerKinds);
        at += 2;
        if (step.answer == Answer::kRaw || step.answer == Answer::kRawThenLate) {
            const size_t length = at < size ? data[at++] : 0;
            const size_t taken = std::min(length, size - at);
            step.raw.assign(data + at, data + at + taken);
            at += taken;
        }
        // Apart from 0, which a zeroed reply or header holds anyway.
        step.stamp = static_cast<uint8_t>(0x80 + steps.size());
        steps.push_back(std::move(step));
    }

    vrk::LoopbackStream port;
    port.open("");
    Printer printer(port);
    WatchedClient qwp(port);
    qwp.setOutOfBandBufferSize(64);
    qwp.setMaxTransfer(kMaxTransfer);
    // The loopback hands each answer over as a read of its own; as the SDK's USB
    // stream, it shows whatever was sent as in hand before a read takes it.
    port.setReadKeptPosted(true);

    // A late answer the client cannot know of: the bytes it took instead looked
    // like a whole answer, a success or a refusal of the printer's (Busy, or any
    // status other than a protocol error): nothing tells a stray refusal from the
    // printer's own, and only the protocol errors call for a resynchronisation.
    // The next call may fail for it, but not take it.
    bool hiddenLate = false;
    for (const Step& step : steps) {
        printer.beginStep(step);
        vrk::Error error;
        const bool valuesFresh = call(qwp, step.call, step.stamp, error);
        const bool forged = step.answer == Answer::kRaw || step.answer == Answer::kRawThenLate;
        // Bytes of the input may make any answer at all; every other answer is
        // this step's or is refused.
        if (!forged) check(valuesFresh);
        if (step.answer == Answer::kWellFormed && !hiddenLate) check(error.isOK());
        hiddenLate = step.answer == Answer::kRawThenLate && qwp.tookWholeAnswer();
    }
    vrk::QwpOutOfBandMessage message{};
    if (qwp.getOutOfBandMessage(message) != 0) check(message.bodyLength <= message.bodyCapacity);
    return 0;
}
