// Which SDK errors the program treats as fatal and which read errors it only
// reports. Printer error codes are the low word of HRESULTs 0x8004xxxx; bits 15-8
// are the category.
#pragma once

#include <windows.h>

#include <cstdint>

bool IsFatalDeviceError(HRESULT hr);
// command and subCommand name the QWP call that failed (for diagnostic reads the
// item code stands in the sub-command's place).
bool IsToleratedDeviceError(HRESULT hr, uint8_t command, uint8_t subCommand);
