// What the language monitor's tests and the driver chain tests set up alike: the
// monitor loaded once for a suite from beside the test program, as the spooler
// loads it from its own folder; the spooler harness emptied with the one printer;
// a simulated printer plugged in at the port below the monitor; and the
// monitor's port opened on it.
#pragma once

#include <windows.h>
#include <winsplp.h>

#include <memory>
#include <string>

#include "driver/langmon/tests/win/support/SimulatedPrinterPort.h"
#include "platform/spooler/SpoolerHarness.h"
#include "printer-sim/SimulatedPrinter.h"

namespace langmontest {

constexpr wchar_t kPrinterName[] = L"Ostrel M410";
constexpr wchar_t kPortName[] = L"USB001";

// A file in the test program's own folder, where the build puts the driver's DLLs.
inline std::wstring besideThisProgram(const wchar_t* file) {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    folder.resize(folder.find_last_of(L"\\/") + 1);
    return folder + file;
}

// QXM410LM.dll, loaded in a suite's SetUpTestSuite and unloaded in its
// TearDownTestSuite.
class LoadedMonitor {
  public:
    static void load() {
        s_monitor = new spooler::LanguageMonitor(besideThisProgram(L"QXM410LM.dll"));
    }
    static void unload() {
        delete s_monitor;
        s_monitor = nullptr;
    }
    static spooler::LanguageMonitor& monitor() { return *s_monitor; }
    static const MONITOR& entries() { return s_monitor->entries(); }

  private:
    static inline spooler::LanguageMonitor* s_monitor = nullptr;
};

// The spooler harness as a test starts it: no jobs, ports or open handles, the
// virtual clock at its start, and the one printer.
inline void resetSpooler() {
    spooler::JobTable::instance().reset();
    spooler::PortMonitor::instance().reset();
    spooler::VirtualClock::instance().reset();
    spooler::JobTable::instance().addPrinter(kPrinterName);
}

// A simulated printer plugged in at the port below the monitor, through the
// device returned, which the port uses for as long as it lives.
inline std::unique_ptr<SimulatedPrinterPort> plugIn(printersim::SimulatedPrinter& printer) {
    auto device = std::make_unique<SimulatedPrinterPort>(printer);
    spooler::PortMonitor::instance().addPort(kPortName, *device);
    return device;
}

// The monitor's OpenPortEx for the one printer, stacked on `below`.
inline BOOL openPort(const wchar_t* name, HANDLE& handle, MONITOR below) {
    std::wstring portName = name;
    std::wstring printerName = kPrinterName;
    return LoadedMonitor::entries().pfnOpenPortEx(portName.data(), printerName.data(), &handle,
                                                  &below);
}

}  // namespace langmontest
