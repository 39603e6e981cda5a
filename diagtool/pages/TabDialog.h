// The base of every service page: a modeless child dialog of the tab control
// that reaches the printer only through the main dialog's task thread and shows
// its texts in the main dialog's message pane. The report line writer lives here
// too, because every page and the main dialog write the service report with it.
#pragma once

#include <cstdio>

#include "app/UserSettings.h"
#include "dialogs/AppModalWaitCursor.h"
#include "platform/afx/afx.h"
#include "rules/MessagePane.h"

// What the pages use of the main dialog. The main dialog implements it; a page
// finds it through its owner window, so a page can also live in a small host of
// a test, which then hands the page its own settings. Every operation runs on the
// UI thread.
class TabPageHost {
  public:
    virtual void ShowMessage(const CString& text, MessageKind kind) = 0;
    virtual void ShowMessageId(UINT stringId, MessageKind kind) = 0;
    virtual DWORD GetTaskThreadId() const = 0;
    virtual bool IsPrinterSelected() const = 0;
    // Opens the printer under this name, makes it the selected one and refreshes
    // the selected page.
    virtual void OpenSelectedPrinter(const CString& printerName) = 0;
    // The name of the printer the pages' requests reach: the one opened last. A host
    // that has one printer for its pages may leave it empty.
    virtual CString GetSelectedPrinterName() const { return CString(); }
    // The user's settings, kept for the program's whole run and saved at its end.
    virtual UserPreferences& GetSettings() = 0;
    // The folder of the program's own files, without a final backslash.
    virtual CString GetProgramFolder() const = 0;

  protected:
    ~TabPageHost() = default;
};

// The tab control tells its pages of service-mode changes and asks the Tests page
// to put the printer back before it leaves, by these messages sent to the page
// window; a page that has nothing to do ignores them.
constexpr UINT WM_TAB_SERVICE_MODE = WM_APP + 0x100;     // wParam 1 entering, 0 leaving
constexpr UINT WM_TAB_RESTORE_PRINTER = WM_APP + 0x101;  // re-initialise when tests changed it

// Whether the focused window is a combo box whose list is dropped: its Enter and
// Escape are the list's own, which no dialog rule may swallow.
bool IsDroppedListFocused();

class CTabDialog : public CDialog {
  public:
    // owner: the main dialog (a TabPageHost, which a page cannot do without); the
    // page window itself becomes a child of the tab control.
    CTabDialog(UINT nIDTemplate, CWnd* pOwner);

    // Empties the printer values that the page shows.
    virtual void ClearPage() = 0;
    // ClearPage, then, with a printer selected, the page's read requests and the
    // wait for their replies.
    virtual void RefreshPage() = 0;
    // The page's first state, then RefreshPage.
    virtual void ResetPage() = 0;
    // The page's section of the service report; false when a request or a write
    // failed.
    virtual bool WriteReportSection(FILE* reportFile) = 0;

    // The report line writer: mode 1 one line, mode 2 a field of one or more
    // lines, any other mode an empty line; clean takes '&' out of both texts and
    // ':' and the first line break out of the label. False at the first line that
    // could not be written (also a character the file's code page cannot hold).
    static bool WrapReportText(FILE* reportFile, int mode, CString label, CString value,
                               bool clean);
    // Label and value from the string table (id 0: empty).
    static bool WriteReportField(FILE* reportFile, int mode, UINT labelId, UINT valueId,
                                 bool clean);
    // Label and value are the windows' texts (no window: empty).
    static bool WriteReportControls(FILE* reportFile, int mode, CWnd* labelWindow,
                                    CWnd* valueWindow, bool clean);

    // Shown in the main dialog's pane only while this page is visible.
    void ShowPageMessage(const CString& text, MessageKind kind);
    void ShowPageMessageId(UINT stringId, MessageKind kind);
    bool IsPrinterSelected() const;
    // The printer the page's requests reach now (TabPageHost::GetSelectedPrinterName).
    CString GetSelectedPrinterName() const;
    // The start of a command that needs the printer: clears the pane and, without
    // a printer selected, says so there and returns false.
    bool StartPrinterCommand();

    // The page's dialog template.
    UINT GetTemplateId() const { return m_nIDTemplate; }

    // The focus goes to the page's first control that takes it (the page itself when
    // none does): a page shown again begins there, as it forgets the control that had
    // the focus when it was hidden.
    void TakeFocus();

    BOOL PreTranslateMessage(MSG* pMsg) override;

  protected:
    // Adds WS_EX_CONTROLPARENT and loads the main dialog's accelerators (their
    // keys are handed on to the main dialog, see PreTranslateMessage).
    BOOL OnInitDialog() override;
    // A page takes the focus when it is shown.
    void OnShowWindow(BOOL bShow, UINT nStatus) override;
    // Enter and Escape never end a page (a page is no modal dialog).
    void OnOK() override {}
    void OnCancel() override {}

    TabPageHost* GetHost() const { return m_host; }
    UserPreferences& Settings() const { return m_host->GetSettings(); }
    CString ProgramFolder() const { return m_host->GetProgramFolder(); }
    CWnd* GetOwnerWindow() const { return m_owner; }
    DWORD GetTaskThreadId() const { return m_host ? m_host->GetTaskThreadId() : 0; }
    // Runs the page's wait for `reply`, the answer to the request just posted. Only
    // that reply ends it (its handler calls CloseWaitDialog(reply)): the answer to a
    // request posted without a wait ends nothing. 0 waits for whatever the page's own
    // rules end the wait with (CloseWaitDialog()).
    INT_PTR WaitFor(UINT reply, DWORD timeoutMs, bool showWaitCursor = true);
    // Ends the page's wait if it waits for `reply`; with 0, whatever it waits for.
    void CloseWaitDialog(UINT reply = 0);
    // What must follow the reply the page's wait still waits for (the printer's reset at
    // the session's end, which comes from inside that wait) lets it come first: the task
    // thread would otherwise run the reset before the command still queued. Messages are
    // handled, through the wait gate, until the reply has come or the wait's own time-out
    // has passed.
    void LetAwaitedReplyCome();

    CAppModalWaitCursor m_waitDialog;

  private:
    bool m_replyAwaited = false;
    UINT m_awaitedReply = 0;
    DWORD m_awaitedSince = 0;
    DWORD m_awaitTimeoutMs = 0;
    CWnd* m_owner;
    TabPageHost* m_host;
};
