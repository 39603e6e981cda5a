// Stands in for the calibration utility in tests: writes the command line it was
// started with, as UTF-16, to the file named by CALVARION_RECORD, then sets the
// event named by CALVARION_DONE (when given): once the stub has ended, the test
// knows from it that the stub ran to its record.
#include <windows.h>

#include <cwchar>

#include "vrk/win/Owners.h"

namespace {

int RecordCommandLine() {
    wchar_t record[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"CALVARION_RECORD", record, MAX_PATH) == 0) return 1;
    const wchar_t* line = GetCommandLineW();
    const vrk::UniqueHandle file(CreateFileW(record, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return 1;
    DWORD written = 0;
    const DWORD size = static_cast<DWORD>(std::wcslen(line) * sizeof(wchar_t));
    const BOOL wrote = WriteFile(file.get(), line, size, &written, nullptr);
    return wrote && written == size ? 0 : 1;
}

}  // namespace

int wmain() {
    const int result = RecordCommandLine();
    // Set once the record is closed, or could not be written: the record shows which.
    wchar_t done[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"CALVARION_DONE", done, MAX_PATH) != 0) {
        if (const vrk::UniqueHandle event(OpenEventW(EVENT_MODIFY_STATE, FALSE, done)); event)
            SetEvent(event.get());
    }
    return result;
}
