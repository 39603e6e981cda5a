// Base of the SDK's printing COM classes: turns a caught error into the method's
// HRESULT with COM error information, an event-log entry, a line in the printer's
// log file and, for printer-protocol errors, an e-mailed report.
#pragma once

#include <windows.h>

#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "sdk/ErrorTranslation.h"
#include "sdk/win/EventLogReporter.h"
#include "sdk/win/ScopeString.h"
#include "vrk/Error.h"
#include "vrk/win/Trace.h"

namespace vrk::sdk {

// Per-call choices of a report: status queries report without event-log entry and
// without mail, and no option of the process changes for it.
struct ReportFlags {
    bool eventLog = true;
    bool eMail = true;
};

// A COM error as a caught `_com_error` carries it.
struct ComError {
    HRESULT hr = S_OK;
    IErrorInfo* info = nullptr;  // not owned
};

class ErrorReporting {
  public:
    ErrorReporting(const char* eventSourceName, const CLSID* classId, const IID* interfaceId);
    virtual ~ErrorReporting();
    ErrorReporting(const ErrorReporting&) = delete;
    ErrorReporting& operator=(const ErrorReporting&) = delete;

    virtual void SetEMailOptions(const std::wstring& mailServer, const std::wstring& returnAddress,
                                 const std::vector<std::wstring>& toAddresses, bool send,
                                 bool attachLog);
    virtual void GetEMailOptions(std::wstring& mailServer, std::wstring& returnAddress,
                                 std::vector<std::wstring>& toAddresses, bool& send,
                                 bool& attachLog);
    // The fixed test message, never with the log attached, whatever the options say.
    // Not virtual: the Printer's COM method of the same name hides it.
    void TestEMail();
    virtual void SendEMail(const std::wstring& subject, const std::wstring& body);
    virtual HRESULT ReportHResult(HRESULT hr, ReportFlags flags = {});
    virtual HRESULT ReportError(const vrk::Error& error, ReportFlags flags = {});
    virtual HRESULT ReportComError(const ComError& error);
    virtual HRESULT ReportCodeString(uint32_t code, UINT stringId);
    virtual HRESULT ReportStringId(UINT stringId);
    virtual void OnComError(const ComError& error);

    // The name is shared with background threads (the status-log thread) and read
    // by reports on any thread: it is only ever handed out as a copy.
    void setPrinterName(const std::wstring& name) {
        std::lock_guard<std::mutex> guard(m_printerNameLock);
        m_printerName = name;
    }
    std::wstring printerName() const {
        std::lock_guard<std::mutex> guard(m_printerNameLock);
        return m_printerName;
    }
    const char* operationName() const { return m_operationName; }

  protected:
    // Runs a COM method's body under its operation name. Nothing escapes the COM
    // boundary: a vrk::Error becomes its mapped HRESULT, running out of memory
    // E_OUTOFMEMORY and anything else E_UNEXPECTED, each through the report.
    template <class Body>
    HRESULT comMethod(const char* operation, Body&& body) noexcept {
        ScopeString scope(&m_operationName, operation);
        return guarded(operation, body);
    }
    // The same for property accessors, which carry no operation name.
    template <class Body>
    HRESULT comAccessor(Body&& body) noexcept {
        return guarded("property", body);
    }

    const char* m_operationName = "";

  private:
    template <class Body>
    HRESULT guarded(const char* operation, Body& body) noexcept {
        VRK_TRACE("TWPM380 %s", operation);
        // A failure without a report of its own (a refused argument type, a list
        // that does not convert) must not leave an earlier call's description
        // readable as if it told about this one.
        SetErrorInfo(0, nullptr);
        HRESULT result;
        try {
            result = body();
        } catch (const vrk::Error& error) {
            result = ReportError(error);
        } catch (const std::bad_alloc&) {
            result = ReportHResult(E_OUTOFMEMORY);
        } catch (...) {
            VRK_TRACE("TWPM380 %s: an unknown exception swallowed", operation);
            result = ReportHResult(E_UNEXPECTED);
        }
        VRK_TRACE("TWPM380 %s -> 0x%08lX", operation, static_cast<unsigned long>(result));
        return result;
    }

    // The common end of every report: event log, log file, error information.
    HRESULT record(const std::string& text, HRESULT hr, ReportFlags flags,
                   const std::wstring* description = nullptr) noexcept;
    std::string prefix() const;

    EventLogReporter m_eventLog;
    const CLSID* m_classId;
    const IID* m_interfaceId;
    HRESULT m_comErrorCode = 0;
    HRESULT m_comErrorFallbackCode = 0;
    mutable std::mutex m_printerNameLock;
    std::wstring m_printerName;
};

// The module's message-table text for a code (with its CR LF), or empty.
std::string moduleMessageText(uint16_t code);

}  // namespace vrk::sdk
