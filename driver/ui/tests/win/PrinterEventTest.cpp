// PrinterEvent(PRINTER_EVENT_INITIALIZE) against a simulated printer:
// the plug-in asks the spooler for the printer data "SerialNumber", which the
// spooler has the port's language monitor answer from the printer.
// Wine has no spooler that runs a language monitor, so the plug-in's spooler
// imports are redirected to a stand-in that forwards the query to QXM410LM.dll in
// the spooler harness, whose port reaches the simulated printer. The tests check
// that the query reaches the printer, what the plug-in asked and what it leaves
// behind (nothing open, nothing stored), and that a query that fails changes
// nothing of that either.
#include <gtest/gtest.h>
#include <windows.h>
#include <winsplp.h>
#include <winspool.h>
// After windows.h.
#include <winddiui.h>

#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/langmon/tests/win/support/MonitorTestSetup.h"
#include "driver/langmon/tests/win/support/SimulatedPrinterPort.h"
#include "driver/ui/tests/win/UiPluginFixture.h"
#include "lexanto/QWPBase.h"
#include "platform/spooler/SpoolerHarness.h"
#include "printer-sim/SimulatedPrinter.h"

namespace uitest {
namespace {

using langmontest::kPortName;
using langmontest::kPrinterName;
using langmontest::LoadedMonitor;

HANDLE const kPrinterHandle = reinterpret_cast<HANDLE>(0x3003);

// The spooler as the plug-in's imports see it: printer handles for the one
// printer, and printer data that the port's language monitor answers.
struct SpoolerWithPort {
    static SpoolerWithPort* active;

    HANDLE port = nullptr;  // the language monitor's port of the printer

    // What the plug-in did.
    std::vector<DWORD> openAccess;  // the access asked for at each open that succeeded
    int failedOpens = 0;
    int openHandles = 0;
    struct Read {
        std::wstring name;
        DWORD size;
        DWORD result;
        std::string answer;
    };
    std::vector<Read> reads;
    int writes = 0;  // printer data set or deleted

    static BOOL WINAPI OpenPrinterW(LPWSTR name, LPHANDLE handle, LPPRINTER_DEFAULTSW defaults) {
        if (name == nullptr || std::wcscmp(name, kPrinterName) != 0 || handle == nullptr) {
            ++active->failedOpens;
            SetLastError(ERROR_INVALID_PRINTER_NAME);
            return FALSE;
        }
        active->openAccess.push_back(defaults ? defaults->DesiredAccess : 0);
        ++active->openHandles;
        *handle = kPrinterHandle;
        return TRUE;
    }
    static BOOL WINAPI ClosePrinter(HANDLE handle) {
        if (handle != kPrinterHandle) return FALSE;
        --active->openHandles;
        return TRUE;
    }
    // A value the spooler does not keep is asked of the port's monitor.
    static DWORD WINAPI GetPrinterDataW(HANDLE handle, LPWSTR name, LPDWORD type, LPBYTE data,
                                        DWORD size, LPDWORD needed) {
        if (handle != kPrinterHandle) return ERROR_INVALID_HANDLE;
        DWORD returned = 0;
        std::vector<wchar_t> out(size / sizeof(wchar_t) + 1);
        const BOOL ok = LoadedMonitor::entries().pfnGetPrinterDataFromPort(
            active->port, 0, name, nullptr, 0, out.data(), size, &returned);
        const DWORD result = ok ? ERROR_SUCCESS : GetLastError();
        Read read{name, size, result, {}};
        if (ok) {
            const auto* bytes = reinterpret_cast<const char*>(out.data());
            read.answer.assign(bytes, bytes + returned);
            if (data != nullptr) std::memcpy(data, out.data(), returned);
            if (type != nullptr) *type = REG_BINARY;
            if (needed != nullptr) *needed = returned;
        }
        active->reads.push_back(read);
        return result;
    }
    static DWORD WINAPI SetPrinterDataW(HANDLE, LPWSTR, DWORD, LPBYTE, DWORD) {
        ++active->writes;
        return ERROR_SUCCESS;
    }
    static DWORD WINAPI DeletePrinterDataW(HANDLE, LPWSTR) {
        ++active->writes;
        return ERROR_SUCCESS;
    }
};

SpoolerWithPort* SpoolerWithPort::active = nullptr;

template <typename Function>
void* entry(Function function) {
    return reinterpret_cast<void*>(function);
}

class PrinterEventTest : public UiPluginTest {
  protected:
    static void SetUpTestSuite() { LoadedMonitor::load(); }
    static void TearDownTestSuite() { LoadedMonitor::unload(); }

    void SetUp() override {
        UiPluginTest::SetUp();
        langmontest::resetSpooler();
        printersim::PrinterConfig config;
        config.serialNumber = "M410S7781";
        printer = std::make_unique<printersim::SimulatedPrinter>(config);
        device = langmontest::plugIn(*printer);
        ASSERT_TRUE(
            langmontest::openPort(kPortName, port, spooler::PortMonitor::instance().table()));
        spoolerStandIn.port = port;
        SpoolerWithPort::active = &spoolerStandIn;
        module = GetModuleHandleW(L"QXM410_ui.dll");
        ASSERT_NE(module, nullptr);
        ASSERT_EQ(spooler::redirectImports(
                      module, "winspool.drv",
                      {{"OpenPrinterW", entry(&SpoolerWithPort::OpenPrinterW)},
                       {"ClosePrinter", entry(&SpoolerWithPort::ClosePrinter)},
                       {"GetPrinterDataW", entry(&SpoolerWithPort::GetPrinterDataW)},
                       {"SetPrinterDataW", entry(&SpoolerWithPort::SetPrinterDataW)},
                       {"DeletePrinterDataW", entry(&SpoolerWithPort::DeletePrinterDataW)}},
                      &originals),
                  5u);
    }

    void TearDown() override {
        spooler::redirectImports(module, "winspool.drv", originals);
        SpoolerWithPort::active = nullptr;
        if (port != nullptr) {
            EXPECT_TRUE(LoadedMonitor::entries().pfnClosePort(port));
        }
        EXPECT_EQ(spooler::JobTable::instance().openPrinterHandles(), 0u);
    }

    HRESULT initialize(const wchar_t* printerName = kPrinterName) {
        std::wstring name = printerName;
        return harness.plugin()->PrinterEvent(name.data(), PRINTER_EVENT_INITIALIZE, 0, 0);
    }

    // What every run leaves behind: no printer handle open, no printer data
    // stored, no document started on the port.
    void expectNothingLeftBehind() {
        EXPECT_EQ(spoolerStandIn.openHandles, 0);
        EXPECT_EQ(spoolerStandIn.writes, 0);
        EXPECT_EQ(spooler::PortMonitor::instance().startDocs(), 0u);
    }

    std::unique_ptr<printersim::SimulatedPrinter> printer;
    std::unique_ptr<langmontest::SimulatedPrinterPort> device;
    HANDLE port = nullptr;
    SpoolerWithPort spoolerStandIn;
    HMODULE module = nullptr;
    std::map<std::string, void*> originals;
};

TEST_F(PrinterEventTest, InitializeAsksThePrinterForItsSerialNumberThroughTheSpooler) {
    EXPECT_EQ(initialize(), S_OK);
    // The printer was asked: one diagnostic read (0x81), of the serial number.
    EXPECT_EQ(device->count(vrk::kQwpCmdDiagGet), 1u);
    // What the plug-in asked of the spooler: the printer opened to administer it,
    // the value "SerialNumber" read into 260 bytes, the printer closed again.
    EXPECT_EQ(spoolerStandIn.openAccess, std::vector<DWORD>{PRINTER_ACCESS_ADMINISTER});
    ASSERT_EQ(spoolerStandIn.reads.size(), 1u);
    EXPECT_EQ(spoolerStandIn.reads[0].name, L"SerialNumber");
    EXPECT_EQ(spoolerStandIn.reads[0].size, 260u);
    EXPECT_EQ(spoolerStandIn.reads[0].result, DWORD{ERROR_SUCCESS});
    EXPECT_EQ(spoolerStandIn.reads[0].answer, "M410S7781");
    // The answer is only asked for: nothing of it is kept.
    expectNothingLeftBehind();

    // Each initialisation asks again.
    EXPECT_EQ(initialize(), S_OK);
    EXPECT_EQ(device->count(vrk::kQwpCmdDiagGet), 2u);
    EXPECT_EQ(spoolerStandIn.reads.size(), 2u);
    expectNothingLeftBehind();
}

TEST_F(PrinterEventTest, AFailedQueryStillSucceedsAndLeavesNothingBehind) {
    // The printer refuses the diagnostic read: the monitor answers the spooler
    // with ERROR_GEN_FAILURE (31).
    printer->injectReplyFault(printersim::ReplyFault::kProtocolError, vrk::kQwpCmdDiagGet, 1000);
    EXPECT_EQ(initialize(), S_OK);
    EXPECT_GE(device->count(vrk::kQwpCmdDiagGet), 1u);
    ASSERT_EQ(spoolerStandIn.reads.size(), 1u);
    EXPECT_EQ(spoolerStandIn.reads[0].name, L"SerialNumber");
    EXPECT_EQ(spoolerStandIn.reads[0].result, DWORD{ERROR_GEN_FAILURE});
    EXPECT_EQ(spoolerStandIn.openAccess, std::vector<DWORD>{PRINTER_ACCESS_ADMINISTER});
    expectNothingLeftBehind();
    printer->clearReplyFaults();
}

TEST_F(PrinterEventTest, APrinterTheSpoolerDoesNotKnowIsNotAsked) {
    EXPECT_EQ(initialize(L"No Such Printer"), S_OK);
    EXPECT_EQ(spoolerStandIn.failedOpens, 1);
    EXPECT_TRUE(spoolerStandIn.reads.empty());
    EXPECT_EQ(device->count(vrk::kQwpCmdDiagGet), 0u);
    expectNothingLeftBehind();
}

TEST_F(PrinterEventTest, OtherPrinterEventsAskNothing) {
    std::wstring name = kPrinterName;
    for (const INT event : {PRINTER_EVENT_ADD_CONNECTION, PRINTER_EVENT_DELETE_CONNECTION,
                            PRINTER_EVENT_DELETE, PRINTER_EVENT_CACHE_REFRESH}) {
        SCOPED_TRACE(event);
        EXPECT_EQ(harness.plugin()->PrinterEvent(name.data(), event, 0, 0), S_OK);
    }
    EXPECT_TRUE(spoolerStandIn.openAccess.empty());
    EXPECT_EQ(spoolerStandIn.failedOpens, 0);
    EXPECT_EQ(device->count(vrk::kQwpCmdDiagGet), 0u);
    expectNothingLeftBehind();
}

}  // namespace
}  // namespace uitest
