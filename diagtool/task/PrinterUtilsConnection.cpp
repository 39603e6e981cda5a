// Connection: opening and closing the printer, the list of printers, the SDK's
// logging, and a reset with the wait until the printer is back and ready.
#include <algorithm>
#include <cstring>
#include <string>

#include "app/FolderAccess.h"
#include "app/Trace.h"
#include "resource.h"
#include "task/PrinterUtilsCommon.h"
#include "task/VariantConversions.h"

using namespace printer_utils;

namespace {

constexpr HRESULT kErrOpenPrn = SdkError(TWPM380ErrOpenPrn);
constexpr uint32_t kMinLogSize = 64;
constexpr uint32_t kMaxLogSize = 0x400000;
constexpr uint32_t kDefaultLogSize = 1024;
constexpr DWORD kInitTimeoutMs = 180000;

CString WindowsRoot() {
    wchar_t path[MAX_PATH] = {};
    GetWindowsDirectoryW(path, MAX_PATH);
    return CString(std::wstring(path, std::min<size_t>(2, wcslen(path))) + L"\\");
}

// The wait cursor for the length of a scope.
class WaitCursorScope {
  public:
    WaitCursorScope() { AfxEnableWaitCursor(true); }
    ~WaitCursorScope() { AfxEnableWaitCursor(false); }
    WaitCursorScope(const WaitCursorScope&) = delete;
    WaitCursorScope& operator=(const WaitCursorScope&) = delete;
};

}  // namespace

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
        if (wasOpen && error.Error() == kErrOpenPrn) {
            result.MessageKind = MSGKIND_ERROR;
            result.text.Format(LoadText(IDS_COMMUNICATION_LOST), Chars(name));
        } else {
            ReportError(result, error.Error());
        }
        return kStatusFailure;
    }
}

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

int CTallwindDiagToolPrinterUtils::ReadLoggingOptions(bool& enabled, uint32_t& maxSize,
                                                      CString& folder, OperationResult& result) {
    return Guarded(result, [&]() -> int {
        vrk::Variant dir;
        vrk::Variant size;
        vrk::Variant log;
        const HRESULT hr = Printer()->GetLoggingOptions(dir.get(), size.get(), log.get());
        Check(hr);
        if (hr != S_OK) return kStatusFailure;
        enabled = VariantToI16(*log.get()) == VARIANT_TRUE;
        maxSize = VariantToU32(*size.get());
        folder = dir.get()->vt == VT_BSTR && dir.get()->bstrVal ? CString(dir.get()->bstrVal)
                                                                : CString();
        return kStatusSuccess;
    });
}

int CTallwindDiagToolPrinterUtils::ApplyLoggingOptions(bool enable, OperationResult& result) {
    StartOperation(result);
    bool enabled = false;
    uint32_t maxSize = 0;
    CString folder;
    if (ReadLoggingOptions(enabled, maxSize, folder, result) != kStatusSuccess)
        return kStatusFailure;

    if (enable) {
        if (maxSize < kMinLogSize || maxSize > kMaxLogSize) maxSize = kDefaultLogSize;
        if (folder.IsEmpty()) {
            folder = mProgramFolder;
            if (!IsFolderWritable(folder, L"dt")) {
                CString failed = folder;
                const CString root = WindowsRoot();
                folder = root + CString(L"Log files");
                bool usable = IsFolderWritable(root, L"dt");
                if (usable && !CreateDirectoryW(folder, nullptr))
                    usable =
                        GetLastError() == ERROR_ALREADY_EXISTS && IsFolderWritable(folder, L"dt");
                if (!usable) {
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

int CTallwindDiagToolPrinterUtils::ResetPrinter(OperationResult& result, bool updateSensors) {
    StartOperation(result);
    int status = kStatusFailure;
    try {
        Check(Printer()->Reset());
        status = WaitForPrinterInitialization(result, updateSensors, false);
    } catch (const ComError& error) {
        ReportError(result, error.Error());
    }
    mHeadTempControlOff = false;
    return status;
}

int CTallwindDiagToolPrinterUtils::WaitForPrinterInitialization(OperationResult& result,
                                                                bool updateSensors,
                                                                bool afterFirmwareUpdate) {
    StartOperation(result);
    WaitCursorScope waitCursor;
    if (afterFirmwareUpdate) updateSensors = false;
    const auto readSensors = [&] {
        SensorStatus sensors{};
        OperationResult scratch;
        ReadSensorStatus(MainWindow(), true, sensors, scratch);
        if (!scratch.text.IsEmpty())
            DIAG_TRACE(L"Error while getting sensor status while waiting for printer init:\n%s\n\n",
                       Chars(scratch.text));
    };

    return Guarded(result, [&]() -> int {
        // Phase 1: the printer goes away or reports that it is initialising.
        if (mPrinterOpen) {
            const DWORD start = GetTickCount();
            for (;;) {
                VARIANT_BOOL open = VARIANT_FALSE;
                Check(Printer()->get_IsOpen(&open));
                if (open != VARIANT_TRUE) {
                    DIAG_TRACE(L"Printer is resetting (not communicating).\n");
                    break;
                }
                const DWORD elapsed = GetTickCount() - start;
                if (elapsed > kInitTimeoutMs) {
                    result.text = LoadText(IDS_TIMEOUT);
                    return kStatusFailure;
                }
                DIAG_TRACE(L"Waiting for printer to enter initialization - E.T. = %u\n", elapsed);
                uint32_t status = 0;
                uint32_t condition = 0;
                uint32_t rawCondition = 0;
                bool answered = false;
                OperationResult scratch;
                QueryPrinterStatus(status, condition, rawCondition, answered, scratch);
                if (answered && status == PrinterStatusInitializing) {
                    DIAG_TRACE(L"Printer is initializing.\n");
                    break;
                }
                // A printer that stops answering is going into its reset too.
                if (answered && status == PrinterStatusError &&
                    (0x80040000u | rawCondition) ==
                        static_cast<uint32_t>(kErrDeviceNotResponding)) {
                    DIAG_TRACE(L"Device not responding (assume printer is initializing).\n");
                    break;
                }
                if (updateSensors) readSensors();
                Sleep(kStatusPollMs);
            }
        }

        // Phase 2: back on the bus, reopened, and ready.
        const DWORD start = GetTickCount();
        bool seen = false;
        bool noSleep = false;
        uint32_t status = 1;
        do {
            if (!noSleep) Sleep(1500);
            status = 1;
            if (!seen) {
                DIAG_TRACE(L"Waiting for printer to return...\n");
                std::vector<CString> printers;
                OperationResult scratch;
                if (ListPrinters(printers, scratch) == kStatusSuccess) {
                    for (const CString& printer : printers) {
                        DIAG_TRACE(L"Found a printer: %s\n", Chars(printer));
                        if (printer == mPrinterName) {
                            seen = true;
                            DIAG_TRACE(L"Printer is alive!\n");
                        }
                    }
                }
            }
            if (seen && !mPrinterOpen) {
                OperationResult scratch;
                OpenPrinter(mPrinterName, scratch);
                noSleep = true;
            } else if (seen) {
                noSleep = false;
                vrk::Variant statusAnswer;
                vrk::Variant conditionAnswer;
                Check(Printer()->GetPrinterStatus(statusAnswer.get(), conditionAnswer.get()));
                status = VariantToU32(*statusAnswer.get());
                const uint32_t condition = VariantToU32(*conditionAnswer.get()) & 0xFFFF;
                DIAG_TRACE(L"Printer reset status = %u\n", status);
                if (HWND main = MainWindow())
                    ::SendMessageW(main, WM_PRINTER_STATUS_UPDATE, kStatusFailure,
                                   reinterpret_cast<LPARAM>(&status));
                if (status == PrinterStatusError) {
                    const HRESULT printerError = static_cast<HRESULT>(0x80040000u | condition);
                    if (afterFirmwareUpdate && !IsFatalDeviceError(printerError)) {
                        DIAG_TRACE(L"Ignoring error 0x%02x 0x%02x while waiting on FW update.\n",
                                   condition >> 8, condition & 0xFF);
                        OperationResult notice(MSGKIND_INFO);
                        notice.text.Format(LoadText(IDS_IGNORING_NONFATAL_ERROR),
                                           Chars(GetHResultText(printerError)));
                        if (HWND main = MainWindow())
                            ::SendMessageW(main, WM_SHOW_MESSAGE, 0,
                                           reinterpret_cast<LPARAM>(&notice));
                    } else {
                        if (afterFirmwareUpdate)
                            DIAG_TRACE(
                                L"ERROR INITIALIZING PRINTER! 0x%02x 0x%02x while waiting on FW "
                                L"update.\n",
                                condition >> 8, condition & 0xFF);
                        ReportError(result, printerError);
                        return kStatusFailure;
                    }
                } else if (updateSensors) {
                    readSensors();
                }
            }
            const DWORD elapsed = GetTickCount() - start;
            if (elapsed > kInitTimeoutMs) {
                result.text = LoadText(IDS_TIMEOUT);
                return kStatusFailure;
            }
            DIAG_TRACE(L"Waiting for printer to return to Ready - E.T. = %u\n", elapsed);
        } while (status != PrinterStatusIdle);
        return kStatusSuccess;
    });
}
