// The Tests page (service mode only): the printer's mechanism one function at a
// time, each command one request to the task thread, and the printer put back by
// a reset when the page is left after tests. The window-free rules (keyboard,
// edits, command table, the stage-eject-cut run) are in TestsPageRules.h.
#pragma once

#include <memory>

#include "controls/StaticClr.h"
#include "pages/TabDialog.h"
#include "rules/TestsPageRules.h"
#include "task/TaskRecords.h"

class CTestsTab : public CTabDialog {
  public:
    explicit CTestsTab(CWnd* pOwner);
    ~CTestsTab() override;

    void ClearPage() override;
    void RefreshPage() override;
    void ResetPage() override;
    bool WriteReportSection(FILE* reportFile) override;
    void RestorePrinter();

    BOOL PreTranslateMessage(MSG* pMsg) override;

    // Tests performed on the printer open now.
    bool TestsPerformed() const { return m_marks.TestsPerformedOn(PrinterOpen()); }
    bool MediaInDoubt() const { return m_mediaInDoubt; }
    bool PaperGuardRunning() const { return m_marks.PaperGuardRunning(); }

  protected:
    BOOL OnInitDialog() override;
    void OnTimer(UINT_PTR nIDEvent) override;

  private:
    struct NumberEdit {
        int edit;
        CString* stored;
        teststab::CountRange range;
        UINT rangeMessage;
    };
    NumberEdit EditOf(int id);

    bool Pressed(int id) const;
    void SetPressed(int id, bool pressed);
    void Enable(int id, bool enable);
    bool CheckPrinter(int releaseOnFailure = 0);
    // The printer the page's commands reach now.
    std::wstring PrinterOpen() const;
    void RequestMediaStatus();

    void OnMechanism(int control);
    void OnCamOrRibbonAdvance(int control, bool releaseOthers);
    void OnHeat(int control);
    void OnStage();
    void OnPark();
    void OnEjectAndCut();
    void OnAdvanceAndCut();
    void OnStageEjectCut();
    void SetTransportRow(bool paper, int control);
    void EnableMechanism(bool enable, bool paperRow, bool ribbonRow);
    void StopPaperGuard();

    void OnNumberChange(int id);
    void OnNumberKillFocus(int id);
    LRESULT OnNumberDelta(int id, NMHDR* header);

    LRESULT OnMotorReply(WPARAM failed, LPARAM testId);
    LRESULT OnHeatReply(WPARAM failed, LPARAM mode);
    LRESULT OnStageReply(WPARAM failed);
    LRESULT OnEjectReply(WPARAM failed);
    LRESULT OnCutTestReply(WPARAM failed);

    // The tests performed and the paper guard, each with the printer it belongs to.
    teststab::PrinterMarks m_marks;
    bool m_mediaInDoubt = false;
    CString m_sizeText{L"1"};
    CString m_sheetsText{L"1"};
    CString m_repeatsText{L"1"};
    CString m_allowedCharacters;
    CutTestParams m_cutTest{};
    int32_t m_heatMode = 1;
    int32_t m_testId = 22;
    StageMediaParams m_stage{3000};
};

// The repeated stage, eject and cut over a number of sheets, in a modal dialog of
// its own that runs its own requests.
class CStageEjectCutDlg : public CDialog {
  public:
    static constexpr UINT_PTR kStepTimer = 1;
    static constexpr UINT kStepTimeoutMs = 120000;

    CStageEjectCutDlg(unsigned sheets, DWORD taskThreadId, TabPageHost* host, CWnd* pParent);

    BOOL PreTranslateMessage(MSG* pMsg) override;
    teststab::StageEjectCutRun::Phase phase() const { return m_run.phase(); }

  protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnTimer(UINT_PTR nIDEvent) override;
    void OnOK() override {}
    void OnCancel() override {}

  private:
    void Apply(const teststab::StageEjectCutRun::View& view);
    void OnButton();

    teststab::StageEjectCutRun m_run;
    unsigned m_sheets;
    DWORD m_taskThreadId;
    TabPageHost* m_host;
    StageMediaParams m_stage{3000};
    CString m_cancelText;
    CString m_doneText;
    CStaticClr m_status;
};

std::unique_ptr<CTabDialog> MakeTestsTab(CWnd* owner);
