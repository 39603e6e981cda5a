#include "app/FolderAccess.h"

#include <windows.h>

#include "vrk/win/Owners.h"

// A folder that takes new files but refuses their bytes or their removal is no
// place for logs.
bool IsFolderWritable(const CString& folder, const wchar_t* prefix) {
    wchar_t path[MAX_PATH] = {};
    if (!GetTempFileNameW(folder, prefix, 0, path)) return false;
    bool written = false;
    {
        const vrk::UniqueHandle file(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                                 FILE_ATTRIBUTE_TEMPORARY, nullptr));
        DWORD count = 0;
        written = file.valid() && WriteFile(file.get(), "test", 4, &count, nullptr) && count == 4;
    }
    return DeleteFileW(path) && written;
}
