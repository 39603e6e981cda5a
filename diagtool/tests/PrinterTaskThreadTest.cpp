// The task thread's request and reply protocol, with windows of the test's own and
// the SDK's Printer object loaded straight from its DLL (no printer attached, so
// every printer operation fails, which is what several of these cases need).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "TWPM380.h"
#include "diagtool/tests/support/TaskThreadTestHost.h"
#include "vrk/win/Owners.h"
#include "vrk/win/ServerRegistration.h"

namespace {

using diagtest::PumpOneByOneUntil;
using diagtest::PumpUntil;

struct Received {
    HWND window;
    UINT message;
    WPARAM code;
    std::wstring text;  // WM_SHOW_MESSAGE: the result's text
    int kind = -1;
    LPARAM lParam = 0;
    int pointee = -1;  // replies that carry an address: the value there, read during the call
};

std::vector<Received>* g_received = nullptr;
std::function<void(const Received&)>* g_onMessage = nullptr;

LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message >= WM_APP && g_received) {
        Received entry{window, message, wParam, {}, -1, lParam};
        if (message == WM_SHOW_MESSAGE) {
            const auto* result = reinterpret_cast<const OperationResult*>(lParam);
            entry.text = result->text.str();
            entry.kind = result->MessageKind;
        }
        if (lParam && (message == WM_GET_PRINTER_STATUS_TASK_DONE ||
                       message == WM_MOTOR_CMD_TASK_DONE || message == WM_HEAD_TEMP_TASK_DONE))
            entry.pointee = *reinterpret_cast<const int32_t*>(lParam);
        if (lParam && message == WM_GET_MATTE_LEVEL_TASK_DONE)
            entry.pointee = *reinterpret_cast<const uint8_t*>(lParam);
        g_received->push_back(entry);
        if (g_onMessage && *g_onMessage) (*g_onMessage)(entry);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Notes the status captions the thread sets.
class TestHost : public TaskThreadTestHost {
  public:
    TestHost(IPrinter* printer, HWND main)
        : TaskThreadTestHost(printer, main, L"NoSuchPrinter", {false, true}) {}

    // While armed, the selected printer's name cannot be had: the allocation fails.
    CString GetSelectedPrinterName() const override {
        if (failNameAllocation) throw std::bad_alloc();
        return TaskThreadTestHost::GetSelectedPrinterName();
    }
    std::atomic<bool> failNameAllocation{false};

    void SetStatusCaption(const CString& text, COLORREF color) override {
        std::lock_guard lock(m_lock);
        captions.push_back({text.str(), color});
    }

    std::vector<std::pair<std::wstring, COLORREF>> Captions() {
        std::lock_guard lock(m_lock);
        return captions;
    }

  private:
    std::mutex m_lock;
    std::vector<std::pair<std::wstring, COLORREF>> captions;
};

class PrinterTaskThreadTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        std::wstring path = DIAG_TWPM380_PATH;
        std::replace(path.begin(), path.end(), L'/', L'\\');
        sdk = LoadLibraryW(path.c_str());
        ASSERT_TRUE(sdk);
        // The Printer object creates its QWP object through COM, so the server must
        // be registered in this prefix, whichever test ran first.
        ASSERT_EQ(vrk::callServerExport(sdk, vrk::ServerCall::kRegister).value_or(E_NOTIMPL), S_OK);
        using GetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
        const auto getClassObject = reinterpret_cast<GetClassObject>(
            reinterpret_cast<void*>(GetProcAddress(sdk, "DllGetClassObject")));
        ASSERT_TRUE(getClassObject);
        IClassFactory* factory = nullptr;
        ASSERT_EQ(
            getClassObject(CLSID_Printer, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
        ASSERT_EQ(
            factory->CreateInstance(nullptr, IID_IPrinter, reinterpret_cast<void**>(&printer)),
            S_OK);
        factory->Release();

        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = RecordingProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"TaskThreadTestWindow";
        RegisterClassW(&windowClass);
        for (HWND* window : {&mainWindow, &pageA, &pageB})
            *window = CreateWindowW(L"TaskThreadTestWindow", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                    nullptr, GetModuleHandleW(nullptr), nullptr);
        g_received = &received;
        g_onMessage = &onMessage;
        host = std::make_unique<TestHost>(printer, mainWindow);
        taskThread = std::make_unique<TaskThreadRun>(*host);
        ASSERT_TRUE(taskThread->Started());
    }

    void TearDown() override {
        if (taskThread) {
            EXPECT_TRUE(taskThread->Stop());
        }
        g_onMessage = nullptr;
        g_received = nullptr;
        for (HWND window : {mainWindow, pageA, pageB}) DestroyWindow(window);
        if (printer) printer->Release();
        CoUninitialize();
    }

    void Post(UINT request, HWND requester, const void* payload) {
        ASSERT_TRUE(PostThreadMessageW(taskThread->Id(), request,
                                       reinterpret_cast<WPARAM>(requester),
                                       reinterpret_cast<LPARAM>(payload)));
    }

    // The pane's messages but the first pass's logging state.
    std::vector<Received> Errors() const {
        std::vector<Received> found;
        for (const Received& entry : received)
            if (entry.message == WM_SHOW_MESSAGE && entry.kind == MSGKIND_ERROR)
                found.push_back(entry);
        return found;
    }

    // Everything the thread had to send for earlier requests has arrived once the
    // reply to a later one has: a later request waits for the next drain.
    bool PumpPastALaterRequest(HWND window) {
        const size_t before = RepliesTo(window, WM_ENUMERATE_PRINTERS_TASK_DONE).size();
        Post(WM_ENUMERATE_PRINTERS_TASK, window, nullptr);
        return PumpUntil(
            [&] { return RepliesTo(window, WM_ENUMERATE_PRINTERS_TASK_DONE).size() > before; });
    }

    std::vector<Received> RepliesTo(HWND window, UINT message) const {
        std::vector<Received> found;
        for (const Received& entry : received)
            if (entry.window == window && entry.message == message) found.push_back(entry);
        return found;
    }

    HMODULE sdk = nullptr;
    IPrinter* printer = nullptr;
    HWND mainWindow = nullptr, pageA = nullptr, pageB = nullptr;
    std::vector<Received> received;
    std::function<void(const Received&)> onMessage;
    std::unique_ptr<TestHost> host;
    std::unique_ptr<TaskThreadRun> taskThread;
    const int32_t historyType = 1;
};

}  // namespace

TEST_F(PrinterTaskThreadTest, ASecondRequestOfAKindReplacesTheFirstsRequester) {
    // Posted while the thread waits in a reply, both land in the same drain.
    onMessage = [&](const Received& entry) {
        if (entry.message == WM_ENUMERATE_PRINTERS_TASK_DONE) {
            onMessage = nullptr;
            PostTaskRequest<WM_GET_HISTORY_TASK>(taskThread->Id(), pageA, historyType);
            PostTaskRequest<WM_GET_HISTORY_TASK>(taskThread->Id(), pageB, historyType);
        }
    };
    Post(WM_ENUMERATE_PRINTERS_TASK, pageA, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return !RepliesTo(pageB, WM_GET_HISTORY_TASK_DONE).empty(); }));
    ASSERT_TRUE(PumpPastALaterRequest(pageB));
    EXPECT_TRUE(RepliesTo(pageA, WM_GET_HISTORY_TASK_DONE).empty());
    EXPECT_EQ(RepliesTo(pageB, WM_GET_HISTORY_TASK_DONE).size(), 1u);
}

// The main dialog fills the status panel after an open with reads no window waits
// for; a page that asked for the printer's state meanwhile (Print Checked) waits for
// its reply, and gets it, whichever of the two came first.
TEST_F(PrinterTaskThreadTest, AReadNoWindowWaitsForLeavesTheReplyToTheWindowThatWaits) {
    for (const bool waitingFirst : {true, false}) {
        SCOPED_TRACE(waitingFirst ? "the page's read first" : "the page's read second");
        received.clear();
        // Posted while the thread waits in a reply, both land in the same drain.
        onMessage = [&](const Received& entry) {
            if (entry.message == WM_ENUMERATE_PRINTERS_TASK_DONE) {
                onMessage = nullptr;
                if (waitingFirst) Post(WM_GET_PRINTER_STATUS_TASK, pageA, nullptr);
                Post(WM_GET_PRINTER_STATUS_TASK, nullptr, nullptr);
                if (!waitingFirst) Post(WM_GET_PRINTER_STATUS_TASK, pageA, nullptr);
            }
        };
        Post(WM_ENUMERATE_PRINTERS_TASK, pageB, nullptr);
        ASSERT_TRUE(
            PumpUntil([&] { return !RepliesTo(pageB, WM_ENUMERATE_PRINTERS_TASK_DONE).empty(); }));
        // The second comes in a drain after the one that took both reads.
        ASSERT_TRUE(PumpPastALaterRequest(pageB));
        ASSERT_TRUE(PumpPastALaterRequest(pageB));
        EXPECT_EQ(RepliesTo(pageA, WM_GET_PRINTER_STATUS_TASK_DONE).size(), 1u);
    }
}

TEST_F(PrinterTaskThreadTest, AnOperationThatThrowsFailsItsRequestAndTheThreadServesTheNext) {
    host->failNameAllocation = true;
    Post(WM_OPEN_PRINTER_TASK, pageA, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return !RepliesTo(pageA, WM_OPEN_PRINTER_TASK_DONE).empty(); }));
    EXPECT_EQ(RepliesTo(pageA, WM_OPEN_PRINTER_TASK_DONE).front().code, 1u);
    // The pane shows the failure in the system's words for it.
    vrk::LocalMemory<wchar_t> systemText;
    ASSERT_NE(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, static_cast<DWORD>(E_OUTOFMEMORY), 0,
                             reinterpret_cast<wchar_t*>(systemText.put()), 0, nullptr),
              0u);
    std::wstring expected = L"ERROR: " + std::wstring(systemText.get());
    expected.erase(std::remove_if(expected.begin(), expected.end(),
                                  [](wchar_t c) { return c == L'\r' || c == L'\n'; }),
                   expected.end());
    const auto shown = Errors();
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [&](const Received& entry) {
        return entry.text == expected;
    })) << std::string(expected.begin(), expected.end());

    host->failNameAllocation = false;
    ASSERT_TRUE(PumpPastALaterRequest(pageB));
    EXPECT_EQ(host->ThreadIsRunning.load(), 1);
}

TEST_F(PrinterTaskThreadTest, ARequestWithoutWindowRunsAndShowsItsResultOnly) {
    Post(WM_GET_PRINTER_IDS_TASK, nullptr, nullptr);
    // No printer can be opened: the operation fails and says so in the pane.
    ASSERT_TRUE(PumpUntil([&] { return !Errors().empty(); }));
    ASSERT_TRUE(PumpPastALaterRequest(pageA));
    const Received shown = Errors().front();
    EXPECT_EQ(shown.code, 1u);
    EXPECT_EQ(shown.text.rfind(L"ERROR: ", 0), 0u)
        << std::string(shown.text.begin(), shown.text.end());
    EXPECT_TRUE(RepliesTo(mainWindow, WM_GET_PRINTER_IDS_TASK_DONE).empty());
}

TEST_F(PrinterTaskThreadTest, AMissingPayloadIsABadParameter) {
    // A payload travels only in an envelope: a bare pointer, however valid the
    // memory it points to, counts as none and is never read.
    const BYTE option = 1;
    struct Case {
        UINT request;
        const void* lParam;
    };
    const Case cases[] = {
        {WM_GET_HISTORY_TASK, nullptr},    {WM_GET_HISTORY_TASK, &historyType},
        {WM_PRINT_JOB_FILE_TASK, nullptr}, {WM_WAIT_FOR_INIT_TASK, nullptr},
        {WM_WAIT_FOR_INIT_TASK, &option},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "request WM_APP+" << c.request - WM_APP);
        received.clear();
        const UINT reply =
            c.request == WM_WAIT_FOR_INIT_TASK ? WM_WAIT_FOR_INIT_TASK_DONE : c.request + 1;
        Post(c.request, pageA, c.lParam);
        ASSERT_TRUE(PumpUntil([&] { return !RepliesTo(pageA, reply).empty(); }));
        EXPECT_EQ(RepliesTo(pageA, reply).front().code, 1u);
        const auto shown = Errors();
        EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const Received& entry) {
            return entry.text == L"ERROR: The application generated a bad parameter.";
        }));
    }
}

TEST_F(PrinterTaskThreadTest, RepliesCarryTheAddressOfTheirValue) {
    // Every operation fails here (no printer), yet each reply points at its value.
    const DWORD id = taskThread->Id();
    ASSERT_TRUE(PostTaskRequest<WM_MOTOR_CMD_TASK>(id, pageA, 7));
    ASSERT_TRUE(PostTaskRequest<WM_HEAD_TEMP_TASK>(id, pageA, 2));
    ASSERT_TRUE(PostTaskRequest(id, WM_GET_MATTE_LEVEL_TASK, pageA));
    ASSERT_TRUE(PostTaskRequest(id, WM_GET_PRINTER_STATUS_TASK, pageA));
    const std::pair<UINT, int> expected[] = {{WM_MOTOR_CMD_TASK_DONE, 7},
                                             {WM_HEAD_TEMP_TASK_DONE, 2},
                                             {WM_GET_MATTE_LEVEL_TASK_DONE, 0},
                                             {WM_GET_PRINTER_STATUS_TASK_DONE, 0}};
    for (const auto& [reply, value] : expected) {
        SCOPED_TRACE(testing::Message() << "reply WM_APP+" << reply - WM_APP);
        ASSERT_TRUE(PumpUntil([&] { return !RepliesTo(pageA, reply).empty(); }));
        const Received answer = RepliesTo(pageA, reply).front();
        EXPECT_NE(answer.lParam, 0);
        EXPECT_EQ(answer.pointee, value);
    }
}

TEST_F(PrinterTaskThreadTest, ThePayloadIsTheOneOfThePostNotOfLater) {
    // The requester may change or lose its value as soon as the request is posted.
    int32_t mode = 2;
    ASSERT_TRUE(PostTaskRequest<WM_HEAD_TEMP_TASK>(taskThread->Id(), pageA, mode));
    mode = 77;
    ASSERT_TRUE(PumpUntil([&] { return !RepliesTo(pageA, WM_HEAD_TEMP_TASK_DONE).empty(); }));
    EXPECT_EQ(RepliesTo(pageA, WM_HEAD_TEMP_TASK_DONE).front().pointee, 2);
}

TEST_F(PrinterTaskThreadTest, ExitQueuedWithOtherRequestsRunsNoneOfThem) {
    onMessage = [&](const Received& entry) {
        if (entry.message == WM_ENUMERATE_PRINTERS_TASK_DONE) {
            onMessage = nullptr;
            Post(WM_GET_OFFSETS_TASK, pageA, nullptr);
            Post(WM_EXIT_TASK_THREAD, nullptr, nullptr);
        }
    };
    Post(WM_ENUMERATE_PRINTERS_TASK, pageA, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return host->ThreadIsRunning == 0; }));
    EXPECT_TRUE(RepliesTo(pageA, WM_GET_OFFSETS_TASK_DONE).empty());
}

TEST_F(PrinterTaskThreadTest, AFailedSensorReadSuspendsPolling) {
    Post(WM_RESUME_POLLING, nullptr, nullptr);
    // The caption is set before the error reaches the pane: both are waited for.
    const std::wstring hint = L"Click 'Refresh' to resume polling printer status.";
    ASSERT_TRUE(PumpUntil([&] {
        const auto captions = host->Captions();
        const auto shown = Errors();
        return !captions.empty() && captions.back().first == L"Printer status suspended" &&
               !shown.empty() && shown.back().text.find(hint) != std::wstring::npos;
    }));
    const auto captions = host->Captions();
    EXPECT_EQ(captions.back().second, 0x0000FFu);
    EXPECT_NE(std::find(captions.begin(), captions.end(),
                        std::make_pair(std::wstring(L"Printer status"), COLORREF{0})),
              captions.end());
}

TEST_F(PrinterTaskThreadTest, AFailureLeavesTheGuardedRestForALaterCycleButStatusStillRuns) {
    onMessage = [&](const Received& entry) {
        if (entry.message == WM_ENUMERATE_PRINTERS_TASK_DONE) {
            onMessage = nullptr;
            Post(WM_GET_PRINTER_IDS_TASK, pageB, nullptr);
            Post(WM_RESET_PRINTER_TASK, pageA, nullptr);  // fails: no printer is open
            Post(WM_GET_PRINTER_STATUS_TASK, pageA, nullptr);
        }
    };
    Post(WM_ENUMERATE_PRINTERS_TASK, pageA, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return !RepliesTo(pageB, WM_GET_PRINTER_IDS_TASK_DONE).empty(); }));
    std::vector<UINT> order;
    for (const Received& entry : received)
        if (entry.message == WM_RESET_PRINTER_TASK_DONE ||
            entry.message == WM_GET_PRINTER_STATUS_TASK_DONE ||
            entry.message == WM_GET_PRINTER_IDS_TASK_DONE)
            order.push_back(entry.message);
    const std::vector<UINT> expected{WM_RESET_PRINTER_TASK_DONE, WM_GET_PRINTER_STATUS_TASK_DONE,
                                     WM_GET_PRINTER_IDS_TASK_DONE};
    EXPECT_EQ(order, expected);
    EXPECT_EQ(RepliesTo(pageA, WM_RESET_PRINTER_TASK_DONE).front().code, 1u);
}

TEST_F(PrinterTaskThreadTest, EnvelopesEndWithTheirStepTheirReplacementOrTheThread) {
    static std::atomic<int> live = 0;
    struct Counted : TaskPayload {
        Counted() { ++live; }
        ~Counted() override { --live; }
    };
    // Two of a kind in one drain: the first is replaced, the second ends after its
    // step (the thread finds no history type in it: a bad parameter). Then, queued
    // behind the exit, one that the thread's end frees.
    int liveAtReply = -1;
    bool exiting = false;
    onMessage = [&](const Received& entry) {
        if (entry.message == WM_ENUMERATE_PRINTERS_TASK_DONE && !exiting) {
            PostTaskPayload(taskThread->Id(), WM_GET_HISTORY_TASK, pageA,
                            std::make_unique<Counted>());
            PostTaskPayload(taskThread->Id(), WM_GET_HISTORY_TASK, pageB,
                            std::make_unique<Counted>());
        }
        if (entry.message == WM_GET_HISTORY_TASK_DONE) liveAtReply = live;
        if (entry.message == WM_ENUMERATE_PRINTERS_TASK_DONE && exiting) {
            Post(WM_EXIT_TASK_THREAD, nullptr, nullptr);
            PostTaskPayload(taskThread->Id(), WM_GET_HISTORY_TASK, pageA,
                            std::make_unique<Counted>());
        }
    };
    Post(WM_ENUMERATE_PRINTERS_TASK, pageA, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return !RepliesTo(pageB, WM_GET_HISTORY_TASK_DONE).empty(); }));
    EXPECT_EQ(liveAtReply, 1);  // the replaced one is gone, the one in its step is not
    EXPECT_TRUE(PumpUntil([&] { return live == 0; }));

    exiting = true;
    Post(WM_ENUMERATE_PRINTERS_TASK, pageA, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return host->ThreadIsRunning == 0; }));
    ASSERT_EQ(WaitForSingleObject(taskThread->Handle(), INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(live, 0);
}

TEST_F(PrinterTaskThreadTest, TerminatingDeliversWhatTheThreadSendsMeanwhile) {
    // The thread will be sending its reply to a window of this thread when the
    // termination starts; only a wait that handles sent messages lets it end.
    Post(WM_GET_PRINTER_IDS_TASK, pageA, nullptr);
    ASSERT_TRUE(PumpOneByOneUntil([&] { return !Errors().empty(); }));  // the reply comes next
    EXPECT_TRUE(TerminateTaskThread(*host, taskThread->Id(), taskThread->Handle()));
    EXPECT_EQ(host->ThreadIsRunning, 0);
    EXPECT_EQ(WaitForSingleObject(taskThread->Handle(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(RepliesTo(pageA, WM_GET_PRINTER_IDS_TASK_DONE).size(), 1u);
}

TEST_F(PrinterTaskThreadTest, TerminatingReportsAThreadThatDoesNotEnd) {
    // A window whose thread does not handle messages until told: the task thread
    // stays in its reply to it.
    struct Stuck {
        vrk::UniqueHandle created{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
        vrk::UniqueHandle release{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
        HWND window = nullptr;
    } stuck;
    const vrk::UniqueHandle owner(CreateThread(
        nullptr, 0,
        [](LPVOID param) -> DWORD {
            auto* s = static_cast<Stuck*>(param);
            WNDCLASSW windowClass{};
            windowClass.lpfnWndProc = DefWindowProcW;
            windowClass.hInstance = GetModuleHandleW(nullptr);
            windowClass.lpszClassName = L"TaskThreadStuckWindow";
            RegisterClassW(&windowClass);
            s->window = CreateWindowW(L"TaskThreadStuckWindow", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                      nullptr, GetModuleHandleW(nullptr), nullptr);
            SetEvent(s->created.get());
            WaitForSingleObject(s->release.get(), INFINITE);
            // Let the reply through, then keep serving until the window goes.
            MSG message;
            for (int i = 0; i < 200; ++i) {
                MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
                while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
            }
            DestroyWindow(s->window);
            return 0;
        },
        &stuck, 0, nullptr));
    ASSERT_TRUE(owner);
    WaitForSingleObject(stuck.created.get(), INFINITE);
    Post(WM_GET_PRINTER_IDS_TASK, stuck.window, nullptr);
    ASSERT_TRUE(PumpOneByOneUntil([&] { return !Errors().empty(); }));  // the reply comes next

    const TaskThreadExitWait brief{2, 50};
    EXPECT_FALSE(TerminateTaskThread(*host, taskThread->Id(), taskThread->Handle(), brief));
    EXPECT_EQ(WaitForSingleObject(taskThread->Handle(), 0), WAIT_TIMEOUT);

    SetEvent(stuck.release.get());
    EXPECT_TRUE(TerminateTaskThread(*host, taskThread->Id(), taskThread->Handle(),
                                    TaskThreadExitWait{1000, 500}));
    WaitForSingleObject(owner.get(), INFINITE);
}
