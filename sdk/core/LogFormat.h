// The text of the per-printer log file: entry prefixes, hex dumps, the banner,
// the printer's event log cut into entries, and appending one entry with the
// move to ".bak" past the size limit. Locking and the debugger output are the
// Windows log stream's; everything here is plain text and plain files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace vrk {

enum LogFlags : uint32_t {
    kLogToFile = 0x01,
    kLogToDebugger = 0x02,
    kLogTimePrefix = 0x04,
    kLogDatePrefix = 0x08,
    kLogTagPrefix = 0x10,
};
// To file, time and tag: what every log stream of a printer uses.
constexpr uint32_t kPrinterLogFlags = kLogToFile | kLogTimePrefix | kLogTagPrefix;

// Tag (first three characters) and a blank, "%m/%d/%y ", "%H:%M:%S - ", as the
// flags ask.
std::string logEntryPrefix(uint32_t flags, std::string_view tag, const std::tm& localTime);

// One entry per line of 16 bytes, each ended by "\n", each headed by its offset.
std::vector<std::string> hexDumpLines(const uint8_t* bytes, size_t count);

// The three banner entries for a log that starts at localTime.
std::vector<std::string> bannerEntries(const std::tm& localTime, std::string_view logFilePath);

// The printer's event log as entries: each line ended by CR (and the LF after it)
// becomes one entry ended by LF; a rest without an end gets one.
std::vector<std::string> eventLogEntries(const uint8_t* data, size_t count);

// The file path less its last four characters, + ".bak".
std::string logBackupPath(std::string_view logFilePath);

// Appends one entry to the file (created when missing). A file longer than
// sizeLimit bytes is moved to its backup path first, replacing an older backup;
// a limit of 4 GiB or more never moves it. False when the file does not open.
bool appendLogEntry(const std::string& logFilePath, std::string_view entry, uint64_t sizeLimit);

}  // namespace vrk
