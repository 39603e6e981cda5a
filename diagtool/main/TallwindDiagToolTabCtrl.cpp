/*
 * Builds the service pages from a table of makers and keeps the tab strip in step with the arrays
 * of pages and tab indexes, which are indexed by page id. CreatePages must come first, because it
 * stores the owner that the makers receive; EnterServiceMode and LeaveServiceMode later insert and
 * remove the Tests page. A change of tab runs in a fixed order: OnSelectionChanging hides the page
 * of the old tab, the selection moves, and OnSelectionChanged shows, repaints and refreshes the
 * new one. Commands for the current page find it through the item data of the selected tab.
 */
#include "main/TallwindDiagToolTabCtrl.h"

#include "app/Trace.h"
#include "pages/PrintingPage.h"
#include "resource.h"

namespace {

// The maker of each page that is built into the program; null while a page is
// not (it is then absent from the tab strip).
TabPageMaker BuiltPageMaker(int pageId) {
    switch (pageId) {
        case kHistoryPage:
            return &MakeHistoryTab;

        case kIdentificationPage:
            return &MakeIdentificationTab;

        case kTestsPage:
            return &MakeTestsTab;

        case kAdjustmentsPage:
            return &MakeAdjustmentsTab;

        case kPrintingPage:
            return &MakePrintingTab;

        case kUpdateFirmwarePage:
            return &MakeUpdateFirmwareTab;

        default:
            return nullptr;
    }
}

// Each page is made from its own template; the tab shows its caption.
constexpr UINT kPageCaptions[kTabPageCount] = {
    IDS_TAB_HISTORY,     IDS_TAB_IDENTIFICATION, IDS_TAB_TESTS,
    IDS_TAB_ADJUSTMENTS, IDS_TAB_PRINTING,       IDS_TAB_UPDATE_FIRMWARE,
};

// The pages in their tab order when every one exists; Tests only in service mode.
constexpr int kStandardPages[] = {kHistoryPage, kIdentificationPage, kAdjustmentsPage,
                                  kPrintingPage, kUpdateFirmwarePage};

// Placement of every page in the tab control's client area, in pixels.
constexpr int kPageLeft = 8;
constexpr int kPageTop = 30;

// Controls that the pages draw themselves and that need a paint after a switch.
constexpr int kHistoryPaintControls[] = {IDC_HIST_USER_ERRORS, IDC_HIST_SERVICE_ERRORS};
constexpr int kPrintingPaintControls[] = {IDC_PT_IMAGE_FILES, IDC_PT_JOB_FILES, IDC_PT_TEST_PRINTS};

// The button is disabled as well as hidden, because a hidden but enabled button still answers its
// mnemonic key. A page that does not exist or has no window is skipped, so callers can pass an
// empty slot.
void ShowServiceButton(CTabDialog* page, int controlId, bool serviceMode) {
    if (!page || !page->GetSafeHwnd()) return;
    HWND button = ::GetDlgItem(page->GetSafeHwnd(), controlId);
    if (!button) return;
    ::ShowWindow(button, serviceMode ? SW_SHOW : SW_HIDE);
    ::EnableWindow(button, serviceMode ? TRUE : FALSE);
}

void SendPaint(CTabDialog* page, const int* controls, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (HWND control = ::GetDlgItem(page->GetSafeHwnd(), controls[i]))
            ::SendMessageW(control, WM_PAINT, 0, 0);
}

}  // namespace

CTallwindDiagToolTabCtrl::CTallwindDiagToolTabCtrl() {
    // The header's initializer leaves zeros here, and 0 is the index of a real tab, so absence
    // needs its own value.
    m_tabIndexes.fill(-1);
    for (int pageId = 0; pageId < kTabPageCount; ++pageId)
        m_makers[pageId] = BuiltPageMaker(pageId);
}

CTallwindDiagToolTabCtrl::~CTallwindDiagToolTabCtrl() = default;

void CTallwindDiagToolTabCtrl::SetPageMaker(int pageId, TabPageMaker maker) {
    if (pageId >= 0 && pageId < kTabPageCount) m_makers[pageId] = maker;
}

CTabDialog* CTallwindDiagToolTabCtrl::GetPage(int pageId) const {
    return pageId >= 0 && pageId < kTabPageCount ? m_pages[pageId].get() : nullptr;
}

int CTallwindDiagToolTabCtrl::GetPageTabIndex(int pageId) const {
    return pageId >= 0 && pageId < kTabPageCount ? m_tabIndexes[pageId] : -1;
}

// Inserts the tab first and creates the dialog second; tabIndex and the count change when both
// have worked. With two pages present the new tab goes in at 2, tabIndex becomes 2 and the count
// 3. After a failure the tab or the window may be left behind, and CreatePage removes them.
bool CTallwindDiagToolTabCtrl::AddPage(UINT captionId, UINT dialogId, CTabDialog* page,
                                       int& tabIndex) {
    if (!page) return false;
    CString caption;
    caption.LoadString(captionId);
    if (InsertItem(m_pageCount, caption, reinterpret_cast<LPARAM>(page)) != m_pageCount)
        return false;
    if (!page->Create(dialogId, this)) return false;
    PlacePage(page);
    tabIndex = m_pageCount++;
    return true;
}

void CTallwindDiagToolTabCtrl::PlacePage(CTabDialog* page) {
    ::SetWindowPos(page->GetSafeHwnd(), nullptr, kPageLeft, kPageTop, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    page->ShowWindow(SW_HIDE);
}

bool CTallwindDiagToolTabCtrl::CreatePage(int pageId) {
    const TabPageMaker maker = m_makers[pageId];
    if (!maker) return true;  // not built into the program: absent, not a failure
    m_pages[pageId] = maker(m_owner);
    CTabDialog* page = m_pages[pageId].get();
    // The item count tells the cleanup below whether AddPage got as far as inserting the tab. A
    // failed AddPage has not raised m_pageCount, so that is still the index of the leftover item.
    const int itemsBefore = GetItemCount();
    if (AddPage(kPageCaptions[pageId], page ? page->GetTemplateId() : 0, page,
                m_tabIndexes[pageId]))
        return true;
    if (page && page->GetSafeHwnd()) page->DestroyWindow();
    m_pages[pageId].reset();
    m_tabIndexes[pageId] = -1;
    if (GetItemCount() > itemsBefore) DeleteItem(m_pageCount);
    return false;
}

bool CTallwindDiagToolTabCtrl::CreatePages(CWnd* pOwner) {
    // The pages take the settings and the program folder from their host.
    if (!dynamic_cast<TabPageHost*>(pOwner)) return false;
    // Lets the Tab key of the main dialog move into the controls of the pages, which are children
    // of this control.
    ModifyStyleEx(0, WS_EX_CONTROLPARENT);
    m_owner = pOwner;
    for (int pageId : kStandardPages)
        if (!CreatePage(pageId)) return false;
    if (m_pageCount == 0) return true;
    SetCurSel(0);
    CTabDialog* first = PageOfTab(0);
    first->ShowWindow(SW_SHOW);
    first->SetActiveWindow();
    first->TakeFocus();
    return true;
}

// Gives null for -1, which GetCurSel returns when no tab is selected, so callers test the page and
// not the index.
CTabDialog* CTallwindDiagToolTabCtrl::PageOfTab(int tabIndex) const {
    if (tabIndex < 0) return nullptr;
    return reinterpret_cast<CTabDialog*>(GetItemData(tabIndex));
}

// Can be called again: the buttons and messages are repeated, but an existing Tests page ends the
// method before a second tab is inserted.
void CTallwindDiagToolTabCtrl::EnterServiceMode() {
    ShowServiceButton(m_pages[kHistoryPage].get(), IDC_SERVICE_CLEAR_HISTORY, true);
    ShowServiceButton(m_pages[kIdentificationPage].get(), IDC_ID_EDIT_SERIAL, true);
    for (const auto& page : m_pages)
        if (page && page->GetSafeHwnd()) page->SendMessage(WM_TAB_SERVICE_MODE, 1);

    if (m_pages[kTestsPage] || !m_makers[kTestsPage]) return;
    // After Identification, or after whichever of the pages before it exist.
    const int insertAt = (m_pages[kHistoryPage] ? 1 : 0) + (m_pages[kIdentificationPage] ? 1 : 0);
    CString caption;
    caption.LoadString(IDS_TAB_TESTS);
    // With History and Identification present insertAt is 2, so Tests becomes the third tab. The
    // item goes in without a page and gets its pointer once the maker has returned one.
    if (InsertItem(insertAt, caption) != insertAt) return;
    std::unique_ptr<CTabDialog> page = m_makers[kTestsPage](m_owner);
    if (page) SetItemData(insertAt, reinterpret_cast<LPARAM>(page.get()));
    if (!page || !page->Create(page->GetTemplateId(), this)) {
        if (page && page->GetSafeHwnd()) page->DestroyWindow();
        page.reset();
        m_tabIndexes[kTestsPage] = -1;
        DeleteItem(insertAt);
        return;
    }
    PlacePage(page.get());
    m_pages[kTestsPage] = std::move(page);
    m_tabIndexes[kTestsPage] = insertAt;
    // The tabs to the right of Tests have moved by one: in the full set Adjustments goes from 2 to
    // 3, Printing from 3 to 4 and Update Firmware from 4 to 5. Absent pages keep -1.
    for (int pageId : {kAdjustmentsPage, kPrintingPage, kUpdateFirmwarePage})
        if (m_tabIndexes[pageId] >= 0) ++m_tabIndexes[pageId];
    ++m_pageCount;
}

// The page must exist, since it is used without a test. Removing tab 2 turns the indexes 3, 4 and
// 5 into 2, 3 and 4; the page's own 2 is not greater, so the loop passes it over and it becomes -1
// at the end.
void CTallwindDiagToolTabCtrl::DestroyPage(int pageId) {
    CTabDialog* page = m_pages[pageId].get();
    const int tabIndex = m_tabIndexes[pageId];
    if (page->GetSafeHwnd()) page->DestroyWindow();
    m_pages[pageId].reset();
    DeleteItem(tabIndex);
    for (int& index : m_tabIndexes)
        if (index > tabIndex) --index;
    --m_pageCount;
    m_tabIndexes[pageId] = -1;
}

void CTallwindDiagToolTabCtrl::LeaveServiceMode() {
    ShowServiceButton(m_pages[kHistoryPage].get(), IDC_SERVICE_CLEAR_HISTORY, false);
    ShowServiceButton(m_pages[kIdentificationPage].get(), IDC_ID_EDIT_SERIAL, false);
    for (const auto& page : m_pages)
        if (page && page->GetSafeHwnd()) page->SendMessage(WM_TAB_SERVICE_MODE, 0);

    if (!m_pages[kTestsPage]) return;
    // Read before DestroyPage, which sets the page's index to -1 and removes the selected tab.
    const bool testsSelected = GetCurSel() == m_tabIndexes[kTestsPage];
    if (testsSelected) m_pages[kTestsPage]->SendMessage(WM_TAB_RESTORE_PRINTER);
    DestroyPage(kTestsPage);
    if (testsSelected) {
        // The deleted tab took the selection with it, so the first tab is chosen by hand.
        // OnSelectionChanging then hides that page, and the call after this block shows and
        // refreshes it.
        SetCurSel(0);
        OnSelectionChanging();
    }
    OnSelectionChanged();
}

// Must run while the old tab is still selected, since it finds the page through GetCurSel. The
// Tests page is told to restore the printer before it is hidden.
void CTallwindDiagToolTabCtrl::OnSelectionChanging() {
    CTabDialog* page = PageOfTab(GetCurSel());
    if (!page) return;
    if (page == m_pages[kTestsPage].get()) page->SendMessage(WM_TAB_RESTORE_PRINTER);
    page->ShowWindow(SW_HIDE);
}

void CTallwindDiagToolTabCtrl::OnSelectionChanged() {
    CTabDialog* page = PageOfTab(GetCurSel());
    if (!page) return;
    AfxEnableWaitCursor(true);
    if (page == m_pages[kTestsPage].get()) page->RefreshPage();
    page->ShowWindow(SW_SHOW);
    constexpr UINT kRedraw = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN;
    ::RedrawWindow(m_hWnd, nullptr, nullptr, kRedraw);
    ::RedrawWindow(page->GetSafeHwnd(), nullptr, nullptr, kRedraw);
    if (page == m_pages[kHistoryPage].get())
        SendPaint(page, kHistoryPaintControls, std::size(kHistoryPaintControls));
    if (page == m_pages[kPrintingPage].get())
        SendPaint(page, kPrintingPaintControls, std::size(kPrintingPaintControls));
    // The main dialog's Refresh refreshes the page now shown.
    if (m_owner && m_owner->GetSafeHwnd())
        if (HWND refresh = ::GetDlgItem(m_owner->GetSafeHwnd(), IDC_REFRESH))
            ::SendMessageW(refresh, BM_CLICK, 0, 0);
    AfxEnableWaitCursor(false);
    // The refresh's waits may have let another tab be chosen meanwhile: the focus
    // goes to the page shown now, never back into this one if it is hidden again.
    if (CTabDialog* shown = PageOfTab(GetCurSel());
        shown && shown->GetSafeHwnd() && shown->IsWindowVisible())
        shown->TakeFocus();
}

// TCN_SELCHANGING arrives while the old tab is still selected and TCN_SELCHANGE once the new one
// is, which is the order the two steps rely on. A result of 0 lets the change go ahead.
BOOL CTallwindDiagToolTabCtrl::OnReflectedNotify(NMHDR* pNMHDR, LRESULT* pResult) {
    switch (pNMHDR->code) {
        case TCN_SELCHANGING:
            OnSelectionChanging();
            *pResult = 0;
            return TRUE;
        case TCN_SELCHANGE:
            OnSelectionChanged();
            *pResult = 0;
            return TRUE;
        default:
            return CTabCtrl::OnReflectedNotify(pNMHDR, pResult);
    }
}

void CTallwindDiagToolTabCtrl::SelectByOffset(int offset) {
    const int count = GetItemCount();
    if (count <= 0) return;
    const int current = GetCurSel();
    // Adding count keeps the dividend from going negative: with 5 tabs, offset -1 from tab 0 gives
    // (0 - 1 + 5) % 5 = 4, and +1 from tab 4 gives 10 % 5 = 0. No selection counts as tab 0.
    const int next = ((current < 0 ? 0 : current) + offset + count) % count;
    // A programmatic selection sends no notifications: run both steps here.
    OnSelectionChanging();
    SetCurSel(next);
    OnSelectionChanged();
}

void CTallwindDiagToolTabCtrl::SelectNextPage() {
    SelectByOffset(1);
}

void CTallwindDiagToolTabCtrl::SelectPreviousPage() {
    SelectByOffset(-1);
}

// History is left out of the loop because it is the answer when nothing matches. The test of
// m_pages keeps an absent page, whose index is -1, from matching a GetCurSel of -1.
int CTallwindDiagToolTabCtrl::GetCurrentPageId() const {
    const int selected = GetCurSel();
    for (int pageId :
         {kIdentificationPage, kTestsPage, kAdjustmentsPage, kPrintingPage, kUpdateFirmwarePage})
        if (m_pages[pageId] && m_tabIndexes[pageId] == selected) return pageId;
    return kHistoryPage;
}

void CTallwindDiagToolTabCtrl::ClearCurrentPage() {
    if (CTabDialog* page = PageOfTab(GetCurSel())) page->ClearPage();
}

void CTallwindDiagToolTabCtrl::RefreshPages(bool allPages) {
    if (!allPages) {
        if (CTabDialog* page = PageOfTab(GetCurSel())) page->RefreshPage();
        return;
    }
    for (const auto& page : m_pages)
        if (page) page->RefreshPage();
}

void CTallwindDiagToolTabCtrl::ResetCurrentPage() {
    if (CTabDialog* page = PageOfTab(GetCurSel())) page->ResetPage();
}

void CTallwindDiagToolTabCtrl::UpdateCurrentPage() {
    if (CTabDialog* page = PageOfTab(GetCurSel()); page && page->GetSafeHwnd())
        ::UpdateWindow(page->GetSafeHwnd());
}

void CTallwindDiagToolTabCtrl::RestorePrinterIfTesting() {
    if (m_pages[kTestsPage] && GetCurSel() == m_tabIndexes[kTestsPage])
        m_pages[kTestsPage]->SendMessage(WM_TAB_RESTORE_PRINTER);
}

bool CTallwindDiagToolTabCtrl::WriteReportText(FILE* reportFile, int mode, const CString& label,
                                               const CString& value, bool clean) {
    return CTabDialog::WrapReportText(reportFile, mode, label, value, clean);
}

bool CTallwindDiagToolTabCtrl::WriteReportField(FILE* reportFile, int mode, UINT labelId,
                                                UINT valueId) {
    return CTabDialog::WriteReportField(reportFile, mode, labelId, valueId, true);
}

bool CTallwindDiagToolTabCtrl::WriteReportControls(FILE* reportFile, int mode, CWnd* labelWindow,
                                                   CWnd* valueWindow) {
    return CTabDialog::WriteReportControls(reportFile, mode, labelWindow, valueWindow, true);
}

// The table's order is the order of the sections in the file. Sections written before a failure
// stay there, so a false result can go with a partly written report.
bool CTallwindDiagToolTabCtrl::WriteReportSections(FILE* reportFile) {
    struct Section {
        int pageId;
        const wchar_t* trace;
    };
    static constexpr Section kSections[] = {
        {kHistoryPage, L"Write history to report file\n"},
        {kIdentificationPage, L"Write printer IDs to report file\n"},
        {kAdjustmentsPage, L"Write cutter setting to report file\n"},
    };
    for (const Section& section : kSections) {
        DIAG_TRACE(section.trace);
        CTabDialog* page = m_pages[section.pageId].get();
        if (!page || !page->WriteReportSection(reportFile)) return false;
    }
    return true;
}

// Swallows Enter and Escape so that the dialog does not take them as its default or cancel button.
// With a list dropped they pass, because there they commit or cancel the choice.
BOOL CTallwindDiagToolTabCtrl::PreTranslateMessage(MSG* pMsg) {
    if (pMsg->message == WM_KEYDOWN && (pMsg->wParam == VK_ESCAPE || pMsg->wParam == VK_RETURN) &&
        m_hWnd && IsWindowVisible() && !IsDroppedListFocused())
        return TRUE;
    return CTabCtrl::PreTranslateMessage(pMsg);
}

void CTallwindDiagToolTabCtrl::OnDestroy() {
    // Goes from the last tab to the first, so deleting an item does not move those still to be
    // visited.
    for (int tabIndex = GetItemCount() - 1; tabIndex >= 0; --tabIndex) {
        CTabDialog* page = PageOfTab(tabIndex);
        if (page) {
            if (page == m_pages[kTestsPage].get() && GetCurSel() == tabIndex)
                page->SendMessage(WM_TAB_RESTORE_PRINTER);
            if (page->GetSafeHwnd()) page->DestroyWindow();
            // The item data gives a page but no id, so the owning slot is found by comparing
            // pointers. Resetting the slot deletes the page, and the pointer is not followed after
            // that.
            for (int pageId = 0; pageId < kTabPageCount; ++pageId)
                if (m_pages[pageId].get() == page) {
                    m_pages[pageId].reset();
                    m_tabIndexes[pageId] = -1;
                }
        }
        DeleteItem(tabIndex);
    }
    m_pageCount = 0;
    CTabCtrl::OnDestroy();
}
