// Texts of the program's string table, from the resource module: the program itself
// or the language library that replaces its texts under the same ids.
#pragma once

#include <string>

#include "platform/afx/afx.h"

// The text of a string id; empty for id 0 or an id the table lacks. Any thread.
CString LoadText(UINT id);
// The same as a std::wstring, for the rules without a window.
std::wstring LoadTextOf(unsigned id);
