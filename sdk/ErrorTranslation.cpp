/*
 * Maps a library error to a 16-bit code and a text, with the operation name in front when there is
 * one. translateError settles a null component first, then the protocol's own codes, then the
 * range table; text comes from the caller's lookup or the built-in error table.
 */
#include "sdk/ErrorTranslation.h"

#include <cstdio>
#include <cstring>

namespace vrk::sdk {

namespace {

struct ComponentRange {
    const char* component;
    uint16_t offset;
};

// Compared exactly, in this order; "QWP" (the printer's own codes) is handled first.
constexpr ComponentRange kComponents[] = {
    {"IPrinter", 0x9000},
    {"IQWP", 0x9100},
    {"ILexantoBuilder", 0x9200},
    {"TallwindPrinter", 0x9300},
    {"TallwindLexantoJobBuilder", 0x9400},
    {"LCBBuildErrorGrp", 0x9500},
    {"LCBDeviceErrorGrp", 0x9600},
};

std::string lookupOrFallback(const MessageLookup& lookup, uint16_t code) {
    // Calling an empty std::function throws, so without a lookup the built-in table answers.
    std::string text = lookup ? lookup(code) : errorTableMessage(code);
    return text.empty() ? std::string(kNoMessageText) : text;
}

}  // namespace

const char* errorTableText(uint16_t code) {
    switch (code) {
#define VRK_ERROR(hex, member, text) \
    case 0x##hex:                    \
        return text;
#define VRK_ERROR_HELP(hex, member, text, help) VRK_ERROR(hex, member, text)
#include "sdk/TWPM380Errors.inc"
#undef VRK_ERROR
#undef VRK_ERROR_HELP
        default:
            return nullptr;
    }
}

std::string errorTableMessage(uint16_t code) {
    const char* text = errorTableText(code);
    // CR LF is added only to a found text, so an empty string still means no message and
    // lookupOrFallback can replace it.
    return text ? std::string(text) + "\r\n" : std::string();
}

Translation translateError(const vrk::Error& error, const std::string& operationName,
                           const MessageLookup& lookup) {
    Translation result;
    if (!operationName.empty()) result.text = operationName + kFailedSeparator;
    const char* component = error.component();
    // Must precede the strcmp calls, which cannot take null; code stays kNoMappingCode.
    if (component == nullptr) {
        result.text += kNoComponentText;
        return result;
    }
    if (std::strcmp(component, kProtocolComponent) == 0) {
        result.code = static_cast<uint16_t>(error.errorID());
        result.text += lookupOrFallback(lookup, result.code);
        result.protocolError = true;
        return result;
    }
    for (const auto& range : kComponents) {
        if (std::strcmp(component, range.component) == 0) {
            // IQWP with ID 5 gives 0x9100 + 5 = 0x9105. IDs from 0x100 up would run into the next
            // component's range.
            result.code = static_cast<uint16_t>(range.offset + error.errorID());
            result.text += lookupOrFallback(lookup, result.code);
            return result;
        }
    }
    result.text += kUnmappedComponentText;
    return result;
}

std::string formatCode(uint16_t code) {
    // "0x", four digits and the terminator take 7 of the 8 bytes.
    char text[8];
    std::snprintf(text, sizeof(text), "0x%04X", static_cast<unsigned>(code));
    return text;
}

}  // namespace vrk::sdk
