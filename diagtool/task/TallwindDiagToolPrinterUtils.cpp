// The printer operations' shared pieces. The operations themselves live in one
// file a group of the header: PrinterUtilsConnection, PrinterUtilsStatus,
// PrinterUtilsAdjustments, PrinterUtilsPrinting and PrinterUtilsMechanism.
#include "task/TallwindDiagToolPrinterUtils.h"

#include "resource.h"
#include "task/PrinterUtilsCommon.h"

using namespace printer_utils;

uint32_t printer_utils::VariantToU32(const VARIANT& v) {
    vrk::Variant converted;
    if (FAILED(VariantChangeType(converted.get(), const_cast<VARIANT*>(&v), 0, VT_I4))) return 0;
    return static_cast<uint32_t>(converted.get()->lVal);
}

int16_t printer_utils::VariantToI16(const VARIANT& v) {
    vrk::Variant converted;
    if (FAILED(VariantChangeType(converted.get(), const_cast<VARIANT*>(&v), 0, VT_I2))) return 0;
    return converted.get()->iVal;
}

HWND printer_utils::MainWindow() {
    CWnd* main = AfxGetMainWnd();
    return main ? main->GetSafeHwnd() : nullptr;
}

namespace {

// The program's clock: the system's tick count, and Sleep.
class SystemWaitClock : public WaitClock {
  public:
    uint32_t NowMs() override { return GetTickCount(); }
    void SleepMs(uint32_t milliseconds) override { ::Sleep(milliseconds); }
};

SystemWaitClock g_systemClock;

}  // namespace

CTallwindDiagToolPrinterUtils::CTallwindDiagToolPrinterUtils(IPrinter* pPrinter,
                                                             const CString& programFolder)
    : mPrinter(pPrinter), mProgramFolder(programFolder), mClock(&g_systemClock) {}

CTallwindDiagToolPrinterUtils::~CTallwindDiagToolPrinterUtils() = default;

// The SDK object is missing when the program could not create it at start; every
// operation then fails with E_POINTER's text instead of calling through null.
IPrinter* CTallwindDiagToolPrinterUtils::Printer() const {
    if (!mPrinter.get()) throw ComError(E_POINTER);
    return mPrinter.get();
}

vrk::ComPtr<IQWP> CTallwindDiagToolPrinterUtils::Qwp() {
    vrk::ComPtr<IQWP> qwp;
    Check(Printer()->get_QWPInterface(qwp.put()));
    if (!qwp.get()) throw ComError(E_POINTER);
    return qwp;
}

int CTallwindDiagToolPrinterUtils::WaitUntilCommandDone(const CommandWait& wait,
                                                        OperationResult& result) {
    mClock->SleepMs(wait.firstPauseMs);
    for (;;) {
        CommandStatus status{};
        status.bytes[CommandStatus::kBusyByte] = 1;
        // A failed read leaves the command busy: the next one may get through.
        OperationResult scratch;
        ReadDeviceStatus(status, scratch);
        if (status.bytes[CommandStatus::kBusyByte] == 0) return kStatusSuccess;
        if (mClock->NowMs() - wait.sentAt > wait.timeoutMs) {
            result.text = LoadText(IDS_TIMEOUT);
            return kStatusFailure;
        }
        mClock->SleepMs(wait.pollMs);
    }
}
