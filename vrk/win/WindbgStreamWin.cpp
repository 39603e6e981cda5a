// The debugger streams' output on Windows.
#include <windows.h>

#include "vrk/WindbgStream.h"

namespace vrk {

void outputDebugString(const char* text) {
    OutputDebugStringA(text);
}

void outputDebugString(const wchar_t* text) {
    OutputDebugStringW(text);
}

}  // namespace vrk
