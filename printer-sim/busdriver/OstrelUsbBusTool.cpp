// ostrelusbbus: installs the simulated USB printer bus into a Wine prefix and
// plugs or unplugs its printers.
//
//   ostrelusbbus install INF            the root bus device and its driver, or the
//                                        driver beside INF when another one runs
//   ostrelusbbus plug SERIAL VID PID PIPE DEVICEID
//                                        PIPE: the host's pipe, e.g. printer-sim.A1B2C3
//   ostrelusbbus unplug SERIAL
//   ostrelusbbus list                    the USB printing interfaces and their device ids
//
// Exit code 0 on success; a failure prints the Win32 error code.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "printer-sim/busdriver/OstrelUsbBusSetup.h"
#include "vrk/win/Owners.h"
#include "vrk/win/TextConversion.h"
#include "vrk/win/UsbPrintClass.h"

namespace {

int report(const char* what, DWORD error) {
    if (error == ERROR_SUCCESS) return 0;
    std::fprintf(stderr, "ostrelusbbus: %s failed, error %lu\n", what, error);
    return 1;
}

bool parseId(const char* text, uint16_t& id) {
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 16);
    if (!*text || *end || value > 0xFFFF) return false;
    id = static_cast<uint16_t>(value);
    return true;
}

int list() {
    for (const std::wstring& path : printersim::deviceInterfacePaths(GUID_DEVINTERFACE_USBPRINT)) {
        std::string id;
        vrk::UniqueHandle device(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                             OPEN_EXISTING, 0, nullptr));
        char buffer[1024];
        DWORD returned = 0;
        if (!device.valid())
            id = "(open failed, error " + std::to_string(GetLastError()) + ")";
        else if (DeviceIoControl(device.get(), IOCTL_PAR_QUERY_DEVICE_ID, nullptr, 0, buffer,
                                 sizeof buffer, &returned, nullptr))
            id.assign(buffer, returned);
        else
            id = "(device id failed, error " + std::to_string(GetLastError()) + ")";
        std::printf("%ls\t%s\n", path.c_str(), id.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "install") == 0) {
        return report("installing the bus",
                      printersim::installUsbBus(vrk::widen(argv[2], CP_UTF8)));
    }
    if (argc == 7 && std::strcmp(argv[1], "plug") == 0) {
        printersim::UsbBusPrinter printer;
        printer.serial = vrk::widen(argv[2], CP_UTF8);
        printer.hostPipe = vrk::widen(argv[5], CP_UTF8);
        printer.deviceId = argv[6];
        if (parseId(argv[3], printer.vendorId) && parseId(argv[4], printer.productId))
            return report("plugging", printersim::plugUsbPrinter(printer));
    }
    if (argc == 3 && std::strcmp(argv[1], "unplug") == 0)
        return report("unplugging", printersim::unplugUsbPrinter(vrk::widen(argv[2], CP_UTF8)));
    if (argc == 2 && std::strcmp(argv[1], "list") == 0) return list();
    std::fprintf(
        stderr,
        "usage: ostrelusbbus install INF | plug SERIAL VID PID PIPE DEVICEID | unplug SERIAL "
        "| list\n");
    return 2;
}
