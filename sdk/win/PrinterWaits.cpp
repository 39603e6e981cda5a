/*
 * Holds the real-time waits in a local static, returned by mutable reference so that either
 * function can be replaced.
 */
#include "sdk/win/PrinterWaits.h"

namespace vrk::sdk {

PrinterWaits& printerWaits() {
    static PrinterWaits waits{
        [](DWORD milliseconds) { Sleep(milliseconds); },
        [](HANDLE stopEvent, DWORD milliseconds) {
            return WaitForSingleObject(stopEvent, milliseconds) == WAIT_OBJECT_0;
        },
    };
    return waits;
}

}  // namespace vrk::sdk
