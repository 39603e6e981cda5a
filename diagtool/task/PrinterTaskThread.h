// The printer task thread: every SDK call of the program runs on it. Windows post
// requests (WM_APP + n, see TaskRequests.h) to its thread id and get the outcome
// back as a sent message; the thread gathers the requests into cycles and runs
// them in one fixed order, paced apart, with status polling for the main dialog's
// panel.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/afx/afx.h"
#include "task/TaskRecords.h"

struct IPrinter;

// What the thread needs of the main dialog; the dialog implements it.
class CPrinterTaskHost {
  public:
    virtual ~CPrinterTaskHost() = default;

    virtual HWND GetMainHwnd() const = 0;
    virtual IPrinter* GetPrinter() const = 0;
    // The program's folder, where logs go when the SDK names no folder of its own.
    virtual CString GetProgramFolder() const = 0;
    virtual bool IsMainWindowVisible() const = 0;
    virtual bool IsStatusPanelOpen() const = 0;
    virtual CString GetSelectedPrinterName() const = 0;  // under the dialog's name lock
    // The status caption; false when the control does not exist or is hidden.
    virtual bool IsStatusCaptionVisible() const = 0;
    virtual void SetStatusCaption(const CString& text, COLORREF color) = 0;
    virtual void ClearStatusPanel() = 0;
    virtual void ShowMediaStatus(const MediaStatus& media) = 0;
    virtual void SetLogToFileCheck(bool checked) = 0;
    virtual void SetLoggingFolder(const CString& folder) = 0;
    // Sends the message to every descendant window of the main dialog.
    virtual void SendMessageToDescendants(UINT message, WPARAM wParam, LPARAM lParam) = 0;
    // The thread has closed the printer and is about to end.
    virtual void OnTaskThreadEnded() = 0;

    // Shows a PrinterStatusEnum value in the printer-state field (1006), from
    // either thread. The text is made under the state lock and the field written
    // after it, so no lock is held while the window's thread handles the write.
    void ShowPrinterState(uint32_t status);
    CString GetPrinterStateText() const;

    std::atomic<BYTE> ThreadIsRunning{0};

  protected:
    // Writes the field; called without the state lock.
    virtual void WritePrinterStateField(const CString& text) = 0;

  private:
    mutable std::mutex m_stateLock;
    CString m_printerStateText;
};

constexpr DWORD kMinCommandIntervalMs = 5;

// Thread procedure; the argument is the CPrinterTaskHost. Returns 1 at once
// without a host, otherwise 0 when the thread ends.
UINT PrinterTaskThreadProc(LPVOID pParam);

// The clock the thread paces its commands by, in microseconds: the performance
// counter, which unlike the tick count keeps the interval to the millisecond.
int64_t PacingClockMicros();

// Drains the thread's queue of requests into the task set; the polling flag
// switches the status caption and panel.
void PTPGetNewTasks(CPrinterTaskHost& host, TaskSet& tasks);

// How long TerminateTaskThread keeps asking.
struct TaskThreadExitWait {
    int attempts = 20;
    DWORD attemptMs = 500;
};

// UI thread: asks the task thread to end and waits for its handle, delivering the
// messages that the thread sends to this thread's windows meanwhile. True when the
// thread has ended. False when it still runs after every attempt: the caller then
// leaves the SDK object and everything the thread shares alone, for the process's
// end to take, and forgets the thread either way. The handle must stay valid for
// the call (an auto-deleting thread object closes its own).
bool TerminateTaskThread(const CPrinterTaskHost& host, DWORD threadId, HANDLE thread,
                         const TaskThreadExitWait& wait = {});
