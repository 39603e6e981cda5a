// Diagnostic traces to the debugger output, with the source file and line. They
// are no user output; their texts end in "\n".
#pragma once

void DiagTraceLine(const char* file, int line, const wchar_t* format, ...);

#define DIAG_TRACE(...) DiagTraceLine(__FILE__, __LINE__, __VA_ARGS__)
