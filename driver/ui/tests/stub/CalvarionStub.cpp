// Stands in for the calibration utility in tests: writes the command line it was
// started with, as UTF-16, to the file named by CALVARION_RECORD.
#include <windows.h>

#include <cwchar>

int wmain() {
    wchar_t record[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"CALVARION_RECORD", record, MAX_PATH) == 0) return 1;
    const wchar_t* line = GetCommandLineW();
    const HANDLE file = CreateFileW(record, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(std::wcslen(line) * sizeof(wchar_t)), &written,
              nullptr);
    CloseHandle(file);
    return 0;
}
