// Dialogs, their modal loops and the PreTranslateMessage chain, under Wine with
// real windows and messages. Every loop is driven from inside by posted messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "AfxTestResource.h"
#include "platform/afx/afx.h"
#include "platform/afx/tests/support/TestSteps.h"
#include "vrk/tests/support/win/KeyboardInput.h"
#include "vrk/tests/support/win/MouseInput.h"

namespace {

// A key no test control reacts to; the chain's calls for it are logged.
constexpr WPARAM kMarkerKey = VK_F9;
constexpr UINT kMsgStep = WM_APP + 1;
constexpr UINT kMsgFinish = WM_APP + 2;

using CallLog = std::vector<std::string>;

void NoteMarker(CallLog& log, const std::string& name, const MSG* pMsg) {
    if (pMsg->message == WM_KEYDOWN && pMsg->wParam == kMarkerKey) log.push_back(name);
}

class RecordingApp : public CWinApp {
  public:
    explicit RecordingApp(CallLog& log) : m_log(log) {}
    BOOL PreTranslateMessage(MSG* pMsg) override {
        NoteMarker(m_log, "app", pMsg);
        return CWinApp::PreTranslateMessage(pMsg);
    }

  private:
    CallLog& m_log;
};

class RecordingEdit : public CEdit {
  public:
    RecordingEdit(CallLog& log, std::string name) : m_log(log), m_name(std::move(name)) {}
    BOOL PreTranslateMessage(MSG* pMsg) override {
        NoteMarker(m_log, m_name, pMsg);
        return CEdit::PreTranslateMessage(pMsg);
    }

  private:
    CallLog& m_log;
    std::string m_name;
};

// A dialog that logs its chain calls, binds its edit and runs the steps a test
// gives it once its loop runs (OnInitDialog posts the first).
class RecordingDialog : public CDialog {
  public:
    RecordingDialog(UINT nIDTemplate, CWnd* pParent, CallLog& log, std::string name)
        : CDialog(nIDTemplate, pParent),
          m_edit(log, name + ".edit"),
          m_log(log),
          m_name(std::move(name)) {
        OnMessage(kMsgStep, [this](WPARAM, LPARAM) {
            if (m_onStep) m_onStep();
            return 0;
        });
        OnMessage(kMsgFinish, [this](WPARAM wParam, LPARAM) {
            EndDialog(static_cast<int>(wParam));
            return 0;
        });
    }
    BOOL PreTranslateMessage(MSG* pMsg) override {
        NoteMarker(m_log, m_name, pMsg);
        return CDialog::PreTranslateMessage(pMsg);
    }
    void DoDataExchange(CDataExchange* pDX) override {
        if (::GetDlgItem(m_hWnd, IDC_TEST_EDIT)) DDX_Control(pDX, IDC_TEST_EDIT, m_edit);
    }
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        PostMessage(kMsgStep);
        return TRUE;
    }
    void OnShowWindow(BOOL bShow, UINT nStatus) override {
        CDialog::OnShowWindow(bShow, nStatus);
        if (bShow && m_onShown) m_onShown();
    }
    // Posts the marker key to the edit, then ends the loop with nResult.
    void PostKeyThenFinish(HWND target, int nResult) {
        ::PostMessageW(target, WM_KEYDOWN, kMarkerKey, 0);
        PostMessage(kMsgFinish, static_cast<WPARAM>(nResult));
    }

    std::function<void()> m_onStep;
    std::function<void()> m_onShown;
    RecordingEdit m_edit;

  private:
    CallLog& m_log;
    std::string m_name;
};

class AfxDialogTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(AfxWinInit(GetModuleHandleW(nullptr), nullptr, SW_SHOW)); }
    void TearDown() override { AfxSetMainWnd(nullptr); }

    CallLog log;
    RecordingApp app{log};
};

TEST_F(AfxDialogTest, KeyInNestedModalDialogsRunsTheChainOnceUpToItsOwnDialog) {
    RecordingDialog main(IDD_TEST_MAIN, nullptr, log, "main");
    RecordingDialog outer(IDD_TEST_OUTER, &main, log, "outer");
    RecordingDialog inner(IDD_TEST_INNER, &outer, log, "inner");
    RecordingDialog child(IDD_TEST_CHILD, &inner, log, "child");
    AfxSetMainWnd(&main);

    struct Seen {
        BOOL mainEnabled = TRUE, outerEnabled = TRUE;
        INT_PTR reentry = 0, inner = 0, outer = 0;
        bool visibleAtFirstMessage = true;
    } seen;
    main.m_onStep = [&] { main.EndDialog(static_cast<int>(seen.outer = outer.DoModal())); };
    outer.m_onStep = [&] { outer.EndDialog(static_cast<int>(seen.inner = inner.DoModal()) + 1); };
    inner.m_onStep = [&] {
        ASSERT_TRUE(child.Create(IDD_TEST_CHILD, &inner));
        seen.mainEnabled = main.IsWindowEnabled();
        seen.outerEnabled = outer.IsWindowEnabled();
        seen.visibleAtFirstMessage = inner.IsWindowVisible();
        seen.reentry = inner.DoModal();
    };
    // Shown once the loop's queue went idle: the key comes after that.
    inner.m_onShown = [&] { inner.PostKeyThenFinish(child.m_edit, 42); };

    EXPECT_EQ(main.DoModal(), 43);
    EXPECT_EQ(seen.inner, 42);
    EXPECT_EQ(seen.outer, 43);
    EXPECT_EQ(seen.reentry, -1);
    EXPECT_FALSE(seen.mainEnabled);
    EXPECT_FALSE(seen.outerEnabled);
    EXPECT_FALSE(seen.visibleAtFirstMessage) << "shown only when its loop first went idle";
    // The dialogs beneath the one whose loop runs never see its keys.
    EXPECT_EQ(log, (CallLog{"app", "child.edit", "child", "inner"}));
    // Every loop gave its owner back.
    EXPECT_EQ(outer.m_hWnd, nullptr);
    EXPECT_EQ(inner.m_hWnd, nullptr);
}

TEST_F(AfxDialogTest, OnlyAModelessWindowOutsideTheMainChainGetsTheMainWindowsLastChance) {
    RecordingDialog main(IDD_TEST_MAIN, nullptr, log, "main");
    ASSERT_TRUE(main.Create(IDD_TEST_MAIN));
    main.ShowWindow(SW_SHOW);
    AfxSetMainWnd(&main);
    RecordingDialog desktopOwned(IDD_TEST_OUTER, CWnd::GetDesktopWindow(), log, "desktop");
    RecordingDialog tool(IDD_TEST_OUTER, CWnd::GetDesktopWindow(), log, "tool");
    ASSERT_TRUE(tool.Create(IDD_TEST_OUTER, CWnd::GetDesktopWindow()));

    BOOL mainEnabled = FALSE;
    desktopOwned.m_onStep = [&] {
        mainEnabled = main.IsWindowEnabled();
        ::PostMessageW(tool.m_edit, WM_KEYDOWN, kMarkerKey, 0);
        desktopOwned.PostKeyThenFinish(desktopOwned.m_edit, 5);
    };
    EXPECT_EQ(desktopOwned.DoModal(), 5);
    EXPECT_TRUE(mainEnabled);
    // The modal dialog's key stops at the dialog whose loop runs; the modeless
    // window's reaches the main window as a last chance.
    EXPECT_EQ(log, (CallLog{"app", "tool.edit", "tool", "main", "app", "desktop.edit", "desktop"}));
    tool.DestroyWindow();
    main.DestroyWindow();
}

// A loop that runs above a shown box (a wait begun beneath it, its window owned by the
// desktop, the wait cursor on) gives the box's keys to the box's own dialog manager after
// the chain: Escape
// ends the box, which leaves the screen at once and gives its owner back, as Windows'
// dialogs do, though its loop returns only once the loop above has.
TEST_F(AfxDialogTest, ABoxEndedBeneathALoopLeavesTheScreenAtOnce) {
    RecordingDialog main(IDD_TEST_MAIN, nullptr, log, "main");
    RecordingDialog box(IDD_TEST_OUTER, &main, log, "box");
    RecordingDialog above(IDD_TEST_INNER, CWnd::GetDesktopWindow(), log, "above");
    AfxSetMainWnd(&main);
    struct Seen {
        bool aboveRan = false;
        BOOL boxVisible = TRUE;
        BOOL mainEnabled = FALSE;
    } seen;
    main.m_onStep = [&] { main.EndDialog(static_cast<int>(box.DoModal())); };
    // Its first step runs before it shows; the loop above begins once it has.
    box.m_onShown = [&] { box.PostMessage(kMsgStep); };
    box.m_onStep = [&] {
        if (box.IsWindowVisible() && !seen.aboveRan) {
            seen.aboveRan = true;
            above.DoModal();
            // Ends a box the key did not end, so that the test fails rather than hangs.
            if (box.IsInModalLoop()) box.EndDialog(-2);
        }
    };
    above.m_onStep = [&] {
        // The loop above waits: the wait cursor holds the keys of its own windows only.
        app.BeginWaitCursor();
        ::PostMessageW(box.m_edit, WM_KEYDOWN, kMarkerKey, 0);
        ::PostMessageW(box, WM_KEYDOWN, VK_ESCAPE, 0);
    };
    above.m_onShown = [&] {
        app.EndWaitCursor();
        seen.boxVisible = box.IsWindowVisible();
        seen.mainEnabled = main.IsWindowEnabled();
        above.PostMessage(kMsgFinish, IDOK);
    };
    EXPECT_EQ(main.DoModal(), IDCANCEL) << "Escape did not end the box";
    EXPECT_TRUE(seen.aboveRan);
    EXPECT_FALSE(seen.boxVisible) << "the box stayed on screen until the loop above returned";
    EXPECT_TRUE(seen.mainEnabled) << "the owner stayed disabled after the box ended";
    // The box's own chain saw its key, in the loop above it.
    EXPECT_EQ(log, (CallLog{"app", "box.edit", "box"}));
}

TEST_F(AfxDialogTest, ModalLoopEndsAtOnceWhenOnInitDialogEnds) {
    class EndsAtInit : public CDialog {
      public:
        EndsAtInit() : CDialog(IDD_TEST_MAIN) {}
        BOOL OnInitDialog() override {
            EndDialog(IDCANCEL);
            return TRUE;
        }
    } dialog;
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(dialog.m_hWnd, nullptr);
}

TEST_F(AfxDialogTest, MissingTemplateFailsWithMinusOne) {
    CDialog dialog(4242);
    EXPECT_EQ(dialog.DoModal(), -1);
}

TEST_F(AfxDialogTest, MainAcceleratorsActInTheMainDialogAndNeverBehindAModalOne) {
    RecordingDialog main(IDD_TEST_MAIN, nullptr, log, "main");
    RecordingDialog outer(IDD_TEST_OUTER, &main, log, "outer");
    AfxSetMainWnd(&main);
    ASSERT_TRUE(main.LoadAccelTable(IDR_TEST_ACCELERATORS));
    std::vector<BYTE> commandsSeen;  // the keyboard state's Ctrl flag at each command
    main.OnCommandId(ID_TEST_SERVICE_MODE,
                     [&] { commandsSeen.push_back((GetKeyState(VK_CONTROL) & 0x8000) ? 1 : 0); });
    main.OnMessage(WM_APP + 3, [&](WPARAM wParam, LPARAM) {
        static BYTE state[256];
        std::fill(std::begin(state), std::end(state), BYTE{0});
        if (wParam)
            state[VK_CONTROL] = state[VK_LCONTROL] = state[VK_MENU] = state[VK_LMENU] = 0x80;
        return LRESULT{SetKeyboardState(state)};
    });
    auto pressCtrlAltS = [&](HWND focus) {
        // With Ctrl down as well, Alt+S comes as WM_KEYDOWN.
        main.PostMessage(WM_APP + 3, 1);
        ::PostMessageW(focus, WM_KEYDOWN, 'S', 0);
        main.PostMessage(WM_APP + 3, 0);
    };
    INT_PTR outerResult = 0;
    bool outerRanOn = false;
    main.m_onStep = [&] {
        // 'S' alone is no command; with Ctrl and Alt down it is.
        ::PostMessageW(main.m_edit, WM_KEYDOWN, 'S', 0);
        pressCtrlAltS(main.m_edit);
        main.OnMessage(WM_APP + 4, [&](WPARAM, LPARAM) {
            outerResult = outer.DoModal();
            main.EndDialog(IDOK);
            return LRESULT{0};
        });
        main.PostMessage(WM_APP + 4);
    };
    outer.m_onStep = [&] {
        pressCtrlAltS(outer.m_edit);
        outer.OnMessage(WM_APP + 5, [&](WPARAM, LPARAM) {
            outerRanOn = outer.IsInModalLoop();
            return LRESULT{0};
        });
        outer.PostMessage(WM_APP + 5);
        // Escape is the modal dialog's own key: it cancels that dialog.
        ::PostMessageW(outer.m_edit, WM_KEYDOWN, VK_ESCAPE, 0);
    };
    EXPECT_EQ(main.DoModal(), IDOK);
    EXPECT_TRUE(outerRanOn);
    EXPECT_EQ(outerResult, IDCANCEL);
    EXPECT_EQ(commandsSeen, (std::vector<BYTE>{1}));
}

// A dialog whose handler of kMsgThrow throws; its loop's first messages are that
// one and then kMsgNext.
class ThrowingDialog : public CDialog {
  public:
    static constexpr UINT kMsgThrow = WM_APP + 10;
    static constexpr UINT kMsgNext = WM_APP + 11;
    ThrowingDialog() : CDialog(IDD_TEST_OUTER) {
        OnMessage(kMsgThrow,
                  [](WPARAM, LPARAM) -> LRESULT { throw std::runtime_error("handler"); });
    }
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        PostMessage(kMsgThrow);
        PostMessage(kMsgNext, 1);
        return TRUE;
    }
    std::vector<int> m_handled;
};

TEST_F(AfxDialogTest, AThrowingHandlerLeavesTheLoopRunningAndIsAnsweredByTheDefault) {
    ThrowingDialog dialog;
    CString titleAfterNestedThrow, titleFromThrowingHandler;
    dialog.OnMessage(ThrowingDialog::kMsgNext + 1, [&](WPARAM, LPARAM) {
        // A WM_GETTEXT whose handler throws gets the default procedure's answer.
        dialog.OnMessage(WM_GETTEXT, [](WPARAM, LPARAM) -> LRESULT { throw std::bad_alloc(); });
        titleFromThrowingHandler = dialog.GetWindowText();
        // A handler that sends a throwing message and then passes its own message
        // on still has its own message to pass.
        dialog.OnMessage(WM_GETTEXT, [&](WPARAM, LPARAM) {
            dialog.SendMessage(ThrowingDialog::kMsgThrow);
            return dialog.Default();
        });
        titleAfterNestedThrow = dialog.GetWindowText();
        dialog.PostMessage(ThrowingDialog::kMsgNext, 2);
        return LRESULT{0};
    });
    dialog.OnMessage(ThrowingDialog::kMsgNext, [&](WPARAM wParam, LPARAM) {
        dialog.m_handled.push_back(static_cast<int>(wParam));
        if (wParam == 1) dialog.PostMessage(ThrowingDialog::kMsgNext + 1);
        if (wParam == 2) dialog.EndDialog(IDOK);
        return LRESULT{0};
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.m_handled, (std::vector<int>{1, 2}));
    EXPECT_EQ(titleFromThrowingHandler, CString(L"Outer"));
    EXPECT_EQ(titleAfterNestedThrow, CString(L"Outer"));
}

TEST_F(AfxDialogTest, AThreadWhoseProcedureThrowsEndsWithAFailureCode) {
    CWinThread* thread = AfxBeginThread([](LPVOID) -> UINT { throw std::runtime_error("thread"); },
                                        nullptr, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(thread, nullptr);
    thread->m_bAutoDelete = FALSE;
    thread->ResumeThread();
    ASSERT_EQ(WaitForSingleObject(thread->m_hThread, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread->m_hThread, &code));
    EXPECT_EQ(code, CWinThread::kExitCodeOnException);
    delete thread;
}

// A static that colours itself; its parent colours every other static.
class ColouredStatic : public CStatic {
  public:
    HBRUSH CtlColor(HDC hDC, UINT nCtlColor) override {
        if (nCtlColor != CTLCOLOR_STATIC) return nullptr;
        ::SetBkColor(hDC, kColour);
        ::SetTextColor(hDC, kColour);
        return m_brush;
    }
    static constexpr COLORREF kColour = RGB(255, 0, 0);

  private:
    CBrush m_brush{kColour};
};

class ColoursDialog : public CDialog {
  public:
    ColoursDialog() : CDialog(IDD_TEST_COLOURS) {}
    void DoDataExchange(CDataExchange* pDX) override {
        DDX_Control(pDX, IDC_TEST_COLOURED_STATIC, m_coloured);
    }
    HBRUSH OnCtlColor(HDC hDC, HWND hCtl, UINT nCtlColor) override {
        m_parentAsked.push_back(::GetDlgCtrlID(hCtl));
        if (nCtlColor != CTLCOLOR_STATIC) return nullptr;
        ::SetBkColor(hDC, kParentColour);
        return m_brush;
    }
    static constexpr COLORREF kParentColour = RGB(0, 0, 255);
    ColouredStatic m_coloured;
    std::vector<int> m_parentAsked;

  private:
    CBrush m_brush{kParentColour};
};

COLORREF CornerPixel(HWND control) {
    RECT client{};
    GetClientRect(control, &client);
    HDC dc = GetDC(control);
    const COLORREF colour = GetPixel(dc, client.right - 2, client.bottom - 2);
    ReleaseDC(control, dc);
    return colour;
}

TEST_F(AfxDialogTest, ReflectedCtlColorColoursTheStaticItself) {
    ColoursDialog dialog;
    ASSERT_TRUE(dialog.Create(IDD_TEST_COLOURS, CWnd::GetDesktopWindow()));
    ::SetWindowPos(dialog, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    dialog.ShowWindow(SW_SHOW);
    dialog.UpdateWindow();
    RedrawWindow(dialog, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);

    EXPECT_EQ(CornerPixel(dialog.m_coloured), ColouredStatic::kColour);
    EXPECT_EQ(CornerPixel(::GetDlgItem(dialog, IDC_TEST_PLAIN_STATIC)),
              ColoursDialog::kParentColour);
    // The parent was asked only for the static that had no answer of its own.
    for (int id : dialog.m_parentAsked) EXPECT_NE(id, IDC_TEST_COLOURED_STATIC);
    EXPECT_NE(
        std::count(dialog.m_parentAsked.begin(), dialog.m_parentAsked.end(), IDC_TEST_PLAIN_STATIC),
        0);
    dialog.DestroyWindow();
}

// The application's own loop runs the same chain for modeless dialogs, ending
// with ExitInstance's code from WM_QUIT.
TEST_F(AfxDialogTest, ApplicationLoopRunsTheChainUntilQuit) {
    RecordingDialog main(IDD_TEST_MAIN, nullptr, log, "main");
    ASSERT_TRUE(main.Create(IDD_TEST_MAIN, CWnd::GetDesktopWindow()));
    AfxSetMainWnd(&main);
    main.m_onStep = [&] {
        ::PostMessageW(main.m_edit, WM_KEYDOWN, kMarkerKey, 0);
        ::PostQuitMessage(3);
    };
    EXPECT_EQ(app.Run(), 3);
    EXPECT_EQ(log, (CallLog{"app", "main.edit", "main"}));
    main.DestroyWindow();
}

// A language library loaded as the resource module replaces the program's
// dialogs, strings and accelerators; its code is never run.
TEST_F(AfxDialogTest, TemplatesTextsAndAcceleratorsComeFromTheResourceModule) {
    HMODULE language = LoadLibraryExW(AFX_TEST_LANGUAGE_PATH, nullptr,
                                      LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(language, nullptr);
    AfxSetResourceHandle(language);

    CString title;
    EXPECT_TRUE(title.LoadString(AFX_IDS_APP_TITLE));
    EXPECT_EQ(title, CString(L"Framework Test Program (language library)"));

    RecordingDialog main(IDD_TEST_MAIN, nullptr, log, "main");
    ASSERT_TRUE(main.LoadAccelTable(IDR_TEST_ACCELERATORS));
    ASSERT_TRUE(main.Create(IDD_TEST_MAIN, CWnd::GetDesktopWindow()));
    EXPECT_EQ(main.GetWindowText(), CString(L"Main from the language library"));
    EXPECT_EQ(::GetDlgItem(main, IDCANCEL), nullptr) << "the library's template has no Cancel";

    // Its table maps Ctrl+Alt+L, not S, to the command.
    int commands = 0;
    main.OnCommandId(ID_TEST_SERVICE_MODE, [&] { ++commands; });
    BYTE pressed[256] = {};
    pressed[VK_CONTROL] = pressed[VK_LCONTROL] = pressed[VK_MENU] = pressed[VK_LMENU] = 0x80;
    BYTE released[256] = {};
    ASSERT_TRUE(SetKeyboardState(pressed));
    for (WPARAM key : {WPARAM{'S'}, WPARAM{'L'}}) {
        MSG msg{main.m_edit.m_hWnd ? main.m_edit.m_hWnd : ::GetDlgItem(main, IDC_TEST_EDIT),
                WM_SYSKEYDOWN,
                key,
                0x20000000,
                0,
                {0, 0}};
        main.PreTranslateMessage(&msg);
    }
    SetKeyboardState(released);
    EXPECT_EQ(commands, 1);

    main.DestroyWindow();
    AfxSetResourceHandle(nullptr);
    FreeLibrary(language);
}

// A wait as the program runs one for the printer: a modal loop of a window owned by
// the desktop, which takes the mouse once it shows when it has an hourglass, and ends
// once the thread has taken the mouse button's release from its queue.
class MouseWait : public CDialog {
  public:
    MouseWait() : CDialog(IDD_TEST_OUTER, CWnd::GetDesktopWindow()) {}
    bool m_takesTheMouse = true;

  protected:
    void OnShowWindow(BOOL bShow, UINT nStatus) override {
        CDialog::OnShowWindow(bShow, nStatus);
        if (!bShow) return;
        if (m_takesTheMouse) SetCapture();
        SetTimer(1, 10);
    }
    void OnTimer(UINT_PTR nIDEvent) override {
        if (::GetKeyState(VK_LBUTTON) & 0x8000) return;
        KillTimer(nIDEvent);
        if (::GetCapture() == m_hWnd) ::ReleaseCapture();
        EndDialog(IDOK);
    }
};

class CountingButton : public CButton {
  public:
    CountingButton() {
        OnMessage(WM_LBUTTONUP, [this](WPARAM, LPARAM) {
            ++m_releases;
            return Default();
        });
    }
    int m_releases = 0;
};

// A drop-down list whose close-up waits (MouseWait), beside a push button.
class ListAndButtonDialog : public CDialog {
  public:
    explicit ListAndButtonDialog(CallLog& log) : CDialog(IDD_TEST_LIST_AND_BUTTON), m_log(log) {
        OnControlNotify(IDC_TEST_LIST, CBN_CLOSEUP, [this] {
            m_log.push_back("close-up");
            m_wait.DoModal();
            m_log.push_back("wait over");
        });
        OnCommandId(IDC_TEST_BUTTON, [this] { m_log.push_back("click"); });
    }
    void DoDataExchange(CDataExchange* pDX) override {
        DDX_Control(pDX, IDC_TEST_LIST, m_list);
        DDX_Control(pDX, IDC_TEST_BUTTON, m_button);
    }
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        for (const wchar_t* entry : {L"First", L"Second", L"Third"}) m_list.AddString(entry);
        m_list.SetCurSel(0);
        return TRUE;
    }

    CComboBox m_list;
    CountingButton m_button;
    MouseWait m_wait;

  private:
    CallLog& m_log;
};

// The list dropped has lost the mouse (to a wait's hourglass), so a press on the
// button goes straight to the button; taking the focus closes the list, whose
// close-up waits inside the button's own press handling. The release comes at once
// with the press (the button still holds the mouse then, unless the wait took it
// first), or only once the wait holds the mouse (it then goes to the wait). Every
// way the press ends as one click, nothing keeps the mouse, and the next click on
// the button is a click too.
TEST_F(AfxDialogTest, APressWhoseFocusChangeRunsAModalLoopEndsAsTheClickItWas) {
    using namespace vrk::testsupport;
    struct Case {
        const char* name;
        bool waitTakesTheMouse;
        bool releaseWhileTheWaitHoldsTheMouse;
    };
    for (const Case& c : {Case{"a wait without hourglass, released at once", false, false},
                          Case{"a wait with hourglass, released at once", true, false},
                          Case{"released while the wait holds the mouse", true, true}}) {
        SCOPED_TRACE(c.name);
        log.clear();
        ListAndButtonDialog dialog(log);
        dialog.m_wait.m_takesTheMouse = c.waitTakesTheMouse;
        TestSteps steps;
        steps.OnGiveUp({}, [&] {
            dialog.m_wait.EndDialog(IDCANCEL);
            dialog.EndDialog(IDCANCEL);
        });
        auto dropped = [&] { return dialog.m_list.GetDroppedState() != FALSE; };
        HWND captureAfterFirst = nullptr, captureAfterSecond = nullptr;
        int releasesBeforeSecond = 0;

        steps.When(
            "the dialog is active with the list's focus",
            [&] {
                return dialog.m_hWnd && ::GetForegroundWindow() == dialog.m_hWnd &&
                       ::GetFocus() == dialog.m_list.m_hWnd;
            },
            [] { PressKey(VK_F4); });
        steps.When("the list dropped", dropped, [&] {
            // A wait's hourglass takes the mouse from the list and lets it go.
            ::SetCapture(steps.m_hWnd);
            ::ReleaseCapture();
        });
        steps.When(
            "the dropped list without the mouse", [&] { return dropped() && !::GetCapture(); },
            [&] {
                if (c.releaseWhileTheWaitHoldsTheMouse)
                    PressScreenAt(dialog.m_button);
                else
                    ClickScreenAt(dialog.m_button);
            });
        if (c.releaseWhileTheWaitHoldsTheMouse)
            steps.When(
                "the wait holds the mouse",
                [&] { return dialog.m_wait.m_hWnd && ::GetCapture() == dialog.m_wait.m_hWnd; },
                [&] { ReleaseScreenAt(dialog.m_button); });
        steps.When(
            "the wait over and the mouse up",
            [&] {
                return std::find(log.begin(), log.end(), "wait over") != log.end() &&
                       !(::GetKeyState(VK_LBUTTON) & 0x8000);
            },
            [&] {
                captureAfterFirst = ::GetCapture();
                releasesBeforeSecond = dialog.m_button.m_releases;
                ClickScreenAt(dialog.m_button);
            });
        steps.When(
            "the button took the second release",
            [&] { return dialog.m_button.m_releases > releasesBeforeSecond; },
            [&] {
                captureAfterSecond = ::GetCapture();
                dialog.EndDialog(IDOK);
            });

        EXPECT_EQ(dialog.DoModal(), IDOK);
        EXPECT_TRUE(steps.Done()) << "stopped at: " << steps.Pending();
        EXPECT_EQ(log, (CallLog{"close-up", "wait over", "click", "click"}));
        EXPECT_EQ(captureAfterFirst, nullptr) << "the button kept the mouse";
        EXPECT_EQ(captureAfterSecond, nullptr);
    }
}

}  // namespace
