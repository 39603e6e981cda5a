// The seam through which error reports append their text to a printer's log file.
// The printer object's log stream implements it; until one is installed, reports
// write no log line.
#pragma once

#include <cstdint>
#include <string>

namespace vrk::sdk {

class LogFileWriter {
  public:
    virtual ~LogFileWriter() = default;
    // Opens the log file at `path` (ANSI), writes `text` as one entry under `tag` with the
    // option set and size limit given, and closes it again.
    virtual void writeEntry(const std::string& path, const char* tag, uint32_t optionSet,
                            uint32_t maxSizeKB, const std::string& text) = 0;
};

// Process-wide; null removes it. The writer must outlive its installation.
void setLogFileWriter(LogFileWriter* writer);
LogFileWriter* logFileWriter();

}  // namespace vrk::sdk
