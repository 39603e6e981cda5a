// The application object and its wait cursor, window objects and the handle
// map, reflection, data exchange and the seams, under Wine with real windows.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "AfxTestResource.h"
#include "platform/afx/afx.h"

namespace {

constexpr UINT kMsgStep = WM_APP + 1;
constexpr UINT kMsgProbe = WM_APP + 7;

// Empties the calling thread's queue and returns once nothing is left. PeekMessageW also delivers
// messages sent from other threads, which lets a SendMessage blocked on a worker thread finish.
void PumpWaitingMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// A dialog that runs its steps one posted message after another once its
// modal loop runs; what a step posts arrives before the next step.
class ScriptedDialog : public CDialog {
  public:
    using Step = std::function<void()>;
    ScriptedDialog(UINT nIDTemplate, std::vector<Step> steps)
        : CDialog(nIDTemplate), m_steps(std::move(steps)) {
        OnMessage(kMsgStep, [this](WPARAM, LPARAM) {
            if (m_next < m_steps.size()) {
                // The index moves on before the step runs, so a kMsgStep arriving during the step
                // would start its successor, not the same step again.
                const Step step = m_steps[m_next++];
                step();
                // A step may have taken the window down, and then there is nothing to post to. A
                // message that arrives after the last step finds m_next equal to the number of
                // steps and ends the chain.
                if (m_hWnd) PostMessage(kMsgStep);
            }
            return 0;
        });
    }
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        PostMessage(kMsgStep);
        return TRUE;
    }

  private:
    std::vector<Step> m_steps;
    size_t m_next = 0;
};

// Records what the wait cursor code does to the application: changes holds the history of counts,
// cursorThreads the thread behind every DoWaitCursor call.
class WaitCursorApp : public CWinApp {
  public:
    struct Change {
        bool on;
        UINT count;
        bool operator==(const Change&) const = default;
    };
    void DoWaitCursor(int nCode) override {
        cursorThreads.push_back(GetCurrentThreadId());
        CWinApp::DoWaitCursor(nCode);
    }
    std::vector<Change> changes;
    std::vector<DWORD> cursorThreads;

  protected:
    // Gets the count after the change: two enables and a disable from 0 give {true, 1}, {true, 2},
    // {false, 1}. A disable at 0 must not get here.
    void OnWaitCursorCountChanged(bool bOn, UINT nCount) override {
        changes.push_back({bOn, nCount});
    }
};

// Gives each test a fresh application object, so counts and histories start empty. app is
// constructed before SetUp runs, and a failed assertion there keeps googletest from running the
// test body.
class AfxWindowTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(AfxWinInit(GetModuleHandleW(nullptr), nullptr, SW_SHOW)); }
    void TearDown() override { AfxSetMainWnd(nullptr); }

    static bool ShowsWaitCursor() { return GetCursor() == LoadCursorW(nullptr, IDC_WAIT); }

    WaitCursorApp app;
};

// The six EnableWaitCursor calls leave the count at 0, 1, 2, 1, 0, 0. The first and last find it
// at 0 already and add no entry, so changes ends with four.
TEST_F(AfxWindowTest, WaitCursorCountNeverGoesBelowZeroAndItsLastDisableRestoresTheCursor) {
    using Change = WaitCursorApp::Change;
    app.EnableWaitCursor(false);
    EXPECT_EQ(app.GetWaitCursorCount(), 0u);
    EXPECT_TRUE(app.changes.empty()) << "disabling at 0 changes nothing";
    EXPECT_TRUE(app.cursorThreads.empty());

    app.EnableWaitCursor(true);
    app.EnableWaitCursor(true);
    EXPECT_TRUE(app.IsWaitCursorOn());
    EXPECT_TRUE(ShowsWaitCursor());
    // A begin that some other code never ends does not keep the hourglass.
    app.BeginWaitCursor();
    app.EnableWaitCursor(false);
    EXPECT_TRUE(ShowsWaitCursor());
    app.EnableWaitCursor(false);
    EXPECT_FALSE(app.IsWaitCursorOn());
    EXPECT_FALSE(ShowsWaitCursor());
    app.EnableWaitCursor(false);
    EXPECT_EQ(app.GetWaitCursorCount(), 0u);
    EXPECT_EQ(app.changes, (std::vector<Change>{{true, 1}, {true, 2}, {false, 1}, {false, 0}}));
}

TEST_F(AfxWindowTest, WaitCursorChangesFromAnotherThreadAreMadeOnTheUiThread) {
    using Change = WaitCursorApp::Change;
    std::thread([this] {
        app.EnableWaitCursor(true);
        app.EnableWaitCursor(true);
        app.EnableWaitCursor(false);
    }).join();
    // Asked for, not yet made: only the UI thread changes the count and cursor.
    EXPECT_EQ(app.GetWaitCursorCount(), 0u);
    EXPECT_TRUE(app.cursorThreads.empty());

    PumpWaitingMessages();
    EXPECT_EQ(app.GetWaitCursorCount(), 1u);
    EXPECT_EQ(app.changes, (std::vector<Change>{{true, 1}, {true, 2}, {false, 1}}));

    std::thread([this] {
        // The count stands at 1: the first request takes it to 0, the second finds it there and is
        // dropped. That makes 3 + 1 = 4 changes.
        app.EnableWaitCursor(false);
        app.EnableWaitCursor(false);
    }).join();
    PumpWaitingMessages();
    EXPECT_EQ(app.GetWaitCursorCount(), 0u);
    EXPECT_EQ(app.changes.back(), (Change{false, 0}));
    EXPECT_EQ(app.changes.size(), 4u) << "the extra disable at 0 changed nothing";
    for (DWORD thread : app.cursorThreads) EXPECT_EQ(thread, GetCurrentThreadId());
}

// Posts one character while the wait cursor is on and one after it is off, and reads the edit one
// step later, when the character has been through the queue.
TEST_F(AfxWindowTest, KeyboardInputIsSwallowedWhileTheWaitCursorIsOn) {
    CString whileOn, atZero;
    ScriptedDialog* self = nullptr;
    // Looks the control up at the time of the call, because its window does not exist until
    // DoModal has created the dialog. The steps reach the dialog through self, which is set after
    // construction and before the loop starts.
    auto edit = [&] { return ::GetDlgItem(*self, IDC_TEST_EDIT); };
    ScriptedDialog dialog(IDD_TEST_MAIN, {
                                             [&] {
                                                 app.EnableWaitCursor(true);
                                                 ::PostMessageW(edit(), WM_CHAR, L'x', 1);
                                             },
                                             [&] {
                                                 whileOn = self->GetDlgItemText(IDC_TEST_EDIT);
                                                 // One enable against two disables: the first brings
                                                 // the count to 0, the second is ignored, and the y
                                                 // posted next must get through.
                                                 app.EnableWaitCursor(false);
                                                 app.EnableWaitCursor(false);
                                                 ::PostMessageW(edit(), WM_CHAR, L'y', 1);
                                             },
                                             [&] {
                                                 atZero = self->GetDlgItemText(IDC_TEST_EDIT);
                                                 self->EndDialog(IDOK);
                                             },
                                         });
    self = &dialog;
    AfxSetMainWnd(&dialog);
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(whileOn, CString(L""));
    EXPECT_EQ(atZero, CString(L"y"));
    EXPECT_EQ(app.GetWaitCursorCount(), 0u);
}

TEST_F(AfxWindowTest, HandleMapAttachSubclassDetachAndCallsFromAnotherThread) {
    CDialog dialog(IDD_TEST_MAIN);
    ASSERT_TRUE(dialog.Create(IDD_TEST_MAIN, CWnd::GetDesktopWindow()));
    HWND editHandle = ::GetDlgItem(dialog, IDC_TEST_EDIT);
    EXPECT_EQ(CWnd::FromHandlePermanent(dialog), &dialog);
    // The template created the edit as a bare window, so the permanent lookup finds nothing, while
    // FromHandle below supplies a temporary object for the same handle.
    EXPECT_EQ(CWnd::FromHandlePermanent(editHandle), nullptr);
    CWnd* temporary = CWnd::FromHandle(editHandle);
    ASSERT_NE(temporary, nullptr);
    EXPECT_EQ(temporary->m_hWnd, editHandle);

    CEdit edit;
    std::vector<DWORD> handledOn;
    edit.OnMessage(kMsgProbe, [&](WPARAM wParam, LPARAM) {
        handledOn.push_back(GetCurrentThreadId());
        return static_cast<LRESULT>(wParam + 1);
    });
    ASSERT_TRUE(edit.SubclassWindow(editHandle));
    EXPECT_EQ(CWnd::FromHandle(editHandle), &edit);
    CEdit second;
    EXPECT_FALSE(second.SubclassWindow(editHandle)) << "one object per window";

    // Another thread finds the object and calls it; the message still runs on
    // the window's own thread.
    struct Call {
        HWND window;
        CWnd* found = nullptr;
        LRESULT result = 0;
    } call{editHandle};
    CWinThread* worker = AfxBeginThread(
        [](LPVOID param) -> UINT {
            auto* c = static_cast<Call*>(param);
            c->found = CWnd::FromHandlePermanent(c->window);
            // SendMessage blocks the worker until the window's thread has handled the message: 41
            // goes in, 42 comes back.
            if (c->found) c->result = c->found->SendMessage(kMsgProbe, 41);
            return 0;
        },
        &call, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(worker, nullptr);
    // Cleared while the thread is still suspended. Otherwise the thread could finish and delete
    // its own object while the test is still waiting on the handle.
    worker->m_bAutoDelete = FALSE;
    worker->ResumeThread();
    // The worker's SendMessage needs this thread to process messages, so a plain wait on the
    // thread handle would deadlock. The loop pumps whenever messages wake it and ends with
    // WAIT_OBJECT_0, when the thread has finished.
    while (MsgWaitForMultipleObjects(1, &worker->m_hThread, FALSE, INFINITE, QS_ALLINPUT) !=
           WAIT_OBJECT_0)
        PumpWaitingMessages();
    delete worker;
    EXPECT_EQ(call.found, &edit);
    EXPECT_EQ(call.result, 42);
    EXPECT_EQ(handledOn, std::vector<DWORD>{GetCurrentThreadId()});

    // Detached, the window works as before and no longer reaches the object.
    EXPECT_EQ(edit.Detach(), editHandle);
    EXPECT_EQ(CWnd::FromHandlePermanent(editHandle), nullptr);
    // With the handler attached this would return 1 + 1 = 2; the edit's own procedure answers an
    // unknown message with 0.
    EXPECT_EQ(::SendMessageW(editHandle, kMsgProbe, 1, 0), 0);
    ::SetWindowTextW(editHandle, L"still an edit");
    EXPECT_EQ(dialog.GetDlgItemText(IDC_TEST_EDIT), CString(L"still an edit"));
    EXPECT_EQ(handledOn.size(), 1u);

    HWND dialogHandle = dialog.m_hWnd;
    dialog.DestroyWindow();
    EXPECT_EQ(dialog.m_hWnd, nullptr);
    EXPECT_EQ(CWnd::FromHandlePermanent(dialogHandle), nullptr);
}

// Builds three levels, a parent, a child dialog and its edit, with a counter on the lower two. A
// shallow pass stops at direct children; a deep one goes on to theirs.
TEST_F(AfxWindowTest, SendMessageToDescendantsShallowOrDeep) {
    CDialog parent(IDD_TEST_INNER);
    CDialog child(IDD_TEST_CHILD);
    CEdit grandchild;
    int childCalls = 0, grandchildCalls = 0;
    child.OnMessage(kMsgProbe, [&](WPARAM, LPARAM) { return ++childCalls; });
    grandchild.OnMessage(kMsgProbe, [&](WPARAM, LPARAM) { return ++grandchildCalls; });
    ASSERT_TRUE(parent.Create(IDD_TEST_INNER, CWnd::GetDesktopWindow()));
    ASSERT_TRUE(child.Create(IDD_TEST_CHILD, &parent));
    // Must follow the creation of child, since the edit comes into being with that dialog's
    // window.
    ASSERT_TRUE(grandchild.SubclassDlgItem(IDC_TEST_EDIT, &child));

    parent.SendMessageToDescendants(kMsgProbe, 0, 0, FALSE);
    EXPECT_EQ(childCalls, 1);
    EXPECT_EQ(grandchildCalls, 0);
    parent.SendMessageToDescendants(kMsgProbe, 0, 0, TRUE, TRUE);
    EXPECT_EQ(childCalls, 2);
    EXPECT_EQ(grandchildCalls, 1);
    parent.DestroyWindow();
}

class OwnerDrawnButton : public CButton {
  public:
    BOOL DrawItem(LPDRAWITEMSTRUCT draw) override {
        ++draws;
        ::FillRect(draw->hDC, &draw->rcItem, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        return TRUE;
    }
    BOOL OnReflectedNotify(NMHDR*, LRESULT* pResult) override {
        *pResult = 77;
        return TRUE;
    }
    int draws = 0;
};

// An edit whose handles flag decides whether its command notifications stop here or go on to the
// parent. Changes are counted in both cases, and the flag is returned for every code, not just
// EN_CHANGE.
class ChangeWatchingEdit : public CEdit {
  public:
    BOOL OnReflectedCommand(UINT nCode) override {
        if (nCode == EN_CHANGE) ++changes;
        return handles;
    }
    int changes = 0;
    BOOL handles = TRUE;
};

class ReflectionDialog : public CDialog {
  public:
    ReflectionDialog() : CDialog(IDD_TEST_OWNER_DRAW) {
        OnControlNotify(IDC_TEST_EDIT, EN_CHANGE, [this] { ++parentChanges; });
        OnNotifyCode(IDC_TEST_EDIT, 12345, [](NMHDR*) -> LRESULT { return 55; });
        // The button's object answers this code with 77 first, so 66 must not come back. The
        // edit's class leaves notifications to the parent, which gives 55.
        OnNotifyCode(IDC_TEST_BUTTON, 12345, [](NMHDR*) -> LRESULT { return 66; });
    }
    // Ties both members to the template's controls. The test uses them straight after Create, so
    // this exchange has to take place while the dialog is being created.
    void DoDataExchange(CDataExchange* pDX) override {
        DDX_Control(pDX, IDC_TEST_BUTTON, button);
        DDX_Control(pDX, IDC_TEST_EDIT, edit);
    }
    BOOL OnDrawItem(int, LPDRAWITEMSTRUCT) override {
        ++parentDraws;
        return TRUE;
    }
    // Plays the part of the control. The header is on the stack, so the message has to be sent; a
    // posted one would be read after this function had returned.
    LRESULT Notify(HWND from, UINT code) {
        NMHDR header{from, static_cast<UINT_PTR>(::GetDlgCtrlID(from)), code};
        return SendMessage(WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
    }
    OwnerDrawnButton button;
    ChangeWatchingEdit edit;
    int parentChanges = 0;
    int parentDraws = 0;
};

TEST_F(AfxWindowTest, NotificationsGoToTheChildsObjectFirstThenToTheParent) {
    ReflectionDialog dialog;
    ASSERT_TRUE(dialog.Create(IDD_TEST_OWNER_DRAW, CWnd::GetDesktopWindow()));
    dialog.ShowWindow(SW_SHOW);
    // Forces painting now, without a message loop, so the draw counters can be checked on the next
    // lines.
    dialog.UpdateWindow();
    EXPECT_GT(dialog.button.draws, 0);
    EXPECT_EQ(dialog.parentDraws, 0);

    // Setting the text makes the edit control report EN_CHANGE to its parent; with handles still
    // TRUE it goes no further than the edit's object.
    dialog.edit.SetWindowText(L"one");
    EXPECT_EQ(dialog.edit.changes, 1);
    EXPECT_EQ(dialog.parentChanges, 0) << "the edit handled its own change";
    dialog.edit.handles = FALSE;
    dialog.edit.SetWindowText(L"two");
    EXPECT_EQ(dialog.edit.changes, 2);
    EXPECT_EQ(dialog.parentChanges, 1);

    EXPECT_EQ(dialog.Notify(dialog.button, 12345), 77);
    EXPECT_EQ(dialog.Notify(dialog.edit, 12345), 55);
    dialog.DestroyWindow();
}

class ValuesDialog : public CDialog {
  public:
    ValuesDialog() : CDialog(IDD_TEST_VALUES) {}
    void DoDataExchange(CDataExchange* pDX) override {
        DDX_Text(pDX, IDC_TEST_TEXT, text);
        DDX_Text(pDX, IDC_TEST_NUMBER, number);
        DDX_Text(pDX, IDC_TEST_UNSIGNED, unsignedNumber);
        DDX_Text(pDX, IDC_TEST_SHORT, shortNumber);
        DDX_Check(pDX, IDC_TEST_CHECK, checked);
    }
    CString text = L"first";
    int number = -7;
    UINT unsignedNumber = 9;
    short shortNumber = 3;
    int checked = BST_CHECKED;
};

TEST_F(AfxWindowTest, DataExchangeOfTextsNumbersAndChecks) {
    std::vector<std::wstring> prompts;
    // Answers message boxes in place of the user while this object exists, so a refused value
    // cannot hold the test up at a real box.
    AfxMessageBoxScope boxes([&](HWND, LPCWSTR text, LPCWSTR caption, UINT) {
        prompts.push_back(std::wstring(caption) + L"|" + text);
        return IDOK;
    });
    ValuesDialog dialog;
    ASSERT_TRUE(dialog.Create(IDD_TEST_VALUES, CWnd::GetDesktopWindow()));
    dialog.ShowWindow(SW_SHOW);
    EXPECT_EQ(dialog.GetDlgItemText(IDC_TEST_TEXT), CString(L"first"));
    EXPECT_EQ(dialog.GetDlgItemText(IDC_TEST_NUMBER), CString(L"-7"));
    EXPECT_EQ(dialog.IsDlgButtonChecked(IDC_TEST_CHECK), static_cast<UINT>(BST_CHECKED));

    // Tries the limits of the types and their neighbours: int takes -2147483648 but not
    // 2147483648, unsigned takes 4294967295 but neither 4294967296 nor -1, short takes -32768 but
    // not 32768. Blanks around a number are accepted; a trailing letter or an empty field is not.
    const struct {
        int control;
        const wchar_t* typed;
        bool valid;
    } cases[] = {
        {IDC_TEST_NUMBER, L" -12 ", true},       {IDC_TEST_NUMBER, L"12x", false},
        {IDC_TEST_NUMBER, L"", false},           {IDC_TEST_NUMBER, L"2147483648", false},
        {IDC_TEST_NUMBER, L"-2147483648", true}, {IDC_TEST_UNSIGNED, L"4294967295", true},
        {IDC_TEST_UNSIGNED, L"-1", false},       {IDC_TEST_UNSIGNED, L"4294967296", false},
        {IDC_TEST_SHORT, L"-32768", true},       {IDC_TEST_SHORT, L"32768", false},
    };
    for (const auto& c : cases) {
        // Puts valid numbers back into all three fields first, or a bad text left by the previous
        // case would fail this one too.
        dialog.SetDlgItemText(IDC_TEST_NUMBER, L"1");
        dialog.SetDlgItemText(IDC_TEST_UNSIGNED, L"2");
        dialog.SetDlgItemText(IDC_TEST_SHORT, L"3");
        dialog.SetDlgItemText(c.control, c.typed);
        prompts.clear();
        EXPECT_EQ(dialog.UpdateData(TRUE), c.valid ? TRUE : FALSE) << c.typed;
        if (c.valid) {
            EXPECT_TRUE(prompts.empty()) << c.typed;
        } else {
            EXPECT_EQ(prompts,
                      std::vector<std::wstring>{L"Framework Test Program|Please enter an integer."})
                << c.typed;
            EXPECT_EQ(::GetFocus(), ::GetDlgItem(dialog, c.control)) << c.typed;
        }
    }

    dialog.SetDlgItemText(IDC_TEST_TEXT, L"typed text");
    dialog.SetDlgItemText(IDC_TEST_NUMBER, L"-12");
    dialog.SetDlgItemText(IDC_TEST_UNSIGNED, L"4294967295");
    dialog.SetDlgItemText(IDC_TEST_SHORT, L"-32768");
    dialog.CheckDlgButton(IDC_TEST_CHECK, BST_UNCHECKED);
    ASSERT_TRUE(dialog.UpdateData(TRUE));
    EXPECT_EQ(dialog.text, CString(L"typed text"));
    EXPECT_EQ(dialog.number, -12);
    EXPECT_EQ(dialog.unsignedNumber, 4294967295u);
    EXPECT_EQ(dialog.shortNumber, -32768);
    EXPECT_EQ(dialog.checked, BST_UNCHECKED);
    dialog.DestroyWindow();
}

// The entry: the name from the title string, InitInstance, then ExitInstance.
class EntryApp : public CWinApp {
  public:
    // Returning FALSE makes the entry skip the message loop and go to ExitInstance, whose 7
    // becomes the entry's return value. Recording the name here shows that it is already set when
    // InitInstance runs.
    BOOL InitInstance() override {
        steps.push_back(L"init " + m_strAppName.str());
        AfxMessageBox(IDS_TEST_PROMPT, MB_YESNO);
        return FALSE;
    }
    int ExitInstance() override {
        steps.push_back(L"exit");
        return 7;
    }
    std::vector<std::wstring> steps;
};

TEST(AfxEntryTest, WinMainRunsInitInstanceThenExitInstanceWithTheTitleAsName) {
    EntryApp app;
    std::vector<std::wstring> boxes;
    AfxMessageBoxScope answer([&](HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
        boxes.push_back(std::wstring(caption) + L"|" + text + L"|" + std::to_wstring(type));
        return IDNO;
    });
    wchar_t commandLine[] = L"/x";
    EXPECT_EQ(AfxWinMain(GetModuleHandleW(nullptr), commandLine, SW_SHOW), 7);
    EXPECT_EQ(app.steps, (std::vector<std::wstring>{L"init Framework Test Program", L"exit"}));
    EXPECT_EQ(boxes, std::vector<std::wstring>{L"Framework Test Program|Prompt from the string "
                                               L"table|" +
                                               std::to_wstring(MB_YESNO)});
    EXPECT_EQ(AfxGetApp(), &app);
    EXPECT_STREQ(AfxGetAppName(), L"Framework Test Program");
}

TEST(AfxSeamTest, FileDialogAndBeepAreAnsweredByTheirSeams) {
    std::vector<std::wstring> filters;
    // The filter arrives as null-separated strings, the bars of "Bitmaps (*.bmp)|*.bmp||" having
    // become terminators. Stepping over the first string and its terminator gives the pattern, and
    // a slash joins the two for comparison.
    AfxFileDialogScope files([&](OPENFILENAMEW& ofn, BOOL open) {
        filters.push_back(std::wstring(ofn.lpstrFilter) + L"/" +
                          (ofn.lpstrFilter + wcslen(ofn.lpstrFilter) + 1) +
                          (open ? L"/open" : L"/save"));
        wcscpy(ofn.lpstrFile, L"C:\\pictures\\photo.bmp");
        return TRUE;
    });
    CFileDialog dialog(TRUE, L"bmp", nullptr, OFN_FILEMUSTEXIST, L"Bitmaps (*.bmp)|*.bmp||");
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.GetPathName(), CString(L"C:\\pictures\\photo.bmp"));
    EXPECT_EQ(dialog.GetFileName(), CString(L"photo.bmp"));
    EXPECT_EQ(dialog.GetFileExt(), CString(L"bmp"));
    EXPECT_EQ(filters, std::vector<std::wstring>{L"Bitmaps (*.bmp)/*.bmp/open"});

    std::vector<std::pair<DWORD, DWORD>> beeps;
    {
        AfxBeepScope beep([&](DWORD frequency, DWORD duration) {
            beeps.emplace_back(frequency, duration);
            return TRUE;
        });
        EXPECT_TRUE(AfxBeep(800, 80));
    }
    EXPECT_EQ(beeps, (std::vector<std::pair<DWORD, DWORD>>{{800, 80}}));
}

// Every box and file dialog the program shows runs a loop above the window that
// asked for it, marked as the thread's innermost while it runs, whichever of the
// program's routes shows it: a window beneath (a main window asked to close) knows
// it must wait.
TEST(AfxSeamTest, BoxesAndFileDialogsRunAsModalLoopsAboveTheirOwner) {
    CWnd owner;
    ASSERT_TRUE(owner.CreateEx(0, AfxRegisterWndClass(0), L"owner", WS_POPUP, RECT{0, 0, 10, 10},
                               nullptr, 0));
    // Marks the owner as running a loop of its own, so that the boxes below have something to nest
    // above.
    const AfxModalLoopScope ownersLoop(owner.m_hWnd);
    std::vector<std::string> seen;
    // Runs while a box is up. The expected entry ends in " above"; ", owner innermost" would
    // follow if the box's own loop had not been marked.
    auto note = [&](const std::string& route) {
        seen.push_back(route + (AfxModalLoopRunsAbove(owner.m_hWnd) ? " above" : " not above") +
                       (AfxInnermostModalLoop() == owner.m_hWnd ? ", owner innermost" : ""));
    };
    AfxMessageBoxScope boxes([&](HWND, LPCWSTR text, LPCWSTR, UINT) {
        note(std::string(text, text + wcslen(text)));
        return IDOK;
    });
    AfxFileDialogScope files([&](OPENFILENAMEW&, BOOL open) {
        note(open ? "open dialog" : "save dialog");
        return FALSE;
    });
    // This route is given no owner, yet its loop must still count as running above owner.
    AfxMessageBox(L"AfxMessageBox");
    owner.MessageBox(L"CWnd::MessageBox");
    CFileDialog(TRUE).DoModal();
    CFileDialog(FALSE).DoModal();
    EXPECT_EQ(seen, (std::vector<std::string>{"AfxMessageBox above", "CWnd::MessageBox above",
                                              "open dialog above", "save dialog above"}));
    EXPECT_FALSE(AfxModalLoopRunsAbove(owner.m_hWnd)) << "the marks outlived their loops";
    EXPECT_EQ(AfxInnermostModalLoop(), owner.m_hWnd);
    owner.DestroyWindow();
}

}  // namespace
