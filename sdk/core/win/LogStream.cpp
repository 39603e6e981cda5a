/*
 * Funnels formatted text, raw text and hex dumps through writeEntry, which adds the prefix under
 * the mutex and sends the entry to the debugger, the file or both, as the flags say.
 */
#include "sdk/core/win/LogStream.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <vector>

#include "sdk/core/PrinterNames.h"
#include "sdk/core/win/Mutex.h"
#include "vrk/WindbgStream.h"

namespace vrk {

// The mutex name is built from m_filePath, as the parameter is already moved from, so m_filePath
// must stay declared before it. Widening first keeps 4194304 KB from wrapping to 0.
LogStream::LogStream(std::string filePath, std::string tag, uint32_t flags, uint32_t maximumKB)
    : m_filePath(std::move(filePath)),
      m_tag(std::move(tag)),
      m_flags(flags),
      m_sizeLimit(uint64_t{maximumKB} * 1024),
      m_mutexName(logFileMutexName(m_filePath)) {}

LogStream::~LogStream() = default;

int LogStream::writeFormatted(const char* format, ...) {
    if (m_filePath.empty() || format == nullptr) return 0;
    va_list arguments;
    va_start(arguments, format);
    // Measuring uses up a va_list, so it gets a copy; "%d" with 1234 measures 4 and needs 5 bytes
    // with the terminator.
    va_list counting;
    va_copy(counting, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, counting);
    va_end(counting);
    if (length <= 0) {
        va_end(arguments);
        return 0;
    }
    std::vector<char> text(static_cast<size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, arguments);
    va_end(arguments);
    writeEntry(text.data(), static_cast<size_t>(length));
    return length;
}

void LogStream::writeEntry(const char* text, size_t length) {
    if (m_filePath.empty()) return;
    Mutex fileMutex(m_mutexName);
    fileMutex.wait(Mutex::kNoTimeout);
    std::tm now{};
    if (m_flags & (kLogTimePrefix | kLogDatePrefix)) {
        const std::time_t seconds = std::time(nullptr);
        localtime_s(&now, &seconds);
    }
    const std::string entry = logEntryPrefix(m_flags, m_tag, now) + std::string(text, length);
    if (m_flags & kLogToDebugger) outputDebugString(entry.c_str());
    if ((m_flags & kLogToFile) && !appendLogEntry(m_filePath, entry, m_sizeLimit)) {
        outputDebugString("Opening log file failed!\n");
    }
    fileMutex.release();
}

bool LogStream::dump(const uint8_t* bytes, size_t count) {
    if (m_filePath.empty()) return false;
    // The mutex is taken per line, so another writer's entries can land inside a dump.
    for (const std::string& line : hexDumpLines(bytes, count)) writeEntry(line.data(), line.size());
    return true;
}

}  // namespace vrk
