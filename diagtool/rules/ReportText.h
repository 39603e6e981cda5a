// The service report's line format, without the file: a label and a value become
// one line (mode 1), a right-aligned field of one or more lines (mode 2) or an
// empty line (any other mode).
#pragma once

#include <functional>
#include <string>
#include <vector>

enum ReportLineMode : int {
    kReportBlankLine = 0,
    kReportOneLine = 1,
    kReportField = 2,
};

// The lines, each ending in a line feed. clean: a two-line label becomes one
// line, '&' leaves label and value, ':' leaves the label.
std::vector<std::wstring> ReportTextLines(int mode, std::wstring label, std::wstring value,
                                          bool clean);

// Writes the lines in order through the writer; false at the first line it
// could not write, the lines before it stay written.
bool WrapReportText(const std::function<bool(const std::wstring& line)>& writeLine, int mode,
                    std::wstring label, std::wstring value, bool clean);
