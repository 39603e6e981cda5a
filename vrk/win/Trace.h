// Traces of the programs' outside entries to the debugger output: what the
// spooler, the Unidrv core or a COM client called, with its arguments, and what
// it got back. Off unless the environment variable VRK_TRACE is set (to anything
// but "0") when the first trace is asked for; off, a trace costs one load of a
// flag and formats nothing.
#pragma once

#include <windows.h>

#include <atomic>
#include <new>

#include "vrk/win/Owners.h"

namespace vrk::trace {

namespace detail {
// -1 until the environment is read, then 0 or 1.
extern std::atomic<int> g_state;
bool readEnvironment() noexcept;
}  // namespace detail

inline bool enabled() noexcept {
    const int state = detail::g_state.load(std::memory_order_relaxed);
    return state < 0 ? detail::readEnvironment() : state != 0;
}

void setEnabled(bool on) noexcept;

// Where the lines go: the debugger output unless a test puts its own sink here
// (null restores the debugger output).
using Sink = void (*)(const char* line);
void setSink(Sink sink) noexcept;

// One line, printf-formatted, "\n" added. Never throws: an entry's trace cannot
// break the entry.
void line(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));

// A null text shown as such rather than handed to the formatter.
inline const wchar_t* text(const wchar_t* value) noexcept {
    return value ? value : L"(null)";
}
inline const char* text(const char* value) noexcept {
    return value ? value : "(null)";
}

}  // namespace vrk::trace

#define VRK_TRACE(...)                                                \
    do {                                                              \
        if (::vrk::trace::enabled()) ::vrk::trace::line(__VA_ARGS__); \
    } while (0)

namespace vrk::trace {

// The frame of an outside entry that answers an HRESULT (a COM method). The entry
// traces its call with the arguments; the frame traces what the caller gets back,
// keeps the thread's last error across that trace, and lets no exception cross the
// entry: one is said in the trace and answered with `failure`, or with
// E_OUTOFMEMORY when `outOfMemory` says so and memory ran out.
enum class OutOfMemory { kAsFailure, kAsItself };

template <class Body>
HRESULT comEntry(const char* component, const char* method, HRESULT failure, Body&& body,
                 OutOfMemory outOfMemory = OutOfMemory::kAsFailure) noexcept {
    try {
        const HRESULT result = body();
        const LastErrorKeeper error;
        VRK_TRACE("%s %s -> 0x%08lX", component, method, static_cast<unsigned long>(result));
        return result;
    } catch (const std::bad_alloc&) {
        const HRESULT result = outOfMemory == OutOfMemory::kAsItself ? E_OUTOFMEMORY : failure;
        const LastErrorKeeper error;
        VRK_TRACE("%s %s: out of memory -> 0x%08lX", component, method,
                  static_cast<unsigned long>(result));
        return result;
    } catch (...) {
        const LastErrorKeeper error;
        VRK_TRACE("%s %s: an exception swallowed -> 0x%08lX", component, method,
                  static_cast<unsigned long>(failure));
        return failure;
    }
}

}  // namespace vrk::trace
