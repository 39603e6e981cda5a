// A minimal PNG encoder for the pages the simulated printer prints: 8-bit RGB,
// no filtering, and a zlib stream of stored (uncompressed) blocks. Larger files
// than a real encoder makes, but any viewer opens them and nothing outside the
// standard library is needed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace printersim {

uint32_t crc32(std::span<const uint8_t> bytes, uint32_t crc = 0);
uint32_t adler32(std::span<const uint8_t> bytes, uint32_t adler = 1);

// The zlib stream of the bytes, in stored blocks of at most 65535 bytes.
std::vector<uint8_t> zlibStored(std::span<const uint8_t> bytes);

// The zlib stream of the bytes in one block of fixed Huffman codes whose only
// matches repeat the previous byte: small and quick for pictures whose rows,
// filtered against their left neighbours, are long runs.
std::vector<uint8_t> zlibRuns(std::span<const uint8_t> bytes);

// rgb holds width x height pixels of red, green, blue bytes, rows top down.
std::vector<uint8_t> encodePng(uint32_t width, uint32_t height, std::span<const uint8_t> rgb);
// The same picture with each row filtered against its left neighbour ("Sub") and
// compressed by zlibRuns: for pictures that are drawn rather than photographed.
std::vector<uint8_t> encodeCompactPng(uint32_t width, uint32_t height,
                                      std::span<const uint8_t> rgb);

// False when the file could not be written whole.
bool writePng(const std::string& path, uint32_t width, uint32_t height,
              std::span<const uint8_t> rgb);

}  // namespace printersim
