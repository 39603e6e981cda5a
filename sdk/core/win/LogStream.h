// One log file's writer: each entry is appended under the file's named mutex,
// with its tag and time prefix, after moving an over-long file to ".bak"; it can
// mirror entries to the debugger output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/core/LogFormat.h"

namespace vrk {

class LogStream {
  public:
    // An empty path makes every write a no-op.
    LogStream(std::string filePath, std::string tag, uint32_t flags, uint32_t maximumKB);
    virtual ~LogStream();
    LogStream(const LogStream&) = delete;
    LogStream& operator=(const LogStream&) = delete;

    // Formats like printf into a text of any length and writes it as one entry;
    // the length written, 0 when nothing was.
    int writeFormatted(const char* format, ...);
    // Writes text exactly as given.
    void writeEntry(const char* text, size_t length);
    // A hex dump, one entry per 16 bytes. False when the path is empty.
    bool dump(const uint8_t* bytes, size_t count);

    const std::string& filePath() const { return m_filePath; }

  private:
    std::string m_filePath;
    std::string m_tag;
    uint32_t m_flags;
    uint64_t m_sizeLimit;
    std::string m_mutexName;
};

}  // namespace vrk
