// The module of the language monitor: its entry, the one monitor object, and the
// MONITOREX table the spooler calls it through.
#include <windows.h>
#include <winsplp.h>

#include "driver/langmon/win/QXLangMon.h"

namespace {

CQXLangMon g_monitor;
HMODULE g_module = nullptr;

// Each entry reports what the monitor left in the last error; nothing that the
// monitor throws may reach the spooler.
template <class Call>
BOOL entry(Call&& call) {
    try {
        const BOOL result = call();
        SetLastError(GetLastError());
        return result;
    } catch (...) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
}

BOOL WINAPI openPortEx(LPWSTR portName, LPWSTR printerName, PHANDLE handle, MONITOR* below) {
    return entry([&] { return g_monitor.OpenPortEx(portName, printerName, handle, below); });
}

BOOL WINAPI startDocPort(HANDLE port, LPWSTR printerName, DWORD jobId, DWORD level,
                         LPBYTE docInfo) {
    SetLastError(0);
    return entry([&] { return g_monitor.StartDocPort(port, printerName, jobId, level, docInfo); });
}

BOOL WINAPI writePort(HANDLE port, LPBYTE bytes, DWORD count, LPDWORD written) {
    return entry([&] { return g_monitor.WritePort(port, bytes, count, written); });
}

BOOL WINAPI readPort(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD bytesRead) {
    return entry([&] { return g_monitor.ReadPort(port, buffer, size, bytesRead); });
}

BOOL WINAPI endDocPort(HANDLE port) {
    return entry([&] { return g_monitor.EndDocPort(port); });
}

BOOL WINAPI closePort(HANDLE port) {
    return entry([&] { return g_monitor.ClosePort(port); });
}

BOOL WINAPI getPrinterDataFromPort(HANDLE port, DWORD controlId, LPWSTR valueName, LPWSTR inBuffer,
                                   DWORD inSize, LPWSTR outBuffer, DWORD outSize,
                                   LPDWORD bytesReturned) {
    return entry([&] {
        return g_monitor.GetPrinterDataFromPort(port, controlId, valueName, inBuffer, inSize,
                                                outBuffer, outSize, bytesReturned);
    });
}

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

extern "C" LPMONITOREX WINAPI InitializePrintMonitor(LPWSTR) {
    SetLastError(0);
    return &g_table;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            g_module = module;
            g_monitor.Init(g_module);
            break;
        case DLL_PROCESS_DETACH:
            g_monitor.Term();
            break;
        default:
            break;
    }
    return TRUE;
}
