// Base64 as MIME uses it (RFC 2045): the standard alphabet, '=' padding, lines of
// at most 76 characters ended by CR LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CBase64 {
  public:
    // lineLength 0 writes one line without breaks.
    static std::string Encode(const uint8_t* data, size_t size, size_t lineLength = 76);
    static std::string Encode(std::string_view bytes, size_t lineLength = 76) {
        return Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), lineLength);
    }
    // Skips line breaks; nothing for any other character outside the alphabet.
    static std::optional<std::vector<uint8_t>> Decode(std::string_view text);
};
