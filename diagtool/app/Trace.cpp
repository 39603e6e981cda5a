/*
 * Formats a trace and sends it with its file and line in one call, keeping the two together.
 */
#include "app/Trace.h"

#include <cstdarg>

#include "platform/afx/afx.h"

void DiagTraceLine(const char* file, int line, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    CString text;
    text.FormatV(format, args);
    va_end(args);
    CString where;
    where.Format(L"%hs(%d) : ", file, line);
    OutputDebugStringW(where + text);
}
