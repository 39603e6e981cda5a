// The Update-firmware page: choose a ".rom" file, have the task thread send it
// and wait until the printer has initialised the new firmware, with a warning,
// the running step and the elapsed time meanwhile. The course itself is
// firmware::UpdateFlow; this page is its window side.
#pragma once

#include <memory>

#include "app/UserSettings.h"
#include "pages/TabDialog.h"
#include "rules/UpdateFirmwarePageRules.h"

class CUpdateFirmwareTab : public CTabDialog, private firmware::FlowHost {
  public:
    explicit CUpdateFirmwareTab(CWnd* pOwner);
    ~CUpdateFirmwareTab() override;

    void ClearPage() override;
    void RefreshPage() override;
    void ResetPage() override;
    bool WriteReportSection(FILE* reportFile) override;

    // The update or the initialisation is running: the program must not end.
    bool IsUpdating() const { return m_flow.Busy(); }
    firmware::State GetState() const { return m_flow.state(); }

  protected:
    BOOL OnInitDialog() override;
    void OnTimer(UINT_PTR nIDEvent) override;

  private:
    void OnBrowse();
    void OnUpdate();
    void ShowState();
    bool PollingIsOn() const;

    // firmware::FlowHost
    void StartTimer(firmware::TimerId id, uint32_t millis) override;
    void StopTimer(firmware::TimerId id) override;
    void Show(firmware::State state) override;
    void ShowElapsed(uint32_t minutes, uint32_t seconds) override;
    void SuspendPolling() override;
    void ResumePolling() override;

    void PostUpdate() override;
    void PostWaitForInit() override;
    void RunWaitDialog(uint32_t timeoutMillis) override;
    void CloseWaitDialog() override;
    void ShowMessage(int stringId, int kind, const std::wstring& fileName) override;

    firmware::UpdateFlow m_flow{*this};
    CFont m_warningFont;
    CStatic m_resultIcon;
    bool m_timerRunning[3] = {};
    CAppModalWaitCursor m_updateWait;
};

std::unique_ptr<CTabDialog> MakeUpdateFirmwareTab(CWnd* owner);
