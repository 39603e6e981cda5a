// "Printer initializing": has the printer task thread reset the printer (or only
// wait for it to be ready) and waits for the reply, at most two minutes. Escape
// and Enter do not end it. Its rules without a window are
// rules/ResetPrinterRules.h.
#pragma once

#include "platform/afx/afx.h"
#include "resource.h"
#include "rules/ResetPrinterRules.h"

class CResetPrinterDlg : public CDialog, private reset_printer::ResetWaitHost {
  public:
    static constexpr UINT_PTR kTimeoutTimer = 1;
    static constexpr UINT kDefaultTimeoutMs = reset_printer::kTimeoutMs;

    // The task thread is the main dialog's; the parent is the dialog's owner.
    CResetPrinterDlg(DWORD taskThreadId, CWnd* pParent);
    ~CResetPrinterDlg() override;

    // IDOK: the printer was reset (or has initialised) and is ready; IDCANCEL: the
    // task thread reported a failure, or the time ran out.
    INT_PTR DoModal(bool waitOnly);
    INT_PTR DoModal() override { return DoModal(false); }
    void SetTimeout(UINT milliseconds) { m_wait.SetTimeout(milliseconds); }

    BOOL PreTranslateMessage(MSG* pMsg) override;

  protected:
    BOOL OnInitDialog() override;
    void OnTimer(UINT_PTR nIDEvent) override;
    void OnClose() override;

  private:
    // reset_printer::ResetWaitHost
    bool PostRequest() override;
    void StartTimer(uint32_t millis) override;
    void StopTimer() override;
    void BeginWaiting() override;
    void EndWaiting() override;
    void End(reset_printer::Ending ending) override;

    DWORD m_taskThreadId;
    bool m_waitOnly = false;
    bool m_cursorBegun = false;
    reset_printer::ResetWait m_wait{*this};
};
