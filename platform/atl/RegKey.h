// Owning registry key handle and the few key operations registration needs.
#pragma once

#include <windows.h>

#include <string>
#include <utility>

namespace vrk::atl {

// Holds at most one open registry key and closes it on destruction. create and open first drop the
// key already held, then return the plain Win32 status. setText and setDword write to the held
// key, so a create or open with write access must have succeeded before them.
class RegKey {
  public:
    RegKey() = default;
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    RegKey(RegKey&& other) noexcept : m_key(std::exchange(other.m_key, nullptr)) {}
    ~RegKey() { close(); }

    LONG create(HKEY parent, const std::wstring& path, REGSAM access = KEY_READ | KEY_WRITE) {
        close();
        return RegCreateKeyExW(parent, path.c_str(), 0, nullptr, 0, access, nullptr, &m_key,
                               nullptr);
    }
    LONG open(HKEY parent, const std::wstring& path, REGSAM access = KEY_READ) {
        close();
        return RegOpenKeyExW(parent, path.c_str(), 0, access, &m_key);
    }
    void close() {
        if (m_key) RegCloseKey(std::exchange(m_key, nullptr));
    }
    HKEY get() const { return m_key; }

    // A null name sets the key's default value.
    LONG setText(const wchar_t* name, const std::wstring& value, DWORD type = REG_SZ) {
        // The size is in bytes and counts the terminating null, as a registry string needs: L"abc"
        // gives (3 + 1) * 2 = 8.
        return RegSetValueExW(m_key, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    LONG setDword(const wchar_t* name, DWORD value) {
        return RegSetValueExW(m_key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                              sizeof(value));
    }

  private:
    HKEY m_key = nullptr;
};

}  // namespace vrk::atl
