// The registration exports of a COM server file, called the way regsvr32 calls them.
#pragma once

#include <windows.h>

#include <string>

namespace diagtest {

// "DllRegisterServer" or "DllUnregisterServer" of the file; E_NOTIMPL without it.
inline HRESULT CallServerExport(const std::wstring& path, const char* name) {
    HMODULE module = LoadLibraryW(path.c_str());
    if (!module) return HRESULT_FROM_WIN32(GetLastError());
    auto function = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
        reinterpret_cast<void*>(GetProcAddress(module, name)));
    const HRESULT hr = function ? function() : E_NOTIMPL;
    FreeLibrary(module);
    return hr;
}

}  // namespace diagtest
