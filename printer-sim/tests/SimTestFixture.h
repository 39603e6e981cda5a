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

using Bytes = std::vector<uint8_t>;

inline Bytes request(uint8_t command, uint8_t subCommand, uint8_t p1, uint8_t p2, uint32_t maxRead,
                     const Bytes& data = {}) {
    Bytes out{'Q', 'W', 'P', '1', command, subCommand, p1, p2};
    for (uint32_t v : {maxRead, static_cast<uint32_t>(data.size())})
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<uint8_t>(v >> shift));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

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

// Three planes, blue first, each a distinct pattern so that swapped planes show.
inline Bytes testImage(uint32_t width, uint32_t height) {
    Bytes planes(static_cast<size_t>(width) * height * 3);
    const size_t n = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < n; ++i) {
        planes[i] = static_cast<uint8_t>(i * 3);
        planes[n + i] = static_cast<uint8_t>(i * 5 + 1);
        planes[2 * n + i] = static_cast<uint8_t>(255 - i);
    }
    return planes;
}

struct JobOptions {
    uint32_t markingMedia = 0;
    uint32_t copies = 1;
    uint32_t pageWidth = 0;  // 0: the image's size
    uint32_t pageHeight = 0;
    uint32_t offsetX = 0;
    uint32_t offsetY = 0;
};

inline Bytes buildJob(uint32_t width, uint32_t height, const Bytes& bgrPlanar,
                      const JobOptions& options = {}) {
    std::ostringstream out(std::ios::binary);
    vrk::TallwindLexantoJobBuilder builder(out);
    builder.setImageSizePixels(width, height);
    builder.setImageOffsetPixels(options.offsetX, options.offsetY);
    builder.setMarkingMedia(options.markingMedia);
    builder.setPrintCopies(options.copies);
    builder.beginJob(vrk::TallwindLexantoJobBuilder::kJobPrint);
    builder.beginPage(options.pageWidth ? options.pageWidth : width,
                      options.pageHeight ? options.pageHeight : height);
    builder.sendImageBuffer(bgrPlanar.data(), bgrPlanar.size());
    builder.endPage();
    builder.endJob();
    const std::string text = out.str();
    return Bytes(text.begin(), text.end());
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
