/*
 * Runs the print queue's decisions against the real printer and screen. The queue asks for work
 * through the host methods, which post requests to the task thread, arm timers, decode images and
 * redraw; replies and timer ticks come back as messages and are handed to the queue as plain
 * values or jobs. An image is prepared first and its page planes wait by queue index until the
 * print request takes them. The dialog ends only through its button, once the queue agrees.
 */
#include "print/PrintQueueDlg.h"

#include <io.h>
#include <oleauto.h>

#include <ctime>

#include "QXImgCnv.h"
#include "app/Trace.h"
#include "print/TextStamping.h"
#include "task/TaskRequests.h"
#include "vrk/win/Owners.h"

using vrk::Bstr;
using vrk::ComPtr;
using vrk::SafeArray;
using vrk::SafeArrayDataLock;

namespace {

constexpr int32_t kPageWidth = 2464;
constexpr int32_t kCancelJobById = 1;
constexpr int kHistoryTypeUser = 1;

std::vector<std::wstring> TestPrintNames() {
    std::vector<std::wstring> names;
    // Both ends count, giving fourteen names. A name's place in the list is its id less 2650, so
    // the strings must stay in this order without gaps.
    for (UINT id = 2650; id <= 2663; ++id) {
        CString name;
        name.LoadString(id);
        names.emplace_back(static_cast<const wchar_t*>(name));
    }
    return names;
}

// A failed COM call of the image preparation.
struct PreparationError {
    HRESULT hr;
};

// Turns a failed result into an exception that PrepareImage catches. Success codes other than
// S_OK, such as S_FALSE, pass.
void Check(HRESULT hr) {
    if (FAILED(hr)) throw PreparationError{hr};
}

}  // namespace

CPrintTestPrintsDlg::CPrintTestPrintsDlg(std::vector<PrintListItem> list, PrintSource source,
                                         uint16_t copies, bool collate, bool printInfo,
                                         bool laminate, TabPageHost* host, CWnd* pParent)
    : CDialog(IDD_PRINT_QUEUE, pParent), m_host(host) {
    PrintQueue::Options options;
    options.list = std::move(list);
    options.source = source;
    options.copies = copies;
    options.collate = collate;
    options.printInfo = printInfo;
    options.laminate = laminate;
    options.testPrintNames = TestPrintNames();
    CString annotation;
    annotation.LoadString(IDS_PQ_ANNOTATION);
    options.annotationTemplate = static_cast<const wchar_t*>(annotation);
    // The cast to the private base compiles only inside this class. The handlers below use the
    // queue without testing it, so it has to exist before a message can arrive.
    m_queue = std::make_unique<PrintQueue>(std::move(options), static_cast<PrintQueueHost&>(*this));

    OnCommandId(IDC_PQ_BUTTON, [this] { OnButton(); });
    OnMessage(WM_GET_MEDIA_STATUS_TASK_DONE, [this](WPARAM code, LPARAM lParam) {
        // A missing record counts as a failure even when the code is 0.
        const auto* media = reinterpret_cast<const MediaStatus*>(lParam);
        m_queue->OnMediaStatus(code == 0 && media, media ? media->markingMedia : 0);
        return LRESULT{0};
    });
    OnMessage(WM_GET_PRINTER_IDS_TASK_DONE, [this](WPARAM code, LPARAM lParam) {
        const auto* ids = reinterpret_cast<const PrinterIDs*>(lParam);
        const bool ok = code == 0 && ids;
        m_queue->OnPrinterIds(ok, ok ? std::wstring(ids->printerSerialNumber) : L"",
                              ok ? std::wstring(ids->feeVersion) : L"");
        return LRESULT{0};
    });
    OnMessage(WM_GET_HISTORY_TASK_DONE, [this](WPARAM code, LPARAM lParam) {
        const auto* history = reinterpret_cast<const PrinterHistory*>(lParam);
        const bool ok = code == 0 && history;
        m_queue->OnHistory(ok, ok ? history->counters.printsStarted : 0);
        return LRESULT{0};
    });
    for (UINT reply :
         {WM_PRINT_IMAGE_TASK_DONE, WM_PRINT_JOB_FILE_TASK_DONE, WM_PRINT_TEST_PRINT_TASK_DONE})
        OnMessage(reply, [this](WPARAM code, LPARAM lParam) {
            const auto* record = reinterpret_cast<const PrintJobRecord*>(lParam);
            // Without a record nothing tells which job the reply belongs to, so it is dropped.
            if (record) m_queue->OnPrintReply(code == 0, JobOf(*record));
            return LRESULT{0};
        });
    OnMessage(WM_GET_JOB_STATUS_TASK_DONE, [this](WPARAM code, LPARAM lParam) {
        const auto* record = reinterpret_cast<const PrintJobRecord*>(lParam);
        if (record) m_queue->OnJobStatus(code == 0, JobOf(*record));
        return LRESULT{0};
    });
    OnMessage(WM_TEMP_OUT_OF_RANGE, [this](WPARAM, LPARAM) {
        m_queue->OnTempOutOfRange();
        return LRESULT{0};
    });
    // Claims the help request, so that F1 does not pass on to the parent window.
    OnMessage(WM_HELP, [](WPARAM, LPARAM) { return LRESULT{TRUE}; });
}

CPrintTestPrintsDlg::~CPrintTestPrintsDlg() = default;

INT_PTR CPrintTestPrintsDlg::DoModal() {
    return CDialog::DoModal();
}

BOOL CPrintTestPrintsDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    m_fileName.SubclassDlgItem(IDC_PQ_FILE, this);
    m_status.SubclassDlgItem(IDC_PQ_STATUS, this);
    CString cancel;
    cancel.LoadString(IDS_PQ_CANCEL);
    GetDlgItem(IDC_PQ_BUTTON)->SetWindowText(cancel);
    GetDlgItem(IDC_PQ_BUTTON)->SetFocus();
    // Started last, because the queue may call Show, which writes to the two controls subclassed
    // above.
    m_queue->Start();
    return FALSE;  // the focus is set
}

void CPrintTestPrintsDlg::OnButton() {
    // False means the queue is not ready to end, and the dialog stays open with its timers.
    // Otherwise both timers stop before the queue's result becomes the return value of DoModal.
    if (!m_queue->OnButton()) return;
    if (m_replyTimerArmed) KillTimer(kReplyTimer);
    m_replyTimerArmed = false;
    KillTimer(kPollTimer);
    EndDialog(m_queue->Result());
}

void CPrintTestPrintsDlg::OnTimer(UINT_PTR nIDEvent) {
    // Windows timers repeat, so this one is stopped to make it fire once. It is stopped before the
    // queue is told, since the queue may schedule the next poll in that call and a later KillTimer
    // would cancel it. The reply timer follows the same order.
    if (nIDEvent == kPollTimer) {
        KillTimer(kPollTimer);
        m_queue->OnPollDue();
    } else if (nIDEvent == kReplyTimer) {
        KillReplyTimer();
        m_queue->OnReplyTimeout();
    }
}

BOOL CPrintTestPrintsDlg::PreTranslateMessage(MSG* pMsg) {
    // Escape is swallowed. Enter is swallowed too, but first clicks the button if that has the
    // focus and is enabled, so Enter pressed elsewhere in the dialog cannot cancel a print run.
    if (pMsg->message == WM_KEYDOWN && IsWindowVisible()) {
        if (pMsg->wParam == VK_ESCAPE) return TRUE;
        if (pMsg->wParam == VK_RETURN) {
            CWnd* button = GetDlgItem(IDC_PQ_BUTTON);
            if (button && ::GetFocus() == button->GetSafeHwnd() && button->IsWindowEnabled())
                button->SendMessage(BM_CLICK);
            return TRUE;
        }
    }
    return CDialog::PreTranslateMessage(pMsg);
}

uint32_t CPrintTestPrintsDlg::NowMs() {
    return m_clock ? m_clock() : GetTickCount();
}

std::wstring CPrintTestPrintsDlg::StampDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_s(&local, &now) != 0) return L"";
    return FormatStampDate(local);
}

bool CPrintTestPrintsDlg::CanRead(const std::wstring& path) {
    return _waccess(path.c_str(), 4) == 0;
}

// Decodes the image through the converter into a white page of 2464 columns and as
// many rows as the image has, at most maxImageRows, and stamps the annotation.
bool CPrintTestPrintsDlg::PrepareImage(const QueueJob& job, int maxImageRows) {
    // A record enters m_prepared only after decoding, stamping and closing have succeeded. A
    // failure at an earlier step is traced and returned as false, with no new entry left behind.
    try {
        ComPtr<IUnknown> unknown;
        Check(CoCreateInstance(CLSID_QXImageRaw, nullptr,
                               CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER |
                                   CLSCTX_REMOTE_SERVER,
                               IID_IUnknown, unknown.putVoid()));
        // The server object may be loaded but not yet running, so OleRun starts it before its own
        // interface is asked for.
        Check(OleRun(unknown.get()));
        ComPtr<IQXImageRaw> converter;
        Check(unknown.queryInterface(IID_IQXImageRaw, converter));
        Check(converter->Open(Bstr(job.fileName).get()));
        // Asks for whole colour planes one after another, the layout the copy and the stamp below
        // work on. It must be set before GetRawData.
        Check(converter->put_Planar(VARIANT_TRUE));
        long height = 0;
        long width = 0;
        Check(converter->get_Height(&height));
        Check(converter->get_Width(&width));
        if (width <= 0 || height <= 0) throw PreparationError{E_UNEXPECTED};
        // An image of 3000 rows with a limit of 2000 gives a page of 2000 rows; one of 1200 rows
        // keeps its 1200.
        const int32_t pageHeight = std::min<int32_t>(height, maxImageRows);
        // Worked out in 64 bits because the array length is a 32-bit ULONG. An image of 40000 by
        // 40000 needs 4,800,000,000 bytes, over the limit of 4,294,967,295, and a wrapped length
        // would give far too small a buffer.
        const unsigned long long rawBytes =
            3ull * static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height);
        if (rawBytes > 0xFFFFFFFFull) throw PreparationError{E_OUTOFMEMORY};

        vrk::Variant raw;
        SafeArray rawArray = SafeArray::vector(VT_UI1, static_cast<ULONG>(rawBytes));
        if (!rawArray) throw PreparationError{E_OUTOFMEMORY};
        V_VT(raw.get()) = VT_ARRAY | VT_UI1;
        V_ARRAY(raw.get()) = rawArray.detach();
        Check(converter->GetRawData(raw.get()));

        const ULONG pageBytes = static_cast<ULONG>(3ull * kPageWidth * pageHeight);
        SafeArray page = SafeArray::vector(VT_UI1, pageBytes);
        if (!page) throw PreparationError{E_OUTOFMEMORY};
        {
            // The locks last for this block, so they are released before the page array is
            // detached into the record.
            SafeArrayDataLock pageData(page.get());
            SafeArrayDataLock rawData(V_ARRAY(raw.get()));
            if (!pageData.locked() || !rawData.locked()) throw PreparationError{E_UNEXPECTED};
            uint8_t* planes = pageData.data<uint8_t>();
            // Painted white first, so columns the image does not reach stay blank: an image 2000
            // wide leaves 464 of them on the right.
            std::fill_n(planes, pageBytes, uint8_t{0xFF});
            CopyPlanarRegion(planes, 0, 0, kPageWidth, pageHeight, rawData.data<uint8_t>(), 0, 0,
                             width, height);
            // Stamped after the copy, or the image would cover the strip.
            if (!job.annotation.empty())
                StampInfoStrip(planes, kPageWidth, pageHeight, job.annotation);
        }
        Check(converter->Close());

        PrintJobRecord record = RecordOf(job);
        // The image size equals the page size, since the planes now hold the finished page and not
        // the source picture.
        record.pageWidth = kPageWidth;
        record.pageHeight = pageHeight;
        record.imageWidth = kPageWidth;
        record.imageHeight = pageHeight;
        // Cleared first, because the type and pointer are then written straight in without freeing
        // an earlier value. The detach hands the page array over to the record.
        record.imagePlanes.clear();
        V_VT(&record.imagePlanes) = VT_ARRAY | VT_UI1;
        V_ARRAY(&record.imagePlanes) = page.detach();
        m_prepared[job.index] = record;
        DIAG_TRACE(L"Image data rendered for file #%u\n", static_cast<unsigned>(job.index));
        return true;
    } catch (const PreparationError& error) {
        DIAG_TRACE(L"ERROR: GetImageData(): 0x%08lx\n", static_cast<unsigned long>(error.hr));
    } catch (...) {
        DIAG_TRACE(L"ERROR: GetImageData(): [UNKNOWN]\n");
    }
    return false;
}

// The media status, printer id and history requests do not read the job, so it may be null for
// them. The print, job status and cancel requests read it and need a real one.
void CPrintTestPrintsDlg::Post(QueueRequest request, const QueueJob* job) {
    const DWORD thread = m_host ? m_host->GetTaskThreadId() : 0;
    const HWND self = GetSafeHwnd();
    switch (request) {
        case QueueRequest::MediaStatus:
            PostTaskRequest(thread, WM_GET_MEDIA_STATUS_TASK, self);
            break;
        case QueueRequest::RefreshMediaStatus:
            PostTaskRequest(thread, WM_GET_MEDIA_STATUS_TASK, nullptr);
            break;
        case QueueRequest::PrinterIds:
            PostTaskRequest(thread, WM_GET_PRINTER_IDS_TASK, self);
            break;
        case QueueRequest::History:
            PostTaskRequest<WM_GET_HISTORY_TASK>(thread, self, int32_t{kHistoryTypeUser});
            break;
        case QueueRequest::PrintImage: {
            // The planes travel in the request's own copy; ours go at once.
            auto prepared = m_prepared.find(job->index);
            PrintJobRecord record =
                prepared != m_prepared.end() ? prepared->second : RecordOf(*job);
            if (prepared != m_prepared.end()) m_prepared.erase(prepared);
            // The stored record dates from the preparation, so the id and status are taken again
            // from the job as it is now.
            record.jobId = job->jobId;
            record.jobStatus = job->jobStatus;
            PostTaskRequest<WM_PRINT_IMAGE_TASK>(thread, self, record);
            break;
        }
        case QueueRequest::PrintJobFile:
            PostTaskRequest<WM_PRINT_JOB_FILE_TASK>(thread, self, RecordOf(*job));
            break;
        case QueueRequest::PrintTestPrint:
            PostTaskRequest<WM_PRINT_TEST_PRINT_TASK>(thread, self, RecordOf(*job));
            break;
        case QueueRequest::JobStatus:
            PostTaskRequest<WM_GET_JOB_STATUS_TASK>(thread, self, RecordOf(*job));
            break;
        case QueueRequest::CancelJob:
            PostTaskRequest<WM_CANCEL_JOB_TASK>(thread, self,
                                                CancelJobParams{kCancelJobById, job->jobId});
            break;
    }
}

void CPrintTestPrintsDlg::ArmReplyTimer() {
    // Setting a timer that is already running restarts it, so arming again gives the full time
    // afresh.
    SetTimer(kReplyTimer, kQueueReplyTimeoutMs);
    m_replyTimerArmed = true;
}

void CPrintTestPrintsDlg::KillReplyTimer() {
    if (m_replyTimerArmed) KillTimer(kReplyTimer);
    m_replyTimerArmed = false;
}

// A timer rather than a sleep: the pause between status requests leaves the dialog
// answering its messages.
void CPrintTestPrintsDlg::SchedulePoll() {
    SetTimer(kPollTimer, kPollPauseMs);
}

void CPrintTestPrintsDlg::Show(const QueueDisplay& display) {
    CString heading;
    if (display.heading != 0) heading.LoadString(static_cast<UINT>(display.heading));
    GetDlgItem(IDC_PQ_HEADING)->SetWindowText(heading);
    m_fileName.SetText(display.fileName.c_str(), kQueueBlue);
    CString copies;
    copies.Format(L"%u", display.copies);
    GetDlgItem(IDC_PQ_COPIES)->SetWindowText(copies);
    m_status.SetText(TextOf(display.status, display.statusCopy),
                     display.statusRed ? kQueueRed : kQueueBlue);
    CWnd* button = GetDlgItem(IDC_PQ_BUTTON);
    CString buttonText;
    buttonText.LoadString(display.buttonIsDone ? IDS_PQ_DONE : IDS_PQ_CANCEL);
    button->SetWindowText(buttonText);
    // Read before EnableWindow changes it. Done takes the focus when the button has just been
    // enabled or the queue is final, so repeated updates in between do not pull the focus back.
    const bool wasEnabled = button->IsWindowEnabled() != FALSE;
    button->EnableWindow(display.buttonEnabled);
    if (display.buttonIsDone && display.buttonEnabled) {
        button->ShowWindow(SW_SHOW);
        if (!wasEnabled || m_queue->IsFinal()) button->SetFocus();
    }
}

void CPrintTestPrintsDlg::ShowMainError(int textId, const std::wstring& argument) {
    if (!m_host) return;
    CString format;
    format.LoadString(static_cast<UINT>(textId));
    CString text;
    // With no argument the text is used as it stands, so a percent sign in it is not read as a
    // format.
    if (argument.empty())
        text = format;
    else
        text.Format(format, argument.c_str());
    m_host->ShowMessage(text, MSGKIND_ERROR);
}

void CPrintTestPrintsDlg::Trace(const std::wstring& text) {
    // The text is passed as an argument, not as the format, because it may itself contain percent
    // signs.
    DIAG_TRACE(L"%s", text.c_str());
}

CString CPrintTestPrintsDlg::TextOf(int id, unsigned number) {
    CString format;
    format.LoadString(static_cast<UINT>(id));
    CString text;
    text.Format(format, number);
    return text;
}

// The index is narrowed to 16 bits, so a queue index must not pass 32767. Lamination is stored as
// VARIANT_TRUE, which is -1 and becomes 65535 in the unsigned field; JobOf therefore tests for
// non-zero, not for 1.
PrintJobRecord CPrintTestPrintsDlg::RecordOf(const QueueJob& job) const {
    PrintJobRecord record;
    record.index = static_cast<int16_t>(job.index);
    record.jobId = job.jobId;
    record.fileName = job.fileName.c_str();
    record.sourceId = job.testPrintId;
    record.copies = job.copies;
    record.copyPrinting = job.copyPrinting;
    record.collateCopy = job.collateCopy;
    record.lamination = job.laminate ? static_cast<uint16_t>(VARIANT_TRUE) : 0;
    record.jobStatus = job.jobStatus;
    record.printingProgress = job.progress;
    record.annotation = job.annotation.c_str();
    return record;
}

// Undoes RecordOf field by field, so a field added to one must be added to the other. The page
// sizes and planes set by PrepareImage are not carried back.
QueueJob CPrintTestPrintsDlg::JobOf(const PrintJobRecord& record) {
    QueueJob job;
    job.index = record.index;
    job.jobId = record.jobId;
    job.fileName = static_cast<const wchar_t*>(record.fileName);
    job.testPrintId = record.sourceId;
    job.copies = record.copies;
    job.copyPrinting = record.copyPrinting;
    job.collateCopy = record.collateCopy;
    job.laminate = record.lamination != 0;
    job.jobStatus = record.jobStatus;
    job.progress = record.printingProgress;
    job.annotation = static_cast<const wchar_t*>(record.annotation);
    return job;
}
