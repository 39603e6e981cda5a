// Test helpers around the simulated printer: attaching it to the loopback stream,
// and reading back the PNG files it writes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "printer-sim/SimulatedPrinter.h"
#include "vrk/tests/support/LoopbackStream.h"

namespace printersim {

// Every write on the stream reaches the printer; its answers are queued for the
// host's next reads, behind any late answers whose time has come. The printer must outlive the
// stream's use.
void attach(SimulatedPrinter& printer, vrk::LoopbackStream& stream);

using Bytes = std::vector<uint8_t>;

// A QWP request as a host frames it: the 16-byte header, then its data.
inline Bytes request(uint8_t command, uint8_t subCommand, uint8_t p1, uint8_t p2, uint32_t maxRead,
                     const Bytes& data = {}) {
    Bytes out{'Q', 'W', 'P', '1', command, subCommand, p1, p2};
    for (uint32_t v : {maxRead, static_cast<uint32_t>(data.size())})
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<uint8_t>(v >> shift));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// How long a test waits for something that must come (an answer, a completion, a
// removal): it only keeps a lost event from hanging the run, and is no bound the code
// under test promises, so a slow machine never fails a test by it.
constexpr uint32_t kHangGuardMs = 120000;

// Three planes, blue first, each a distinct pattern so that swapped planes show.
Bytes testImage(uint32_t width, uint32_t height);

// What a BGR planar image looks like on paper: interleaved RGB, as the PNG holds it.
Bytes planesToRgb(const Bytes& bgrPlanar);

struct JobOptions {
    uint32_t markingMedia = 0;
    uint32_t copies = 1;
    uint32_t pageWidth = 0;  // 0: the image's size
    uint32_t pageHeight = 0;
    uint32_t offsetX = 0;
    uint32_t offsetY = 0;
};

// A one-page print job of the image, as the project's job builder writes it.
Bytes buildJob(uint32_t width, uint32_t height, const Bytes& bgrPlanar,
               const JobOptions& options = {});

struct DecodedPng {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;
};

// Reads the PNG files this project writes (8-bit RGB, stored blocks); checks the
// chunk CRCs and the zlib checksum. Empty when anything is off.
std::optional<DecodedPng> decodeStoredPng(std::span<const uint8_t> png);
std::optional<DecodedPng> readStoredPng(const std::string& path);
// For a printer on another thread or process, which stores a page's picture when
// printing ends: reads it once it is there in full.
std::optional<DecodedPng> waitForStoredPng(const std::string& path);

}  // namespace printersim
