// The History page: the printer's error history of one kind (User, Service or
// Interface) in a grid of at most 32 entries, the five usage counters, clearing
// in service mode, and the History Information section of the service report.
#pragma once

#include <array>

#include "controls/TallwindDiagToolGridCtrl.h"
#include "pages/TabDialog.h"
#include "task/TaskRecords.h"

// The texts of one history entry as the grid and the report show them.
struct HistoryEntryTexts {
    CString printNumber;  // "%u"
    wchar_t plane;
    CString paperUse;   // feet, "%07u"
    CString ribbonUse;  // feet, "%07u"
    CString code;       // "0X001F"
    CString description;
};
HistoryEntryTexts FormatHistoryEntry(const PrinterHistory& history, size_t index);
// 1/3600 foot to whole feet, halves up.
unsigned FeetFromCounter(uint32_t value);

class CHistoryTab : public CTabDialog {
  public:
    // The history types the SDK knows.
    enum HistoryType : int32_t { kUserHistory = 1, kServiceHistory = 2, kInterfaceHistory = 3 };
    static constexpr size_t kMaxShownEntries = 32;

    explicit CHistoryTab(CWnd* pOwner);

    void ClearPage() override;
    void RefreshPage() override;
    void ResetPage() override;
    bool WriteReportSection(FILE* reportFile) override;

    int32_t GetHistoryType() const { return m_historyType; }
    CTallwindDiagToolGridCtrl& GetGrid() { return m_grid; }

  protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;

  private:
    void SetUpGrid();
    void ShowHistory(const PrinterHistory& history);
    LRESULT OnHistoryReply(WPARAM failed, LPARAM history);
    void OnHistoryTypeClicked(int32_t historyType);
    void OnClearHistory();
    // Posts the request for one history type and waits for its reply; false when
    // no reply came or it told of a failure.
    bool RequestHistory(int32_t historyType);

    CTallwindDiagToolGridCtrl m_grid;
    int32_t m_historyType = kUserHistory;
    bool m_requestFailed = false;
    bool m_reportInterface = false;
    bool m_reportService = false;
    bool m_reportUser = false;
    PrinterHistory m_reportCopy;
};
