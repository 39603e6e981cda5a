// The printer task thread polling a simulated printer on the USB bus, through a
// Printer object that notes when each status, media and sensor read begins and
// ends (on the clock the thread paces by).
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "diagtool/tests/sdk/SdkPrinterFixture.h"
#include "diagtool/tests/support/TaskThreadTestHost.h"

namespace {

using diagtest::PumpUntil;

// One timed read. Entries are appended when a read ends, with start and end in microseconds, so
// the pause between two neighbours is the later one's start minus the earlier one's end.
struct PrinterCall {
    std::wstring name;
    int64_t start;
    int64_t end;
    // Stays -1 for media and sensor reads, for a status answer that is not a VT_I4, and for the
    // moment between the entry's append and GetPrinterStatus filling it in.
    long status = -1;  // GetPrinterStatus: the state it answered
};

// The SDK's Printer object with the three status reads timed.
class RecordingPrinter : public IPrinter {
  public:
    // Borrows the inner object without an AddRef, so whoever builds the recorder must keep the
    // inner printer alive longer. The fixture does this by dropping the recorder before the base
    // TearDown lets go of sdkPrinter.
    explicit RecordingPrinter(IPrinter* inner) : m_inner(inner) {}

    // Hands out a copy made under the lock, so a test can walk it while the task thread goes on
    // appending. Indexes stay valid from one snapshot to the next, because entries are only ever
    // added at the end.
    std::vector<PrinterCall> Calls() {
        std::lock_guard lock(m_lock);
        return m_calls;
    }

    // Answers for the printer interfaces itself, so a caller that asks for IPrinter again stays on
    // the recorder. Any other interface comes from the inner object, and calls made through it are
    // not timed.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
            IsEqualIID(riid, IID_IPrinterBase) || IsEqualIID(riid, IID_IPrinter)) {
            *object = this;
            // COM's rule: an interface handed out carries a reference that the caller will
            // release.
            AddRef();
            return S_OK;
        }
        return m_inner->QueryInterface(riid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    // Reaching zero deletes nothing. The fixture's unique_ptr owns the recorder, so a delete here
    // would destroy it a second time.
    ULONG STDMETHODCALLTYPE Release() override { return --m_references; }  // on the stack
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        return m_inner->GetTypeInfoCount(count);
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
        return m_inner->GetTypeInfo(index, lcid, info);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                            DISPID* ids) override {
        return m_inner->GetIDsOfNames(riid, names, count, lcid, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags,
                                     DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                                     UINT* argError) override {
        return m_inner->Invoke(id, riid, lcid, flags, params, result, exception, argError);
    }

    // The properties pass through unchanged.
#define FORWARD_PROPERTY(Name, Type)                             \
    HRESULT STDMETHODCALLTYPE get_##Name(Type* pVal) override {  \
        return m_inner->get_##Name(pVal);                        \
    }                                                            \
    HRESULT STDMETHODCALLTYPE put_##Name(Type newVal) override { \
        return m_inner->put_##Name(newVal);                      \
    }
    // Each line makes a getter and a setter: this one gives get_PrintCopies and put_PrintCopies,
    // both taking short. The type must match the one in IPrinter, or the override does not
    // compile.
    FORWARD_PROPERTY(PrintCopies, short)
    FORWARD_PROPERTY(Lamguard, VARIANT_BOOL)
    FORWARD_PROPERTY(Sharpening, short)
    FORWARD_PROPERTY(Rotation, RotationEnum)
    FORWARD_PROPERTY(Mirroring, VARIANT_BOOL)
    FORWARD_PROPERTY(PixelFormat, PixelFormatEnum)
    FORWARD_PROPERTY(MarkingMedia, MarkingMediaEnum)
    FORWARD_PROPERTY(PaperType, PaperTypeEnum)
    FORWARD_PROPERTY(CalSlot, CalibrationSlotEnum)
#undef FORWARD_PROPERTY
    HRESULT STDMETHODCALLTYPE Open(BSTR PrintStream) override {
        return m_inner->Open(PrintStream);
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        return m_inner->Close();
    }
    HRESULT STDMETHODCALLTYPE BeginJob(JobTypeEnum JobType, LONG* JobId) override {
        return m_inner->BeginJob(JobType, JobId);
    }
    HRESULT STDMETHODCALLTYPE SetImageSizePixels(LONG Width, LONG Height) override {
        return m_inner->SetImageSizePixels(Width, Height);
    }
    HRESULT STDMETHODCALLTYPE SetImageOffsetPixels(LONG X, LONG Y) override {
        return m_inner->SetImageOffsetPixels(X, Y);
    }
    HRESULT STDMETHODCALLTYPE BeginPage(LONG Width, LONG Height) override {
        return m_inner->BeginPage(Width, Height);
    }
    HRESULT STDMETHODCALLTYPE SendBand(VARIANT Band, VARIANT* Plane, VARIANT* LineCount,
                                       VARIANT* LineOffset, VARIANT* DoneFlag) override {
        return m_inner->SendBand(Band, Plane, LineCount, LineOffset, DoneFlag);
    }
    HRESULT STDMETHODCALLTYPE SendBandInterleaved(VARIANT Band, VARIANT* LineCount,
                                                  VARIANT* LineOffset, VARIANT* DoneFlag) override {
        return m_inner->SendBandInterleaved(Band, LineCount, LineOffset, DoneFlag);
    }
    HRESULT STDMETHODCALLTYPE SendImageFile(BSTR Filename) override {
        return m_inner->SendImageFile(Filename);
    }
    HRESULT STDMETHODCALLTYPE SendImageBuffer(VARIANT ImageBuffer) override {
        return m_inner->SendImageBuffer(ImageBuffer);
    }
    HRESULT STDMETHODCALLTYPE EndPage() override {
        return m_inner->EndPage();
    }
    HRESULT STDMETHODCALLTYPE EndJob() override {
        return m_inner->EndJob();
    }
    HRESULT STDMETHODCALLTYPE SetCalTable(VARIANT CalTable) override {
        return m_inner->SetCalTable(CalTable);
    }
    HRESULT STDMETHODCALLTYPE SetCutList(VARIANT CutList) override {
        return m_inner->SetCutList(CutList);
    }
    HRESULT STDMETHODCALLTYPE GetCutList(VARIANT* CutList) override {
        return m_inner->GetCutList(CutList);
    }
    // The caller gets the inner printer's own object, so whatever it does through that interface
    // leaves no entry in the log.
    HRESULT STDMETHODCALLTYPE get_QWPInterface(IQWP** pVal) override {
        return m_inner->get_QWPInterface(pVal);
    }
    HRESULT STDMETHODCALLTYPE get_IsOpen(VARIANT_BOOL* pVal) override {
        return m_inner->get_IsOpen(pVal);
    }
    HRESULT STDMETHODCALLTYPE SendLexantoFile(BSTR Filename, LONG* JobId) override {
        return m_inner->SendLexantoFile(Filename, JobId);
    }
    HRESULT STDMETHODCALLTYPE EnumeratePrinters(VARIANT* PrinterList) override {
        return m_inner->EnumeratePrinters(PrinterList);
    }
    HRESULT STDMETHODCALLTYPE GetCalTable(VARIANT* CalTable) override {
        return m_inner->GetCalTable(CalTable);
    }
    HRESULT STDMETHODCALLTYPE CancelJob(CancelTypeEnum CancelType, LONG JobId) override {
        return m_inner->CancelJob(CancelType, JobId);
    }
    // Timed appends the entry first, and the answered state is added to it afterwards, since Timed
    // knows only the HRESULT.
    HRESULT STDMETHODCALLTYPE GetPrinterStatus(VARIANT* PrinterStatus,
                                               VARIANT* Condition) override {
        long answered = -1;
        const HRESULT hr = Timed(L"GetPrinterStatus", [&] {
            const HRESULT result = m_inner->GetPrinterStatus(PrinterStatus, Condition);
            // The type is looked at whatever the HRESULT was, so the caller's VARIANT must be
            // initialised. Anything but a VT_I4 leaves the answer at -1, which no test takes for a
            // state.
            if (PrinterStatus->vt == VT_I4) answered = PrinterStatus->lVal;
            return result;
        });
        // Timed has already let go of the lock, so it is taken again here. Holding it across Timed
        // would deadlock, as std::mutex is not recursive.
        std::lock_guard lock(m_lock);
        // The last entry is this read's own only while the timed reads come from one thread at a
        // time. A second reader could append in between and receive this state instead.
        m_calls.back().status = answered;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetMediaStatus(VARIANT* PaperType, VARIANT* MarkingMedia,
                                             VARIANT* MediaVersion, VARIANT* PaperRemaining,
                                             VARIANT* MarkingMediaRemaining) override {
        return Timed(L"GetMediaStatus", [&] {
            return m_inner->GetMediaStatus(PaperType, MarkingMedia, MediaVersion, PaperRemaining,
                                           MarkingMediaRemaining);
        });
    }
    // Passed on untimed, so job-status reads do not show up in the log. The cycle check counts in
    // threes and would lose step if they did.
    HRESULT STDMETHODCALLTYPE GetJobStatus(LONG JobId, VARIANT* JobStatus, VARIANT* PagePrinting,
                                           VARIANT* CopyPrinting, VARIANT* CopiesPrinted,
                                           VARIANT* JobCondition) override {
        return m_inner->GetJobStatus(JobId, JobStatus, PagePrinting, CopyPrinting, CopiesPrinted,
                                     JobCondition);
    }
    HRESULT STDMETHODCALLTYPE GetJobQueueStatus(VARIANT* JobId, VARIANT* JobStatus,
                                                VARIANT* PagePrinting, VARIANT* CopyPrinting,
                                                VARIANT* CopiesPrinted,
                                                VARIANT* JobCondition) override {
        return m_inner->GetJobQueueStatus(JobId, JobStatus, PagePrinting, CopyPrinting,
                                          CopiesPrinted, JobCondition);
    }
    HRESULT STDMETHODCALLTYPE GetSensorStatus(VARIANT* SensorStatus) override {
        return Timed(L"GetSensorStatus", [&] { return m_inner->GetSensorStatus(SensorStatus); });
    }
    HRESULT STDMETHODCALLTYPE GetErrorHistory(ErrorHistoryTypeEnum ErrorHistoryType,
                                              VARIANT* ErrorList, VARIANT* TypeList,
                                              VARIANT* PlaneList, VARIANT* PrintNumberList,
                                              VARIANT* RibbonUsedList,
                                              VARIANT* PaperUsedList) override {
        return m_inner->GetErrorHistory(ErrorHistoryType, ErrorList, TypeList, PlaneList,
                                        PrintNumberList, RibbonUsedList, PaperUsedList);
    }
    HRESULT STDMETHODCALLTYPE GetPrinterVersions(VARIANT* VersionList) override {
        return m_inner->GetPrinterVersions(VersionList);
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        return m_inner->Reset();
    }
    HRESULT STDMETHODCALLTYPE UpdateFirmware(BSTR Filename) override {
        return m_inner->UpdateFirmware(Filename);
    }
    HRESULT STDMETHODCALLTYPE SetEMailOptions(BSTR MailServer, BSTR ReturnAddress,
                                              VARIANT ToAdresses, VARIANT_BOOL Send,
                                              VARIANT_BOOL AttachLog) override {
        return m_inner->SetEMailOptions(MailServer, ReturnAddress, ToAdresses, Send, AttachLog);
    }
    HRESULT STDMETHODCALLTYPE GetEMailOptions(VARIANT* MailServer, VARIANT* ReturnAddress,
                                              VARIANT* ToAddresses, VARIANT* Send,
                                              VARIANT* AttachLog) override {
        return m_inner->GetEMailOptions(MailServer, ReturnAddress, ToAddresses, Send, AttachLog);
    }
    HRESULT STDMETHODCALLTYPE TestEMail() override {
        return m_inner->TestEMail();
    }
    HRESULT STDMETHODCALLTYPE SetLoggingOptions(BSTR Dir, LONG MaxSize, VARIANT_BOOL Log) override {
        return m_inner->SetLoggingOptions(Dir, MaxSize, Log);
    }
    HRESULT STDMETHODCALLTYPE GetLoggingOptions(VARIANT* Dir, VARIANT* MaxSize,
                                                VARIANT* Log) override {
        return m_inner->GetLoggingOptions(Dir, MaxSize, Log);
    }

  private:
    // Runs one read and logs it with its times, whether it succeeded or failed. The call itself
    // runs outside the lock, so a slow read does not hold up a test that is polling Calls().
    template <class Call>
    HRESULT Timed(const wchar_t* name, Call call) {
        // The start is taken right before the call and the end right after it, so the recorder's
        // own locking and appending fall into the pause and not into the read.
        PrinterCall entry{name, PacingClockMicros(), 0};
        const HRESULT hr = call();
        entry.end = PacingClockMicros();
        std::lock_guard lock(m_lock);
        m_calls.push_back(entry);
        return hr;
    }

    // Not owned and not counted; it must outlive this object.
    IPrinter* m_inner;
    // Starts at one for the creator's own reference, as COM objects do.
    ULONG m_references = 1;
    // Guards m_calls, which the task thread writes and the test thread reads.
    std::mutex m_lock;
    std::vector<PrinterCall> m_calls;
};

// One message caught by a test window. The two job fields are copied out while the message is
// handled, so a test can look at them later without relying on how long the sender's record lives.
struct Received {
    HWND window;
    UINT message;
    WPARAM code;
    int jobStatus = -1;  // replies with a PrintJobRecord
    int32_t jobId = -1;
};

// A window procedure is a plain function with no link to the fixture, so it reaches the running
// test's lists through these pointers. They are set in SetUp before the task thread starts and are
// null again after TearDown.
std::vector<Received>* g_received = nullptr;
std::vector<int>* g_openReplies = nullptr;

// Windows runs this on the thread that created the window, here the test thread while it pumps
// messages. That is why the lists it fills need no lock.
LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Messages below WM_APP must reach DefWindowProcW, among them the creation messages, without
    // whose proper answers CreateWindowW fails. With no list set, the program's own messages go
    // there too.
    if (message >= WM_APP && g_received) {
        Received entry{window, message, wParam};
        // Only for these two replies is lParam read as a PrintJobRecord. Casting it for other
        // messages would read something else as a job, so their entries keep -1 in both fields.
        if (lParam &&
            (message == WM_PRINT_TEST_PRINT_TASK_DONE || message == WM_GET_JOB_STATUS_TASK_DONE)) {
            const auto* job = reinterpret_cast<const PrintJobRecord*>(lParam);
            entry.jobStatus = job->jobStatus;
            entry.jobId = job->jobId;
        }
        g_received->push_back(entry);
        // An open's reply goes into both lists: the general one keeps the order of arrival, and
        // this one is what OpenOnTaskThread is given to watch.
        if (message == WM_OPEN_PRINTER_TASK_DONE && g_openReplies)
            g_openReplies->push_back(static_cast<int>(wParam));
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The main dialog with its status panel open: notes what goes to its descendants.
class PollingHost : public TaskThreadTestHost {
  public:
    PollingHost(IPrinter* printer, HWND main, const CString& name)
        : TaskThreadTestHost(printer, main, name, {true, true}) {}

    // Notes the message and its code and sends nothing on, so the test needs no child windows. The
    // lParam is dropped.
    void SendMessageToDescendants(UINT message, WPARAM wParam, LPARAM) override {
        std::lock_guard lock(m_lock);
        m_descendantMessages.emplace_back(message, wParam);
    }

    // Returns a copy under the lock, so the caller can loop over it while further messages arrive.
    std::vector<std::pair<UINT, WPARAM>> DescendantMessages() {
        std::lock_guard lock(m_lock);
        return m_descendantMessages;
    }

  private:
    std::mutex m_lock;
    std::vector<std::pair<UINT, WPARAM>> m_descendantMessages;
};

// Chains the objects so that every read is seen: the recorder wraps the SDK printer, the host
// hands the recorder to the task thread, and the replies come back to two windows of the test
// thread. Each test starts with the printer open and the open's first media read already reported.
class TaskThreadPollingTest : public SdkPrinterFixture {
  protected:
    void SetUp() override {
        SdkPrinterFixture::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function. Without this check
        // the set-up would go on with a printer that may not exist.
        if (HasFatalFailure()) return;
        recording = std::make_unique<RecordingPrinter>(sdkPrinter.get());
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = RecordingProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"PollingTestWindow";
        // The class stays registered until the process ends, so from the second test on this call
        // fails and the first registration serves. For that reason its result is not checked.
        RegisterClassW(&windowClass);
        // Message-only windows are never shown but still receive posted messages. There are two of
        // them so that replies to the page can be told from what goes to the main window.
        for (HWND* window : {&mainWindow, &page})
            *window = CreateWindowW(L"PollingTestWindow", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    GetModuleHandleW(nullptr), nullptr);
        // Both lists must be in place before the thread starts and the open is posted, or the
        // first replies would go unrecorded and the wait for the open would fail.
        g_received = &received;
        g_openReplies = &openReplies;
        host = std::make_unique<PollingHost>(recording.get(), mainWindow, name);
        taskThread = std::make_unique<TaskThreadRun>(*host);
        ASSERT_TRUE(taskThread->Started());
        ASSERT_TRUE(OpenOnTaskThread(taskThread->Id(), page, openReplies));
        // The open's own cycle ends with its media read.
        ASSERT_TRUE(PumpUntil([&] { return !host->DescendantMessages().empty(); }));
    }

    // Takes things down in the reverse order of use: the thread first, since it works with the
    // host, the recorder and the windows, and the SDK printer last, since the recorder holds a
    // bare pointer to it.
    void TearDown() override {
        // Null when SetUp ended early; the rest of the clean-up still has to run then.
        if (taskThread) {
            EXPECT_TRUE(taskThread->Stop());
        }
        // From here on, a message that still reaches one of the windows goes to DefWindowProcW and
        // no longer into the lists.
        g_received = nullptr;
        g_openReplies = nullptr;
        for (HWND window : {mainWindow, page}) DestroyWindow(window);
        host.reset();
        recording.reset();
        SdkPrinterFixture::TearDown();
    }

    // Replies that reached the page, in order of arrival. They are copies, so they stay valid when
    // later pumping makes the list grow and move.
    std::vector<Received> RepliesTo(UINT message) const {
        std::vector<Received> found;
        for (const Received& entry : received)
            if (entry.window == page && entry.message == message) found.push_back(entry);
        return found;
    }

    // Counts the calls of one name from index `from` on, so a test can leave out what came before
    // its own requests. A start at or past the end gives 0.
    size_t CountOf(const std::vector<PrinterCall>& calls, const wchar_t* name, size_t from = 0) {
        size_t count = 0;
        for (size_t i = from; i < calls.size(); ++i) count += calls[i].name == name;
        return count;
    }

    std::unique_ptr<RecordingPrinter> recording;
    HWND mainWindow = nullptr;
    HWND page = nullptr;
    std::vector<Received> received;
    std::vector<int> openReplies;
    std::unique_ptr<PollingHost> host;
    std::unique_ptr<TaskThreadRun> taskThread;
};

}  // namespace

TEST_F(TaskThreadPollingTest, EachCycleReadsStatusMediaThenSensorsPacedApart) {
    // Marks where the open's own reads end, so that the order check looks only at what follows the
    // resume.
    const size_t before = recording->Calls().size();
    ASSERT_TRUE(PostTaskRequest(taskThread->Id(), WM_RESUME_POLLING, nullptr));
    ASSERT_TRUE(
        PumpUntil([&] { return CountOf(recording->Calls(), L"GetSensorStatus", before) >= 4; }));
    // The suspend is only posted, so the thread may still be inside a cycle when the snapshot
    // below is taken. The log may therefore end in the middle of one.
    ASSERT_TRUE(PostTaskRequest(taskThread->Id(), WM_SUSPEND_POLLING, nullptr));
    const std::vector<PrinterCall> calls = recording->Calls();
    // A reply to a later request comes after the cycle of the last media read
    // taken above has told the descendants.
    ASSERT_TRUE(PostTaskRequest(taskThread->Id(), WM_ENUMERATE_PRINTERS_TASK, page));
    ASSERT_TRUE(PumpUntil([&] { return !RepliesTo(WM_ENUMERATE_PRINTERS_TASK_DONE).empty(); }));

    std::vector<std::wstring> order;
    for (size_t i = before; i < calls.size(); ++i) order.push_back(calls[i].name);
    // Whole cycles from the first status read on.
    size_t first = 0;
    while (first < order.size() && order[first] != L"GetPrinterStatus") ++first;
    const std::wstring cycle[] = {L"GetPrinterStatus", L"GetMediaStatus", L"GetSensorStatus"};
    size_t checked = 0;
    // Steps through whole cycles and leaves a cut-off one at the end unchecked. With 11 calls and
    // first = 1, i takes 1, 4 and 7; at 10 the sum 13 is over 11, so three cycles are checked and
    // the last call is left out.
    for (size_t i = first; i + 3 <= order.size(); i += 3, ++checked)
        for (size_t k = 0; k < 3; ++k) EXPECT_EQ(order[i + k], cycle[k]) << "call " << i + k;
    // Keeps the loop from passing with nothing checked. Of the four sensor reads waited for, at
    // most the first belongs to a cycle begun before the first status read, which leaves three
    // whole cycles.
    EXPECT_GE(checked, 3u);

    // Covers the whole log, the open's reads included, and starts at 1 because the first call has
    // none before it. The interval is in milliseconds and the times are in microseconds, so an
    // interval of 50, say, would ask for a gap of 50000.
    for (size_t i = 1; i < calls.size(); ++i)
        EXPECT_GE(calls[i].start - calls[i - 1].end, int64_t{kMinCommandIntervalMs} * 1000)
            << "between " << std::string(calls[i - 1].name.begin(), calls[i - 1].name.end())
            << " and " << std::string(calls[i].name.begin(), calls[i].name.end());

    // Every read of the media reached the main dialog's descendants, successful.
    const auto descendants = host->DescendantMessages();
    // At least as many, not exactly as many: the messages are read later than the snapshot of the
    // calls, so a cycle that finished in between may have added one.
    EXPECT_GE(descendants.size(), CountOf(calls, L"GetMediaStatus"));
    for (const auto& [message, code] : descendants) {
        EXPECT_EQ(message, static_cast<UINT>(WM_GET_MEDIA_STATUS_TASK_DONE));
        EXPECT_EQ(code, 0u);
    }
}

TEST_F(TaskThreadPollingTest, InSetupStateTheSensorsAreNotRead) {
    ASSERT_TRUE(bus->control("fault " + serial + " state 8"));
    ASSERT_TRUE(PostTaskRequest(taskThread->Id(), WM_RESUME_POLLING, nullptr));
    // Counts the status reads that answered 8. Entries of the other reads hold -1 and so never
    // count.
    const auto setupReads = [&] {
        size_t count = 0;
        for (const PrinterCall& call : recording->Calls()) count += call.status == 8;
        return count;
    };
    // Several status reads in this state give a wrongly made sensor read the chance to show up in
    // the log.
    ASSERT_TRUE(PumpUntil([&] { return setupReads() >= 4; }));
    ASSERT_TRUE(bus->control("fault " + serial + " state off"));
    // Counted after the state is lifted, so the wait below needs a new sensor read. That shows the
    // sensors are read again once the printer leaves the state.
    const size_t sensorsBefore = CountOf(recording->Calls(), L"GetSensorStatus");
    ASSERT_TRUE(
        PumpUntil([&] { return CountOf(recording->Calls(), L"GetSensorStatus") > sensorsBefore; }));
    ASSERT_TRUE(PostTaskRequest(taskThread->Id(), WM_SUSPEND_POLLING, nullptr));

    // A sensor read follows only a status read that did not answer 8.
    long lastStatus = -1;
    // Replays the log with the latest status answer carried along. For answers 8, 8, 1 and then a
    // sensor read, the value compared is 1 and the check passes; a sensor read straight after an 8
    // would fail it.
    for (const PrinterCall& call : recording->Calls()) {
        if (call.name == L"GetPrinterStatus") lastStatus = call.status;
        if (call.name == L"GetSensorStatus") {
            EXPECT_NE(lastStatus, 8);
        }
    }
}

TEST_F(TaskThreadPollingTest, AJobWhileTheHeadIsOutOfRangeGetsTheTemperatureNotice) {
    // Set before the job is posted, so the job already meets this state when it reaches the
    // printer.
    ASSERT_TRUE(bus->control("fault " + serial + " state 9"));
    PrintJobRecord job;
    job.sourceId = 1;
    ASSERT_TRUE(PostTaskRequest<WM_PRINT_TEST_PRINT_TASK>(taskThread->Id(), page, job));
    ASSERT_TRUE(PumpUntil([&] { return !RepliesTo(WM_PRINT_TEST_PRINT_TASK_DONE).empty(); }));
    const Received started = RepliesTo(WM_PRINT_TEST_PRINT_TASK_DONE).front();
    // Stops the test here on a failure, because the job id taken from this reply is needed for the
    // status request.
    ASSERT_EQ(started.code, 0u);
    job.jobId = started.jobId;

    ASSERT_TRUE(PostTaskRequest<WM_GET_JOB_STATUS_TASK>(taskThread->Id(), page, job));
    // Waits for the notice, which is expected second, so that both messages are in the list before
    // their order is compared.
    ASSERT_TRUE(PumpUntil([&] { return !RepliesTo(WM_TEMP_OUT_OF_RANGE).empty(); }));
    std::vector<UINT> order;
    for (const Received& entry : received)
        if (entry.window == page &&
            (entry.message == WM_GET_JOB_STATUS_TASK_DONE || entry.message == WM_TEMP_OUT_OF_RANGE))
            order.push_back(entry.message);
    const std::vector<UINT> expected{WM_GET_JOB_STATUS_TASK_DONE, WM_TEMP_OUT_OF_RANGE};
    // Comparing the whole list also catches a notice that came before the status reply and a
    // second copy of either message received so far.
    EXPECT_EQ(order, expected);
    EXPECT_EQ(RepliesTo(WM_GET_JOB_STATUS_TASK_DONE).front().jobStatus, 0);  // held, waiting
}
