/*
 * Gives COM methods one way to report failures. Each Report method builds a text and an HRESULT
 * from its kind of error and passes them to record(), which writes the event log and the printer's
 * log file, clears the operation name and sets the thread's COM error information. ReportError may
 * also send a mail and write an additional event entry. Mail and log-file options are fetched from
 * reportingOptions() at each use and are not kept in the object.
 */
#include "sdk/win/ErrorReporting.h"

#include <cstdio>

#include "platform/atl/Module.h"
#include "sdk/DerivedNames.h"
#include "sdk/core/PrinterNames.h"
#include "sdk/win/Coclasses.h"
#include "sdk/win/EMailReport.h"
#include "sdk/win/LogFileWriter.h"
#include "sdk/win/ReportingOptions.h"
#include "vrk/win/Owners.h"
#include "vrk/win/TextConversion.h"
#include "vrk/win/Trace.h"

namespace vrk::sdk {

namespace {

constexpr DWORD kTextEventId = 0xC0000001;
constexpr uint32_t kLogOptionSet = 0x15;
constexpr const char* kLogTag = "TWP";

std::string moduleString(UINT id) {
    return narrow(atl::loadModuleString(id));
}

}  // namespace

// No insert arguments are passed, so inserts must be ignored, or a % sequence in the text would
// make FormatMessageA look for them. A missing message, or one too long for the buffer, returns
// length 0 and so an empty string.
std::string moduleMessageText(uint16_t code) {
    char buffer[1024];
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                       atl::Module::instance().handle(), kMessageIdBase + code,
                       MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer, sizeof(buffer), nullptr);
    return std::string(buffer, length);
}

// The two identifiers are kept as pointers and read by record() at each report, so they must
// outlive this object.
ErrorReporting::ErrorReporting(const char* eventSourceName, const CLSID* classId,
                               const IID* interfaceId)
    : m_eventLog(eventSourceName), m_classId(classId), m_interfaceId(interfaceId) {}

ErrorReporting::~ErrorReporting() = default;

void ErrorReporting::SetEMailOptions(const std::wstring& mailServer,
                                     const std::wstring& returnAddress,
                                     const std::vector<std::wstring>& toAddresses, bool send,
                                     bool attachLog) {
    setEMailOptions(mailServer, returnAddress, toAddresses, send, attachLog);
}

void ErrorReporting::GetEMailOptions(std::wstring& mailServer, std::wstring& returnAddress,
                                     std::vector<std::wstring>& toAddresses, bool& send,
                                     bool& attachLog) {
    const ReportingOptions options = reportingOptions();
    mailServer = options.mailServer;
    returnAddress = options.returnAddress;
    toAddresses = options.toAddresses;
    send = options.sendEMail;
    attachLog = options.attachLog;
}

void ErrorReporting::TestEMail() {
    sendEMailReport(reportingOptions(), printerName(), L"Ostrel Photo Printer M380 - Test",
                    L"This is a test email for the Ostrel Photo Printer M380", false);
}

// Does not look at the sendEMail option; ReportError checks it before calling. The final true only
// permits the log attachment, which sendEMailReport still makes depend on the attach-log option
// and a printer name.
void ErrorReporting::SendEMail(const std::wstring& subject, const std::wstring& body) {
    sendEMailReport(reportingOptions(), printerName(), subject, body, true);
}

// An operation named "Print" gives "Print Failed!" and a line feed; without an operation name the
// prefix is empty.
std::string ErrorReporting::prefix() const {
    return *m_operationName ? std::string(m_operationName) + " Failed!\n" : std::string();
}

HRESULT ErrorReporting::ReportHResult(HRESULT hr, ReportFlags flags) {
    try {
        return record(prefix() + moduleString(kStringWin32Error), hr, flags);
    } catch (...) {
        return hr;
    }
}

HRESULT ErrorReporting::ReportError(const vrk::Error& error, ReportFlags flags) {
    try {
        const Translation translation = translateError(
            error, m_operationName, [](uint16_t code) { return moduleMessageText(code); });
        const HRESULT hr = static_cast<HRESULT>(hresultOfCode(translation.code));
        // Only protocol errors enter this block. With event logging on they leave two entries: one
        // here under the message's own id, and one from record() under kTextEventId.
        if (translation.protocolError) {
            if (flags.eMail && reportingOptions().sendEMail) {
                const std::wstring text = widen(translation.text);
                const std::wstring printer = printerName();
                SendEMail(L"Printer: " + headerSafeText(printer),
                          L"Ostrel Photo Printer M380 \r\nPrinter: " + printer + L"\r\nError: " +
                              widen(formatCode(translation.code)) + L"\r\nDescription: " + text +
                              L"\r\n");
            }
            if (flags.eventLog) {
                m_eventLog.ReportString(0, kMessageIdBase + translation.code, translation.text,
                                        EVENTLOG_ERROR_TYPE);
            }
        }
        return record(translation.text, hr, flags);
    } catch (...) {
        // Out of memory while reporting: the caller still learns that the call failed.
        return E_OUTOFMEMORY;
    }
}

HRESULT ErrorReporting::ReportComError(const ComError& error) {
    try {
        // The hook runs before the text is built, so an override that throws ends the report with
        // E_OUTOFMEMORY and nothing recorded.
        OnComError(error);
        std::string text = *m_operationName ? std::string(m_operationName) + " Failed - \n" : "";
        if (error.info == nullptr) {
            text = prefix() + "Invalid _com_error object returned";
            return record(text, m_comErrorFallbackCode | kHResultBase, {});
        }
        vrk::Bstr source, description;
        error.info->GetSource(source.put());
        error.info->GetDescription(description.put());
        // At most eight hex digits and the terminator are needed, as unsigned long has 32 bits on
        // Windows. An hr of 0x80004005 puts " 0x80004005 " between source and description; it
        // appears only in the text, while the returned HRESULT is built from m_comErrorCode.
        char code[16];
        std::snprintf(code, sizeof(code), "%lx", static_cast<unsigned long>(error.hr));
        text += narrowBstr(source.get()) + " 0x" + code + " " + narrowBstr(description.get());
        return record(text, m_comErrorCode | kHResultBase, {});
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT ErrorReporting::ReportCodeString(uint32_t code, UINT stringId) {
    try {
        // The cut at 259 characters applies to the module string alone; the prefix comes on top.
        std::string text = moduleString(stringId).substr(0, 259);
        return record(prefix() + text, static_cast<HRESULT>(code | kHResultBase), {});
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT ErrorReporting::ReportStringId(UINT stringId) {
    try {
        // The logs get the prefix and at most 259 characters, while COM error information gets
        // this description whole and without prefix. A string id that loads nothing is reported as
        // "Unknown Error".
        std::wstring description = atl::loadModuleString(stringId);
        if (description.empty()) description = L"Unknown Error";
        const std::string text = prefix() + narrow(description).substr(0, 259);
        return record(text, static_cast<HRESULT>(kHResultBase + stringId), {}, &description);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

void ErrorReporting::OnComError(const ComError&) {}

// Each stage can fail without stopping the next, and the caller gets an HRESULT in any case. When
// description is null, the text itself becomes the COM description.
HRESULT ErrorReporting::record(const std::string& text, HRESULT hr, ReportFlags flags,
                               const std::wstring* description) noexcept {
    try {
        if (flags.eventLog) {
            m_eventLog.ReportString(0, kTextEventId, text, EVENTLOG_ERROR_TYPE);
        }
        const ReportingOptions options = reportingOptions();
        const std::wstring printer = printerName();
        if (options.logging && !printer.empty()) {
            if (LogFileWriter* writer = logFileWriter()) {
                writer->writeEntry(
                    printerLogFilePath(narrow(options.loggingFolder), narrow(printer)), kLogTag,
                    kLogOptionSet, options.loggingMaxKB, text);
            }
        }
    } catch (...) {
        VRK_TRACE("TWPM380 writing the event log or the log file: an exception swallowed");
        // The event log and the log file are best effort; the HRESULT still goes back.
    }
    // Callers must build their prefix before calling record(): a further report within the same
    // operation finds the name empty.
    m_operationName = "";

    vrk::ComPtr<ICreateErrorInfo> create;
    if (SUCCEEDED(CreateErrorInfo(create.put()))) {
        create->SetGUID(*m_interfaceId);
        LPOLESTR progId = nullptr;
        // A class without a registered ProgID is reported without a source. The string is
        // allocated by COM and has to be freed with CoTaskMemFree.
        if (SUCCEEDED(ProgIDFromCLSID(*m_classId, &progId))) {
            create->SetSource(progId);
            CoTaskMemFree(progId);
        }
        try {
            // SetDescription takes a non-const pointer, hence the local copy.
            std::wstring wide = description ? *description : widen(text);
            create->SetDescription(wide.data());
        } catch (...) {
            VRK_TRACE("TWPM380 setting the error description: an exception swallowed");
        }
        vrk::ComPtr<IErrorInfo> info;
        if (SUCCEEDED(create.queryInterface(IID_IErrorInfo, info))) SetErrorInfo(0, info.get());
    }
    // S_OK would tell the caller that the failed method had succeeded.
    return hr == S_OK ? DISP_E_EXCEPTION : hr;
}

}  // namespace vrk::sdk
