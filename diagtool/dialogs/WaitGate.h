// The one gate every message of the UI thread passes while the program waits: the
// invisible wait for a reply of the task thread, a box that shows a wait's progress
// (Reset's "Initializing Printer"), a report being written between its reads, and the
// start-up's listing and open. It sits in a hook on the thread's messages, so every
// loop takes its messages through it: the framework's, the system's message boxes
// and file dialogs alike. Windows' own modal loops are its model; its rule, by the
// kind of message:
//
// - keys, characters, mouse presses and the wheel: given to a box that runs above
//   the wait (About, a question, a message box, a file dialog), passed to the wait's
//   own box, and dropped for every other window
//   (the main window, its pages and lists: nothing typed or clicked during a wait
//   reaches the printer or ends the wait). A release of a mouse button passes: the
//   loop holds it for the button whose press began before the wait. The gate only
//   judges: a key for a box above the wait goes on to the loop that takes it, which
//   gives it to the box by the box's own rules (its PreTranslateMessage chain, then
//   its dialog manager), as the box's own loop would.
// - a close of the main window: passed, the main window holds it until every loop
//   above it has returned.
// - a close of a wait's window or of a wait's box: given to the main window, which
//   holds it; the wait goes on until its reply.
// - a close of a box of the program: its Cancel, as a close of the box is.
// - a close of any other top-level window (the lists of drop-down lists, tooltips,
//   the IME window, which controls and the system keep): dropped, since taking it
//   would destroy the window under its control.
// - a session's end is sent, never queued: the main window answers it (it refuses
//   while a firmware update or a report runs, Windows' way, with a reason).
//
// Outside a wait, keys and clicks pass, but for those sent to the main window while the
// last wait ran and taken only after it, which are dropped as the wait dropped them;
// closes go by the same rule. Wait or not, a key typed before the box that would take
// it showed is dropped: a key goes to the box that was shown when it was typed, never
// to one that shows later.
#pragma once

#include <windows.h>

#include <optional>

#include "platform/afx/afx.h"

namespace wait_gate {

// A wait runs for the scope's life. `window` is the wait's own window (the invisible
// wait, a box that shows the wait's progress), or null (a report written between its
// reads); it may be created after the scope begins. Scopes nest (UI thread only).
class WaitScope {
  public:
    explicit WaitScope(const CWnd* window);
    ~WaitScope();
    WaitScope(const WaitScope&) = delete;
    WaitScope& operator=(const WaitScope&) = delete;

  private:
    const CWnd* m_window;
    // When the waits began, for the outermost scope.
    std::optional<DWORD> m_began;
};

bool AWaitRuns();
// Whether `window` lies in a window of a running wait (its own or its box).
bool IsInWaitWindow(HWND window);
// Whether a box of the program runs above the main window: its modal loop keeps the
// main window disabled until it closes. The waits leave the main window enabled, and
// so does the only other window the program shows beside it, the start-up's splash.
bool BoxOpen();
// Whether `window` lies in a box above the running wait (About, a question, opened
// before the wait or during it): while a box keeps the main window disabled, a shown
// window of this thread other than the main window and the waits'.
bool IsInBoxAboveWait(HWND window);

// What the gate does with a message taken from the queue.
enum class Verdict { kPass, kDrop, kToBox, kToMainWindow };
Verdict Judge(const MSG& msg);

// Puts the gate on the calling (UI) thread's messages, once: the main dialog as it
// starts, and the first wait at the latest.
void Install();

}  // namespace wait_gate
