// The Tests page's rules without a window: its keyboard (two-button rows that
// count as one tab stop, arrows that toggle), the number edits, the cut test's
// parameters, the mechanism commands and the stage-eject-cut run.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace teststab {

// Control ids of dialog 132 that the rules name.
enum Control : int {
    kHeatNormal = 1050,
    kHeatOff = 1049,
    kHeatHigh = 1146,
    kFanOn = 1147,
    kFanOff = 1148,
    kPaperRev = 1160,
    kPaperOff = 1161,
    kPaperFwd = 1162,
    kRibbonRev = 1163,
    kRibbonOff = 1164,
    kRibbonFwd = 1165,
    kPowerOn = 1174,
    kPowerOff = 1175,
    kReadyOn = 1177,
    kReadyOff = 1178,
    kErrorOn = 1180,
    kErrorOff = 1181,
    kCamLoading = 1193,
    kCamInterm = 1184,
    kCamPrinting = 1183,
    kCamCutting = 1185,
    kStage = 1150,
    kPark = 1151,
    kEjectAndCut = 1152,
    kStageEjectCut = 1153,
    kSheetsEdit = 1155,
    kSheetsSpin = 1128,
    kActuate = 1166,
    kAdvanceAndCut = 1167,
    kSizeEdit = 1169,
    kSizeSpin = 1170,
    kRepeatsEdit = 1172,
    kRepeatsSpin = 1173,
    kYellow = 1186,
    kMagenta = 1188,
    kCyan = 1187,
    kLaminate = 1189,
};

// The page's controls in tab order.
const std::vector<int>& TabOrder();

enum class Key { kTab, kShiftTab, kLeft, kRight, kUp, kDown, kOther };

struct KeyAction {
    enum Kind { kDefault, kFocus, kClick } kind = kDefault;
    int control = 0;
    bool operator==(const KeyAction&) const = default;
};

// What the keyboard rules ask of the page's controls.
struct KeyboardView {
    std::function<bool(int)> isPressed;
    std::function<bool(int)> isTabStop;  // enabled, visible and a tab stop
};

// What a key does with the focus on `focus`: left to the dialog manager, a new
// focus, or a click (which runs the button's command).
KeyAction TestsPageKey(Key key, int focus, const KeyboardView& view);

// A number edit's range and what it keeps after a change of its text.
struct CountRange {
    unsigned min;
    unsigned max;
};
constexpr CountRange kSheetsRange{1, 100};
constexpr CountRange kRepeatsRange{1, 100};
constexpr CountRange kSizeRange{1, 12};

struct CountEdit {
    std::wstring stored;
    bool alert = false;
};
// Digits only; a refused character keeps the previous text, a value outside the
// range becomes its nearer bound ("%u"), both with the range message. An empty
// text is kept empty.
CountEdit FilterCountText(const std::wstring& previous, const std::wstring& typed,
                          CountRange range);
std::wstring CountTextOnKillFocus(const std::wstring& stored);
std::optional<std::wstring> CountTextAfterDelta(const std::wstring& stored, int delta,
                                                CountRange range);
unsigned CountValue(const std::wstring& text);

// Advance and Cut: what goes to the printer and how long the page waits for it.
struct CutTestPlan {
    int32_t repeats = 0;
    int16_t cutSizeDots = 0;  // 300 dpi
    uint32_t waitMillis = 0;
};
CutTestPlan PlanCutTest(unsigned sizeInches, unsigned repeats);

// One mechanism command of the page.
struct MechanismCommand {
    int control;
    int32_t testId;
    uint32_t waitMillis;
    int sentMessage;     // string id, 0: none
    int successMessage;  // string id
};
// The command of a mechanism button; nothing for other controls.
std::optional<MechanismCommand> FindMechanismCommand(int control);

// What the page has done to which printer. The tests performed belong to the
// printer they were sent to: leaving the page re-initialises a printer on which
// tests ran, and no other. The paper guard belongs to the printer whose transport
// it watches: when its time is up it turns that printer's transport off, and it
// ends without a command once that printer was re-initialised or another one was
// opened in its place, so no Paper Off reaches a printer after its reset or a
// printer the page never moved.
class PrinterMarks {
  public:
    static constexpr uint32_t kPaperGuardMillis = 5000;

    // A command of the page sent to `printer` (the tests performed on it).
    void OnCommandSent(const std::wstring& printer);
    bool TestsPerformedOn(const std::wstring& printer) const;
    // `printer` re-initialised: its tests are over, and so is a guard running on it.
    void OnRestored(const std::wstring& printer);

    // Paper Rev or Fwd sent to `printer` at `nowMs` (a tick count in milliseconds).
    void StartPaperGuard(const std::wstring& printer, uint32_t nowMs);
    void StopPaperGuard() { m_guard.reset(); }
    bool PaperGuardRunning() const { return m_guard.has_value(); }

    struct GuardTick {
        enum Kind {
            kNone,      // no guard runs
            kWait,      // not due yet: look again after waitMillis
            kPaperOff,  // due: turn the transport of the printer open (the guarded one) off
            kEnded,     // the guarded printer is no longer the one open: ended, nothing sent
        } kind = kNone;
        uint32_t waitMillis = 0;
        bool operator==(const GuardTick&) const = default;
    };
    // The guard's timer, with the printer open now. Every answer but kWait ends it.
    GuardTick OnPaperGuardTimer(const std::wstring& printerOpen, uint32_t nowMs);

  private:
    struct Guard {
        std::wstring printer;
        uint32_t startedMs;
    };
    std::vector<std::wstring> m_tested;
    std::optional<Guard> m_guard;
};

// The stage, eject and cut run over a number of sheets: each sheet is staged,
// then ejected and cut, one request at a time under one 120-s timer.
class StageEjectCutRun {
  public:
    enum class Request { kNone, kStage, kEjectAndCut };
    enum class Phase { kStaging, kEjecting, kPass, kFailed, kCanceledDuring, kCanceledAfter };

    // What the dialog shows and does after a step.
    struct View {
        int statusId = 0;  // 3204 ... 3210 family, formatted with the sheet
        unsigned sheet = 0;
        uint32_t statusColor = 0;
        int statusLineId = 0;  // 0: empty
        bool buttonIsDone = false;
        bool buttonEnabled = true;
        Request post = Request::kNone;
        bool startTimer = false;
        bool mediaStatus = false;     // refresh the main dialog's media status
        bool timeoutMessage = false;  // 3210 in the main dialog's pane
    };

    explicit StageEjectCutRun(unsigned sheets) : m_sheets(sheets == 0 ? 1 : sheets) {}

    View Start();
    View OnStageReply(bool success);
    View OnEjectReply(bool success);
    View OnTimeout();
    // Cancel pressed while a step runs; the step's reply then ends the run.
    View OnCancel();

    Phase phase() const { return m_phase; }
    unsigned sheet() const { return m_sheet; }
    bool finished() const { return m_phase != Phase::kStaging && m_phase != Phase::kEjecting; }

  private:
    View Step(Request request);
    View End(Phase phase, int statusId, uint32_t color);

    unsigned m_sheets;
    unsigned m_sheet = 1;
    bool m_cancel = false;
    Phase m_phase = Phase::kStaging;
};

}  // namespace teststab
