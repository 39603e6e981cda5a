#include "sdk/core/win/Mutex.h"

namespace vrk {

Mutex::Mutex(std::string name)
    : m_name(std::move(name)), m_handle(CreateMutexA(nullptr, FALSE, m_name.c_str())) {}

Mutex::~Mutex() {
    if (m_handle != nullptr) CloseHandle(m_handle);
}

bool Mutex::wait(uint32_t timeoutMs) {
    Sleep(0);
    if (m_handle == nullptr) return false;
    const DWORD result = WaitForSingleObject(m_handle, timeoutMs);
    return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

void Mutex::release() {
    if (m_handle != nullptr) ReleaseMutex(m_handle);
}

MutexLock::MutexLock(std::string name) : Mutex(std::move(name)) {
    wait(kNoTimeout);
}

MutexLock::~MutexLock() {
    release();
}

}  // namespace vrk
