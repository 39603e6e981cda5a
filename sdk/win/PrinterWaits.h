// The waits of the Printer coclass that are a matter of time rather than of an
// event: the pause while the printer has no room in its input buffer (taken by the
// COM layer with the printer's mutex given up, or by the printer object's flush
// with it held) and the status-log thread's pauses between two copies. They are
// kept in one place so that tests can run them in virtual time and look at what a
// call holds while it waits.
#pragma once

#include <windows.h>

#include <functional>

namespace vrk::sdk {

struct PrinterWaits {
    // Lets the time go by.
    std::function<void(DWORD milliseconds)> pause;
    // Waits for the stop event for at most the time; true when it was set.
    std::function<bool(HANDLE stopEvent, DWORD milliseconds)> waitForStop;
};

// The process's waits: real time unless a test put others in place.
PrinterWaits& printerWaits();

}  // namespace vrk::sdk
