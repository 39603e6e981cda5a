// Mechanism: staging and cutting the paper, the cut and motor tests, the head's
// temperature control and the firmware update, each waited out until the
// printer has done it.
#include <algorithm>

#include "app/Trace.h"
#include "resource.h"
#include "rules/PrinterWaits.h"
#include "task/PrinterUtilsCommon.h"
#include "task/VariantConversions.h"

using namespace printer_utils;

namespace {

// The printer takes a mechanism command before its status says it is busy.
constexpr DWORD kCommandSettleMs = 50;

// One row of the test table: the two parameter bytes that RunMechanismTest sends with
// kItemMotorControl, and the sign by which it recognises that the movement has ended.
struct MechanismTest {
    uint8_t param1;
    uint8_t param2;
    // kCommandStatus waits through WaitUntilCommandDone, while kRibbonPanel and kParked poll the
    // sensor record instead: the first until flags[4] equals param2, the second until flags[5] is
    // 3. kNone marks an id that has no row.
    enum Completion { kCommandStatus, kRibbonPanel, kParked, kNone } completion;
};

// The test id is simply the row's position, so the order of the rows is part of the contract with
// callers: a row inserted in the middle renumbers the tests after it. Id 15, for example, gives
// {5, 2, kRibbonPanel} and ends when flags[4] reads 2; id 23 is the last row, {9, 0, kParked}.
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
    // Both ends are tested before indexing, because the id arrives as a signed number from the
    // caller and a negative one would read ahead of the table.
    if (testId < 0 || testId >= static_cast<int32_t>(std::size(kTable)))
        return {0, 0, MechanismTest::kNone};
    return kTable[testId];
}

}  // namespace

// Sends the staging record as a variant and then blocks until the command status reports the end
// of the command or kMechanismTimeoutMs runs out. A refused send is reported and returns before
// any waiting starts.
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
    // The start time is taken after DiagSet has returned, so time spent in the send itself does
    // not count against the timeout.
    return WaitUntilCommandDone(
        {mClock->NowMs(), kMechanismTimeoutMs, kCommandSettleMs, kStatusPollMs}, result);
}

// Returns once the printer has accepted the command. Unlike StageSheet it does not wait for the
// cut, so success here says nothing about the paper being out.
int CTallwindDiagToolPrinterUtils::EjectAndCut(OperationResult& result) {
    return OnOpenPrinter(*this, result, [&]() -> int {
        vrk::Variant none;
        // The item needs no data, yet DiagSet still takes a variant, so an empty one is passed.
        Check(Qwp()->DiagSet(kItemEjectAndCut, 0, 0, *none.get()));
        return kStatusSuccess;
    });
}

int CTallwindDiagToolPrinterUtils::SetHeadTemperatureMode(int32_t mode, OperationResult& result) {
    return OnOpenPrinter(*this, result, [&]() -> int {
        vrk::Variant none;
        Check(
            Qwp()->DiagSet(kItemHeadHeatingMode, static_cast<unsigned char>(mode), 0, *none.get()));
        // Reached only when Check has let the command through, so the flag follows what the
        // printer accepted. ReadSensorStatus relies on it: while control is off, it replaces
        // flags[7] with 255.
        mHeadTempControlOff = mode == 0;
        return kStatusSuccess;
    });
}

// Starts one motor test and blocks until its completion sign is seen. The tests that move the
// ribbon panel or park are judged by sensor readings, which are also passed on to the window when
// notify is set.
int CTallwindDiagToolPrinterUtils::RunMechanismTest(HWND window, bool notify, int32_t testId,
                                                    OperationResult& result) {
    StartOperation(result);
    if (!EnsurePrinterOpen(result)) return kStatusFailure;
    const MechanismTest test = LookUpMechanismTest(testId);
    uint32_t start = 0;
    try {
        vrk::Variant none;
        Check(Qwp()->DiagSet(kItemMotorControl, test.param1, test.param2, *none.get()));
        // Taken after the send, so the timeout measures the movement and not the call that started
        // it.
        start = mClock->NowMs();
    } catch (const ComError& error) {
        ReportError(result, error.Error());
        return kStatusFailure;
    }

    if (test.completion == MechanismTest::kCommandStatus)
        return WaitUntilCommandDone({start, kMechanismTimeoutMs, kCommandSettleMs, kStatusPollMs},
                                    result);

    // The sensors are not looked at during this first second, so a flags[5] of 3 still standing
    // from before the command cannot end the test in that time.
    if (test.completion == MechanismTest::kParked) mClock->SleepMs(1000);
    for (;;) {
        mClock->SleepMs(kStatusPollMs);
        SensorStatus sensors{};
        // Each poll gets its own result, so a failed reading along the way neither ends the test
        // nor leaves its text in the caller's result.
        OperationResult scratch;
        const bool read = ReadSensorStatus(window, notify, sensors, scratch) == kStatusSuccess;
        // SendMessage returns only after the window has handled the message, which is what allows
        // a pointer to this local to be passed. A posted message would arrive after scratch is
        // gone.
        if (!scratch.text.IsEmpty())
            if (HWND main = MainWindow())
                ::SendMessageW(main, WM_SHOW_MESSAGE, 1, reinterpret_cast<LPARAM>(&scratch));
        DIAG_TRACE(L"ribbonUnderHead: %i\n", static_cast<int>(sensors.flags[4]));
        // The read must have succeeded, because sensors starts zeroed in each round: for test 13,
        // whose param2 is 0, a failed read would otherwise match flags[4] and end the test at
        // once.
        const bool done =
            read &&
            ((test.completion == MechanismTest::kRibbonPanel && sensors.flags[4] == test.param2) ||
             (test.completion == MechanismTest::kParked && sensors.flags[5] == 3));
        if (done) return kStatusSuccess;
        // Checked after the completion test, so a reading that shows the goal still counts as
        // success even if it arrives past the limit.
        if (mClock->NowMs() - start > kMechanismTimeoutMs) {
            result.text = LoadText(IDS_TIMEOUT);
            return kStatusFailure;
        }
    }
}

int CTallwindDiagToolPrinterUtils::UpdateFirmwareAndWait(const CString& path,
                                                         OperationResult& result) {
    StartOperation(result);
    if (!EnsurePrinterOpen(result)) return kStatusFailure;

    // The watch's rules (rules/PrinterWaits) over the SDK.
    class Host : public waits::FirmwareHost {
      public:
        Host(CTallwindDiagToolPrinterUtils& utils, const CString& path)
            : m_utils(utils), m_path(path) {}
        // The raw HRESULT goes back to the watch, which decides what it means. The Bstr is a named
        // local so that the path lives until the call returns.
        int32_t SendFirmware() override {
            const vrk::Bstr file = WideStringToBstr(m_path.str());
            return m_utils.Printer()->UpdateFirmware(file.get());
        }
        // Nothing is thrown for a failed read: the HRESULT is kept and handed over in read.error,
        // beside whatever busy byte could be had.
        waits::CommandStatusAnswer ReadCommandStatus() override {
            waits::CommandStatusAnswer read;
            vrk::Variant answer;
            vrk::ComPtr<IQWP> qwp;
            HRESULT hr = m_utils.Printer()->get_QWPInterface(qwp.put());
            if (SUCCEEDED(hr) && qwp.get())
                hr = qwp->ReadStatus(ReadStatusCommand, answer.get());
            else if (SUCCEEDED(hr))
                hr = E_POINTER;
            // The answer's bytes count even when the read reports an error.
            CommandStatus status{};
            // Seeds the record with the answer's default busy value, so that when no byte array
            // came back, line for line the same default is returned and not the zero of an empty
            // record.
            status.bytes[CommandStatus::kBusyByte] = read.busy;
            if (IsVariantArrayOf(*answer.get(), VT_UI1)) VariantToRecord(*answer.get(), status);
            read.busy = status.bytes[CommandStatus::kBusyByte];
            // Success codes other than S_OK are flattened to 0, so any non-zero error seen by the
            // watch is a real failure.
            read.error = FAILED(hr) ? hr : 0;
            return read;
        }
        bool IsFatal(int32_t error) override {
            return IsFatalDeviceError(static_cast<HRESULT>(error));
        }
        void Trace(const std::wstring& line) override { DIAG_TRACE(L"%s", line.c_str()); }

      private:
        CTallwindDiagToolPrinterUtils& m_utils;
        const CString& m_path;
    };

    return Guarded(result, [&]() -> int {
        Host host(*this, path);
        // Cleared after EnsurePrinterOpen, which may itself have set it, so that a flag set below
        // stems from this update.
        mLeftTheBus = false;
        const waits::FirmwareEnd end = waits::UpdateFirmwareAndWatch(host, *mClock);
        switch (end.kind) {
            case waits::FirmwareEnd::kDone:
                // A printer that dropped off during a successful update is recorded in the same
                // flag that EnsurePrinterOpen sets when it finds an open printer closed.
                if (end.printerLeft) mLeftTheBus = true;
                return kStatusSuccess;
            case waits::FirmwareEnd::kFailed:
                ReportError(result, static_cast<HRESULT>(end.error));
                return kStatusFailure;
            case waits::FirmwareEnd::kTimedOut:
                result.text = LoadText(IDS_TIMEOUT);
                return kStatusFailure;
        }
        return kStatusFailure;
    });
}

int CTallwindDiagToolPrinterUtils::RunCutTest(HWND window, bool notify, const CutTestParams& params,
                                              OperationResult& result) {
    StartOperation(result);
    if (!EnsurePrinterOpen(result)) return kStatusFailure;
    try {
        const uint32_t repeats = static_cast<uint32_t>(params.repeats);
        const uint16_t cutSize = static_cast<uint16_t>(params.cutSize);
        // Packs the record by hand, low byte first: four bytes of repeats, then two of cut size.
        // With repeats 300 (0x12C) and cutSize 1200 (0x4B0) the bytes are 2C 01 00 00 B0 04.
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

    // The count's rules (rules/PrinterWaits) over the sensor and media reads.
    class Host : public waits::CutTestHost {
      public:
        Host(CTallwindDiagToolPrinterUtils& utils, HWND window, bool notify,
             OperationResult& result)
            : m_utils(utils), m_window(window), m_notify(notify), m_result(result) {}
        // The flag chooses where a message from the read ends up: in the caller's result, where it
        // outlives the test, or in a scratch result that is dropped on return. The reported field
        // tells the watch whether there was any text.
        waits::SensorAnswer ReadSensors(bool intoOperationResult) override {
            OperationResult scratch;
            OperationResult& result = intoOperationResult ? m_result : scratch;
            waits::SensorAnswer answer;
            answer.succeeded =
                m_utils.ReadSensorStatus(m_window, m_notify, m_sensors, result) == kStatusSuccess;
            answer.reported = !result.text.IsEmpty();
            answer.cutterByte = m_sensors.flags[2];
            return answer;
        }
        // Sends the media record even when the read failed; the status in wParam tells the window
        // which it was. ReadMediaStatus also refreshes mRibbonType, which PrintImageJob uses for
        // its height limits.
        void ShowMediaAfterCut() override {
            MediaStatus media{};
            OperationResult mediaResult;
            const int mediaStatus = m_utils.ReadMediaStatus(media, mediaResult);
            if (HWND main = MainWindow())
                ::SendMessageW(main, WM_MEDIA_STATUS_UPDATE, static_cast<WPARAM>(mediaStatus),
                               reinterpret_cast<LPARAM>(&media));
        }
        void Trace(const std::wstring& line) override { DIAG_TRACE(L"%s", line.c_str()); }

      private:
        CTallwindDiagToolPrinterUtils& m_utils;
        HWND m_window;
        bool m_notify;
        OperationResult& m_result;
        SensorStatus m_sensors{};  // one record for the whole test, as each read leaves it
    };

    Host host(*this, window, notify, result);
    const waits::CutTestEnd end =
        waits::WatchCutTest(host, *mClock, params.cutSize, params.repeats);
    switch (end.kind) {
        case waits::CutTestEnd::kDone:
            return kStatusSuccess;
        case waits::CutTestEnd::kTimedOut:
            result.MessageKind = MSGKIND_ERROR;
            result.text = LoadText(IDS_TIMEOUT);
            return kStatusFailure;
        // No text is written here, so whatever a sensor read placed in the caller's result stays
        // as the explanation.
        case waits::CutTestEnd::kSensorFailed:
            return kStatusFailure;
    }
    return kStatusFailure;
}
