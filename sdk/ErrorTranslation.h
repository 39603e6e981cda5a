// How the SDK turns an error of the in-house library into its published HRESULT and
// text: the component decides the code range, the message table gives the text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "vrk/Error.h"

namespace vrk::sdk {

constexpr uint32_t kHResultBase = 0x80040000u;  // severity error, facility ITF
constexpr uint32_t kMessageIdBase = 0xC0000000u;
constexpr uint16_t kNoMappingCode = 0x00FF;
constexpr const char* kNoMessageText = "No assigned message string.";
constexpr const char* kNoComponentText = "Unknown Component Error.";
constexpr const char* kUnmappedComponentText = "No Component Error mapping.";
constexpr const char* kFailedSeparator = " Failed! - ";
constexpr const char* kProtocolComponent = "QWP";

inline uint32_t hresultOfCode(uint16_t code) {
    return kHResultBase + code;
}

// The error table's text for a code with the CR LF the message table stores, or
// nothing when the table has no message for it.
const char* errorTableText(uint16_t code);
std::string errorTableMessage(uint16_t code);

// Looks a code's text up: the module's message table on Windows, the table itself
// elsewhere. An empty result means "no message".
using MessageLookup = std::function<std::string(uint16_t code)>;

struct Translation {
    uint16_t code = kNoMappingCode;
    std::string text;  // operation prefix + message text, as reports show it
    bool protocolError = false;
};

// operationName may be empty (then the text carries no prefix).
Translation translateError(const vrk::Error& error, const std::string& operationName,
                           const MessageLookup& lookup);

// "0x%0.4X" of a code, as the mailed report shows it.
std::string formatCode(uint16_t code);

}  // namespace vrk::sdk
