/*
 * Serves the printer from a thread of its own. Requests are posted to the thread; PTPGetNewTasks
 * sorts them into one slot per kind, and TaskThread::Run works through the pending slots once per
 * cycle, in a fixed order and not in order of arrival. A step typically paces itself, calls the
 * printer utilities, shows the result text and sends the requester its reply. The steps share one
 * result and one cycle code, and a nonzero code holds back many of the later steps.
 * TerminateTaskThread posts the exit request and waits for the thread's end.
 */
#include "task/PrinterTaskThread.h"

#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "app/ErrorTexts.h"
#include "app/Texts.h"
#include "app/Trace.h"
#include "resource.h"
#include "rules/StatusPanelDecoding.h"
#include "task/SdkCodes.h"
#include "task/TallwindDiagToolPrinterUtils.h"
#include "task/TaskRequests.h"
#include "vrk/win/Trace.h"

namespace {

// Pause after each cycle, also after one that threw; a request posted meanwhile is picked up when
// it ends.
constexpr DWORD kCycleSleepMs = 200;
constexpr DWORD kPrintPollingDelayMs = 1000;

void SetCaption(CPrinterTaskHost& host, bool polling) {
    const ColoredText caption = StatusCaption(polling, LoadTextOf);
    host.SetStatusCaption(CString(caption.text), caption.color);
}

// A reply goes only to a window that still exists.
void SendToRequester(HWND requester, UINT message, WPARAM wParam, LPARAM lParam) {
    // SendMessageW returns only after the window has handled the message, so lParam may point at a
    // local of the step that replies. The window must copy what it wants to keep.
    if (requester && IsWindow(requester)) ::SendMessageW(requester, message, wParam, lParam);
}

// The operation of a request without payload gets this in its place.
struct NoPayload {};

// Lives on the task thread's stack for as long as the thread serves requests. Its steps run one
// after another on that thread, so its own fields need no lock.
class TaskThread {
  public:
    explicit TaskThread(CPrinterTaskHost& host)
        : m_host(host), m_utils(host.GetPrinter(), host.GetProgramFolder()) {}

    UINT Run();

  private:
    bool Polling() const { return m_tasks.polling.pending; }
    void Pace();
    void ShowResult(int code, const OperationResult& result);
    void ShowIfText(int code) { ShowResult(code, m_result); }
    void Reply(const TaskSlot& slot, UINT reply, LPARAM value) const;
    // Runs a printer operation; one that throws fails like one that reports a
    // failure (code 1, its error in the result), so its requester gets the reply.
    template <class Operation>
    int Guarded(const char* what, Operation operation);
    // Inside a catch handler: traces what was thrown and makes it the failure
    // (hr) the result reports.
    void NoteEscapedException(const char* what, HRESULT hr) noexcept;
    // One step: payload test, pacing, the operation, rule 4, the reply, clearing.
    // The operation gets the request's payload (its envelope's value) and may
    // point the reply at a value that outlives the step.
    template <class Payload, class Operation>
    void Step(UINT request, Operation operation);
    void BadParameter();
    void WrapForRefresh();
    void SuspendPolling();
    void FirstPass();
    void RunCycle();
    void RunGuardedStep(UINT request);
    void WaitForInitStep();
    void MediaStep();
    void PrinterStatusStep();
    void JobStatusStep();
    void SensorStep();
    void PrintStep(UINT request);

    CPrinterTaskHost& m_host;
    CTallwindDiagToolPrinterUtils m_utils;
    // Shared by the steps of a cycle. Run empties the text at the start of each cycle but not the
    // kind, so the kind alone says nothing about the current cycle.
    OperationResult m_result{MSGKIND_INFO};
    TaskSet m_tasks;
    // Starts at the construction time, so the first command too is held until a full interval has
    // passed since then.
    int64_t m_lastCommandTime = PacingClockMicros();
    // Code of the latest step, 0 for success. Reply sends it and RunCycle tests it, so a step must
    // set it before it replies.
    int m_cycleCode = 0;
    // Kept across cycles: SensorStep goes by the last value read even when this cycle read none.
    uint32_t m_lastPrinterStatus = 0;
    // Set by PrinterStatusStep and reset to 0 at the start of each cycle; job records carry it as
    // printingProgress.
    uint32_t m_condition = 0;
    bool m_temperatureFlag = false;
    bool m_firstPass = true;
};

// Waits until kMinCommandIntervalMs have passed since the last command. The steps set
// m_lastCommandTime after their operation returns, so the gap counts from the end of a command and
// not from its start.
void TaskThread::Pace() {
    constexpr int64_t kIntervalMicros = int64_t{kMinCommandIntervalMs} * 1000;
    for (;;) {
        const int64_t elapsed = PacingClockMicros() - m_lastCommandTime;
        if (elapsed >= kIntervalMicros) return;
        // Rounds up to whole milliseconds: 1500 microseconds left give 2 ms, where plain division
        // would give 1 ms. The loop measures again afterwards, since Sleep may return a little
        // early.
        const auto wait = static_cast<DWORD>((kIntervalMicros - elapsed + 999) / 1000);
        DIAG_TRACE(L"Pacing commands - sleeping for %u milliseconds.\n", wait);
        Sleep(wait);
    }
}

void TaskThread::ShowResult(int code, const OperationResult& result) {
    // An empty text means there is nothing to show. The main window gets a pointer to the result,
    // which it may use only during the send.
    if (!result.text.IsEmpty())
        ::SendMessageW(m_host.GetMainHwnd(), WM_SHOW_MESSAGE, static_cast<WPARAM>(code),
                       reinterpret_cast<LPARAM>(&result));
}

void TaskThread::Reply(const TaskSlot& slot, UINT reply, LPARAM value) const {
    SendToRequester(slot.requester, reply, static_cast<WPARAM>(m_cycleCode), value);
}

template <class Operation>
int TaskThread::Guarded(const char* what, Operation operation) {
    try {
        return operation();
    } catch (const std::bad_alloc&) {
        NoteEscapedException(what, E_OUTOFMEMORY);
    } catch (...) {
        NoteEscapedException(what, E_UNEXPECTED);
    }
    return 1;
}

void TaskThread::NoteEscapedException(const char* what, HRESULT hr) noexcept {
    VRK_TRACE("PrinterTaskThreadProc %s: an exception swallowed (%s)", what,
              AfxDescribeCurrentException());
    m_result.MessageKind = MSGKIND_ERROR;
    try {
        m_result.text = FormatErrorText(hr);
    } catch (...) {
        // Building the text may itself throw, for instance when memory is short. The failure is
        // then still replied with its code, but no text is shown.
        m_result.text.Empty();
    }
}

// Sets the same fields a failed operation would, so the usual show and reply calls report it. Code
// 1 also keeps RunCycle from starting further guarded steps in this cycle.
void TaskThread::BadParameter() {
    m_cycleCode = 1;
    m_result.MessageKind = MSGKIND_ERROR;
    m_result.text = LoadText(IDS_BAD_PARAMETER);
}

template <class Payload, class Operation>
void TaskThread::Step(UINT request, Operation operation) {
    TaskSlot& slot = m_tasks[request];
    LPARAM replyValue = 0;
    NoPayload none;
    Payload* payload = nullptr;
    // A request without payload gets a dummy, so a null pointer below means that a payload was
    // expected and none of that type was found.
    if constexpr (std::is_same_v<Payload, NoPayload>)
        payload = &none;
    else
        payload = PayloadAs<Payload>(slot.payload.get());
    if (!payload) {
        // Nothing is sent to the printer on this path, so there is no pacing and the last command
        // time stays.
        BadParameter();
    } else {
        Pace();
        // An operation that sets replyValue before it calls the printer has its pointer sent even
        // when the call fails or throws; the code in wParam tells the receiver which it was.
        m_cycleCode = Guarded("request", [&] { return operation(*payload, replyValue); });
        m_lastCommandTime = PacingClockMicros();
    }
    ShowIfText(m_cycleCode);
    // The reply's number is the request's number plus one, so a request run through Step needs its
    // reply message defined right after it.
    Reply(slot, request + 1, replyValue);
    // Cleared last: the payload the operation worked on belongs to the slot, and the reply reads
    // the requester from it.
    slot.Clear();
}

void TaskThread::WrapForRefresh() {
    // The kind outlives the text of an earlier cycle: an operation that left no
    // text has nothing to wrap, and a bare hint would report a failure that
    // did not happen.
    if (Polling() && !m_result.text.IsEmpty() &&
        (m_result.MessageKind == MSGKIND_ERROR || m_result.MessageKind == MSGKIND_ALERT)) {
        // A copy, because Format writes into the string that would otherwise also be its argument.
        const CString text = m_result.text;
        m_result.text.Format(LoadText(IDS_CLICK_REFRESH), static_cast<const wchar_t*>(text));
    }
}

// Ends polling from inside the thread. It does what WM_SUSPEND_POLLING does, but sets the caption
// and clears the panel whether or not the caption is visible. Polling starts again only with
// WM_RESUME_POLLING.
void TaskThread::SuspendPolling() {
    m_tasks.polling.pending = false;
    SetCaption(m_host, false);
    m_host.ClearStatusPanel();
}

void TaskThread::FirstPass() {
    // Cleared first, so an exception further down does not make the next cycle run this again.
    m_firstPass = false;
    m_result.MessageKind = MSGKIND_INFO;
    bool logging = false;
    bool enabled = false;
    uint32_t maxSize = 0;
    CString folder;
    if (m_utils.ReadLoggingOptions(enabled, maxSize, folder, m_result) != 0) {
        m_result.text = LoadText(IDS_LOGGING_OFF);
    } else {
        m_host.SetLoggingFolder(folder);
        if (enabled) {
            m_utils.ApplyLoggingOptions(true, m_result);
            // The call's return code is not used: logging counts as on while the kind is still
            // MSGKIND_INFO.
            logging = m_result.MessageKind == MSGKIND_INFO;
        } else {
            m_result.text = LoadText(IDS_LOGGING_OFF);
        }
    }
    // The box first: once the message shows, the user may click it, and a check set
    // after that click would undo it and make the click switch the wrong way.
    m_host.SetLogToFileCheck(logging);
    ::SendMessageW(m_host.GetMainHwnd(), WM_SHOW_MESSAGE, 0, reinterpret_cast<LPARAM>(&m_result));
}

// Written out instead of going through Step: two messages must reach the main window before the
// long wait begins, and the closing message follows the reply.
void TaskThread::WaitForInitStep() {
    TaskSlot& slot = m_tasks[WM_WAIT_FOR_INIT_TASK];
    // The option byte: the wait follows a firmware update, which also leaves the
    // sensors unread.
    const BYTE* afterFirmwareUpdate = PayloadAs<BYTE>(slot.payload.get());
    if (!afterFirmwareUpdate) {
        BadParameter();
        ShowIfText(m_cycleCode);
        Reply(slot, WM_WAIT_FOR_INIT_TASK_DONE, 0);
        slot.Clear();
        return;
    }
    // Sent directly and not through ShowResult, which would skip a result without text.
    OperationResult cleared(MSGKIND_CLEAR);
    ::SendMessageW(m_host.GetMainHwnd(), WM_SHOW_MESSAGE, 0, reinterpret_cast<LPARAM>(&cleared));
    OperationResult notice(MSGKIND_INFO);
    notice.text = LoadText(IDS_PRINTER_INITIALIZING);
    ::SendMessageW(m_host.GetMainHwnd(), WM_SHOW_MESSAGE, 0, reinterpret_cast<LPARAM>(&notice));
    Pace();
    // The option byte is read through a pointer into the slot, so the slot must not be cleared
    // before the wait is over.
    m_cycleCode = Guarded("wait for initialisation", [&] {
        return m_utils.WaitForPrinterInitialization(m_result, m_host.IsStatusPanelOpen(),
                                                    *afterFirmwareUpdate != 0);
    });
    m_lastCommandTime = PacingClockMicros();
    Reply(slot, WM_WAIT_FOR_INIT_TASK_DONE, 0);
    // After a failure m_cycleCode stays nonzero and the guarded steps are left for a later cycle,
    // unless a pending open request comes next and sets it back to 0.
    if (m_cycleCode == 0) {
        OperationResult done(MSGKIND_SUCCESS);
        done.text = LoadText(IDS_PRINTER_INIT_COMPLETE);
        ShowResult(0, done);
    } else {
        ::SendMessageW(m_host.GetMainHwnd(), WM_SHOW_MESSAGE, 0,
                       reinterpret_cast<LPARAM>(&cleared));
        ::SendMessageW(m_host.GetMainHwnd(), WM_SHOW_MESSAGE, static_cast<WPARAM>(m_cycleCode),
                       reinterpret_cast<LPARAM>(&m_result));
    }
    slot.Clear();
}

void TaskThread::MediaStep() {
    TaskSlot& slot = m_tasks[WM_GET_MEDIA_STATUS_TASK];
    DIAG_TRACE(L"PrinterStatusThreadProc - Get Media Status.\n");
    // Zeroed, because the windows get a pointer to it even when the read fails.
    MediaStatus media{};
    Pace();
    m_cycleCode = Guarded("media status", [&] { return m_utils.ReadMediaStatus(media, m_result); });
    m_lastCommandTime = PacingClockMicros();
    if (m_cycleCode == 0) m_host.ShowMediaStatus(media);
    // The host's descendants hear of each media read, polled and failed ones included; the Reply
    // below is for the one window that asked, if there is one.
    m_host.SendMessageToDescendants(WM_GET_MEDIA_STATUS_TASK_DONE, static_cast<WPARAM>(m_cycleCode),
                                    reinterpret_cast<LPARAM>(&media));
    ShowIfText(m_cycleCode);
    Reply(slot, WM_GET_MEDIA_STATUS_TASK_DONE, reinterpret_cast<LPARAM>(&media));
    slot.Clear();
}

void TaskThread::PrinterStatusStep() {
    Step<NoPayload>(WM_GET_PRINTER_STATUS_TASK, [&](NoPayload&, LPARAM& reply) {
        // Tells a real answer from a read that returns 0 without one.
        bool answered = false;
        const int code =
            m_utils.ReadPrinterStatus(m_lastPrinterStatus, m_condition, m_result, &answered);
        // A tolerated failure gives no state: the field keeps the last one.
        if (code == 0 && answered) m_host.ShowPrinterState(m_lastPrinterStatus);
        // Taken from the kept state, so the flag holds through a tolerated failure. JobStatusStep
        // tests it later.
        m_temperatureFlag = m_lastPrinterStatus == PrinterStatusTempOutRange;
        reply = reinterpret_cast<LPARAM>(&m_lastPrinterStatus);
        return code;
    });
}

void TaskThread::JobStatusStep() {
    TaskSlot& slot = m_tasks[WM_GET_JOB_STATUS_TASK];
    // Taken now because Step clears the slot, and the temperature notice below still needs the
    // window.
    const HWND requester = slot.requester;
    PrintJobRecord job;
    Step<PrintJobRecord>(WM_GET_JOB_STATUS_TASK, [&](PrintJobRecord& payload, LPARAM& reply) {
        // The reply points at a copy declared outside the operation. The condition is this cycle's
        // value if the status step ran before, otherwise the 0 from the cycle's start.
        job = payload;
        job.printingProgress = static_cast<int32_t>(m_condition);
        reply = reinterpret_cast<LPARAM>(&job);
        return m_utils.GetJobStatus(job, m_result);
    });
    if (requester && (job.jobStatus == JobStatusWaiting || job.jobStatus == JobStatusPrinting) &&
        m_temperatureFlag) {
        DIAG_TRACE(L"Printer temp out of range - sending WM_TEMP_OUT_OF_RANGE\n");
        SendToRequester(requester, WM_TEMP_OUT_OF_RANGE, 0, 0);
    }
    // The sleep holds up the whole thread and so lengthens the cycle by a second; requests posted
    // meanwhile wait in the queue.
    if (Polling()) {
        DIAG_TRACE(L"Delaying polling for status while printing...\n");
        Sleep(kPrintPollingDelayMs);
    }
}

// Runs the four print requests on a copy of the job that the reply points at. For a registration
// print this step sets neither status nor progress in the record, and no polling delay follows.
void TaskThread::PrintStep(UINT request) {
    PrintJobRecord job;
    Step<PrintJobRecord>(request, [&](PrintJobRecord& payload, LPARAM& reply) {
        job = payload;
        reply = reinterpret_cast<LPARAM>(&job);
        int code = 1;
        switch (request) {
            case WM_PRINT_REGISTRATION_TASK:
            case WM_PRINT_IMAGE_TASK:
                code = m_utils.PrintImageJob(job, m_result);
                // Only the copy's planes are dropped, once the call has returned, so the record in
                // the reply has no image data.
                job.imagePlanes.clear();
                break;
            case WM_PRINT_JOB_FILE_TASK:
                code = m_utils.SendJobFile(job.fileName, job.jobId, m_result);
                break;
            case WM_PRINT_TEST_PRINT_TASK:
                code = m_utils.StartTestPrint(job.sourceId, job.copies, job.jobId, m_result);
                WrapForRefresh();
                break;
        }
        if (request != WM_PRINT_REGISTRATION_TASK) {
            // Print requests run before PrinterStatusStep in the cycle, so this is still the 0 set
            // at the cycle's start.
            job.printingProgress = static_cast<int32_t>(m_condition);
            // With code 0 an image becomes Waiting, while a job file or a test print becomes
            // Printing; a nonzero code gives Error for all three.
            job.jobStatus = code != 0                        ? JobStatusError
                            : request == WM_PRINT_IMAGE_TASK ? JobStatusWaiting
                                                             : JobStatusPrinting;
        }
        return code;
    });
    if (request != WM_PRINT_REGISTRATION_TASK && Polling()) {
        DIAG_TRACE(L"Delaying polling for status while printing...\n");
        Sleep(kPrintPollingDelayMs);
    }
}

// Runs one request of RunCycle's guarded list. Values for the reply are declared outside the Step
// call, because Step sends the pointer after the operation has returned and a local of the lambda
// would be gone by then. A new request needs a case here and an entry in kGuardedOrder; with the
// entry alone its slot would never be cleared and would stay pending.
void TaskThread::RunGuardedStep(UINT request) {
    const bool polling = Polling();
    switch (request) {
        case WM_RESET_PRINTER_TASK:
            // The wait after a reset reads the sensors whether or not polling runs.
            Step<NoPayload>(
                request, [&](NoPayload&, LPARAM&) { return m_utils.ResetPrinter(m_result, true); });
            break;
        case WM_ENUMERATE_PRINTERS_TASK: {
            std::vector<CString> printers;
            Step<NoPayload>(request, [&](NoPayload&, LPARAM& reply) {
                reply = reinterpret_cast<LPARAM>(&printers);
                const int code = m_utils.ListPrinters(printers, m_result);
                // A text left by the listing asks for the printer's state. The status step comes
                // after the guarded ones, so the state is read in this same cycle.
                if (!m_result.text.IsEmpty()) m_tasks[WM_GET_PRINTER_STATUS_TASK].pending = true;
                return code;
            });
            break;
        }
        case WM_SET_LOGGING_TASK:
            Step<BYTE>(request, [&](BYTE& enable, LPARAM&) {
                // Only the byte 1 passes true; every other value passes false.
                return m_utils.ApplyLoggingOptions(enable == 1, m_result);
            });
            break;
        case WM_GET_HISTORY_TASK: {
            PrinterHistory history;
            Step<int32_t>(request, [&](int32_t& historyType, LPARAM& reply) {
                reply = reinterpret_cast<LPARAM>(&history);
                return m_utils.ReadErrorHistory(historyType, history, m_result);
            });
            break;
        }
        case WM_CLEAR_HISTORY_TASK:
            Step<uint32_t>(request, [&](uint32_t& options, LPARAM&) {
                return m_utils.ClearHistoryAndCounters(options, m_result);
            });
            break;
        case WM_GET_OFFSETS_TASK: {
            OffsetSettings offsets{};
            Step<NoPayload>(request, [&](NoPayload&, LPARAM& reply) {
                reply = reinterpret_cast<LPARAM>(&offsets);
                return m_utils.ReadRegistrationOffsets(offsets, m_result);
            });
            break;
        }
        case WM_SET_OFFSETS_TASK:
            Step<OffsetSettings>(request, [&](OffsetSettings& offsets, LPARAM&) {
                const int code = m_utils.WriteRegistrationOffsets(offsets, m_result);
                WrapForRefresh();
                return code;
            });
            break;
        case WM_GET_PRINTER_IDS_TASK: {
            PrinterIDs ids;
            Step<NoPayload>(request, [&](NoPayload&, LPARAM& reply) {
                reply = reinterpret_cast<LPARAM>(&ids);
                return m_utils.ReadPrinterIdentification(ids, m_result);
            });
            break;
        }
        case WM_MOTOR_CMD_TASK: {
            int32_t testId = 0;
            Step<int32_t>(request, [&](int32_t& requested, LPARAM& reply) {
                testId = requested;
                reply = reinterpret_cast<LPARAM>(&testId);
                return m_utils.RunMechanismTest(m_host.GetMainHwnd(), polling, testId, m_result);
            });
            break;
        }
        case WM_GET_MATTE_LEVEL_TASK: {
            uint8_t level = 0;
            Step<NoPayload>(request, [&](NoPayload&, LPARAM& reply) {
                reply = reinterpret_cast<LPARAM>(&level);
                return m_utils.ReadMatteLevel(level, m_result);
            });
            break;
        }
        case WM_SET_MATTE_LEVEL_TASK:
            Step<BYTE>(request, [&](BYTE& level, LPARAM&) {
                return m_utils.WriteMatteLevel(level, m_result);
            });
            break;
        case WM_SET_SERIAL_NUMBER_TASK:
            Step<CString>(request, [&](CString& serial, LPARAM&) {
                return m_utils.WriteSerialNumber(serial, m_result);
            });
            break;
        case WM_UPDATE_FIRMWARE_TASK:
            Step<CString>(request, [&](CString& path, LPARAM&) {
                return m_utils.UpdateFirmwareAndWait(path, m_result);
            });
            break;
        case WM_STAGE_MEDIA_TASK:
            Step<StageMediaParams>(request, [&](StageMediaParams& params, LPARAM&) {
                return m_utils.StageSheet(params, m_result);
            });
            break;
        case WM_EJECT_AND_CUT_TASK:
            Step<NoPayload>(request,
                            [&](NoPayload&, LPARAM&) { return m_utils.EjectAndCut(m_result); });
            break;
        case WM_CANCEL_JOB_TASK:
            m_tasks[request].requester = nullptr;  // no reply
            Step<CancelJobParams>(request, [&](CancelJobParams& params, LPARAM&) {
                return m_utils.CancelPrintJob(params, m_result);
            });
            break;
        case WM_CUT_TEST_TASK:
            Step<CutTestParams>(request, [&](CutTestParams& params, LPARAM&) {
                return m_utils.RunCutTest(m_host.GetMainHwnd(), polling, params, m_result);
            });
            break;
        case WM_HEAD_TEMP_TASK: {
            int32_t mode = 0;
            Step<int32_t>(request, [&](int32_t& requested, LPARAM& reply) {
                mode = requested;
                reply = reinterpret_cast<LPARAM>(&mode);
                return m_utils.SetHeadTemperatureMode(mode, m_result);
            });
            break;
        }
        case WM_PRINT_REGISTRATION_TASK:
        case WM_PRINT_IMAGE_TASK:
        case WM_PRINT_JOB_FILE_TASK:
        case WM_PRINT_TEST_PRINT_TASK:
            PrintStep(request);
            break;
        default:
            break;
    }
}

// Runs in each polling cycle and also on request. While the last state is PrinterStatusOCPInUse
// the read is skipped, but a requester still gets its reply, then with the code the cycle already
// had.
void TaskThread::SensorStep() {
    TaskSlot& slot = m_tasks[WM_GET_SENSOR_STATUS_TASK];
    const bool requested = slot.pending;
    if (m_lastPrinterStatus != PrinterStatusOCPInUse) {
        DIAG_TRACE(L"PrinterTaskThreadProc - Get Sensor Status.\n");
        Pace();
        SensorStatus sensors{};
        m_cycleCode = Guarded("sensor status", [&] {
            return m_utils.ReadSensorStatus(m_host.GetMainHwnd(), true, sensors, m_result);
        });
        m_lastCommandTime = PacingClockMicros();
        if (m_cycleCode == 1) {
            // One read that returns 1 ends polling. WrapForRefresh would do nothing from here on,
            // since it tests Polling(), so the hint is added by hand below.
            SuspendPolling();
            // A failed read of the sensors themselves already carries the hint;
            // a failed reopen does not.
            CString hint = LoadText(IDS_CLICK_REFRESH);
            // Filled with an empty text, the template keeps only its fixed words, which are then
            // looked for in the result.
            hint.Format(hint, L"");
            if (m_result.text.str().find(hint.str()) == std::wstring::npos) {
                const CString text = m_result.text;
                m_result.text.Format(LoadText(IDS_CLICK_REFRESH),
                                     static_cast<const wchar_t*>(text));
            }
            ShowIfText(m_cycleCode);
        }
    }
    if (requested) {
        // The value is 0: the readings are not part of this reply.
        Reply(slot, WM_GET_SENSOR_STATUS_TASK_DONE, 0);
        slot.Clear();
    }
}

// Takes the pending slots in the order wait, open, guarded requests, status, media, job status,
// sensors. A step held back by a nonzero code keeps its slot pending, and the next cycle, which
// starts again with code 0, can run it.
void TaskThread::RunCycle() {
    // This order holds whatever the order of arrival: an image print and a cancel taken in the
    // same cycle run print first.
    static constexpr UINT kGuardedOrder[] = {
        WM_RESET_PRINTER_TASK,      WM_ENUMERATE_PRINTERS_TASK, WM_SET_LOGGING_TASK,
        WM_GET_HISTORY_TASK,        WM_CLEAR_HISTORY_TASK,      WM_GET_OFFSETS_TASK,
        WM_PRINT_REGISTRATION_TASK, WM_SET_OFFSETS_TASK,        WM_GET_PRINTER_IDS_TASK,
        WM_MOTOR_CMD_TASK,          WM_GET_MATTE_LEVEL_TASK,    WM_SET_MATTE_LEVEL_TASK,
        WM_SET_SERIAL_NUMBER_TASK,  WM_UPDATE_FIRMWARE_TASK,    WM_STAGE_MEDIA_TASK,
        WM_EJECT_AND_CUT_TASK,      WM_PRINT_IMAGE_TASK,        WM_CANCEL_JOB_TASK,
        WM_PRINT_JOB_FILE_TASK,     WM_PRINT_TEST_PRINT_TASK,   WM_CUT_TEST_TASK,
        WM_HEAD_TEMP_TASK,
    };
    if (m_tasks[WM_WAIT_FOR_INIT_TASK].pending) WaitForInitStep();
    if (m_tasks[WM_OPEN_PRINTER_TASK].pending) {
        Step<NoPayload>(WM_OPEN_PRINTER_TASK, [&](NoPayload&, LPARAM&) {
            return m_utils.OpenPrinter(m_host.GetSelectedPrinterName(), m_result);
        });
    }
    // The first request that fails ends the work on this list; those behind it stay pending.
    for (UINT request : kGuardedOrder)
        if (m_cycleCode == 0 && m_tasks[request].pending) RunGuardedStep(request);
    // The printer's state first, then its media, then (below) its sensors: each
    // cycle reads the panel's values in this order.
    // The media read is one of the guarded steps: a printer that reports a
    // fault (ribbon or paper out) in its state still has its media shown.
    const bool guardedStepsRun = m_cycleCode == 0;
    // Remembered here because the status step clears the slot.
    const bool statusRead = m_tasks[WM_GET_PRINTER_STATUS_TASK].pending;
    // Runs even after a failure and replaces the cycle code with its own, which is why
    // guardedStepsRun is taken before it.
    if (statusRead) PrinterStatusStep();
    const int statusCode = m_cycleCode;
    if (guardedStepsRun && m_tasks[WM_GET_MEDIA_STATUS_TASK].pending) {
        MediaStep();
        // The job-status step goes by the printer's state, as it does when the
        // media are read first.
        if (statusRead) m_cycleCode = statusCode;
    }
    if (m_cycleCode == 0 && m_tasks[WM_GET_JOB_STATUS_TASK].pending) JobStatusStep();
    if (m_tasks[WM_GET_SENSOR_STATUS_TASK].pending || Polling()) SensorStep();
}

UINT TaskThread::Run() {
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue exists from here on
    // Set once the queue exists, because PostThreadMessageW fails for a thread that has none.
    m_host.ThreadIsRunning = 1;
    m_host.ClearStatusPanel();
    SetCaption(m_host, true);
    for (;;) {
        m_cycleCode = 0;
        m_condition = 0;
        try {
            // Until the main window is visible the first pass is put off from cycle to cycle,
            // while requests are served as usual.
            if (m_firstPass && m_host.IsMainWindowVisible()) FirstPass();
            m_result.text.Empty();
            PTPGetNewTasks(m_host, m_tasks);
            // Tested before any work: requests taken together with the exit request are not run,
            // and the thread goes straight on to closing the printer.
            if (m_tasks[WM_EXIT_TASK_THREAD].pending) break;
            RunCycle();
        } catch (...) {
            // Outside an operation (taking the requests, a reply): the cycle's
            // failure is shown, the thread serves the next cycle.
            NoteEscapedException("cycle", E_UNEXPECTED);
            ShowIfText(1);
        }
        Sleep(kCycleSleepMs);
    }
    DIAG_TRACE(L"Task thread proc is exiting - closing printer\n");
    // An exception from closing ends here and does not leave Run; the code and the text are not
    // used any more.
    Guarded("close", [&] { return m_utils.ClosePrinter(m_result); });
    DIAG_TRACE(L"Task thread proc - printer closed\n");
    return 0;
}

}  // namespace

// Whole seconds and the remainder are scaled apart, because count * 1000000 would overflow 64
// bits: at 10 MHz after less than eleven days. With that frequency a count of 25000005 gives 2 *
// 1000000 plus 5000005 * 1000000 / 10000000 = 500000, so 2500000 microseconds.
int64_t PacingClockMicros() {
    LARGE_INTEGER count;
    LARGE_INTEGER frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return count.QuadPart / frequency.QuadPart * 1000000 +
           count.QuadPart % frequency.QuadPart * 1000000 / frequency.QuadPart;
}

// Takes what is in the queue without waiting for more, and marks slots in tasks. Slots an earlier
// cycle held back stay marked. Suspend and resume act in the order they were posted, so the last
// one decides.
void PTPGetNewTasks(CPrinterTaskHost& host, TaskSet& tasks) {
    MSG message;
    while (PeekMessageW(&message, nullptr, WM_APP, WM_EXIT_TASK_THREAD, PM_REMOVE)) {
        DIAG_TRACE(L"PTPGetNewTasks >> HANDLE MESSAGE: %u\n", message.message);
        const UINT request = message.message;
        switch (request) {
            case WM_RESUME_POLLING:
                tasks.polling.pending = true;
                SetCaption(host, true);
                host.ClearStatusPanel();
                continue;
            case WM_SUSPEND_POLLING:
                tasks.polling.pending = false;
                if (host.IsStatusCaptionVisible()) {
                    SetCaption(host, false);
                    host.ClearStatusPanel();
                }
                continue;
            case WM_EXIT_TASK_THREAD:
                tasks[request].pending = true;
                continue;
            default:
                break;
        }
        // Replies and other numbers of the range are taken and ignored.
        const bool isRequest =
            request == WM_ENUMERATE_PRINTERS_TASK || request == WM_CANCEL_JOB_TASK ||
            request == WM_SET_LOGGING_TASK || request == WM_WAIT_FOR_INIT_TASK ||
            request == WM_GET_MATTE_LEVEL_TASK || request == WM_SET_MATTE_LEVEL_TASK ||
            request == WM_UPDATE_FIRMWARE_TASK ||
            (request < WM_CANCEL_JOB_TASK && (request - WM_APP) % 2 == 0);
        if (!isRequest) continue;
        TaskSlot& slot = tasks[request];
        const auto requester = reinterpret_cast<HWND>(message.wParam);
        // A read no window waits for (the panel filled after an open) joins one of its
        // kind that a window waits for, which keeps its reply: taken away, that wait
        // (a print asking for the printer's state) would run out and find no state.
        const bool joins = slot.pending && slot.requester && !requester && message.lParam == 0;
        slot.pending = true;
        if (!joins) {
            slot.requester = requester;
            // Replacing a slot's request frees the envelope of the one it replaces.
            slot.payload = TakeTaskPayload(message.lParam);
        }
        // Apart from these four, a request also brings a read of the printer's state in the same
        // cycle, without touching a requester already waiting in that slot.
        if (request != WM_ENUMERATE_PRINTERS_TASK && request != WM_GET_PRINTER_STATUS_TASK &&
            request != WM_SET_LOGGING_TASK && request != WM_WAIT_FOR_INIT_TASK)
            tasks[WM_GET_PRINTER_STATUS_TASK].pending = true;
        if (request == WM_OPEN_PRINTER_TASK) tasks[WM_GET_MEDIA_STATUS_TASK].pending = true;
    }
    // Marks only the pending flag, so a polled read has no requester unless a window asked as
    // well. The sensors need no mark: RunCycle tests Polling() for them.
    if (tasks.polling.pending) {
        tasks[WM_GET_PRINTER_STATUS_TASK].pending = true;
        tasks[WM_GET_MEDIA_STATUS_TASK].pending = true;
    }
}

// Entry point of the thread. No exception leaves it, and the host must stay alive until
// OnTaskThreadEnded has returned.
UINT PrinterTaskThreadProc(LPVOID pParam) {
    auto* host = static_cast<CPrinterTaskHost*>(pParam);
    if (!host) return 1;
    try {
        // The object, and with it the printer utilities, is destroyed at the end of this block,
        // before ThreadIsRunning goes to 0.
        TaskThread thread(*host);
        thread.Run();
    } catch (...) {
        VRK_TRACE("PrinterTaskThreadProc: an exception swallowed (%s); the thread ends",
                  AfxDescribeCurrentException());
    }
    // Requests that came too late to run take their envelopes with them.
    DropTaskPayloads(GetCurrentThreadId());
    host->ThreadIsRunning = 0;
    host->OnTaskThreadEnded();
    return 0;
}

void CPrinterTaskHost::ShowPrinterState(uint32_t status) {
    CString text;
    {
        std::lock_guard lock(m_stateLock);
        m_printerStateText = CString(PrinterStateText(status, LoadTextOf));
        text = m_printerStateText;
    }
    // Written from the local copy after the lock is released, so GetPrinterStateText on another
    // thread is not held up by the write.
    WritePrinterStateField(text);
}

// Returns a copy made under the lock, so the caller's text does not change when the task thread
// stores a new state.
CString CPrinterTaskHost::GetPrinterStateText() const {
    std::lock_guard lock(m_stateLock);
    return m_printerStateText;
}

// Returns true once the thread has ended and false when all attempts ran out; it does not kill the
// thread. The caller must keep the handle open during the call.
bool TerminateTaskThread(const CPrinterTaskHost& host, DWORD threadId, HANDLE thread,
                         const TaskThreadExitWait& wait) {
    bool ended = false;
    for (int attempt = 1; attempt <= wait.attempts && !ended; ++attempt) {
        DIAG_TRACE(L"Attempting to terminate PrinterTaskThreadProc [attempt #%i]\n", attempt);
        DIAG_TRACE(L"ThreadIsRunning flag = %s\n", host.ThreadIsRunning ? L"true" : L"false");
        DIAG_TRACE(L"ThreadId = %i\n", static_cast<int>(threadId));
        // Posted again in each attempt, which also covers a post that failed because the thread's
        // queue did not exist yet.
        PostThreadMessageW(threadId, WM_EXIT_TASK_THREAD, 0, 0);
        // Wait for the thread's end, handling what it sends to our windows
        // meanwhile: it may be waiting in a reply to one of them.
        const DWORD start = GetTickCount();
        for (;;) {
            // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to
            // 0x00000100 it gives 512 ms.
            const DWORD elapsed = GetTickCount() - start;
            if (elapsed >= wait.attemptMs) break;
            const DWORD signalled = MsgWaitForMultipleObjects(
                1, &thread, FALSE, wait.attemptMs - elapsed, QS_SENDMESSAGE);
            if (signalled == WAIT_OBJECT_0) {
                ended = true;
                break;
            }
            if (signalled == WAIT_OBJECT_0 + 1) {
                MSG message;
                // The call itself delivers the waiting sent messages to their windows. Posted
                // messages are left in the queue, and the loop goes on with the time that remains.
                PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
                continue;
            }
            if (signalled == WAIT_FAILED) {
                // No handle to wait on: fall back on the thread's own flag.
                ended = host.ThreadIsRunning == 0;
                // Keeps the loop from spinning, since a failed wait returns at once.
                Sleep(10);
                if (ended) break;
                continue;
            }
            break;  // this attempt's time is up
        }
    }
    DIAG_TRACE(L"Attempt to terminate PrinterTaskThreadProc %s\n",
               ended ? L"succeeded." : L"FAILED!");
    return ended;
}
