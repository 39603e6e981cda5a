// Fuzzes the QWP clients with the printer's side of a fixed sequence of commands:
// the input is every byte the printer answers, in order. It is played twice: to
// the printer-independent raster client, and to this printer's own client, which
// turns the numbers of status, history and diagnostic replies in place. Whatever
// the printer says, neither client may overrun the caller's memory, keep more than
// it has room for, or let anything but a vrk::Error escape.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lexanto/QWPBase.h"
#include "tallwind/QWPTallwind.h"
#include "vrk/tests/support/LoopbackStream.h"

namespace {

constexpr uint32_t kMaxTransfer = 0x2000;

void check(bool condition) {
    if (!condition) __builtin_trap();
}

// A failed stream is made good again before each command, as the language monitor
// does at each document start, so that one broken answer does not end the run.
// Every call passes an error sink of its own, so nothing may be thrown.
template <class Call>
void run(vrk::LoopbackStream& port, Call call) {
    if (!port.good()) port.open("");
    call();
}

void driveRasterCommands(vrk::QWPRasterPrinter& qwp, vrk::LoopbackStream& port) {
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
}

// Reads into a heap block of exactly the size given, so that a write one byte past
// what the caller lent is caught where it happens.
template <class Read>
void readInto(uint32_t size, Read read) {
    std::vector<uint8_t> exact(size);
    uint32_t bytesRead = 0;
    read(exact.data(), size, bytesRead);
    check(bytesRead <= size);
}

void driveTallwindCommands(vrk::QWPTallwind& qwp, vrk::LoopbackStream& port) {
    vrk::Error error;
    vrk::QwpStatusRecord record{};
    uint32_t jobId = 0;
    std::vector<uint8_t> reply;

    // Each status kind whose numbers are turned, read both into a vector and into
    // a block one byte short of its record (or of a second queue entry).
    const struct {
        uint32_t type;
        uint32_t shortBlock;
    } statusReads[] = {
        {vrk::kQwpStatusMedia, 15}, {vrk::kQwpStatusQueue, 27},  {vrk::kQwpStatusFirmwareUpdate, 3},
        {vrk::kQwpStatusSensor, 7}, {vrk::kQwpStatusCommand, 5},
    };
    for (const auto& status : statusReads) {
        run(port, [&] {
            qwp.readStatus(status.type, reply, record, error);
            check(reply.size() <= kMaxTransfer);
        });
        run(port, [&] {
            readInto(status.shortBlock, [&](uint8_t* block, uint32_t size, uint32_t& bytesRead) {
                qwp.readStatus(status.type, block, size, bytesRead, record, error);
            });
        });
    }
    run(port, [&] {
        const uint32_t id = 5;
        readInto(13, [&](uint8_t* block, uint32_t size, uint32_t& bytesRead) {
            qwp.readStatus(vrk::kQwpStatusJob, reinterpret_cast<const uint8_t*>(&id), sizeof id,
                           block, size, bytesRead, record, error);
        });
    });
    for (uint32_t type = 1; type <= 3; ++type) {
        run(port, [&] {
            reply.clear();
            qwp.readErrorHistory(type, reply, record, error);
            check(reply.size() <= kMaxTransfer);
        });
        run(port, [&] {
            readInto(520 + type, [&](uint8_t* block, uint32_t size, uint32_t& bytesRead) {
                qwp.readErrorHistory(type, block, size, bytesRead, record, error);
            });
        });
    }
    // One item of each reply form: as given, 16-bit fields, 32-bit fields and a
    // 16-bit table over what was read, each into a block of odd size.
    const uint32_t diagItems[] = {vrk::kQwpItemSerialNumbers, vrk::kQwpItemEWB,
                                  vrk::kQwpItemCounterVals, vrk::kQwpItemTSF,
                                  vrk::kQwpItemMatteLevel};
    for (uint32_t item : diagItems) {
        run(port, [&] {
            readInto(9, [&](uint8_t* block, uint32_t size, uint32_t& bytesRead) {
                qwp.diagGet(item, 0, 0, block, size, bytesRead, record, error);
            });
        });
    }
    run(port, [&] {
        const uint8_t level[] = {0xFE, 0, 0, 0};
        qwp.diagSet(vrk::kQwpItemMatteLevel, 0, 0, level, sizeof level, record, error);
    });
    run(port, [&] { qwp.testPrint(3, 1, jobId, record, error); });
    run(port, [&] { qwp.clear(5, record, error); });
    run(port, [&] { qwp.cancelJob(1, jobId, record, error); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> answers(data, size);
    {
        vrk::LoopbackStream port;
        port.queueInput(answers);
        vrk::QWPRasterPrinter qwp(port, 0);
        qwp.setOutOfBandBufferSize(64);
        qwp.setMaxTransfer(kMaxTransfer);
        driveRasterCommands(qwp, port);
        vrk::QwpOutOfBandMessage message{};
        if (qwp.getOutOfBandMessage(message) != 0) {
            check(message.bodyLength <= message.bodyCapacity);
        }
    }
    {
        vrk::LoopbackStream port;
        port.queueInput(answers);
        vrk::QWPTallwind qwp(port);
        qwp.setMaxTransfer(kMaxTransfer);
        driveTallwindCommands(qwp, port);
    }
    return 0;
}
