// Printer operations on a fresh simulated printer on the USB bus, through the SDK
// server registered from the build tree.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "diagtool/tests/MessagePump.h"
#include "printer-sim/busdriver/tests/support/UsbBusPrinters.h"
#include "task/TallwindDiagToolPrinterUtils.h"
#include "task/VariantConversions.h"
#include "vrk/tests/support/win/WindowQueries.h"
#include "vrk/win/Owners.h"
#include "vrk/win/ServerRegistration.h"

// The build tree's path on Wine's drive for the root: with a drive, since a test
// that ran a real file dialog before leaves the process on the folder it chose, on
// another drive, and a path without one would be looked for there.
inline std::wstring Path(std::wstring path) {
    if (path.starts_with(L'/')) path.insert(0, L"Z:");
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

// Registers a COM server file of the build tree as the program registers the
// servers it ships; the server's answer.
inline HRESULT RegisterServer(const std::wstring& path) {
    return vrk::callServerFileExport(Path(path), vrk::ServerCall::kRegister);
}

#ifdef DIAG_QXIMGCNV_PATH
// The SDK and the image converter from the build tree, as the program registers
// them at start: the suites that print through both.
inline void RegisterSdkAndConverter() {
    ASSERT_EQ(RegisterServer(DIAG_TWPM380_PATH), S_OK);
    ASSERT_EQ(RegisterServer(DIAG_QXIMGCNV_PATH), S_OK);
}
#endif

// Wine drops an unplugged printer's interface a little after the bus drops the
// device; a later test must not find it.
inline bool WaitUntilUnlisted(const std::string& serial) {
    return diagtest::WaitUntil([&] { return !printersim::UsbBusPrinters::interfacePath(serial); });
}

class SdkPrinterFixture : public testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_EQ(RegisterServer(DIAG_TWPM380_PATH), S_OK); }

    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        bus = std::make_unique<printersim::UsbBusPrinters>(
            std::vector<std::string>{"serial=" + serial + ",phase=50,ribbon=3"});
        ASSERT_TRUE(bus->ready()) << bus->error();
        ASSERT_EQ(CoCreateInstance(CLSID_Printer, nullptr, CLSCTX_INPROC_SERVER, IID_IPrinter,
                                   reinterpret_cast<void**>(sdkPrinter.put())),
                  S_OK);
        utils = std::make_unique<CTallwindDiagToolPrinterUtils>(
            sdkPrinter.get(), CString(vrk::testsupport::ProgramFolder()));
    }

    void TearDown() override {
        utils.reset();
        sdkPrinter.put();
        bus.reset();
        CoUninitialize();
    }

    // A printer just plugged in may still be starting up; the SDK then refuses
    // the open for a moment, longer on a busy machine.
    void Open() {
        if (!diagtest::WaitUntil([&] { return utils->OpenPrinter(name, result) == 0; }, 300))
            FAIL() << std::wstring(result.text);
    }

    // Until the job has left waiting (0) and printing (1), or its status cannot be read.
    bool WaitForJobEnd(PrintJobRecord& job) {
        return diagtest::WaitUntil([&] {
            return utils->GetJobStatus(job, result) != 0 ||
                   (job.jobStatus != 0 && job.jobStatus != 1);
        });
    }

    const std::string serial = printersim::UsbBusPrinters::uniqueSerial("D");
    const CString name = CString(std::wstring(serial.begin(), serial.end()));
    std::unique_ptr<printersim::UsbBusPrinters> bus;
    vrk::ComPtr<IPrinter> sdkPrinter;
    std::unique_ptr<CTallwindDiagToolPrinterUtils> utils;
    OperationResult result;
};
