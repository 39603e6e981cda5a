/*
 * Shows one stored list at a time in a grid of check boxes and keeps grid and settings in step.
 * InitGrid empties the grid and FillGrid loads it from GetSourceList; user edits change the rows
 * first, and SaveListToApp then reads them back and stores them through StoreSourceList.
 * m_sourceKind, with m_normalMode for the test prints, picks which stored list both directions
 * use, so a change of either must be followed by a refill before anything is saved. PrintChecked
 * asks the task thread for the printer's status, waits for the reply, and opens the queue dialog
 * with the list just saved.
 */
#include "pages/PrintingPage.h"

#include <commctrl.h>
#include <io.h>

#include <algorithm>

#include "app/Texts.h"
#include "print/PrintQueueDlg.h"
#include "resource.h"
#include "rules/StatusPanelDecoding.h"
#include "task/SdkCodes.h"
#include "task/TaskRequests.h"
#include "vrk/win/Owners.h"

namespace {

// The test print names are consecutive string resources counted from IDS_TEST_PRINT_FIRST, so the
// normal-mode names are the first 8 of the 14 used in service mode.
constexpr size_t kNormalModeTestPrints = 8;
constexpr size_t kServiceModeTestPrints = 14;
constexpr int kCheckColumnWidth = 22;
// Counts characters, not bytes, and covers the whole multiple selection: the folder, each name and
// the nulls between them.
constexpr DWORD kFileNameBufferChars = 30000;

// Order and check marks carry over one to one, here and in ToEntries, so a list can go to the
// settings and back with its sequence unchanged.
std::vector<PrintListItem> ToItems(const RecentFileList& list) {
    std::vector<PrintListItem> items;
    for (const RecentFileEntry& entry : list) items.push_back({entry.marked, entry.path.str()});
    return items;
}

RecentFileList ToEntries(const std::vector<PrintListItem>& items) {
    RecentFileList list;
    for (const PrintListItem& item : items) list.push_back({item.checked, item.name.c_str()});
    return list;
}

// Mode 4 asks for read permission; a file that does not exist fails the test as well.
bool CanRead(const std::wstring& path) {
    return _waccess(path.c_str(), 4) == 0;
}

}  // namespace

std::unique_ptr<CTabDialog> MakePrintingTab(CWnd* owner) {
    return std::make_unique<CPrintingTab>(owner);
}

CPrintingTab::CPrintingTab(CWnd* pOwner) : CTabDialog(IDD_PRINTING_TAB, pOwner) {
    // m_copiesText holds the last accepted count apart from the edit box, so the count outlives
    // ClearPage, which blanks the box.
    m_copiesText = Settings().Copies;
    m_testImagesFolder = ProgramFolder() + L"\\Test Images";
    OnCommandId(IDC_PT_IMAGE_FILES, [this] { ChooseSource(PrintSource::ImageFiles); });
    OnCommandId(IDC_PT_JOB_FILES, [this] { ChooseSource(PrintSource::JobFiles); });
    OnCommandId(IDC_PT_TEST_PRINTS, [this] { ChooseSource(PrintSource::TestPrints); });
    OnCommandId(IDC_PT_MOVE_UP, [this] { Move(-1); });
    OnCommandId(IDC_PT_MOVE_DOWN, [this] { Move(1); });
    OnCommandId(IDC_PT_CHECK_ALL, [this] { CheckAll(true); });
    OnCommandId(IDC_PT_UNCHECK_ALL, [this] { CheckAll(false); });
    OnCommandId(IDC_PT_ADD_FILE, [this] { AddFile(); });
    OnCommandId(IDC_PT_REMOVE, [this] { RemoveSelected(); });
    OnCommandId(IDC_PT_PRINT_CHECKED, [this] { PrintChecked(); });
    // The box has already toggled when its command arrives, so its present state is the new
    // choice, stored as 1 or 0.
    OnCommandId(IDC_PT_COLLATE, [this] {
        ClearPane();
        Settings().Collate = IsDlgButtonChecked(IDC_PT_COLLATE) == BST_CHECKED ? 1 : 0;
    });
    OnCommandId(IDC_PT_PRINT_INFO, [this] {
        ClearPane();
        Settings().PrinterInfo = IsDlgButtonChecked(IDC_PT_PRINT_INFO) == BST_CHECKED ? 1 : 0;
    });
    // Unlike collate and printer info, this choice is not stored: PrintChecked reads the box when
    // it needs it.
    OnCommandId(IDC_PT_LAMINATE, [this] { ClearPane(); });
    OnControlNotify(IDC_PT_COPIES, EN_CHANGE, [this] { OnCopiesChanged(); });
    OnControlNotify(IDC_PT_COPIES, EN_KILLFOCUS, [this] { OnCopiesKillFocus(); });
    OnNotifyCode(IDC_PT_COPIES_SPIN, UDN_DELTAPOS,
                 [this](NMHDR* header) { return OnCopiesDelta(header); });
    // Both selection notices share one handler; the flag tells it whether the selection is about
    // to change (true) or has changed (false).
    OnNotifyCode(IDC_PT_GRID, static_cast<UINT>(GVN_SELCHANGING),
                 [this](NMHDR* header) { return OnGridNotify(header, true); });
    OnNotifyCode(IDC_PT_GRID, static_cast<UINT>(GVN_SELCHANGED),
                 [this](NMHDR* header) { return OnGridNotify(header, false); });
    OnNotifyCode(IDC_PT_GRID, static_cast<UINT>(NM_CLICK),
                 [this](NMHDR* header) { return OnGridBoxClicked(header); });
    OnMessage(WM_TAB_SERVICE_MODE, [this](WPARAM entering, LPARAM) {
        if (entering)
            EnterServiceMode();
        else
            LeaveServiceMode();
        return LRESULT{0};
    });
    // The status is copied out before the wait dialog closes, because PrintChecked reads
    // m_lastPrinterStatus as soon as WaitFor returns. A failed reply, or one without a status,
    // stores 255, the value the member also starts with.
    OnMessage(WM_GET_PRINTER_STATUS_TASK_DONE, [this](WPARAM failed, LPARAM status) {
        m_lastPrinterStatus =
            failed == 0 && status ? *reinterpret_cast<const int32_t*>(status) : 255;
        CloseWaitDialog(WM_GET_PRINTER_STATUS_TASK_DONE);
        return LRESULT{0};
    });
}

BOOL CPrintingTab::OnInitDialog() {
    CTabDialog::OnInitDialog();
    m_grid.SubclassDlgItem(IDC_PT_GRID, this);
    m_copiesChars = LoadText(IDS_PT_COPIES_CHARACTERS);
    m_selectedRow = -1;
    // Setting the text raises EN_CHANGE, which would otherwise reach OnCopiesChanged as if the
    // user had typed it.
    m_suppressCopiesChange = true;
    SetDlgItemText(IDC_PT_COPIES, Settings().Copies);
    m_suppressCopiesChange = false;
    ::CheckRadioButton(m_hWnd, IDC_PT_IMAGE_FILES, IDC_PT_TEST_PRINTS, IDC_PT_IMAGE_FILES);
    m_sourceKind = static_cast<int>(PrintSource::ImageFiles);
    CheckDlgButton(IDC_PT_COLLATE, Settings().Collate ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(IDC_PT_PRINT_INFO, Settings().PrinterInfo ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(IDC_PT_LAMINATE, BST_CHECKED);
    // The grid has no rows yet, so the buttons that act on rows start disabled; UpdateButtons sets
    // them again after each fill.
    for (UINT id :
         {IDC_PT_MOVE_UP, IDC_PT_MOVE_DOWN, IDC_PT_CHECK_ALL, IDC_PT_UNCHECK_ALL, IDC_PT_REMOVE})
        GetDlgItem(id)->EnableWindow(FALSE);
    GetDlgItem(IDC_PT_ADD_FILE)->EnableWindow(TRUE);
    return TRUE;
}

// Blanks the view only: the stored lists, the copies setting and m_copiesText stay as they are,
// which is what lets RefreshPage rebuild the page. InitGrid also clears m_listShown, so the empty
// grid cannot be saved over the stored list.
void CPrintingTab::ClearPage() {
    m_suppressCopiesChange = true;
    SetDlgItemText(IDC_PT_COPIES, L"");
    InitGrid();
    // Nothing to print from an emptied page: a refresh (a tab switch's) fills it
    // again once the printer is opened.
    UpdateButtons();
    m_suppressCopiesChange = false;
}

// The first refresh after construction or ResetPage never scans; a later refresh
// of an empty file list fills it from the test-images folder.
void CPrintingTab::RefreshPage() {
    ClearPage();
    m_suppressCopiesChange = true;
    SetDlgItemText(IDC_PT_COPIES, m_copiesText);
    m_suppressCopiesChange = false;
    // The scan runs only when the stored list gave no rows. It stores what it finds and fills the
    // grid itself, so nothing more is needed here.
    if (FillGrid() == 0 && m_scanWhenEmpty) ScanTestImagesFolder();
    m_scanWhenEmpty = true;
}

void CPrintingTab::ResetPage() {
    // Holds the scan back for this one refresh; RefreshPage sets the flag to true again at its
    // end.
    m_scanWhenEmpty = false;
    RefreshPage();
}

// The page adds nothing to the report; true tells the caller that nothing failed.
bool CPrintingTab::WriteReportSection(FILE*) {
    return true;
}

void CPrintingTab::EnterServiceMode() {
    // The mode must change before the refresh, since GetSourceList picks the stored list and the
    // number of names by it. The file lists do not depend on the mode, so only a visible test
    // print list is reloaded.
    m_normalMode = false;
    if (IsWindowVisible() && Source() == PrintSource::TestPrints) RefreshPage();
}

void CPrintingTab::LeaveServiceMode() {
    m_normalMode = true;
}

// Returns the stored list of the current source. For the test prints, the stored entries and the
// names of the current mode go through TestPrintList, and a list it reports as rebuilt is stored
// at once, so the next call starts from the corrected one.
std::vector<PrintListItem> CPrintingTab::GetSourceList() {
    UserPreferences& settings = Settings();
    switch (Source()) {
        case PrintSource::ImageFiles:
            return ToItems(settings.ImageFileMRUList);
        case PrintSource::JobFiles:
            return ToItems(settings.LexantoFileMRUList);
        case PrintSource::TestPrints:
            break;
    }
    std::vector<std::wstring> names;
    const size_t count = m_normalMode ? kNormalModeTestPrints : kServiceModeTestPrints;
    for (UINT i = 0; i < count; ++i) names.push_back(LoadText(IDS_TEST_PRINT_FIRST + i).str());
    bool rebuilt = false;
    const std::vector<PrintListItem> list = TestPrintList(
        ToItems(m_normalMode ? settings.TestPrintMRUList_NM : settings.TestPrintMRUList_SM), names,
        rebuilt);
    if (rebuilt) StoreSourceList(list);
    return list;
}

// Overwrites the whole stored list of the current source, so the caller must pass every entry, not
// just the changed ones.
void CPrintingTab::StoreSourceList(const std::vector<PrintListItem>& list) {
    UserPreferences& settings = Settings();
    switch (Source()) {
        case PrintSource::ImageFiles:
            settings.ImageFileMRUList = ToEntries(list);
            break;
        case PrintSource::JobFiles:
            settings.LexantoFileMRUList = ToEntries(list);
            break;
        case PrintSource::TestPrints:
            if (m_normalMode)
                settings.TestPrintMRUList_NM = ToEntries(list);
            else
                settings.TestPrintMRUList_SM = ToEntries(list);
            break;
    }
}

void CPrintingTab::InitGrid() {
    // Cleared before the rows go, so that a SaveListToApp call made from here until FillGrid
    // finishes does nothing instead of storing a partial list.
    m_listShown = false;
    m_grid.DeleteAllItems();
    m_selectedRow = -1;
    m_grid.SetRowCount(0);
    m_grid.SetFixedRowCount(0);
    m_grid.SetColumnCount(2);
    // Only file lists have tips: their rows show the bare file name, and the tip holds the full
    // path.
    const bool files = Source() != PrintSource::TestPrints;
    m_grid.EnableTitleTips(files);
    m_grid.SetTipsFromTable(files);
    m_grid.SetTipColumn(1);
    m_grid.SetTipOffset(100);
    m_grid.FitColumns();
    m_grid.Refresh();
}

// Writes one entry into an existing row: the check box in column 0, the name in column 1. For
// files, the tip text of column 1 is the only place in the grid that keeps the full path, and
// SaveListToApp and Move read it back from there. A name in grey marks a file that cannot be read
// now; it stays in the list.
void CPrintingTab::SetRow(int row, const PrintListItem& item) {
    CTallwindDiagToolGridBtnCell* cell = m_grid.SetCellType<CTallwindDiagToolGridBtnCell>(row, 0);
    if (cell) {
        cell->SetBtnDataBase(&m_buttonData);
        cell->SetupBtns(0, DFC_BUTTON, DFCS_BUTTONCHECK | (item.checked ? DFCS_CHECKED : 0),
                        CGridBtnCell::CTL_ALIGN_CENTER, 0);
    }
    m_grid.SetItemText(row, 1, FileNameOf(item.name).c_str());
    if (Source() != PrintSource::TestPrints) {
        m_grid.SetTipText(row, 1, item.name.c_str());
        m_grid.SetItemFgColour(
            row, 1,
            CanRead(item.name) ? GetSysColor(COLOR_WINDOWTEXT) : GetSysColor(COLOR_GRAYTEXT));
    }
}

// Appends the stored entries to the grid without clearing it, so InitGrid must have run first or
// the rows would double. Returns the row count; 0 is what makes RefreshPage consider a scan.
int CPrintingTab::FillGrid() {
    const std::vector<PrintListItem> list = GetSourceList();
    for (const PrintListItem& item : list) {
        const int row = m_grid.InsertRow(L"");
        if (row >= 0) SetRow(row, item);
    }
    m_grid.SetColumnWidth(0, kCheckColumnWidth);
    m_grid.FitColumns();
    m_grid.Refresh();
    m_listShown = true;
    UpdateButtons();
    return m_grid.GetRowCount();
}

// A row whose first cell is missing, or has no box drawn in it, counts as unchecked.
bool CPrintingTab::RowChecked(int row) const {
    auto* cell = dynamic_cast<CGridBtnCell*>(m_grid.GetCell(row, 0));
    return cell && cell->GetDrawCtlNbr() > 0 && cell->IsChecked(0);
}

void CPrintingTab::SetRowChecked(int row, bool checked) {
    auto* cell = dynamic_cast<CGridBtnCell*>(m_grid.GetCell(row, 0));
    if (!cell || cell->GetDrawCtlNbr() == 0) return;
    // Only the DFCS_CHECKED bit changes; the other bits, such as the check box style set by
    // SetRow, must survive or the cell would draw as something else.
    const UINT state = cell->GetDrawCtlState(0);
    cell->SetDrawCtlState(0, checked ? (state | DFCS_CHECKED) : (state & ~DFCS_CHECKED));
}

// The list as the grid shows it: order, checks, and the full paths from the tips.
void CPrintingTab::SaveListToApp() {
    // An emptied grid (the page cleared while a refresh waits) is not the list: stored,
    // it would wipe the technician's list.
    if (!m_listShown) return;
    std::vector<PrintListItem> list;
    // For files the visible text is just the name, so the path has to come from the tip; a test
    // print has no tip and is stored by its visible name.
    const bool files = Source() != PrintSource::TestPrints;
    for (int row = 0; row < m_grid.GetRowCount(); ++row)
        list.push_back({RowChecked(row),
                        (files ? m_grid.GetTipText(row, 1) : m_grid.GetItemText(row, 1)).str()});
    StoreSourceList(list);
}

// Replaces the stored list with the files found in the test images folder, all unchecked. Image
// files are searched as *.jpg and then *.tif, job files as *.lxo. When nothing is found, the
// stored list and the grid stay untouched.
void CPrintingTab::ScanTestImagesFolder() {
    if (Source() == PrintSource::TestPrints) return;
    std::vector<PrintListItem> list;
    bool full = false;
    const std::vector<const wchar_t*> patterns =
        Source() == PrintSource::ImageFiles ? std::vector<const wchar_t*>{L"\\*.jpg", L"\\*.tif"}
                                            : std::vector<const wchar_t*>{L"\\*.lxo"};
    for (const wchar_t* pattern : patterns) {
        if (full) break;
        WIN32_FIND_DATAW found{};
        const vrk::FindHandle search(
            FindFirstFileW((m_testImagesFolder + pattern).str().c_str(), &found));
        // No match for this pattern, or no such folder: the next pattern still gets its turn.
        if (!search) continue;
        do {
            const std::wstring name = found.cFileName;
            // Here continue jumps to the loop's condition, so FindNextFileW still moves on past
            // the skipped entry.
            if (name == L"." || name == L".." ||
                (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                continue;
            // Tested before adding, so the message appears only when there is one file too many: a
            // folder with exactly kMaxPrintListFiles files fills the list silently. The flag full
            // also keeps the second pattern from being searched.
            if (list.size() == kMaxPrintListFiles) {
                ShowPageMessageId(IDS_PT_SCAN_LIMIT, MSGKIND_INFO);
                full = true;
                break;
            }
            list.push_back({false, (m_testImagesFolder + L"\\").str() + name});
        } while (FindNextFileW(search.get(), &found));
    }
    if (list.empty()) return;
    // Stored before the refill, because FillGrid takes its rows from the settings and not from
    // this local list.
    StoreSourceList(list);
    InitGrid();
    FillGrid();
}

void CPrintingTab::ChooseSource(PrintSource source) {
    ClearPane();
    // From here until InitGrid the rows still belong to the previous source, so nothing may save
    // the grid in between: its rows would land in the new source's list. The edits need no saving
    // here, as each handler stores them when they happen.
    m_sourceKind = static_cast<int>(source);
    CheckDlgButton(IDC_PT_COLLATE, Settings().Collate ? BST_CHECKED : BST_UNCHECKED);
    if (source == PrintSource::ImageFiles) {
        CheckDlgButton(IDC_PT_PRINT_INFO, Settings().PrinterInfo ? BST_CHECKED : BST_UNCHECKED);
    } else {
        // Clears only the box. The PrinterInfo setting keeps its value, and the branch above
        // restores the box from it when image files are chosen again.
        CheckDlgButton(IDC_PT_PRINT_INFO, BST_UNCHECKED);
        CheckDlgButton(IDC_PT_LAMINATE, BST_UNCHECKED);
    }
    InitGrid();
    FillGrid();
}

void CPrintingTab::AddFile() {
    ClearPane();
    const bool images = Source() == PrintSource::ImageFiles;
    CString filter = LoadText(images ? IDS_PT_IMAGE_FILTER : IDS_PT_JOB_FILTER);
    CString title = LoadText(images ? IDS_PT_IMAGE_TITLE : IDS_PT_JOB_TITLE);
    CString folder = images ? Settings().ImageFilePath : Settings().LexantoFilePath;
    CFileDialog dialog(TRUE, nullptr, nullptr,
                       OFN_ALLOWMULTISELECT | OFN_EXPLORER | OFN_ENABLESIZING | OFN_PATHMUSTEXIST |
                           OFN_FILEMUSTEXIST | OFN_HIDEREADONLY,
                       filter, this);
    // The dialog gets bare pointers to this buffer and to the title and folder strings, so all of
    // them must live until DoModal returns. The buffer starts as zeros, so the dialog opens with
    // no file name filled in.
    std::vector<wchar_t> buffer(kFileNameBufferChars, L'\0');
    dialog.m_ofn.lpstrFile = buffer.data();
    dialog.m_ofn.nMaxFile = kFileNameBufferChars;
    dialog.m_ofn.lpstrTitle = title;
    dialog.m_ofn.lpstrInitialDir = folder;
    if (dialog.DoModal() != IDOK) return;
    // One file: its full path; several: the folder, then each name, each ended by
    // a null, the whole ended by a second one.
    std::vector<std::wstring> parts;
    // Steps over each part and its null, and stops at the empty part that marks the end.
    // "C:\Pics", "a.jpg", "b.jpg" gives three parts, and from them the files C:\Pics\a.jpg and
    // C:\Pics\b.jpg.
    for (const wchar_t* part = buffer.data(); *part; part += wcslen(part) + 1)
        parts.push_back(part);
    if (parts.empty()) return;
    std::vector<std::wstring> files;
    std::wstring selectionFolder;
    if (parts.size() == 1) {
        files.push_back(parts[0]);
        // Cuts at the last backslash: C:\Pics\a.jpg leaves C:\Pics, remembered as the starting
        // folder for the next time.
        selectionFolder = parts[0].substr(0, parts[0].rfind(L'\\'));
    } else {
        selectionFolder = parts[0];
        for (size_t i = 1; i < parts.size(); ++i) files.push_back(parts[0] + L"\\" + parts[i]);
    }
    if (images)
        Settings().ImageFilePath = selectionFolder.c_str();
    else
        Settings().LexantoFilePath = selectionFolder.c_str();
    AddSelectedFiles(files);
}

void CPrintingTab::AddSelectedFiles(const std::vector<std::wstring>& files) {
    // AddFiles works on the stored list, so the checks and order shown in the grid have to be
    // stored first.
    SaveListToApp();
    const AddFilesResult result = AddFiles(GetSourceList(), files, Source());
    for (const std::wstring& rejected : result.rejected) {
        CString text;
        text.Format(LoadText(IDS_PT_BAD_FILE_TYPE), FileNameOf(rejected).c_str());
        ShowPageMessage(text, MSGKIND_ALERT);
    }
    // Over the limit, the stored list and the rows stay as they were. Otherwise the new list is
    // stored before the refill, since FillGrid reads it from there.
    if (result.overLimit) {
        CString text;
        text.Format(LoadText(IDS_PT_LIST_LIMIT), static_cast<unsigned>(kMaxPrintListFiles));
        ShowPageMessage(text, MSGKIND_ALERT);
    } else {
        StoreSourceList(result.list);
        InitGrid();
        FillGrid();
        SaveListToApp();
    }
    m_grid.FitColumns();
    m_grid.Refresh();
}

void CPrintingTab::RemoveSelected() {
    ClearPane();
    if (m_selectedRow < 0 || m_selectedRow >= m_grid.GetRowCount()) return;
    m_grid.DeleteRow(m_selectedRow);
    SaveListToApp();
    // The selection stays on the same row number, which now holds the next entry. Removing row 4
    // of 5 (counted from 0) leaves 4 rows and selects row 3; removing the only row gives -1, no
    // selection.
    if (m_selectedRow >= m_grid.GetRowCount()) m_selectedRow = m_grid.GetRowCount() - 1;
    if (m_selectedRow >= 0) {
        m_grid.SelectCell(m_selectedRow, 1);
        m_grid.SetFocusCell(m_selectedRow, 1);
    }
    UpdateButtons();
    m_grid.FitColumns();
    m_grid.Refresh();
}

// Swaps the selected entry with its neighbour, above for -1 and below for 1, and keeps the
// selection on the moved entry.
void CPrintingTab::Move(int delta) {
    ClearPane();
    const int other = m_selectedRow + delta;
    // Both ends need the test: row 0 moved up gives -1, and the last row moved down gives the row
    // count. With no selection, -1 + 1 is the valid row 0, so m_selectedRow is tested on its own.
    if (m_selectedRow < 0 || other < 0 || other >= m_grid.GetRowCount()) return;
    const bool files = Source() != PrintSource::TestPrints;
    auto itemOf = [&](int row) {
        return PrintListItem{
            RowChecked(row),
            (files ? m_grid.GetTipText(row, 1) : m_grid.GetItemText(row, 1)).str()};
    };
    // Both rows are read before either is written, as the first SetRow overwrites the selected
    // entry's box, name and path.
    const PrintListItem selected = itemOf(m_selectedRow);
    const PrintListItem neighbour = itemOf(other);
    SetRow(m_selectedRow, neighbour);
    SetRow(other, selected);
    m_selectedRow = other;
    m_grid.SelectCell(other, 1);
    m_grid.SetFocusCell(other, 1);
    SaveListToApp();
    UpdateButtons();
    m_grid.EnsureVisible(other, 1);
    m_grid.Refresh();
}

void CPrintingTab::CheckAll(bool checked) {
    ClearPane();
    for (int row = 0; row < m_grid.GetRowCount(); ++row) SetRowChecked(row, checked);
    m_grid.Refresh();
    SaveListToApp();
    UpdateButtons();
}

// Derives the state of every listed control from the source, the row count, the selected row and
// whether at least one row is checked. It has to run after each change of these; the loop stops at
// the first checked row.
void CPrintingTab::UpdateButtons() {
    bool anyChecked = false;
    for (int row = 0; row < m_grid.GetRowCount() && !anyChecked; ++row)
        anyChecked = RowChecked(row);
    const PrintingButtons b =
        PrintingButtonStates(Source(), m_grid.GetRowCount(), m_selectedRow, anyChecked);
    const std::pair<UINT, bool> states[] = {
        {IDC_PT_MOVE_UP, b.moveUp},      {IDC_PT_MOVE_DOWN, b.moveDown},
        {IDC_PT_CHECK_ALL, b.checkAll},  {IDC_PT_UNCHECK_ALL, b.uncheckAll},
        {IDC_PT_ADD_FILE, b.addFile},    {IDC_PT_REMOVE, b.remove},
        {IDC_PT_PRINT_CHECKED, b.print}, {IDC_PT_PRINT_INFO, b.printInfo},
        {IDC_PT_LAMINATE, b.laminate},
    };
    for (const auto& [id, enabled] : states)
        if (CWnd* control = GetDlgItem(id)) control->EnableWindow(enabled);
}

void CPrintingTab::ShowEntryMessage(int row, bool checked) {
    CString text;
    text.Format(LoadText(checked ? IDS_PT_SELECTED : IDS_PT_NOT_SELECTED),
                static_cast<const wchar_t*>(m_grid.GetItemText(row, 1)));
    ShowPageMessage(text, MSGKIND_INFO);
}

LRESULT CPrintingTab::OnGridNotify(NMHDR* header, bool changing) {
    const auto* view = reinterpret_cast<const NM_GRIDVIEW*>(header);
    // A box is toggled only when the click lands on it or Space is pressed, after
    // the selection has changed: the grid's click notice follows the box.
    if (changing) return 0;
    // Only a selected name cell makes its row the target of Move and RemoveSelected. Selecting in
    // the check box column, or outside the rows, sets -1, so those two then do nothing.
    if (view->iColumn == 1 && view->iRow >= 0 && m_grid.IsCellSelected(view->iRow, 1)) {
        m_selectedRow = view->iRow;
        SaveListToApp();
        ShowEntryMessage(view->iRow, RowChecked(view->iRow));
    } else {
        m_selectedRow = -1;
    }
    UpdateButtons();
    return 0;
}

LRESULT CPrintingTab::OnGridBoxClicked(NMHDR* header) {
    const auto* view = reinterpret_cast<const NM_GRIDVIEW*>(header);
    // The cast succeeds only for cells of the type SetRow creates, so clicks elsewhere are
    // ignored. The selected row is left alone: checking a box does not choose a row.
    auto* cell = dynamic_cast<CTallwindDiagToolGridBtnCell*>(m_grid.GetCell(view->iRow, 0));
    if (view->iColumn != 0 || !cell || cell->GetDrawCtlNbr() == 0) return 0;
    ClearPane();
    ShowEntryMessage(view->iRow, RowChecked(view->iRow));
    SaveListToApp();
    UpdateButtons();
    return 0;
}

void CPrintingTab::OnCopiesChanged() {
    if (!IsWindowVisible() || m_suppressCopiesChange) return;
    const CString typed = GetDlgItemText(IDC_PT_COPIES);
    // ChangeCopies judges the typed text against the last accepted one. It may leave the matter
    // alone (not handled), accept a text to be stored, or refuse the input, in which case its text
    // replaces what was typed.
    const CopiesChange change = ChangeCopies(m_copiesText.str(), typed.str(), m_copiesChars.str());
    if (!change.handled) return;
    if (change.store) {
        m_copiesText = change.text.c_str();
        Settings().Copies = m_copiesText;
    }
    if (!change.refused) return;
    ShowPageMessageId(IDS_PT_COPIES_RANGE, MSGKIND_ALERT);
    m_suppressCopiesChange = true;
    SetDlgItemText(IDC_PT_COPIES, change.text.c_str());
    m_suppressCopiesChange = false;
    // Replacing the text puts the caret at the start; this sets it behind the last character, at 2
    // for "12", so typing can go on.
    const int end = static_cast<int>(change.text.size());
    ::SendDlgItemMessageW(m_hWnd, IDC_PT_COPIES, EM_SETSEL, static_cast<WPARAM>(end), end);
}

// A box left blank gets the stored count back; other texts were already dealt with while typing.
void CPrintingTab::OnCopiesKillFocus() {
    const CString typed = GetDlgItemText(IDC_PT_COPIES);
    if (!typed.IsEmpty()) return;
    m_copiesText = Settings().Copies;
    m_suppressCopiesChange = true;
    SetDlgItemText(IDC_PT_COPIES, m_copiesText);
    m_suppressCopiesChange = false;
}

LRESULT CPrintingTab::OnCopiesDelta(NMHDR* header) {
    const auto* delta = reinterpret_cast<const NMUPDOWN*>(header);
    // Steps from the last accepted count, not from the text in the box. An empty result means no
    // step, and both box and setting keep their values.
    const std::wstring text = StepCopies(m_copiesText.str(), delta->iDelta);
    if (!text.empty()) {
        m_copiesText = text.c_str();
        m_suppressCopiesChange = true;
        SetDlgItemText(IDC_PT_COPIES, m_copiesText);
        m_suppressCopiesChange = false;
        Settings().Copies = m_copiesText;
    }
    return 0;
}

void CPrintingTab::PrintChecked() {
    if (!StartPrinterCommand()) return;
    // The reply arrives as a window message while WaitFor runs its modal loop, and the handler set
    // in the constructor stores the status and ends the wait. If the request could not be posted,
    // no reply will come, so there is no waiting.
    if (PostTaskRequest(GetTaskThreadId(), WM_GET_PRINTER_STATUS_TASK, GetSafeHwnd()))
        WaitFor(WM_GET_PRINTER_STATUS_TASK_DONE, 30000);
    const int state = m_lastPrinterStatus;
    if (state != PrinterStatusIdle && state != PrinterStatusPrinting &&
        state != PrinterStatusStandby) {
        ClearPane();
        CString name;
        // A state without a text of its own leaves the name empty, and the message is still shown.
        if (const UINT id = PrinterStateTextId(static_cast<uint32_t>(state))) name = LoadText(id);
        CString text;
        text.Format(LoadText(IDS_PT_CANNOT_PRINT_IN_STATE), static_cast<const wchar_t*>(name));
        ShowPageMessage(text, MSGKIND_ALERT);
        return;
    }
    // The queue gets the list by way of the settings, so the grid is stored first; otherwise it
    // could print an older order or older checks.
    SaveListToApp();
    std::vector<PrintListItem> list = GetSourceList();
    // Nothing checked is nothing to print: a queue of no entries would end as a success.
    if (std::none_of(list.begin(), list.end(),
                     [](const PrintListItem& item) { return item.checked; }))
        return;
    const CString copiesText = GetDlgItemText(IDC_PT_COPIES);
    // A blank box reads as 0 and becomes 1 copy; a number above kMaxCopies becomes kMaxCopies. The
    // clamp comes before the cast to 16 bits, where a large number such as 65537 would wrap round
    // to 1.
    const long copies = std::wcstol(copiesText.str().c_str(), nullptr, 10);
    CPrintTestPrintsDlg dialog(std::move(list), Source(),
                               static_cast<uint16_t>(std::clamp<long>(copies, 1, kMaxCopies)),
                               IsDlgButtonChecked(IDC_PT_COLLATE) == BST_CHECKED,
                               IsDlgButtonChecked(IDC_PT_PRINT_INFO) == BST_CHECKED,
                               IsDlgButtonChecked(IDC_PT_LAMINATE) == BST_CHECKED, GetHost(), this);
    const INT_PTR result = dialog.DoModal();
    // Files that can no longer be read show grey.
    if (result == 3 && Source() != PrintSource::TestPrints)
        for (int row = 0; row < m_grid.GetRowCount(); ++row)
            m_grid.SetItemFgColour(row, 1,
                                   CanRead(m_grid.GetTipText(row, 1).str())
                                       ? GetSysColor(COLOR_WINDOWTEXT)
                                       : GetSysColor(COLOR_GRAYTEXT));
    m_grid.Refresh();
}

void CPrintingTab::OnShowWindow(BOOL bShow, UINT nStatus) {
    CTabDialog::OnShowWindow(bShow, nStatus);
    // Saves the rows when the page is hidden, by a tab switch for instance. An emptied page is
    // left out by the m_listShown test in SaveListToApp.
    if (!bShow) SaveListToApp();
}

BOOL CPrintingTab::PreTranslateMessage(MSG* pMsg) {
    // Delete works as the Remove button only while the grid or that button has the focus, so in
    // the copies box it still deletes text. A disabled button lets the key pass on to the base
    // class.
    if (pMsg->message == WM_KEYDOWN && pMsg->wParam == VK_DELETE && GetSafeHwnd() &&
        IsWindowVisible()) {
        const HWND focus = ::GetFocus();
        CWnd* remove = GetDlgItem(IDC_PT_REMOVE);
        if (remove && remove->IsWindowEnabled() &&
            (focus == m_grid.GetSafeHwnd() || focus == remove->GetSafeHwnd())) {
            remove->SendMessage(BM_CLICK);
            return TRUE;
        }
    }
    return CTabDialog::PreTranslateMessage(pMsg);
}
