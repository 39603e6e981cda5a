// The Adjustments page: cutter and page registration against the values read
// from the printer, the registration test page that shows where they fall, and
// the matte level of matte ribbons. The rules without a window are in
// rules/AdjustmentsPageRules.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "pages/TabDialog.h"
#include "rules/AdjustmentsPageRules.h"
#include "task/TaskRecords.h"
#include "vrk/win/DropListChoice.h"

class CAdjustmentsTab : public CTabDialog {
  public:
    explicit CAdjustmentsTab(CWnd* pOwner);
    ~CAdjustmentsTab() override;

    void ClearPage() override;
    void RefreshPage() override;
    void ResetPage() override;
    bool WriteReportSection(FILE* reportFile) override;

    // The registration test page from the program's resources, through the image
    // converter, as the record's planes (blue, green, red).
    static bool GetImageData(PrintJobRecord& record);

    // The time the registration print's progress is measured by; tests put it on a
    // clock of their own.
    void SetClock(std::function<uint32_t()> clock) { m_clock = std::move(clock); }

  protected:
    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* pMsg) override;
    void OnTimer(UINT_PTR nIDEvent) override;

  private:
    struct OffsetRow {
        int edit;
        CString* stored;
        UINT rangeMessage;
    };
    OffsetRow CutterRow() { return {IDC_CUTTER, &m_cutterText, 2502}; }
    OffsetRow PageRow() { return {IDC_PAGE, &m_printText, 2503}; }
    static constexpr int IDC_CUTTER = 1127;
    static constexpr int IDC_PAGE = 1197;

    void OnOffsetChange(const OffsetRow& row);
    void OnOffsetKillFocus(const OffsetRow& row);
    LRESULT OnOffsetDelta(const OffsetRow& row, NMHDR* header);
    void OnUpdate();
    void OnRestore();
    void WriteOffsets(int16_t cutter, int16_t print, UINT successMessage);
    void OnPrint();
    void OnMatteCloseUp();
    void OnMatteSelChange();
    void WriteSelectedMatte();
    void ShowPrinterMatte();
    CString SelectedMatteItem() const;

    LRESULT OnSetOffsetsReply(WPARAM failed);
    LRESULT OnGetOffsetsReply(WPARAM failed, LPARAM offsets);
    LRESULT OnPrinterStatusReply(WPARAM failed, LPARAM state);
    LRESULT OnPrintReply(WPARAM failed, LPARAM record);
    LRESULT OnJobStatusReply(WPARAM failed, LPARAM record);
    LRESULT OnMediaStatus(LPARAM media);
    LRESULT OnSetMatteReply(WPARAM failed);
    LRESULT OnGetMatteReply(WPARAM failed, LPARAM level);

    void OnReadReply(UINT reply);
    void EnableWriting(bool enable);

    // The registration print's rules act on the page through this.
    class PrintHost : public adjustments::RegistrationPrintHost {
      public:
        explicit PrintHost(CAdjustmentsTab& page) : m_page(page) {}
        uint32_t NowMs() override;
        void StartPrintTimer(uint32_t millis) override;
        void StopPrintTimer() override;
        void PostJobStatus() override;
        void RequestMediaStatus() override;
        void RefreshPage() override { m_page.RefreshPage(); }
        void ShowMessage(int textId, int kind) override;
        void CloseWaitDialog() override { m_page.CloseWaitDialog(); }

      private:
        CAdjustmentsTab& m_page;
    };

    PrintJobRecord m_printRecord;
    CString m_cutterText{L"0"};
    CString m_printText{L"0"};
    CString m_matteText;
    int32_t m_matteLevel = 0;
    // The list item of the level the printer holds, as last read or written; empty
    // while it is not known. A list closed without a choice shows it again.
    CString m_printerMatteItem;
    CString m_matteItemSent;
    CDropListChoice m_matteChoice;
    bool m_matteWriting = false;
    int32_t m_printerState = 255;
    UINT m_successMessage = 0;
    CString m_allowedCharacters;
    bool m_offsetsReadFailed = false;
    bool m_writingReport = false;
    int m_reportRepliesPending = 0;  // reads the report's section still waits for
    bool m_printTimerRunning = false;
    adjustments::OffsetBases m_offsetsRead;
    std::function<uint32_t()> m_clock;
    PrintHost m_printHost{*this};
    adjustments::RegistrationPrint m_registrationPrint{m_printHost};
};

std::unique_ptr<CTabDialog> MakeAdjustmentsTab(CWnd* owner);
