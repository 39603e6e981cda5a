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

namespace {

const GUID usbPrintInterfaceGuid = {
    0x28d78fad, 0x5a12, 0x11d1, {0xae, 0x5b, 0x00, 0x00, 0xf8, 0x03, 0xa8, 0xc2}};
const DWORD ioctlQueryDeviceId = 0x0016000C;

class Handle {
  public:
    explicit Handle(HANDLE h) : m_h(h) {}
    ~Handle() {
        if (valid()) CloseHandle(m_h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return m_h != INVALID_HANDLE_VALUE && m_h != nullptr; }
    HANDLE get() const { return m_h; }

  private:
    HANDLE m_h;
};

std::wstring widen(const char* text) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring out(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
    return out;
}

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
    for (const std::wstring& path : printersim::deviceInterfacePaths(usbPrintInterfaceGuid)) {
        std::string id;
        Handle device(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
        char buffer[1024];
        DWORD returned = 0;
        if (!device.valid())
            id = "(open failed, error " + std::to_string(GetLastError()) + ")";
        else if (DeviceIoControl(device.get(), ioctlQueryDeviceId, nullptr, 0, buffer,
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
        return report("installing the bus", printersim::installUsbBus(widen(argv[2])));
    }
    if (argc == 7 && std::strcmp(argv[1], "plug") == 0) {
        printersim::UsbBusPrinter printer;
        printer.serial = widen(argv[2]);
        printer.hostPipe = widen(argv[5]);
        printer.deviceId = argv[6];
        if (parseId(argv[3], printer.vendorId) && parseId(argv[4], printer.productId))
            return report("plugging", printersim::plugUsbPrinter(printer));
    }
    if (argc == 3 && std::strcmp(argv[1], "unplug") == 0)
        return report("unplugging", printersim::unplugUsbPrinter(widen(argv[2])));
    if (argc == 2 && std::strcmp(argv[1], "list") == 0) return list();
    std::fprintf(
        stderr,
        "usage: ostrelusbbus install INF | plug SERIAL VID PID PIPE DEVICEID | unplug SERIAL "
        "| list\n");
    return 2;
}
