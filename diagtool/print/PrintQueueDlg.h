// "Printing": prints the checked entries of the Printing page one job after another
// and follows each to its end. The rules live in PrintQueue; this dialog carries
// them to the printer task thread and the screen. Requests carry copies of their
// records (the task thread owns them), so a reply that comes after the dialog has
// ended finds no window and is dropped.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "controls/StaticClr.h"
#include "pages/TabDialog.h"
#include "platform/afx/afx.h"
#include "resource.h"
#include "rules/PrintQueue.h"
#include "task/TaskRecords.h"

constexpr COLORREF kQueueBlue = 0xFF0000;
constexpr COLORREF kQueueRed = 0x0000FF;

class CPrintTestPrintsDlg : public CDialog, private PrintQueueHost {
  public:
    static constexpr UINT_PTR kReplyTimer = 1;
    static constexpr UINT_PTR kPollTimer = 2;
    static constexpr UINT kPollPauseMs = 500;

    // host: the main dialog's services (message pane, task thread).
    CPrintTestPrintsDlg(std::vector<PrintListItem> list, PrintSource source, uint16_t copies,
                        bool collate, bool printInfo, bool laminate, TabPageHost* host,
                        CWnd* pParent);
    ~CPrintTestPrintsDlg() override;

    // 1 all printed, 2 cancelled, 3 a job failed.
    INT_PTR DoModal() override;

    BOOL PreTranslateMessage(MSG* pMsg) override;

    // The time the watchdog reads; tests put it on a clock of their own.
    void SetClock(std::function<uint32_t()> clock) { m_clock = std::move(clock); }

  protected:
    BOOL OnInitDialog() override;
    void OnTimer(UINT_PTR nIDEvent) override;
    void OnOK() override {}
    void OnCancel() override {}

  private:
    // PrintQueueHost
    uint32_t NowMs() override;
    std::wstring StampDate() override;
    bool CanRead(const std::wstring& path) override;
    bool PrepareImage(const QueueJob& job, int maxImageRows) override;
    void Post(QueueRequest request, const QueueJob* job) override;
    void ArmReplyTimer() override;
    void KillReplyTimer() override;
    void SchedulePoll() override;
    void Show(const QueueDisplay& display) override;
    void ShowMainError(int textId, const std::wstring& argument) override;
    void Trace(const std::wstring& text) override;

    void OnButton();
    PrintJobRecord RecordOf(const QueueJob& job) const;
    static QueueJob JobOf(const PrintJobRecord& record);
    static CString TextOf(int id, unsigned number);

    std::unique_ptr<PrintQueue> m_queue;
    TabPageHost* m_host;
    std::function<uint32_t()> m_clock;
    // Page planes of prepared images, by queue index, until their print request goes.
    std::map<int, PrintJobRecord> m_prepared;
    CStaticClr m_fileName;
    CStaticClr m_status;
    bool m_replyTimerArmed = false;
};
