/*
 * Turns printer names, device paths and log paths into names for mutexes and files. Each builder
 * adds its fixed text around a part that went through safeObjectName, so the fixed "<<<" and ">>>"
 * survive while the same characters in the input become '_'. The functions are pure: equal input
 * gives equal names.
 */
#include "sdk/core/PrinterNames.h"

#include <cstdint>
#include <cstdio>

namespace vrk {

namespace {

constexpr std::string_view kReservationStart = "<<<M380-Mutex-";
constexpr std::string_view kReservationEnd = ">>>";
constexpr size_t kDevicePathSkip = 4;  // the "\\?\" every interface path opens with
// With the 14 characters of the opening and the 3 of the end this makes exactly 260.
constexpr size_t kDevicePathKept = 243;
// Kernel object names are limited to MAX_PATH characters.
constexpr size_t kLongestObjectName = 260;

// Takes an unsigned char so that bytes from 0x80 up are not seen as negative and mistaken for
// control characters; they pass unchanged.
bool isUnsafe(unsigned char c) {
    if (c < 0x20 || c == 0x7F) return true;
    switch (c) {
        case '\\':
        case '/':
        case ':':
        case '*':
        case '?':
        case '"':
        case '<':
        case '>':
        case '|':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string safeObjectName(std::string_view name) {
    std::string safe(name);
    for (char& c : safe) {
        if (isUnsafe(static_cast<unsigned char>(c))) c = '_';
    }
    return safe;
}

std::string reservationMutexName(std::string_view devicePath) {
    // The length test comes first because substr throws when its start lies past the end; a path
    // of four characters or fewer gives an empty suffix.
    std::string_view suffix =
        devicePath.size() > kDevicePathSkip ? devicePath.substr(kDevicePathSkip) : "";
    suffix = suffix.substr(0, kDevicePathKept);
    return std::string(kReservationStart) + safeObjectName(suffix) + std::string(kReservationEnd);
}

std::string atomicOperationMutexName(std::string_view printerName) {
    return "M380-AtomicOperation-" + safeObjectName(printerName);
}

std::string printerLogFilePath(std::string_view folder, std::string_view printerName) {
    return std::string(folder) + "\\M380-" + safeObjectName(printerName) + ".log";
}

std::string logFileMutexName(std::string_view logFilePath) {
    std::string path(logFilePath);
    for (char& c : path) {
        if (c == '\\') c = '/';
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    path = safeObjectName(path);
    std::string name = "<<<log[" + path + "]>>>";
    if (name.size() <= kLongestObjectName) return name;
    // The digest covers the whole folded path, so long paths that share their last 200 characters
    // still differ in the name.
    uint64_t digest = 0xcbf29ce484222325ULL;  // FNV-1a
    for (unsigned char c : path) {
        digest ^= c;
        digest *= 0x100000001b3ULL;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(digest));
    // The plain form adds 11 characters, so the path has at least 250 here and the subtraction
    // cannot wrap. The result is 7 + 200 + 1 + 16 + 4 = 228 characters.
    return "<<<log[" + path.substr(path.size() - 200) + "#" + hex + "]>>>";
}

}  // namespace vrk
