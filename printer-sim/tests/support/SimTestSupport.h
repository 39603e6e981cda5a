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
// host's next reads. The printer must outlive the stream's use.
void attach(SimulatedPrinter& printer, vrk::LoopbackStream& stream);

struct DecodedPng {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;
};

// Reads the PNG files this project writes (8-bit RGB, stored blocks); checks the
// chunk CRCs and the zlib checksum. Empty when anything is off.
std::optional<DecodedPng> decodeStoredPng(std::span<const uint8_t> png);
std::optional<DecodedPng> readStoredPng(const std::string& path);

}  // namespace printersim
