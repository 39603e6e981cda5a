/*
 * Turns bytes into Base64 text and back, three bytes against four characters. Both directions pass
 * through one 24-bit group: encoding cuts it into 6-bit indexes into the alphabet, decoding
 * refills it six bits at a time and takes the bytes out again.
 */
#include "platform/mail/Base64.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int valueOf(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string CBase64::Encode(const uint8_t* data, size_t size, size_t lineLength) {
    std::string out;
    out.reserve((size + 2) / 3 * 4 + (lineLength ? size / lineLength * 2 + 2 : 0));
    size_t column = 0;
    auto put = [&](char c) {
        // The break goes in front of the next character, so the text never ends in CR LF: 57 bytes
        // give 76 characters and no break.
        if (lineLength != 0 && column == lineLength) {
            out += "\r\n";
            column = 0;
        }
        out.push_back(c);
        ++column;
    };
    for (size_t i = 0; i < size; i += 3) {
        const uint32_t b0 = data[i];
        // Absent bytes count as zero: "f" (0x66) gives indexes 25 and 32, "Zg", then "==".
        const uint32_t b1 = i + 1 < size ? data[i + 1] : 0;
        const uint32_t b2 = i + 2 < size ? data[i + 2] : 0;
        const uint32_t group = (b0 << 16) | (b1 << 8) | b2;
        put(kAlphabet[(group >> 18) & 0x3F]);
        put(kAlphabet[(group >> 12) & 0x3F]);
        put(i + 1 < size ? kAlphabet[(group >> 6) & 0x3F] : '=');
        put(i + 2 < size ? kAlphabet[group & 0x3F] : '=');
    }
    return out;
}

std::optional<std::vector<uint8_t>> CBase64::Decode(std::string_view text) {
    std::vector<uint8_t> out;
    uint32_t group = 0;
    int count = 0;
    int padding = 0;
    for (char c : text) {
        if (c == '\r' || c == '\n') continue;
        if (c == '=') {
            ++padding;
            // Padding shifts too, so the bytes keep their places: "Zg==" ends as 0x660000.
            group <<= 6;
            ++count;
        } else {
            const int value = valueOf(c);
            // The padding count is not reset between groups, so data after a '=' is refused even
            // in a later group.
            if (value < 0 || padding != 0) return std::nullopt;
            group = (group << 6) | static_cast<uint32_t>(value);
            ++count;
        }
        if (count == 4) {
            if (padding > 2) return std::nullopt;
            out.push_back(static_cast<uint8_t>(group >> 16));
            if (padding < 2) out.push_back(static_cast<uint8_t>(group >> 8));
            if (padding < 1) out.push_back(static_cast<uint8_t>(group));
            group = 0;
            count = 0;
        }
    }
    if (count != 0) return std::nullopt;
    return out;
}
