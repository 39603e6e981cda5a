// Shared helpers of the SDK's Windows tests: paths beside the test program, child
// processes, registry snapshots and array VARIANTs.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "TWPM380.h"
#include "vrk/tests/support/win/ProcessStart.h"
#include "vrk/win/Owners.h"

namespace vrk::sdk::test {

std::wstring besideThisProgram(const wchar_t* name);
std::wstring dllPath();
// An empty folder of its own under the temporary folder.
std::filesystem::path freshFolder(const std::string& name);
// regsvr32 in silent mode, with /u to unregister; of the DLL beside the program
// unless a path is given.
int regsvr32(bool unregister, const std::wstring& path = {});

// Every key and value below root\path, one sorted line each; "" when the key is missing.
std::string registrySnapshot(HKEY root, const std::wstring& path);
bool keyExists(HKEY root, const std::wstring& path);
std::wstring readText(HKEY root, const std::wstring& path, const wchar_t* name);

// A VARIANT holding a new one-dimensional array of the given element type.
template <class T>
void makeArray(VARIANT* out, VARTYPE type, const std::vector<T>& values, LONG lowerBound = 0) {
    SAFEARRAYBOUND bound{static_cast<ULONG>(values.size()), lowerBound};
    SAFEARRAY* array = SafeArrayCreate(type, 1, &bound);
    vrk::SafeArrayDataLock lock(array);
    for (size_t i = 0; i < values.size(); ++i) lock.data<T>()[i] = values[i];
    lock.unlock();
    VariantInit(out);
    V_VT(out) = VT_ARRAY | type;
    V_ARRAY(out) = array;
}

// The elements of an array VARIANT (directly held), or nothing when it is no array of T.
template <class T>
std::vector<T> arrayValues(const VARIANT& value, VARTYPE type) {
    if (V_VT(&value) != (VT_ARRAY | type)) return {};
    SAFEARRAY* array = V_ARRAY(&value);
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(array, 1, &lower);
    SafeArrayGetUBound(array, 1, &upper);
    vrk::SafeArrayDataLock lock(array);
    const T* data = lock.data<T>();
    return std::vector<T>(data, data + (upper - lower + 1));
}

// The thread's error information: its description, or "" when there is none.
std::wstring errorDescription(std::wstring* source = nullptr, GUID* guid = nullptr);

}  // namespace vrk::sdk::test
