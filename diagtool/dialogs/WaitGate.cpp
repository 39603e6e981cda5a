#include "dialogs/WaitGate.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "app/Trace.h"
#include "vrk/win/Owners.h"

namespace wait_gate {

namespace {

// The waits that run now, innermost last (UI thread only).
std::vector<const CWnd*>& RunningWaits() {
    static std::vector<const CWnd*> waits;
    return waits;
}

HWND MainWindow() {
    CWnd* main = AfxGetMainWnd();
    return main ? main->GetSafeHwnd() : nullptr;
}

bool IsDialogBox(HWND window) {
    wchar_t className[16] = {};
    ::GetClassNameW(window, className, 16);
    return std::wstring_view(className) == L"#32770";
}

bool IsKey(UINT message) {
    return message >= WM_KEYFIRST && message <= WM_KEYLAST;
}

bool IsMouseRelease(UINT message) {
    switch (message) {
        case WM_LBUTTONUP:
        case WM_RBUTTONUP:
        case WM_MBUTTONUP:
        case WM_XBUTTONUP:
        case WM_NCLBUTTONUP:
        case WM_NCRBUTTONUP:
        case WM_NCMBUTTONUP:
        case WM_NCXBUTTONUP:
            return true;
        default:
            return false;
    }
}

// Input that acts: keys and characters, mouse presses, double clicks, releases and
// the wheel, in the client area or the frame. Moves only move.
bool IsActingInput(UINT message) {
    if (IsKey(message)) return true;
    if (message > WM_MOUSEMOVE && message <= WM_MOUSELAST) return true;
    return message >= WM_NCLBUTTONDOWN && message <= WM_NCXBUTTONDBLCLK;
}

// A key typed before the box that would take it began: it was meant for what was
// shown then, never for a box that shows later (an Enter would answer a question the
// technician has not seen). The waits' own loops take no keys: the box beneath an
// invisible wait, or the main window, is the one that counts. Same millisecond counts
// as before: no one types at a box in the instant it begins.
bool TypedBeforeItsBox(const MSG& msg) {
    const std::vector<AfxModalLoop> loops = AfxModalLoops();
    for (auto loop = loops.rbegin(); loop != loops.rend(); ++loop) {
        if (loop->hWnd && IsInWaitWindow(loop->hWnd) && !::IsWindowVisible(loop->hWnd)) continue;
        // A box whose loop runs but which has not shown yet: nothing typed now is for it,
        // nor what was typed before it showed. The millisecond it showed in counts as
        // after: the key may well have been typed at the box.
        if (!loop->shown) return true;
        return static_cast<LONG>(msg.time - loop->began) <= 0 ||
               static_cast<LONG>(msg.time - loop->shownAt) < 0;
    }
    return false;
}

// The span of the last wait, outermost, that ran: input sent while it ran but taken
// only once it was over (the loop's last turn had gone, or the machine was slow to
// deliver it) was sent to a program that waited, and is held as the wait held it.
struct WaitSpan {
    DWORD began = 0;
    DWORD ended = 0;
    bool any = false;
};
WaitSpan& LastWait() {
    static WaitSpan span;
    return span;
}

bool SentDuringTheLastWait(const MSG& msg) {
    const WaitSpan& span = LastWait();
    // The millisecond the wait ended in counts as after it: what acts on the program's
    // end of a wait (its own next step) must never be taken for input held late.
    return span.any && static_cast<LONG>(msg.time - span.began) >= 0 &&
           static_cast<LONG>(msg.time - span.ended) < 0;
}

// The box above the wait that the technician sees: the last one the main window's
// loops opened, or the box `window` lies in.
HWND BoxAboveWait(HWND window) {
    if (IsInBoxAboveWait(window)) return ::GetAncestor(window, GA_ROOT);
    const HWND main = MainWindow();
    const HWND box = main ? ::GetLastActivePopup(main) : nullptr;
    return box && box != main && IsInBoxAboveWait(box) ? box : nullptr;
}

LRESULT CALLBACK GateHook(int code, WPARAM removal, LPARAM param) {
    auto* msg = reinterpret_cast<MSG*>(param);
    if (code == HC_ACTION && removal == PM_REMOVE && msg) {
        try {
            switch (Judge(*msg)) {
                case Verdict::kPass:
                    break;
                case Verdict::kDrop:
                    DIAG_TRACE(L"Wait gate: message 0x%X to %p dropped\n", msg->message,
                               static_cast<void*>(msg->hwnd));
                    msg->message = WM_NULL;
                    break;
                case Verdict::kToMainWindow:
                    DIAG_TRACE(L"Wait gate: a close of a wait goes to the main window\n");
                    msg->hwnd = MainWindow();
                    break;
                case Verdict::kToBox: {
                    // The loop that takes the key gives it to the box by the box's own
                    // rules (its PreTranslateMessage chain, then its dialog manager),
                    // as the box's own loop would. A key whose target lies outside the
                    // box (the focus on no window of it) is the box's all the same: it
                    // is what the technician sees.
                    const HWND box = BoxAboveWait(msg->hwnd);
                    if (!box)
                        msg->message = WM_NULL;
                    else if (::GetAncestor(msg->hwnd, GA_ROOT) != box)
                        msg->hwnd = box;
                    break;
                }
            }
        } catch (...) {
            DIAG_TRACE(L"Wait gate: %hs\n", AfxDescribeCurrentException());
        }
    }
    return ::CallNextHookEx(nullptr, code, removal, param);
}

}  // namespace

WaitScope::WaitScope(const CWnd* window) : m_window(window) {
    Install();
    if (RunningWaits().empty()) m_began = ::GetTickCount();
    RunningWaits().push_back(window);
}

WaitScope::~WaitScope() {
    auto& running = RunningWaits();
    const auto found = std::find(running.rbegin(), running.rend(), m_window);
    if (found != running.rend()) running.erase(std::next(found).base());
    if (running.empty() && m_began) LastWait() = WaitSpan{*m_began, ::GetTickCount(), true};
}

bool AWaitRuns() {
    return !RunningWaits().empty();
}

bool IsInWaitWindow(HWND window) {
    const HWND root = window ? ::GetAncestor(window, GA_ROOT) : nullptr;
    if (!root) return false;
    const auto& running = RunningWaits();
    return std::any_of(running.begin(), running.end(),
                       [root](const CWnd* wait) { return wait && wait->GetSafeHwnd() == root; });
}

bool BoxOpen() {
    const HWND main = MainWindow();
    return main && !::IsWindowEnabled(main);
}

bool IsInBoxAboveWait(HWND window) {
    if (!AWaitRuns() || !window || !BoxOpen()) return false;
    const HWND root = ::GetAncestor(window, GA_ROOT);
    return root && root != MainWindow() && !IsInWaitWindow(root) && ::IsWindowVisible(root) &&
           ::GetWindowThreadProcessId(root, nullptr) == ::GetCurrentThreadId();
}

Verdict Judge(const MSG& msg) {
    if (msg.message == WM_CLOSE) {
        // A child's close is its owner's business.
        if (!msg.hwnd || ::GetAncestor(msg.hwnd, GA_ROOT) != msg.hwnd) return Verdict::kPass;
        const HWND main = MainWindow();
        if (msg.hwnd == main) return Verdict::kPass;
        if (IsInWaitWindow(msg.hwnd)) return main ? Verdict::kToMainWindow : Verdict::kDrop;
        return IsDialogBox(msg.hwnd) ? Verdict::kPass : Verdict::kDrop;
    }
    if (IsKey(msg.message) && TypedBeforeItsBox(msg)) return Verdict::kDrop;
    if (!IsActingInput(msg.message) || IsMouseRelease(msg.message)) return Verdict::kPass;
    if (!AWaitRuns()) {
        // Sent while the last wait ran, taken after it: the main window's is dropped as
        // the wait dropped it (a wheel step over the printer list at the wait's very
        // end would change the printer); a box shown now takes what was meant for it.
        const HWND main = MainWindow();
        return SentDuringTheLastWait(msg) && msg.hwnd && main &&
                       ::GetAncestor(msg.hwnd, GA_ROOT) == main
                   ? Verdict::kDrop
                   : Verdict::kPass;
    }
    if (BoxAboveWait(msg.hwnd)) {
        // The box's keys go through its own dialog manager whichever loop runs: the
        // wait's serves the wait alone.
        if (IsKey(msg.message)) return Verdict::kToBox;
        return IsInBoxAboveWait(msg.hwnd) ? Verdict::kPass : Verdict::kDrop;
    }
    // A box that shows the wait's progress keeps its own rules; the invisible wait
    // answers nothing.
    if (msg.hwnd && IsInWaitWindow(msg.hwnd) && ::IsWindowVisible(::GetAncestor(msg.hwnd, GA_ROOT)))
        return Verdict::kPass;
    return Verdict::kDrop;
}

void Install() {
    // The program has one UI thread, and the gate stays for its life.
    static vrk::WindowsHook hook;
    if (hook) return;
    hook.reset(::SetWindowsHookExW(WH_GETMESSAGE, GateHook, nullptr, ::GetCurrentThreadId()));
    if (!hook) DIAG_TRACE(L"No wait gate: %lu\n", ::GetLastError());
}

}  // namespace wait_gate
