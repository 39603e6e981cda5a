// Wire-level layout of the Lexanto job language, shared by the job writer and the
// job reader. Only byte formats live here; each side builds its own dictionary.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace vrk {

// Eight ASCII characters, blank padded. Tags are compared as whole 8-byte values,
// so a blank sub-command is an ordinary value; an all-zero tag is the writer's
// internal "any sub-command" wildcard and never appears in a stream.
struct LexantoTag {
    std::array<char, 8> chars{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

    constexpr LexantoTag() = default;
    // Exactly eight characters, checked at compile time for literals.
    constexpr LexantoTag(const char (&text)[9]) {  // NOLINT(google-explicit-constructor)
        for (size_t i = 0; i < 8; ++i) chars[i] = text[i];
    }

    // Text longer than eight characters is cut; shorter text is blank padded.
    static constexpr LexantoTag fromText(std::string_view text) {
        LexantoTag tag;
        for (size_t i = 0; i < 8 && i < text.size(); ++i) tag.chars[i] = text[i];
        return tag;
    }
    static LexantoTag fromBytes(const void* bytes) {
        LexantoTag tag;
        std::memcpy(tag.chars.data(), bytes, 8);
        return tag;
    }
    static constexpr LexantoTag zero() {
        LexantoTag tag;
        tag.chars.fill('\0');
        return tag;
    }
    // The tag's eight bytes in memory order, as a reader hands tags back.
    static LexantoTag fromUint64(uint64_t value) { return fromBytes(&value); }
    uint64_t asUint64() const {
        uint64_t value;
        std::memcpy(&value, chars.data(), 8);
        return value;
    }

    constexpr bool isZero() const {
        for (char c : chars)
            if (c != '\0') return false;
        return true;
    }
    constexpr std::string_view view() const { return {chars.data(), chars.size()}; }
    const char* data() const { return chars.data(); }

    friend constexpr bool operator==(const LexantoTag&, const LexantoTag&) = default;
};
static_assert(sizeof(LexantoTag) == 8);

constexpr LexantoTag kBlankTag{};

// The first four bytes of every command: ESC and three letters.
struct LexantoFlushField {
    std::array<uint8_t, 4> bytes{};

    static LexantoFlushField fromBytes(const void* source) {
        LexantoFlushField field;
        std::memcpy(field.bytes.data(), source, 4);
        return field;
    }
    // The four bytes in memory order, as a reader keeps them.
    uint32_t asUint32() const {
        uint32_t value;
        std::memcpy(&value, bytes.data(), 4);
        return value;
    }
    friend constexpr bool operator==(const LexantoFlushField&, const LexantoFlushField&) = default;
};
static_assert(sizeof(LexantoFlushField) == 4);

constexpr LexantoFlushField kFlushMnd{{0x1B, 'M', 'n', 'd'}};
constexpr LexantoFlushField kFlushFls{{0x1B, 'F', 'l', 's'}};
constexpr LexantoFlushField kFlushSkp{{0x1B, 'S', 'k', 'p'}};

// Which flush field a dictionary entry lets its command carry.
enum LexantoPrefixClass : uint8_t {
    kPrefixMnd = 0,
    kPrefixFls = 1,
    kPrefixSkp = 2,
    kPrefixAny = 3,
};

constexpr bool flushFieldAllowed(uint8_t prefixClass, const LexantoFlushField& field) {
    switch (prefixClass) {
        case kPrefixMnd:
            return field == kFlushMnd;
        case kPrefixFls:
            return field == kFlushFls;
        case kPrefixSkp:
            return field == kFlushSkp;
        case kPrefixAny:
            return field == kFlushMnd || field == kFlushFls || field == kFlushSkp;
        default:
            return false;
    }
}

// Opens every command; the parameter area of lengthField's value follows.
struct LexantoCommandHeader {
    uint8_t flushField[4];
    char command[8];
    char subCommand[8];
    uint8_t lengthField[8];
};
static_assert(sizeof(LexantoCommandHeader) == 28);
static_assert(offsetof(LexantoCommandHeader, command) == 4);
static_assert(offsetof(LexantoCommandHeader, subCommand) == 12);
static_assert(offsetof(LexantoCommandHeader, lengthField) == 20);

constexpr size_t kLexantoCommandHeaderSize = sizeof(LexantoCommandHeader);

// First command of every stream, always hexadecimal big-endian whatever it declares.
struct LexantoStreamHeader {
    LexantoCommandHeader header;  // kFlushMnd, "LEXANTO ", language version, "00000020"
    char sourceKindHex[16];
    char encodingHex[16];
};
static_assert(sizeof(LexantoStreamHeader) == 60);

constexpr LexantoTag kLexantoTag{"LEXANTO "};
constexpr LexantoTag kLexantoLanguageVersion{"V001.001"};
constexpr size_t kLexantoStreamHeaderSize = sizeof(LexantoStreamHeader);

// The four encodings of everything after the stream header.
struct LexantoEncoding {
    static constexpr LexantoTag kBinIntel{"BinIntel"};
    static constexpr LexantoTag kBinMotrl{"BinMotrl"};
    static constexpr LexantoTag kAEHIntel{"AEHIntel"};
    static constexpr LexantoTag kAEHMotrl{"AEHMotrl"};
};

struct LexantoEncodingTraits {
    uint8_t factor;   // stream bytes per parameter byte: 1 raw, 2 hexadecimal
    bool intelOrder;  // little-endian multi-byte fields
};

constexpr std::optional<LexantoEncodingTraits> lexantoEncodingTraits(const LexantoTag& encoding) {
    if (encoding == LexantoEncoding::kBinIntel) return LexantoEncodingTraits{1, true};
    if (encoding == LexantoEncoding::kBinMotrl) return LexantoEncodingTraits{1, false};
    if (encoding == LexantoEncoding::kAEHIntel) return LexantoEncodingTraits{2, true};
    if (encoding == LexantoEncoding::kAEHMotrl) return LexantoEncodingTraits{2, false};
    return std::nullopt;
}

// One 64-byte dictionary entry. The writer leaves the two reader flags 0.
struct CommandDef {
    LexantoTag command;
    LexantoTag subCommand;
    LexantoTag version;
    uint8_t prefixClass = kPrefixAny;
    uint8_t level = 0;  // 2: only inside a job definition
    uint8_t supported = 1;
    uint8_t reportFlag = 0;
    uint8_t scopeOpenerFlag = 0;
    uint8_t unused[3] = {0, 0, 0};
    uint8_t paramSizes[16] = {};
    uint8_t paramOffsets[16] = {};

    // The part both the writer's and the reader's dictionaries fill; the two reader
    // flags stay 0.
    static CommandDef make(const LexantoTag& command, const LexantoTag& subCommand,
                           const LexantoTag& version, uint8_t prefixClass, uint8_t level,
                           uint8_t supported, std::initializer_list<uint8_t> paramSizes) {
        CommandDef entry;
        entry.command = command;
        entry.subCommand = subCommand;
        entry.version = version;
        entry.prefixClass = prefixClass;
        entry.level = level;
        entry.supported = supported;
        entry.setParamSizes(paramSizes);
        return entry;
    }
    // At most 16 sizes are kept; the offsets follow from them.
    void setParamSizes(std::initializer_list<uint8_t> sizes) {
        size_t i = 0;
        for (uint8_t size : sizes) {
            if (i == 16) break;
            paramSizes[i++] = size;
        }
        computeOffsets();
    }
    // Running offsets in 8-bit arithmetic, as the stream has always carried them.
    void computeOffsets() {
        paramOffsets[0] = 0;
        for (size_t i = 1; i < 16; ++i)
            paramOffsets[i] = static_cast<uint8_t>(paramOffsets[i - 1] + paramSizes[i - 1]);
    }
    uint64_t parameterBytes() const {
        uint64_t total = 0;
        for (uint8_t size : paramSizes) total += size;
        return total;
    }
};
static_assert(sizeof(CommandDef) == 64);
static_assert(offsetof(CommandDef, prefixClass) == 24);
static_assert(offsetof(CommandDef, paramSizes) == 32);
static_assert(offsetof(CommandDef, paramOffsets) == 48);

// Two upper-case hex digits per byte, high nibble first, no terminator, into
// 2 x count bytes that must not overlap the source. Unchecked: the fast path for
// image data.
void lexantoHexEncode(const void* source, size_t count, char* destination);

// Two upper-case hex digits per byte, high nibble first, no terminator. Refuses
// null or identical buffers and a destination smaller than 2 x count.
inline bool lexantoBytesToHex(size_t count, const void* source, size_t capacity,
                              void* destination) {
    if (source == nullptr || destination == nullptr || source == destination) return false;
    if (capacity / 2 < count) return false;
    lexantoHexEncode(source, count, static_cast<char*>(destination));
    return true;
}

// Inverse of lexantoBytesToHex; accepts upper- and lower-case digits and fails on
// anything else without a partial result being meaningful.
inline bool lexantoHexToBytes(size_t count, const void* source, void* destination) {
    if (source == nullptr || destination == nullptr) return false;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    const auto* in = static_cast<const char*>(source);
    auto* out = static_cast<uint8_t*>(destination);
    for (size_t i = 0; i < count; ++i) {
        int high = digit(in[2 * i]);
        int low = digit(in[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        out[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

// A numeric value of width 1, 2, 4 or 8 bytes in the encoding's stream form:
// width x factor bytes at destination. Returns false for another width.
inline bool lexantoEncodeNumber(uint64_t value, size_t width, LexantoEncodingTraits traits,
                                void* destination) {
    if (width != 1 && width != 2 && width != 4 && width != 8) return false;
    uint8_t raw[8];
    for (size_t i = 0; i < width; ++i) {
        size_t shift = 8 * (traits.intelOrder ? i : width - 1 - i);
        raw[i] = static_cast<uint8_t>(value >> shift);
    }
    if (traits.factor == 1) {
        std::memcpy(destination, raw, width);
        return true;
    }
    return lexantoBytesToHex(width, raw, 2 * width, destination);
}

// Reads a numeric value of width 1, 2, 4 or 8 bytes from its stream form.
inline std::optional<uint64_t> lexantoDecodeNumber(const void* source, size_t width,
                                                   LexantoEncodingTraits traits) {
    if (width != 1 && width != 2 && width != 4 && width != 8) return std::nullopt;
    uint8_t raw[8];
    if (traits.factor == 1) {
        std::memcpy(raw, source, width);
    } else if (!lexantoHexToBytes(width, source, raw)) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) {
        size_t shift = 8 * (traits.intelOrder ? i : width - 1 - i);
        value |= uint64_t{raw[i]} << shift;
    }
    return value;
}

// The 8-byte parameter-length field: a raw 64-bit value for the binary encodings,
// eight hex digits of a 32-bit value for the hexadecimal ones (false when the
// value does not fit in 32 bits).
inline bool lexantoEncodeLengthField(uint64_t value, LexantoEncodingTraits traits,
                                     void* destination) {
    if (traits.factor == 1) return lexantoEncodeNumber(value, 8, traits, destination);
    if (value > 0xFFFFFFFFu) return false;
    return lexantoEncodeNumber(value, 4, traits, destination);
}

inline std::optional<uint64_t> lexantoDecodeLengthField(const void* source,
                                                        LexantoEncodingTraits traits) {
    return lexantoDecodeNumber(source, traits.factor == 1 ? 8 : 4, traits);
}

}  // namespace vrk
