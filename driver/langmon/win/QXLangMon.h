// The language monitor of the M410: stacked on the USB port monitor, it carries
// each document to the printer in QWP through a PortJobContext per port, holds
// jobs whose media do not match the ribbon, and answers the printer data values
// "SerialNumber" and "MMCurrent".
#pragma once

#include <windows.h>
#include <winsplp.h>

#include <memory>

#include "driver/langmon/win/LangMon.h"

class CQXLangMon : public CLangMon {
  public:
    CQXLangMon() = default;
    ~CQXLangMon() override;

    BOOL OpenPortEx(LPWSTR portName, LPWSTR printerName, PHANDLE handle,
                    MONITOR* portMonitor) override;
    BOOL ClosePort(HANDLE handle) override;

    using CLangMon::EndDocPort;
    using CLangMon::StartDocPort;
    using CLangMon::WritePort;
    virtual BOOL StartDocPort(HANDLE handle, LPWSTR printerName, DWORD jobId, DWORD level,
                              LPBYTE docInfo);
    virtual BOOL EndDocPort(HANDLE handle);
    virtual BOOL WritePort(HANDLE handle, LPBYTE bytes, DWORD count, LPDWORD written);
    BOOL ReadPort(HANDLE handle, LPBYTE buffer, DWORD size, LPDWORD bytesRead) override;
    BOOL GetPrinterDataFromPort(HANDLE handle, DWORD controlId, LPWSTR valueName, LPWSTR inBuffer,
                                DWORD inSize, LPWSTR outBuffer, DWORD outSize,
                                LPDWORD bytesReturned) override;

    // The status text of a held job, from the module's string table.
    void showMediaHold(HANDLE handle, int rule);

  private:
    std::shared_ptr<PortJobContext> portContext(HANDLE handle);
};
