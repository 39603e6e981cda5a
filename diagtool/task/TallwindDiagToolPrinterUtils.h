// The program's printer operations over the SDK's COM objects. Each operation is
// one thing a page, a dialog or the status poller asks of the printer; it returns
// 0 for success and 1 for failure and reports through the caller's
// OperationResult. Used by the printer task thread only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "TWPM380.h"
#include "platform/afx/afx.h"
#include "rules/WaitClock.h"
#include "task/TaskRecords.h"
#include "vrk/win/Owners.h"

class CTallwindDiagToolPrinterUtils {
  public:
    // programFolder: where logs go when the SDK names no folder of its own.
    CTallwindDiagToolPrinterUtils(IPrinter* pPrinter, const CString& programFolder);
    virtual ~CTallwindDiagToolPrinterUtils();
    CTallwindDiagToolPrinterUtils(const CTallwindDiagToolPrinterUtils&) = delete;
    CTallwindDiagToolPrinterUtils& operator=(const CTallwindDiagToolPrinterUtils&) = delete;

    // Connection.
    int ClosePrinter(OperationResult& result);
    int OpenPrinter(const CString& name, OperationResult& result);
    int ListPrinters(std::vector<CString>& printers, OperationResult& result);
    int ReadLoggingOptions(bool& enabled, uint32_t& maxSize, CString& folder,
                           OperationResult& result);
    int ApplyLoggingOptions(bool enable, OperationResult& result);
    int ResetPrinter(OperationResult& result, bool updateSensors);
    int WaitForPrinterInitialization(OperationResult& result, bool updateSensors,
                                     bool afterFirmwareUpdate);

    // Status.
    bool EnsurePrinterOpen(OperationResult& result);
    // A failure that the program tolerates leaves status and condition as they
    // were, with its text in the result; answered tells whether the printer gave
    // a state.
    int ReadPrinterStatus(uint32_t& status, uint32_t& condition, OperationResult& result,
                          bool* answered = nullptr);
    int ReadMediaStatus(MediaStatus& media, OperationResult& result);
    int ReadSensorStatus(HWND window, bool notify, SensorStatus& sensors, OperationResult& result);
    int ReadDeviceStatus(CommandStatus& status, OperationResult& result);

    // History, identification, adjustments.
    int ReadMatteLevel(uint8_t& level, OperationResult& result);
    int WriteMatteLevel(uint8_t level, OperationResult& result);
    int ReadErrorHistory(int32_t historyType, PrinterHistory& history, OperationResult& result);
    int ClearHistoryAndCounters(uint32_t options, OperationResult& result);
    int ReadRegistrationOffsets(OffsetSettings& offsets, OperationResult& result);
    int WriteRegistrationOffsets(const OffsetSettings& offsets, OperationResult& result);
    int ReadPrinterIdentification(PrinterIDs& ids, OperationResult& result);
    int WriteSerialNumber(const CString& serial, OperationResult& result);

    // Printing.
    int PrintImageJob(PrintJobRecord& job, OperationResult& result);
    int SendImageBands(const VARIANT& planes, int32_t width, int32_t height,
                       OperationResult& result);
    int CancelPrintJob(const CancelJobParams& params, OperationResult& result);
    int SendJobFile(const CString& file, int32_t& jobId, OperationResult& result);
    int StartTestPrint(int32_t testPrintId, int32_t copies, int32_t& jobId,
                       OperationResult& result);
    int GetJobStatus(PrintJobRecord& job, OperationResult& result);

    // Mechanism.
    int StageSheet(const StageMediaParams& params, OperationResult& result);
    int EjectAndCut(OperationResult& result);
    int RunCutTest(HWND window, bool notify, const CutTestParams& params, OperationResult& result);
    int RunMechanismTest(HWND window, bool notify, int32_t testId, OperationResult& result);
    int UpdateFirmwareAndWait(const CString& path, OperationResult& result);
    int SetHeadTemperatureMode(int32_t mode, OperationResult& result);

    bool IsPrinterOpen() const { return mPrinterOpen; }
    // The clock the waits read (the system's tick count and Sleep unless a test
    // puts them on a clock of its own); it must outlive its use.
    void SetClock(WaitClock& clock) { mClock = &clock; }
    WaitClock& Clock() const { return *mClock; }
    const CString& PrinterName() const { return mPrinterName; }
    uint16_t RibbonType() const { return mRibbonType; }

  private:
    // ReadPrinterStatus, with the condition also as the printer gave it (the
    // status read keeps it only when the status is not an error).
    int QueryPrinterStatus(uint32_t& status, uint32_t& condition, uint32_t& rawCondition,
                           bool& answered, OperationResult& result);
    vrk::ComPtr<IQWP> Qwp();
    void StartJob(const PrintJobRecord& job, long& jobId);
    void CancelJobLeftOpen();

    // A wait for the printer to finish the command it was sent last: its
    // command status is read until the busy byte clears or the time-out, counted
    // from when the command went out, has passed.
    struct CommandWait {
        uint32_t sentAt;  // on the clock the waits read
        uint32_t timeoutMs;
        uint32_t firstPauseMs;  // the printer takes the command before it reports on it
        uint32_t pollMs;
    };
    int WaitUntilCommandDone(const CommandWait& wait, OperationResult& result);

    bool mHeadTempControlOff = false;
    uint16_t mRibbonType = 255;  // no ribbon code read yet
    IPrinter* Printer() const;

    vrk::ComPtr<IPrinter> mPrinter;
    CString mProgramFolder;
    WaitClock* mClock;
    bool mPrinterOpen = false;
    // The printer left the bus (the SDK closed it under us) since the last reset or
    // firmware update was sent: the wait for it knows it restarted, even when it is
    // back before the wait looks.
    bool mLeftTheBus = false;
    CString mPrinterName;
};
