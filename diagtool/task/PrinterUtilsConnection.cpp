// Connection: opening and closing the printer, the list of printers, the SDK's
// logging, and a reset with the wait until the printer is back and ready.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/FolderAccess.h"
#include "app/Trace.h"
#include "resource.h"
#include "rules/PrinterWaits.h"
#include "task/PrinterUtilsCommon.h"
#include "task/VariantConversions.h"

using namespace printer_utils;

namespace {

// Keeps the program's view of the connection, mPrinterOpen and mPrinterName, in step with the
// SDK's open and close calls. Listing printers closes the open one, so a caller that wants to go
// on must open it again. A reset sends the command and then hands over to the wait, whose rules
// reach the SDK and these same methods through a local Host class. Logging options are read,
// completed and written back as a set. Failures end up as text in the caller's OperationResult,
// except during the wait, where several steps use a scratch result.
constexpr HRESULT kErrOpenPrn = SdkError(TWPM380ErrOpenPrn);
// A size outside 64 to 0x400000 is replaced by the default rather than moved to the nearer bound.
constexpr uint32_t kMinLogSize = 64;
constexpr uint32_t kMaxLogSize = 0x400000;
constexpr uint32_t kDefaultLogSize = 1024;

CString WindowsRoot() {
    wchar_t path[MAX_PATH] = {};
    GetWindowsDirectoryW(path, MAX_PATH);
    // Keeps the drive part of the path, so C:\Windows gives C:\. If the call fails the buffer
    // stays empty and the result is a lone backslash.
    return CString(std::wstring(path, std::min<size_t>(2, wcslen(path))) + L"\\");
}

// The wait cursor for the length of a scope.
class WaitCursorScope {
  public:
    // The destructor also runs when an exception leaves the scope, and copying is deleted so that
    // each enable is matched by one disable.
    WaitCursorScope() { AfxEnableWaitCursor(true); }
    ~WaitCursorScope() { AfxEnableWaitCursor(false); }
    WaitCursorScope(const WaitCursorScope&) = delete;
    WaitCursorScope& operator=(const WaitCursorScope&) = delete;
};

}  // namespace

// Clears mPrinterOpen only when the SDK confirms the close, and keeps mPrinterName so that the
// printer can be reopened by it.
int CTallwindDiagToolPrinterUtils::ClosePrinter(OperationResult& result) {
    StartOperation(result);
    DIAG_TRACE(L"Attempting to close printer %s\n", Chars(mPrinterName));
    try {
        Check(Printer()->Close());
        mPrinterOpen = false;
        DIAG_TRACE(L"Printer %s closed.\n", Chars(mPrinterName));
        return kStatusSuccess;
    } catch (const ComError& error) {
        ReportError(result, error.Error());
        DIAG_TRACE(L"Close printer FAILED!!!:\n%s\n", Chars(result.text));
        return kStatusFailure;
    }
}

int CTallwindDiagToolPrinterUtils::OpenPrinter(const CString& name, OperationResult& result) {
    StartOperation(result);
    // Saved before ClosePrinter can clear the flag; the handler needs it to tell a lost connection
    // from a printer that could not be opened in the first place.
    const bool wasOpen = mPrinterOpen;
    if (wasOpen) ClosePrinter(result);
    DIAG_TRACE(L"Attempting to open the new printer: %s\n", Chars(name));
    try {
        const vrk::Bstr bstrName = WideStringToBstr(name.str());
        Check(Printer()->Open(bstrName.get()));
        mPrinterOpen = true;
        mPrinterName = name;
        DIAG_TRACE(L"CTallwindDiagToolPrinterUtils: Printer opened: %s \n", Chars(name));
        return kStatusSuccess;
    } catch (const ComError& error) {
        // Only the open error after an earlier open connection is shown as lost communication;
        // other failures get their own SDK text.
        if (wasOpen && error.Error() == kErrOpenPrn) {
            result.MessageKind = MSGKIND_ERROR;
            result.text.Format(LoadText(IDS_COMMUNICATION_LOST), Chars(name));
        } else {
            ReportError(result, error.Error());
        }
        return kStatusFailure;
    }
}

// Appends to the caller's list without emptying it first.
int CTallwindDiagToolPrinterUtils::ListPrinters(std::vector<CString>& printers,
                                                OperationResult& result) {
    // The SDK lists printers only while none is open; a failed close leaves its
    // text and the listing still runs.
    ClosePrinter(result);
    return Guarded(result, [&]() -> int {
        DIAG_TRACE(L"Enumerate printers\n");
        vrk::Variant list;
        Check(Printer()->EnumeratePrinters(list.get()));
        DIAG_TRACE(L"Enumerate printers succeeded\n");
        std::vector<std::wstring> names;
        const HRESULT converted = VariantToVector(*list.get(), names);
        DIAG_TRACE(L"Number of printers found: %i\n", static_cast<int>(names.size()));
        if (FAILED(converted)) return kStatusFailure;
        for (const std::wstring& name : names) {
            printers.emplace_back(name);
            DIAG_TRACE(L"Added printer to list: %s\n", name.c_str());
        }
        return kStatusSuccess;
    });
}

// Leaves the result's earlier text in place, so the caller starts the operation; the outputs are
// assigned only after the SDK call has returned S_OK.
int CTallwindDiagToolPrinterUtils::ReadLoggingOptions(bool& enabled, uint32_t& maxSize,
                                                      CString& folder, OperationResult& result) {
    return Guarded(result, [&]() -> int {
        vrk::Variant dir;
        vrk::Variant size;
        vrk::Variant log;
        const HRESULT hr = Printer()->GetLoggingOptions(dir.get(), size.get(), log.get());
        Check(hr);
        // Check lets every success code through, but only S_OK counts here as an answer with
        // usable options.
        if (hr != S_OK) return kStatusFailure;
        // VARIANT_TRUE is -1, so a plain 1 in the answer would read as disabled.
        enabled = VariantToI16(*log.get()) == VARIANT_TRUE;
        maxSize = VariantToU32(*size.get());
        folder = dir.get()->vt == VT_BSTR && dir.get()->bstrVal ? CString(dir.get()->bstrVal)
                                                                : CString();
        return kStatusSuccess;
    });
}

// Reads the current options first because the SDK sets folder, size and switch together. Switching
// off passes the folder and size back as they were read.
int CTallwindDiagToolPrinterUtils::ApplyLoggingOptions(bool enable, OperationResult& result) {
    StartOperation(result);
    bool enabled = false;
    uint32_t maxSize = 0;
    CString folder;
    if (ReadLoggingOptions(enabled, maxSize, folder, result) != kStatusSuccess)
        return kStatusFailure;

    if (enable) {
        // A size of 0, for example, becomes 1024, while 64 and 0x400000 themselves are kept.
        if (maxSize < kMinLogSize || maxSize > kMaxLogSize) maxSize = kDefaultLogSize;
        // A folder already set in the SDK is used without a test; only an empty one starts the
        // search, first in the program's folder, then in a log folder on the Windows drive.
        if (folder.IsEmpty()) {
            folder = mProgramFolder;
            if (!IsFolderWritable(folder, L"dt")) {
                CString failed = folder;
                const CString root = WindowsRoot();
                folder = root + CString(L"Log files");
                bool usable = IsFolderWritable(root, L"dt");
                // CreateDirectoryW also fails when the folder is already there, which is
                // acceptable as long as the folder can be written to.
                if (usable && !CreateDirectoryW(folder, nullptr))
                    usable =
                        GetLastError() == ERROR_ALREADY_EXISTS && IsFolderWritable(folder, L"dt");
                if (!usable) {
                    // The message names both places tried, as failed still holds the program's
                    // folder.
                    failed += CString(L"   |   ") + folder;
                    result.MessageKind = MSGKIND_ERROR;
                    result.text.Format(LoadText(IDS_LOGGING_LOCATIONS_NOT_ACCESSIBLE),
                                       Chars(failed));
                    return kStatusFailure;
                }
            }
        }
    }

    try {
        const vrk::Bstr dir = WideStringToBstr(folder.str());
        Check(Printer()->SetLoggingOptions(dir.get(), static_cast<long>(maxSize),
                                           enable ? VARIANT_TRUE : VARIANT_FALSE));
    } catch (const ComError& error) {
        ReportError(result, error.Error());
        return kStatusFailure;
    }
    result.MessageKind = MSGKIND_INFO;
    if (enable)
        result.text.Format(LoadText(IDS_LOGGING_ENABLED), Chars(folder));
    else
        result.text = LoadText(IDS_LOGGING_OFF);
    return kStatusSuccess;
}

// Sends the reset and returns the outcome of the wait, or failure with the SDK's text when the
// command itself is refused.
int CTallwindDiagToolPrinterUtils::ResetPrinter(OperationResult& result, bool updateSensors) {
    StartOperation(result);
    int status = kStatusFailure;
    try {
        // Cleared before the command, so that a value from before this reset does not reach the
        // wait through Host::LeftTheBus.
        mLeftTheBus = false;
        Check(Printer()->Reset());
        status = WaitForPrinterInitialization(result, updateSensors, false);
    } catch (const ComError& error) {
        ReportError(result, error.Error());
    }
    // Reached after a failed reset or wait too, since the handler above does not return.
    mHeadTempControlOff = false;
    return status;
}

// Supplies the wait's rules with a Host and maps the way they end to a status and text. The wait
// cursor lasts until the method returns.
int CTallwindDiagToolPrinterUtils::WaitForPrinterInitialization(OperationResult& result,
                                                                bool updateSensors,
                                                                bool afterFirmwareUpdate) {
    StartOperation(result);
    WaitCursorScope waitCursor;

    // The wait's rules (rules/PrinterWaits) over this object's operations and the SDK.
    class Host : public waits::InitializationHost {
      public:
        // As a local class of a member function, Host may use the private members of the utils
        // object, which it refers to but does not own.
        explicit Host(CTallwindDiagToolPrinterUtils& utils) : m_utils(utils) {}
        bool HeldOpen() override { return m_utils.mPrinterOpen; }
        bool SdkOpen() override {
            VARIANT_BOOL open = VARIANT_FALSE;
            Check(m_utils.Printer()->get_IsOpen(&open));
            return open == VARIANT_TRUE;
        }
        bool LeftTheBus() override { return m_utils.mLeftTheBus; }
        waits::PrinterAnswer ReadStatus() override {
            waits::PrinterAnswer answer;
            uint32_t condition = 0;
            // The scratch result keeps the errors of each poll out of the result of the whole
            // operation.
            OperationResult scratch;
            m_utils.QueryPrinterStatus(answer.status, condition, answer.condition, answer.answered,
                                       scratch);
            return answer;
        }
        void ReadSensors() override {
            SensorStatus sensors{};
            OperationResult scratch;
            m_utils.ReadSensorStatus(MainWindow(), true, sensors, scratch);
            if (!scratch.text.IsEmpty())
                DIAG_TRACE(
                    L"Error while getting sensor status while waiting for printer init:\n%s\n\n",
                    Chars(scratch.text));
        }
        std::optional<std::vector<std::wstring>> ListPrinters() override {
            std::vector<CString> printers;
            OperationResult scratch;
            // An empty optional tells the rules that the listing failed, which differs from a
            // listing that found no printers. The call also closes the printer, whichever way it
            // ends.
            if (m_utils.ListPrinters(printers, scratch) != kStatusSuccess) return std::nullopt;
            std::vector<std::wstring> names;
            for (const CString& printer : printers) names.push_back(printer.str());
            return names;
        }
        std::wstring PrinterName() override { return m_utils.mPrinterName.str(); }
        void Reopen() override {
            OperationResult scratch;
            m_utils.OpenPrinter(m_utils.mPrinterName, scratch);
        }
        waits::PrinterAnswer GetStatus() override {
            vrk::Variant statusAnswer;
            vrk::Variant conditionAnswer;
            Check(m_utils.Printer()->GetPrinterStatus(statusAnswer.get(), conditionAnswer.get()));
            // Only the low 16 bits of the condition are passed on, so 0x00020005 becomes 5. Unlike
            // ReadStatus, this asks the SDK directly and throws when the call fails.
            return {true, VariantToU32(*statusAnswer.get()),
                    VariantToU32(*conditionAnswer.get()) & 0xFFFF};
        }
        void ShowState(uint32_t status) override {
            // SendMessageW returns only after the window has handled the message, so the address
            // of a local value stays valid; a posted message would outlive it. ShowIgnoredError
            // relies on the same rule.
            if (HWND main = MainWindow())
                ::SendMessageW(main, WM_PRINTER_STATUS_UPDATE, kStatusFailure,
                               reinterpret_cast<LPARAM>(&status));
        }
        void ShowIgnoredError(int32_t error) override {
            OperationResult notice(MSGKIND_INFO);
            notice.text.Format(LoadText(IDS_IGNORING_NONFATAL_ERROR),
                               Chars(GetHResultText(static_cast<HRESULT>(error))));
            if (HWND main = MainWindow())
                ::SendMessageW(main, WM_SHOW_MESSAGE, 0, reinterpret_cast<LPARAM>(&notice));
        }
        bool IsFatal(int32_t error) override {
            return IsFatalDeviceError(static_cast<HRESULT>(error));
        }
        void Trace(const std::wstring& line) override { DIAG_TRACE(L"%s", line.c_str()); }

      private:
        CTallwindDiagToolPrinterUtils& m_utils;
    };

    return Guarded(result, [&]() -> int {
        Host host(*this);
        const waits::InitializationEnd end =
            waits::WaitForInitialization(host, *mClock, updateSensors, afterFirmwareUpdate);
        // A timeout sets only the text, as StartOperation has already made the message kind an
        // error. The return after the switch covers a kind without a case.
        switch (end.kind) {
            case waits::InitializationEnd::kReady:
                return kStatusSuccess;
            case waits::InitializationEnd::kTimedOut:
                result.text = LoadText(IDS_TIMEOUT);
                return kStatusFailure;
            case waits::InitializationEnd::kPrinterError:
                ReportError(result, static_cast<HRESULT>(end.error));
                return kStatusFailure;
        }
        return kStatusFailure;
    });
}
