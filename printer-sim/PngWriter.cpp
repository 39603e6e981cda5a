#include "printer-sim/PngWriter.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <stdexcept>

namespace printersim {

namespace {

constexpr std::array<uint32_t, 256> makeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = makeCrcTable();

void putBig32(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 24));
    out.push_back(static_cast<uint8_t>(value >> 16));
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void putChunk(std::vector<uint8_t>& out, const char (&type)[5], std::span<const uint8_t> body) {
    putBig32(out, static_cast<uint32_t>(body.size()));
    const size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    // The CRC covers the type and the body, not the length.
    putBig32(out, crc32(std::span<const uint8_t>(out.data() + typeAt, 4 + body.size())));
}

}  // namespace

uint32_t crc32(std::span<const uint8_t> bytes, uint32_t crc) {
    uint32_t c = crc ^ 0xFFFFFFFFu;
    for (uint8_t b : bytes) c = kCrcTable[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

uint32_t adler32(std::span<const uint8_t> bytes, uint32_t adler) {
    constexpr uint32_t kBase = 65521;
    uint32_t a = adler & 0xFFFF;
    uint32_t b = adler >> 16;
    size_t i = 0;
    while (i < bytes.size()) {
        // 5552 is the longest run whose sums cannot overflow 32 bits before the modulo.
        const size_t end = std::min(bytes.size(), i + 5552);
        for (; i < end; ++i) {
            a += bytes[i];
            b += a;
        }
        a %= kBase;
        b %= kBase;
    }
    return (b << 16) | a;
}

std::vector<uint8_t> zlibStored(std::span<const uint8_t> bytes) {
    std::vector<uint8_t> out{0x78, 0x01};
    size_t at = 0;
    do {
        const size_t length = std::min<size_t>(65535, bytes.size() - at);
        const bool last = at + length == bytes.size();
        out.push_back(last ? 1 : 0);
        out.push_back(static_cast<uint8_t>(length));
        out.push_back(static_cast<uint8_t>(length >> 8));
        out.push_back(static_cast<uint8_t>(~length));
        out.push_back(static_cast<uint8_t>(~length >> 8));
        out.insert(out.end(), bytes.begin() + static_cast<ptrdiff_t>(at),
                   bytes.begin() + static_cast<ptrdiff_t>(at + length));
        at += length;
    } while (at < bytes.size());
    putBig32(out, adler32(bytes));
    return out;
}

std::vector<uint8_t> encodePng(uint32_t width, uint32_t height, std::span<const uint8_t> rgb) {
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    if (width == 0 || height == 0 || rgb.size() != rowBytes * height)
        throw std::invalid_argument("encodePng: pixel data does not match the size");

    std::vector<uint8_t> scanlines;
    scanlines.reserve((rowBytes + 1) * height);
    for (uint32_t y = 0; y < height; ++y) {
        scanlines.push_back(0);  // filter type None
        const auto row = rgb.subspan(y * rowBytes, rowBytes);
        scanlines.insert(scanlines.end(), row.begin(), row.end());
    }

    std::vector<uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    putBig32(header, width);
    putBig32(header, height);
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter, no interlace
    putChunk(png, "IHDR", header);
    putChunk(png, "IDAT", zlibStored(scanlines));
    putChunk(png, "IEND", {});
    return png;
}

bool writePng(const std::string& path, uint32_t width, uint32_t height,
              std::span<const uint8_t> rgb) {
    const std::vector<uint8_t> png = encodePng(width, height, rgb);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    file.close();
    return static_cast<bool>(file);
}

}  // namespace printersim
