// The generic language monitor: the list of open ports, each stacked on the port
// monitor beneath it, one document at a time per port, the queue of spooler jobs
// of the document, and the job status the spooler shows.
#pragma once

#include <windows.h>
#include <winsplp.h>
#include <winspool.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "driver/langmon/win/Spool.h"
#include "vrk/win/Owners.h"

class PortJobContext;

// A spooler job queued on a port for the current document.
struct SpoolJob {
    std::wstring printerName;
    vrk::PrinterHandle printer;
    DWORD jobId = 0;
};

// One open port; its address is the handle the spooler holds.
//
// The monitor's one lock (CSpool::lock, taken with SpoolLock) guards the list of
// ports (CLangMon::m_ports and each next), and of each port the flags, the jobs
// and the context: the spooler may call a port's entries on several threads, and
// the user-interface plug-in's printer-data requests come on any thread while a
// document runs. Only portOf's lookup, the flag helpers and short updates run
// under it; nothing that waits (the document event, the port below, the
// printer) is called while it is held. The rest of a port is written once at
// open (signature, portName, portBelow, portMonitor, documentEvent) or only by
// the document's own entries, which the document event keeps to one document at
// a time (lastStatusTime, lastStatusTextTime).
struct MonitorPort {
    static constexpr DWORD kSignature = 0x4F4A;
    static constexpr DWORD kDocumentInProgress = 0x1;
    static constexpr DWORD kLastWriteFailed = 0x2;

    DWORD signature = 0;
    MonitorPort* next = nullptr;
    wchar_t* portName = nullptr;
    DWORD flags = 0;
    std::deque<SpoolJob> jobs;
    HANDLE portBelow = nullptr;
    vrk::UniqueHandle documentEvent;
    ULONGLONG lastStatusTime = 0;
    ULONGLONG lastStatusTextTime = 0;
    // Shared, so that a printer-data request from another thread keeps it alive
    // while the port is being closed.
    std::shared_ptr<PortJobContext> context;
    MONITOR portMonitor{};
};

class CLangMon : public CSpool {
  public:
    static constexpr ULONGLONG kStatusThrottleSeconds = 5;

    CLangMon() = default;
    ~CLangMon() override;

    virtual BOOL OpenPortEx(LPWSTR portName, LPWSTR printerName, PHANDLE handle,
                            MONITOR* portMonitor);
    virtual BOOL ClosePort(HANDLE handle);
    // portTaken tells the caller whether the port was taken for the document
    // before a failure, so that it can be released again.
    virtual BOOL StartDocPort(HANDLE handle, LPWSTR printerName, DWORD jobId, DWORD level,
                              LPBYTE docInfo, bool startBelow, bool& portTaken);
    virtual BOOL EndDocPort(HANDLE handle, bool markSent, bool endBelow);
    virtual BOOL SetJobStatusText(HANDLE handle, const wchar_t* text, bool force);
    virtual BOOL GetPrinterDataFromPort(HANDLE handle, DWORD controlId, LPWSTR valueName,
                                        LPWSTR inBuffer, DWORD inSize, LPWSTR outBuffer,
                                        DWORD outSize, LPDWORD bytesReturned);
    virtual BOOL SetJobStatus(HANDLE handle, DWORD status, bool force);
    virtual BOOL WritePort(HANDLE handle, LPBYTE bytes, DWORD count, LPDWORD written,
                           bool passBelow);
    virtual BOOL ReadPort(HANDLE handle, LPBYTE buffer, DWORD size, LPDWORD bytesRead);

    // The JOB_STATUS bits of the port's current spooler job; JOB_STATUS_ERROR
    // when there is none or it cannot be read.
    DWORD currentJobStatus(HANDLE handle);

  protected:
    // The record of a handle the spooler passes, or null when it is none of ours.
    MonitorPort* portOf(HANDLE handle);
    // A port's flags, read and changed only under the lock.
    bool portFlag(MonitorPort* port, DWORD flag);
    void setPortFlag(MonitorPort* port, DWORD flag, bool on);
    MonitorPort* createPort(const wchar_t* name);  // under the lock
    void deletePort(MonitorPort* port);            // under the lock
    MonitorPort* findPort(const wchar_t* name);    // under the lock
    static void openSpoolJob(SpoolJob& job);
    static void markSentToPrinter(SpoolJob& job);
    void finishJobs(MonitorPort* port, bool markSent);

    MonitorPort* m_ports = nullptr;

  private:
    // Reads the JOB_INFO_1 of the port's first job into buffer; null when it cannot.
    JOB_INFO_1W* currentJobInfo(MonitorPort* port, std::vector<BYTE>& buffer, HANDLE& printer,
                                DWORD& jobId);
    BOOL setJobInfo(HANDLE handle, const wchar_t* text, DWORD status, bool force, bool statusText);
};
