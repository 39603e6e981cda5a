// A simulated printer on the loopback stream, with the project's own QWP client
// talking to it, and jobs written by the project's own job builder.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "printer-sim/SimulatedPrinter.h"
#include "printer-sim/tests/support/SimTestSupport.h"
#include "tallwind/QWPTallwind.h"
#include "tallwind/TallwindLexaJobBldr.h"
#include "vrk/tests/support/LoopbackStream.h"

namespace printersim {

// A host-order number from a reply buffer, whatever its alignment.
template <class T>
T hostAt(const uint8_t* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

inline uint16_t statusOf(const Bytes& response) {
    return static_cast<uint16_t>(response.at(10) << 8 | response.at(11));
}

class SimPrinterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        stream.open("Loopback");
        use(PrinterConfig{});
    }

    void use(PrinterConfig config) {
        printer = std::make_unique<SimulatedPrinter>(std::move(config));
        attach(*printer, stream);
    }

    // Open job, data in pieces no larger than the free buffer, close job.
    uint32_t sendJob(const Bytes& job, uint32_t largestPiece = 0xFFFFFFFF) {
        uint32_t jobId = 0;
        client.openJob(jobId, record);
        size_t at = 0;
        while (at < job.size()) {
            uint32_t room = 0;
            client.getInputBufferSize(room, record);
            if (room == 0) {
                printer->advance(1000);
                continue;
            }
            const size_t piece = std::min<size_t>({room, largestPiece, job.size() - at});
            client.writeData(job.data() + at, static_cast<uint32_t>(piece), record);
            at += piece;
        }
        client.closeJob(record);
        return jobId;
    }

    vrk::LoopbackStream stream;
    std::unique_ptr<SimulatedPrinter> printer;
    vrk::QWPTallwind client{stream};
    vrk::QwpStatusRecord record{};
    vrk::Error error;
};

}  // namespace printersim
