/*
 * Registers the DLL that sits beside the test program and gives the tests helpers for paths,
 * registry contents, COM error information and temporary folders. A global test environment runs
 * regsvr32 before the first test, so tests can create the DLL's coclasses through the registry.
 * That environment is added by a namespace-scope initializer, so no test has to ask for it. The
 * registry helpers return plain text, which lets a test compare states taken before and after a
 * step as strings.
 */
#include "SdkTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vrk::sdk::test {

std::wstring besideThisProgram(const wchar_t* name) {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, length);
    return dir.substr(0, dir.find_last_of(L"\\/") + 1) + name;
}

std::wstring dllPath() {
    return besideThisProgram(L"TWPM380.dll");
}

int regsvr32(bool unregister, const std::wstring& path) {
    // The quotes keep a path with spaces in one argument. The result is the exit code of regsvr32,
    // where 0 means success.
    return static_cast<int>(testsupport::runProcess(std::wstring(L"regsvr32.exe /s ") +
                                                    (unregister ? L"/u " : L"") + L"\"" +
                                                    (path.empty() ? dllPath() : path) + L"\""));
}

namespace {

// Adds the values of the key first and then recurses into its subkeys. Each line carries the full
// path, so it keeps its meaning after sorting.
void snapshotInto(HKEY key, const std::wstring& path, std::vector<std::string>& lines) {
    wchar_t name[512];
    BYTE data[4096];
    for (DWORD i = 0;; ++i) {
        // The sizes are both input and output, so they are set again before each call.
        DWORD nameLength = 512, dataLength = sizeof(data), type = 0;
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &dataLength) !=
            ERROR_SUCCESS) {
            break;
        }
        std::string line(path.begin(), path.end());
        line +=
            " [" + std::string(name, name + nameLength) + "] type " + std::to_string(type) + " = ";
        if (type == REG_SZ || type == REG_EXPAND_SZ) {
            const auto* text = reinterpret_cast<const wchar_t*>(data);
            // Registry text need not end in a null, so the search for one stops at the stored
            // size: 10 bytes give at most 5 characters.
            std::wstring value(text, wcsnlen(text, dataLength / sizeof(wchar_t)));
            line += std::string(value.begin(), value.end());
        } else if (type == REG_DWORD) {
            line += std::to_string(*reinterpret_cast<DWORD*>(data));
        }
        lines.push_back(line);
    }
    for (DWORD i = 0;; ++i) {
        DWORD nameLength = 512;
        if (RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        const std::wstring child = path + L"\\" + std::wstring(name, nameLength);
        lines.push_back(std::string(child.begin(), child.end()));
        vrk::RegKey sub;
        if (sub.open(key, name) == ERROR_SUCCESS) snapshotInto(sub.get(), child, lines);
    }
}

}  // namespace

// Sorting makes two snapshots comparable whatever the enumeration order. An existing key without
// content still gives its path line, which tells it from a missing one.
std::string registrySnapshot(HKEY root, const std::wstring& path) {
    vrk::RegKey key;
    if (key.open(root, path) != ERROR_SUCCESS) return "";
    std::vector<std::string> lines{std::string(path.begin(), path.end())};
    snapshotInto(key.get(), path, lines);
    key.close();
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
}

bool keyExists(HKEY root, const std::wstring& path) {
    vrk::RegKey key;
    return key.open(root, path) == ERROR_SUCCESS;
}

std::wstring readText(HKEY root, const std::wstring& path, const wchar_t* name) {
    wchar_t data[1024] = {};
    DWORD size = sizeof(data) - sizeof(wchar_t);
    // RRF_NOEXPAND returns the text as stored, with its %variables% in place.
    if (RegGetValueW(root, path.c_str(), name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                     nullptr, data, &size) != ERROR_SUCCESS) {
        return L"<missing>";
    }
    return data;
}

std::wstring errorDescription(std::wstring* source, GUID* guid) {
    vrk::ComPtr<IErrorInfo> info;
    // GetErrorInfo takes the error object off the thread, so a second call in a row finds nothing
    // and returns "".
    if (GetErrorInfo(0, info.put()) != S_OK || !info) return L"";
    vrk::Bstr description, from;
    info->GetDescription(description.put());
    info->GetSource(from.put());
    if (source) *source = from.str();
    if (guid) info->GetGUID(guid);
    return description.str();
}

std::filesystem::path freshFolder(const std::string& name) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const auto folder =
        std::filesystem::path(temp) /
        (name + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetTickCount()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// The server is registered once for the whole run, as an installer would.
class RegisteredServer : public testing::Environment {
  public:
    void SetUp() override { ASSERT_EQ(regsvr32(false), 0); }
};

// Google Test owns and deletes the environment; the variable exists so that its initializer runs
// before main.
testing::Environment* const registeredServer =
    testing::AddGlobalTestEnvironment(new RegisteredServer);

}  // namespace vrk::sdk::test
