// The guard of one COM call on a printer: the named mutex "M380-AtomicOperation-"
// plus the printer's name, which serialises every Printer and QWP object of every
// process working on that printer, taken first; then, where the object has
// background work of its own, a lock inside the process, which keeps that work
// off the object while a call changes the printer's name (the named mutex
// alone cannot, since its name changes with the printer's).
#pragma once

#include <mutex>
#include <string>

#include "sdk/core/win/Mutex.h"

namespace vrk::sdk {

constexpr const char* kAtomicOperationPrefix = "M380-AtomicOperation-";

std::string atomicOperationMutexName(const std::wstring& printerName);

class AtomicOperation {
  public:
    // Waits without limit. When the mutex cannot be made the call runs unlocked.
    AtomicOperation(const std::wstring& printerName, std::mutex* objectLock = nullptr);
    ~AtomicOperation();
    AtomicOperation(const AtomicOperation&) = delete;
    AtomicOperation& operator=(const AtomicOperation&) = delete;

    // Lets other users of the printer in while the call waits for it.
    void release();
    void acquire();

  private:
    vrk::Mutex m_mutex;
    std::mutex* m_objectLock;
    bool m_ownsMutex = false;
    bool m_ownsObjectLock = false;
};

}  // namespace vrk::sdk
