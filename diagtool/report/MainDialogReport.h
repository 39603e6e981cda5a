// The main dialog's "Save report..." command: the report's rules (ServiceReport)
// over the dialog's controls, the application's settings and versions, the
// printer task thread, the report file and the workstation summary. The dialog
// owns one and forwards the button, WM_REFRESH_STATUS and the three status
// replies to it; what belongs to other parts of the dialog comes in as hooks.
#pragma once

#include <windows.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>

#include "app/TallwindDiagTool.h"
#include "platform/afx/afx.h"
#include "report/ReportFile.h"
#include "rules/ServiceReport.h"
#include "task/TaskRecords.h"

// Posted by the dialog to itself; lParam is the step (ServiceReportStep).
constexpr UINT WM_REFRESH_STATUS = WM_APP + 59;

namespace wait_gate {
class WaitScope;
}

struct MainDialogReportHooks {
    // The printer task thread's id; 0 when it does not run.
    std::function<DWORD()> taskThreadId;
    std::function<bool()> serviceMode;
    // The serial-number dialog in confirm mode.
    std::function<SerialConfirmation(const std::wstring& serial)> confirmSerialNumber;
    // The printer open, whose data the report holds; empty when none is. Without
    // it the list's selected entry is taken.
    std::function<std::wstring()> openPrinter;
    // A new serial number was written: the list entry, the remembered printer and
    // the selected name become it. Without a hook the list entry is replaced here.
    std::function<void(const std::wstring& newSerial)> replaceSelectedPrinter;
    // The message pane; without hooks the pane control's text is used.
    std::function<std::wstring()> messagePaneText;
    std::function<void(const std::wstring& text, int kind)> showMessage;
    // The tab control's page sections into the open report file; without it the
    // report has none.
    std::function<bool(FILE* reportFile)> writeReportSections;
    // Repaints the selected page once the file dialog has closed.
    std::function<void()> updateCurrentPage;
    // The report starts (true) and ends (false), on every path: it is a wait, and the
    // program takes no input meanwhile.
    std::function<void(bool running)> reportRunning;
};

class CMainDialogReport : private ServiceReportHost {
  public:
    // app: where the settings, versions and logging folder come from; it outlives
    // the report.
    CMainDialogReport(CWnd& dialog, CTallwindDiagToolApp& app, MainDialogReportHooks hooks);
    ~CMainDialogReport() override;

    // Button 1021.
    void OnBnClickedSaveReport() { m_report.Save(); }
    // WM_REFRESH_STATUS.
    LRESULT OnRefreshStatus(WPARAM, LPARAM lParam);
    // A reply of the task thread (WM_GET_PRINTER_STATUS_TASK_DONE,
    // WM_GET_MEDIA_STATUS_TASK_DONE or WM_GET_SENSOR_STATUS_TASK_DONE); true when
    // it was the report's.
    bool OnTaskReply(UINT message, WPARAM wParam);
    bool IsRunning() const { return m_report.IsRunning(); }
    // How long the report waits for a read's reply (or its next step) before it ends as
    // after a failed read.
    static constexpr UINT kStepTimeoutMs = 30000;
    void SetStepTimeout(UINT milliseconds) { m_stepTimeoutMs = milliseconds; }
    // While a report runs the dialog takes no key presses or clicks.
    bool SwallowsInput(const MSG& msg) const;

  private:
    std::wstring LoadText(int stringId) const override;
    std::wstring ControlText(int controlId) const override;
    bool IsLogToFileChecked() const override;
    std::vector<std::wstring> PrinterListEntries() const override;
    std::wstring SelectedPrinter() const override;
    bool IsServiceMode() const override;
    SerialConfirmation ConfirmSerialNumber(const std::wstring& serial) override;
    void ReplaceSelectedPrinter(const std::wstring& newSerial) override;
    std::wstring GetReportFolderSetting() const override;
    void SetReportFolderSetting(const std::wstring& folder) override;
    std::optional<std::wstring> ChooseReportFile(const ReportFileDialog& dialog) override;
    void RepaintForReport() override;
    std::unique_ptr<ReportLineSink> OpenReportFile(const std::wstring& path) override;
    bool CloseReportFile(std::unique_ptr<ReportLineSink> file) override;
    void SetReportWaitCursor(bool on) override;
    void PostReportStep(int step) override;
    void StartStepTimer() override;
    void StopStepTimer() override;
    static void CALLBACK OnStepTimer(HWND window, UINT, UINT_PTR id, DWORD);
    ReportComponents Components() const override;
    std::wstring LoggingFolder() const override;
    std::tm LocalTime() const override;
    bool RequestRead(ReportRead read) override;
    std::wstring MessagePaneText() const override;
    void ShowMessage(const std::wstring& text, int kind) override;
    bool WriteReportSections(ReportWriter& writer) override;
    vrk::SystemSummaryTable WorkstationSummary() override;

    CWnd& m_dialog;
    CTallwindDiagToolApp& m_app;
    MainDialogReportHooks m_hooks;
    ServiceReport m_report{*this};
    bool m_waitCursor = false;
    CReportFile* m_openFile = nullptr;
    // The report's wait, for the wait gate: it lasts exactly as long as the report runs.
    std::unique_ptr<wait_gate::WaitScope> m_wait;
    UINT m_stepTimeoutMs = kStepTimeoutMs;
    bool m_stepTimerRuns = false;
    // The reports whose step timer runs, by their dialog (UI thread only).
    static std::map<HWND, CMainDialogReport*>& Timed();
};
