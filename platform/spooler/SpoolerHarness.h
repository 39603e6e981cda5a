// Plays the print spooler around a language monitor DLL: loads it and calls
// InitializePrintMonitor and the returned MONITOREX entries as the spooler does,
// stands in for the spooler's job functions the monitor calls (OpenPrinterW,
// ClosePrinter, GetJobW, SetJobW), and plays the port monitor beneath it, whose
// ports are devices the test provides.
#pragma once

#include <windows.h>
#include <winsplp.h>
#include <winspool.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace spooler {

// One spooler job as the harness keeps it.
struct HarnessJob {
    std::wstring printer;
    std::wstring document;
    DWORD status = 0;  // JOB_STATUS bits
    // Every status text set on the job, in order; the last one is current.
    std::vector<std::wstring> statusTexts;
    bool sentToPrinter = false;
};

// The spooler's job table. The monitor's calls of the spooler's job functions
// reach it from the language monitor DLL, so there is one per process.
class JobTable {
  public:
    static JobTable& instance();

    void reset();
    void addPrinter(const std::wstring& name);
    DWORD addJob(const std::wstring& printer, const std::wstring& document);
    void setStatus(DWORD jobId, DWORD status);
    // A copy, so that the monitor may go on changing the job meanwhile.
    HarnessJob job(DWORD jobId) const;
    // Printer handles the monitor opened and has not closed.
    size_t openPrinterHandles() const;

    // The spooler's job functions, with the spooler's signatures.
    static BOOL WINAPI OpenPrinterW(LPWSTR name, LPHANDLE handle, LPPRINTER_DEFAULTSW defaults);
    static BOOL WINAPI ClosePrinter(HANDLE handle);
    static BOOL WINAPI GetJobW(HANDLE handle, DWORD jobId, DWORD level, LPBYTE buffer, DWORD size,
                               LPDWORD needed);
    static BOOL WINAPI SetJobW(HANDLE handle, DWORD jobId, DWORD level, LPBYTE info, DWORD command);

  private:
    struct PrinterHandle {
        std::wstring printer;
    };
    mutable std::mutex m_lock;
    std::vector<std::wstring> m_printers;
    std::map<DWORD, HarnessJob> m_jobs;
    std::vector<std::unique_ptr<PrinterHandle>> m_handles;
    DWORD m_nextJobId = 1;
};

// What lies behind one port of the port monitor below.
class PortDevice {
  public:
    virtual ~PortDevice() = default;
    virtual BOOL write(const BYTE* bytes, DWORD count, DWORD& written) = 0;
    virtual BOOL read(BYTE* buffer, DWORD size, DWORD& got) = 0;
};

// The port monitor beneath the language monitor (in place of the USB port
// monitor). One per process: its MONITOR entries are plain functions.
class PortMonitor {
  public:
    static PortMonitor& instance();

    void reset();
    // A port that OpenPort can open; the device must outlive its use.
    void addPort(const std::wstring& name, PortDevice& device);
    const MONITOR& table() const { return m_table; }

    // What the language monitor asked of the ports below.
    size_t openPorts() const;
    size_t startDocs() const { return m_startDocs; }
    size_t endDocs() const { return m_endDocs; }
    // The next EndDocPort below fails with this error (0: succeeds).
    void failNextEndDoc(DWORD error) { m_endDocFailure = error; }

  private:
    struct Port;
    PortMonitor();
    static BOOL WINAPI openPort(LPWSTR name, PHANDLE handle);
    static BOOL WINAPI startDocPort(HANDLE port, LPWSTR printer, DWORD jobId, DWORD level,
                                    LPBYTE docInfo);
    static BOOL WINAPI writePort(HANDLE port, LPBYTE bytes, DWORD count, LPDWORD written);
    static BOOL WINAPI readPort(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD got);
    static BOOL WINAPI endDocPort(HANDLE port);
    static BOOL WINAPI closePort(HANDLE port);

    MONITOR m_table{};
    mutable std::mutex m_lock;
    std::map<std::wstring, PortDevice*> m_devices;
    std::vector<std::unique_ptr<Port>> m_open;
    // Ports run documents on several threads at once.
    std::atomic<size_t> m_startDocs{0};
    std::atomic<size_t> m_endDocs{0};
    std::atomic<DWORD> m_endDocFailure{0};
};

// The monitor's clock: its Sleep, GetTickCount and GetTickCount64 imports come
// here, so that waits of seconds to minutes pass in virtual time. A sleep moves
// the clock on at once (and lets other threads run); the test may act at each.
class VirtualClock {
  public:
    static VirtualClock& instance();

    void reset();
    ULONGLONG now() const { return m_now; }
    // The sleeps the monitor asked for, in order.
    std::vector<DWORD> sleeps() const;
    // Called on the sleeping thread after the clock has moved on.
    void onSleep(std::function<void(DWORD milliseconds)> action);

    static VOID WINAPI Sleep(DWORD milliseconds);
    static DWORD WINAPI GetTickCount();
    static ULONGLONG WINAPI GetTickCount64();

  private:
    // Not 0: a monitor must not take the start of time for "never".
    static constexpr ULONGLONG kStart = 3'600'000;
    std::atomic<ULONGLONG> m_now{kStart};
    mutable std::mutex m_lock;
    std::vector<DWORD> m_sleeps;
    std::function<void(DWORD)> m_onSleep;
};

// A language monitor DLL loaded as the spooler loads it, its spooler imports
// answered by the JobTable and its clock imports by the VirtualClock.
class LanguageMonitor {
  public:
    explicit LanguageMonitor(const std::wstring& path);
    ~LanguageMonitor();
    LanguageMonitor(const LanguageMonitor&) = delete;
    LanguageMonitor& operator=(const LanguageMonitor&) = delete;

    const MONITOREX& table() const { return *m_table; }
    const MONITOR& entries() const { return m_table->Monitor; }
    MONITOREX* initialize();
    HMODULE module() const { return m_module; }

  private:
    HMODULE m_module = nullptr;
    MONITOREX* m_table = nullptr;
};

// Redirects the named imports of one DLL in a loaded module to the given
// functions; returns how many were redirected. originals, when given, receives
// what each redirected import pointed to, so that it can be put back.
size_t redirectImports(HMODULE module, const char* dllName,
                       const std::map<std::string, void*>& replacements,
                       std::map<std::string, void*>* originals = nullptr);

// The result of one document played through a port.
struct DocumentResult {
    BOOL started = FALSE;
    DWORD startError = 0;
    BOOL written = TRUE;  // FALSE when a failed write was not offered again
    DWORD writeError = 0;
    // The errors of every failed write, offered again or not, in order.
    std::vector<DWORD> writeFailures;
    size_t bytesTaken = 0;
    size_t refusals = 0;  // writes that took nothing
    BOOL ended = FALSE;
    DWORD endError = 0;
};

struct DocumentOptions {
    DWORD pieceSize = 4096;
    // Offers of a piece that takes nothing before the spooler gives up.
    size_t maxRefusals = 1000;
    // Asked before every write; the spooler deletes the job when it answers true.
    std::function<bool(const DocumentResult&)> deleteWhen;
    // Asked after a failed write (its error is the last of writeFailures); true
    // offers the piece again, as the spooler does once the printer is fixed.
    std::function<bool(const DocumentResult&)> retryWhen;
};

// StartDocPort, WritePort until every byte is taken (offering a piece again
// while the monitor takes nothing), EndDocPort: the spooler's road of a job.
DocumentResult playDocument(const MONITOR& monitor, HANDLE port, const std::wstring& printer,
                            DWORD jobId, const std::vector<uint8_t>& data,
                            const DocumentOptions& options = {});

}  // namespace spooler
