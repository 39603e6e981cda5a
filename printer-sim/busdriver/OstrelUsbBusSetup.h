// Installing the simulated USB printer bus into a Wine prefix, and plugging and
// unplugging its printers, for the bus tool and the tests.
//
// Results are Win32 error codes: ERROR_SUCCESS, or the error of the failing call.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace printersim {

// The USB ids the simulated printers are plugged with.
constexpr uint16_t kSimulatedVendorId = 0x0D16;
constexpr uint16_t kSimulatedProductId = 0x0410;

// Every printer-sim pipe prefix starts with this; the bus takes no other pipe.
inline constexpr char kSimulatorPipePrefix[] = "OstrelPrinterSim";

struct UsbBusPrinter {
    std::wstring serial;  // the child's instance id
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::wstring hostPipe;  // the host program's pipe for this printer, without "\\.\pipe\"
    std::string deviceId;   // the IEEE 1284 id the child answers with
};

// The paths of the present device interfaces of a class, as SetupAPI lists them.
std::vector<std::wstring> deviceInterfacePaths(const GUID& interfaceClass);

bool usbBusInstalled();
// Makes the bus answer with the driver beside infPath: installs the root-enumerated
// bus device and its driver the first time; when the prefix runs another build
// of the driver, restarts the bus with this one (its printers are then gone).
DWORD installUsbBus(const std::wstring& infPath);
// Plugging the printer unplugged just before waits (up to 10 s) until the PnP
// manager has removed its old device; ERROR_ALREADY_EXISTS while it is plugged.
DWORD plugUsbPrinter(const UsbBusPrinter& printer);
// The same over the given kernel path instead of the host's pipe (the bus refuses
// every path but the simulator's pipes).
DWORD plugUsbPrinterOver(const UsbBusPrinter& printer, const std::wstring& kernelPath);
DWORD unplugUsbPrinter(const std::wstring& serial);

}  // namespace printersim
