/*
 * Turns button presses on a page into printer mechanism tests. A typical handler checks that a
 * printer is selected, notes the command in m_marks, posts a request to the task thread and waits;
 * the reply comes back as a window message whose handler ends the wait, releases the button and
 * shows the result. The pressed buttons also record how the mechanism was left, and RefreshPage
 * reads them to bring it to rest. m_mediaInDoubt blocks staging and parking until an eject passes
 * or RestorePrinter runs. A modal dialog repeats stage and eject-and-cut, applying the views that
 * its run object returns.
 */
#include "pages/TestsPage.h"

#include <commctrl.h>

#include <array>

#include "app/Trace.h"
#include "dialogs/ResetPrinterDlg.h"
#include "resource.h"
#include "task/TaskRequests.h"

using namespace teststab;

namespace {

// The paper moved by hand stops by itself after PrinterMarks::kPaperGuardMillis.
constexpr UINT_PTR kPaperGuardTimer = 1;
constexpr std::array<int, 4> kCams{kCamLoading, kCamInterm, kCamPrinting, kCamCutting};
constexpr std::array<int, 4> kRibbonAdvance{kYellow, kMagenta, kCyan, kLaminate};
// The stop button must stay in the middle of this row and the next: SetTransportRow takes row[1]
// as "not running".
constexpr std::array<int, 3> kPaperRow{kPaperRev, kPaperOff, kPaperFwd};
constexpr std::array<int, 3> kRibbonRow{kRibbonRev, kRibbonOff, kRibbonFwd};
// Every button that moves the mechanism by itself, beside the transports.
constexpr std::array<int, 14> kMechanismButtons{
    kCamLoading,    kCamInterm, kCamPrinting,   kCamCutting, kStage,   kPark, kEjectAndCut,
    kStageEjectCut, kActuate,   kAdvanceAndCut, kYellow,     kMagenta, kCyan, kLaminate};
// Partners must stay side by side, starting at an even index, because OnMechanism finds the other
// button of a pair by flipping the lowest bit of the index.
constexpr std::array<int, 8> kTwoButtonRows{kFanOn,   kFanOff,   kPowerOn, kPowerOff,
                                            kReadyOn, kReadyOff, kErrorOn, kErrorOff};

bool IsIn(const auto& ids, int id) {
    for (int candidate : ids)
        if (candidate == id) return true;
    return false;
}

// After these moves the page can no longer tell where the media lies, so OnMechanism sets
// m_mediaInDoubt for them. OnAdvanceAndCut sets the flag itself, as it does not go through
// OnMechanism.
bool MovesMediaByItself(int control) {
    return IsIn(kPaperRow, control) || IsIn(kRibbonRow, control) || IsIn(kRibbonAdvance, control);
}

}  // namespace

std::unique_ptr<CTabDialog> MakeTestsTab(CWnd* owner) {
    return std::make_unique<CTestsTab>(owner);
}

CTestsTab::CTestsTab(CWnd* pOwner) : CTabDialog(IDD_TESTS_TAB, pOwner) {
    for (int id : {kHeatNormal, kHeatOff, kHeatHigh}) OnCommandId(id, [this, id] { OnHeat(id); });
    for (int id : kTwoButtonRows) OnCommandId(id, [this, id] { OnMechanism(id); });
    for (int id : kPaperRow) OnCommandId(id, [this, id] { OnMechanism(id); });
    for (int id : kRibbonRow) OnCommandId(id, [this, id] { OnMechanism(id); });
    for (int id : kCams) OnCommandId(id, [this, id] { OnCamOrRibbonAdvance(id, true); });
    for (int id : kRibbonAdvance) OnCommandId(id, [this, id] { OnCamOrRibbonAdvance(id, false); });
    // OnMechanism can return before anything is posted, and then no reply would release the
    // button, so it is released here in every case.
    OnCommandId(kActuate, [this] {
        OnMechanism(kActuate);
        SetPressed(kActuate, false);
    });
    OnCommandId(kStage, [this] { OnStage(); });
    OnCommandId(kPark, [this] { OnPark(); });
    OnCommandId(kEjectAndCut, [this] { OnEjectAndCut(); });
    OnCommandId(kAdvanceAndCut, [this] { OnAdvanceAndCut(); });
    OnCommandId(kStageEjectCut, [this] { OnStageEjectCut(); });
    for (int id : {kSheetsEdit, kSizeEdit, kRepeatsEdit}) {
        OnControlNotify(id, EN_CHANGE, [this, id] { OnNumberChange(id); });
        OnControlNotify(id, EN_KILLFOCUS, [this, id] { OnNumberKillFocus(id); });
    }
    OnNotifyCode(kSheetsSpin, UDN_DELTAPOS,
                 [this](NMHDR* h) { return OnNumberDelta(kSheetsEdit, h); });
    OnNotifyCode(kSizeSpin, UDN_DELTAPOS, [this](NMHDR* h) { return OnNumberDelta(kSizeEdit, h); });
    OnNotifyCode(kRepeatsSpin, UDN_DELTAPOS,
                 [this](NMHDR* h) { return OnNumberDelta(kRepeatsEdit, h); });
    OnMessage(WM_MOTOR_CMD_TASK_DONE, [this](WPARAM w, LPARAM l) { return OnMotorReply(w, l); });
    OnMessage(WM_HEAD_TEMP_TASK_DONE, [this](WPARAM w, LPARAM l) { return OnHeatReply(w, l); });
    OnMessage(WM_STAGE_MEDIA_TASK_DONE, [this](WPARAM w, LPARAM) { return OnStageReply(w); });
    OnMessage(WM_EJECT_AND_CUT_TASK_DONE, [this](WPARAM w, LPARAM) { return OnEjectReply(w); });
    OnMessage(WM_CUT_TEST_TASK_DONE, [this](WPARAM w, LPARAM) { return OnCutTestReply(w); });
    OnMessage(WM_TAB_RESTORE_PRINTER, [this](WPARAM, LPARAM) {
        RestorePrinter();
        return LRESULT{0};
    });
}

// Killing the timer needs the window, so the guard is stopped only while the handle still exists.
CTestsTab::~CTestsTab() {
    if (GetSafeHwnd()) StopPaperGuard();
}

BOOL CTestsTab::OnInitDialog() {
    CTabDialog::OnInitDialog();
    m_allowedCharacters.LoadString(IDS_TESTS_ALLOWED_CHARACTERS);
    return TRUE;
}

bool CTestsTab::Pressed(int id) const {
    return ::SendDlgItemMessageW(m_hWnd, id, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void CTestsTab::SetPressed(int id, bool pressed) {
    ::SendDlgItemMessageW(m_hWnd, id, BM_SETCHECK, pressed ? BST_CHECKED : BST_UNCHECKED, 0);
}

void CTestsTab::Enable(int id, bool enable) {
    ::EnableWindow(::GetDlgItem(m_hWnd, id), enable ? TRUE : FALSE);
}

// Pass the id of a button that has already toggled itself down, and it is released when no printer
// is selected; 0 means there is no such button.
bool CTestsTab::CheckPrinter(int releaseOnFailure) {
    if (StartPrinterCommand()) return true;
    if (releaseOnFailure != 0) SetPressed(releaseOnFailure, false);
    return false;
}

// Posted with nullptr where the page's other requests pass m_hWnd, and without a WaitFor, so the
// reply handlers can call it and go on at once.
void CTestsTab::RequestMediaStatus() {
    PostTaskRequest(GetTaskThreadId(), WM_GET_MEDIA_STATUS_TASK, nullptr);
}

// The two transport rows have their own flags so that the row of a running transport can be left
// as it is, which keeps its stop button usable.
void CTestsTab::EnableMechanism(bool enable, bool paperRow, bool ribbonRow) {
    for (int id : kMechanismButtons) Enable(id, enable);
    if (paperRow) {
        Enable(IDC_TESTS_PAPER_LABEL, enable);
        for (int id : kPaperRow) Enable(id, enable);
    }
    if (ribbonRow) {
        Enable(IDC_TESTS_RIBBON_LABEL, enable);
        for (int id : kRibbonRow) Enable(id, enable);
    }
}

// With paper and kPaperFwd, running is true and the call becomes EnableMechanism(false, false,
// true): the mechanism buttons and the ribbon row are disabled, the paper row is untouched.
// kPaperOff gives EnableMechanism(true, false, true) and enables them again.
void CTestsTab::SetTransportRow(bool paper, int control) {
    const auto& row = paper ? kPaperRow : kRibbonRow;
    for (int id : row) SetPressed(id, id == control);
    const bool running = control != row[1];
    // While one transport runs, nothing else may move the mechanism.
    EnableMechanism(!running, !paper, paper);
}

// The common path of the motor commands. The buttons are set before the request is posted, so they
// show what was asked for, not what the printer confirmed; OnMotorReply corrects some of them on
// failure.
void CTestsTab::OnMechanism(int control) {
    const auto command = FindMechanismCommand(control);
    if (!command || !CheckPrinter()) return;
    if (IsIn(kPaperRow, control)) {
        SetTransportRow(true, control);
    } else if (IsIn(kRibbonRow, control)) {
        SetTransportRow(false, control);
    } else if (IsIn(kTwoButtonRows, control)) {
        const int index =
            static_cast<int>(std::find(kTwoButtonRows.begin(), kTwoButtonRows.end(), control) -
                             kTwoButtonRows.begin());
        // For example, kFanOff has index 1 and 1 ^ 1 is 0, kFanOn; kPowerOn has index 2 and 2 ^ 1
        // is 3, kPowerOff.
        const int other = kTwoButtonRows[static_cast<size_t>(index ^ 1)];
        SetPressed(other, false);
        SetPressed(control, true);
    }
    m_marks.OnCommandSent(PrinterOpen());
    // Set before the post and not on the reply, so a move that fails or times out leaves the media
    // in doubt too.
    if (MovesMediaByItself(control)) m_mediaInDoubt = true;
    if (command->sentMessage != 0)
        ShowPageMessageId(static_cast<UINT>(command->sentMessage), MSGKIND_INFO);
    m_testId = command->testId;
    // A failed post returns before the guard is touched: a paper-off that could not be sent leaves
    // a running guard armed.
    if (!PostTaskRequest<WM_MOTOR_CMD_TASK>(GetTaskThreadId(), m_hWnd, m_testId)) return;
    // The guard starts before WaitFor, so its time counts from the sending of the command and not
    // from the end of the wait.
    if (control == kPaperRev || control == kPaperFwd) {
        m_marks.StartPaperGuard(PrinterOpen(), ::GetTickCount());
        SetTimer(kPaperGuardTimer, PrinterMarks::kPaperGuardMillis);
    } else if (control == kPaperOff) {
        StopPaperGuard();
    }
    WaitFor(WM_MOTOR_CMD_TASK_DONE, command->waitMillis);
}

void CTestsTab::OnCamOrRibbonAdvance(int control, bool releaseOthers) {
    // The button has toggled already: pressing a pressed one leaves it pressed.
    if (!Pressed(control)) {
        SetPressed(control, true);
        return;
    }
    // OnMechanism checks the printer again, but it does not know that this button toggled itself
    // down and has to be released.
    if (!CheckPrinter(control)) return;
    // The cams release one another, as one position replaces the last; the ribbon advances pass
    // false and leave the other buttons alone.
    if (releaseOthers)
        for (int id : kCams)
            if (id != control) SetPressed(id, false);
    OnMechanism(control);
}

void CTestsTab::OnHeat(int control) {
    if (!CheckPrinter()) return;
    for (int id : {kHeatNormal, kHeatOff, kHeatHigh}) SetPressed(id, id == control);
    // The fan may be switched only while the head heat is off or high. Going back to normal
    // disables its buttons and releases both, but sends no fan command, which is why RefreshPage
    // switches the fan off before it clicks kHeatNormal.
    const bool fanAllowed = control != kHeatNormal;
    for (int id : {IDC_TESTS_FAN_LABEL, IDC_TESTS_FAN_ON_LABEL, IDC_TESTS_FAN_OFF_LABEL,
                   int{kFanOn}, int{kFanOff}})
        Enable(id, fanAllowed);
    if (!fanAllowed) {
        SetPressed(kFanOn, false);
        SetPressed(kFanOff, false);
    }
    // OnHeatReply reads the same numbers back: 0 off, 1 normal, 2 high.
    m_heatMode = control == kHeatNormal ? 1 : control == kHeatOff ? 0 : 2;
    m_marks.OnCommandSent(PrinterOpen());
    if (PostTaskRequest<WM_HEAD_TEMP_TASK>(GetTaskThreadId(), m_hWnd, m_heatMode))
        WaitFor(WM_HEAD_TEMP_TASK_DONE, 120000);
}

void CTestsTab::OnStage() {
    if (CheckPrinter()) {
        // Staging is refused while the media position is unknown; a passed eject-and-cut lifts
        // this.
        if (m_mediaInDoubt) {
            ShowPageMessageId(IDS_TESTS_MEDIA_UNKNOWN, MSGKIND_ALERT);
        } else {
            ShowPageMessageId(IDS_TESTS_STAGE_RUNNING, MSGKIND_INFO);
            m_marks.OnCommandSent(PrinterOpen());
            if (PostTaskRequest<WM_STAGE_MEDIA_TASK>(GetTaskThreadId(), m_hWnd, m_stage))
                WaitFor(WM_STAGE_MEDIA_TASK_DONE, 120000);
        }
    }
    // Reached on each path, also when nothing was posted, so the button never stays down after the
    // command.
    SetPressed(kStage, false);
}

void CTestsTab::OnPark() {
    if (CheckPrinter()) {
        if (m_mediaInDoubt)
            ShowPageMessageId(IDS_TESTS_MEDIA_UNKNOWN, MSGKIND_ALERT);
        else
            OnMechanism(kPark);
    }
    SetPressed(kPark, false);
}

// Allowed while the media is in doubt, unlike staging and parking, because its success is what
// clears the doubt.
void CTestsTab::OnEjectAndCut() {
    if (CheckPrinter()) {
        ShowPageMessageId(IDS_TESTS_EJECT_RUNNING, MSGKIND_INFO);
        m_marks.OnCommandSent(PrinterOpen());
        if (PostTaskRequest(GetTaskThreadId(), WM_EJECT_AND_CUT_TASK, m_hWnd))
            WaitFor(WM_EJECT_AND_CUT_TASK_DONE, 120000);
    }
    SetPressed(kEjectAndCut, false);
}

void CTestsTab::OnAdvanceAndCut() {
    if (CheckPrinter()) {
        ShowPageMessageId(IDS_TESTS_ADVANCE_CUT_RUNNING, MSGKIND_INFO);
        m_marks.OnCommandSent(PrinterOpen());
        m_mediaInDoubt = true;
        // The plan supplies the wait along with the repeats and the cut size in dots, so the
        // time-out belongs to this test and is not the fixed 120000 ms of the other commands.
        const CutTestPlan plan =
            PlanCutTest(CountValue(m_sizeText.str()), CountValue(m_repeatsText.str()));
        m_cutTest.repeats = plan.repeats;
        m_cutTest.cutSize = plan.cutSizeDots;
        if (PostTaskRequest<WM_CUT_TEST_TASK>(GetTaskThreadId(), m_hWnd, m_cutTest))
            WaitFor(WM_CUT_TEST_TASK_DONE, plan.waitMillis);
    }
    SetPressed(kAdvanceAndCut, false);
}

void CTestsTab::OnStageEjectCut() {
    if (CheckPrinter()) {
        if (m_mediaInDoubt) {
            ShowPageMessageId(IDS_TESTS_MEDIA_UNKNOWN, MSGKIND_ALERT);
        } else if (Pressed(kStageEjectCut)) {
            // The dialog posts its requests itself and knows nothing of m_marks, so the printer is
            // noted as tested before it opens.
            m_marks.OnCommandSent(PrinterOpen());
            CStageEjectCutDlg dialog(CountValue(m_sheetsText.str()), GetTaskThreadId(), GetHost(),
                                     this);
            dialog.DoModal();
        }
    }
    SetPressed(kStageEjectCut, false);
}

// The name under which m_marks keeps its notes, so tests and guard stay tied to the printer that
// was open when they began.
std::wstring CTestsTab::PrinterOpen() const {
    return GetSelectedPrinterName().str();
}

// m_marks is asked before it is told to stop, since afterwards it could not tell whether a timer
// is set. Calling this without a running guard does no harm.
void CTestsTab::StopPaperGuard() {
    if (m_marks.PaperGuardRunning()) KillTimer(kPaperGuardTimer);
    m_marks.StopPaperGuard();
}

void CTestsTab::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent != kPaperGuardTimer) {
        CTabDialog::OnTimer(nIDEvent);
        return;
    }
    const PrinterMarks::GuardTick tick = m_marks.OnPaperGuardTimer(PrinterOpen(), ::GetTickCount());
    if (tick.kind == PrinterMarks::GuardTick::kWait) {
        // Setting a timer with the same id replaces the running one, so the next tick comes after
        // the remaining time and not after a full period.
        SetTimer(kPaperGuardTimer, tick.waitMillis);
        return;
    }
    KillTimer(kPaperGuardTimer);
    if (tick.kind == PrinterMarks::GuardTick::kEnded)
        DIAG_TRACE(L"Paper guard: its printer is no longer the one open, nothing sent\n");
    // The click below runs the whole kPaperOff command, so the buttons, the other rows and the
    // guard end up as if the user had pressed it.
    if (tick.kind != PrinterMarks::GuardTick::kPaperOff) return;
    ::SendDlgItemMessageW(m_hWnd, kPaperOff, BM_CLICK, 0, 0);
    // The text is shown after the click because the command clears the message pane when it
    // starts.
    CString format, text;
    format.LoadString(IDS_TESTS_PAPER_GUARD);
    text.Format(format, PrinterMarks::kPaperGuardMillis / 1000);
    ShowPageMessage(text, MSGKIND_INFO);
}

// Runs for every motor test, so the test number decides what follows. A reply without a number
// becomes -1, which matches none of the cases below.
LRESULT CTestsTab::OnMotorReply(WPARAM failed, LPARAM testId) {
    const auto* id = reinterpret_cast<const int32_t*>(testId);
    const int32_t test = id ? *id : -1;
    const bool camTest = test >= 3 && test <= 6;
    // A cam test that passed keeps its wait to the end, so the cam has moved.
    if (!(camTest && failed == 0)) CloseWaitDialog(WM_MOTOR_CMD_TASK_DONE);
    // The reply carries a test number, not a button, so the command table is searched backwards
    // from it; control stays 0 when no button has that test.
    int control = 0;
    for (int candidate : teststab::TabOrder())
        if (const auto command = FindMechanismCommand(candidate);
            command && command->testId == test)
            control = candidate;
    if (failed == 0 && control != 0)
        ShowPageMessageId(static_cast<UINT>(FindMechanismCommand(control)->successMessage),
                          MSGKIND_SUCCESS);
    // These two ask for the media status even after a failure, while the tests further down ask
    // only after a success.
    if (test == 0 || test == 10) RequestMediaStatus();
    // A failure of test 1 or 2 drops the guard, so no paper-off click follows later.
    if ((test == 1 || test == 2) && failed != 0) StopPaperGuard();
    if (camTest && failed != 0) SetPressed(control, false);
    // These buttons are momentary and are released on success and failure alike. Test 7 is the one
    // among them that does not ask for the media status.
    if (test == 7 || (test >= 13 && test <= 16) || test == 23) {
        SetPressed(control, false);
        if (failed == 0 && test != 7) RequestMediaStatus();
    }
    return 0;
}

LRESULT CTestsTab::OnHeatReply(WPARAM failed, LPARAM mode) {
    CloseWaitDialog(WM_HEAD_TEMP_TASK_DONE);
    const auto* value = reinterpret_cast<const int32_t*>(mode);
    if (failed == 0 && value)
        ShowPageMessageId(*value == 0   ? IDS_TESTS_HEAT_OFF
                          : *value == 1 ? IDS_TESTS_HEAT_NORMAL
                                        : IDS_TESTS_HEAT_HIGH,
                          MSGKIND_SUCCESS);
    return 0;
}

LRESULT CTestsTab::OnStageReply(WPARAM failed) {
    CloseWaitDialog(WM_STAGE_MEDIA_TASK_DONE);
    SetPressed(kStage, false);
    if (failed == 0) {
        ShowPageMessageId(IDS_TESTS_STAGE_PASSED, MSGKIND_SUCCESS);
        RequestMediaStatus();
    }
    return 0;
}

LRESULT CTestsTab::OnEjectReply(WPARAM failed) {
    CloseWaitDialog(WM_EJECT_AND_CUT_TASK_DONE);
    SetPressed(kEjectAndCut, false);
    if (failed == 0) {
        // Cleared only on success: after a failed eject, staging and parking stay blocked.
        m_mediaInDoubt = false;
        ShowPageMessageId(IDS_TESTS_EJECT_PASSED, MSGKIND_SUCCESS);
        RequestMediaStatus();
    }
    return 0;
}

LRESULT CTestsTab::OnCutTestReply(WPARAM failed) {
    CloseWaitDialog(WM_CUT_TEST_TASK_DONE);
    SetPressed(kAdvanceAndCut, false);
    // Success does not clear m_mediaInDoubt, which OnAdvanceAndCut has set, so an eject-and-cut is
    // still needed before the next staging.
    if (failed == 0) {
        ShowPageMessageId(IDS_TESTS_ADVANCE_CUT_PASSED, MSGKIND_SUCCESS);
        RequestMediaStatus();
    }
    return 0;
}

// The result points at the member that holds the text, so writing through stored changes the
// page's value. An id other than the first two is taken as the repeats field.
CTestsTab::NumberEdit CTestsTab::EditOf(int id) {
    if (id == kSheetsEdit) return {id, &m_sheetsText, kSheetsRange, IDS_TESTS_SHEETS_RANGE};
    if (id == kSizeEdit) return {id, &m_sizeText, kSizeRange, IDS_TESTS_SIZE_RANGE};
    return {id, &m_repeatsText, kRepeatsRange, IDS_TESTS_REPEATS_RANGE};
}

void CTestsTab::OnNumberChange(int id) {
    // Text that the program writes while the page is hidden is not user input and must neither be
    // filtered nor raise an alert.
    if (!IsWindowVisible()) return;
    const NumberEdit edit = EditOf(id);
    const CString typed = GetDlgItemText(id);
    const CountEdit kept = FilterCountText(edit.stored->str(), typed.str(), edit.range);
    *edit.stored = CString(kept.stored);
    if (kept.alert) ShowPageMessageId(edit.rangeMessage, MSGKIND_ALERT);
    // Writing the text back raises EN_CHANGE again and re-enters this method; the return here ends
    // that round once the field shows the kept text.
    if (kept.stored == typed.str()) return;
    HWND window = ::GetDlgItem(m_hWnd, id);
    ::SetWindowTextW(window, *edit.stored);
    // Setting the text moves the caret to the start, so it is put back at the end for the user to
    // type on.
    const int end = edit.stored->GetLength();
    ::SendMessageW(window, EM_SETSEL, static_cast<WPARAM>(end), end);
}

void CTestsTab::OnNumberKillFocus(int id) {
    const NumberEdit edit = EditOf(id);
    const std::wstring text = CountTextOnKillFocus(edit.stored->str());
    if (text == edit.stored->str()) return;
    *edit.stored = CString(text);
    // The stored text is updated first, because this call raises EN_CHANGE and OnNumberChange
    // compares the field with what is stored.
    SetDlgItemText(id, *edit.stored);
}

LRESULT CTestsTab::OnNumberDelta(int id, NMHDR* header) {
    const NumberEdit edit = EditOf(id);
    const auto* change = reinterpret_cast<const NMUPDOWN*>(header);
    // The new number comes from the stored text and the step, not from the spin control's own
    // position. Without a result the field keeps its text.
    if (const auto text = CountTextAfterDelta(edit.stored->str(), change->iDelta, edit.range)) {
        *edit.stored = CString(*text);
        SetDlgItemText(id, *edit.stored);
    }
    return 0;
}

void CTestsTab::ClearPage() {
    for (int id : {kSheetsEdit, kSizeEdit, kRepeatsEdit}) SetDlgItemText(id, L"");
}

void CTestsTab::RefreshPage() {
    // Only the printer the tests ran on is brought to rest: the buttons tell how they
    // left that one, not one opened since.
    if (m_marks.TestsPerformedOn(PrinterOpen())) {
        if (IsPrinterSelected()) {
            // The mechanism to rest, exactly as the buttons do it.
            if (Pressed(kFanOn)) ::SendDlgItemMessageW(m_hWnd, kFanOff, BM_CLICK, 0, 0);
            // This must follow the fan click: OnHeat releases kFanOn when the heat goes to normal,
            // and the fan would then look as if it were off already.
            if (!Pressed(kHeatNormal)) ::SendDlgItemMessageW(m_hWnd, kHeatNormal, BM_CLICK, 0, 0);
            if (!Pressed(kPaperOff)) ::SendDlgItemMessageW(m_hWnd, kPaperOff, BM_CLICK, 0, 0);
            if (!Pressed(kRibbonOff)) ::SendDlgItemMessageW(m_hWnd, kRibbonOff, BM_CLICK, 0, 0);
        } else {
            ShowPageMessageId(IDS_NO_PRINTER_SELECTED, MSGKIND_ALERT);
        }
    }
    ClearPage();
    // Set after ClearPage, because emptying a visible field raises EN_CHANGE, whose handler writes
    // to these members.
    m_sheetsText = m_sizeText = m_repeatsText = L"1";
    SetDlgItemText(kSheetsEdit, m_sheetsText);
    SetDlgItemText(kSizeEdit, m_sizeText);
    SetDlgItemText(kRepeatsEdit, m_repeatsText);
    // The check states are set directly, which sends no command. It has to come after the clicks
    // above, which depend on how the buttons were left.
    for (int id : teststab::TabOrder()) SetPressed(id, false);
    SetPressed(kHeatNormal, true);
    SetPressed(kPaperOff, true);
    SetPressed(kRibbonOff, true);
    for (int id : {IDC_TESTS_FAN_LABEL, IDC_TESTS_FAN_ON_LABEL, IDC_TESTS_FAN_OFF_LABEL,
                   int{kFanOn}, int{kFanOff}})
        Enable(id, false);
    EnableMechanism(true, true, true);
}

void CTestsTab::ResetPage() {
    // RestorePrinter reports the printer to m_marks as restored, and RefreshPage asks m_marks
    // before it clicks the mechanism back to rest, so the order matters.
    RestorePrinter();
    RefreshPage();
}

// The page adds nothing to the report; true, because false would count as a failed write.
bool CTestsTab::WriteReportSection(FILE*) {
    return true;
}

void CTestsTab::RestorePrinter() {
    // The reset puts the mechanism to rest, and a page left has no timer of its own
    // running: a guard firing inside the reset would move the printer again.
    StopPaperGuard();
    // Read once, so the printer asked about is also the one marked as restored, although messages
    // are handled in between.
    const std::wstring printer = PrinterOpen();
    if (m_marks.TestsPerformedOn(printer)) {
        // A command still on its way reaches the printer before its reset.
        LetAwaitedReplyCome();
        ShowPageMessageId(IDS_TESTS_RESTORING, MSGKIND_INFO);
        m_marks.OnRestored(printer);
        CResetPrinterDlg reset(GetTaskThreadId(), GetOwnerWindow());
        reset.DoModal(false);
    }
    m_mediaInDoubt = false;
}

BOOL CTestsTab::PreTranslateMessage(MSG* pMsg) {
    if (pMsg->message != WM_KEYDOWN || !GetSafeHwnd() || !IsWindowVisible())
        return CTabDialog::PreTranslateMessage(pMsg);
    Key key = Key::kOther;
    const bool shift = ::GetKeyState(VK_SHIFT) < 0;
    switch (pMsg->wParam) {
        case VK_TAB:
            key = shift ? Key::kShiftTab : Key::kTab;
            break;
        case VK_LEFT:
            key = Key::kLeft;
            break;
        case VK_RIGHT:
            key = Key::kRight;
            break;
        case VK_UP:
            key = Key::kUp;
            break;
        case VK_DOWN:
            key = Key::kDown;
            break;
        default:
            return CTabDialog::PreTranslateMessage(pMsg);
    }
    HWND focus = ::GetFocus();
    // Only a direct child of the page has an id that TestsPageKey can look up; with the focus
    // elsewhere the key takes the normal way.
    if (!focus || ::GetParent(focus) != m_hWnd) return CTabDialog::PreTranslateMessage(pMsg);
    // The key rules see the page only through these two questions, whether a button is pressed and
    // whether a control can take the focus, and return an action that is carried out here.
    const KeyboardView view{[this](int id) { return Pressed(id); },
                            [this](int id) {
                                HWND control = ::GetDlgItem(m_hWnd, id);
                                return control && ::IsWindowEnabled(control) &&
                                       ::IsWindowVisible(control) &&
                                       (::GetWindowLongW(control, GWL_STYLE) & WS_TABSTOP) != 0;
                            }};
    const KeyAction action = TestsPageKey(key, ::GetDlgCtrlID(focus), view);
    switch (action.kind) {
        case KeyAction::kFocus:
            ::SetFocus(::GetDlgItem(m_hWnd, action.control));
            return TRUE;
        case KeyAction::kClick:
            ::SendDlgItemMessageW(m_hWnd, action.control, BM_CLICK, 0, 0);
            return TRUE;
        case KeyAction::kDefault:
            break;
    }
    return CTabDialog::PreTranslateMessage(pMsg);
}

// ---------------------------------------------------------------- CStageEjectCutDlg

CStageEjectCutDlg::CStageEjectCutDlg(unsigned sheets, DWORD taskThreadId, TabPageHost* host,
                                     CWnd* pParent)
    : CDialog(IDD_STAGE_EJECT_CUT, pParent),
      m_run(sheets),
      m_sheets(sheets == 0 ? 1 : sheets),
      m_taskThreadId(taskThreadId),
      m_host(host) {
    // The timer is killed before Apply, because Apply may start it again for the next step; the
    // other order would leave that step without a time-out.
    OnMessage(WM_STAGE_MEDIA_TASK_DONE, [this](WPARAM failed, LPARAM) {
        KillTimer(kStepTimer);
        Apply(m_run.OnStageReply(failed == 0));
        return LRESULT{0};
    });
    OnMessage(WM_EJECT_AND_CUT_TASK_DONE, [this](WPARAM failed, LPARAM) {
        KillTimer(kStepTimer);
        Apply(m_run.OnEjectReply(failed == 0));
        return LRESULT{0};
    });
    // Answering TRUE marks the help request as handled, so F1 goes no further while the dialog is
    // open.
    OnMessage(WM_HELP, [](WPARAM, LPARAM) { return LRESULT{TRUE}; });
    OnCommandId(IDC_SEC_BUTTON, [this] { OnButton(); });
}

void CStageEjectCutDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_SEC_STATUS, m_status);
}

BOOL CStageEjectCutDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    m_cancelText.LoadString(IDS_SEC_CANCEL);
    m_doneText.LoadString(IDS_SEC_DONE);
    SetDlgItemText(IDC_SEC_BUTTON, m_cancelText);
    CString count;
    count.Format(L"%u", m_sheets);
    SetDlgItemText(IDC_SEC_SHEETS, count);
    // Start may post the first request at once, so the button texts and the status control must be
    // ready before it.
    Apply(m_run.Start());
    ::SetFocus(::GetDlgItem(m_hWnd, IDC_SEC_BUTTON));
    // FALSE tells the dialog manager to keep the focus just set.
    return FALSE;
}

// Brings the dialog in line with one view of the run and posts the request it asks for. An id of 0
// means no new text, so an earlier status stays on show; only a finished run with a new status
// empties the status line.
void CStageEjectCutDlg::Apply(const teststab::StageEjectCutRun::View& view) {
    if (view.timeoutMessage && m_host) m_host->ShowMessageId(IDS_SEC_TIMEOUT, MSGKIND_ERROR);
    if (view.statusId != 0) {
        CString format, text;
        format.LoadString(static_cast<UINT>(view.statusId));
        text.Format(format, view.sheet);
        m_status.SetText(text, view.statusColor);
    }
    if (view.statusLineId != 0) {
        CString line;
        line.LoadString(static_cast<UINT>(view.statusLineId));
        SetDlgItemText(IDC_SEC_STATUS_LINE, line);
    } else if (view.statusId != 0 && m_run.finished()) {
        SetDlgItemText(IDC_SEC_STATUS_LINE, L"");
    }
    HWND button = ::GetDlgItem(m_hWnd, IDC_SEC_BUTTON);
    // The text is also the state that OnButton reads: once it differs from m_cancelText, a press
    // closes the dialog.
    if (view.buttonIsDone) ::SetWindowTextW(button, m_doneText);
    ::EnableWindow(button, view.buttonEnabled ? TRUE : FALSE);
    if (m_run.finished() && view.buttonEnabled) {
        ::ShowWindow(button, SW_SHOW);
        ::SetFocus(button);
    }
    if (view.mediaStatus) PostTaskRequest(m_taskThreadId, WM_GET_MEDIA_STATUS_TASK, nullptr);
    // One step is outstanding at a time. The result of the post is not looked at, since a request
    // that never left also gets no reply and ends in OnTimer.
    if (view.post == teststab::StageEjectCutRun::Request::kStage) {
        SetTimer(kStepTimer, kStepTimeoutMs);
        PostTaskRequest<WM_STAGE_MEDIA_TASK>(m_taskThreadId, m_hWnd, m_stage);
    } else if (view.post == teststab::StageEjectCutRun::Request::kEjectAndCut) {
        SetTimer(kStepTimer, kStepTimeoutMs);
        PostTaskRequest(m_taskThreadId, WM_EJECT_AND_CUT_TASK, m_hWnd);
    }
}

void CStageEjectCutDlg::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent != kStepTimer) {
        CDialog::OnTimer(nIDEvent);
        return;
    }
    // A window timer repeats until it is killed, and one step must time out once only. The line is
    // emptied before Apply so that a text from the new view stays.
    KillTimer(kStepTimer);
    SetDlgItemText(IDC_SEC_STATUS_LINE, L"");
    Apply(m_run.OnTimeout());
}

void CStageEjectCutDlg::OnButton() {
    // This relies on the cancel and done texts being different. A press on cancel does not close
    // the dialog; it tells the run, whose view decides what happens next.
    if (GetDlgItemText(IDC_SEC_BUTTON) != m_cancelText) {
        EndDialog(IDOK);
        return;
    }
    Apply(m_run.OnCancel());
}

BOOL CStageEjectCutDlg::PreTranslateMessage(MSG* pMsg) {
    if (pMsg->message == WM_KEYDOWN && IsWindowVisible()) {
        // Escape is swallowed so that it cannot close the dialog in the middle of a step; the
        // button is the way out. Enter works only while the button has the focus.
        if (pMsg->wParam == VK_ESCAPE) return TRUE;
        if (pMsg->wParam == VK_RETURN) {
            if (::GetFocus() == ::GetDlgItem(m_hWnd, IDC_SEC_BUTTON))
                ::SendDlgItemMessageW(m_hWnd, IDC_SEC_BUTTON, BM_CLICK, 0, 0);
            return TRUE;
        }
    }
    return CDialog::PreTranslateMessage(pMsg);
}
