// Simulated printers plugged into the simulated USB bus, for tests that use them
// the way a client uses real USB printers: a printer-sim host started with the
// given printers, the bus installed into the prefix when it is not there yet,
// each printer plugged with the IEEE 1284 id its host announces. At the end the
// printers are unplugged and the host is stopped.
//
// The bus is shared by every process of the prefix: tests that plug printers
// run alone, and give their printers serials no earlier run used (uniqueSerial).
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "printer-sim/busdriver/OstrelUsbBusSetup.h"
#include "printer-sim/host/tests/support/SimulatedUsbDevice.h"
#include "vrk/win/Owners.h"

namespace printersim {

class UsbBusPrinters {
  public:
    static constexpr uint16_t kVendorId = kSimulatedVendorId;
    static constexpr uint16_t kProductId = kSimulatedProductId;

    // printerOptions: the value of one "--printer" option of the host per printer,
    // "serial=S[,ribbon=R,...]".
    explicit UsbBusPrinters(const std::vector<std::string>& printerOptions);
    ~UsbBusPrinters();
    UsbBusPrinters(const UsbBusPrinters&) = delete;
    UsbBusPrinters& operator=(const UsbBusPrinters&) = delete;

    // Whether every printer is plugged and listed; otherwise error() says why not.
    bool ready() const { return m_error.empty(); }
    const std::string& error() const { return m_error; }

    // stem followed by eight hex digits from the process id and the clock.
    static std::string uniqueSerial(const std::string& stem);

    // One command to the host's control pipe; its answer lines without "OK".
    bool control(const std::string& command, std::vector<std::string>* lines = nullptr);
    // The requests the printer has taken since it was plugged, as it counts them
    // itself, by QWP command; nothing when the control pipe did not answer.
    std::optional<std::map<unsigned, uint64_t>> requestsTaken(const std::string& serial);
    // Pulled out as a user pulls the cable: the host ends the printer's pipe, the
    // bus drops the device, and Wine announces the removal and drops the
    // interface soon after (the caller waits for either as it needs).
    bool unplug(const std::string& serial);
    // Plugged back in; returns once its interface is listed.
    bool plug(const std::string& serial);

    // The USB printing interface path of the printer with this serial, if listed.
    static std::optional<std::wstring> interfacePath(const std::string& serial);
    // The plugged printers, in the order given.
    const std::vector<UsbBusPrinter>& printers() const { return m_printers; }

  private:
    bool fail(const std::string& what);
    const UsbBusPrinter* printerBySerial(const std::string& serial) const;

    std::string m_pipePrefix;
    SimulatedUsbDevice m_host;  // the host's control pipe
    vrk::UniqueHandle m_process;
    std::vector<UsbBusPrinter> m_printers;
    std::vector<std::wstring> m_plugged;  // serials plugged into the bus now
    std::string m_error;
};

}  // namespace printersim
