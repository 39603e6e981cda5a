/*
 * Holds up to two locks for the lifetime of an object, with release() and acquire() usable in
 * between around a long wait. One ownership flag per lock makes repeated calls harmless and lets
 * the destructor release only what is held.
 */
#include "sdk/win/AtomicOperation.h"

#include "vrk/win/TextConversion.h"

namespace vrk::sdk {

std::string atomicOperationMutexName(const std::wstring& printerName) {
    return kAtomicOperationPrefix + narrow(printerName);
}

AtomicOperation::AtomicOperation(const std::wstring& printerName, std::mutex* objectLock)
    : m_mutex(atomicOperationMutexName(printerName)), m_objectLock(objectLock) {
    acquire();
}

AtomicOperation::~AtomicOperation() {
    release();
}

void AtomicOperation::acquire() {
    if (!m_ownsMutex) m_ownsMutex = m_mutex.wait(vrk::Mutex::kNoTimeout);
    if (m_objectLock != nullptr && !m_ownsObjectLock) {
        m_objectLock->lock();
        m_ownsObjectLock = true;
    }
}

void AtomicOperation::release() {
    // Unlocks in the reverse of the order in which acquire() locks.
    if (m_ownsObjectLock) {
        m_objectLock->unlock();
        m_ownsObjectLock = false;
    }
    if (m_ownsMutex) {
        m_mutex.release();
        m_ownsMutex = false;
    }
}

}  // namespace vrk::sdk
