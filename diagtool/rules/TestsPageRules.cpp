/*
 * Decides what the Tests page does on keys, edits, commands and replies, and leaves the doing to
 * the caller. The keyboard, number and command functions keep no state: they get the focus, the
 * pressed buttons or the stored text as arguments and return an action or a value. PrinterMarks
 * remembers between calls which printers were tested and which one has a paper guard running.
 * StageEjectCutRun is a state machine: Start asks for a stage request, and each reply, timeout or
 * cancel returns a View telling the dialog what to show and what to send next.
 */
#include "rules/TestsPageRules.h"

#include <algorithm>
#include <array>

namespace teststab {
namespace {

// Red is in the lowest byte and blue in the third, the reverse of the usual RGB notation.
constexpr uint32_t kBlue = 0xFF0000;
constexpr uint32_t kGreen = 0x007D00;
constexpr uint32_t kRed = 0x0000FF;

struct Row {
    int first;
    int second;
};
constexpr Row kFanRow{kFanOn, kFanOff};
constexpr Row kPowerRow{kPowerOn, kPowerOff};
constexpr Row kReadyRow{kReadyOn, kReadyOff};
constexpr Row kErrorRow{kErrorOn, kErrorOff};

bool InRow(const Row& row, int control) {
    return control == row.first || control == row.second;
}

// A two-button row is entered on its pressed button, the first when neither is.
int PressedOf(const Row& row, const KeyboardView& view) {
    // Falls back to the first button also when both are pressed.
    return view.isPressed(row.second) && !view.isPressed(row.first) ? row.second : row.first;
}

// The control must belong to the row: anything other than the first button yields the first.
int OtherOf(const Row& row, int control) {
    return control == row.first ? row.second : row.first;
}

// The nearest tab stop before (or after) a control in tab order, whether or not
// the control itself is one; 0 when there is none.
int StopBefore(int control, const KeyboardView& view) {
    const auto& order = TabOrder();
    // Callers pass listed controls. For an unlisted one the search would start from the end and
    // return the page's last tab stop, whereas StopAfter returns 0.
    auto at = std::find(order.begin(), order.end(), control);
    while (at != order.begin()) {
        --at;
        if (view.isTabStop(*at)) return *at;
    }
    return 0;
}

int StopAfter(int control, const KeyboardView& view) {
    const auto& order = TabOrder();
    auto at = std::find(order.begin(), order.end(), control);
    // Needed before the loop, which steps forward at once and must not step past the end.
    if (at == order.end()) return 0;
    for (++at; at != order.end(); ++at)
        if (view.isTabStop(*at)) return *at;
    return 0;
}

// Turns "no such stop" into the default action, so the key is left to the dialog manager.
KeyAction Focus(int control) {
    return control == 0 ? KeyAction{} : KeyAction{KeyAction::kFocus, control};
}

// Makes each on/off pair behave as one stop: Tab leaves the pair instead of visiting its second
// button, and enters it on the pressed one. With the focus on kPowerOn and kReadyOff pressed, Tab
// goes to kReadyOff. A default result means that the dialog manager's own move is left to happen.
KeyAction TabKey(bool forward, int focus, const KeyboardView& view) {
    const int beforeFanOn = StopBefore(kFanOn, view);
    const int afterFanOff = StopAfter(kFanOff, view);
    const int beforePowerOn = StopBefore(kPowerOn, view);
    const int afterErrorOff = StopAfter(kErrorOff, view);

    // The row rules come before the neighbour rules below. If the stops between two rows are
    // disabled, a neighbour can itself be a row button, and then its own row decides.
    if (focus == kFanOn) return forward ? Focus(afterFanOff) : KeyAction{};
    if (focus == kFanOff) return forward ? KeyAction{} : Focus(beforeFanOn);
    if (InRow(kPowerRow, focus))
        return forward ? Focus(PressedOf(kReadyRow, view)) : Focus(beforePowerOn);
    if (InRow(kReadyRow, focus)) return Focus(PressedOf(forward ? kErrorRow : kPowerRow, view));
    if (InRow(kErrorRow, focus)) {
        if (!forward) return Focus(PressedOf(kReadyRow, view));
        // From kErrorOn the next control would be kErrorOff, so it is jumped over; from kErrorOff
        // the default move already leaves the row.
        return focus == kErrorOn ? Focus(afterErrorOff) : KeyAction{};
    }
    if (focus == beforeFanOn && forward)
        return view.isPressed(kFanOff) ? Focus(kFanOff) : KeyAction{};
    // Going backwards, the default move reaches kFanOff, which is right only when that is pressed.
    // Otherwise the search starts before kFanOff and finds kFanOn if that is a tab stop.
    if (focus == afterFanOff && !forward)
        return view.isPressed(kFanOff) ? KeyAction{} : Focus(StopBefore(kFanOff, view));
    if (focus == beforePowerOn && forward) return Focus(PressedOf(kPowerRow, view));
    if (focus == afterErrorOff && !forward) return Focus(PressedOf(kErrorRow, view));
    return {};
}

KeyAction ArrowKey(Key key, int focus) {
    const bool rightOrDown = key == Key::kRight || key == Key::kDown;
    // Heat and paper have three buttons, and only the step from the last one round to the first is
    // handled here; other arrows on them stay with the dialog manager. In the two-button rows
    // every arrow clicks the other button.
    if (focus == kHeatHigh)
        return rightOrDown ? KeyAction{KeyAction::kClick, kHeatNormal} : KeyAction{};
    if (focus == kPaperFwd)
        return rightOrDown ? KeyAction{KeyAction::kClick, kPaperRev} : KeyAction{};
    for (const Row& row : {kFanRow, kPowerRow, kReadyRow, kErrorRow})
        if (InRow(row, focus)) return {KeyAction::kClick, OtherOf(row, focus)};
    return {};
}

// Reads leading digits only: "12a" gives 12, and an empty text gives 0. The cap at 1,000,000,000
// is applied at each digit, so a text of any length can't overflow and the result fits an
// unsigned.
long long ParseDigits(const std::wstring& text) {
    long long value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') break;
        value = std::min(1'000'000'000LL, value * 10 + (c - L'0'));
    }
    return value;
}

}  // namespace

// StopBefore and StopAfter search this list, so its order must match the dialog's real tab order,
// with the two buttons of a row side by side. The spin controls are not in it.
const std::vector<int>& TabOrder() {
    static const std::vector<int> order{
        kHeatNormal,    kHeatOff,     kHeatHigh,   kFanOn,         kFanOff,    kPaperRev,
        kPaperOff,      kPaperFwd,    kRibbonRev,  kRibbonOff,     kRibbonFwd, kPowerOn,
        kPowerOff,      kReadyOn,     kReadyOff,   kErrorOn,       kErrorOff,  kCamLoading,
        kCamInterm,     kCamPrinting, kCamCutting, kStage,         kPark,      kEjectAndCut,
        kStageEjectCut, kSheetsEdit,  kActuate,    kAdvanceAndCut, kSizeEdit,  kRepeatsEdit,
        kYellow,        kMagenta,     kCyan,       kLaminate};
    return order;
}

KeyAction TestsPageKey(Key key, int focus, const KeyboardView& view) {
    switch (key) {
        case Key::kTab:
            return TabKey(true, focus, view);
        case Key::kShiftTab:
            return TabKey(false, focus, view);
        case Key::kLeft:
        case Key::kRight:
        case Key::kUp:
        case Key::kDown:
            return ArrowKey(key, focus);
        case Key::kOther:
            break;
    }
    return {};
}

CountEdit FilterCountText(const std::wstring& previous, const std::wstring& typed,
                          CountRange range) {
    if (typed.empty()) return {typed, false};
    // Comes before the checks, so setting the stored text again raises no alert.
    if (typed == previous) return {previous, false};
    if (!std::all_of(typed.begin(), typed.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; }))
        return {previous, true};
    const long long value = ParseDigits(typed);
    if (value < range.min) return {std::to_wstring(range.min), true};
    if (value > range.max) return {std::to_wstring(range.max), true};
    // Rebuilt from the number, which drops leading zeros: "007" is stored as "7" without an alert.
    // With the range 1 to 12, "15" becomes "12" and "0" becomes "1", both with one.
    return {std::to_wstring(value), false};
}

// An edit may be empty while typing, but not once it loses the focus; 1 is the lower bound of all
// three count ranges.
std::wstring CountTextOnKillFocus(const std::wstring& stored) {
    return stored.empty() ? L"1" : stored;
}

std::optional<std::wstring> CountTextAfterDelta(const std::wstring& stored, int delta,
                                                CountRange range) {
    // The delta is subtracted, so a positive one counts down: "5" with delta 1 gives "4", with -1
    // "6". An empty text counts as 0. A result outside the range gives nothing rather than the
    // nearer bound.
    const long long value = ParseDigits(stored) - delta;
    if (value < range.min || value > range.max) return std::nullopt;
    return std::to_wstring(value);
}

unsigned CountValue(const std::wstring& text) {
    return static_cast<unsigned>(ParseDigits(text));
}

CutTestPlan PlanCutTest(unsigned sizeInches, unsigned repeats) {
    CutTestPlan plan;
    plan.repeats = static_cast<int32_t>(repeats);
    // Fits 16 bits up to 109 inches; kSizeRange stops at 12, which is 3600 dots.
    plan.cutSizeDots = static_cast<int16_t>(sizeInches * 300);
    // Each repeat is allowed 2700 ms plus 300 ms per inch: 12 inches twice gives (3600 + 2700) * 2
    // = 12600 ms.
    plan.waitMillis = (300 * sizeInches + 2700) * repeats;
    return plan;
}

std::optional<MechanismCommand> FindMechanismCommand(int control) {
    // Each row holds the control, test id, wait in milliseconds, sent message and success message.
    // Buttons such as kStage, kEjectAndCut and kAdvanceAndCut have no row, so the search returns
    // nothing for them.
    static constexpr std::array<MechanismCommand, 24> kCommands{{
        {kPaperOff, 0, 120000, 2446, 2419},   {kPaperFwd, 1, 120000, 2446, 2418},
        {kPaperRev, 2, 120000, 2446, 2417},   {kCamLoading, 3, 1000, 2430, 2401},
        {kCamPrinting, 4, 1000, 2430, 2401},  {kCamCutting, 5, 1000, 2430, 2401},
        {kCamInterm, 6, 1000, 2430, 2401},    {kActuate, 7, 120000, 2435, 2406},
        {kFanOff, 8, 120000, 0, 2415},        {kFanOn, 9, 120000, 0, 2416},
        {kRibbonOff, 10, 120000, 2446, 2423}, {kRibbonFwd, 11, 120000, 2446, 2422},
        {kRibbonRev, 12, 120000, 2446, 2421}, {kYellow, 13, 120000, 2437, 2405},
        {kMagenta, 14, 120000, 2437, 2405},   {kCyan, 15, 120000, 2437, 2405},
        {kLaminate, 16, 120000, 2437, 2405},  {kReadyOff, 17, 120000, 0, 2427},
        {kReadyOn, 18, 120000, 0, 2426},      {kErrorOff, 19, 120000, 0, 2429},
        {kErrorOn, 20, 120000, 0, 2428},      {kPowerOff, 21, 120000, 0, 2425},
        {kPowerOn, 22, 120000, 0, 2424},      {kPark, 23, 30000, 2433, 2403},
    }};
    for (const MechanismCommand& command : kCommands)
        if (command.control == control) return command;
    return std::nullopt;
}

void PrinterMarks::OnCommandSent(const std::wstring& printer) {
    // Keeps each printer in the list at most once, however many commands it gets.
    if (!TestsPerformedOn(printer)) m_tested.push_back(printer);
}

bool PrinterMarks::TestsPerformedOn(const std::wstring& printer) const {
    return std::find(m_tested.begin(), m_tested.end(), printer) != m_tested.end();
}

void PrinterMarks::OnRestored(const std::wstring& printer) {
    std::erase(m_tested, printer);
    // A guard on another printer goes on running.
    if (m_guard && m_guard->printer == printer) m_guard.reset();
}

void PrinterMarks::StartPaperGuard(const std::wstring& printer, uint32_t nowMs) {
    // Replaces a running guard, so a new paper movement starts the full time again.
    m_guard = Guard{printer, nowMs};
}

PrinterMarks::GuardTick PrinterMarks::OnPaperGuardTimer(const std::wstring& printerOpen,
                                                        uint32_t nowMs) {
    if (!m_guard) return {};
    // Tested before the time, so that even an overdue guard never answers kPaperOff for a
    // different printer.
    if (m_guard->printer != printerOpen) {
        m_guard.reset();
        return {GuardTick::kEnded};
    }
    // Unsigned: a tick count that wrapped meanwhile still gives the time elapsed.
    const uint32_t elapsed = nowMs - m_guard->startedMs;
    // Started at 0xFFFFFF00 and asked at 0x00000100, the guard has run 512 ms and waits another
    // 4488. At exactly 5000 ms it is due.
    if (elapsed < kPaperGuardMillis) return {GuardTick::kWait, kPaperGuardMillis - elapsed};
    m_guard.reset();
    return {GuardTick::kPaperOff};
}

// Enters the phase that waits for this request's reply. The caller must send view.post and start
// the timer, because only a reply or a timeout moves the run on.
StageEjectCutRun::View StageEjectCutRun::Step(Request request) {
    m_phase = request == Request::kStage ? Phase::kStaging : Phase::kEjecting;
    View view;
    view.statusId = request == Request::kStage ? 3204 : 3205;
    view.sheet = m_sheet;
    view.statusColor = kBlue;
    // While canceling, the line keeps saying so.
    view.statusLineId = m_cancel ? 3203 : 3202;
    view.buttonIsDone = m_cancel;
    view.buttonEnabled = !m_cancel;
    view.post = request;
    view.startTimer = true;
    return view;
}

// Leaves post at kNone and the status line empty, so nothing more is sent, and the button becomes
// an enabled Done.
StageEjectCutRun::View StageEjectCutRun::End(Phase phase, int statusId, uint32_t color) {
    m_phase = phase;
    View view;
    view.statusId = statusId;
    view.sheet = m_sheet;
    view.statusColor = color;
    view.buttonIsDone = true;
    return view;
}

StageEjectCutRun::View StageEjectCutRun::Start() {
    m_sheet = 1;
    m_cancel = false;
    return Step(Request::kStage);
}

StageEjectCutRun::View StageEjectCutRun::OnStageReply(bool success) {
    // Drops replies that arrive in another phase, for example after a timeout has failed the run;
    // the empty View asks for nothing to be sent.
    if (m_phase != Phase::kStaging) return {};
    // Failure is tested before cancel, so a failed step is reported as failed even if cancel was
    // pressed. A cancel after a good stage ends the run without ejecting that sheet.
    if (!success) return End(Phase::kFailed, 3207, kRed);
    if (m_cancel) return End(Phase::kCanceledDuring, 3209, kBlue);
    return Step(Request::kEjectAndCut);
}

StageEjectCutRun::View StageEjectCutRun::OnEjectReply(bool success) {
    if (m_phase != Phase::kEjecting) return {};
    if (!success) return End(Phase::kFailed, 3207, kRed);
    View view;
    // Cancel wins over pass, even on the last sheet. With two sheets, the reply for sheet 1 finds
    // 2 > 2 false and stages sheet 2; the next finds 3 > 2 and passes.
    if (m_cancel) {
        view = End(Phase::kCanceledAfter, 3208, kBlue);
    } else if (m_sheet + 1 > m_sheets) {
        view = End(Phase::kPass, 3206, kGreen);
    } else {
        ++m_sheet;
        view = Step(Request::kStage);
    }
    // Set after every successful eject and cut, whether the run goes on, passes or is canceled.
    view.mediaStatus = true;
    return view;
}

StageEjectCutRun::View StageEjectCutRun::OnTimeout() {
    // A timer that fires after the run has ended must not turn its result into a failure.
    if (finished()) return {};
    View view = End(Phase::kFailed, 3207, kRed);
    view.timeoutMessage = true;
    return view;
}

StageEjectCutRun::View StageEjectCutRun::OnCancel() {
    View view;
    if (finished()) return view;
    // Only notes the wish: the phase stays, so the pending reply is still accepted and ends the
    // run, and no new timer is asked for. Until then the button reads Done but is disabled.
    m_cancel = true;
    view.statusId = 0;  // the status stays
    view.sheet = m_sheet;
    view.statusLineId = 3203;
    view.buttonIsDone = true;
    view.buttonEnabled = false;
    return view;
}

}  // namespace teststab
