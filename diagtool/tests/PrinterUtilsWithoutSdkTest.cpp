// When the SDK object could not be created at start, the program goes on with a
// null printer: every operation must fail with E_POINTER's text, not crash.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/ErrorTexts.h"
#include "task/TallwindDiagToolPrinterUtils.h"

namespace {

// Operations return 0 for success and 1 for failure.
constexpr int kSucceeded = 0;
constexpr int kFailed = 1;

using Operation = std::function<int(CTallwindDiagToolPrinterUtils&, OperationResult&)>;

// One row of the table below. A row that gives only a name and a call keeps reportsText at true,
// so a new operation is held to the strict expectation by default. ReadDeviceStatus is the one row
// that sets it to false.
struct NamedOperation {
    const char* name;
    Operation run;
    // False for an operation that ends quietly while no printer is open, before
    // it would reach the SDK.
    bool reportsText = true;
};

// Runs the operations one after another on a single object built with a null SDK pointer. No row
// may succeed, not even ClosePrinter with nothing open. An operation added to the class is covered
// only once it has a row here.
TEST(PrinterUtilsWithoutSdk, EveryOperationFailsWithThePointerErrorText) {
    // These arguments are static so that the lambdas can name them without a capture. The rows
    // share them and nothing resets them in between, which does no harm because the test looks
    // only at the return code and the text, not at what an operation leaves in them.
    static uint8_t level = 0;
    static uint32_t status = 0, condition = 0, maxSize = 0;
    static bool enabled = false;
    static int32_t jobId = 0;
    static CString folder;
    static std::vector<CString> printers;
    static MediaStatus media{};
    static SensorStatus sensors{};
    static CommandStatus command{};
    static PrinterHistory history{};
    static OffsetSettings offsets{};
    static PrinterIDs ids{};
    static PrintJobRecord job{};
    const std::vector<NamedOperation> operations = {
        {"ClosePrinter", [](auto& u, auto& r) { return u.ClosePrinter(r); }},
        {"OpenPrinter", [](auto& u, auto& r) { return u.OpenPrinter(CString(L"S1"), r); }},
        {"ListPrinters", [](auto& u, auto& r) { return u.ListPrinters(printers, r); }},
        {"ReadLoggingOptions",
         [](auto& u, auto& r) { return u.ReadLoggingOptions(enabled, maxSize, folder, r); }},
        {"ApplyLoggingOptions", [](auto& u, auto& r) { return u.ApplyLoggingOptions(true, r); }},
        {"ResetPrinter", [](auto& u, auto& r) { return u.ResetPrinter(r, false); }},
        {"ReadPrinterStatus",
         [](auto& u, auto& r) { return u.ReadPrinterStatus(status, condition, r); }},
        {"ReadMediaStatus", [](auto& u, auto& r) { return u.ReadMediaStatus(media, r); }},
        {"ReadSensorStatus",
         [](auto& u, auto& r) { return u.ReadSensorStatus(nullptr, false, sensors, r); }},
        {"ReadDeviceStatus", [](auto& u, auto& r) { return u.ReadDeviceStatus(command, r); },
         false},
        {"ReadMatteLevel", [](auto& u, auto& r) { return u.ReadMatteLevel(level, r); }},
        {"WriteMatteLevel", [](auto& u, auto& r) { return u.WriteMatteLevel(1, r); }},
        {"ReadErrorHistory", [](auto& u, auto& r) { return u.ReadErrorHistory(0, history, r); }},
        {"ClearHistoryAndCounters",
         [](auto& u, auto& r) { return u.ClearHistoryAndCounters(1, r); }},
        {"ReadRegistrationOffsets",
         [](auto& u, auto& r) { return u.ReadRegistrationOffsets(offsets, r); }},
        {"WriteRegistrationOffsets",
         [](auto& u, auto& r) { return u.WriteRegistrationOffsets(offsets, r); }},
        {"ReadPrinterIdentification",
         [](auto& u, auto& r) { return u.ReadPrinterIdentification(ids, r); }},
        {"WriteSerialNumber",
         [](auto& u, auto& r) { return u.WriteSerialNumber(CString(L"T123"), r); }},
        {"PrintImageJob", [](auto& u, auto& r) { return u.PrintImageJob(job, r); }},
        {"CancelPrintJob", [](auto& u, auto& r) { return u.CancelPrintJob(CancelJobParams{}, r); }},
        {"SendJobFile",
         [](auto& u, auto& r) { return u.SendJobFile(CString(L"job.lxo"), jobId, r); }},
        {"StartTestPrint", [](auto& u, auto& r) { return u.StartTestPrint(1, 1, jobId, r); }},
        {"GetJobStatus", [](auto& u, auto& r) { return u.GetJobStatus(job, r); }},
        {"StageSheet", [](auto& u, auto& r) { return u.StageSheet(StageMediaParams{}, r); }},
        {"EjectAndCut", [](auto& u, auto& r) { return u.EjectAndCut(r); }},
        {"RunCutTest",
         [](auto& u, auto& r) { return u.RunCutTest(nullptr, false, CutTestParams{}, r); }},
        {"RunMechanismTest",
         [](auto& u, auto& r) { return u.RunMechanismTest(nullptr, false, 1, r); }},
        {"UpdateFirmwareAndWait",
         [](auto& u, auto& r) { return u.UpdateFirmwareAndWait(CString(L"fw.bin"), r); }},
        {"SetHeadTemperatureMode", [](auto& u, auto& r) { return u.SetHeadTemperatureMode(1, r); }},
    };

    // The expected text comes from the program's own formatter, so no wording is fixed here. It
    // must not be empty, or an operation that failed silently would compare equal and pass.
    const std::wstring expected = FormatErrorText(E_POINTER).str();
    ASSERT_FALSE(expected.empty());
    CTallwindDiagToolPrinterUtils utils(nullptr, CString());
    for (const NamedOperation& operation : operations) {
        SCOPED_TRACE(operation.name);
        // A new result for each operation keeps the text of the one before from satisfying this
        // comparison.
        OperationResult result;
        // Starts at the success value, so an operation that throws before it returns also fails
        // the return code check below. The checks are EXPECT, not ASSERT, so one bad operation
        // does not hide the others, and the trace names the one at fault.
        int code = kSucceeded;
        EXPECT_NO_THROW(code = operation.run(utils, result));
        EXPECT_EQ(code, kFailed);
        // For ReadDeviceStatus this means a failure code together with an empty text; for the
        // others it means exactly the E_POINTER text.
        EXPECT_EQ(std::wstring(result.text.str()), operation.reportsText ? expected : L"");
    }
}

}  // namespace
