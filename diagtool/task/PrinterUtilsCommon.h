// What the files of the printer operations share: their status codes, the
// printer's command items and answers, and the frame every operation runs its SDK
// calls in. Only those files include it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <utility>

#include "app/ErrorTexts.h"
#include "app/Texts.h"
#include "platform/afx/afx.h"
#include "task/DeviceErrors.h"
#include "task/SdkCodes.h"
#include "task/TallwindDiagToolPrinterUtils.h"
#include "task/TaskRecords.h"

namespace printer_utils {

constexpr uint32_t kStatusSuccess = 0;
constexpr uint32_t kStatusFailure = 1;

constexpr DWORD kCommandSpacingMs = 5;
constexpr DWORD kStatusPollMs = 500;
constexpr DWORD kMechanismTimeoutMs = 30000;

constexpr HRESULT kErrDeviceNotResponding = SdkError(TWPM380ErrDeviceNotResponding);

// Items of the QWP diagnostic commands and what is cleared.
enum : short {
    kItemSerialNumber = 1,
    kItemMotorControl = 2,
    kItemHeadHeatingMode = 3,
    kItemCounterVals = 4,
    kItemCutterReg = 0x17,
    kItemStageMedia = 0x1A,
    kItemEjectAndCut = 0x1C,
    kItemCutTest = 0x1D,
    kItemHeadRecvrAlign = 0x21,
    kItemMatteLevel = 0x24,
};
enum : uint8_t {
    kCmdReadStatus = 0x06,
    kCmdErrorHistory = 0x0C,
    kCmdProductId = 0x13,
    kCmdDiagGet = 0x81
};

// Every SDK call goes through this: a failure HRESULT becomes an error that the
// operation's handler turns into its text.
inline void Check(HRESULT hr) {
    if (FAILED(hr)) throw ComError(hr);
}

inline const wchar_t* Chars(const CString& text) {
    return text;
}

inline void StartOperation(OperationResult& result) {
    result.MessageKind = MSGKIND_ERROR;
    result.text.Empty();
}

inline void ReportError(OperationResult& result, HRESULT hr) {
    result.MessageKind = MSGKIND_ERROR;
    result.text = FormatErrorText(hr);
}

// Runs an operation's SDK calls: a failed call ends the operation with its text.
template <class Body>
int Guarded(OperationResult& result, Body&& body) {
    try {
        return body();
    } catch (const ComError& error) {
        ReportError(result, error.Error());
        return kStatusFailure;
    }
}

// The frame of most operations: a fresh result, the printer open (opened again
// when it went away), and a failed SDK call ending the operation with its text.
template <class Body>
int OnOpenPrinter(CTallwindDiagToolPrinterUtils& utils, OperationResult& result, Body&& body) {
    StartOperation(result);
    if (!utils.EnsurePrinterOpen(result)) return kStatusFailure;
    return Guarded(result, std::forward<Body>(body));
}

// A read whose failure the program may accept: tolerated errors leave their text
// in the result and the answer empty; others end the operation.
template <class Call>
void TolerantRead(OperationResult& result, uint8_t command, uint8_t subCommand, Call call) {
    const HRESULT hr = call();
    if (SUCCEEDED(hr)) return;
    if (!IsToleratedDeviceError(hr, command, subCommand)) throw ComError(hr);
    ReportError(result, hr);
}

// The number in an SDK answer; 0 when it holds none.
uint32_t VariantToU32(const VARIANT& v);
int16_t VariantToI16(const VARIANT& v);

// The main window, which the long operations keep informed; null when there is none.
HWND MainWindow();

}  // namespace printer_utils
