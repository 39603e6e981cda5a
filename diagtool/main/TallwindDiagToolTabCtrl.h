// The main dialog's tab control (control 1000): it creates, owns and switches
// the service pages, adds the Tests page in service mode and takes it away
// again, hands the clear, refresh and reset commands to the page on display and
// writes the pages' sections of the service report.
#pragma once

#include <array>
#include <cstdio>
#include <memory>

#include "pages/TabDialog.h"
#include "platform/afx/afx.h"

// Page ids, also the order of the page slots.
enum TabPageId : int {
    kHistoryPage = 0,
    kIdentificationPage = 1,
    kTestsPage = 2,
    kAdjustmentsPage = 3,
    kPrintingPage = 4,
    kUpdateFirmwarePage = 5,
    kTabPageCount = 6,
};

// Each page's own file defines its maker; a page that is not built has none,
// and its slot in the tab control's table stays empty (the page is absent). The
// tab control owns what a maker returns.
using TabPageMaker = std::unique_ptr<CTabDialog> (*)(CWnd* owner);
std::unique_ptr<CTabDialog> MakeHistoryTab(CWnd* owner);
std::unique_ptr<CTabDialog> MakeIdentificationTab(CWnd* owner);
std::unique_ptr<CTabDialog> MakeAdjustmentsTab(CWnd* owner);
std::unique_ptr<CTabDialog> MakeTestsTab(CWnd* owner);
std::unique_ptr<CTabDialog> MakeUpdateFirmwareTab(CWnd* owner);
std::unique_ptr<CTabDialog> MakePrintingTab(CWnd* owner);

class CTallwindDiagToolTabCtrl : public CTabCtrl {
  public:
    CTallwindDiagToolTabCtrl();
    ~CTallwindDiagToolTabCtrl() override;

    // The standard pages in their order, History shown; false when the owner is
    // no TabPageHost or a page could not be created (no later page is then created).
    bool CreatePages(CWnd* pOwner);
    void EnterServiceMode();
    void LeaveServiceMode();

    // TabPageId of the selected tab (History when none matches).
    int GetCurrentPageId() const;
    void ClearCurrentPage();
    void RefreshPages(bool allPages);
    void ResetCurrentPage();
    void UpdateCurrentPage();
    void RestorePrinterIfTesting();
    // Ctrl+Tab and Ctrl+Shift+Tab: the next or previous tab, round the ends, with
    // the same steps a click on the tab runs.
    void SelectNextPage();
    void SelectPreviousPage();

    bool WriteReportText(FILE* reportFile, int mode, const CString& label, const CString& value,
                         bool clean);
    bool WriteReportField(FILE* reportFile, int mode, UINT labelId, UINT valueId);
    bool WriteReportControls(FILE* reportFile, int mode, CWnd* labelWindow, CWnd* valueWindow);
    // History, Identification and Adjustments sections; false at the first that
    // fails or does not exist.
    bool WriteReportSections(FILE* reportFile);

    // The page of an id, or null when it does not exist; its tab index or -1.
    CTabDialog* GetPage(int pageId) const;
    int GetPageTabIndex(int pageId) const;
    int GetPageCount() const { return m_pageCount; }

    // Replaces the maker of a page before CreatePages or EnterServiceMode (tests
    // put small pages of their own in place); null leaves the page absent.
    void SetPageMaker(int pageId, TabPageMaker maker);

    BOOL PreTranslateMessage(MSG* pMsg) override;

  protected:
    BOOL OnReflectedNotify(NMHDR* pNMHDR, LRESULT* pResult) override;
    void OnDestroy() override;

  private:
    bool AddPage(UINT captionId, UINT dialogId, CTabDialog* page, int& tabIndex);
    bool CreatePage(int pageId);
    void PlacePage(CTabDialog* page);
    CTabDialog* PageOfTab(int tabIndex) const;
    void OnSelectionChanging();
    void OnSelectionChanged();
    void SelectByOffset(int offset);
    void DestroyPage(int pageId);

    int m_pageCount = 0;
    CWnd* m_owner = nullptr;
    // The pages, owned here; each tab's item data names its page without owning it.
    std::array<std::unique_ptr<CTabDialog>, kTabPageCount> m_pages;
    std::array<int, kTabPageCount> m_tabIndexes{};
    std::array<TabPageMaker, kTabPageCount> m_makers{};
};
