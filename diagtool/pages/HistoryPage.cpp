/*
 * Reads one kind of printer history at a time from the task thread and turns the returned record
 * into grid rows, totals and report lines. RequestHistory posts the request and waits;
 * OnHistoryReply runs during that wait, records the outcome in m_requestFailed and then ends the
 * wait. The screen and the report share this path, and three report flags tell the handler whether
 * to keep a copy of the record and whether to draw it. A report flag must therefore be set before
 * its request is posted.
 */
#include "pages/HistoryPage.h"

#include <algorithm>
#include <cwctype>
#include <iterator>

#include "app/ErrorTexts.h"
#include "app/Texts.h"
#include "dialogs/ClearHistoryDlg.h"
#include "resource.h"
#include "rules/ReportText.h"
#include "task/TaskRequests.h"

namespace {

struct GridColumn {
    UINT headerId;
    UINT alignment;
};

// The position here is the grid's column number, and the cells array in ShowHistory is indexed by
// the same number, so a column added or moved here has to be added or moved there too.
constexpr GridColumn kColumns[] = {
    {IDS_HIST_COL_PRINT_STARTED, DT_RIGHT}, {IDS_HIST_COL_PLANE, DT_CENTER},
    {IDS_HIST_COL_PAPER_USE, DT_RIGHT},     {IDS_HIST_COL_RIBBON_USE, DT_RIGHT},
    {IDS_HIST_COL_CODE, DT_LEFT},           {IDS_HIST_COL_DESCRIPTION, DT_LEFT},
};
// Joined with the column's alignment for each entry cell. DT_BOTTOM takes effect only together
// with DT_SINGLELINE, and DT_NOPREFIX keeps an ampersand in a description from becoming an
// underline.
constexpr UINT kCellFormat = DT_BOTTOM | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS;

// The SDK's errors are HRESULTs of the interface facility with the printer's code.
constexpr HRESULT kPrinterErrorBase = static_cast<HRESULT>(0x80040000);

constexpr int kTotals[] = {IDC_HIST_PAPER_USE, IDC_HIST_RIBBON_USE, IDC_HIST_PRINTS_STARTED,
                           IDC_HIST_PRINTS_COMPLETED, IDC_HIST_CUTTER_ACTUATIONS};

CString Number(const wchar_t* format, unsigned value) {
    CString text;
    text.Format(format, value);
    return text;
}

}  // namespace

// The cast drops the fraction, so adding 0.5 first does the rounding: 1799 gives 0, 1800 gives 1
// and 5400 (1.5 feet) gives 2. Dividing by 3600.0 keeps the sum in floating point, where even the
// largest 32-bit count has room for the added half.
unsigned FeetFromCounter(uint32_t value) {
    return static_cast<unsigned>(value / 3600.0 + 0.5);
}

HistoryEntryTexts FormatHistoryEntry(const PrinterHistory& history, size_t index) {
    // The record's lists run in parallel but may differ in length. An index past the end of one
    // yields that list's zero value, so with five codes and four paper counters entry 4 shows
    // "0000000" for paper.
    auto at = [index](const auto& list) {
        return index < list.size() ? list[index]
                                   : typename std::decay_t<decltype(list)>::value_type{};
    };
    HistoryEntryTexts texts;
    const uint16_t code = at(history.errorCodes);
    texts.printNumber = Number(L"%u", at(history.printNumbers));
    texts.plane = index < history.planes.size() ? history.planes[index] : L' ';
    texts.paperUse = Number(L"%07u", FeetFromCounter(at(history.paperUsed)));
    texts.ribbonUse = Number(L"%07u", FeetFromCounter(at(history.ribbonUsed)));
    // The prefix is raised to upper case along with the digits: code 31 is formatted as 0x001f and
    // ends as 0X001F.
    std::wstring codeText = Number(L"0x%04x", code).str();
    std::transform(codeText.begin(), codeText.end(), codeText.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towupper(c)); });
    texts.code = CString(codeText);
    // The 16-bit code fills the low half of the base, so code 0x001F is looked up as 0x8004001F.
    texts.description = GetHResultText(kPrinterErrorBase | code);
    return texts;
}

std::unique_ptr<CTabDialog> MakeHistoryTab(CWnd* owner) {
    return std::make_unique<CHistoryTab>(owner);
}

CHistoryTab::CHistoryTab(CWnd* pOwner) : CTabDialog(IDD_HISTORY_TAB, pOwner) {
    OnMessage(WM_GET_HISTORY_TASK_DONE,
              [this](WPARAM wParam, LPARAM lParam) { return OnHistoryReply(wParam, lParam); });
    OnCommandId(IDC_HIST_USER_ERRORS, [this] { OnHistoryTypeClicked(kUserHistory); });
    OnCommandId(IDC_HIST_SERVICE_ERRORS, [this] { OnHistoryTypeClicked(kServiceHistory); });
    OnCommandId(IDC_HIST_INTERFACE_ERRORS, [this] { OnHistoryTypeClicked(kInterfaceHistory); });
    OnCommandId(IDC_SERVICE_CLEAR_HISTORY, [this] { OnClearHistory(); });
}

void CHistoryTab::DoDataExchange(CDataExchange* pDX) {
    CTabDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_HIST_GRID, m_grid);
}

BOOL CHistoryTab::OnInitDialog() {
    CTabDialog::OnInitDialog();
    // The button starts hidden and also disabled, because a hidden control that stays enabled can
    // still be reached from the keyboard.
    if (CWnd* clear = GetDlgItem(IDC_SERVICE_CLEAR_HISTORY)) {
        clear->ShowWindow(SW_HIDE);
        clear->EnableWindow(FALSE);
    }
    SetUpGrid();
    CheckRadioButton(m_hWnd, IDC_HIST_USER_ERRORS, IDC_HIST_INTERFACE_ERRORS, IDC_HIST_USER_ERRORS);
    return TRUE;
}

// Empties the grid down to its header row. ShowHistory relies on this before it inserts entries,
// since otherwise the rows of the previous read would remain above the new ones.
void CHistoryTab::SetUpGrid() {
    if (!m_grid.GetSafeHwnd()) return;
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    m_grid.DeleteAllItems();
    m_grid.SetBkColor(face);
    m_grid.SetTextBkColor(face);
    m_grid.SetFixedBkColor(face);
    m_grid.SetColumnCount(static_cast<int>(std::size(kColumns)));
    m_grid.SetRowCount(1);
    m_grid.SetFixedRowCount(1);
    m_grid.SetTipOffset(20);
    for (int col = 0; col < static_cast<int>(std::size(kColumns)); ++col) {
        m_grid.SetItemText(0, col, LoadText(kColumns[col].headerId));
        m_grid.AutoSizeColumn(col);
    }
    m_grid.SetFillLastColumn(true);
    m_grid.AutoSize();
    m_grid.FitColumns();
    m_grid.Refresh();
}

void CHistoryTab::ClearPage() {
    for (int id : kTotals) SetDlgItemText(id, L"");
    SetUpGrid();
}

bool CHistoryTab::RequestHistory(int32_t historyType) {
    // The window handle goes with the request so that the reply comes back to this page. A request
    // that can't be posted skips the wait, and one unanswered after 30000 ms counts as failed in
    // the same way.
    if (!PostTaskRequest<WM_GET_HISTORY_TASK>(GetTaskThreadId(), m_hWnd, historyType) ||
        WaitFor(WM_GET_HISTORY_TASK_DONE, 30000) != IDOK) {
        // Without a reply the page has nothing new: a report must not write an
        // earlier read as the printer's present history.
        m_requestFailed = true;
    }
    // On an answered request the flag was set by OnHistoryReply before the wait ended, so this
    // returns the outcome of the reply itself and not just the fact that one came.
    return !m_requestFailed;
}

// Clearing comes first, so with no printer selected or after a failed read the page shows empty
// totals and a bare header instead of old figures.
void CHistoryTab::RefreshPage() {
    ClearPage();
    if (!IsPrinterSelected()) return;
    RequestHistory(m_historyType);
}

void CHistoryTab::ResetPage() {
    CheckRadioButton(m_hWnd, IDC_HIST_USER_ERRORS, IDC_HIST_INTERFACE_ERRORS, IDC_HIST_USER_ERRORS);
    // Checking a radio button from code sends no click, so the type has to be set by hand to keep
    // it in step with the button.
    m_historyType = kUserHistory;
    RefreshPage();
}

void CHistoryTab::OnHistoryTypeClicked(int32_t historyType) {
    if (!IsWindowVisible()) return;
    if (!StartPrinterCommand()) return;
    // Stored before the refresh, which takes the type to request from this member.
    m_historyType = historyType;
    RefreshPage();
}

void CHistoryTab::OnClearHistory() {
    if (!StartPrinterCommand()) return;
    CClearHistoryDlg dialog(GetTaskThreadId(), Settings());
    // The read after a confirmed clear asks again for the type now selected; a cancelled dialog
    // leaves the page as it was.
    if (dialog.DoModal() == IDOK) RefreshPage();
}

void CHistoryTab::ShowHistory(const PrinterHistory& history) {
    const CounterValues& counters = history.counters;
    SetDlgItemText(IDC_HIST_PAPER_USE, Number(L"%u", FeetFromCounter(counters.paperUseForPrinter)));
    SetDlgItemText(IDC_HIST_RIBBON_USE, Number(L"%u", FeetFromCounter(counters.ribbonUseForHead)));
    SetDlgItemText(IDC_HIST_PRINTS_STARTED, Number(L"%u", counters.printsStarted));
    SetDlgItemText(IDC_HIST_PRINTS_COMPLETED, Number(L"%u", counters.printsCompleted));
    SetDlgItemText(IDC_HIST_CUTTER_ACTUATIONS, Number(L"%u", counters.cutterActuations));
    SetUpGrid();
    if (!m_grid.GetSafeHwnd()) return;
    // The list of error codes alone decides how many rows there are, up to the limit: 40 codes
    // give the first 32 entries, and an empty list leaves just the header.
    const size_t count = std::min(history.errorCodes.size(), kMaxShownEntries);
    for (size_t i = 0; i < count; ++i) {
        const HistoryEntryTexts texts = FormatHistoryEntry(history, i);
        const int row = m_grid.InsertRow(texts.printNumber);
        // The grid takes strings, so the single plane character gets a terminator of its own.
        const wchar_t plane[] = {texts.plane, 0};
        const CString cells[] = {texts.printNumber, plane,      texts.paperUse,
                                 texts.ribbonUse,   texts.code, texts.description};
        for (int col = 0; col < static_cast<int>(std::size(kColumns)); ++col) {
            m_grid.SetItemText(row, col, cells[col]);
            m_grid.SetItemFormat(row, col, kColumns[col].alignment | kCellFormat);
        }
    }
    m_grid.AutoSize();
    m_grid.FitColumns();
    m_grid.Refresh();
    m_grid.Invalidate();
}

LRESULT CHistoryTab::OnHistoryReply(WPARAM failed, LPARAM historyAddress) {
    // The record is read only within this handler. What the report needs later is copied, and no
    // pointer to it is kept.
    const auto* history = reinterpret_cast<const PrinterHistory*>(historyAddress);
    if (failed != 0 || !history) {
        m_requestFailed = true;
    } else {
        // Any flag set means WriteReportSection is waiting for this reply; with none set the read
        // was for the screen.
        const bool forReport = m_reportInterface || m_reportService || m_reportUser;
        bool show = true;
        // A report read is drawn only if the page is visible and its type matches the checked
        // radio button. With Service checked, a report's User and Interface records are copied but
        // not drawn, while its Service record is both copied and drawn. Reads for the screen
        // always pass, as no flag is set.
        if (!IsWindowVisible() && forReport)
            show = false;
        else if (IsDlgButtonChecked(IDC_HIST_USER_ERRORS) && (m_reportInterface || m_reportService))
            show = false;
        else if (IsDlgButtonChecked(IDC_HIST_SERVICE_ERRORS) && (m_reportInterface || m_reportUser))
            show = false;
        else if (IsDlgButtonChecked(IDC_HIST_INTERFACE_ERRORS) && (m_reportService || m_reportUser))
            show = false;
        if (show) ShowHistory(*history);
        // The flags are tested above before they are cleared here, and the copy must be made
        // before the wait ends, because WriteReportSection goes on to read it.
        if (forReport) {
            m_reportInterface = m_reportService = m_reportUser = false;
            m_reportCopy = *history;
        }
        m_requestFailed = false;
    }
    // Last on both paths: RequestHistory resumes after this and looks at m_requestFailed at once.
    CloseWaitDialog(WM_GET_HISTORY_TASK_DONE);
    return 0;
}

bool CHistoryTab::WriteReportSection(FILE* reportFile) {
    // The User history is read ahead of any output because the totals come from the same record.
    // Exactly one flag is set, so the handler can tell which type this reply holds.
    m_reportInterface = m_reportService = false;
    m_reportUser = true;
    RequestHistory(kUserHistory);
    m_reportUser = false;
    // Nothing has been written yet, so a failure here leaves no part of this section in the file.
    if (m_requestFailed) return false;

    auto blank = [&] {
        return WrapReportText(reportFile, kReportBlankLine, CString(), CString(), true);
    };
    // Each write depends on the one before, so the first failure stops the rest and carries
    // through to the return value.
    bool written = WriteReportField(reportFile, kReportOneLine, IDS_REPORT_RULE, 0, true) &&
                   WriteReportField(reportFile, kReportField, IDS_REPORT_HISTORY, 0, true) &&
                   blank() &&
                   WriteReportField(reportFile, kReportField, IDS_REPORT_TOTALS, 0, true);
    const CounterValues& counters = m_reportCopy.counters;
    const struct {
        int labelId;
        unsigned value;
    } totals[] = {
        {IDC_HIST_PAPER_USE_LABEL, FeetFromCounter(counters.paperUseForPrinter)},
        {IDC_HIST_RIBBON_USE_LABEL, FeetFromCounter(counters.ribbonUseForHead)},
        {IDC_HIST_PRINTS_STARTED_LABEL, counters.printsStarted},
        {IDC_HIST_PRINTS_COMPLETED_LABEL, counters.printsCompleted},
        {IDC_HIST_CUTTER_ACTUATIONS_LABEL, counters.cutterActuations},
    };
    for (const auto& total : totals)
        written = written && WrapReportText(reportFile, kReportField, GetDlgItemText(total.labelId),
                                            Number(L"%u", total.value), true);

    // User has no flag because its record is already in m_reportCopy from the read above. It must
    // stay first, since each later read replaces that copy.
    const struct {
        int32_t type;
        bool* reportFlag;
        UINT headingId;
    } sections[] = {
        {kUserHistory, nullptr, IDS_REPORT_USER_ERRORS},
        {kServiceHistory, &m_reportService, IDS_REPORT_SERVICE_ERRORS},
        {kInterfaceHistory, &m_reportInterface, IDS_REPORT_INTERFACE_ERRORS},
    };
    // The loaded text must take an unsigned number, a wide character and four wide strings in that
    // order. The arguments are passed as varargs, which is also why the strings are cast to plain
    // pointers below.
    const CString entryFormat = LoadText(IDS_REPORT_HISTORY_ENTRY);
    for (const auto& section : sections) {
        if (!written) break;
        written = blank();
        if (written && section.reportFlag) {
            *section.reportFlag = true;
            RequestHistory(section.type);
            *section.reportFlag = false;
            // The section ends here, and a report without this history is no whole one.
            if (m_requestFailed) return false;
        }
        written = written &&
                  WriteReportField(reportFile, kReportOneLine, section.headingId, 0, true) &&
                  WriteReportField(reportFile, kReportOneLine, IDS_REPORT_HISTORY_HEADER, 0, false);
        // By now m_reportCopy holds this section's own record, and the same limit applies as in
        // the grid.
        const size_t count = std::min(m_reportCopy.errorCodes.size(), kMaxShownEntries);
        for (size_t i = 0; written && i < count; ++i) {
            const HistoryEntryTexts texts = FormatHistoryEntry(m_reportCopy, i);
            CString line;
            // The format takes the number itself and not its text, so the missing-entry rule of
            // FormatHistoryEntry is repeated here: no number gives 0.
            const unsigned printNumber =
                i < m_reportCopy.printNumbers.size() ? m_reportCopy.printNumbers[i] : 0;
            line.Format(entryFormat, printNumber, texts.plane,
                        static_cast<const wchar_t*>(texts.paperUse),
                        static_cast<const wchar_t*>(texts.ribbonUse),
                        static_cast<const wchar_t*>(texts.code),
                        static_cast<const wchar_t*>(texts.description));
            written = WrapReportText(reportFile, kReportOneLine, line, CString(), true);
        }
        written = written && blank();
    }
    return written;
}
