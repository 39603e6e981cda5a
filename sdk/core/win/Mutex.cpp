/*
 * Wraps a named Win32 mutex; Windows ties ownership to the thread, so release must run on the
 * thread whose wait succeeded.
 */
#include "sdk/core/win/Mutex.h"

namespace vrk {

Mutex::Mutex(std::string name)
    : m_name(std::move(name)), m_handle(CreateMutexA(nullptr, FALSE, m_name.c_str())) {}

Mutex::~Mutex() = default;

bool Mutex::wait(uint32_t timeoutMs) {
    Sleep(0);
    if (!m_handle) return false;
    const DWORD result = WaitForSingleObject(m_handle.get(), timeoutMs);
    return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

void Mutex::release() {
    if (m_handle) ReleaseMutex(m_handle.get());
}

MutexLock::MutexLock(std::string name) : Mutex(std::move(name)) {
    wait(kNoTimeout);
}

MutexLock::~MutexLock() {
    // Must come before the base destructor, which drops the handle.
    release();
}

}  // namespace vrk
