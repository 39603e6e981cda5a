// The program's main dialog (template 102): the printer list, the message pane,
// the live status display, the service pages' tab control, service mode and the
// exit sequence. It owns the SDK's Printer object and the printer task thread;
// every SDK call goes through that thread.
#pragma once

#include <array>
#include <memory>
#include <mutex>

#include "TWPM380.h"
#include "app/TallwindDiagTool.h"
#include "controls/EditClr.h"
#include "controls/StaticClr.h"
#include "controls/TWDTComboBox.h"
#include "controls/ToolTipEdit.h"
#include "dialogs/AppModalWaitCursor.h"
#include "dialogs/TWDiagToolSplash.h"
#include "main/TallwindDiagToolTabCtrl.h"
#include "pages/TabDialog.h"
#include "platform/afx/afx.h"
#include "report/MainDialogReport.h"
#include "resource.h"
#include "rules/StatusPanelDecoding.h"
#include "task/PrinterTaskThread.h"
#include "task/TallwindDiagToolPrinterUtils.h"
#include "vrk/win/DropListChoice.h"
#include "vrk/win/Owners.h"

class MainDialogTaskHost;
class CTallwindDiagToolDlg : public CDialog, public TabPageHost {
  public:
    static constexpr int kTestsPageId = 2;
    static constexpr DWORD kOpenAtStartWaitMs = 60000;
    static constexpr DWORD kRequestWaitMs = 30000;

    // Creates the SDK's Printer object. A failure does not throw: the result tells
    // it, and the program reports it instead of running the dialog. The application
    // object gives the dialog, and through it the pages, the settings and the
    // program folder; it outlives the dialog.
    explicit CTallwindDiagToolDlg(CTallwindDiagToolApp& app, CWnd* pParent = nullptr);
    ~CTallwindDiagToolDlg() override;

    HRESULT GetPrinterCreationResult() const { return m_printerCreation; }
    // Null when the server offers no IPrinter (E_NOINTERFACE).
    IPrinter* GetPrinter() const { return m_printer.get(); }
    bool IsServiceMode() const { return m_serviceMode != 0; }
    bool IsStatusPanelOpen() const { return m_panelOpen != 0; }

    // 0 before the task thread starts and after it was terminated.
    DWORD GetTaskThreadId() const override { return m_taskThreadId; }
    void ShowMessage(const CString& text, MessageKind kind) override;
    void ShowMessageId(UINT id, MessageKind kind) override;
    bool IsPrinterSelected() const override;
    void OpenSelectedPrinter(const CString& name) override;
    UserPreferences& GetSettings() override { return m_app.Prefs(); }
    CString GetProgramFolder() const override { return m_app.GetAppPath(); }
    CString GetSelectedPrinterName() const override;
    void SetSelectedPrinterName(const CString& name);
    // Asks the task thread to end and waits for it, handling what it sends meanwhile.
    void TerminateTaskThread();
    // False when the thread did not end when asked: the SDK object and what the
    // thread shares are then left for the process's end.
    bool HasTaskThreadEnded() const { return !m_thread; }

    // The status display (the task thread calls the first three too).
    void ShowPrinterState(uint32_t status);
    void ShowMediaStatus(const MediaStatus& media, bool failed);
    void ShowSensorStatus(const SensorStatus& sensors, bool failed);
    void ClearStatusPanel();
    void ClearDisplay();

    // A status report is being written: a wait for the wait gate, which holds keys
    // and clicks meanwhile, and the session's end waits for it.
    void SetReportRunning(bool running);
    // How long a reset may take before the reset dialog gives up.
    void SetResetTimeout(UINT milliseconds) { m_resetTimeoutMs = milliseconds; }

    BOOL PreTranslateMessage(MSG* pMsg) override;

  protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnClose() override;
    void OnTimer(UINT_PTR nIDEvent) override;
    // Enter in a page or Escape never ends the program: only the exit sequence does.
    void OnOK() override {}
    void OnCancel() override {}

  private:
    friend class MainDialogTaskHost;

    void StartTaskThread();
    void SetHeadingFont();
    bool RequestEnumeratePrinters();
    int FindPrinterInList(const CString& name) const;
    void ReplacePrinterInList(const CString& name);
    void FitPrinterListWidth();
    void RunWait(DWORD timeoutMs, bool showCursor, UINT request);
    // A reply closes the wait only when the wait is for it; 0 closes any.
    void CloseWaitDialog(UINT reply = 0);
    bool ListOperationRunning() const { return m_waitDialog.IsWaiting(); }
    void RunDeferredListOperations();
    bool PostRequest(UINT request, HWND requester);
    void SetStatusCaption(const CString& text, COLORREF color);

    void OnAbout();
    void OnToggleServiceMode();
    void OnBnClickedRefresh();
    void OnBnClickedResetPrinter();
    void OnBnClickedStatusPanel();
    void OnBnClickedLogToFile();
    void OnCbnDropdownComboPrtrSn();
    void OnCbnCloseupComboPrtrSn();
    // A printer change never happens inside a page's action (a command waiting for
    // its reply, the reset a page runs, a box it opened): the page's guards and its
    // reset on leaving belong to the printer it began on. Asked for meanwhile (a key
    // or the wheel on the closed list, the list dropped and closed), the change is
    // made once every loop above the dialog has returned. The dialog's own listing and
    // open are the change itself, and keep their own deferral.
    bool PrinterChangeMustWait() const;
    void DeferPrinterChange();
    void RunDeferredPrinterChange();
    // The printer list dropped by the technician.
    void OnPrinterListDropped();
    // The printer list closed by the technician: a list closed without a choice
    // shows the printer it showed when it dropped again, and that one is opened.
    void OnPrinterListClosed();
    // A key or the wheel moved the closed printer list: as the platform's lists
    // commit, that is a choice, and the printer it shows is opened.
    void OnPrinterListSelChange();
    void OpenPrinterShown();
    // A close must wait: a modal loop runs above the dialog, a report is written, or
    // the dialog is still starting (the splash's listing and open), not yet shown.
    bool CloseMustWait() const;
    bool FirmwareUpdating();
    // The session's end: refused, with the reason Windows shows, while a firmware
    // update or a report runs; the settings are saved when it ends.
    BOOL OnQueryEndSession();
    void OnEndSession(bool ending);
    // What every way out of the program leaves, the exit question's Yes and the
    // session's end alike: polling stopped, the settings kept, a printer the Tests page
    // tested re-initialised, the task thread ended. Once.
    void CloseDependencies();
    void OnEnumeratePrintersTaskDone(WPARAM code, LPARAM names);
    void OnOpenPrinterTaskDone(WPARAM code);
    void OnSetLoggingTaskDone(WPARAM code);
    void CreateReport();

    CTallwindDiagToolApp& m_app;
    CAppModalWaitCursor m_waitDialog;
    std::unique_ptr<CTWDiagToolSplash> m_splash;
    HICON m_icon = nullptr;
    CTallwindDiagToolTabCtrl m_tabCtrl;
    CFont m_headingFont;
    CTWDTComboBox m_printerList;
    BYTE m_serviceMode = 0;
    std::atomic<BYTE> m_panelOpen{1};
    std::unique_ptr<CWinThread> m_thread;
    DWORD m_taskThreadId = 0;
    BYTE m_logToFile = 0;
    CString m_selectedPrinter;
    bool m_reportRunning = false;
    CEditClr m_messagePane;
    CToolTipEdit m_printerState;
    std::array<CStaticClr, kPanelFieldCount> m_statusFields;
    CStaticClr m_statusCaption;
    vrk::ComPtr<IPrinter> m_printer;
    HRESULT m_printerCreation = S_OK;
    mutable std::mutex m_printerNameLock;
    // The "Save report..." command and its steps.
    std::unique_ptr<CMainDialogReport> m_report;
    // What the task thread knows of the dialog; outlives it when the thread does.
    std::unique_ptr<MainDialogTaskHost> m_host;
    UINT m_resetTimeoutMs = 120000;
    bool m_enumerationAnswered = false;
    // A refresh (a tab switch) or a closed printer list that came while the dialog
    // waited for the printer list or an open runs once that wait is over.
    bool m_refreshDeferred = false;
    bool m_closeUpDeferred = false;
    // Whether a visit to the printer list chose, and the printer it showed when it
    // dropped.
    CDropListChoice m_printerChoice;
    CString m_printerShownAtDrop;
    // The exit question is open: a close that comes meanwhile is answered by it.
    bool m_exitQuestionOpen = false;
    bool m_dependenciesClosed = false;
};
