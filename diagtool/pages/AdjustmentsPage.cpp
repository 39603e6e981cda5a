/*
 * Runs the page that adjusts the cutter and page registration and the matte level, prints a
 * registration test page and writes its section of the service report. The constructor binds
 * controls and messages to handlers; a command posts a request to the task thread, and the answer
 * comes back to this window as a message. A method that needs the answer before it goes on waits
 * until a handler calls CloseWaitDialog. An answered offset write leads to RefreshPage, which
 * reads the printer again. Flags for a running report or matte write change what the handlers do
 * meanwhile.
 */
#include "pages/AdjustmentsPage.h"

#include <commctrl.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "QXImgCnv.h"
#include "app/ErrorTexts.h"
#include "app/Texts.h"
#include "app/Trace.h"
#include "resource.h"
#include "rules/ReportText.h"
#include "rules/StatusPanelDecoding.h"
#include "task/SdkCodes.h"
#include "task/TaskRequests.h"
#include "task/VariantConversions.h"

namespace {

// Timer 1 runs while a reply of the registration print is awaited.
constexpr UINT_PTR kPrintTimer = 1;

// "ERROR: " and the system's text of E_OUTOFMEMORY, as any operation shows it.
CString OutOfMemoryText() {
    CString text;
    text.Format(LoadText(IDS_ERROR_FORMAT),
                static_cast<const wchar_t*>(FormatErrorText(E_OUTOFMEMORY)));
    return text;
}

void Check(HRESULT hr) {
    if (FAILED(hr)) throw ComError(hr);
}

}  // namespace

std::unique_ptr<CTabDialog> MakeAdjustmentsTab(CWnd* owner) {
    return std::make_unique<CAdjustmentsTab>(owner);
}

CAdjustmentsTab::CAdjustmentsTab(CWnd* pOwner) : CTabDialog(IDD_ADJUSTMENTS_TAB, pOwner) {
    // Each handler captures its row by copy, since the loop variable is gone by the time a
    // notification arrives. The copies still point to the same stored text.
    for (OffsetRow row : {CutterRow(), PageRow()}) {
        OnControlNotify(row.edit, EN_CHANGE, [this, row] { OnOffsetChange(row); });
        OnControlNotify(row.edit, EN_KILLFOCUS, [this, row] { OnOffsetKillFocus(row); });
    }
    OnNotifyCode(IDC_ADJ_CUTTER_SPIN, UDN_DELTAPOS,
                 [this](NMHDR* header) { return OnOffsetDelta(CutterRow(), header); });
    OnNotifyCode(IDC_ADJ_PAGE_SPIN, UDN_DELTAPOS,
                 [this](NMHDR* header) { return OnOffsetDelta(PageRow(), header); });
    OnCommandId(IDC_ADJ_UPDATE, [this] { OnUpdate(); });
    OnCommandId(IDC_ADJ_RESTORE, [this] { OnRestore(); });
    OnCommandId(IDC_ADJ_PRINT, [this] { OnPrint(); });
    // The list commits as the platform's drop-down lists do: a click or Enter in the
    // dropped list, or a keyboard move on the closed one. Escape or a click
    // elsewhere leaves the printer's level as it is.
    OnControlNotify(IDC_ADJ_MATTE_LIST, CBN_DROPDOWN, [this] { m_matteChoice.OnDropDown(); });
    OnControlNotify(IDC_ADJ_MATTE_LIST, CBN_SELENDOK, [this] { m_matteChoice.OnSelEndOk(); });
    OnControlNotify(IDC_ADJ_MATTE_LIST, CBN_SELENDCANCEL,
                    [this] { m_matteChoice.OnSelEndCancel(); });
    OnControlNotify(IDC_ADJ_MATTE_LIST, CBN_CLOSEUP, [this] { OnMatteCloseUp(); });
    OnControlNotify(IDC_ADJ_MATTE_LIST, CBN_SELCHANGE, [this] { OnMatteSelChange(); });
    OnMessage(WM_SET_OFFSETS_TASK_DONE, [this](WPARAM w, LPARAM) { return OnSetOffsetsReply(w); });
    OnMessage(WM_GET_OFFSETS_TASK_DONE,
              [this](WPARAM w, LPARAM l) { return OnGetOffsetsReply(w, l); });
    OnMessage(WM_GET_PRINTER_STATUS_TASK_DONE,
              [this](WPARAM w, LPARAM l) { return OnPrinterStatusReply(w, l); });
    OnMessage(WM_PRINT_REGISTRATION_TASK_DONE,
              [this](WPARAM w, LPARAM l) { return OnPrintReply(w, l); });
    OnMessage(WM_GET_JOB_STATUS_TASK_DONE,
              [this](WPARAM w, LPARAM l) { return OnJobStatusReply(w, l); });
    OnMessage(WM_GET_MEDIA_STATUS_TASK_DONE, [this](WPARAM, LPARAM l) { return OnMediaStatus(l); });
    OnMessage(WM_SET_MATTE_LEVEL_TASK_DONE,
              [this](WPARAM w, LPARAM) { return OnSetMatteReply(w); });
    OnMessage(WM_GET_MATTE_LEVEL_TASK_DONE,
              [this](WPARAM w, LPARAM l) { return OnGetMatteReply(w, l); });
    OnMessage(WM_TEMP_OUT_OF_RANGE, [this](WPARAM, LPARAM) {
        m_registrationPrint.OnTempOutOfRange();
        return LRESULT{0};
    });
}

CAdjustmentsTab::~CAdjustmentsTab() {
    if (GetSafeHwnd()) m_printHost.StopPrintTimer();
}

BOOL CAdjustmentsTab::OnInitDialog() {
    CTabDialog::OnInitDialog();
    m_allowedCharacters.LoadString(IDS_ADJ_ALLOWED_CHARACTERS);
    HWND list = ::GetDlgItem(m_hWnd, IDC_ADJ_MATTE_LIST);
    for (const std::wstring& item :
         adjustments::MatteListItems(LoadText(IDS_ADJ_MATTE_DEFAULT).str()))
        ::SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
    ::EnableWindow(list, FALSE);
    // The bases are unknown until the printer has answered.
    EnableWriting(false);
    return TRUE;
}

// Only Update adds to the bases read; Restore writes the factory values whatever
// was read, so it stays available when the read fails.
void CAdjustmentsTab::EnableWriting(bool enable) {
    if (CWnd* button = GetDlgItem(IDC_ADJ_UPDATE)) button->EnableWindow(enable);
}

void CAdjustmentsTab::ClearPage() {
    for (int id : {IDC_CUTTER, IDC_PAGE, IDC_ADJ_CUTTER_BASE, IDC_ADJ_PAGE_BASE})
        SetDlgItemText(id, L"");
    ::SendDlgItemMessageW(m_hWnd, IDC_ADJ_MATTE_LIST, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
}

void CAdjustmentsTab::RefreshPage() {
    // A report reads the printer through this method too, and must not wipe offsets that the user
    // has typed but not applied. Otherwise both fields go back to 0, meaning no change to the
    // base.
    if (!m_writingReport) {
        ClearPage();
        m_cutterText = L"0";
        m_printText = L"0";
        SetDlgItemText(IDC_CUTTER, m_cutterText);
        SetDlgItemText(IDC_PAGE, m_printText);
    }
    if (!IsPrinterSelected()) return;
    // Until the new read arrives nothing may be written relative to the old one.
    m_offsetsRead.known = false;
    EnableWriting(false);
    m_reportRepliesPending = 0;
    // Replies are counted for a report, and just for requests that were posted: two posts give 2,
    // one failed post gives 1, so the wait does not depend on a reply that cannot come.
    for (UINT request : {WM_GET_OFFSETS_TASK, WM_GET_MATTE_LEVEL_TASK})
        if (PostTaskRequest(GetTaskThreadId(), request, m_hWnd) && m_writingReport)
            ++m_reportRepliesPending;
}

void CAdjustmentsTab::OnReadReply(UINT reply) {
    // The report's section needs both reads of the printer now selected: ending the
    // wait at the first would write a matte level left from another printer.
    if (m_reportRepliesPending > 0 && --m_reportRepliesPending > 0) return;
    // With 2 replies pending the first lowers the count to 1 and returns above; the second brings
    // it to 0 and gets here. Outside a report the count is 0 and a reply gets here at once.
    CloseWaitDialog(reply);
}

void CAdjustmentsTab::ResetPage() {
    RefreshPage();
}

void CAdjustmentsTab::OnOffsetChange(const OffsetRow& row) {
    if (!IsWindowVisible()) return;
    const CString typed = GetDlgItemText(row.edit);
    const adjustments::OffsetEdit edit =
        adjustments::FilterOffsetText(row.stored->str(), typed.str());
    if (edit.stored == typed.str() && !edit.alert) {
        *row.stored = CString(edit.stored);
        return;
    }
    *row.stored = CString(edit.stored);
    if (edit.alert) {
        ShowPageMessage(CString(), MSGKIND_CLEAR);
        CString text;
        text.Format(LoadText(row.rangeMessage), adjustments::kOffsetMin, adjustments::kOffsetMax);
        ShowPageMessage(text, MSGKIND_ALERT);
    }
    // The stored text was changed first, because SetWindowTextW raises EN_CHANGE and so runs this
    // method again, which then finds field and stored text equal. Setting the text also moves the
    // caret to the start, hence the move to the end.
    HWND edit_ = ::GetDlgItem(m_hWnd, row.edit);
    ::SetWindowTextW(edit_, *row.stored);
    const int end = row.stored->GetLength();
    ::SendMessageW(edit_, EM_SETSEL, static_cast<WPARAM>(end), end);
}

void CAdjustmentsTab::OnOffsetKillFocus(const OffsetRow& row) {
    const std::wstring text = adjustments::OffsetTextOnKillFocus(row.stored->str());
    if (text == row.stored->str()) return;
    *row.stored = CString(text);
    SetDlgItemText(row.edit, *row.stored);
}

// The step starts from the stored text and not from the spin control's own position. When the
// rules give no text the field stays as it is. Returning 0 lets the control move its position.
LRESULT CAdjustmentsTab::OnOffsetDelta(const OffsetRow& row, NMHDR* header) {
    const auto* change = reinterpret_cast<const NMUPDOWN*>(header);
    if (const auto text = adjustments::OffsetTextAfterDelta(row.stored->str(), change->iDelta)) {
        *row.stored = CString(*text);
        SetDlgItemText(row.edit, *row.stored);
    }
    return 0;
}

void CAdjustmentsTab::OnUpdate() {
    if (!StartPrinterCommand()) return;
    // The fields hold changes relative to the bases, not new settings: a base of 3 and a typed 2
    // ask for 5. A refusal shows its reason and nothing is sent to the printer.
    const adjustments::RegistrationUpdate update = adjustments::ComputeRegistrationUpdate(
        m_offsetsRead, GetDlgItemText(IDC_CUTTER).str(), GetDlgItemText(IDC_PAGE).str());
    switch (update.refusal) {
        case adjustments::UpdateRefusal::kNoOffsets:
            ShowPageMessageId(IDS_ADJ_NO_OFFSETS, MSGKIND_INFO);
            return;
        case adjustments::UpdateRefusal::kBaseUnknown:
            ShowPageMessageId(IDS_ADJ_BASE_UNKNOWN, MSGKIND_ALERT);
            return;
        case adjustments::UpdateRefusal::kOutOfRange:
            ShowPageMessageId(IDS_ADJ_OFFSET_TOO_LARGE, MSGKIND_ALERT);
            return;
        case adjustments::UpdateRefusal::kNone:
            break;
    }
    WriteOffsets(update.cutter, update.print, IDS_ADJ_OFFSETS_APPLIED);
}

void CAdjustmentsTab::OnRestore() {
    if (!StartPrinterCommand()) return;
    WriteOffsets(adjustments::kFactoryCutter, adjustments::kFactoryPrint,
                 IDS_ADJ_DEFAULTS_RESTORED);
}

void CAdjustmentsTab::WriteOffsets(int16_t cutter, int16_t print, UINT successMessage) {
    OffsetSettings offsets{};
    offsets.cutterRegistration = cutter;
    offsets.pageRegistration = print;
    // Kept for OnSetOffsetsReply, since the write has merely been queued when this method returns.
    // Update and Restore share that reply and differ in this text.
    m_successMessage = successMessage;
    // A second write before the first has answered would be based on old bases.
    if (PostTaskRequest<WM_SET_OFFSETS_TASK>(GetTaskThreadId(), m_hWnd, offsets))
        EnableWriting(false);
}

// Reads the printer again after a failure as well, because the write disabled Update and a
// successful read is what enables it. The same refresh sets the fields to 0, so a second Update
// does not add the same change twice.
LRESULT CAdjustmentsTab::OnSetOffsetsReply(WPARAM failed) {
    if (failed == 0 && m_successMessage != 0) ShowPageMessageId(m_successMessage, MSGKIND_SUCCESS);
    RefreshPage();
    return 0;
}

LRESULT CAdjustmentsTab::OnGetOffsetsReply(WPARAM failed, LPARAM offsets) {
    const auto* read = reinterpret_cast<const OffsetSettings*>(offsets);
    if (failed != 0 || read == nullptr) {
        m_offsetsReadFailed = true;
        m_offsetsRead = {};
    } else {
        m_offsetsRead = {true, read->cutterRegistration, read->pageRegistration};
        m_offsetsReadFailed = false;
        // The bases are displayed unless a report reads them while the page is hidden; a normal
        // refresh of a hidden page still fills them in.
        if (!(m_writingReport && !IsWindowVisible())) {
            CString text;
            text.Format(L"%i", static_cast<int>(m_offsetsRead.cutter));
            SetDlgItemText(IDC_ADJ_CUTTER_BASE, text);
            text.Format(L"%i", static_cast<int>(m_offsetsRead.print));
            SetDlgItemText(IDC_ADJ_PAGE_BASE, text);
        }
        EnableWriting(true);
    }
    OnReadReply(WM_GET_OFFSETS_TASK_DONE);
    return 0;
}

void CAdjustmentsTab::OnPrint() {
    if (!StartPrinterCommand()) return;
    AfxGetApp()->EnableWaitCursor(true);
    // 255 marks a state that was not obtained. Set before the query, it keeps the state of an
    // earlier print from being used when the request cannot be posted or no reply comes within 30
    // seconds.
    m_printerState = 255;
    if (PostTaskRequest(GetTaskThreadId(), WM_GET_PRINTER_STATUS_TASK, m_hWnd))
        WaitFor(WM_GET_PRINTER_STATUS_TASK_DONE, 30000);
    do {
        if (!adjustments::CanPrintInState(m_printerState)) {
            const UINT nameId = PrinterStateTextId(static_cast<uint32_t>(m_printerState));
            CString text;
            text.Format(
                LoadText(IDS_CANNOT_PRINT_IN_STATE),
                static_cast<const wchar_t*>(nameId ? LoadText(nameId) : CString(L"[UNKNOWN]")));
            ShowPageMessage(text, MSGKIND_ALERT);
            break;
        }
        // A field other than "0" holds a change that the printer has not been given, so the test
        // page would show the old registration. The texts are compared as they stand, and an empty
        // field is refused too.
        if (GetDlgItemText(IDC_CUTTER).str() != L"0" || GetDlgItemText(IDC_PAGE).str() != L"0") {
            ShowPageMessageId(IDS_ADJ_OFFSETS_NOT_APPLIED, MSGKIND_ALERT);
            break;
        }
        ShowPageMessageId(IDS_ADJ_PRINTING, MSGKIND_INFO);
        m_printRecord.Reset();
        m_printRecord.sourceId = IDR_REGISTRATION_TEST_PAGE;
        if (!GetImageData(m_printRecord)) {
            ShowPageMessageId(IDS_ADJ_PRINT_FAILED, MSGKIND_ERROR);
            break;
        }
        try {
            m_printRecord.cutList = adjustments::RegistrationCutList();
        } catch (const std::bad_alloc&) {
            // The print fails as any operation out of memory does.
            ShowPageMessage(OutOfMemoryText(), MSGKIND_ERROR);
            break;
        }
        m_printRecord.useCutList = 0xFFFF;
        // Begin precedes the post so that the print counts as running before its first reply is
        // handled: OnJobStatusReply drops replies while Printing() is false. A failed post takes
        // it back with Abandon.
        m_registrationPrint.Begin();
        if (!PostTaskRequest<WM_PRINT_REGISTRATION_TASK>(GetTaskThreadId(), m_hWnd,
                                                         m_printRecord)) {
            m_registrationPrint.Abandon();
            ShowPageMessage(OutOfMemoryText(), MSGKIND_ERROR);
            break;
        }
        // The print's own rules end this wait from the job's progress
        // (CloseWaitDialog()); no other reply does.
        WaitFor(WM_PRINT_REGISTRATION_TASK_DONE, adjustments::kPrintTimeoutMs);
    } while (false);
    AfxGetApp()->EnableWaitCursor(false);
}

LRESULT CAdjustmentsTab::OnPrinterStatusReply(WPARAM failed, LPARAM state) {
    const auto* value = reinterpret_cast<const int32_t*>(state);
    m_printerState = failed == 0 && value ? *value : 255;
    CloseWaitDialog(WM_GET_PRINTER_STATUS_TASK_DONE);
    return 0;
}

// GetTickCount wraps to 0 after about 49.7 days, so times from here need comparing by unsigned
// difference. A clock in m_clock takes its place.
uint32_t CAdjustmentsTab::PrintHost::NowMs() {
    return m_page.m_clock ? m_page.m_clock() : ::GetTickCount();
}

void CAdjustmentsTab::PrintHost::StartPrintTimer(uint32_t millis) {
    m_page.SetTimer(kPrintTimer, millis);
    m_page.m_printTimerRunning = true;
}

// The flag turns a second call into a no-op, so the destructor can call this without knowing
// whether a print is under way.
void CAdjustmentsTab::PrintHost::StopPrintTimer() {
    if (m_page.m_printTimerRunning) m_page.KillTimer(kPrintTimer);
    m_page.m_printTimerRunning = false;
}

void CAdjustmentsTab::PrintHost::PostJobStatus() {
    PostTaskRequest<WM_GET_JOB_STATUS_TASK>(m_page.GetTaskThreadId(), m_page.m_hWnd,
                                            m_page.m_printRecord);
}

void CAdjustmentsTab::PrintHost::RequestMediaStatus() {
    PostTaskRequest(m_page.GetTaskThreadId(), WM_GET_MEDIA_STATUS_TASK, nullptr);
}

void CAdjustmentsTab::PrintHost::ShowMessage(int textId, int kind) {
    m_page.ShowPageMessageId(static_cast<UINT>(textId), static_cast<MessageKind>(kind));
}

LRESULT CAdjustmentsTab::OnPrintReply(WPARAM failed, LPARAM record) {
    const auto* reply = reinterpret_cast<const PrintJobRecord*>(record);
    const bool success = failed == 0 && reply != nullptr;
    // The id goes into the record before the print rules hear of the success, because
    // PostJobStatus, through which they ask for the job's status, sends this record.
    if (success) m_printRecord.jobId = reply->jobId;
    m_registrationPrint.OnPrintReply(success);
    return 0;
}

LRESULT CAdjustmentsTab::OnJobStatusReply(WPARAM failed, LPARAM record) {
    // A status that arrives after the print has ended is dropped, so it changes neither the record
    // nor the print rules.
    if (!m_registrationPrint.Printing()) return 0;
    const auto* reply = reinterpret_cast<const PrintJobRecord*>(record);
    // Three fields are copied and not the whole record, which keeps the job id and the image
    // planes here. When no record came, the rules get the last known status and progress, marked
    // as failed.
    if (reply) {
        m_printRecord.jobStatus = reply->jobStatus;
        m_printRecord.printingProgress = reply->printingProgress;
        m_printRecord.copyPrinting = reply->copyPrinting;
    }
    m_registrationPrint.OnJobStatus(failed == 0 && reply != nullptr, m_printRecord.jobStatus,
                                    m_printRecord.printingProgress);
    return 0;
}

void CAdjustmentsTab::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent != kPrintTimer) {
        CTabDialog::OnTimer(nIDEvent);
        return;
    }
    m_registrationPrint.OnTimer();
}

// Loads the image resource named by sourceId through a COM converter and lays its three colour
// planes one after another into a single byte array. The image is cropped or zero-filled to the
// page size held in the record. An exception at any step ends in the clearing at the bottom, so no
// half-filled picture stays in the record.
bool CAdjustmentsTab::GetImageData(PrintJobRecord& record) {
    try {
        vrk::ComPtr<IQXImageRaw> converter;
        Check(CoCreateInstance(CLSID_QXImageRaw, nullptr, CLSCTX_ALL, IID_IQXImageRaw,
                               converter.putVoid()));
        CString name;
        // The "#" form makes FindResourceW read the digits as a numeric id: source 130 becomes
        // "#130". Type 10 is RT_RCDATA.
        name.Format(L"#%u", static_cast<unsigned>(record.sourceId));
        if (!::FindResourceW(::GetModuleHandleW(nullptr), name, MAKEINTRESOURCEW(10))) {
            AfxMessageBox(IDS_ADJ_IMAGE_MISSING);
            return false;
        }
        record.imagePlanes.clear();
        Check(converter->OpenResource(record.sourceId));
        Check(converter->put_Planar(VARIANT_FALSE));
        long rows = 0;
        Check(converter->get_Height(&rows));
        vrk::Variant planes[3];
        for (long plane = 0; plane < 3; ++plane)
            Check(converter->GetPlane(plane, 0, rows, planes[plane].get()));
        long height = 0, width = 0;
        Check(converter->get_Height(&height));
        Check(converter->get_Width(&width));
        record.imageHeight = height;
        record.imageWidth = width;

        // One byte per pixel and plane: a page 100 wide and 50 high takes 5000 bytes a plane and
        // 15000 in all, and slot 2 starts at byte 10000.
        const size_t pageBytes = size_t(record.pageWidth) * size_t(record.pageHeight);
        SAFEARRAY* array = nullptr;
        Check(CreateVariantArray(&record.imagePlanes, VT_UI1, static_cast<ULONG>(pageBytes * 3),
                                 &array));
        {
            // The lock ends with this block, before the record is handed on. On an exception it is
            // released before the handler clears imagePlanes, which matters because a locked array
            // cannot be destroyed.
            const vrk::SafeArrayDataLock target(array);
            Check(target.result());
            uint8_t* destination = target.data<uint8_t>();
            std::memset(destination, 0, pageBytes * 3);
            const long copyRows = std::min<long>(height, record.pageHeight);
            // An image 120 wide on a page 100 wide copies 100 bytes a row, yet rows start 120
            // bytes apart in the source and 100 apart in the target. A smaller image leaves the
            // zeros from memset to its right and below it.
            const long copyBytes = std::min<long>(width, record.pageWidth);
            // Blue, green, red: the order the printer takes the planes in.
            for (int slot = 0; slot < 3; ++slot) {
                SAFEARRAY* source = GetVariantArray(*planes[2 - slot].get());
                if (!source) throw ComError(E_INVALIDARG);
                const vrk::SafeArrayDataLock plane(source);
                Check(plane.result());
                const uint8_t* bytes = plane.data<const uint8_t>();
                const ULONG available = source->rgsabound[0].cElements;
                for (long row = 0; row < copyRows; ++row) {
                    // Stops before a row that would run past the source plane. With 100 bytes a
                    // row and 250 available, rows 0 and 1 are copied; row 2 would need 300 and
                    // stays zero.
                    if (size_t(row) * size_t(width) + size_t(copyBytes) > available) break;
                    std::memcpy(
                        destination + slot * pageBytes + size_t(row) * size_t(record.pageWidth),
                        bytes + size_t(row) * size_t(width), size_t(copyBytes));
                }
            }
        }
        Check(converter->Close());
        return true;
    } catch (const ComError& error) {
        DIAG_TRACE(L"ERROR: GetImageData(): %s\n",
                   static_cast<const wchar_t*>(FormatErrorText(error.Error())));
    } catch (const std::exception&) {
        DIAG_TRACE(L"ERROR: GetImageData(): [UNKNOWN]\n");
    }
    record.imagePlanes.clear();
    return false;
}

LRESULT CAdjustmentsTab::OnMediaStatus(LPARAM media) {
    const auto* status = reinterpret_cast<const MediaStatus*>(media);
    if (status)
        ::EnableWindow(::GetDlgItem(m_hWnd, IDC_ADJ_MATTE_LIST),
                       adjustments::MatteListEnabled(status->markingMedia));
    return 0;
}

CString CAdjustmentsTab::SelectedMatteItem() const {
    const int selected =
        static_cast<int>(::SendDlgItemMessageW(m_hWnd, IDC_ADJ_MATTE_LIST, CB_GETCURSEL, 0, 0));
    if (selected < 0) return CString();
    // CB_GETLBTEXT is given no buffer size, so the list's texts must stay within 31 characters and
    // the terminator.
    wchar_t item[32] = {};
    ::SendDlgItemMessageW(m_hWnd, IDC_ADJ_MATTE_LIST, CB_GETLBTEXT, static_cast<WPARAM>(selected),
                          reinterpret_cast<LPARAM>(item));
    return CString(item);
}

// Puts the selection back on the level the printer is known to have, or on nothing when that is
// unknown. The exact search keeps "1" from finding "10". CB_SETCURSEL sends no CBN_SELCHANGE, so
// this does not lead back into OnMatteSelChange.
void CAdjustmentsTab::ShowPrinterMatte() {
    HWND list = ::GetDlgItem(m_hWnd, IDC_ADJ_MATTE_LIST);
    const LRESULT found =
        m_printerMatteItem.IsEmpty()
            ? CB_ERR
            : ::SendMessageW(
                  list, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                  reinterpret_cast<LPARAM>(static_cast<const wchar_t*>(m_printerMatteItem)));
    ::SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(found == CB_ERR ? -1 : found), 0);
}

BOOL CAdjustmentsTab::PreTranslateMessage(MSG* pMsg) {
    if (GetSafeHwnd()) m_matteChoice.OnKey(*pMsg, ::GetDlgItem(m_hWnd, IDC_ADJ_MATTE_LIST));
    return CTabDialog::PreTranslateMessage(pMsg);
}

void CAdjustmentsTab::OnMatteCloseUp() {
    // Browsing the dropped list has already moved the selection, so closing it without a choice
    // must put the printer's level back.
    if (m_matteChoice.TakeChoice())
        WriteSelectedMatte();
    else
        ShowPrinterMatte();
}

// A move of the closed list by the keyboard is a choice. While the list is dropped
// the moves only browse, and the change that follows a choice in the dropped list
// finds the level written already.
void CAdjustmentsTab::OnMatteSelChange() {
    if (m_matteWriting ||
        ::SendDlgItemMessageW(m_hWnd, IDC_ADJ_MATTE_LIST, CB_GETDROPPEDSTATE, 0, 0))
        return;
    const CString item = SelectedMatteItem();
    if (!item.IsEmpty() && item != m_printerMatteItem) WriteSelectedMatte();
}

void CAdjustmentsTab::WriteSelectedMatte() {
    const CString item = SelectedMatteItem();
    // The flag blocks a second write while WaitFor below still lets messages through, for instance
    // a key pressed on the list.
    if (item.IsEmpty() || m_matteWriting) return;
    const CString defaultText = LoadText(IDS_ADJ_MATTE_DEFAULT);
    m_matteText = item == defaultText ? CString(L"0") : item;
    m_matteLevel = adjustments::MatteLevelFromItem(item.str(), defaultText.str());
    m_matteItemSent = item;
    m_matteWriting = true;
    // The level travels as one byte, so a negative one goes in two's complement: -1 becomes 255.
    // OnGetMatteReply reads a level back as a signed byte to match.
    if (PostTaskRequest<WM_SET_MATTE_LEVEL_TASK>(GetTaskThreadId(), m_hWnd,
                                                 static_cast<BYTE>(m_matteLevel & 0xFF)))
        WaitFor(WM_SET_MATTE_LEVEL_TASK_DONE, 30000);
    m_matteWriting = false;
    // Keys pressed on the list during the wait chose nothing that was written.
    ShowPrinterMatte();
}

LRESULT CAdjustmentsTab::OnSetMatteReply(WPARAM failed) {
    if (failed != 0) {
        m_printerMatteItem.Empty();
        ShowPrinterMatte();
    } else {
        m_printerMatteItem = m_matteItemSent;
        ShowPrinterMatte();
        ShowPageMessage(GetDlgItemText(IDC_ADJ_MATTE_GROUP) + CString(L": ") + m_matteItemSent,
                        MSGKIND_SUCCESS);
    }
    CloseWaitDialog(WM_SET_MATTE_LEVEL_TASK_DONE);
    return 0;
}

LRESULT CAdjustmentsTab::OnGetMatteReply(WPARAM failed, LPARAM level) {
    HWND list = ::GetDlgItem(m_hWnd, IDC_ADJ_MATTE_LIST);
    const auto* value = reinterpret_cast<const int8_t*>(level);
    if (failed != 0 || value == nullptr) {
        m_printerMatteItem.Empty();
        ::SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    } else {
        m_matteText =
            CString(adjustments::MatteLevelText(*value, LoadText(IDS_ADJ_MATTE_DEFAULT).str()));
        ::SendMessageW(list, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                       reinterpret_cast<LPARAM>(static_cast<const wchar_t*>(m_matteText)));
        // A level outside the list selects nothing rather than a near one.
        const int selected = static_cast<int>(::SendMessageW(list, CB_GETCURSEL, 0, 0));
        // CB_SELECTSTRING matches the beginning of an entry, so "1" can select "10", and when
        // nothing matches it leaves the earlier selection in place. Comparing the whole text below
        // catches both.
        wchar_t item[32] = {};
        if (selected >= 0)
            ::SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(selected),
                           reinterpret_cast<LPARAM>(item));
        if (selected >= 0 && CString(item) != m_matteText)
            ::SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
        // Taken from the list, so it is empty for a level that the list lacks, while m_matteText
        // still holds that level for the report.
        m_printerMatteItem = SelectedMatteItem();
    }
    OnReadReply(WM_GET_MATTE_LEVEL_TASK_DONE);
    return 0;
}

// Reads the printer anew and reports the bases it returns, not the typed fields. The failure mark
// is set beforehand, so a missing printer, a failed post or a timeout of the offsets read returns
// false. A matte level that did not arrive leaves its text empty and does not fail the section.
bool CAdjustmentsTab::WriteReportSection(FILE* reportFile) {
    m_writingReport = true;
    m_offsetsReadFailed = true;
    // A level that is not read now is no level of this printer.
    m_matteText.Empty();
    if (IsPrinterSelected()) {
        m_waitDialog.SetTimeout(30000);
        m_waitDialog.SetShowWaitCursor(true);
        RefreshPage();
        // The modal wait keeps messages flowing, so the replies reach their handlers, and
        // OnReadReply ends it with the last one. With nothing posted there is no reply to end it,
        // hence the test.
        if (m_reportRepliesPending > 0) m_waitDialog.DoModal();
    }
    m_reportRepliesPending = 0;
    m_writingReport = false;
    if (m_offsetsReadFailed) return false;
    CString cutter, print;
    cutter.Format(L"%i", static_cast<int>(m_offsetsRead.cutter));
    print.Format(L"%i", static_cast<int>(m_offsetsRead.print));
    // The chain stops at the first line that cannot be written; the lines before it stay in the
    // file.
    return WriteReportField(reportFile, kReportOneLine, IDS_REPORT_RULE, 0, true) &&
           WriteReportField(reportFile, kReportField, IDS_REPORT_ADJUSTMENTS, 0, true) &&
           WrapReportText(reportFile, kReportBlankLine, CString(), CString(), true) &&
           WriteReportControls(reportFile, kReportField, GetDlgItem(IDC_ADJ_REGISTRATION_GROUP),
                               nullptr, true) &&
           WrapReportText(reportFile, kReportField, GetDlgItemText(IDC_ADJ_CUTTER_LABEL), cutter,
                          true) &&
           WrapReportText(reportFile, kReportField, GetDlgItemText(IDC_ADJ_PAGE_LABEL), print,
                          true) &&
           WrapReportText(reportFile, kReportBlankLine, CString(), CString(), true) &&
           WrapReportText(reportFile, kReportField, GetDlgItemText(IDC_ADJ_MATTE_LABEL),
                          m_matteText, true) &&
           WrapReportText(reportFile, kReportBlankLine, CString(), CString(), true);
}
