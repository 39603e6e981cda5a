// The in-process server's module: its instance handle and the lock count that
// DllCanUnloadNow reads. Every live object and every class-factory lock holds one.
#pragma once

#include <windows.h>

#include <string>

namespace vrk::atl {

class Module {
  public:
    static Module& instance();

    // Set by DllMain; until then (and in a test program) the process's own module.
    void setHandle(HINSTANCE handle) { m_handle = handle; }
    HINSTANCE handle() const { return m_handle ? m_handle : GetModuleHandleW(nullptr); }
    std::wstring path() const;

    LONG lock() { return InterlockedIncrement(&m_locks); }
    LONG unlock() { return InterlockedDecrement(&m_locks); }
    LONG lockCount() const { return m_locks; }

  private:
    Module() = default;
    HINSTANCE m_handle = nullptr;
    volatile LONG m_locks = 0;
};

// Holds one module lock for its lifetime; a base of every COM object.
class ModuleLock {
  public:
    ModuleLock() { Module::instance().lock(); }
    ModuleLock(const ModuleLock&) : ModuleLock() {}
    ModuleLock& operator=(const ModuleLock&) = default;
    ~ModuleLock() { Module::instance().unlock(); }
};

// The module's string table entry, or an empty text.
std::wstring loadModuleString(UINT id);

}  // namespace vrk::atl
