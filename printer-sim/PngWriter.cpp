/*
 * Packs RGB pixels into PNG files in two ways. encodePng leaves the rows as they are and wraps
 * them in stored blocks, while encodeCompactPng turns each byte into its difference from the pixel
 * to the left and then compresses the repeats. Both check the size, build all scanlines in memory
 * and hand the zlib stream to pngChunks, which frames it.
 */
#include "printer-sim/PngWriter.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <stdexcept>

namespace printersim {

namespace {

// Entry n is the CRC of the byte n after eight steps of the reflected CRC-32 polynomial that PNG
// uses. Entry 0 is 0, and entry 128 is the polynomial itself.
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

// The five characters of type include the terminator, which is not written. The body must not lie
// inside out, which may move as it grows.
void putChunk(std::vector<uint8_t>& out, const char (&type)[5], std::span<const uint8_t> body) {
    putBig32(out, static_cast<uint32_t>(body.size()));
    const size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    // The CRC covers the type and the body, not the length.
    putBig32(out, crc32(std::span<const uint8_t>(out.data() + typeAt, 4 + body.size())));
}

}  // namespace

// An earlier result can be passed in as crc to go on with more bytes, since the first inversion
// undoes the last one.
uint32_t crc32(std::span<const uint8_t> bytes, uint32_t crc) {
    uint32_t c = crc ^ 0xFFFFFFFFu;
    for (uint8_t b : bytes) c = kCrcTable[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// The low half sums the bytes and the high half sums those sums. The single byte 97 on the start
// value 1 makes both 98, so the result is 0x00620062.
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

// Each block has a five-byte head: the last-block flag, the length low byte first, and its
// complement. 70000 bytes make blocks of 65535 and 4465, in all 70000 + 2 + 2 x 5 + 4 = 70016
// bytes.
std::vector<uint8_t> zlibStored(std::span<const uint8_t> bytes) {
    std::vector<uint8_t> out{0x78, 0x01};
    size_t at = 0;
    // Runs once even for empty input, because the stream needs a last block.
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
    // The checksum covers the uncompressed bytes and goes high byte first, unlike the block
    // lengths.
    putBig32(out, adler32(bytes));
    return out;
}

namespace {

// Deflate's bit order: values least significant bit first, Huffman codes most
// significant bit first.
class BitSink {
  public:
    explicit BitSink(std::vector<uint8_t>& out) : m_out(out) {}
    void bits(uint32_t value, int count) {
        for (int i = 0; i < count; ++i) bit((value >> i) & 1);
    }
    void code(uint32_t code, int length) {
        for (int i = length - 1; i >= 0; --i) bit((code >> i) & 1);
    }
    // Fills the last byte up with zero bits, and adds nothing on a byte boundary.
    void flush() {
        if (m_count > 0) m_out.push_back(m_byte);
        m_byte = 0;
        m_count = 0;
    }

  private:
    void bit(uint32_t b) {
        m_byte = static_cast<uint8_t>(m_byte | (b << m_count));
        if (++m_count == 8) flush();
    }
    std::vector<uint8_t>& m_out;
    uint8_t m_byte = 0;
    int m_count = 0;
};

// The fixed literal/length code of a symbol 0..287.
void putFixedSymbol(BitSink& sink, uint32_t symbol) {
    // Symbol 65 becomes 0x30 + 65 = 0x71 in 8 bits; symbol 256, the end of the block, is seven
    // zero bits.
    if (symbol < 144) {
        sink.code(0x30 + symbol, 8);
    } else if (symbol < 256) {
        sink.code(0x190 + (symbol - 144), 9);
    } else if (symbol < 280) {
        sink.code(symbol - 256, 7);
    } else {
        sink.code(0xC0 + (symbol - 280), 8);
    }
}

// Looks for the greatest base not above the length. Length 20 finds 19 at index 12, so symbol 269
// goes out with two extra bits holding 1. The length must be 3 to 258: a smaller one would run off
// the front of the table.
void putLength(BitSink& sink, uint32_t length) {
    static constexpr uint16_t kBase[] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                         15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                         67, 83, 99, 115, 131, 163, 195, 227, 258};
    static constexpr uint8_t kExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                         2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    size_t index = std::size(kBase) - 1;
    while (kBase[index] > length) --index;
    putFixedSymbol(sink, static_cast<uint32_t>(257 + index));
    sink.bits(length - kBase[index], kExtra[index]);
}

std::vector<uint8_t> pngChunks(uint32_t width, uint32_t height,
                               const std::vector<uint8_t>& compressed) {
    std::vector<uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    putBig32(header, width);
    putBig32(header, height);
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, adaptive, no interlace
    putChunk(png, "IHDR", header);
    putChunk(png, "IDAT", compressed);
    putChunk(png, "IEND", {});
    return png;
}

// Throws on an empty or mismatched picture, so the encoders can slice rows without further checks.
size_t checkedRowBytes(uint32_t width, uint32_t height, std::span<const uint8_t> rgb) {
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    if (width == 0 || height == 0 || rgb.size() != rowBytes * height)
        throw std::invalid_argument("encodePng: pixel data does not match the size");
    return rowBytes;
}

}  // namespace

std::vector<uint8_t> zlibRuns(std::span<const uint8_t> bytes) {
    std::vector<uint8_t> out{0x78, 0x01};
    BitSink sink(out);
    sink.bits(1, 1);  // the last block
    sink.bits(1, 2);  // fixed Huffman codes
    size_t at = 0;
    while (at < bytes.size()) {
        size_t run = 0;
        if (at > 0)
            while (run < 258 && at + run < bytes.size() && bytes[at + run] == bytes[at - 1]) ++run;
        // Deflate has no match shorter than 3, so one or two repeats go out as literals. Ten equal
        // bytes become one literal and a match of 9.
        if (run >= 3) {
            putLength(sink, static_cast<uint32_t>(run));
            sink.code(0, 5);  // distance 1
            at += run;
        } else {
            putFixedSymbol(sink, bytes[at]);
            ++at;
        }
    }
    // The flush has to come before the checksum, which starts on a byte boundary.
    putFixedSymbol(sink, 256);
    sink.flush();
    putBig32(out, adler32(bytes));
    return out;
}

std::vector<uint8_t> encodePng(uint32_t width, uint32_t height, std::span<const uint8_t> rgb) {
    const size_t rowBytes = checkedRowBytes(width, height, rgb);
    std::vector<uint8_t> scanlines;
    scanlines.reserve((rowBytes + 1) * height);
    for (uint32_t y = 0; y < height; ++y) {
        scanlines.push_back(0);  // filter type None
        const auto row = rgb.subspan(y * rowBytes, rowBytes);
        scanlines.insert(scanlines.end(), row.begin(), row.end());
    }
    return pngChunks(width, height, zlibStored(scanlines));
}

std::vector<uint8_t> encodeCompactPng(uint32_t width, uint32_t height,
                                      std::span<const uint8_t> rgb) {
    const size_t rowBytes = checkedRowBytes(width, height, rgb);
    std::vector<uint8_t> scanlines;
    scanlines.reserve((rowBytes + 1) * height);
    for (uint32_t y = 0; y < height; ++y) {
        scanlines.push_back(1);  // filter type Sub
        const uint8_t* row = rgb.data() + y * rowBytes;
        // Three bytes back is the same colour of the pixel to the left, and the first pixel is
        // taken against 0. Differences wrap modulo 256: 10 after 250 gives 16. A row of one colour
        // becomes three bytes and then zeros.
        for (size_t x = 0; x < rowBytes; ++x)
            scanlines.push_back(static_cast<uint8_t>(row[x] - (x >= 3 ? row[x - 3] : 0)));
    }
    return pngChunks(width, height, zlibRuns(scanlines));
}

bool writePng(const std::string& path, uint32_t width, uint32_t height,
              std::span<const uint8_t> rgb) {
    const std::vector<uint8_t> png = encodePng(width, height, rgb);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    file.close();
    // Read after the close, so a failed open, write or final flush gives false.
    return static_cast<bool>(file);
}

}  // namespace printersim
