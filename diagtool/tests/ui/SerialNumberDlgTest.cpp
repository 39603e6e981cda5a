// The serial-number dialog under Wine against a task thread that takes the
// request as the real one does and answers only when the test says so.
#include <gtest/gtest.h>
#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "diagtool/tests/MessagePump.h"
#include "diagtool/tests/support/TabPageTestHost.h"
#include "dialogs/SerialNumberDlg.h"
#include "task/TaskRequests.h"
#include "vrk/win/Owners.h"

namespace {

using diagtest::PumpMessages;
using vrk::testsupport::FindThreadDialog;
using vrk::testsupport::Narrow;

// The loop in Run tells messages apart by number alone, so this value must differ from
// WM_SET_SERIAL_NUMBER_TASK. The reply code travels in wParam.
constexpr UINT WM_TEST_REPLY = WM_APP + 300;

// Takes serial-number requests with their envelopes and replies on demand.
class HeldTaskThread {
  public:
    // Returns only once the thread has signalled m_ready, so a request posted right after
    // construction finds a message queue waiting for it.
    HeldTaskThread() {
        m_ready.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        m_thread.reset(CreateThread(nullptr, 0, &HeldTaskThread::Run, this, 0, &m_threadId));
        WaitForSingleObject(m_ready.get(), INFINITE);
    }
    // WM_QUIT makes GetMessageW return 0 and ends the loop in Run. The wait must follow, because
    // the thread uses this object's members until it exits.
    ~HeldTaskThread() {
        PostThreadMessageW(m_threadId, WM_QUIT, 0, 0);
        WaitForSingleObject(m_thread.get(), INFINITE);
    }
    DWORD Id() const { return m_threadId; }
    // Hands out a copy made under the lock, since the thread may append while the test is still
    // comparing.
    std::vector<CString> Requests() {
        std::lock_guard lock(m_lock);
        return m_requests;
    }
    // Returns at once; the task thread does the answering. A reply posted before any request was
    // taken is dropped, because Run has no requester yet.
    void Reply(int code) { PostThreadMessageW(m_threadId, WM_TEST_REPLY, code, 0); }

  private:
    static DWORD WINAPI Run(LPVOID param) {
        auto* self = static_cast<HeldTaskThread*>(param);
        MSG msg;
        // A thread gets its message queue with its first message call, and PostThreadMessageW
        // fails before that. This peek creates the queue and removes nothing, so it must come
        // before SetEvent.
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        SetEvent(self->m_ready.get());
        // Holds the window of the latest request only, so one Reply answers the most recent
        // requester.
        HWND requester = nullptr;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            if (msg.message == WM_SET_SERIAL_NUMBER_TASK) {
                requester = reinterpret_cast<HWND>(msg.wParam);
                // The payload is owned here and freed at the end of this branch; the text is
                // copied into m_requests before that.
                std::unique_ptr<TaskPayload> payload = TakeTaskPayload(msg.lParam);
                const CString* serial = PayloadAs<CString>(payload.get());
                std::lock_guard lock(self->m_lock);
                // A payload that is not a CString still counts as a request, so waits on the size
                // of the list go on and the text comparison then fails. The requester is set
                // before this entry appears, so a test that sees the entry can reply.
                self->m_requests.push_back(serial ? *serial : CString(L"<none>"));
            } else if (msg.message == WM_TEST_REPLY && requester) {
                // A send between threads returns only after the dialog's thread has handled the
                // message, so that thread has to be running its message loop.
                SendMessageW(requester, WM_SET_SERIAL_NUMBER_TASK_DONE, msg.wParam, 0);
            }
        }
        // Runs on the task thread itself after its loop has ended, when it will take no further
        // request.
        DropTaskPayloads(GetCurrentThreadId());
        return 0;
    }

    vrk::UniqueHandle m_ready;
    vrk::UniqueHandle m_thread;
    DWORD m_threadId = 0;
    // Guards m_requests, the one member that both threads use while the loop runs.
    std::mutex m_lock;
    std::vector<CString> m_requests;
};

// Each test gets its own host window and its own task thread. TearDown destroys the window while
// the thread still runs; afterwards the members go in reverse order, so the thread is ended and
// joined before the host object disappears.
class SerialNumberDlgTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(diagtest::InitFramework()); }
    // Gives the framework the host as main window by both routes, then hands the host the id of
    // the thread that takes the requests. A failed Create ends SetUp here and the test body does
    // not run.
    void SetUp() override {
        ASSERT_TRUE(host.Create());
        AfxSetMainWnd(&host);
        AfxGetApp()->m_pMainWnd = &host;
        host.taskThreadId = taskThread.Id();
    }
    // The main window pointers are cleared before the window is destroyed, so they never refer to
    // a dead window. The last pump works off messages still queued, which would otherwise run into
    // the next test.
    void TearDown() override {
        AfxGetApp()->m_pMainWnd = nullptr;
        AfxSetMainWnd(nullptr);
        host.DestroyWindow();
        PumpMessages();
    }

    // Runs the step once the dialog shows with the caption.
    void WhenShown(const wchar_t* caption, std::function<void(HWND)> step) {
        // Must be called before DoModal, which blocks: the step runs from inside the modal loop.
        // The caption and the step are captured by value because both lambdas outlive this call.
        host.When([caption] { return FindThreadDialog(caption) != nullptr; },
                  [caption, step] { step(FindThreadDialog(caption)); });
    }

    // Sends each character straight to the edit control, so it has been handled before the next
    // one goes and before the caller reads the text.
    static void Type(HWND edit, const std::wstring& text) {
        for (wchar_t c : text) SendMessageW(edit, WM_CHAR, c, 1);
    }
    // A key as the keyboard gives it: to the focused window, or to the dialog when
    // its focused control was disabled.
    static void PressKey(HWND dialog, WPARAM key) {
        HWND focus = GetFocus();
        HWND target = focus && (focus == dialog || IsChild(dialog, focus)) ? focus : dialog;
        // Posted, not sent, so the key passes through the dialog's message loop, where Escape and
        // Enter get their dialog meaning. Nothing has happened yet when this returns.
        PostMessageW(target, WM_KEYDOWN, key, 1);
        PostMessageW(target, WM_KEYUP, key, 0xC0000001);
    }
    // True only for a control that is both visible and enabled, so a negated check passes for a
    // hidden or a disabled one. The style bit is the control's own and does not depend on its
    // parents being visible. A missing control gives false.
    static bool Shown(HWND dialog, int id) {
        HWND control = GetDlgItem(dialog, id);
        return (GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE) && IsWindowEnabled(control);
    }
    // Leaves out the entries that only clear the pane, so an empty result means no text was shown.
    std::vector<std::string> PaneTexts() {
        std::vector<std::string> texts;
        for (const PaneEntry& entry : host.pane)
            if (entry.kind != MSGKIND_CLEAR) texts.push_back(Narrow(entry.text));
        return texts;
    }

    TabPageTestHost host;
    HeldTaskThread taskThread;
};

// The first write is refused with code 1 and the second accepted with 0. The steps are nested
// because each one has to wait for the modal loop to bring about the state it checks.
TEST_F(SerialNumberDlgTest, NewNumberIsWrittenWhileTheDialogCannotBeLeftAndEndsWithOk) {
    CSerialNumberDlg dialog(CSerialNumberDlg::kEditMode, L"S1");
    // Each flag starts at the opposite of what is expected, so a step that never ran fails the
    // test.
    struct Outstanding {
        bool okEnabled = true, cancelEnabled = true, editEnabled = true, stillOpen = false;
    } outstanding;
    bool openAfterFailure = false;
    bool okEnabledAfterFailure = false;
    WhenShown(L"Edit Serial Number", [&](HWND window) {
        HWND edit = GetDlgItem(window, IDC_SN_EDIT);
        EXPECT_EQ(GetFocus(), edit);
        Type(edit, L"T123");  // the whole number is selected: typing replaces it
        // The click is sent, so the OK handler has finished when this returns. No reply has been
        // asked for yet, so the lines below see the dialog in the middle of a write.
        SendMessageW(GetDlgItem(window, IDC_SN_OK), BM_CLICK, 0, 0);
        outstanding.okEnabled = IsWindowEnabled(GetDlgItem(window, IDC_SN_OK));
        outstanding.cancelEnabled = IsWindowEnabled(GetDlgItem(window, IDC_SN_CANCEL));
        outstanding.editEnabled = IsWindowEnabled(edit);
        SendMessageW(window, WM_COMMAND, IDCANCEL, 0);  // the close box or Escape's command
        SendMessageW(window, WM_CLOSE, 0, 0);
        outstanding.stillOpen = IsWindow(window) && IsWindowVisible(window);
        // Waiting for the recorded request makes sure the task thread knows its requester; a reply
        // sent sooner could be dropped.
        host.When([&] { return taskThread.Requests().size() == 1; },
                  [&, window] {
                      taskThread.Reply(1);  // the printer refused it
                      // IsWriting turns false once the dialog has dealt with the refusal, so only
                      // then are the window and the OK button looked at.
                      host.When([&] { return !dialog.IsWriting(); },
                                [&, window] {
                                    openAfterFailure = IsWindowVisible(window) != FALSE;
                                    okEnabledAfterFailure =
                                        IsWindowEnabled(GetDlgItem(window, IDC_SN_OK));
                                    // The edit control still holds T123, so this click sends the
                                    // same number again and the list ends as T123, T123.
                                    SendMessageW(GetDlgItem(window, IDC_SN_OK), BM_CLICK, 0, 0);
                                    host.When([&] { return taskThread.Requests().size() == 2; },
                                              [&] { taskThread.Reply(0); });
                                });
                  });
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_FALSE(outstanding.okEnabled);
    EXPECT_FALSE(outstanding.cancelEnabled);
    EXPECT_FALSE(outstanding.editEnabled);
    EXPECT_TRUE(outstanding.stillOpen);
    EXPECT_TRUE(openAfterFailure);
    EXPECT_TRUE(okEnabledAfterFailure);
    EXPECT_EQ(taskThread.Requests(), (std::vector<CString>{L"T123", L"T123"}));
    EXPECT_EQ(Narrow(dialog.GetSerialNumber()), "T123");
}

TEST_F(SerialNumberDlgTest, EscapeDuringAWriteDoesNothingAndAfterItCancels) {
    CSerialNumberDlg dialog(CSerialNumberDlg::kEditMode, L"S1");
    bool openWhileWriting = false;
    bool openAfterWrite = false;
    WhenShown(L"Edit Serial Number", [&](HWND window) {
        Type(GetDlgItem(window, IDC_SN_EDIT), L"T123");
        SendMessageW(GetDlgItem(window, IDC_SN_OK), BM_CLICK, 0, 0);
        PressKey(window, VK_ESCAPE);
        // Posted after the keys, so it runs once the dialog's loop has had them.
        host.Then([&, window] {
            openWhileWriting = IsWindowVisible(window) && dialog.IsWriting();
            // Both waits are set up together. The second cannot be met before the reply, because
            // the write stays outstanding until the task thread answers.
            host.When([&] { return taskThread.Requests().size() == 1; },
                      [&] { taskThread.Reply(1); });  // the printer refused it
            host.When([&] { return !dialog.IsWriting(); },
                      [&, window] {
                          openAfterWrite = IsWindowVisible(window) != FALSE;
                          // The same key that was ignored during the write now closes the dialog,
                          // which is why DoModal returns IDCANCEL.
                          PressKey(window, VK_ESCAPE);
                      });
        });
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_TRUE(openWhileWriting);
    EXPECT_TRUE(openAfterWrite);
    EXPECT_EQ(taskThread.Requests(), (std::vector<CString>{L"T123"}));
}

TEST_F(SerialNumberDlgTest, RefusedEntriesNeverReachThePrinter) {
    const std::wstring sixtyThree(63, L'7');
    // A caretAfter of -1 also means that the entry is refused only on OK; the other entries are
    // refused as they are typed.
    struct Case {
        const char* name;
        std::function<void(HWND edit)> enter;
        std::string message;
        std::wstring editAfter;
        int caretAfter;  // -1: not looked at
    };
    const Case cases[] = {
        {"blank", [](HWND edit) { SetWindowTextW(edit, L""); }, "Serial number can not be blank.",
         L"S1", -1},
        {"64th character",
         [&](HWND edit) {
             // Setting the text directly fills the control to 63 characters, so only the final 8
             // takes the path of a typed character.
             SetWindowTextW(edit, sixtyThree.c_str());
             // Puts the caret at the end with nothing selected, so the 8 would be added as the
             // 64th character and not replace anything.
             SendMessageW(edit, EM_SETSEL, 63, 63);
             Type(edit, L"8");
         },
         "ERROR: Too many characters for serial number. Ignoring last entered character.",
         sixtyThree, 63},
        {"character above 0x7F",
         [](HWND edit) {
             // Position 2 is the end of S1. The refused character must leave both the text and
             // this caret position as they were.
             SendMessageW(edit, EM_SETSEL, 2, 2);
             Type(edit, L"\x00E9");
         },
         "ERROR: Invalid character entered.", L"S1", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.pane.clear();
        CSerialNumberDlg dialog(CSerialNumberDlg::kEditMode, L"S1");
        std::wstring editAfter;
        DWORD caret = 0;
        std::vector<std::string> pane;
        WhenShown(L"Edit Serial Number", [&](HWND window) {
            HWND edit = GetDlgItem(window, IDC_SN_EDIT);
            c.enter(edit);
            if (c.caretAfter < 0) SendMessageW(GetDlgItem(window, IDC_SN_OK), BM_CLICK, 0, 0);
            // Taken before Cancel is clicked, so the last entry is the message for the refused
            // input.
            pane = PaneTexts();
            wchar_t text[128] = {};
            GetWindowTextW(edit, text, 128);
            editAfter = text;
            // With no second pointer the control reports only the start of the selection, which is
            // the caret position when nothing is selected.
            SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&caret), 0);
            SendMessageW(GetDlgItem(window, IDC_SN_CANCEL), BM_CLICK, 0, 0);
        });
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
        // Stops the test here when no message came, since back() on an empty vector is undefined.
        ASSERT_FALSE(pane.empty());
        EXPECT_EQ(pane.back(), c.message);
        EXPECT_EQ(editAfter, c.editAfter);
        if (c.caretAfter >= 0) {
            EXPECT_EQ(caret, static_cast<DWORD>(c.caretAfter));
        }
    }
    EXPECT_TRUE(taskThread.Requests().empty());
}

// Blanks typed around a number are not part of it: it is checked and sent without
// them, and an entry of blanks only is as empty as no entry.
TEST_F(SerialNumberDlgTest, BlanksAroundTheNumberAreTrimmedBeforeItIsCheckedAndSent) {
    struct Case {
        const char* name;
        std::wstring typed;
        INT_PTR result;
        std::vector<CString> sent;
    };
    // The first number is sent without its blanks. The second is empty once trimmed and refused.
    // The third trims to S1, the number the dialog opened with, so nothing is sent and the dialog
    // ends with IDCANCEL.
    const Case cases[] = {
        {"blanks around a new number", L"  M410S133417B  ", IDOK, {L"M410S133417B"}},
        {"blanks only", L"   ", IDCANCEL, {}},
        {"the same number with blanks", L" S1 ", IDCANCEL, {}},
    };
    // The thread's list grows over all cases. After the first case this is 1, so the later cases
    // compare only what follows entry 0.
    size_t sentBefore = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.pane.clear();
        CSerialNumberDlg dialog(CSerialNumberDlg::kEditMode, L"S1");
        std::wstring editAfterBlank;
        WhenShown(L"Edit Serial Number", [&](HWND window) {
            HWND edit = GetDlgItem(window, IDC_SN_EDIT);
            // The whole number is selected: what is typed replaces it.
            for (wchar_t ch : c.typed) PostMessageW(edit, WM_CHAR, ch, 1);
            // Posted behind the characters in the same queue, so Enter is handled after the whole
            // entry has been typed.
            PressKey(window, VK_RETURN);
            // A new number needs a reply and a blank entry needs Escape after its message. The
            // unchanged number needs neither, because Enter alone ends the dialog.
            if (c.result == IDOK) {
                host.When([&] { return taskThread.Requests().size() == sentBefore + 1; },
                          [&] { taskThread.Reply(0); });
            } else if (c.typed.find_first_not_of(L' ') == std::wstring::npos) {
                // The pane was cleared at the start of the case, so any text in it now belongs to
                // this entry.
                host.When([&] { return !PaneTexts().empty(); },
                          [&, window] {
                              editAfterBlank =
                                  vrk::testsupport::WindowText(GetDlgItem(window, IDC_SN_EDIT));
                              PressKey(window, VK_ESCAPE);
                          });
            }
        });
        EXPECT_EQ(dialog.DoModal(), c.result);
        const std::vector<CString> requests = taskThread.Requests();
        EXPECT_EQ(std::vector<CString>(requests.begin() + sentBefore, requests.end()), c.sent);
        sentBefore = requests.size();
        if (c.result == IDOK) {
            EXPECT_EQ(Narrow(dialog.GetSerialNumber()), "M410S133417B");
        }
        // The conversion to std::string makes this compare the text; two const char pointers would
        // compare addresses.
        if (c.name == std::string("blanks only")) {
            EXPECT_EQ(PaneTexts(), std::vector<std::string>{"Serial number can not be blank."});
            EXPECT_EQ(editAfterBlank, L"S1");
        }
    }
}

TEST_F(SerialNumberDlgTest, ConfirmModeAnswersYesOrTurnsIntoEditModeOnNo) {
    struct Case {
        const char* name;
        int firstButton;
        int secondButton;  // 0: none
        INT_PTR result;
    };
    // OK after No leaves S1 as it was, so it gives IDCANCEL and sends nothing, just as in the test
    // of blanks.
    const Case cases[] = {
        {"yes", IDC_SN_YES, 0, IDYES},
        {"no, then cancel", IDC_SN_NO, IDC_SN_CANCEL, IDCANCEL},
        {"no, then ok unchanged", IDC_SN_NO, IDC_SN_OK, IDCANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSerialNumberDlg dialog(CSerialNumberDlg::kConfirmMode, L"S1");
        bool confirmLooks = false;
        // Starts true because the Yes case never reaches edit mode and so never sets it, while
        // confirmLooks is set in every case and starts false.
        bool editLooks = true;
        WhenShown(L"Confirm Serial Number", [&](HWND window) {
            HWND edit = GetDlgItem(window, IDC_SN_EDIT);
            confirmLooks = Shown(window, IDC_SN_YES) && Shown(window, IDC_SN_NO) &&
                           Shown(window, IDC_SN_ICON) && !Shown(window, IDC_SN_OK) &&
                           !Shown(window, IDC_SN_CANCEL) &&
                           (GetWindowLongW(edit, GWL_STYLE) & ES_READONLY) &&
                           GetFocus() == GetDlgItem(window, IDC_SN_YES) &&
                           Narrow(ControlText(window, IDC_SN_LABEL)) == "Printer serial number:" &&
                           Narrow(ControlText(window, IDC_SN_EDIT)) == "S1";
            SendMessageW(GetDlgItem(window, c.firstButton), BM_CLICK, 0, 0);
            // Yes has already ended the dialog, so there is no edit mode to look at. After No the
            // same window and edit control carry on in the other mode, and their handles stay
            // usable.
            if (!c.secondButton) return;
            wchar_t caption[64] = {};
            GetWindowTextW(window, caption, 64);
            // The label gains its & mnemonic together with the editable field; in confirm mode it
            // is expected without one.
            editLooks = std::wstring(caption) == L"Edit Serial Number" &&
                        Shown(window, IDC_SN_OK) && Shown(window, IDC_SN_CANCEL) &&
                        !Shown(window, IDC_SN_YES) &&
                        !(GetWindowLongW(edit, GWL_STYLE) & ES_READONLY) &&
                        Narrow(ControlText(window, IDC_SN_LABEL)) == "&Printer serial number:";
            SendMessageW(GetDlgItem(window, c.secondButton), BM_CLICK, 0, 0);
        });
        EXPECT_EQ(dialog.DoModal(), c.result);
        EXPECT_TRUE(confirmLooks);
        EXPECT_TRUE(editLooks);
    }
    EXPECT_TRUE(taskThread.Requests().empty());
}

}  // namespace
