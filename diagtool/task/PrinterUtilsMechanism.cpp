// Mechanism: staging and cutting the paper, the cut and motor tests, the head's
// temperature control and the firmware update, each waited out until the
// printer has done it.
#include <algorithm>

#include "app/Trace.h"
#include "resource.h"
#include "task/PrinterUtilsCommon.h"
#include "task/VariantConversions.h"

using namespace printer_utils;

namespace {

constexpr DWORD kFirmwareTimeoutMs = 600000;
// The printer takes a mechanism command before its status says it is busy.
constexpr DWORD kCommandSettleMs = 50;
constexpr DWORD kFirmwarePollMs = 1000;

// One cut may take this long: the paper travel of one cut at 300 dots per inch
// plus the cutter's own time.
DWORD CutTestTimePerCut(int16_t cutSize) {
    return static_cast<DWORD>((cutSize / 300 - 1) * 300 + 3000);
}

struct MechanismTest {
    uint8_t param1;
    uint8_t param2;
    enum Completion { kCommandStatus, kRibbonPanel, kParked, kNone } completion;
};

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

int CTallwindDiagToolPrinterUtils::StageSheet(const StageMediaParams& params,
                                              OperationResult& result) {
    StartOperation(result);
    if (!EnsurePrinterOpen(result)) return kStatusFailure;
    try {
        vrk::Variant data;
        if (FAILED(RecordToVariant(params, data.get()))) return kStatusFailure;
        Check(Qwp()->DiagSet(kItemStageMedia, 0, 0, *data.get()));
    } catch (const ComError& error) {
        ReportError(result, error.Error());
        return kStatusFailure;
    }
    return WaitUntilCommandDone(
        {GetTickCount(), kMechanismTimeoutMs, kCommandSettleMs, kStatusPollMs, {}}, result);
}

int CTallwindDiagToolPrinterUtils::EjectAndCut(OperationResult& result) {
    return OnOpenPrinter(*this, result, [&]() -> int {
        vrk::Variant none;
        Check(Qwp()->DiagSet(kItemEjectAndCut, 0, 0, *none.get()));
        return kStatusSuccess;
    });
}

int CTallwindDiagToolPrinterUtils::SetHeadTemperatureMode(int32_t mode, OperationResult& result) {
    return OnOpenPrinter(*this, result, [&]() -> int {
        vrk::Variant none;
        Check(
            Qwp()->DiagSet(kItemHeadHeatingMode, static_cast<unsigned char>(mode), 0, *none.get()));
        mHeadTempControlOff = mode == 0;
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
        vrk::Variant none;
        Check(Qwp()->DiagSet(kItemMotorControl, test.param1, test.param2, *none.get()));
        start = GetTickCount();
    } catch (const ComError& error) {
        ReportError(result, error.Error());
        return kStatusFailure;
    }

    if (test.completion == MechanismTest::kCommandStatus)
        return WaitUntilCommandDone(
            {start, kMechanismTimeoutMs, kCommandSettleMs, kStatusPollMs, {}}, result);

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
    if (const HRESULT hr = Printer()->UpdateFirmware(file.get());
        FAILED(hr) && IsFatalDeviceError(hr)) {
        ReportError(result, hr);
        return kStatusFailure;
    }
    // The printer goes quiet once it has taken the new firmware; an error it
    // reports while done with the command ends the wait.
    const auto read = [&](CommandStatus& status) -> std::optional<int> {
        vrk::Variant answer;
        vrk::ComPtr<IQWP> qwp;
        HRESULT hr = Printer()->get_QWPInterface(qwp.put());
        if (SUCCEEDED(hr) && qwp.get())
            hr = qwp->ReadStatus(ReadStatusCommand, answer.get());
        else if (SUCCEEDED(hr))
            hr = E_POINTER;
        if (IsVariantArrayOf(*answer.get(), VT_UI1)) VariantToRecord(*answer.get(), status);
        const bool idle = status.bytes[CommandStatus::kBusyByte] == 0;
        if (FAILED(hr)) {
            if (hr == kErrDeviceNotResponding) {
                DIAG_TRACE(L"Printer is not responding - assume UpdateFW command has completed.\n");
                return kStatusSuccess;
            }
            if (idle && IsFatalDeviceError(hr)) {
                ReportError(result, hr);
                return kStatusFailure;
            }
        }
        if (idle) DIAG_TRACE(L"UpdateFW command has completed.\n");
        return std::nullopt;
    };
    return WaitUntilCommandDone(
        {GetTickCount(), kFirmwareTimeoutMs, kFirmwarePollMs, kFirmwarePollMs, read}, result);
}

int CTallwindDiagToolPrinterUtils::RunCutTest(HWND window, bool notify, const CutTestParams& params,
                                              OperationResult& result) {
    StartOperation(result);
    if (!EnsurePrinterOpen(result)) return kStatusFailure;
    try {
        const uint32_t repeats = static_cast<uint32_t>(params.repeats);
        const uint16_t cutSize = static_cast<uint16_t>(params.cutSize);
        const std::vector<uint8_t> bytes{
            static_cast<uint8_t>(repeats),       static_cast<uint8_t>(repeats >> 8),
            static_cast<uint8_t>(repeats >> 16), static_cast<uint8_t>(repeats >> 24),
            static_cast<uint8_t>(cutSize),       static_cast<uint8_t>(cutSize >> 8)};
        vrk::Variant data;
        if (FAILED(VectorToVariant(bytes, data.get()))) return kStatusFailure;
        Check(Qwp()->DiagSet(kItemCutTest, 0, 0, *data.get()));
    } catch (const ComError& error) {
        ReportError(result, error.Error());
        return kStatusFailure;
    }

    const DWORD perCut = CutTestTimePerCut(params.cutSize);
    const DWORD total = perCut * static_cast<DWORD>(std::max(params.repeats, 0));
    Sleep(kCommandSettleMs);
    const DWORD start = GetTickCount();
    DWORD lastCut = start;
    int32_t cuts = 0;
    SensorStatus sensors{};
    OperationResult scratch;
    ReadSensorStatus(window, notify, sensors, scratch);
    uint8_t cutterBits = sensors.flags[2] & 0x03;
    for (;;) {
        Sleep(200);
        const bool read = ReadSensorStatus(window, notify, sensors, result) == kStatusSuccess;
        const uint8_t bits = sensors.flags[2] & 0x03;
        // A cut turns both cutter sensors over in the same pass.
        if (read && ((bits ^ cutterBits) & 0x03) == 0x03) {
            cutterBits = bits;
            ++cuts;
            lastCut = GetTickCount();
            MediaStatus media{};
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
        if (cuts >= params.repeats) return kStatusSuccess;
        if (now - start > total || now - lastCut > perCut) {
            result.MessageKind = MSGKIND_ERROR;
            result.text = LoadText(IDS_TIMEOUT);
            return kStatusFailure;
        }
        if (!result.text.IsEmpty()) return kStatusFailure;
    }
}
