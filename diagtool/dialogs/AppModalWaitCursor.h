// The invisible modal wait window through which a window of the program waits for
// the printer task thread's reply: the user sees the hourglass and cannot type or
// click into the program (the wait gate, dialogs/WaitGate.h, holds what arrives
// meanwhile). The reply handler posts WM_CLOSE_WAIT_DIALOG to it while it waits;
// otherwise it ends after its time-out.
#pragma once

#include "platform/afx/afx.h"
#include "resource.h"

constexpr UINT WM_CLOSE_WAIT_DIALOG = WM_APP + 60;

// Whether the keyboard focus may rest on the window: it is shown (it and every
// window it lies in) and enabled (it and every window up to its top-level one). A
// hidden control that holds the focus sends the dialog manager's search for a
// mnemonic round the shown controls for ever.
bool CanTakeFocus(HWND window);

class CAppModalWaitCursor : public CDialog {
  public:
    static constexpr DWORD kNoTimeout = 0xFFFFFFFF;
    static constexpr UINT_PTR kTimeoutTimer = 1;
    static constexpr UINT_PTR kCursorTimer = 2;

    // The window is always owned by the desktop, whatever the parent, so the
    // program's windows stay enabled while it waits.
    explicit CAppModalWaitCursor(CWnd* pParent = nullptr);

    void SetTimeout(DWORD milliseconds) { m_timeout = milliseconds; }
    void SetShowWaitCursor(bool show) { m_showWaitCursor = show; }
    bool IsWaiting() const { return m_waiting; }

    // IDOK when the reply closed it, IDCANCEL on time-out, -1 at once when a wait
    // of this object is still running. A close posted to the wait goes to the main
    // window, and the wait goes on.
    INT_PTR DoModal() override;
    // DoModal for `reply`: Close ends the wait only with that reply, so the answer to
    // a request no one waits for ends nothing. 0 waits for any.
    INT_PTR DoModalFor(UINT reply);
    // Ends a running wait that waits for `reply`; 0 ends whatever it waits for.
    void Close(UINT reply);
    BOOL PreTranslateMessage(MSG* pMsg) override;

  protected:
    BOOL OnInitDialog() override;
    void OnShowWindow(BOOL bShow, UINT nStatus) override;
    void OnTimer(UINT_PTR nIDEvent) override;
    void OnClose() override;

  private:
    void OnCloseWaitDialog();
    void StopCursor();
    // Gives the focus back to the window that had it, or to the main window when
    // that one can no longer take it (a page switched meanwhile hid it).
    void RestoreFocus() const;

    HWND m_savedFocus = nullptr;
    bool m_firstShow = true;
    bool m_closedByReply = false;
    bool m_waiting = false;
    UINT m_waitingFor = 0;
    bool m_showWaitCursor = true;
    bool m_cursorBegun = false;  // this wait began the framework's wait cursor
    DWORD m_timeout = 5000;
};
