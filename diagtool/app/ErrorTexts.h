// The program's own words for SDK failures, from its string table.
#pragma once

#include <windows.h>

#include <cstdint>
#include <unordered_map>

#include "platform/afx/afx.h"

// From the low word of an SDK HRESULT 0x8004xxxx to the id of its text.
using ErrorCodeMessageMap = std::unordered_map<uint16_t, uint32_t>;

// Empties the map and enters every SDK error code.
void LoadErrorCodeMessageMap(ErrorCodeMessageMap& map);

// The user's text for an SDK HRESULT; callers wrap it in IDS_ERROR_FORMAT. Only
// reads the map and the string table, so any thread may call it.
CString GetHResultText(const ErrorCodeMessageMap& map, HRESULT hr);

// The same with the program's one map of SDK codes.
CString GetHResultText(HRESULT hr);
// "ERROR: %s" around GetHResultText: how operations report an SDK failure.
CString FormatErrorText(HRESULT hr);
