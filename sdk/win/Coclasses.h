// Identities of the server: application id, coclasses, their ProgIDs and names.
#pragma once

#include <windows.h>

#include "TWPM380.h"

namespace vrk::sdk {

// {4BFC58ED-7ACB-464D-A4EB-4D11AF6EE228}
constexpr GUID kAppId = {
    0x4BFC58ED, 0x7ACB, 0x464D, {0xA4, 0xEB, 0x4D, 0x11, 0xAF, 0x6E, 0xE2, 0x28}};

constexpr const char* kEventSourceName = "Ostrel Photo Printer M380";
constexpr const wchar_t* kEventSourceKey =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Ostrel Photo Printer M380";
constexpr const wchar_t* kModuleFileName = L"TWPM380.DLL";

// String table of the module.
constexpr UINT kStringProjectName = 100;
constexpr UINT kStringWin32Error = 530;

}  // namespace vrk::sdk
