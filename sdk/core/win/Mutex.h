// Named Win32 mutexes: the SDK's only guard between client processes (printer
// reservation, atomic operations on one printer, writers of one log file).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "vrk/win/Owners.h"

namespace vrk {

class Mutex {
  public:
    static constexpr uint32_t kNoTimeout = INFINITE;

    // Creates or opens the mutex of that name (not owned). A name the system
    // refuses leaves no mutex: waits then fail at once.
    explicit Mutex(std::string name);
    // Does not release: an owner releases before it lets go of the object.
    virtual ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // True when the calling thread now owns the mutex. A mutex whose owner died
    // without releasing it is owned now too: the reservation it stood for is free.
    bool wait(uint32_t timeoutMs);
    void release();
    bool valid() const { return m_handle.valid(); }
    const std::string& name() const { return m_name; }

  private:
    std::string m_name;
    UniqueHandle m_handle;
};

// A named mutex held for the lifetime of a local object.
class MutexLock : public Mutex {
  public:
    explicit MutexLock(std::string name);
    ~MutexLock() override;
};

}  // namespace vrk
