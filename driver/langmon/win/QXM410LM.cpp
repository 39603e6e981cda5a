// The module of the language monitor: its entry, the one monitor object, and the
// MONITOREX table the spooler calls it through.
#include <windows.h>
#include <winsplp.h>

#include "driver/langmon/win/QXLangMon.h"
#include "vrk/win/Owners.h"
#include "vrk/win/Trace.h"

namespace {

// Constructed by the C++ runtime before DllMain sees the attach and destroyed after it has handled
// the detach. The lock exists only between Init and Term, so neither constructor nor destructor
// may take it.
CQXLangMon g_monitor;
HMODULE g_module = nullptr;

// Each entry reports what the monitor left in the last error; nothing that the
// monitor throws may reach the spooler. The caller of an entry traces its
// arguments; the entry traces what the spooler gets back.
template <class Call>
BOOL entry(const char* name, Call&& call) {
    try {
        const BOOL result = call();
        // Captures the last error before the trace, which may change it; the spooler reads that
        // value after a FALSE.
        const vrk::LastErrorKeeper error;
        VRK_TRACE("QXM410LM %s -> %d (last error %lu)", name, result, error.value());
        return result;
    } catch (...) {
        // An exception carries no Windows error code, so the spooler gets this general one in its
        // place.
        const vrk::LastErrorKeeper error(ERROR_GEN_FAILURE);
        VRK_TRACE("QXM410LM %s: an exception swallowed -> FALSE (ERROR_GEN_FAILURE)", name);
        return FALSE;
    }
}

BOOL WINAPI openPortEx(LPWSTR portName, LPWSTR printerName, PHANDLE handle, MONITOR* below) {
    VRK_TRACE("QXM410LM OpenPortEx(port %ls, printer %ls, below %p)", vrk::trace::text(portName),
              vrk::trace::text(printerName), static_cast<void*>(below));
    // The lambda may capture by reference because entry runs it before returning.
    return entry("OpenPortEx",
                 [&] { return g_monitor.OpenPortEx(portName, printerName, handle, below); });
}

BOOL WINAPI startDocPort(HANDLE port, LPWSTR printerName, DWORD jobId, DWORD level,
                         LPBYTE docInfo) {
    VRK_TRACE("QXM410LM StartDocPort(port %p, printer %ls, job %lu, level %lu)", port,
              vrk::trace::text(printerName), jobId, level);
    // Clears what an earlier call on this thread left, so that a stale error is not taken for the
    // result of this one.
    SetLastError(0);
    return entry("StartDocPort",
                 [&] { return g_monitor.StartDocPort(port, printerName, jobId, level, docInfo); });
}

BOOL WINAPI writePort(HANDLE port, LPBYTE bytes, DWORD count, LPDWORD written) {
    // Traces only the handle and the byte count, not the data itself.
    VRK_TRACE("QXM410LM WritePort(port %p, %lu bytes)", port, count);
    return entry("WritePort", [&] { return g_monitor.WritePort(port, bytes, count, written); });
}

BOOL WINAPI readPort(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD bytesRead) {
    VRK_TRACE("QXM410LM ReadPort(port %p, room for %lu bytes)", port, size);
    // The slot is filled although the monitor refuses reads: the spooler gets ERROR_NOT_SUPPORTED
    // instead of meeting a null pointer.
    return entry("ReadPort", [&] { return g_monitor.ReadPort(port, buffer, size, bytesRead); });
}

BOOL WINAPI endDocPort(HANDLE port) {
    VRK_TRACE("QXM410LM EndDocPort(port %p)", port);
    // The one-argument overload decides by itself whether the job is marked as sent.
    return entry("EndDocPort", [&] { return g_monitor.EndDocPort(port); });
}

BOOL WINAPI closePort(HANDLE port) {
    VRK_TRACE("QXM410LM ClosePort(port %p)", port);
    // Afterwards the handle is no longer in the list, and later calls with it fail with
    // ERROR_INVALID_HANDLE.
    return entry("ClosePort", [&] { return g_monitor.ClosePort(port); });
}

BOOL WINAPI getPrinterDataFromPort(HANDLE port, DWORD controlId, LPWSTR valueName, LPWSTR inBuffer,
                                   DWORD inSize, LPWSTR outBuffer, DWORD outSize,
                                   LPDWORD bytesReturned) {
    VRK_TRACE(
        "QXM410LM GetPrinterDataFromPort(port %p, control %lu, value %ls, in %lu bytes, "
        "room for %lu bytes)",
        port, controlId, vrk::trace::text(valueName), inSize, outSize);
    return entry("GetPrinterDataFromPort", [&] {
        return g_monitor.GetPrinterDataFromPort(port, controlId, valueName, inBuffer, inSize,
                                                outBuffer, outSize, bytesReturned);
    });
}

// The functions are matched by position, so the order must follow the MONITOR structure. The
// leading size is that of MONITOR, without the size field itself. OpenPort is null because a
// language monitor is opened through OpenPortEx, which receives the table of the port monitor
// below.
MONITOREX g_table = {
    sizeof(MONITOR),
    {
        nullptr,                 // EnumPorts
        nullptr,                 // OpenPort
        openPortEx,              //
        startDocPort,            //
        writePort,               //
        readPort,                //
        endDocPort,              //
        closePort,               //
        nullptr,                 // AddPort
        nullptr,                 // AddPortEx
        nullptr,                 // ConfigurePort
        nullptr,                 // DeletePort
        getPrinterDataFromPort,  //
        nullptr,                 // SetPortTimeOuts
        nullptr,                 // XcvOpenPort
        nullptr,                 // XcvDataPort
        nullptr,                 // XcvClosePort
    },
};

}  // namespace

extern "C" LPMONITOREX WINAPI InitializePrintMonitor(LPWSTR registryRoot) {
    VRK_TRACE("QXM410LM InitializePrintMonitor(%ls)", vrk::trace::text(registryRoot));
    SetLastError(0);
    // The table is static, so the pointer stays valid as long as the module is loaded.
    return &g_table;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            g_module = module;
            // Creates the lock that the entries depend on, so it has to happen before the spooler
            // can call any of them.
            g_monitor.Init(g_module);
            break;
        case DLL_PROCESS_DETACH:
            // Deletes the lock; only the destructor of g_monitor runs after this, and it frees the
            // remaining ports without locking.
            g_monitor.Term();
            break;
        default:
            break;
    }
    return TRUE;
}
