// The report file: a text file ("wt", so each line feed is stored as CR LF) whose
// characters are stored in the system's 8-bit code page. A character the code
// page cannot hold fails the write instead of being replaced by a look-alike or a
// question mark. The tab pages write their sections into the same FILE.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

#include "rules/ServiceReport.h"

class CReportFile : public ReportLineSink {
  public:
    CReportFile() = default;
    CReportFile(const CReportFile&) = delete;
    CReportFile& operator=(const CReportFile&) = delete;
    ~CReportFile() override { Close(); }

    // Creates or truncates the file; false when it cannot be opened for writing.
    bool Open(const std::wstring& path);
    FILE* get() const { return m_file; }
    bool WriteLine(const std::wstring& line) override { return WriteLineTo(m_file, line); }
    // Flushes and closes; false when what was buffered could not be stored.
    bool Close();

    // A line into any report file; nothing of it is written when it cannot be stored.
    static bool WriteLineTo(FILE* file, const std::wstring& line);
    // The line's bytes in the code page; false when a character has no place in it.
    static bool Encode(const std::wstring& line, UINT codePage, std::string& bytes);

  private:
    FILE* m_file = nullptr;
};
