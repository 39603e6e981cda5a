/*
 * Puts a PortJobContext between the spooler and the port below: OpenPortEx builds one on a stream
 * over that port, and document start, data and end go through it while the base class keeps the
 * port record, the spooler job and the one-document rule. Each call takes its own shared reference
 * to the context under the lock and then works without the lock. Failures inside the context come
 * back as error codes through MonitorFailureOf, where 0 means success. A document that fails to
 * start after taking the port is ended again at once.
 */
#include "driver/langmon/win/QXLangMon.h"

#include <cstring>
#include <cwchar>
#include <string>

#include "driver/langmon/PortJobContext.h"
#include "driver/langmon/win/resource.h"
#include "vrk/win/Trace.h"
#include "vrk/win/WinPortStream.h"

namespace {

// OpenPortEx reports this code when the handle of the port below is unusable, and the next one
// when no context could be built on it.
constexpr DWORD kErrorNoPortBelow = 0x8002;
constexpr DWORD kErrorNoPortStream = 0x8001;
constexpr int kStatusTextSize = 128;

BOOL fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

// The spooler, as one port's document sees it.
class PortSpoolerControl : public SpoolerJobControl {
  public:
    // Made on the stack for a single call into the context. It keeps the handle, not the record,
    // so each request looks the port up afresh.
    PortSpoolerControl(CQXLangMon& monitor, HANDLE port) : m_monitor(monitor), m_port(port) {}

    void showMediaHold(int rule) override { m_monitor.showMediaHold(m_port, rule); }
    uint32_t spoolJobStatus() override { return m_monitor.currentJobStatus(m_port); }
    // Holds up the spooler thread that made the call; the monitor's lock is not held here, so
    // other ports go on working.
    void pause(uint32_t milliseconds) override { Sleep(milliseconds); }
    void reportJobError(const std::string& text) override { OutputDebugStringA(text.c_str()); }

  private:
    CQXLangMon& m_monitor;
    HANDLE m_port;
};

}  // namespace

CQXLangMon::~CQXLangMon() {
    // Runs before the base destructor, so the contexts go while the port records their streams
    // were built on still exist.
    for (MonitorPort* port = m_ports; port != nullptr; port = port->next) port->context.reset();
}

std::shared_ptr<PortJobContext> CQXLangMon::portContext(HANDLE handle) {
    // One lock for the lookup and the read: ClosePort may free the record as soon
    // as the lock is let go.
    SpoolLock lock(*this);
    // portOf takes the same lock again, which a critical section allows to the thread that already
    // owns it.
    MonitorPort* port = portOf(handle);
    return port != nullptr ? port->context : nullptr;
}

void CQXLangMon::showMediaHold(HANDLE handle, int rule) {
    static constexpr UINT kTexts[] = {IDS_LOAD_8X12_RIBBON, IDS_LOAD_GLOSSY_RIBBON,
                                      IDS_LOAD_MATTE_RIBBON};
    wchar_t text[kStatusTextSize] = {};
    // Rule 1, for example, loads IDS_LOAD_GLOSSY_RIBBON. A rule outside 0 to 2 leaves the buffer
    // zeroed, and the job gets an empty text.
    if (rule >= 0 && rule < 3) LoadStringW(m_module, kTexts[rule], text, kStatusTextSize);
    // Forced, so that the five-second throttle cannot swallow the message.
    SetJobStatusText(handle, text, true);
}

BOOL CQXLangMon::OpenPortEx(LPWSTR portName, LPWSTR printerName, PHANDLE handle,
                            MONITOR* portMonitor) {
    if (handle != nullptr) *handle = nullptr;
    // Only the first three letters count, in either case: "usb001" passes, "LPT1:" is refused
    // before a record is made.
    if (portName == nullptr || _wcsnicmp(portName, L"USB", 3) != 0) {
        return fail(ERROR_INVALID_PRINT_MONITOR);
    }
    // The base class refuses a null handle, so *handle can be read once this succeeds.
    if (!CLangMon::OpenPortEx(portName, printerName, handle, portMonitor)) return FALSE;
    MonitorPort* port = static_cast<MonitorPort*>(*handle);

    DWORD failure = 0;
    if (port->portBelow == nullptr ||
        IsBadCodePtr(reinterpret_cast<FARPROC>(port->portBelow)) != FALSE) {
        failure = kErrorNoPortBelow;
    } else {
        std::shared_ptr<PortJobContext> context;
        try {
            context = std::make_shared<PortJobContext>(
                std::make_unique<vrk::WinPortStream>(port->portBelow, &port->portMonitor));
        } catch (...) {
            VRK_TRACE("QXM410LM OpenPortEx: an exception swallowed, the port has no stream");
        }
        if (context == nullptr) {
            failure = kErrorNoPortStream;
        } else {
            // The port is already in the list and other threads can look it up, so the context is
            // set under the lock.
            SpoolLock lock(*this);
            port->context = std::move(context);
        }
    }
    if (failure != 0) {
        // The base open has succeeded by now, so both the port below and the record must be
        // undone. The error is set afterwards because closing changes it.
        ClosePort(port);
        *handle = nullptr;
        return fail(failure);
    }
    SetLastError(0);
    return TRUE;
}

BOOL CQXLangMon::ClosePort(HANDLE handle) {
    MonitorPort* port = portOf(handle);
    if (port == nullptr) return fail(ERROR_INVALID_HANDLE);
    {
        SpoolLock lock(*this);
        // The monitor's reference goes before the base class closes the port below, on which the
        // context's stream was built.
        port->context.reset();
    }
    if (!CLangMon::ClosePort(handle)) return FALSE;
    SetLastError(0);
    return TRUE;
}

BOOL CQXLangMon::StartDocPort(HANDLE handle, LPWSTR printerName, DWORD jobId, DWORD level,
                              LPBYTE docInfo) {
    bool portTaken = false;
    DWORD failure = 0;
    if (!CLangMon::StartDocPort(handle, printerName, jobId, level, docInfo, true, portTaken)) {
        failure = GetLastError();
        // The port was not taken, so it may belong to another document; ending it here would
        // release that document's event.
        if (!portTaken) return fail(failure);
    } else {
        std::shared_ptr<PortJobContext> context = portContext(handle);
        if (context == nullptr) {
            failure = ERROR_INVALID_HANDLE;
        } else {
            PortSpoolerControl spooler(*this, handle);
            failure = MonitorFailureOf([&] { context->startDocument(spooler); });
        }
    }
    if (failure != 0) {
        // Gives the port back without marking the job as sent; failure was saved earlier, as this
        // call overwrites the last error.
        CLangMon::EndDocPort(handle, false, true);
        return fail(failure);
    }
    SetLastError(0);
    return TRUE;
}

BOOL CQXLangMon::WritePort(HANDLE handle, LPBYTE bytes, DWORD count, LPDWORD written) {
    if (written == nullptr) return fail(ERROR_INVALID_PARAMETER);
    *written = 0;
    SetLastError(0);
    std::shared_ptr<PortJobContext> context = portContext(handle);
    if (context == nullptr) return fail(ERROR_INVALID_HANDLE);
    PortSpoolerControl spooler(*this, handle);
    DWORD taken = 0;
    // The data goes to the context and not to the base WritePort, so kLastWriteFailed is not
    // touched on this path.
    const DWORD failure = MonitorFailureOf([&] { taken = context->write(bytes, count, spooler); });
    // On failure *written stays 0, even if part of the data had gone out.
    if (failure != 0) return fail(failure);
    *written = taken;
    SetLastError(0);
    return TRUE;
}

BOOL CQXLangMon::EndDocPort(HANDLE handle) {
    MonitorPort* port = portOf(handle);
    std::shared_ptr<PortJobContext> context = portContext(handle);
    if (port == nullptr || context == nullptr) return fail(ERROR_INVALID_HANDLE);
    PortSpoolerControl spooler(*this, handle);
    const DWORD failure = MonitorFailureOf([&] { context->endDocument(spooler); });

    // A document the printer did not get whole was not sent to it.
    const BOOL ended = CLangMon::EndDocPort(handle, failure == 0, true);
    const DWORD error = GetLastError();
    {
        SpoolLock lock(*this);
        std::deque<SpoolJob>().swap(port->jobs);
    }
    // If both ends failed, the error of the base class is the one reported.
    if (!ended) return fail(error);
    if (failure != 0) return fail(failure);
    SetLastError(0);
    return TRUE;
}

BOOL CQXLangMon::ReadPort(HANDLE, LPBYTE, DWORD, LPDWORD bytesRead) {
    if (bytesRead != nullptr) *bytesRead = 0;
    return fail(ERROR_NOT_SUPPORTED);
}

BOOL CQXLangMon::GetPrinterDataFromPort(HANDLE handle, DWORD controlId, LPWSTR valueName, LPWSTR,
                                        DWORD, LPWSTR outBuffer, DWORD outSize,
                                        LPDWORD bytesReturned) {
    if (bytesReturned == nullptr) return fail(ERROR_INVALID_PARAMETER);
    *bytesReturned = 0;
    // Answered here alone: other requests are refused, not handed to the port below.
    if (controlId != 0 || valueName == nullptr) return fail(ERROR_NOT_SUPPORTED);
    std::shared_ptr<PortJobContext> context = portContext(handle);
    if (context == nullptr) return fail(ERROR_INVALID_HANDLE);

    std::string value;
    DWORD failure = 0;
    if (_wcsicmp(valueName, L"SerialNumber") == 0) {
        failure = MonitorFailureOf([&] { value = context->serialNumber(); });
    } else if (_wcsicmp(valueName, L"MMCurrent") == 0) {
        // The media family is returned as a single byte, not as text.
        failure =
            MonitorFailureOf([&] { value.assign(1, static_cast<char>(context->mediaFamily())); });
    } else {
        return fail(ERROR_NOT_SUPPORTED);
    }
    if (failure != 0) return fail(failure);
    // Sizes are in bytes and no terminator is added: a ten-character serial number needs outSize
    // 10, and with 8 the call fails and leaves *bytesReturned at 0.
    if (value.size() > outSize) return fail(ERROR_NOT_ENOUGH_MEMORY);
    if (outBuffer == nullptr) return fail(ERROR_INVALID_PARAMETER);
    std::memcpy(outBuffer, value.data(), value.size());
    *bytesReturned = static_cast<DWORD>(value.size());
    SetLastError(0);
    return TRUE;
}
