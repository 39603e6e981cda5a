#include "driver/langmon/win/Spool.h"

#include <cstring>
#include <cwchar>

void CSpool::Init(HMODULE module) {
    m_module = module;
    InitializeCriticalSection(&m_lock);
    // Thread notifications stay on: the statically linked C++ runtime keeps
    // thread-local data that it releases when a spooler thread ends.
    m_initialized = 1;
}

void CSpool::Term() {
    if (m_initialized) DeleteCriticalSection(&m_lock);
    m_initialized = 0;
}

void CSpool::lock() {
    EnterCriticalSection(&m_lock);
}

void CSpool::unlock() {
    LeaveCriticalSection(&m_lock);
}

void* CSpool::allocMem(size_t size) {
    return GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, size);
}

bool CSpool::freeMem(void* memory) {
    return memory == nullptr || GlobalFree(memory) == nullptr;
}

wchar_t* CSpool::dupString(const wchar_t* text) {
    if (text == nullptr) return nullptr;
    const size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
    auto* copy = static_cast<wchar_t*>(allocMem(bytes));
    if (copy != nullptr) std::memcpy(copy, text, bytes);
    return copy;
}
