/*
 * Carries out the diagnostic program's printer operations through the SDK's Printer object and its
 * QWP command interface. A typical operation clears the caller's result, makes sure the printer is
 * open, runs its SDK calls under a handler that turns a thrown ComError into text, and returns 0
 * for success or 1 for failure. The open flag and printer name are shared state; the name outlives
 * a close so that the printer can be reopened by it. The ribbon type kept from the last media read
 * limits later print jobs. Long operations poll against GetTickCount limits and block the calling
 * thread.
 */
#include "diagtool/TallwindDiagToolPrinterUtils.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "diagtool/DeviceErrors.h"
#include "diagtool/ErrorTexts.h"
#include "diagtool/TallwindDiagTool.h"
#include "diagtool/Trace.h"
#include "diagtool/VariantConversions.h"
#include "diagtool/resource.h"

namespace {

// Operations return one of these two values, and some also send it as the WPARAM of an update
// message to a window.
constexpr uint32_t kStatusSuccess = 0;
constexpr uint32_t kStatusFailure = 1;
// Pause put between neighbouring commands to the printer within one operation, such as the cutter
// and page offset reads.
constexpr DWORD kCommandSpacingMs = 5;
// With this status, the second value of GetPrinterStatus is not a condition but the low 16 bits of
// an error HRESULT.
constexpr uint16_t kPrinterStatusError = 255;
constexpr uint16_t kPrinterStatusOCPInUse = 8;
constexpr HRESULT kErrOpenPrn = static_cast<HRESULT>(0x80049301);
constexpr HRESULT kErrDevOffLine = static_cast<HRESULT>(0x80040503);
constexpr HRESULT kErrInvalidJobParam = static_cast<HRESULT>(0x80040401);
constexpr HRESULT kErrInvalidSerialNumber = static_cast<HRESULT>(0x80048008);
constexpr size_t kSerialNumberBytes = 64;
constexpr uint32_t kMinLogSize = 64;
constexpr uint32_t kMaxLogSize = 0x400000;
constexpr uint32_t kDefaultLogSize = 1024;

// Items of the QWP diagnostic commands and what is cleared.
enum : short {
    kItemSerialNumber = 1,
    kItemCounterVals = 4,
    kItemHeadHeatingMode = 3,
    kItemCutterReg = 0x17,
    kItemEjectAndCut = 0x1C,
    kItemHeadRecvrAlign = 0x21,
    kItemMatteLevel = 0x24,
};
// These values are not sent from here. They tell IsToleratedDeviceError which command failed, so
// each has to match the SDK call it is passed along with.
enum : uint8_t {
    kCmdReadStatus = 0x06,
    kCmdErrorHistory = 0x0C,
    kCmdProductId = 0x13,
    kCmdDiagGet = 0x81
};

// Every SDK call goes through this: a failure HRESULT becomes an error that the
// operation's handler turns into its text.
void Check(HRESULT hr) {
    // FAILED is true only for error codes, so S_FALSE and other success codes pass.
    // ReadLoggingOptions, which needs exactly S_OK, tests for that itself.
    if (FAILED(hr)) throw ComError(hr);
}

CString LoadText(UINT id) {
    CString text;
    text.LoadString(id);
    return text;
}

// Format and the trace calls take variable arguments, which need a plain pointer rather than a
// CString object. The pointer depends on the string behind it: a temporary, as in
// Chars(FormatErrorText(...)), lives until the end of the full expression, so the result must not
// be stored for later use.
const wchar_t* Chars(const CString& text) {
    return text;
}

// The kind starts as error, so a path that fails later has to set only the text, while an
// operation that ends with a message of another kind sets it itself. Clearing the text matters
// too: RunCutTest takes a text left by its latest sensor read as a failure.
void StartOperation(OperationResult& result) {
    result.MessageKind = MSGKIND_ERROR;
    result.text.Empty();
}

void ReportError(OperationResult& result, HRESULT hr) {
    result.MessageKind = MSGKIND_ERROR;
    result.text = FormatErrorText(hr);
}

// Runs an operation's SDK calls: a failed call ends the operation with its text.
template <class Body>
int Guarded(OperationResult& result, Body&& body) {
    // Only ComError is caught; other exceptions, such as a failed allocation, pass on to the
    // caller. The body's return value becomes the operation's status, so a body can also fail
    // without throwing, with a text it has set itself or with none.
    try {
        return body();
    } catch (const ComError& error) {
        ReportError(result, error.Error());
        return kStatusFailure;
    }
}

// A read whose failure the program may accept: tolerated errors leave their text
// in the result and the answer empty; others end the operation.
template <class Call>
void TolerantRead(OperationResult& result, uint8_t command, uint8_t subCommand, Call call) {
    // Throws for an error that is not tolerated, so it has to run inside Guarded or another
    // handler for ComError. After a tolerated error it returns normally: the operation goes on to
    // decode the answer, and may report success while the result holds an error text.
    const HRESULT hr = call();
    if (SUCCEEDED(hr)) return;
    if (!IsToleratedDeviceError(hr, command, subCommand)) throw ComError(hr);
    ReportError(result, hr);
}

// The conversion goes through VT_I4 and keeps the bits, so a signed -1 comes out as 4294967295. A
// value that VariantChangeType cannot convert, such as an unsigned number above 2147483647 or a
// text that is no number, gives 0, which the caller cannot tell from a real 0.
uint32_t VariantToU32(const VARIANT& v) {
    VARIANT converted;
    VariantInit(&converted);
    uint32_t value = 0;
    if (SUCCEEDED(VariantChangeType(&converted, const_cast<VARIANT*>(&v), 0, VT_I4)))
        value = static_cast<uint32_t>(converted.lVal);
    VariantClear(&converted);
    return value;
}

// As VT_I2 a true VARIANT_BOOL comes out as -1, the value ReadLoggingOptions compares with.
// Numbers outside -32768 to 32767 fail the conversion and give 0.
int16_t VariantToI16(const VARIANT& v) {
    VARIANT converted;
    VariantInit(&converted);
    int16_t value = 0;
    if (SUCCEEDED(VariantChangeType(&converted, const_cast<VARIANT*>(&v), 0, VT_I2)))
        value = converted.iVal;
    VariantClear(&converted);
    return value;
}

// The narrow text at the start of a zero-terminated buffer.
CString BufferText(const uint8_t (&buffer)[kSerialNumberBytes]) {
    // The parameter is a reference to an array of exactly 64 bytes, so std::end bounds the search.
    // With no zero byte in it the whole buffer becomes the text, instead of the read running on
    // past it.
    const auto end = std::find(std::begin(buffer), std::end(buffer), uint8_t{0});
    return CString(NarrowToWideString(std::string(std::begin(buffer), end)));
}

// The folder of the running executable, cut after the last slash so that the separator stays:
// C:\Tools\diag.exe gives C:\Tools\. A path without a slash gives an empty string.
CString AppFolder() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    const auto slash = folder.find_last_of(L"\\/");
    return CString(slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash + 1));
}

CString WindowsRoot() {
    wchar_t path[MAX_PATH] = {};
    GetWindowsDirectoryW(path, MAX_PATH);
    return CString(std::wstring(path, std::min<size_t>(2, wcslen(path))) + L"\\");
}

}  // namespace

CTallwindDiagToolPrinterUtils::CTallwindDiagToolPrinterUtils(IPrinter* pPrinter)
    : mPrinter(pPrinter) {}

CTallwindDiagToolPrinterUtils::~CTallwindDiagToolPrinterUtils() = default;

// The SDK object is missing when the program could not create it at start; every
// operation then fails with E_POINTER's text instead of calling through null.
IPrinter* CTallwindDiagToolPrinterUtils::Printer() const {
    if (!mPrinter.get()) throw ComError(E_POINTER);
    return mPrinter.get();
}

// The command interface is fetched anew for each operation and released with it, so none is held
// across a reset or a reopening. A success code with a null pointer becomes E_POINTER, which
// spares callers a test of their own. It throws, so it belongs inside a handler.
void CTallwindDiagToolPrinterUtils::Qwp(vrk::ComPtr<IQWP>& qwp) {
    Check(Printer()->get_QWPInterface(qwp.put()));
    if (!qwp.get()) throw ComError(E_POINTER);
}

int CTallwindDiagToolPrinterUtils::ClosePrinter(OperationResult& result) {
    StartOperation(result);
    DIAG_TRACE(L"Attempting to close printer %s\n", Chars(mPrinterName));
    try {
        Check(Printer()->Close());
        // Set only after the SDK has agreed: a failed close leaves the flag true. mPrinterName is
        // kept on purpose, because EnsurePrinterOpen and the wait after a reset need it to find
        // the same printer again.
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
    // A printer already open is closed first, even when it has the same name. Flag and name change
    // only once the SDK's Open has succeeded, so after a failed attempt the name is still that of
    // the last printer opened.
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
        // Only a printer that was open before can have lost its connection. On a first attempt the
        // same HRESULT is shown as an ordinary open error.
        if (wasOpen && error.Error() == kErrOpenPrn) {
            result.MessageKind = MSGKIND_ERROR;
            result.text.Format(LoadText(IDS_COMMUNICATION_LOST), Chars(name));
        } else {
            ReportError(result, error.Error());
        }
        return kStatusFailure;
    }
}

// After a successful close the printer stays closed when this returns. The next operation that
// calls EnsurePrinterOpen opens it again by its stored name.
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
            // The caller's vector is added to, not replaced, so a caller that polls needs a fresh
            // one each time, as WaitForPrinterInitialization has.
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
        // Check has let success codes other than S_OK through. They count as failure here, without
        // a text, and the three outputs stay untouched.
        if (hr != S_OK) return kStatusFailure;
        // VARIANT_TRUE is -1, so a plain number 1 in the answer reads as off.
        enabled = VariantToI16(*log.get()) == VARIANT_TRUE;
        maxSize = VariantToU32(*size.get());
        folder = dir.get()->vt == VT_BSTR && dir.get()->bstrVal ? CString(dir.get()->bstrVal)
                                                                : CString();
        return kStatusSuccess;
    });
}

// The current settings are read first because the SDK takes folder, size and switch in one call,
// so the values that are not to change have to be handed back. Turning logging off sends folder
// and size as they were read; turning it on first replaces a size out of range and an empty
// folder.
int CTallwindDiagToolPrinterUtils::ApplyLoggingOptions(bool enable, OperationResult& result) {
    StartOperation(result);
    bool enabled = false;
    uint32_t maxSize = 0;
    CString folder;
    if (ReadLoggingOptions(enabled, maxSize, folder, result) != kStatusSuccess)
        return kStatusFailure;

    if (enable) {
        // Both limits are themselves accepted: 64 and 4194304 stay, while 0, 63 or 4194305 becomes
        // 1024.
        if (maxSize < kMinLogSize || maxSize > kMaxLogSize) maxSize = kDefaultLogSize;
        // A folder that is already configured is kept without a test. Otherwise the program's own
        // folder is tried, and then the folder Log files in the root of the Windows drive.
        if (folder.IsEmpty()) {
            folder = AppFolder();
            if (!CTallwindDiagToolApp::IsFolderWritable(folder, L"dt")) {
                CString failed = folder;
                const CString root = WindowsRoot();
                folder = root + CString(L"Log files");
                bool usable = CTallwindDiagToolApp::IsFolderWritable(root, L"dt");
                // A folder created just now is taken as usable. One that was there already has to
                // pass the write test, since its permissions may differ from the root's.
                // GetLastError is read directly after the failed call, before another call can
                // change its value.
                if (usable && !CreateDirectoryW(folder, nullptr))
                    usable = GetLastError() == ERROR_ALREADY_EXISTS &&
                             CTallwindDiagToolApp::IsFolderWritable(folder, L"dt");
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

// The SDK is asked instead of relying on mPrinterOpen, because the connection can drop without
// ClosePrinter having run. If the printer is not open, or the question fails, the last opened name
// is tried again. OpenPrinter leaves its error text in the result, so callers just return failure.
bool CTallwindDiagToolPrinterUtils::EnsurePrinterOpen(OperationResult& result) {
    // Tested before Printer() is used: it would throw on null, and callers run this method outside
    // their own handlers.
    if (!mPrinter.get()) {
        ReportError(result, E_POINTER);
        return false;
    }
    VARIANT_BOOL open = VARIANT_FALSE;
    if (FAILED(Printer()->get_IsOpen(&open)) || open != VARIANT_TRUE)
        OpenPrinter(mPrinterName, result);
    return mPrinterOpen;
}

// A tolerated error returns success but leaves status and condition as the caller had them. A
// caller that passes answered can tell such a kept state from a fresh one; null is accepted by
// those who need not know.
int CTallwindDiagToolPrinterUtils::ReadPrinterStatus(uint32_t& status, uint32_t& condition,
                                                     OperationResult& result, bool* answered) {
    uint32_t rawCondition = 0;
    bool gotState = false;
    const int code = QueryPrinterStatus(status, condition, rawCondition, gotState, result);
    if (answered) *answered = gotState;
    return code;
}

int CTallwindDiagToolPrinterUtils::QueryPrinterStatus(uint32_t& status, uint32_t& condition,
                                                      uint32_t& rawCondition, bool& answered,
                                                      OperationResult& result) {
    StartOperation(result);
    answered = false;
    if (!EnsurePrinterOpen(result)) return kStatusFailure;
    return Guarded(result, [&]() -> int {
        vrk::Variant statusAnswer;
        vrk::Variant conditionAnswer;
        const HRESULT hr = Printer()->GetPrinterStatus(statusAnswer.get(), conditionAnswer.get());
        if (FAILED(hr)) {
            if (!IsToleratedDeviceError(hr, kCmdReadStatus, 0x00)) throw ComError(hr);
            // No state came: the last one stands rather than an empty answer's "Ready".
            ReportError(result, hr);
            return kStatusSuccess;
        }
        answered = true;
        status = static_cast<uint16_t>(VariantToU32(*statusAnswer.get()));
        condition = 0;
        const uint16_t code = static_cast<uint16_t>(VariantToU32(*conditionAnswer.get()));
        rawCondition = code;
        // For status 255 the code is joined to 0x80040000: 0x0503 becomes 0x80040503, and its text
        // goes into the result. This one code also changes the status to 8. For errors condition
        // stays 0 and only rawCondition holds the code. The operation still returns success,
        // because the printer did answer.
        if (status == kPrinterStatusError) {
            const HRESULT printerError = static_cast<HRESULT>(0x80040000u | code);
            ReportError(result, printerError);
            if (printerError == kErrDevOffLine) status = kPrinterStatusOCPInUse;
        } else {
            condition = code;
        }
        return kStatusSuccess;
    });
}

int CTallwindDiagToolPrinterUtils::ReadMediaStatus(MediaStatus& media, OperationResult& result) {
    StartOperation(result);
    if (!EnsurePrinterOpen(result)) return kStatusFailure;
    return Guarded(result, [&]() -> int {
        vrk::Variant paperType;
        vrk::Variant markingMedia;
        vrk::Variant mediaVersion;
        vrk::Variant paperRemaining;
        vrk::Variant ribbonRemaining;
        TolerantRead(result, kCmdReadStatus, 0x40, [&] {
            return Printer()->GetMediaStatus(paperType.get(), markingMedia.get(),
                                             mediaVersion.get(), paperRemaining.get(),
                                             ribbonRemaining.get());
        });
        media.markingMedia = static_cast<uint16_t>(VariantToU32(*markingMedia.get()));
        media.paperType = static_cast<uint16_t>(VariantToU32(*paperType.get()));
        media.ribbonRemaining = VariantToU32(*ribbonRemaining.get());
        media.paperRemaining = VariantToU32(*paperRemaining.get());
        // Remembered for PrintImageJob, which limits the image height by it. An empty answer
        // converts to 0, which counts there as an unknown ribbon, so a media read has to come
        // before the job if the limit is to apply.
        mRibbonType = media.markingMedia;
        return kStatusSuccess;
    });
}

int CTallwindDiagToolPrinterUtils::ReadSensorStatus(HWND window, bool notify, SensorStatus& sensors,
                                                    OperationResult& result) {
    StartOperation(result);
    if (!EnsurePrinterOpen(result)) return kStatusFailure;
    int status = kStatusFailure;
    // Handled here rather than by Guarded for two reasons: the error text is wrapped in the hint
    // to refresh, and the window has to be notified after a failure as well, so control must reach
    // the code below the handler.
    try {
        vrk::Variant answer;
        TolerantRead(result, kCmdReadStatus, 0x80,
                     [&] { return Printer()->GetSensorStatus(answer.get()); });
        Check(VariantToRecord(*answer.get(), sensors));
        // Replaces what the printer sent for this entry as long as the last head temperature mode
        // set was 0. ResetPrinter ends that.
        if (mHeadTempControlOff) sensors.flags[7] = 255;
        status = kStatusSuccess;
    } catch (const ComError& error) {
        result.MessageKind = MSGKIND_ERROR;
        result.text.Format(LoadText(IDS_CLICK_REFRESH), Chars(FormatErrorText(error.Error())));
    }
    // SendMessage returns only after the window has handled the message, so the address of a
    // record on the caller's stack is valid for as long as it is needed. A posted message would
    // leave the window with a dangling pointer.
    if (notify)
        ::SendMessageW(window, WM_SENSOR_STATUS_UPDATE, static_cast<WPARAM>(status),
                       reinterpret_cast<LPARAM>(&sensors));
    return status;
}

int CTallwindDiagToolPrinterUtils::ReadDeviceStatus(CommandStatus& status,
                                                    OperationResult& result) {
    StartOperation(result);
    // No attempt to reopen: a closed printer ends the call at once, with no text and with status
    // untouched. The loops in StageSheet and RunMechanismTest build on that, since they preset
    // bytes[4] and take 0 as finished.
    if (!mPrinterOpen) return kStatusFailure;
    return Guarded(result, [&]() -> int {
        vrk::ComPtr<IQWP> qwp;
        Qwp(qwp);
        vrk::Variant answer;
        TolerantRead(result, kCmdReadStatus, 0x00,
                     [&] { return qwp->ReadStatus(ReadStatusCommand, answer.get()); });
        Check(VariantToRecord(*answer.get(), status));
        return kStatusSuccess;
    });
}

int CTallwindDiagToolPrinterUtils::ReadMatteLevel(uint8_t& level, OperationResult& result) {
    if (!EnsurePrinterOpen(result)) return kStatusFailure;
    return Guarded(result, [&]() -> int {
        vrk::ComPtr<IQWP> qwp;
        Qwp(qwp);
        vrk::Variant answer;
        TolerantRead(result, kCmdDiagGet, kItemMatteLevel,
                     [&] { return qwp->DiagGet(kItemMatteLevel, 0, 0, answer.get()); });
        // Decoded into a local first, so level keeps its old value when the conversion fails.
        uint8_t value = 0;
        if (FAILED(VariantToRecord(*answer.get(), value))) return kStatusFailure;
        level = value;
        return kStatusSuccess;
    });
}

int CTallwindDiagToolPrinterUtils::WriteMatteLevel(uint8_t level, OperationResult& result) {
    StartOperation(result);
    if (!EnsurePrinterOpen(result)) return kStatusFailure;
    return Guarded(result, [&]() -> int {
        vrk::Variant data;
        // Packed before the interface is fetched, so a failed conversion sends nothing to the
        // printer. It is reported as failure without a text.
        if (FAILED(RecordToVariant(level, data.get()))) return kStatusFailure;
        vrk::ComPtr<IQWP> qwp;
        Qwp(qwp);
        Check(qwp->DiagSet(kItemMatteLevel, 0, 0, *data.get()));
        return kStatusSuccess;
    });
}

int CTallwindDiagToolPrinterUtils::ReadErrorHistory(int32_t historyType, PrinterHistory& history,
                                                    OperationResult& result) {
    StartOperation(result);
    // Emptied before the first exit, so that an early return cannot show entries left from an
    // earlier call.
    history = PrinterHistory{};
    if (!EnsurePrinterOpen(result)) return kStatusFailure;
    return Guarded(result, [&]() -> int {
        vrk::ComPtr<IQWP> qwp;
        Qwp(qwp);
        vrk::Variant counters;
        TolerantRead(result, kCmdDiagGet, kItemCounterVals,
                     [&] { return qwp->DiagGet(kItemCounterVals, 0, 0, counters.get()); });
        HRESULT converted = S_OK;
        // An empty answer after a tolerated error skips the conversion: the counters keep their
        // initial values and the error list is still read.
        if (!IsEmptyVariant(*counters.get()))
            converted = VariantToRecord(*counters.get(), history.counters);
        if (FAILED(converted)) return kStatusSuccess;

        vrk::Variant errors, types, planes, printNumbers, ribbonUsed, paperUsed;
        // The kind of history also serves as the subcommand in the tolerance test, so which errors
        // are accepted can depend on the list asked for.
        TolerantRead(result, kCmdErrorHistory, static_cast<uint8_t>(historyType), [&] {
            return Printer()->GetErrorHistory(
                static_cast<ErrorHistoryTypeEnum>(historyType), errors.get(), types.get(),
                planes.get(), printNumbers.get(), ribbonUsed.get(), paperUsed.get());
        });
        // Without an error list there is nothing to pair up. The counters read above are already
        // in place, so this is a success with empty lists.
        if (IsEmptyVariant(*errors.get())) return kStatusSuccess;
        std::vector<uint16_t> errorList;
        std::vector<uint8_t> planeList;
        std::vector<uint32_t> printList, ribbonList, paperList;
        VariantToVector(*errors.get(), errorList);
        VariantToVector(*planes.get(), planeList);
        VariantToVector(*printNumbers.get(), printList);
        VariantToVector(*ribbonUsed.get(), ribbonList);
        VariantToVector(*paperUsed.get(), paperList);
        // The lists are parallel; a list shorter than the error list contributes
        // zeros rather than reading past its end.
        const auto at = [](const auto& list, size_t i) {
            return i < list.size() ? list[i] : typename std::decay_t<decltype(list)>::value_type{};
        };
        for (size_t i = 0; i < errorList.size(); ++i) {
            static constexpr wchar_t kPlaneLetters[] = L"YMCX";
            // Planes 0 to 3 become Y, M, C and X. A missing entry is read as 0xFF and, like other
            // values above 3, becomes a blank.
            const uint8_t plane = i < planeList.size() ? planeList[i] : 0xFF;
            // The five vectors grow together, so index i means the same event in each of them. The
            // error list sets their length: with three errors and only two print numbers, the
            // third event gets print number 0.
            history.errorCodes.push_back(errorList[i]);
            history.planes.push_back(plane < 4 ? kPlaneLetters[plane] : L' ');
            history.printNumbers.push_back(at(printList, i));
            history.ribbonUsed.push_back(at(ribbonList, i));
            history.paperUsed.push_back(at(paperList, i));
        }
        return kStatusSuccess;
    });
}

// The options are bits: 1 clears the three error histories, 2 the print counts, 4 the paper use
// and 8 the cutter count. So 10 sets the print counts and the cutter count to zero and leaves the
// histories alone. With 0 nothing is changed, yet success is reported once the counters could be
// read.
int CTallwindDiagToolPrinterUtils::ClearHistoryAndCounters(uint32_t options,
                                                           OperationResult& result) {
    StartOperation(result);
    if (!EnsurePrinterOpen(result)) return kStatusFailure;
    return Guarded(result, [&]() -> int {
        vrk::ComPtr<IQWP> qwp;
        Qwp(qwp);
        CounterValues counters{};
        vrk::Variant answer;
        // Check rather than TolerantRead, because this record is written back later: an empty
        // answer taken as zeros would wipe the counters that are to be kept. The read comes before
        // the clears, so if it fails nothing has been cleared yet.
        Check(qwp->DiagGet(kItemCounterVals, 0, 0, answer.get()));
        if (FAILED(VariantToRecord(*answer.get(), counters))) {
            result.text = LoadText(IDS_CLEAR_HISTORY_FAILED);
            return kStatusFailure;
        }
        if (options & 1) {
            for (ClearEnum clear :
                 {ClearServiceErrorHistory, ClearUserErrorHistory, ClearInterfaceErrorHistory}) {
                Sleep(kCommandSpacingMs);
                Check(qwp->Clear(clear));
            }
        }
        // Holds for each option bit above the first. The chosen fields become zero and the rest of
        // the record goes back as it was read. If this step fails, histories cleared above are
        // already gone and are not restored.
        if (options > 1) {
            if (options & 8) counters.cutterActuations = 0;
            if (options & 2) {
                counters.printsCompleted = 0;
                counters.printsStarted = 0;
            }
            if (options & 4) counters.paperUseForPrinter = 0;
            vrk::Variant packed;
            if (FAILED(RecordToVariant(counters, packed.get()))) {
                result.text = LoadText(IDS_CLEAR_HISTORY_FAILED);
                return kStatusFailure;
            }
            Sleep(kCommandSpacingMs);
            Check(qwp->DiagSet(kItemCounterVals, 0, 0, *packed.get()));
        }
        result.MessageKind = MSGKIND_SUCCESS;
        result.text = LoadText(IDS_CLEAR_HISTORY_SUCCEEDED);
        return kStatusSuccess;
    });
}

int CTallwindDiagToolPrinterUtils::ReadRegistrationOffsets(OffsetSettings& offsets,
                                                           OperationResult& result) {
    StartOperation(result);
    offsets = OffsetSettings{};
    if (!EnsurePrinterOpen(result)) return kStatusFailure;
    return Guarded(result, [&]() -> int {
        vrk::ComPtr<IQWP> qwp;
        Qwp(qwp);
        vrk::Variant cutter;
        vrk::Variant page;
        TolerantRead(result, kCmdDiagGet, kItemCutterReg,
                     [&] { return qwp->DiagGet(kItemCutterReg, 0, 0, cutter.get()); });
        Sleep(kCommandSpacingMs);
        TolerantRead(result, kCmdDiagGet, kItemHeadRecvrAlign,
                     [&] { return qwp->DiagGet(kItemHeadRecvrAlign, 0, 0, page.get()); });
        Sleep(kCommandSpacingMs);
        // The test stops at the first failure, so a bad cutter answer leaves the page offsets at
        // their initial values. After a tolerated error the result still carries its text; a
        // conversion that fails by itself adds none.
        if (FAILED(VariantToRecord(*cutter.get(), offsets.cutterRegistration)) ||
            FAILED(VariantToRecord(*page.get(), offsets.pageRegistration)))
            return kStatusFailure;
        return kStatusSuccess;
    });
}

int CTallwindDiagToolPrinterUtils::WriteRegistrationOffsets(const OffsetSettings& offsets,
                                                            OperationResult& result) {
    StartOperation(result);
    if (!EnsurePrinterOpen(result)) return kStatusFailure;
    // Tells the handler which of the two writes was refused, since both fail with the same
    // HRESULT. It turns true after the cutter write, so a range error that follows belongs to the
    // page offsets. The cutter offsets written by then stay in the printer.
    bool cutterWritten = false;
    try {
        vrk::ComPtr<IQWP> qwp;
        Qwp(qwp);
        vrk::Variant cutter;
        vrk::Variant page;
        // Both records are packed before the first is sent, so a packing failure changes nothing
        // in the printer.
        if (FAILED(RecordToVariant(offsets.cutterRegistration, cutter.get())) ||
            FAILED(RecordToVariant(offsets.pageRegistration, page.get())))
            return kStatusFailure;
        Check(qwp->DiagSet(kItemCutterReg, 0, 0, *cutter.get()));
        cutterWritten = true;
        Sleep(kCommandSpacingMs);
        Check(qwp->DiagSet(kItemHeadRecvrAlign, 0, 0, *page.get()));
        return kStatusSuccess;
    } catch (const ComError& error) {
        if (error.Error() == kErrInvalidJobParam) {
            result.MessageKind = MSGKIND_ALERT;
            result.text = LoadText(cutterWritten ? IDS_OFFSET_PAGE_OUT_OF_RANGE
                                                 : IDS_OFFSET_CUTTER_OUT_OF_RANGE);
        } else {
            ReportError(result, error.Error());
        }
        return kStatusFailure;
    }
}

int CTallwindDiagToolPrinterUtils::ReadPrinterIdentification(PrinterIDs& ids,
                                                             OperationResult& result) {
    StartOperation(result);
    ids = PrinterIDs{};
    if (!EnsurePrinterOpen(result)) return kStatusFailure;
    return Guarded(result, [&]() -> int {
        vrk::ComPtr<IQWP> qwp;
        Qwp(qwp);
        // The first argument of the item selects the number: 0 for the printer, 1 for the head.
        // The pause comes only before the second read.
        for (uint8_t which : {uint8_t{0}, uint8_t{1}}) {
            if (which) Sleep(kCommandSpacingMs);
            vrk::Variant answer;
            TolerantRead(result, kCmdDiagGet, kItemSerialNumber,
                         [&] { return qwp->DiagGet(kItemSerialNumber, which, 0, answer.get()); });
            uint8_t buffer[kSerialNumberBytes] = {};
            if (FAILED(VariantToRecord(*answer.get(), buffer))) return kStatusFailure;
            (which ? ids.headSerialNumber : ids.printerSerialNumber) = BufferText(buffer);
        }
        Sleep(kCommandSpacingMs);
        vrk::Variant versions;
        TolerantRead(result, kCmdProductId, 0x00,
                     [&] { return Printer()->GetPrinterVersions(versions.get()); });
        std::vector<std::wstring> texts;
        if (FAILED(VariantToVector(*versions.get(), texts))) return kStatusFailure;
        // The order of this table is the rule: entry i of the SDK's answer goes to target i, so
        // moving a line would show versions under the wrong names. A shorter answer leaves the
        // remaining texts at their initial values, and extra entries are ignored.
        CString* const targets[] = {&ids.feeVersion,
                                    &ids.dspVersion,
                                    &ids.engineVersion,
                                    &ids.systemInterfaceVersion,
                                    &ids.headLoadControllerVersion,
                                    &ids.resetControllerVersion};
        for (size_t i = 0; i < std::size(targets) && i < texts.size(); ++i) *targets[i] = texts[i];
        return kStatusSuccess;
    });
}

int CTallwindDiagToolPrinterUtils::WriteSerialNumber(const CString& serial,
                                                     OperationResult& result) {
    StartOperation(result);
    if (!EnsurePrinterOpen(result)) return kStatusFailure;
    // The limit counts bytes as well as characters, because a character may need two bytes in the
    // narrow text: 40 such characters make 80 bytes and are refused, although 40 is below 63.
    // Exactly 63 single-byte characters still fit.
    const std::string narrow = WideToNarrowString(serial.str());
    // The printer keeps at least one zero byte after the number.
    if (serial.IsEmpty() || serial.GetLength() > 63 || narrow.size() > kSerialNumberBytes - 1) {
        ReportError(result, kErrInvalidSerialNumber);
        return kStatusFailure;
    }
    return Guarded(result, [&]() -> int {
        // All 64 bytes are sent whatever the length of the number, so zeros cover the tail of a
        // longer old one.
        std::vector<uint8_t> bytes(kSerialNumberBytes, 0);
        std::copy(narrow.begin(), narrow.end(), bytes.begin());
        vrk::Variant data;
        if (FAILED(VectorToVariant(bytes, data.get()))) return kStatusFailure;
        vrk::ComPtr<IQWP> qwp;
        Qwp(qwp);
        Check(qwp->DiagSet(kItemSerialNumber, 0, 0, *data.get()));
        // Done only after the printer took the number. From now on a reopening, or the search
        // after a reset, looks for the printer under its new serial number.
        mPrinterName = serial;
        result.MessageKind = MSGKIND_SUCCESS;
        result.text.Format(LoadText(IDS_SERIAL_NUMBER_CHANGED), Chars(serial));
        return kStatusSuccess;
    });
}

int CTallwindDiagToolPrinterUtils::EjectAndCut(OperationResult& result) {
    StartOperation(result);
    if (!EnsurePrinterOpen(result)) return kStatusFailure;
    return Guarded(result, [&]() -> int {
        vrk::ComPtr<IQWP> qwp;
        Qwp(qwp);
        // The command carries no data, so an empty VARIANT is passed. Success means that the
        // command was accepted; nothing here waits for the cut.
        vrk::Variant none;
        Check(qwp->DiagSet(kItemEjectAndCut, 0, 0, *none.get()));
        return kStatusSuccess;
    });
}

int CTallwindDiagToolPrinterUtils::SetHeadTemperatureMode(int32_t mode, OperationResult& result) {
    StartOperation(result);
    if (!EnsurePrinterOpen(result)) return kStatusFailure;
    return Guarded(result, [&]() -> int {
        vrk::ComPtr<IQWP> qwp;
        Qwp(qwp);
        vrk::Variant none;
        Check(qwp->DiagSet(kItemHeadHeatingMode, static_cast<unsigned char>(mode), 0, *none.get()));
        // Noted only after the mode was accepted: a refused command throws before this line and
        // leaves the flag alone. With mode 0, ReadSensorStatus reports 255 in flags[7] from now
        // on; setting another mode ends that.
        mHeadTempControlOff = mode == 0;
        return kStatusSuccess;
    });
}

namespace {

constexpr HRESULT kErrJobAlreadyBegan = static_cast<HRESULT>(0x80049405);
constexpr HRESULT kErrJobAlreadyOpen = static_cast<HRESULT>(0x80040105);
// Heights in pixels. The limits themselves are allowed: on a narrow ribbon 1500 and 3024 print,
// while 1499 and 3025 are refused.
constexpr int32_t kMinImageHeight = 1500;
constexpr int32_t kNarrowRibbonMaxHeight = 3024;
constexpr int32_t kWideRibbonMaxHeight = 3624;
constexpr int32_t kJobStatusError = 3;
constexpr short kItemStageMedia = 0x1A;
constexpr DWORD kStatusPollMs = 500;
constexpr DWORD kMechanismTimeoutMs = 30000;

// C:\Scans\a.bmp gives a.bmp; a name without a backslash comes back unchanged. A forward slash is
// not taken as a separator.
CString FileNamePart(const CString& path) {
    const std::wstring& text = path.str();
    const auto slash = text.find_last_of(L'\\');
    return CString(slash == std::wstring::npos ? text : text.substr(slash + 1));
}

short VariantToShort(const VARIANT& v) {
    return VariantToI16(v);
}

}  // namespace

// PrintImageJob may run this twice, so the media settings are sent again along with the second
// BeginJob. The first refused call throws, and jobId is written by BeginJob alone.
void CTallwindDiagToolPrinterUtils::StartJob(const PrintJobRecord& job, long& jobId) {
    Check(Printer()->put_MarkingMedia(static_cast<MarkingMediaEnum>(job.markingMedia)));
    Check(Printer()->put_PaperType(static_cast<PaperTypeEnum>(job.paperType)));
    Check(Printer()->put_Lamguard(static_cast<VARIANT_BOOL>(job.lamination)));
    Check(Printer()->BeginJob(JobPrint, &jobId));
}

int CTallwindDiagToolPrinterUtils::PrintImageJob(PrintJobRecord& job, OperationResult& result) {
    StartOperation(result);
    // Stays -1 until BeginJob has delivered a number. After that the number is kept, even when a
    // later step fails and the job is cancelled.
    job.jobId = -1;
    if (!EnsurePrinterOpen(result)) return kStatusFailure;

    const CString name = FileNamePart(job.fileName);
    if (job.imageHeight < kMinImageHeight) {
        result.text.Format(LoadText(IDS_IMAGE_HEIGHT_TOO_SMALL), Chars(name),
                           static_cast<unsigned>(kMinImageHeight));
        return kStatusFailure;
    }
    // The type comes from the last ReadMediaStatus and is not read anew. For an image 3200 pixels
    // high, type 1 or 2 refuses the job, 3 or 4 prints it, and 0 or 255 shows a notice and goes
    // on.
    const bool narrowRibbon = mRibbonType == 1 || mRibbonType == 2;
    const bool wideRibbon = mRibbonType == 3 || mRibbonType == 4;
    if ((narrowRibbon && job.imageHeight > kNarrowRibbonMaxHeight) ||
        (wideRibbon && job.imageHeight > kWideRibbonMaxHeight)) {
        result.text.Format(LoadText(IDS_IMAGE_HEIGHT_TOO_LARGE), Chars(name));
        return kStatusFailure;
    }
    if (job.imageHeight > kNarrowRibbonMaxHeight && (mRibbonType == 0 || mRibbonType == 255)) {
        result.MessageKind = MSGKIND_INFO;
        result.text.Format(LoadText(IDS_IMAGE_HEIGHT_RIBBON_UNKNOWN), Chars(name));
        // SendMessage waits until the window has handled the notice, and only then is result
        // cleared for the job's own outcome. Without a main window the notice is dropped and the
        // job still starts.
        if (CWnd* main = AfxGetMainWnd())
            main->SendMessage(WM_SHOW_MESSAGE, 1, reinterpret_cast<LPARAM>(&result));
        StartOperation(result);
    }

    bool bandsFailed = false;
    try {
        long jobId = -1;
        try {
            StartJob(job, jobId);
        } catch (const ComError& error) {
            // Other errors are passed on, and so is a failure of the cancel or of the second
            // start: thrown inside this handler, they reach the outer one. There is therefore one
            // retry at most.
            if (error.Error() != kErrJobAlreadyBegan && error.Error() != kErrJobAlreadyOpen) throw;
            // A job an earlier run left open: cancel it and start once more.
            Check(Printer()->CancelJob(CancelCurrentJob, 0));
            Sleep(1000);
            StartJob(job, jobId);
        }
        job.jobId = static_cast<int32_t>(jobId);

        Check(Printer()->put_Mirroring(static_cast<VARIANT_BOOL>(job.mirroring)));
        Check(Printer()->put_Rotation(static_cast<RotationEnum>(job.rotation)));
        Check(Printer()->put_Sharpening(static_cast<short>(job.sharpening)));
        Check(Printer()->put_PrintCopies(static_cast<short>(job.copies)));
        Check(Printer()->SetImageSizePixels(job.imageWidth, job.imageHeight));
        Check(Printer()->SetImageOffsetPixels(job.offsetX, job.offsetY));

        vrk::Variant cuts;
        // VARIANT_TRUE is -1, so the 16-bit flag has to be 0xFFFF; a flag of 1 sends no cut list.
        // SetCutList is called in either case, with an empty VARIANT when there are no cuts to
        // pass.
        if (job.useCutList == static_cast<uint16_t>(VARIANT_TRUE) && !job.cutList.empty() &&
            FAILED(VectorToVariant(job.cutList, cuts.get())))
            VariantClear(cuts.get());
        Check(Printer()->SetCutList(*cuts.get()));
        Check(Printer()->BeginPage(job.pageWidth, job.pageHeight));
        if (SendImageBands(job.imagePlanes, job.imageWidth, job.imageHeight, result) !=
            kStatusSuccess) {
            // SendImageBands has already put its text in the result, and this flag keeps the
            // handler from replacing it with the one for E_FAIL. The throw serves only to reach
            // the shared cancel step.
            bandsFailed = true;
            throw ComError(E_FAIL);
        }
        Check(Printer()->EndPage());
        Check(Printer()->EndJob());
        return kStatusSuccess;
    } catch (const ComError& error) {
        if (!bandsFailed) ReportError(result, error.Error());
        // The pointer is tested directly, because Printer() would throw out of this handler on
        // null. The HRESULT of the cancel is ignored, so the error that stopped the job stays the
        // one reported.
        if (mPrinter.get()) mPrinter->CancelJob(CancelCurrentJob, 0);
        return kStatusFailure;
    }
}

int CTallwindDiagToolPrinterUtils::SendImageBands(const VARIANT& planes, int32_t width,
                                                  int32_t height, OperationResult& result) {
    const auto fail = [&] {
        result.MessageKind = MSGKIND_ERROR;
        result.text = LoadText(IDS_SEND_IMAGE_FAILED);
        return kStatusFailure;
    };
    // The band geometry comes from the SDK's answers; every band is checked
    // against the planes actually held before a byte of it is read.
    SAFEARRAY* array = IsVariantArrayOf(planes, VT_UI1) ? GetVariantArray(planes) : nullptr;
    if (!array || width <= 0 || height <= 0 || SafeArrayGetDim(array) != 1 ||
        SafeArrayGetElemsize(array) != 1)
        return fail();
    // The bounds start as an empty range, so if the calls below fail, available becomes 0 and the
    // size test refuses the array.
    LONG lower = 0;
    LONG upper = -1;
    SafeArrayGetLBound(array, 1, &lower);
    SafeArrayGetUBound(array, 1, &upper);
    const uint64_t available = upper >= lower ? static_cast<uint64_t>(upper - lower) + 1 : 0;
    // The three planes lie one after another with one byte per pixel. An image of 1000 by 1500 has
    // planes of 1500000 bytes, so the array must hold at least 4500000. Multiplying in 64 bits
    // keeps a large width and height from overflowing.
    const uint64_t planeSize = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    if (available < planeSize * 3) return fail();

    void* raw = nullptr;
    if (FAILED(SafeArrayAccessData(array, &raw))) return fail();
    const auto* data = static_cast<const uint8_t*>(raw);
    int status = kStatusFailure;
    try {
        vrk::Variant band, plane, lineCount, lineOffset, done;
        // This first call has no image data to deliver yet; it asks which plane, line count and
        // line offset the SDK wants. Each call in the loop delivers the band requested last and
        // receives the next request in the same variables, until done is no longer 0.
        Check(Printer()->SendBand(*band.get(), plane.get(), lineCount.get(), lineOffset.get(),
                                  done.get()));
        do {
            const int64_t planeIndex = VariantToShort(*plane.get());
            const int64_t lines = static_cast<int32_t>(VariantToU32(*lineCount.get()));
            const int64_t offset = static_cast<int32_t>(VariantToU32(*lineOffset.get()));
            // The 32-bit casts above turn negative answers back into negative numbers, which are
            // refused here, and the 64-bit sum cannot wrap. With a height of 1500, 10 lines at
            // offset 1490 pass and 11 do not.
            if (planeIndex < 0 || planeIndex > 2 || lines < 0 || offset < 0 ||
                offset + lines > height)
                throw ComError(E_UNEXPECTED);
            // For 1000 by 1500 pixels, plane 1 at line offset 100 starts at byte 1 * 1500000 + 100
            // * 1000 = 1600000.
            const uint8_t* first = data + planeIndex * planeSize + offset * width;
            VariantClear(band.get());
            if (FAILED(VectorToVariant(first, first + lines * width, band.get())))
                throw ComError(E_OUTOFMEMORY);
            Check(Printer()->SendBand(*band.get(), plane.get(), lineCount.get(), lineOffset.get(),
                                      done.get()));
        } while (VariantToShort(*done.get()) == 0);
        status = kStatusSuccess;
    } catch (const ComError&) {
        // The SDK's own error is not shown: each ComError in the loop ends in the one text about
        // sending the image. Control falls through instead of returning, because the array would
        // stay locked without the SafeArrayUnaccessData call below.
        fail();
    }
    SafeArrayUnaccessData(array);
    return status;
}

int CTallwindDiagToolPrinterUtils::CancelPrintJob(const CancelJobParams& params,
                                                  OperationResult& result) {
    StartOperation(result);
    return Guarded(result, [&]() -> int {
        // EnsurePrinterOpen is not called first, so a cancel does not reopen a printer that is
        // closed. An error the SDK returns becomes the text.
        Check(Printer()->CancelJob(static_cast<CancelTypeEnum>(params.cancelType), params.jobId));
        return kStatusSuccess;
    });
}

int CTallwindDiagToolPrinterUtils::SendJobFile(const CString& file, int32_t& jobId,
                                               OperationResult& result) {
    StartOperation(result);
    // Tells the caller that no job exists. The real number replaces it only after the SDK call has
    // succeeded; StartTestPrint does the same.
    jobId = -1;
    if (!EnsurePrinterOpen(result)) return kStatusFailure;
    return Guarded(result, [&]() -> int {
        const vrk::Bstr path = WideStringToBstr(file.str());
        long id = -1;
        Check(Printer()->SendLexantoFile(path.get(), &id));
        jobId = static_cast<int32_t>(id);
        return kStatusSuccess;
    });
}

int CTallwindDiagToolPrinterUtils::StartTestPrint(int32_t testPrintId, int32_t copies,
                                                  int32_t& jobId, OperationResult& result) {
    StartOperation(result);
    jobId = -1;
    if (!EnsurePrinterOpen(result)) return kStatusFailure;
    return Guarded(result, [&]() -> int {
        vrk::ComPtr<IQWP> qwp;
        Qwp(qwp);
        long id = -1;
        Check(qwp->TestPrint(testPrintId, copies, &id));
        jobId = static_cast<int32_t>(id);
        return kStatusSuccess;
    });
}

int CTallwindDiagToolPrinterUtils::GetJobStatus(PrintJobRecord& job, OperationResult& result) {
    StartOperation(result);
    if (!EnsurePrinterOpen(result)) return kStatusFailure;
    return Guarded(result, [&]() -> int {
        vrk::Variant status, pagePrinting, copyPrinting, copiesPrinted, condition;
        Check(Printer()->GetJobStatus(job.jobId, status.get(), pagePrinting.get(),
                                      copyPrinting.get(), copiesPrinted.get(), condition.get()));
        job.jobStatus = VariantToShort(*status.get());
        DIAG_TRACE(L"GetJobStatus: Printing progress for job %u is %u\n",
                   static_cast<unsigned>(job.jobId), static_cast<unsigned>(job.jobStatus));
        job.copyPrinting = static_cast<uint16_t>(VariantToShort(*copyPrinting.get()));
        // The query succeeded but the job itself failed. The low 16 bits of the condition are
        // joined to 0x80040000, as in QueryPrinterStatus, to get the printer's error text. By now
        // job holds the new status, so the caller can read it despite the failure.
        if (job.jobStatus == kJobStatusError) {
            ReportError(result, static_cast<HRESULT>(0x80040000u |
                                                     (VariantToU32(*condition.get()) & 0xFFFF)));
            return kStatusFailure;
        }
        return kStatusSuccess;
    });
}

int CTallwindDiagToolPrinterUtils::StageSheet(const StageMediaParams& params,
                                              OperationResult& result) {
    StartOperation(result);
    if (!EnsurePrinterOpen(result)) return kStatusFailure;
    try {
        vrk::Variant data;
        if (FAILED(RecordToVariant(params, data.get()))) return kStatusFailure;
        vrk::ComPtr<IQWP> qwp;
        Qwp(qwp);
        Check(qwp->DiagSet(kItemStageMedia, 0, 0, *data.get()));
    } catch (const ComError& error) {
        ReportError(result, error.Error());
        return kStatusFailure;
    }
    const DWORD start = GetTickCount();
    Sleep(50);
    CommandStatus status{};
    // Preset to busy: if ReadDeviceStatus returns before it has an answer, the byte keeps this
    // value and the loop goes on to its time limit. A zero here would be taken as finished.
    status.bytes[4] = 1;
    for (;;) {
        // Keeps errors of single polls out of result, which is to hold only the final outcome.
        OperationResult scratch;
        ReadDeviceStatus(status, scratch);
        if (status.bytes[4] == 0) return kStatusSuccess;
        // The unsigned difference stays right when the tick counter wraps after about 49.7 days:
        // from 0xFFFFFF00 to 0x00000100 it gives 512 ms. The status is tested first, so a finish
        // seen in the last pass still counts.
        if (GetTickCount() - start > kMechanismTimeoutMs) {
            result.text = LoadText(IDS_TIMEOUT);
            return kStatusFailure;
        }
        Sleep(kStatusPollMs);
    }
}

namespace {

constexpr DWORD kInitTimeoutMs = 180000;
constexpr DWORD kFirmwareTimeoutMs = 600000;
constexpr uint32_t kPrinterStatusIdle = 0;
constexpr uint32_t kPrinterStatusInitializing = 1;
constexpr HRESULT kErrDeviceNotResponding = static_cast<HRESULT>(0x80048002);
constexpr short kItemMotorControl = 2;
constexpr short kItemCutTest = 0x1D;

// One cut may take this long: the paper travel of one cut at 300 dots per inch
// plus the cutter's own time.
DWORD CutTestTimePerCut(int16_t cutSize) {
    // The integer division drops the part of an inch: a size of 1200 gives (4 - 1) * 300 + 3000 =
    // 3900 ms, 1199 gives 3600 ms, and a positive size below 300 gives 2700 ms.
    return static_cast<DWORD>((cutSize / 300 - 1) * 300 + 3000);
}

// The wait cursor for the length of a scope.
class WaitCursorScope {
  public:
    WaitCursorScope() { AfxEnableWaitCursor(true); }
    ~WaitCursorScope() { AfxEnableWaitCursor(false); }
    // A copy would switch the wait cursor off a second time. The destructor takes care of each
    // return and exception in the scope.
    WaitCursorScope(const WaitCursorScope&) = delete;
    WaitCursorScope& operator=(const WaitCursorScope&) = delete;
};

HWND MainWindow() {
    CWnd* main = AfxGetMainWnd();
    return main ? main->GetSafeHwnd() : nullptr;
}

// The two parameters go out with the motor command, and completion selects how RunMechanismTest
// recognises the end. For a ribbon panel test, param2 is also the sensor value it waits for.
struct MechanismTest {
    uint8_t param1;
    uint8_t param2;
    enum Completion { kCommandStatus, kRibbonPanel, kParked, kNone } completion;
};

// The test number is the index into the table, so inserting a line renumbers the tests after it.
// Number 15, for example, gives {5, 2, kRibbonPanel}: parameters 5 and 2 are sent, and the test is
// over when flags[4] reads 2.
MechanismTest LookUpMechanismTest(int32_t testId) {
    static constexpr MechanismTest kTable[] = {
        {0, 0, MechanismTest::kCommandStatus}, {0, 1, MechanismTest::kCommandStatus},
        {0, 2, MechanismTest::kCommandStatus}, {1, 0, MechanismTest::kCommandStatus},
        {1, 1, MechanismTest::kCommandStatus}, {1, 2, MechanismTest::kCommandStatus},
        {1, 3, MechanismTest::kCommandStatus}, {2, 0, MechanismTest::kCommandStatus},
        {3, 0, MechanismTest::kCommandStatus}, {3, 1, MechanismTest::kCommandStatus},
        {4, 0, MechanismTest::kCommandStatus}, {4, 1, MechanismTest::kCommandStatus},
        {4, 2, MechanismTest::kCommandStatus}, {5, 0, MechanismTest::kRibbonPanel},
        {5, 1, MechanismTest::kRibbonPanel},   {5, 2, MechanismTest::kRibbonPanel},
        {5, 3, MechanismTest::kRibbonPanel},   {6, 0, MechanismTest::kCommandStatus},
        {6, 1, MechanismTest::kCommandStatus}, {7, 0, MechanismTest::kCommandStatus},
        {7, 1, MechanismTest::kCommandStatus}, {8, 0, MechanismTest::kCommandStatus},
        {8, 1, MechanismTest::kCommandStatus}, {9, 0, MechanismTest::kParked},
    };
    if (testId < 0 || testId >= static_cast<int32_t>(std::size(kTable)))
        return {0, 0, MechanismTest::kNone};
    return kTable[testId];
}

}  // namespace

int CTallwindDiagToolPrinterUtils::ResetPrinter(OperationResult& result, bool updateSensors) {
    StartOperation(result);
    int status = kStatusFailure;
    try {
        Check(Printer()->Reset());
        status = WaitForPrinterInitialization(result, updateSensors, false);
    } catch (const ComError& error) {
        ReportError(result, error.Error());
    }
    // Cleared only after the wait, so sensor reads during it still show 255 in flags[7]. Later
    // reads show what the printer sends.
    mHeadTempControlOff = false;
    return status;
}

// Waits in two phases, each with its own limit of 180 seconds: first for the printer to go away,
// then for it to come back and report idle. Without the first phase, a printer that has not yet
// begun its reset could still report idle and end the wait too early.
int CTallwindDiagToolPrinterUtils::WaitForPrinterInitialization(OperationResult& result,
                                                                bool updateSensors,
                                                                bool afterFirmwareUpdate) {
    StartOperation(result);
    WaitCursorScope waitCursor;
    if (afterFirmwareUpdate) updateSensors = false;
    // A failed sensor read goes to the trace only, as it must not end the wait. The main window
    // gets the values through ReadSensorStatus.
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
                // Asked before the status query, which goes through EnsurePrinterOpen: that would
                // try to reopen a printer that has just dropped out, and the sign of the reset
                // would be missed.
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
                if (answered && status == kPrinterStatusInitializing) {
                    DIAG_TRACE(L"Printer is initializing.\n");
                    break;
                }
                // A printer that stops answering is going into its reset too.
                if (answered && status == kPrinterStatusError &&
                    (0x80040000u | rawCondition) ==
                        static_cast<uint32_t>(kErrDeviceNotResponding)) {
                    // Reached through rawCondition, because condition is 0 whenever the status is
                    // 255. A raw value of 0x8002 gives 0x80048002, the code compared with above.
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
            // Set back to a value other than idle in each pass, so the loop can end only on a
            // status read in that same pass. Passes that list printers or reopen one do not read
            // it.
            status = 1;
            if (!seen) {
                DIAG_TRACE(L"Waiting for printer to return...\n");
                std::vector<CString> printers;
                OperationResult scratch;
                // Listing closes the printer first, so the branch below usually finds it closed
                // and opens it again. Only the name of the printer opened last counts; others that
                // are listed are just traced. Once seen, the printer is not searched for again.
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
                // After an attempt to reopen, the next pass skips the 1500 ms pause, so the first
                // status query follows at once.
                noSleep = true;
            } else if (seen) {
                noSleep = false;
                vrk::Variant statusAnswer;
                vrk::Variant conditionAnswer;
                // Tolerated errors get no exception here: a failed status call ends the wait with
                // its text.
                Check(Printer()->GetPrinterStatus(statusAnswer.get(), conditionAnswer.get()));
                status = VariantToU32(*statusAnswer.get());
                const uint32_t condition = VariantToU32(*conditionAnswer.get()) & 0xFFFF;
                DIAG_TRACE(L"Printer reset status = %u\n", status);
                if (HWND main = MainWindow())
                    ::SendMessageW(main, WM_PRINTER_STATUS_UPDATE, kStatusFailure,
                                   reinterpret_cast<LPARAM>(&status));
                if (status == kPrinterStatusError) {
                    const HRESULT printerError = static_cast<HRESULT>(0x80040000u | condition);
                    // After a firmware update, an error that IsFatalDeviceError does not count as
                    // fatal is only shown. The status is still 255, so the loop goes on until the
                    // printer is idle or time runs out. After a plain reset, the first printer
                    // error ends the wait.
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
        } while (status != kPrinterStatusIdle);
        return kStatusSuccess;
    });
}

int CTallwindDiagToolPrinterUtils::RunMechanismTest(HWND window, bool notify, int32_t testId,
                                                    OperationResult& result) {
    StartOperation(result);
    if (!EnsurePrinterOpen(result)) return kStatusFailure;
    const MechanismTest test = LookUpMechanismTest(testId);
    DWORD start = 0;
    try {
        vrk::ComPtr<IQWP> qwp;
        Qwp(qwp);
        vrk::Variant none;
        Check(qwp->DiagSet(kItemMotorControl, test.param1, test.param2, *none.get()));
        // Taken after the command was accepted, so the 30 seconds are not used up by sending it.
        start = GetTickCount();
    } catch (const ComError& error) {
        ReportError(result, error.Error());
        return kStatusFailure;
    }

    if (test.completion == MechanismTest::kCommandStatus) {
        Sleep(50);
        for (;;) {
            // Made anew in each pass with bytes[4] set to busy, so a pass without an answer counts
            // as still running.
            CommandStatus status{};
            status.bytes[4] = 1;
            OperationResult scratch;
            ReadDeviceStatus(status, scratch);
            if (status.bytes[4] == 0) return kStatusSuccess;
            if (GetTickCount() - start > kMechanismTimeoutMs) {
                result.text = LoadText(IDS_TIMEOUT);
                return kStatusFailure;
            }
            Sleep(kStatusPollMs);
        }
    }

    // Gives the movement time to begin. Without the pause, a value of 3 in flags[5] from before
    // the command could pass for the end of the test.
    if (test.completion == MechanismTest::kParked) Sleep(1000);
    for (;;) {
        Sleep(kStatusPollMs);
        SensorStatus sensors{};
        OperationResult scratch;
        const bool read = ReadSensorStatus(window, notify, sensors, scratch) == kStatusSuccess;
        if (!scratch.text.IsEmpty())
            if (HWND main = MainWindow())
                ::SendMessageW(main, WM_SHOW_MESSAGE, 1, reinterpret_cast<LPARAM>(&scratch));
        DIAG_TRACE(L"ribbonUnderHead: %i\n", static_cast<int>(sensors.flags[4]));
        // The read must have succeeded as well: the record starts as zeros, and a failed read
        // would otherwise satisfy test 13, which waits for flags[4] to be 0.
        const bool done =
            read &&
            ((test.completion == MechanismTest::kRibbonPanel && sensors.flags[4] == test.param2) ||
             (test.completion == MechanismTest::kParked && sensors.flags[5] == 3));
        if (done) return kStatusSuccess;
        if (GetTickCount() - start > kMechanismTimeoutMs) {
            result.text = LoadText(IDS_TIMEOUT);
            return kStatusFailure;
        }
    }
}

int CTallwindDiagToolPrinterUtils::UpdateFirmwareAndWait(const CString& path,
                                                         OperationResult& result) {
    StartOperation(result);
    if (!EnsurePrinterOpen(result)) return kStatusFailure;
    const vrk::Bstr file = WideStringToBstr(path.str());
    // Only a fatal error ends the update here; after other failures the polling below decides.
    // Printer() is used without a handler in this method, because EnsurePrinterOpen has already
    // ruled out the null that makes it throw.
    if (const HRESULT hr = Printer()->UpdateFirmware(file.get());
        FAILED(hr) && IsFatalDeviceError(hr)) {
        ReportError(result, hr);
        return kStatusFailure;
    }
    const DWORD start = GetTickCount();
    for (;;) {
        Sleep(1000);
        CommandStatus status{};
        // Any value but 0 means busy here, so a pass without a decoded answer does not look
        // finished.
        status.bytes[4] = 2;
        vrk::Variant answer;
        HRESULT hr = S_OK;
        vrk::ComPtr<IQWP> qwp;
        hr = Printer()->get_QWPInterface(qwp.put());
        if (SUCCEEDED(hr) && qwp.get())
            hr = qwp->ReadStatus(ReadStatusCommand, answer.get());
        else if (SUCCEEDED(hr))
            hr = E_POINTER;
        // Decoded even when the call failed, because the busy byte takes part in judging the error
        // below. The type test keeps an empty answer away from the conversion.
        if (IsVariantArrayOf(*answer.get(), VT_UI1)) VariantToRecord(*answer.get(), status);
        if (FAILED(hr)) {
            // Silence counts as the end of the command. It does not mean that the printer is ready
            // again; waiting for that is the work of WaitForPrinterInitialization.
            if (hr == kErrDeviceNotResponding) {
                DIAG_TRACE(L"Printer is not responding - assume UpdateFW command has completed.\n");
                return kStatusSuccess;
            }
            // With bytes[4] at 0, a fatal error is a failure, while another error falls through to
            // the success below. As long as the byte is not 0, errors are passed over and the
            // polling goes on, for up to 600 seconds.
            if (status.bytes[4] == 0 && IsFatalDeviceError(hr)) {
                ReportError(result, hr);
                return kStatusFailure;
            }
        }
        if (status.bytes[4] == 0) {
            DIAG_TRACE(L"UpdateFW command has completed.\n");
            return kStatusSuccess;
        }
        if (GetTickCount() - start >= kFirmwareTimeoutMs) {
            result.text = LoadText(IDS_TIMEOUT);
            return kStatusFailure;
        }
    }
}

int CTallwindDiagToolPrinterUtils::RunCutTest(HWND window, bool notify, const CutTestParams& params,
                                              OperationResult& result) {
    StartOperation(result);
    if (!EnsurePrinterOpen(result)) return kStatusFailure;
    try {
        const uint32_t repeats = static_cast<uint32_t>(params.repeats);
        const uint16_t cutSize = static_cast<uint16_t>(params.cutSize);
        // Six bytes, low byte first: four for the repeats and two for the size. 258 repeats of
        // size 1200 are sent as 02 01 00 00 B0 04.
        const std::vector<uint8_t> bytes{
            static_cast<uint8_t>(repeats),       static_cast<uint8_t>(repeats >> 8),
            static_cast<uint8_t>(repeats >> 16), static_cast<uint8_t>(repeats >> 24),
            static_cast<uint8_t>(cutSize),       static_cast<uint8_t>(cutSize >> 8)};
        vrk::Variant data;
        if (FAILED(VectorToVariant(bytes, data.get()))) return kStatusFailure;
        vrk::ComPtr<IQWP> qwp;
        Qwp(qwp);
        Check(qwp->DiagSet(kItemCutTest, 0, 0, *data.get()));
    } catch (const ComError& error) {
        ReportError(result, error.Error());
        return kStatusFailure;
    }

    const DWORD perCut = CutTestTimePerCut(params.cutSize);
    // Ten cuts of size 1200 may take 39000 ms in all, with at most 3900 ms from one to the next.
    // The max keeps a negative count from turning into a huge unsigned number.
    const DWORD total = perCut * static_cast<DWORD>(std::max(params.repeats, 0));
    Sleep(50);
    const DWORD start = GetTickCount();
    DWORD lastCut = start;
    int32_t cuts = 0;
    SensorStatus sensors{};
    OperationResult scratch;
    ReadSensorStatus(window, notify, sensors, scratch);
    // The position before the loop is the base for spotting the first cut, so this read has to
    // come first. Its errors go to scratch and do not end the test.
    uint8_t cutterBits = sensors.flags[2] & 0x03;
    for (;;) {
        Sleep(200);
        // This poll uses result itself. ReadSensorStatus clears it at the start of each call, so a
        // text found at the end of the pass comes from this read, tolerated errors included.
        const bool read = ReadSensorStatus(window, notify, sensors, result) == kStatusSuccess;
        const uint8_t bits = sensors.flags[2] & 0x03;
        // A cut turns both cutter sensors over in the same pass.
        if (read && ((bits ^ cutterBits) & 0x03) == 0x03) {
            // From 01 to 10 both bits change (01 ^ 10 = 11), which counts as a cut. A reading of
            // 11 in between differs in one bit only and leaves cutterBits at 01, so the following
            // 10 is still counted, once.
            cutterBits = bits;
            ++cuts;
            lastCut = GetTickCount();
            MediaStatus media{};
            // A separate result, so a failed media read is passed to the main window as a status
            // but does not end the cut test.
            OperationResult mediaResult;
            const int mediaStatus = ReadMediaStatus(media, mediaResult);
            if (HWND main = MainWindow())
                ::SendMessageW(main, WM_MEDIA_STATUS_UPDATE, static_cast<WPARAM>(mediaStatus),
                               reinterpret_cast<LPARAM>(&media));
        }
        const DWORD now = GetTickCount();
        DIAG_TRACE(L"Cut test timeout per cut is %u\n Last cut E.T. =     %u\n", perCut,
                   now - lastCut);
        DIAG_TRACE(L"Cut test timeout is %u\n Current E.T. =     %u\n Cut count =        %i\n",
                   total, now - start, cuts);
        // Tested before the time limits and the error text, so the last cut counts even if it
        // comes late. With no repeats asked for, the test ends here in the first pass.
        if (cuts >= params.repeats) return kStatusSuccess;
        // Two limits apply: the total for the whole run, and the time since the last cut, which
        // notices a stuck cutter long before the total is used up.
        if (now - start > total || now - lastCut > perCut) {
            result.MessageKind = MSGKIND_ERROR;
            result.text = LoadText(IDS_TIMEOUT);
            return kStatusFailure;
        }
        if (!result.text.IsEmpty()) return kStatusFailure;
    }
}
