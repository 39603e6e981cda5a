/*
 * Holds the trace's on/off state and sends each formatted line to the installed sink or, when
 * there is none, to the debugger output.
 */
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "vrk/win/Trace.h"

namespace vrk::trace {

namespace detail {

std::atomic<int> g_state{-1};

bool readEnvironment() noexcept {
    char value[8] = {};
    const DWORD length = GetEnvironmentVariableA("VRK_TRACE", value, sizeof value);
    // Unset or empty gives length 0; a value too long for the buffer gives the size it needs, so
    // it still counts as on.
    const bool on = length > 0 && !(length == 1 && value[0] == '0');
    int unknown = -1;
    // Replaces only -1, so a setEnabled() that ran in the meantime keeps its value.
    g_state.compare_exchange_strong(unknown, on ? 1 : 0, std::memory_order_relaxed);
    return g_state.load(std::memory_order_relaxed) != 0;
}

}  // namespace detail

namespace {

std::atomic<Sink> g_sink{nullptr};

}  // namespace

void setEnabled(bool on) noexcept {
    detail::g_state.store(on ? 1 : 0, std::memory_order_relaxed);
}

void setSink(Sink sink) noexcept {
    g_sink.store(sink);
}

void line(const char* format, ...) noexcept {
    // Long enough for an entry and its arguments; a longer line is cut, not lost.
    char buffer[1024];
    std::va_list arguments;
    va_start(arguments, format);
    // Holding back one byte puts the terminator at index 1022 at the latest, which leaves room for
    // the newline and a new terminator at 1023.
    const int length = std::vsnprintf(buffer, sizeof buffer - 1, format, arguments);
    va_end(arguments);
    if (length < 0) return;
    const size_t end = std::strlen(buffer);
    buffer[end] = '\n';
    buffer[end + 1] = '\0';
    if (const Sink sink = g_sink.load()) {
        sink(buffer);
    } else {
        OutputDebugStringA(buffer);
    }
}

}  // namespace vrk::trace
