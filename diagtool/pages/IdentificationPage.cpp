/*
 * Fetches the printer's identification strings from the task thread, keeps them in m_printerIds
 * and shows or reports them through one table of fields. RefreshPage posts the request and waits,
 * while OnPrinterIdsReply stores the result and ends the wait. The report uses the same refresh
 * and then writes from the stored record, so it doesn't depend on what the edits show.
 */
#include "pages/IdentificationPage.h"

#include <iterator>

#include "dialogs/SerialNumberDlg.h"
#include "main/TallwindDiagToolTabCtrl.h"
#include "resource.h"
#include "rules/ReportText.h"
#include "task/TaskRequests.h"

namespace {

// Value edit and label of each PrinterIDs string, in the record's order.
struct IdField {
    int valueId;
    int labelId;
    // A pointer to member, so that one loop can pick the matching string out of whichever record
    // it is given.
    CString PrinterIDs::*value;
};

// Clearing, showing and reporting all walk this table, so a new string needs only a row here. The
// row order is also the order of the report's lines.
constexpr IdField kIdFields[] = {
    {IDC_ID_PRINTER_SN, IDC_ID_PRINTER_SN_LABEL, &PrinterIDs::printerSerialNumber},
    {IDC_ID_HEAD_SN, IDC_ID_HEAD_SN_LABEL, &PrinterIDs::headSerialNumber},
    {IDC_ID_FEE, IDC_ID_FEE_LABEL, &PrinterIDs::feeVersion},
    {IDC_ID_DSP, IDC_ID_DSP_LABEL, &PrinterIDs::dspVersion},
    {IDC_ID_ENGINE, IDC_ID_ENGINE_LABEL, &PrinterIDs::engineVersion},
    {IDC_ID_SYSTEM_INTERFACE, IDC_ID_SYSTEM_INTERFACE_LABEL, &PrinterIDs::systemInterfaceVersion},
    {IDC_ID_HEAD_LOAD, IDC_ID_HEAD_LOAD_LABEL, &PrinterIDs::headLoadControllerVersion},
    {IDC_ID_RESET_CONTROLLER, IDC_ID_RESET_CONTROLLER_LABEL, &PrinterIDs::resetControllerVersion},
};
// The number of leading rows that hold serial numbers. The report puts a blank line after them, so
// this has to change if such a row is added or moved.
constexpr size_t kSerialNumberFields = 2;

}  // namespace

std::unique_ptr<CTabDialog> MakeIdentificationTab(CWnd* owner) {
    return std::make_unique<CIdentificationTab>(owner);
}

CIdentificationTab::CIdentificationTab(CWnd* pOwner) : CTabDialog(IDD_IDENTIFICATION_TAB, pOwner) {
    OnMessage(WM_GET_PRINTER_IDS_TASK_DONE,
              [this](WPARAM wParam, LPARAM lParam) { return OnPrinterIdsReply(wParam, lParam); });
    OnCommandId(IDC_ID_EDIT_SERIAL, [this] { OnEditSerialNumber(); });
}

BOOL CIdentificationTab::OnInitDialog() {
    CTabDialog::OnInitDialog();
    if (CWnd* edit = GetDlgItem(IDC_ID_EDIT_SERIAL)) {
        edit->ShowWindow(SW_HIDE);
        edit->EnableWindow(FALSE);
    }
    return TRUE;
}

BOOL CIdentificationTab::PreTranslateMessage(MSG* pMsg) {
    return CTabDialog::PreTranslateMessage(pMsg);
}

void CIdentificationTab::ClearPage() {
    for (const IdField& field : kIdFields) SetDlgItemText(field.valueId, L"");
}

// The edits are emptied before the request, so a read that fails or times out after 30000 ms
// leaves them blank.
void CIdentificationTab::RefreshPage() {
    ClearPage();
    if (!IsPrinterSelected()) return;
    if (!PostTaskRequest(GetTaskThreadId(), WM_GET_PRINTER_IDS_TASK, m_hWnd) ||
        WaitFor(WM_GET_PRINTER_IDS_TASK_DONE, 30000) != IDOK) {
        // No answer is no identification: a report must not pass off the last
        // read as the printer's present one.
        m_printerIds = PrinterIDs{};
        m_requestFailed = true;
    }
}

// The page has no selection of its own to put back, so a reset is just a new read.
void CIdentificationTab::ResetPage() {
    RefreshPage();
}

LRESULT CIdentificationTab::OnPrinterIdsReply(WPARAM failed, LPARAM printerIds) {
    const auto* ids = reinterpret_cast<const PrinterIDs*>(printerIds);
    if (failed != 0 || !ids) {
        m_printerIds = PrinterIDs{};
        m_requestFailed = true;
    } else {
        m_printerIds = *ids;
        m_requestFailed = false;
        // A report run while the page is hidden stores the strings without touching the edits; a
        // report on the visible page updates them as an ordinary refresh does.
        if (!(m_reportInProgress && !IsWindowVisible())) ShowPrinterIDs();
    }
    // The record and the failure flag are both set by now, which matters because the waiting
    // RefreshPage, and after it the report, continue from here.
    CloseWaitDialog(WM_GET_PRINTER_IDS_TASK_DONE);
    return 0;
}

void CIdentificationTab::ShowPrinterIDs() {
    for (const IdField& field : kIdFields) SetDlgItemText(field.valueId, m_printerIds.*field.value);
}

void CIdentificationTab::OnEditSerialNumber() {
    if (!StartPrinterCommand()) return;
    // The dialog starts from the serial number in the edit, which is blank if the last read
    // failed.
    CSerialNumberDlg dialog(CSerialNumberDlg::kEditMode, GetDlgItemText(IDC_ID_PRINTER_SN));
    if (dialog.DoModal() != IDOK) return;
    // The host is asked to open the printer under the number the dialog returns. A page without a
    // host does nothing more.
    if (TabPageHost* host = GetHost()) host->OpenSelectedPrinter(dialog.GetSerialNumber());
}

bool CIdentificationTab::WriteReportSection(FILE* reportFile) {
    // The reply arrives inside RefreshPage, so the flag needs to be set only around that call.
    m_reportInProgress = true;
    RefreshPage();
    m_reportInProgress = false;
    // Checked before the first write, so a failed read adds nothing to the report.
    if (m_requestFailed) return false;

    bool written = WriteReportField(reportFile, kReportOneLine, IDS_REPORT_RULE, 0, true) &&
                   WriteReportField(reportFile, kReportField, IDS_REPORT_IDENTIFICATION, 0, true) &&
                   WrapReportText(reportFile, kReportBlankLine, CString(), CString(), true);
    for (size_t i = 0; written && i < std::size(kIdFields); ++i) {
        const IdField& field = kIdFields[i];
        written = WrapReportText(reportFile, kReportField, GetDlgItemText(field.labelId),
                                 m_printerIds.*field.value, true);
        // With two serial numbers and eight rows, blank lines follow the second and the eighth,
        // setting the serial numbers apart from the versions and closing the section.
        if (written && (i + 1 == kSerialNumberFields || i + 1 == std::size(kIdFields)))
            written = WrapReportText(reportFile, kReportBlankLine, CString(), CString(), true);
    }
    return written;
}
