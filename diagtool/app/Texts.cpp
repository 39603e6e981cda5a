/*
 * Reads string-table texts through one CString lookup, which id 0 skips.
 */
#include "app/Texts.h"

CString LoadText(UINT id) {
    CString text;
    if (id != 0) text.LoadString(id);
    return text;
}

std::wstring LoadTextOf(unsigned id) {
    return LoadText(id).str();
}
