/*
 * Keeps a linked list of open ports and forwards calls on each of them to the port monitor beneath
 * through a copied function table. StartDocPort takes the port's event, queues the spooler job and
 * opens its printer; EndDocPort ends the document below, empties the queue and gives the event
 * back, so a start that took the port needs a matching end. Job status travels through the queued
 * job's printer handle. List, flags and queue are shared under one lock, which is let go before
 * the port below or the spooler is called.
 */
#include "driver/langmon/win/LangMon.h"

#include <cwchar>
#include <new>

#include "driver/langmon/PortJobContext.h"

namespace {

BOOL fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

// Counts from system start in 64 bits, so the difference of two readings does not wrap and clock
// changes do not disturb it.
ULONGLONG nowSeconds() {
    return GetTickCount64() / 1000;
}

// JOB_INFO_1 records larger than this are not believed.
constexpr DWORD kMaxJobInfoSize = 64 * 1024;

}  // namespace

CLangMon::~CLangMon() {
    // The lock is gone by now (module detach); nothing else runs.
    while (m_ports != nullptr) deletePort(m_ports);
}

MonitorPort* CLangMon::portOf(HANDLE handle) {
    if (handle == nullptr) return nullptr;
    SpoolLock lock(*this);
    for (MonitorPort* port = m_ports; port != nullptr; port = port->next) {
        // The address is compared before the signature is read, so a stale or foreign handle is
        // never dereferenced.
        if (port == handle) return port->signature == MonitorPort::kSignature ? port : nullptr;
    }
    return nullptr;
}

bool CLangMon::portFlag(MonitorPort* port, DWORD flag) {
    SpoolLock lock(*this);
    return (port->flags & flag) != 0;
}

void CLangMon::setPortFlag(MonitorPort* port, DWORD flag, bool on) {
    SpoolLock lock(*this);
    port->flags = on ? port->flags | flag : port->flags & ~flag;
}

MonitorPort* CLangMon::findPort(const wchar_t* name) {
    for (MonitorPort* port = m_ports; port != nullptr; port = port->next) {
        if (_wcsicmp(port->portName, name) == 0) return port;
    }
    return nullptr;
}

MonitorPort* CLangMon::createPort(const wchar_t* name) {
    // Auto-reset and signalled at first: the first document's wait passes at once and takes the
    // signal, and later ones wait until EndDocPort sets it again.
    vrk::UniqueHandle event(CreateEventW(nullptr, FALSE, TRUE, nullptr));
    if (event.get() == nullptr) throw MonitorFailure{GetLastError()};
    void* memory = allocMem(sizeof(MonitorPort));
    if (memory == nullptr) throw MonitorFailure{GetLastError()};
    // allocMem gives raw memory, so the C++ members need placement new here and an explicit
    // destructor call before freeMem.
    auto* port = new (memory) MonitorPort;
    port->portName = dupString(name);
    if (port->portName == nullptr) {
        const DWORD error = GetLastError();
        port->~MonitorPort();
        freeMem(memory);
        // A failure code of 0 would look like success to the caller, hence the substitute.
        throw MonitorFailure{error != 0 ? error : ERROR_NOT_ENOUGH_MEMORY};
    }
    port->documentEvent = vrk::UniqueHandle(event.release());
    // Signature and list entry come last, when nothing can fail any more; a failed creation leaves
    // no trace in the list.
    port->signature = MonitorPort::kSignature;
    port->next = m_ports;
    m_ports = port;
    return port;
}

void CLangMon::deletePort(MonitorPort* port) {
    // Walks the links rather than the records, so that removing the head needs no case of its own.
    for (MonitorPort** link = &m_ports; *link != nullptr; link = &(*link)->next) {
        if (*link == port) {
            *link = port->next;
            break;
        }
    }
    freeMem(port->portName);
    port->signature = 0;
    port->~MonitorPort();
    freeMem(port);
}

BOOL CLangMon::OpenPortEx(LPWSTR portName, LPWSTR, PHANDLE handle, MONITOR* portMonitor) {
    if (handle == nullptr || portName == nullptr) return fail(ERROR_INVALID_PARAMETER);
    *handle = nullptr;
    if (portMonitor == nullptr || portMonitor->pfnOpenPort == nullptr ||
        portMonitor->pfnStartDocPort == nullptr || portMonitor->pfnWritePort == nullptr ||
        portMonitor->pfnReadPort == nullptr || portMonitor->pfnEndDocPort == nullptr ||
        portMonitor->pfnClosePort == nullptr) {
        return fail(ERROR_INVALID_PRINT_MONITOR);
    }
    MonitorPort* port = nullptr;
    try {
        SpoolLock lock(*this);
        // Names are compared without case: while "USB001" is open, "usb001" gets ERROR_BUSY.
        if (findPort(portName) != nullptr) return fail(ERROR_BUSY);
        port = createPort(portName);
    } catch (const MonitorFailure& failure) {
        return fail(failure.code);
    }

    HANDLE below = nullptr;
    // The record is already in the list, so a second open of the same name is refused even while
    // this call runs without the lock.
    if (!portMonitor->pfnOpenPort(portName, &below)) {
        // Read before deletePort, whose clean-up calls may change the last error.
        const DWORD error = GetLastError();
        {
            SpoolLock lock(*this);
            deletePort(port);
        }
        return fail(error);
    }
    port->portBelow = below;
    // Copied by value, so the table passed in need not outlive this call.
    port->portMonitor = *portMonitor;
    *handle = port;
    SetLastError(0);
    return TRUE;
}

BOOL CLangMon::ClosePort(HANDLE handle) {
    MonitorPort* port = portOf(handle);
    if (port == nullptr) return fail(ERROR_INVALID_HANDLE);
    // The record goes even when the port below fails to close, so the handle is dead after this
    // call either way; only the result tells of the failure.
    const BOOL closed = port->portMonitor.pfnClosePort(port->portBelow);
    const vrk::LastErrorKeeper error(closed ? 0 : GetLastError());
    SpoolLock lock(*this);
    deletePort(port);
    return closed;
}

void CLangMon::openSpoolJob(SpoolJob& job) {
    if (!OpenPrinterW(job.printerName.data(), job.printer.put(), nullptr)) {
        throw MonitorFailure{GetLastError()};
    }
}

void CLangMon::markSentToPrinter(SpoolJob& job) {
    // Only the NT family keeps that mark.
    if (job.printer.get() == nullptr || (GetVersion() & 0x80000000u) != 0) return;
    // Level 0 with no record changes nothing of the job but applies the command.
    SetJobW(job.printer.get(), job.jobId, 0, nullptr, JOB_CONTROL_SENT_TO_PRINTER);
}

void CLangMon::finishJobs(MonitorPort* port, bool markSent) {
    std::deque<SpoolJob> finished;
    {
        SpoolLock lock(*this);
        // The swap empties the port's queue in one short step; the jobs and their printer handles
        // are then destroyed with the local queue, outside the lock.
        finished.swap(port->jobs);
    }
    // The spooler is not called under the lock.
    for (SpoolJob& job : finished) {
        if (markSent) markSentToPrinter(job);
    }
}

BOOL CLangMon::StartDocPort(HANDLE handle, LPWSTR printerName, DWORD jobId, DWORD level,
                            LPBYTE docInfo, bool startBelow, bool& portTaken) {
    portTaken = false;
    MonitorPort* port = portOf(handle);
    if (port == nullptr || docInfo == nullptr || printerName == nullptr || *printerName == 0) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    if (level != 1) return fail(ERROR_INVALID_LEVEL);
    // An overlapping document is refused here instead of being left to wait on the event.
    if (portFlag(port, MonitorPort::kDocumentInProgress)) return fail(ERROR_BUSY);

    WaitForSingleObject(port->documentEvent.get(), INFINITE);
    setPortFlag(port, MonitorPort::kDocumentInProgress, true);
    // From here on a failure leaves the event taken, and the caller has to release it through
    // EndDocPort.
    portTaken = true;
    // Both throttle clocks start with the document, so an unforced status in its first five
    // seconds is dropped.
    port->lastStatusTime = port->lastStatusTextTime = nowSeconds();
    try {
        {
            SpoolLock lock(*this);
            port->jobs.push_back(SpoolJob{printerName, vrk::PrinterHandle(), jobId});
        }
        openSpoolJob(port->jobs.front());
    } catch (const MonitorFailure& failure) {
        return fail(failure.code);
    } catch (const std::bad_alloc&) {
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    if (startBelow &&
        !port->portMonitor.pfnStartDocPort(port->portBelow, printerName, jobId, 1, docInfo)) {
        // Whatever error the port below left is replaced by this general one.
        return fail(ERROR_GEN_FAILURE);
    }
    SetLastError(0);
    return TRUE;
}

BOOL CLangMon::EndDocPort(HANDLE handle, bool markSent, bool endBelow) {
    MonitorPort* port = portOf(handle);
    if (port == nullptr) return fail(ERROR_INVALID_HANDLE);
    BOOL result = TRUE;
    // Holds the error to report, since finishing the jobs and setting the event may change the
    // last error.
    vrk::LastErrorKeeper error(0);
    if (endBelow) {
        if (port->portMonitor.pfnEndDocPort == nullptr) {
            result = FALSE;
            error.set(ERROR_INVALID_FUNCTION);
        } else if (!port->portMonitor.pfnEndDocPort(port->portBelow)) {
            result = FALSE;
            error.set(GetLastError());
        }
    }
    finishJobs(port, markSent);
    // The flag is cleared before the event is set: a waiting StartDocPort sets the flag as soon as
    // it wakes, and the reverse order could wipe out its mark.
    setPortFlag(port, MonitorPort::kDocumentInProgress, false);
    // Reached even when the port below failed, or the next document would wait for ever.
    SetEvent(port->documentEvent.get());
    return result;
}

JOB_INFO_1W* CLangMon::currentJobInfo(MonitorPort* port, std::vector<BYTE>& buffer, HANDLE& printer,
                                      DWORD& jobId) {
    {
        SpoolLock lock(*this);
        if (port->jobs.empty()) return nullptr;
        // Handle and id are copied out so that GetJobW can run without the lock.
        printer = port->jobs.front().printer.get();
        jobId = port->jobs.front().jobId;
    }
    if (printer == nullptr) return nullptr;
    DWORD needed = 0;
    // Asks only for the size and is expected to fail; the error it leaves is cleared on the next
    // line. If it fails for another reason, needed stays too small and the call gives null.
    GetJobW(printer, jobId, 1, nullptr, 0, &needed);
    SetLastError(0);
    if (needed < sizeof(JOB_INFO_1W) || needed > kMaxJobInfoSize) return nullptr;
    buffer.assign(needed, 0);
    if (!GetJobW(printer, jobId, 1, buffer.data(), needed, &needed)) {
        buffer.clear();
        return nullptr;
    }
    // The record and the strings it points to lie in buffer, so the result is valid only as long
    // as buffer is neither changed nor destroyed.
    return reinterpret_cast<JOB_INFO_1W*>(buffer.data());
}

DWORD CLangMon::currentJobStatus(HANDLE handle) {
    const vrk::LastErrorKeeper error;
    // Stays in place when the handle is unknown, no job is queued or the record cannot be read.
    DWORD status = JOB_STATUS_ERROR;
    if (MonitorPort* port = portOf(handle)) {
        std::vector<BYTE> buffer;
        HANDLE printer = nullptr;
        DWORD jobId = 0;
        if (JOB_INFO_1W* info = currentJobInfo(port, buffer, printer, jobId)) status = info->Status;
    }
    return status;
}

BOOL CLangMon::setJobInfo(HANDLE handle, const wchar_t* text, DWORD status, bool force,
                          bool statusText) {
    const vrk::LastErrorKeeper error;
    MonitorPort* port = portOf(handle);
    BOOL result = FALSE;
    if (port != nullptr) {
        bool queued = false;
        {
            SpoolLock lock(*this);
            queued = !port->jobs.empty();
        }
        // Text and status bits are throttled separately, so a recent text does not hold back a
        // status.
        ULONGLONG& last = statusText ? port->lastStatusTextTime : port->lastStatusTime;
        const ULONGLONG now = nowSeconds();
        // With last at 100, an unforced call at 104 is dropped and returns FALSE, while one at 105
        // goes through.
        if (queued && (force || now - last >= kStatusThrottleSeconds)) {
            // The record is read per call: ports run on several spooler threads.
            std::vector<BYTE> buffer;
            HANDLE printer = nullptr;
            DWORD jobId = 0;
            if (JOB_INFO_1W* info = currentJobInfo(port, buffer, printer, jobId)) {
                // pStatus wants a writable string; the copy lives until SetJobW has returned.
                std::wstring copy = text != nullptr ? text : L"";
                info->pStatus = statusText ? copy.data() : nullptr;
                info->Status = status;
                // Keeps SetJobW from moving the job within the print queue.
                info->Position = JOB_POSITION_UNSPECIFIED;
                result = SetJobW(printer, jobId, 1, buffer.data(), 0);
            }
            // Moves on even if the update failed, so unforced retries are throttled too.
            last = now;
        }
    }
    return result;
}

BOOL CLangMon::SetJobStatusText(HANDLE handle, const wchar_t* text, bool force) {
    return setJobInfo(handle, text, 0, force, true);
}

BOOL CLangMon::SetJobStatus(HANDLE handle, DWORD status, bool force) {
    // A deletion status skips the throttle, since a dropped one might not be repeated.
    return setJobInfo(handle, nullptr, status, force || (status & JOB_STATUS_DELETING) != 0, false);
}

BOOL CLangMon::GetPrinterDataFromPort(HANDLE handle, DWORD controlId, LPWSTR valueName,
                                      LPWSTR inBuffer, DWORD inSize, LPWSTR outBuffer,
                                      DWORD outSize, LPDWORD bytesReturned) {
    if (bytesReturned != nullptr) *bytesReturned = 0;
    MonitorPort* port = portOf(handle);
    if (port == nullptr) return fail(ERROR_INVALID_HANDLE);
    // OpenPortEx does not insist on this function, so it is checked at each call.
    if (port->portMonitor.pfnGetPrinterDataFromPort == nullptr) return fail(ERROR_NOT_SUPPORTED);
    if (!port->portMonitor.pfnGetPrinterDataFromPort(port->portBelow, controlId, valueName,
                                                     inBuffer, inSize, outBuffer, outSize,
                                                     bytesReturned)) {
        return FALSE;
    }
    SetLastError(0);
    return TRUE;
}

BOOL CLangMon::WritePort(HANDLE handle, LPBYTE bytes, DWORD count, LPDWORD written,
                         bool passBelow) {
    if (written == nullptr) return fail(ERROR_INVALID_PARAMETER);
    *written = 0;
    MonitorPort* port = portOf(handle);
    if (port == nullptr) return fail(ERROR_INVALID_HANDLE);
    // The bytes are reported as written without reaching the port below, for a caller that deals
    // with them itself.
    if (!passBelow) {
        *written = count;
        SetLastError(0);
        return TRUE;
    }
    if (port->portMonitor.pfnWritePort == nullptr ||
        !port->portMonitor.pfnWritePort(port->portBelow, bytes, count, written)) {
        // Saved first, because setPortFlag comes between the failed write and the report.
        const DWORD error = GetLastError();
        setPortFlag(port, MonitorPort::kLastWriteFailed, true);
        return fail(error);
    }
    setPortFlag(port, MonitorPort::kLastWriteFailed, false);
    SetLastError(0);
    return TRUE;
}

BOOL CLangMon::ReadPort(HANDLE handle, LPBYTE buffer, DWORD size, LPDWORD bytesRead) {
    MonitorPort* port = portOf(handle);
    if (port == nullptr) return fail(ERROR_INVALID_HANDLE);
    // Needs no null check: OpenPortEx refuses a monitor without pfnReadPort.
    if (!port->portMonitor.pfnReadPort(port->portBelow, buffer, size, bytesRead)) return FALSE;
    SetLastError(0);
    return TRUE;
}
