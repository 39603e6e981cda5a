// Fuzzes the QWP client with the printer's side of a fixed sequence of commands:
// the input is every byte the printer answers, in order. Whatever it says, the
// client must not overrun the caller's memory, keep more than it has room for,
// or let anything but a vrk::Error escape.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lexanto/QWPBase.h"
#include "vrk/tests/support/LoopbackStream.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

// A failed stream is made good again before each command, as the language monitor
// does at each document start, so that one broken answer does not end the run.
template <class Call>
void run(vrk::LoopbackStream& port, Call call) {
    if (!port.good()) port.open("");
    call();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vrk::LoopbackStream port;
    port.queueInput(std::span<const uint8_t>(data, size));
    vrk::QWPRasterPrinter qwp(port, 0);
    qwp.setOutOfBandBufferSize(64);
    constexpr uint32_t kMaxTransfer = 0x2000;
    qwp.setMaxTransfer(kMaxTransfer);

    vrk::Error error;
    vrk::QwpStatusRecord record{};
    uint32_t value = 0;
    uint32_t jobId = 0;
    uint8_t buffer[65];
    uint32_t bytesRead = 0;
    std::vector<uint8_t> reply;

    run(port, [&] { qwp.getInputBufferSize(value, record, error); });
    run(port, [&] { qwp.openJob(jobId, record, error); });
    run(port, [&] {
        const uint8_t job[] = {0x1B, 'L', 'X', 'O', 0, 0, 0, 1};
        qwp.writeData(job, sizeof job, record, error);
    });
    run(port, [&] {
        qwp.readStatus(0x40, reply, record, error);
        check(reply.size() <= kMaxTransfer);
    });
    run(port, [&] {
        const uint8_t id[] = {0, 0, 0, 5};
        qwp.readStatus(3, id, sizeof id, buffer, 14, bytesRead, record, error);
        check(bytesRead <= 14);
    });
    run(port, [&] { qwp.readStatus(0, reply, record, error); });
    run(port, [&] {
        reply.clear();
        qwp.readErrorHistory(1, reply, record, error);
        check(reply.size() <= kMaxTransfer);
    });
    run(port, [&] {
        qwp.readEventLog(buffer, sizeof buffer, bytesRead, record, error);
        check(bytesRead <= sizeof buffer);
    });
    run(port, [&] {
        qwp.readProductID(0, buffer, 1, bytesRead, record, error);
        check(bytesRead <= 1);
    });
    run(port, [&] { qwp.closeJob(record, error); });
    run(port, [&] { qwp.cancelJob(1, jobId, record, error); });
    run(port, [&] {
        // The default sink throws what the caller's sink would have held.
        try {
            qwp.resetDevice(1, record);
        } catch (const vrk::Error& thrown) {
            check(thrown.isError());
        }
    });

    vrk::QwpOutOfBandMessage message{};
    if (qwp.getOutOfBandMessage(message) != 0) check(message.bodyLength <= message.bodyCapacity);
    return 0;
}
