#include <windows.h>

#include "vrk/Error.h"

// Each thread's default error lives in fiber-local storage, which the system frees
// when the thread ends. A thread_local object with a destructor would do the same,
// but the toolchain's runtime then holds a reference on the library with that
// destructor until the thread's end has run it, and under Wine that release is at
// times skipped: a DLL whose QWP client ran on a thread that has ended stays loaded,
// into the process's exit, where its detach runs after every other thread was
// stopped wherever it stood and can wait for ever.

namespace vrk {

namespace {

void NTAPI freeThreadError(void* error) {
    delete static_cast<Error*>(error);
}

class ThreadErrorIndex {
  public:
    ThreadErrorIndex() : m_index(FlsAlloc(&freeThreadError)) {}
    // Unloaded while other threads still hold an error: they are freed now, while
    // the callback is still there.
    ~ThreadErrorIndex() {
        if (m_index != FLS_OUT_OF_INDEXES) FlsFree(m_index);
    }
    ThreadErrorIndex(const ThreadErrorIndex&) = delete;
    ThreadErrorIndex& operator=(const ThreadErrorIndex&) = delete;

    DWORD get() const { return m_index; }

  private:
    DWORD m_index;
};

}  // namespace

Error& detail::threadDefaultError() {
    static ThreadErrorIndex index;
    if (index.get() == FLS_OUT_OF_INDEXES) {
        // No index left in the process: the error outlives its thread rather than
        // being shared between threads.
        thread_local Error* unowned = nullptr;
        if (unowned == nullptr) unowned = new Error();
        return *unowned;
    }
    auto* error = static_cast<Error*>(FlsGetValue(index.get()));
    if (error == nullptr) {
        error = new Error();
        FlsSetValue(index.get(), error);
    }
    return *error;
}

}  // namespace vrk
