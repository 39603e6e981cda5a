// The base of the language monitor: the module, the monitor's one lock, and
// memory from the global heap for the records the spooler's handles point at.
#pragma once

#include <windows.h>

#include <cstddef>

class CSpool {
  public:
    CSpool() = default;
    virtual ~CSpool() = default;
    CSpool(const CSpool&) = delete;
    CSpool& operator=(const CSpool&) = delete;

    virtual void Init(HMODULE module);
    virtual void Term();

    void lock();
    void unlock();

    // Zero-filled; null on failure.
    static void* allocMem(size_t size);
    // True for null or when freed.
    static bool freeMem(void* memory);
    // A copy with its terminator in allocMem memory; null for null or on failure.
    static wchar_t* dupString(const wchar_t* text);

  protected:
    BYTE m_initialized = 0;
    CRITICAL_SECTION m_lock{};
    HMODULE m_module = nullptr;
};

// Holds the monitor's lock for a scope.
class SpoolLock {
  public:
    explicit SpoolLock(CSpool& spool) : m_spool(spool) { m_spool.lock(); }
    ~SpoolLock() { m_spool.unlock(); }
    SpoolLock(const SpoolLock&) = delete;
    SpoolLock& operator=(const SpoolLock&) = delete;

  private:
    CSpool& m_spool;
};
