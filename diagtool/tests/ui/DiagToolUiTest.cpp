// The program's small dialogs and its application object under Wine with a real
// display: real windows, real messages, texts read back from the controls.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/ServicePassword.h"
#include "app/TallwindDiagTool.h"
#include "diagtool/tests/MessagePump.h"
#include "dialogs/AboutDlg.h"
#include "dialogs/AppModalWaitCursor.h"
#include "dialogs/ExitDlg.h"
#include "dialogs/QXPasswdDlg.h"
#include "dialogs/ResetPrinterDlg.h"
#include "dialogs/TWDiagToolSplash.h"
#include "dialogs/WaitGate.h"
#include "platform/afx/tests/support/TestSteps.h"
#include "task/TaskRequests.h"
#include "vrk/tests/support/win/KeyboardInput.h"
#include "vrk/tests/support/win/WindowQueries.h"
#include "vrk/win/Owners.h"
#include "vrk/win/ServerRegistration.h"

// The program's application object, as diagtool.exe has one.
CTallwindDiagToolApp theApp;

namespace {

using vrk::callServerFileExport;
using vrk::ServerCall;

using vrk::testsupport::Narrow;
using vrk::testsupport::ProgramFolder;

// The program's main window stand-in: a top-level window with an edit, and the
// test's steps, which run inside whatever loop dispatches them.
class TestMainWindow : public CWnd {
  public:
    void Create() {
        // A close is counted, as the program's main window defers it to ask.
        OnMessage(WM_CLOSE, [this](WPARAM, LPARAM) {
            ++m_closes;
            return LRESULT{0};
        });
        CreateEx(0, AfxRegisterWndClass(0), L"main", WS_OVERLAPPEDWINDOW, CRect(10, 10, 400, 300),
                 nullptr, 0);
        m_edit = CreateWindowExW(0, L"Edit", L"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 10, 10,
                                 200, 24, m_hWnd, reinterpret_cast<HMENU>(100), nullptr, nullptr);
    }
    // Runs the step when the loop that is running reaches it.
    void Then(std::function<void()> step) { m_steps.Post(std::move(step)); }
    // Runs the step once the condition holds, after the steps asked for before it.
    void When(std::function<bool()> condition, std::function<void()> step) {
        m_steps.When(std::move(condition), std::move(step));
    }
    HWND Edit() const { return m_edit; }
    int Closes() const { return m_closes; }

  private:
    TestSteps m_steps;
    HWND m_edit = nullptr;
    int m_closes = 0;
};

CString EditText(HWND edit) {
    return CString(vrk::testsupport::WindowText(edit));
}

// A key as the keyboard gives it to the focused window.
void PressKey(HWND focus, WPARAM key) {
    const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(static_cast<UINT>(key), 0)) << 16;
    ::PostMessageW(focus, WM_KEYDOWN, key, scan | 1);
    ::PostMessageW(focus, WM_KEYUP, key, scan | 0xC0000001);
}

class DiagToolUiTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(diagtest::InitFramework()); }
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        theApp.SetAppPath(ProgramFolder());
        m_main.Create();
        ASSERT_NE(m_main.GetSafeHwnd(), nullptr);
        theApp.m_pMainWnd = &m_main;
        AfxSetMainWnd(&m_main);
    }
    void TearDown() override {
        theApp.m_pMainWnd = nullptr;
        AfxSetMainWnd(nullptr);
        m_main.DestroyWindow();
        EXPECT_EQ(theApp.GetWaitCursorCount(), 0u);
        CoUninitialize();
    }

    TestMainWindow m_main;
};

// ---------------------------------------------------------------------------
// Wait dialog

TEST_F(DiagToolUiTest, WaitEndsWithOkWhenTheReplyClosesIt) {
    CAppModalWaitCursor wait(&m_main);
    wait.SetTimeout(CAppModalWaitCursor::kNoTimeout);
    // A reply from another thread, sent as the task thread sends it; its handler
    // closes the wait the way the program's handlers do.
    m_main.OnMessage(WM_APP + 201, [&](WPARAM, LPARAM) {
        if (wait.IsWaiting() && wait.GetSafeHwnd())
            ::PostMessageW(wait.GetSafeHwnd(), WM_CLOSE_WAIT_DIALOG, 0, 0);
        return LRESULT{0};
    });
    HWND main = m_main.GetSafeHwnd();
    const vrk::UniqueHandle replier(CreateThread(
        nullptr, 0,
        [](LPVOID param) -> DWORD {
            SendMessageW(static_cast<HWND>(param), WM_APP + 201, 0, 0);
            return 0;
        },
        main, 0, nullptr));
    ASSERT_TRUE(replier);
    EXPECT_EQ(wait.DoModal(), IDOK);
    EXPECT_FALSE(wait.IsWaiting());
    WaitForSingleObject(replier.get(), INFINITE);
}

TEST_F(DiagToolUiTest, WaitWithoutReplyEndsWithCancelAfterItsTimeout) {
    CAppModalWaitCursor wait(&m_main);
    wait.SetTimeout(200);
    EXPECT_EQ(wait.DoModal(), IDCANCEL);
    // The object serves the next wait as well.
    wait.SetTimeout(200);
    EXPECT_EQ(wait.DoModal(), IDCANCEL);
}

TEST_F(DiagToolUiTest, SecondDoModalDuringAWaitReturnsAtOnceAndTheWaitGoesOn) {
    CAppModalWaitCursor wait(&m_main);
    wait.SetTimeout(CAppModalWaitCursor::kNoTimeout);
    INT_PTR nested = 0;
    bool stillWaiting = false;
    m_main.Then([&] {
        nested = wait.DoModal();
        stillWaiting = wait.IsWaiting() && wait.GetSafeHwnd() != nullptr;
        ::PostMessageW(wait.GetSafeHwnd(), WM_CLOSE_WAIT_DIALOG, 0, 0);
    });
    EXPECT_EQ(wait.DoModal(), IDOK);
    EXPECT_EQ(nested, -1);
    EXPECT_TRUE(stillWaiting);
}

// A wait for one reply: the reply to a request no one waits for, or a second wait
// asked for meanwhile, leaves it running; its own reply ends it, and so does a close
// that names none (the waiting window's own rules).
TEST_F(DiagToolUiTest, AWaitForOneReplyEndsOnlyWithThatReply) {
    constexpr UINT kAwaited = WM_APP + 23;
    constexpr UINT kOther = WM_APP + 25;
    CAppModalWaitCursor wait(&m_main);
    for (const UINT ending : {kAwaited, 0u}) {
        wait.SetTimeout(CAppModalWaitCursor::kNoTimeout);
        INT_PTR nested = 0;
        bool stillWaiting = false;
        // Each step is posted by the one before it, behind whatever that one's close
        // posted: a close that ended the wait has ended it when the next step looks.
        m_main.Then([&] {
            wait.Close(kOther);
            m_main.Then([&] {
                // Only while the first wait runs: a second one now would wait for ever.
                if (wait.IsWaiting()) nested = wait.DoModalFor(kOther);
                wait.Close(kOther);
                m_main.Then([&] {
                    stillWaiting = wait.IsWaiting() && wait.GetSafeHwnd() != nullptr;
                    wait.Close(ending);
                });
            });
        });
        EXPECT_EQ(wait.DoModalFor(kAwaited), IDOK) << ending;
        // A wait ended too early leaves steps behind: they run now, and find no wait.
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
        EXPECT_EQ(nested, -1);
        EXPECT_TRUE(stillWaiting) << ending;
        EXPECT_FALSE(wait.IsWaiting());
    }
}

TEST_F(DiagToolUiTest, EnterAndEscapeDoNotEndAWait) {
    CAppModalWaitCursor wait(&m_main);
    wait.SetTimeout(CAppModalWaitCursor::kNoTimeout);
    m_main.Then([&] {
        for (HWND target : {wait.GetSafeHwnd(), m_main.GetSafeHwnd()})
            for (WPARAM key : {VK_RETURN, VK_ESCAPE}) {
                ::PostMessageW(target, WM_KEYDOWN, key, 0);
                ::PostMessageW(target, WM_CHAR, key, 0);
                ::PostMessageW(target, WM_KEYUP, key, 0);
            }
        // Runs after the keys: had one ended the wait, this would not be reached
        // inside it and the result would be IDCANCEL.
        m_main.Then([&] { ::PostMessageW(wait.GetSafeHwnd(), WM_CLOSE_WAIT_DIALOG, 0, 0); });
    });
    EXPECT_EQ(wait.DoModal(), IDOK);
}

// While a wait runs, the wait gate drops every key and character that comes for the
// wait's window (none is meant for it, and Enter or Escape would end it) and lets every
// other message through; a close of the wait goes to the main window.
TEST_F(DiagToolUiTest, TheWaitGateDropsKeysForTheWaitAndLetsTheRestThrough) {
    CAppModalWaitCursor wait(&m_main);
    wait.SetTimeout(CAppModalWaitCursor::kNoTimeout);
    using wait_gate::Verdict;
    struct Case {
        UINT message;
        WPARAM wParam;
        Verdict verdict;
    };
    const Case cases[] = {
        {WM_KEYDOWN, VK_RETURN, Verdict::kDrop}, {WM_KEYUP, VK_ESCAPE, Verdict::kDrop},
        {WM_CHAR, 13, Verdict::kDrop},           {WM_CHAR, 27, Verdict::kDrop},
        {WM_SYSKEYDOWN, 13, Verdict::kDrop},     {WM_KEYDOWN, 'A', Verdict::kDrop},
        {WM_MOUSEWHEEL, 0, Verdict::kDrop},      {WM_LBUTTONDOWN, 0, Verdict::kDrop},
        {WM_TIMER, 13, Verdict::kPass},          {WM_TIMER, 27, Verdict::kPass},
        {WM_COMMAND, 27, Verdict::kPass},        {WM_MOUSEMOVE, 0, Verdict::kPass},
    };
    std::vector<Verdict> verdicts;
    Verdict close = Verdict::kPass;
    m_main.Then([&] {
        for (const Case& c : cases) {
            MSG msg = {wait.GetSafeHwnd(), c.message, c.wParam, 0, 0, {0, 0}};
            verdicts.push_back(wait_gate::Judge(msg));
        }
        MSG closing = {wait.GetSafeHwnd(), WM_CLOSE, 0, 0, 0, {0, 0}};
        close = wait_gate::Judge(closing);
        ::PostMessageW(wait.GetSafeHwnd(), WM_CLOSE_WAIT_DIALOG, 0, 0);
    });
    EXPECT_EQ(wait.DoModal(), IDOK);
    ASSERT_EQ(verdicts.size(), std::size(cases));
    for (size_t i = 0; i < verdicts.size(); ++i)
        EXPECT_EQ(verdicts[i], cases[i].verdict) << "message 0x" << std::hex << cases[i].message
                                                 << " wParam " << std::dec << cases[i].wParam;
    EXPECT_EQ(close, AfxGetMainWnd() ? Verdict::kToMainWindow : Verdict::kDrop);
}

// Input for the main window sent while a wait ran but taken only once it was over (the
// wait's end came off the queue first, as on a loaded machine: a wheel step over the
// printer list at the very end of a command's wait) is dropped as the wait dropped it;
// input sent after the wait passes.
TEST_F(DiagToolUiTest, InputSentDuringAWaitAndTakenAfterItIsDropped) {
    CAppModalWaitCursor wait(&m_main);
    wait.SetTimeout(CAppModalWaitCursor::kNoTimeout);
    DWORD during = 0;
    m_main.When([&] { return wait.GetSafeHwnd() && wait.IsWaiting(); },
                [&] {
                    during = ::GetTickCount();
                    // The wait ends on a later millisecond than the input's.
                    while (::GetTickCount() == during) ::Sleep(1);
                    wait.Close(0);
                });
    EXPECT_EQ(wait.DoModal(), IDOK);
    const DWORD after = ::GetTickCount();
    using wait_gate::Verdict;
    for (const UINT message : {UINT{WM_MOUSEWHEEL}, UINT{WM_LBUTTONDOWN}, UINT{WM_KEYDOWN}}) {
        MSG sent = {m_main.Edit(), message, 0, 0, during, {0, 0}};
        EXPECT_EQ(wait_gate::Judge(sent), Verdict::kDrop)
            << "sent during the wait: 0x" << std::hex << message;
        sent.time = after;
        EXPECT_EQ(wait_gate::Judge(sent), Verdict::kPass)
            << "sent after the wait: 0x" << std::hex << message;
    }
}

TEST_F(DiagToolUiTest, WaitWithCursorCapturesTheMouseAndLeavesTheMainWindowEnabled) {
    CAppModalWaitCursor wait(&m_main);
    wait.SetTimeout(60000);
    bool captured = false;
    bool mainEnabled = false;
    // The capture is taken when the loop first goes idle.
    m_main.When([&] { return wait.GetSafeHwnd() && ::GetCapture() == wait.GetSafeHwnd(); },
                [&] {
                    captured = true;
                    mainEnabled = ::IsWindowEnabled(m_main.GetSafeHwnd()) != FALSE;
                    ::PostMessageW(wait.GetSafeHwnd(), WM_CLOSE_WAIT_DIALOG, 0, 0);
                });
    EXPECT_EQ(wait.DoModal(), IDOK);
    EXPECT_TRUE(captured);
    EXPECT_TRUE(mainEnabled);
    EXPECT_EQ(::GetCapture(), nullptr);
}

// A close posted to the wait (another program closes every window of this one) is
// the main window's to answer: it goes there, and the wait lasts until its reply.
TEST_F(DiagToolUiTest, WaitWithoutTimeoutLastsUntilItsReplyAndPassesACloseToTheMainWindow) {
    CAppModalWaitCursor wait(&m_main);
    wait.SetTimeout(CAppModalWaitCursor::kNoTimeout);
    bool shown = false;
    m_main.When([&] { return wait.GetSafeHwnd() && ::GetCapture() == wait.GetSafeHwnd(); },
                [&] {
                    shown = theApp.IsWaitCursorShown();
                    ::PostMessageW(wait.GetSafeHwnd(), WM_CLOSE, 0, 0);
                });
    m_main.When([&] { return m_main.Closes() == 1; },
                [&] {
                    EXPECT_TRUE(wait.IsWaiting()) << "the close ended the wait";
                    wait.Close(0);
                });
    EXPECT_EQ(wait.DoModal(), IDOK);
    EXPECT_TRUE(shown);
    EXPECT_FALSE(theApp.IsWaitCursorShown());
    EXPECT_EQ(::GetCapture(), nullptr);
}

// Dispatches what is queued through the framework's PreTranslateMessage chain,
// as every framework loop does.
void PumpThroughFramework() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (AfxPreTranslateMessage(&msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

TEST_F(DiagToolUiTest, KeysReachNoWindowWhileTheCountedWaitCursorIsOn) {
    HWND edit = m_main.Edit();
    theApp.EnableWaitCursor(true);
    ::PostMessageW(edit, WM_CHAR, 'x', 0);
    PumpThroughFramework();
    EXPECT_EQ(EditText(edit), CString(L""));

    theApp.EnableWaitCursor(false);
    EXPECT_EQ(theApp.GetWaitCursorCount(), 0u);
    ::PostMessageW(edit, WM_CHAR, 'y', 0);
    PumpThroughFramework();
    EXPECT_EQ(EditText(edit), CString(L"y"));

    theApp.EnableWaitCursor(false);
    EXPECT_EQ(theApp.GetWaitCursorCount(), 0u);
}

TEST_F(DiagToolUiTest, KeysPostedDuringAWaitNeverReachTheMainDialog) {
    HWND edit = m_main.Edit();
    CAppModalWaitCursor wait(&m_main);
    wait.SetTimeout(CAppModalWaitCursor::kNoTimeout);
    m_main.Then([&] {
        ::PostMessageW(edit, WM_CHAR, 'x', 0);
        m_main.Then([&] { ::PostMessageW(wait.GetSafeHwnd(), WM_CLOSE_WAIT_DIALOG, 0, 0); });
    });
    EXPECT_EQ(wait.DoModal(), IDOK);
    EXPECT_EQ(EditText(edit), CString(L""));
}

// ---------------------------------------------------------------------------
// Reset-printer dialog. Its 120 s run in virtual time in
// rules/ResetPrinterRules' tests; here the window: what it asks of the task
// thread, the reply that ends it, the keys it swallows and its timer's end.

// A task thread that takes the reset request and answers it as told: with a
// code (0 success) or not at all.
class ResetTaskThread {
  public:
    explicit ResetTaskThread(std::optional<WPARAM> replyCode)
        : m_replyCode(replyCode), m_thread([this] { Run(); }) {
        diagtest::WaitUntil([this] { return m_id.load() != 0; }, 5);
    }
    ~ResetTaskThread() {
        PostThreadMessageW(m_id, WM_QUIT, 0, 0);
        m_thread.join();
    }
    DWORD Id() const { return m_id; }
    int Resets() const { return m_resets; }

  private:
    void Run() {
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // the queue, before the id is known
        m_id = GetCurrentThreadId();
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TakeTaskPayload(message.lParam);
            if (message.message != WM_RESET_PRINTER_TASK) continue;
            ++m_resets;
            if (m_replyCode)
                SendMessageW(reinterpret_cast<HWND>(message.wParam), WM_RESET_PRINTER_TASK_DONE,
                             *m_replyCode, 0);
        }
        DropTaskPayloads(GetCurrentThreadId());
    }

    const std::optional<WPARAM> m_replyCode;
    std::atomic<DWORD> m_id{0};
    std::atomic<int> m_resets{0};
    std::thread m_thread;
};

// The dialog on display, holding the mouse as it waits.
HWND ShownResetDialog() {
    HWND capture = ::GetCapture();
    return capture && vrk::testsupport::WindowText(capture) == L"Initializing Printer" ? capture
                                                                                       : nullptr;
}

TEST_F(DiagToolUiTest, ResetDialogEndsWithTheTaskThreadsReply) {
    for (const WPARAM code : {WPARAM{0}, WPARAM{1}}) {
        SCOPED_TRACE(code);
        ResetTaskThread task(code);
        CResetPrinterDlg reset(task.Id(), &m_main);
        EXPECT_EQ(reset.DoModal(), code == 0 ? IDOK : IDCANCEL);
        EXPECT_EQ(task.Resets(), 1);
        EXPECT_EQ(::GetCapture(), nullptr);
    }
}

TEST_F(DiagToolUiTest, ResetDialogSwallowsEscapeAndEnterAndEndsWithCancelWhenItsTimerRunsOut) {
    ResetTaskThread task(std::nullopt);
    CResetPrinterDlg reset(task.Id(), &m_main);
    bool stillShown = false;
    m_main.When([] { return ShownResetDialog() != nullptr; },
                [&] {
                    // Escape and Enter as the keyboard gives them to the focused window.
                    HWND focus = ::GetFocus() ? ::GetFocus() : ShownResetDialog();
                    for (WORD key : {VK_ESCAPE, VK_RETURN, VK_ESCAPE})
                        vrk::testsupport::PostKey(focus, key);
                });
    // Runs once the keys have been through the dialog's loop.
    m_main.When([] { return true; },
                [&] {
                    stillShown = ShownResetDialog() != nullptr;
                    // The two minutes are over: its timer comes due.
                    if (HWND dialog = ShownResetDialog())
                        ::PostMessageW(dialog, WM_TIMER, CResetPrinterDlg::kTimeoutTimer, 0);
                });
    EXPECT_EQ(reset.DoModal(), IDCANCEL);
    EXPECT_TRUE(stillShown) << "Escape or Enter ended the dialog";
    EXPECT_EQ(task.Resets(), 1);
    EXPECT_EQ(::GetCapture(), nullptr);
}

TEST_F(DiagToolUiTest, ResetDialogWithoutATaskThreadEndsAtOnce) {
    // A task thread that has ended takes no request, and no reply would come.
    DWORD ended = 0;
    std::thread([&] { ended = GetCurrentThreadId(); }).join();
    CResetPrinterDlg reset(ended, &m_main);
    // Not by its timer, which would end it only after days.
    reset.SetTimeout(0x7FFFFFFF);
    EXPECT_EQ(reset.DoModal(), IDCANCEL);
}

// ---------------------------------------------------------------------------
// About box

class AboutBoxTest : public DiagToolUiTest {
  protected:
    void SetUp() override {
        DiagToolUiTest::SetUp();
        ASSERT_EQ(callServerFileExport(DIAG_TWPM380_PATH, ServerCall::kRegister), S_OK);
    }
    void TearDown() override {
        callServerFileExport(DIAG_TWPM380_PATH, ServerCall::kUnregister);
        callServerFileExport(DIAG_QXIMGCNV_PATH, ServerCall::kUnregister);
        DiagToolUiTest::TearDown();
    }
    struct Shown {
        CString title, program, sdkName, sdkVersion, converterName, converterVersion;
    };
    Shown ShowAbout() {
        AppVersions versions;
        theApp.GetAppVersions(versions);
        CAboutDlg about(versions, &m_main);
        Shown shown;
        m_main.Then([&] {
            shown.title = about.GetWindowText();
            shown.program = about.GetDlgItemText(IDC_ABOUT_PROGRAM);
            shown.sdkName = about.GetDlgItemText(IDC_ABOUT_SDK_NAME);
            shown.sdkVersion = about.GetDlgItemText(IDC_ABOUT_SDK_VERSION);
            shown.converterName = about.GetDlgItemText(IDC_ABOUT_CONVERTER_NAME);
            shown.converterVersion = about.GetDlgItemText(IDC_ABOUT_CONVERTER_VERSION);
            about.PostMessage(WM_COMMAND, IDOK);
        });
        EXPECT_EQ(about.DoModal(), IDOK);
        return shown;
    }
};

TEST_F(AboutBoxTest, ShowsTitleVersionsAndServerNames) {
    ASSERT_EQ(callServerFileExport(DIAG_QXIMGCNV_PATH, ServerCall::kRegister), S_OK);
    const Shown shown = ShowAbout();
    EXPECT_EQ(shown.title, CString(L"About Ostrel Photo Printer Diagnostic Tool"));
    // The test program carries the program's resources, version included.
    EXPECT_EQ(shown.program, CString(L"Ostrel Photo Printer Diagnostic Tool\nVersion 3.1.0.7\n\n"
                                     L"for\n\nOstrel PROFESSIONAL M410 Digital Photo Printer"))
        << Narrow(shown.program);
    EXPECT_EQ(shown.sdkName, CString(L"TWPM380.dll")) << Narrow(shown.sdkName);
    EXPECT_EQ(shown.sdkVersion, CString(L"Version 1.0.0.1"));
    EXPECT_EQ(shown.converterName, CString(L"QXImgCnv.dll")) << Narrow(shown.converterName);
    EXPECT_EQ(shown.converterVersion, CString(L"Version 1.2.0.4"));
}

TEST_F(AboutBoxTest, UnregisteredConverterShowsNoNameAndABareVersionLabel) {
    callServerFileExport(DIAG_QXIMGCNV_PATH, ServerCall::kUnregister);
    const Shown shown = ShowAbout();
    EXPECT_EQ(shown.sdkName, CString(L"TWPM380.dll"));
    EXPECT_EQ(shown.converterName, CString(L""));
    EXPECT_EQ(shown.converterVersion, CString(L"Version "));
}

// ---------------------------------------------------------------------------
// Password, exit and splash

class PasswordTest : public DiagToolUiTest {
  protected:
    void SetUp() override {
        DiagToolUiTest::SetUp();
        m_root = L"Software\\Ostrel\\diagtool-ui-tests\\" + std::to_wstring(GetCurrentProcessId());
        m_key = CString((m_root + L"\\Settings\\").c_str());
    }
    void TearDown() override {
        RegDeleteTreeW(HKEY_CURRENT_USER, m_root.c_str());
        DiagToolUiTest::TearDown();
    }

    struct Attempt {
        INT_PTR result = 0;
        bool accepted = false;
        std::vector<std::pair<CString, CString>> boxes;  // text, caption
        CString entryAfterwards;
    };
    // Types the entry into the focused edit and presses Enter, then Escape, which
    // ends a dialog that is still open.
    Attempt Enter(const wchar_t* entry) {
        Attempt attempt;
        CQXPasswdDlg dialog(&m_main);
        AfxMessageBoxScope boxes([&](HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
            attempt.boxes.emplace_back(CString(text), CString(caption ? caption : L""));
            attempt.entryAfterwards = dialog.GetDlgItemText(IDC_PASSWORD);
            EXPECT_EQ(type & MB_ICONMASK, static_cast<UINT>(MB_ICONERROR));
            return IDOK;
        });
        dialog.SetSettingsKey(m_key);
        // Keys are keys of the visible dialog, so the step waits until it shows.
        m_main.When([&] { return dialog.GetSafeHwnd() && dialog.IsWindowVisible(); },
                    [&] {
                        HWND edit = ::GetFocus();
                        EXPECT_EQ(edit, ::GetDlgItem(dialog.GetSafeHwnd(), IDC_PASSWORD));
                        for (const wchar_t* c = entry; *c; ++c)
                            ::PostMessageW(edit, WM_CHAR, *c, 1);
                        PressKey(edit, VK_RETURN);
                        PressKey(edit, VK_ESCAPE);
                    });
        attempt.result = dialog.DoModal();
        attempt.accepted = dialog.m_accepted;
        return attempt;
    }

    std::wstring m_root;
    CString m_key;
};

TEST_F(PasswordTest, EntryIsLowerCasedAndComparedExactly) {
    ASSERT_TRUE(SetServicePassword(m_key, CString(L"abc1234")));
    for (const wchar_t* entry : {L"abc1234", L"ABC1234", L"aBc1234"}) {
        const Attempt attempt = Enter(entry);
        EXPECT_EQ(attempt.result, IDOK);
        EXPECT_TRUE(attempt.accepted);
        EXPECT_TRUE(attempt.boxes.empty());
    }
    const Attempt wrong = Enter(L"abc1234 ");
    EXPECT_EQ(wrong.result, IDCANCEL);  // it stayed open until cancelled
    EXPECT_FALSE(wrong.accepted);
    ASSERT_EQ(wrong.boxes.size(), 1u);
    EXPECT_EQ(wrong.boxes[0].first, CString(L"The password is incorrect. Please try again."));
    EXPECT_EQ(wrong.boxes[0].second, CString(L"Password Incorrect"));
    EXPECT_EQ(wrong.entryAfterwards, CString(L""));
}

TEST_F(PasswordTest, WithoutTheSettingEveryEntryIsRefused) {
    for (const wchar_t* entry : {L"", L"abc1234"}) {
        const Attempt attempt = Enter(entry);
        EXPECT_FALSE(attempt.accepted);
        EXPECT_EQ(attempt.boxes.size(), 1u);
    }
}

// Every value under a key and its subkeys, as raw bytes.
void CollectValues(HKEY parent, const std::wstring& path, std::string& bytes) {
    vrk::RegKey key;
    if (key.open(parent, path) != ERROR_SUCCESS) return;
    for (DWORD i = 0;; ++i) {
        wchar_t name[512];
        DWORD nameLength = 512;
        BYTE data[4096];
        DWORD size = sizeof data;
        if (RegEnumValueW(key.get(), i, name, &nameLength, nullptr, nullptr, data, &size) !=
            ERROR_SUCCESS)
            break;
        bytes.append(reinterpret_cast<char*>(data), size);
    }
    std::vector<std::wstring> subkeys;
    for (DWORD i = 0;; ++i) {
        wchar_t name[512];
        DWORD nameLength = 512;
        if (RegEnumKeyExW(key.get(), i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        subkeys.emplace_back(name);
    }
    key.close();
    for (const std::wstring& subkey : subkeys) CollectValues(parent, path + L"\\" + subkey, bytes);
}

TEST_F(PasswordTest, TheRegistryNeverHoldsThePassword) {
    ASSERT_TRUE(SetServicePassword(m_key, CString(L"abc1234")));
    Enter(L"ABC1234");
    Enter(L"abc1234 ");
    std::string bytes;
    CollectValues(HKEY_CURRENT_USER, m_root, bytes);
    ASSERT_FALSE(bytes.empty());
    const std::wstring wide = L"abc1234";
    EXPECT_EQ(bytes.find("abc1234"), std::string::npos);
    EXPECT_EQ(bytes.find(std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2)),
              std::string::npos);
}

TEST_F(PasswordTest, ASecondPasswordDialogClosesItself) {
    CQXPasswdDlg first(&m_main);
    INT_PTR secondResult = 0;
    m_main.Then([&] {
        CQXPasswdDlg second(&m_main);
        secondResult = second.DoModal();
        first.PostMessage(WM_COMMAND, IDCANCEL);
    });
    EXPECT_EQ(first.DoModal(), IDCANCEL);
    EXPECT_EQ(secondResult, IDCANCEL);
    // The first one's atom is gone with it: the next dialog stays open.
    CQXPasswdDlg third(&m_main);
    bool stayed = false;
    m_main.Then([&] {
        stayed = third.IsInModalLoop();
        third.PostMessage(WM_COMMAND, IDCANCEL);
    });
    third.DoModal();
    EXPECT_TRUE(stayed);
}

TEST_F(DiagToolUiTest, EnterOnAFocusedExitButtonAnswersWithThatButton) {
    struct Case {
        int focused;
        INT_PTR result;
    };
    for (const Case& c : {Case{IDC_EXIT_NO, IDNO}, Case{IDC_EXIT_YES, IDYES}}) {
        CExitDlg exitDialog(&m_main);
        CString title;
        // Enter is a key of the visible dialog, so the step waits until it shows.
        m_main.When([&] { return exitDialog.GetSafeHwnd() && exitDialog.IsWindowVisible(); },
                    [&] {
                        title = exitDialog.GetWindowText();
                        HWND button = ::GetDlgItem(exitDialog.GetSafeHwnd(), c.focused);
                        ::SetFocus(button);
                        ::PostMessageW(button, WM_KEYDOWN, VK_RETURN, 0);
                        ::PostMessageW(button, WM_KEYUP, VK_RETURN, 0);
                    });
        EXPECT_EQ(exitDialog.DoModal(), c.result);
        EXPECT_EQ(title, CString(L"Ostrel Photo Printer Diagnostic Tool"));
    }
}

// A key typed once the exit question's loop has begun but before the question shows is
// for what the technician saw then, never for the question: Enter, which would take its
// default Yes, is dropped, and the question waits for its answer.
TEST_F(DiagToolUiTest, AKeyTypedBeforeABoxShowsNeverAnswersIt) {
    wait_gate::Install();
    CExitDlg question(&m_main);
    bool typedWhileHidden = false;
    // Posted before the loop begins, the step runs in it before it first idles: before
    // the question shows.
    m_main.Then([&] {
        typedWhileHidden = question.GetSafeHwnd() && !question.IsWindowVisible();
        // Typed after the loop began, on the clock that stamps the messages.
        const DWORD began = ::GetTickCount();
        while (::GetTickCount() - began < 20) ::Sleep(5);
        PressKey(::GetDlgItem(question.GetSafeHwnd(), IDC_EXIT_YES), VK_RETURN);
    });
    m_main.When(
        [&] { return question.GetSafeHwnd() && question.IsWindowVisible(); },
        [&] { ::PostMessageW(::GetDlgItem(question.GetSafeHwnd(), IDC_EXIT_NO), BM_CLICK, 0, 0); });
    EXPECT_EQ(question.DoModal(), IDNO) << "the key answered the question before it showed";
    EXPECT_TRUE(typedWhileHidden);
}

TEST_F(DiagToolUiTest, SplashNamesTheProgram) {
    CTWDiagToolSplash splash(&m_main);
    ASSERT_TRUE(splash.Create(IDD_SPLASH, &m_main));
    EXPECT_EQ(splash.GetDlgItemText(IDC_SPLASH_TEXT),
              CString(L"Launching Ostrel Photo Printer Diagnostic Tool.\n\nPlease wait..."));
    splash.DestroyWindow();
}

}  // namespace
