#include "printer-sim/busdriver/tests/support/UsbBusPrinters.h"

#include <setupapi.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>

#include "vrk/tests/support/win/ProcessStart.h"
#include "vrk/win/TextConversion.h"
#include "vrk/win/UsbPrintClass.h"

namespace printersim {

namespace {

std::wstring lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

// A Linux path of the build tree as Wine's Z: drive shows it.
std::string windowsPath(const std::string& unixPath) {
    std::string path = "Z:" + unixPath;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// Installs the bus into the prefix once per process.
DWORD installedBus() {
    static const DWORD result = installUsbBus(vrk::widen(windowsPath(OSTREL_USB_BUS_INF)));
    return result;
}

bool waitFor(bool wantListed, const std::string& serial) {
    // Plug-and-play is asynchronous; the limit only keeps a lost device from hanging.
    for (int attempt = 0; attempt < 2400; ++attempt, Sleep(50))
        if (UsbBusPrinters::interfacePath(serial).has_value() == wantListed) return true;
    return false;
}

// Wine keeps the device record of every printer ever plugged; with serials of
// their own per test the prefix's registry would grow with every run and slow
// down each listing. Once the unplugged printers are gone, their records go too.
void forgetUnpluggedPrinters(const std::vector<UsbBusPrinter>& printers) {
    std::vector<std::wstring> endings;
    for (const UsbBusPrinter& printer : printers) {
        if (!waitFor(false, vrk::narrow(printer.serial))) continue;
        endings.push_back(lower(L"\\" + printer.serial));
    }
    // One record per pass: removing one may renumber the rest of the set.
    while (!endings.empty()) {
        HDEVINFO set = SetupDiGetClassDevsW(nullptr, L"USB", nullptr, DIGCF_ALLCLASSES);
        if (set == INVALID_HANDLE_VALUE) return;
        bool removed = false;
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        for (DWORD index = 0; !removed && SetupDiEnumDeviceInfo(set, index, &device); ++index) {
            wchar_t id[512] = {};
            if (!SetupDiGetDeviceInstanceIdW(set, &device, id, 512, nullptr)) continue;
            const std::wstring instance = lower(id);
            for (auto ending = endings.begin(); ending != endings.end(); ++ending) {
                if (instance.size() < ending->size() ||
                    instance.compare(instance.size() - ending->size(), ending->size(), *ending) !=
                        0)
                    continue;
                removed = SetupDiRemoveDevice(set, &device) != FALSE;
                endings.erase(ending);
                break;
            }
        }
        SetupDiDestroyDeviceInfoList(set);
        if (!removed) return;
    }
}

}  // namespace

std::string UsbBusPrinters::uniqueSerial(const std::string& stem) {
    // Wine reuses process ids, and a run that was killed leaves its printers
    // listed; the clock and a counter keep this run's names apart.
    static unsigned counter = 0;
    char tag[16];
    std::snprintf(tag, sizeof tag, "%04lX%04lX",
                  static_cast<unsigned long>(GetCurrentProcessId() & 0xFFFF),
                  static_cast<unsigned long>((GetTickCount64() + ++counter) & 0xFFFF));
    return stem + tag;
}

std::optional<std::wstring> UsbBusPrinters::interfacePath(const std::string& serial) {
    const std::wstring segment = lower(L"#" + vrk::widen(serial) + L"#");
    for (const std::wstring& path : deviceInterfacePaths(GUID_DEVINTERFACE_USBPRINT))
        if (lower(path).find(segment) != std::wstring::npos) return path;
    return std::nullopt;
}

UsbBusPrinters::UsbBusPrinters(const std::vector<std::string>& printerOptions)
    : m_pipePrefix(uniqueSerial(kSimulatorPipePrefix + std::string(".UsbBusHost"))),
      m_host(m_pipePrefix) {
    if (const DWORD installError = installedBus(); installError != ERROR_SUCCESS) {
        fail("installing the USB bus failed: error " + std::to_string(installError));
        return;
    }
    // Appended piece by piece: GCC 12 at -O3 takes "\"" + string&& for an
    // overlapping copy (a false -Wrestrict).
    std::string command = "\"";
    command += windowsPath(PRINTER_SIM_EXE);
    // The host takes its printers off the bus for their restarts and plugs them back.
    command += "\" --usb-bus --pipe-prefix " + m_pipePrefix;
    for (const std::string& options : printerOptions) command += " --printer " + options;
    m_process = vrk::testsupport::startProcess(command, {.creationFlags = CREATE_NO_WINDOW});
    if (!m_process.valid()) {
        fail("starting printer-sim failed: error " + std::to_string(GetLastError()));
        return;
    }

    std::vector<std::string> lines;
    bool listed = false;
    for (int attempt = 0; attempt < 1200 && !(listed = control("list", &lines)); ++attempt)
        Sleep(100);
    if (!listed || lines.size() != printerOptions.size()) {
        fail("printer-sim lists " + std::to_string(lines.size()) + " printers");
        return;
    }
    for (const std::string& line : lines) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) {
            fail("printer-sim listed \"" + line + "\"");
            return;
        }
        UsbBusPrinter printer;
        printer.serial = vrk::widen(line.substr(0, tab));
        printer.vendorId = kVendorId;
        printer.productId = kProductId;
        printer.hostPipe = vrk::widen(m_pipePrefix + "." + line.substr(0, tab));
        printer.deviceId = line.substr(tab + 1);
        m_printers.push_back(printer);
    }
    // The host lists by serial; keep the caller's order.
    std::vector<UsbBusPrinter> ordered;
    for (const std::string& options : printerOptions) {
        const size_t start = options.find("serial=") + 7;
        const std::string serial = options.substr(start, options.find(',', start) - start);
        if (const UsbBusPrinter* printer = printerBySerial(serial)) ordered.push_back(*printer);
    }
    if (ordered.size() != m_printers.size()) {
        fail("printer-sim listed other serials than it was given");
        return;
    }
    m_printers = std::move(ordered);
    for (const UsbBusPrinter& printer : m_printers) {
        const DWORD plugError = plugUsbPrinter(printer);
        if (plugError != ERROR_SUCCESS) {
            fail("plugging " + vrk::narrow(printer.serial) + " failed: error " +
                 std::to_string(plugError));
            return;
        }
        m_plugged.push_back(printer.serial);
    }
    for (const UsbBusPrinter& printer : m_printers)
        if (!waitFor(true, vrk::narrow(printer.serial))) {
            fail(vrk::narrow(printer.serial) + " is not listed after plugging");
            return;
        }
}

UsbBusPrinters::~UsbBusPrinters() {
    for (const std::wstring& serial : m_plugged) unplugUsbPrinter(serial);
    if (m_process.valid()) {
        control("quit");
        if (WaitForSingleObject(m_process.get(), 10000) != WAIT_OBJECT_0)
            TerminateProcess(m_process.get(), 1);
    }
    forgetUnpluggedPrinters(m_printers);
}

bool UsbBusPrinters::fail(const std::string& what) {
    if (m_error.empty()) m_error = what;
    return false;
}

const UsbBusPrinter* UsbBusPrinters::printerBySerial(const std::string& serial) const {
    for (const UsbBusPrinter& printer : m_printers)
        if (printer.serial == vrk::widen(serial)) return &printer;
    return nullptr;
}

bool UsbBusPrinters::control(const std::string& command, std::vector<std::string>* lines) {
    std::vector<std::string> ignored;
    return m_host.control(command, lines ? *lines : ignored);
}

std::optional<std::map<unsigned, uint64_t>> UsbBusPrinters::requestsTaken(
    const std::string& serial) {
    std::vector<std::string> lines;
    if (!control("requests " + serial, &lines)) return std::nullopt;
    // One line a command: "0x06<tab>12".
    std::map<unsigned, uint64_t> taken;
    for (const std::string& line : lines) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        taken[static_cast<unsigned>(std::stoul(line.substr(0, tab), nullptr, 16))] =
            std::stoull(line.substr(tab + 1));
    }
    return taken;
}

bool UsbBusPrinters::unplug(const std::string& serial) {
    if (!control("unplug " + serial)) return false;
    const auto plugged = std::find(m_plugged.begin(), m_plugged.end(), vrk::widen(serial));
    if (plugged == m_plugged.end()) return false;
    // Not found: the host has it off the bus for a restart, which the unplug cut short.
    const DWORD error = unplugUsbPrinter(*plugged);
    if (error != ERROR_SUCCESS && error != ERROR_NOT_FOUND) return false;
    m_plugged.erase(plugged);
    return true;
}

bool UsbBusPrinters::plug(const std::string& serial) {
    const UsbBusPrinter* printer = printerBySerial(serial);
    if (printer == nullptr || !control("plug " + serial)) return false;
    if (plugUsbPrinter(*printer) != ERROR_SUCCESS) return false;
    m_plugged.push_back(printer->serial);
    return waitFor(true, serial);
}

}  // namespace printersim
