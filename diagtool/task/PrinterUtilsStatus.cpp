// Status: the printer's state, its media, its sensors and the status of the
// command it was sent last.
#include "resource.h"
#include "rules/PrinterWaits.h"
#include "task/PrinterUtilsCommon.h"
#include "task/VariantConversions.h"

using namespace printer_utils;

// Asks the SDK whether the printer is open and tries one reopen if it is not. The answer to the
// caller is mPrinterOpen as it stands after that, so a failed open shows up as false, with result
// passed to OpenPrinter for the message.
bool CTallwindDiagToolPrinterUtils::EnsurePrinterOpen(OperationResult& result) {
    if (!mPrinter.get()) {
        ReportError(result, E_POINTER);
        return false;
    }
    VARIANT_BOOL open = VARIANT_FALSE;
    // A failing query is treated like a closed printer, so it too leads to the reopen.
    if (FAILED(Printer()->get_IsOpen(&open)) || open != VARIANT_TRUE) {
        // Held open, yet closed by the SDK: the printer has left the bus.
        if (mPrinterOpen) mLeftTheBus = true;
        OpenPrinter(mPrinterName, result);
    }
    return mPrinterOpen;
}

// The plain form of QueryPrinterStatus, without the raw condition. A caller may pass null for
// answered if it does not need to know whether a state really came.
int CTallwindDiagToolPrinterUtils::ReadPrinterStatus(uint32_t& status, uint32_t& condition,
                                                     OperationResult& result, bool* answered) {
    uint32_t rawCondition = 0;
    bool gotState = false;
    const int code = QueryPrinterStatus(status, condition, rawCondition, gotState, result);
    if (answered) *answered = gotState;
    return code;
}

// Success does not by itself mean there is a new state: a tolerated device error also returns
// success, with answered false and the three outputs untouched. Callers have to look at answered
// before using them.
int CTallwindDiagToolPrinterUtils::QueryPrinterStatus(uint32_t& status, uint32_t& condition,
                                                      uint32_t& rawCondition, bool& answered,
                                                      OperationResult& result) {
    answered = false;
    return OnOpenPrinter(*this, result, [&]() -> int {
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
        const uint32_t conditionValue = VariantToU32(*conditionAnswer.get());
        const waits::StatusReading reading =
            waits::ReadStatusAnswer(VariantToU32(*statusAnswer.get()), conditionValue);
        status = reading.status;
        condition = reading.condition;
        // Keeps the low 16 bits of what the printer sent, beside the condition that
        // ReadStatusAnswer derived from it.
        rawCondition = conditionValue & 0xFFFF;
        // An error carried inside the answer puts a message into result, but the read itself still
        // counts as successful.
        if (reading.error != 0) ReportError(result, static_cast<HRESULT>(reading.error));
        return kStatusSuccess;
    });
}

int CTallwindDiagToolPrinterUtils::ReadMediaStatus(MediaStatus& media, OperationResult& result) {
    return OnOpenPrinter(*this, result, [&]() -> int {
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
        // Remembered for PrintImageJob, whose height limits depend on it, so a changed ribbon
        // takes effect there only after another media read.
        mRibbonType = media.markingMedia;
        return kStatusSuccess;
    });
}

// The polling loops of the mechanism and cut tests call this repeatedly. When the printer cannot
// be opened it returns before the notification, so the window hears nothing in that case.
int CTallwindDiagToolPrinterUtils::ReadSensorStatus(HWND window, bool notify, SensorStatus& sensors,
                                                    OperationResult& result) {
    StartOperation(result);
    if (!EnsurePrinterOpen(result)) return kStatusFailure;
    int status = kStatusFailure;
    try {
        vrk::Variant answer;
        TolerantRead(result, kCmdReadStatus, 0x80,
                     [&] { return Printer()->GetSensorStatus(answer.get()); });
        Check(VariantToRecord(*answer.get(), sensors));
        // Overrides the value just read while SetHeadTemperatureMode has control switched off, so
        // callers and window both see 255.
        if (mHeadTempControlOff) sensors.flags[7] = 255;
        status = kStatusSuccess;
    } catch (const ComError& error) {
        result.MessageKind = MSGKIND_ERROR;
        result.text.Format(LoadText(IDS_CLICK_REFRESH), Chars(FormatErrorText(error.Error())));
    }
    // Sent for failed reads too, with the outcome in wParam. The record belongs to the caller, and
    // SendMessage returns only after the window is done with it.
    if (notify)
        ::SendMessageW(window, WM_SENSOR_STATUS_UPDATE, static_cast<WPARAM>(status),
                       reinterpret_cast<LPARAM>(&sensors));
    return status;
}

int CTallwindDiagToolPrinterUtils::ReadDeviceStatus(CommandStatus& status,
                                                    OperationResult& result) {
    StartOperation(result);
    // Looks only at the stored flag and does not go through EnsurePrinterOpen, so asking for the
    // command status does not itself trigger a reopen.
    if (!mPrinterOpen) return kStatusFailure;
    return Guarded(result, [&]() -> int {
        const vrk::ComPtr<IQWP> qwp = Qwp();
        vrk::Variant answer;
        TolerantRead(result, kCmdReadStatus, 0x00,
                     [&] { return qwp->ReadStatus(ReadStatusCommand, answer.get()); });
        // An answer that does not convert into the record is raised as an error, so success means
        // that status was filled.
        Check(VariantToRecord(*answer.get(), status));
        return kStatusSuccess;
    });
}
