// The report file: lines stored in the system's 8-bit code page with CR LF line
// ends. A character the code page cannot hold fails the write instead of being
// replaced by a look-alike or a question mark.
#pragma once

#include <windows.h>

#include <string>

#include "diagtool/ServiceReport.h"
#include "sdk/usb/win/ScopedHandle.h"

class CReportFile : public ReportLineSink {
  public:
    // Creates or truncates the file; false when it cannot be opened for writing.
    bool Open(const std::wstring& path);
    bool IsOpen() const { return m_file.valid(); }
    // A line ending in a line feed; every line feed is stored as CR LF. False when
    // the line cannot be stored in the code page or written; nothing of it is
    // written then.
    bool WriteLine(const std::wstring& line) override;
    void Close() { m_file.reset(); }

    // The line's bytes in the code page; false when a character has no place in it.
    static bool Encode(const std::wstring& line, UINT codePage, std::string& bytes);

  private:
    vrk::ScopedHandle m_file;
};
