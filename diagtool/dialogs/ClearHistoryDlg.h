// The clear-history dialog: the technician ticks what to reset, confirms the
// list, and the printer task thread clears it; the choice is kept for next time.
#pragma once

#include <cstdint>

#include "app/UserSettings.h"
#include "platform/afx/afx.h"

class CClearHistoryDlg : public CDialog {
  public:
    // The bits of the request and of the stored choice.
    static constexpr uint32_t kErrorHistory = 1;
    static constexpr uint32_t kPrintCounts = 2;
    static constexpr uint32_t kPaperUse = 4;
    static constexpr uint32_t kCutterActuations = 8;

    // taskThreadId: the printer task thread the clear request goes to; settings:
    // the user's, where the choice is kept.
    CClearHistoryDlg(DWORD taskThreadId, UserPreferences& settings, CWnd* pParent = nullptr);

    BOOL PreTranslateMessage(MSG* pMsg) override;
    bool IsBusy() const { return m_busy; }

  protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

  private:
    void ShowSelectionStage();
    void ShowConfirmationStage();
    void UpdateClearButton();
    uint32_t CheckedOptions() const;
    void OnClear();
    void OnYes();
    LRESULT OnClearReply(WPARAM failed);
    void SetBusy(bool busy);

    DWORD m_taskThreadId;
    bool m_busy = false;
    bool m_cleared = false;
    uint32_t m_options = 0;
    UserPreferences& m_settings;
};
