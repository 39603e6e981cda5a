/*
 * Finds the simulated bus through its device interface, sends it control requests, and installs or
 * replaces its driver. Plug and unplug calls pack their strings into fixed-size structs and pass
 * them to one helper, which opens the bus afresh for each request. Installing creates a
 * root-enumerated device the first time; if the device exists with a different driver file, the
 * bus is retired, its host process ended, the file copied and the service started, in that order.
 * Readiness is judged by whether the interface is present.
 */
#include "printer-sim/busdriver/OstrelUsbBusSetup.h"

#include <windows.h>
// Defines the GUIDs that devguid.h declares.
#include <initguid.h>
//
#include <devguid.h>
#include <newdev.h>
#include <setupapi.h>
#include <tlhelp32.h>
#include <winioctl.h>

#include <cstring>
#include <cwchar>

#include "printer-sim/busdriver/OstrelUsbBusControl.h"
#include "vrk/win/Owners.h"

namespace printersim {
namespace {

const GUID controlInterfaceGuid = OSTREL_USB_BUS_CONTROL_GUID_INIT;

DWORD controlRequest(DWORD code, const void* request, DWORD size) {
    std::vector<std::wstring> paths = deviceInterfacePaths(controlInterfaceGuid);
    if (paths.empty()) return ERROR_DEV_NOT_EXIST;
    // The plug and unplug codes are defined with FILE_WRITE_ACCESS, so the handle needs write
    // access. It is not overlapped, so DeviceIoControl returns only once the request is done.
    vrk::UniqueHandle bus(CreateFileW(paths.front().c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                      nullptr));
    if (!bus.valid()) return GetLastError();
    DWORD returned = 0;
    if (!DeviceIoControl(bus.get(), code, const_cast<void*>(request), size, nullptr, 0, &returned,
                         nullptr))
        return GetLastError();
    return ERROR_SUCCESS;
}

// How long a plug waits for the removal of the same printer unplugged just before.
const int kPlugRetries = 500;
// 500 attempts have 499 pauses between them: just under 10 s, plus the time the requests take.
const DWORD kPlugRetryPauseMs = 20;

const wchar_t serviceName[] = L"ostrelusbbus";
// Used as the name beside the inf, the name under system32\drivers, and the module name that
// identifies the device host.
const wchar_t driverFile[] = L"ostrelusbbus.sys";

// Checks up to 100 times, 50 ms apart, so it gives up after about 5 s.
bool waitUntilInstalled() {
    for (int i = 0; i < 100; ++i, Sleep(50))
        if (usbBusInstalled()) return true;
    return false;
}

std::string fileContents(const std::wstring& path) {
    vrk::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       0, nullptr));
    std::string out;
    if (!file.valid()) return out;
    char chunk[65536];
    DWORD count = 0;
    while (ReadFile(file.get(), chunk, sizeof chunk, &count, nullptr) && count > 0)
        out.append(chunk, count);
    return out;
}

// Whether the bus device was created before, driver running or not.
bool busDeviceExists() {
    // Without DIGCF_PRESENT the set also lists devices that are registered but not running, which
    // tells an earlier install from a first one.
    vrk::DeviceInfoSet set(SetupDiGetClassDevsW(nullptr, L"ROOT", nullptr, DIGCF_ALLCLASSES));
    if (!set.valid()) return false;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set.get(), index, &device); ++index) {
        wchar_t ids[256] = {};
        // The size passed leaves out the last element of the zeroed array, so the text stays
        // terminated. The property is a list of strings; the comparison sees only the first.
        if (SetupDiGetDeviceRegistryPropertyW(set.get(), &device, SPDRP_HARDWAREID, nullptr,
                                              reinterpret_cast<BYTE*>(ids),
                                              sizeof ids - sizeof(wchar_t), nullptr) &&
            _wcsicmp(ids, OSTREL_USB_BUS_HARDWARE_ID) == 0)
            return true;
    }
    return false;
}

// The device host process that has loaded the driver; 0 when none has.
DWORD driverHostProcess() {
    vrk::UniqueHandle processes(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!processes.valid()) return 0;
    PROCESSENTRY32W process{};
    process.dwSize = sizeof process;
    for (BOOL more = Process32FirstW(processes.get(), &process); more;
         more = Process32NextW(processes.get(), &process)) {
        if (_wcsicmp(process.szExeFile, L"winedevice.exe") != 0) continue;
        // Other drivers may have winedevice.exe hosts too, so the modules of each are searched; a
        // process whose modules cannot be listed is passed over.
        vrk::UniqueHandle modules(
            CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, process.th32ProcessID));
        if (!modules.valid()) continue;
        MODULEENTRY32W module{};
        module.dwSize = sizeof module;
        for (BOOL found = Module32FirstW(modules.get(), &module); found;
             found = Module32NextW(modules.get(), &module))
            if (_wcsicmp(module.szModule, driverFile) == 0) return process.th32ProcessID;
    }
    return 0;
}

// Wine loads the driver once, in a device host process of its own (the service
// names no load-order group), and keeps it loaded. To run another build, the bus
// is retired and that process ended; starting the service again then loads the
// file in place and enumerates the bus device anew.
DWORD unloadDriver() {
    // Must come before the process is ended, while the driver can still disable its interfaces.
    // The result is ignored: even when no bus answers, there may be a host to end.
    controlRequest(IOCTL_OSTREL_BUS_RETIRE, nullptr, 0);
    if (DWORD processId = driverHostProcess()) {
        vrk::UniqueHandle host(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processId));
        if (!host.valid()) return GetLastError();
        TerminateProcess(host.get(), 1);
        // TerminateProcess does not wait for the process to end, so this does, for at most 10 s;
        // SYNCHRONIZE was requested for it.
        WaitForSingleObject(host.get(), 10000);
    }
    return ERROR_SUCCESS;
}

// The service manager does not see the device host end and still calls the
// service running; starting it starts a new host all the same.
DWORD startDriver() {
    vrk::ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager.get()) return GetLastError();
    vrk::ServiceHandle service(OpenServiceW(manager.get(), serviceName, SERVICE_START));
    if (!service.get()) return GetLastError();
    if (!StartServiceW(service.get(), 0, nullptr) &&
        GetLastError() != ERROR_SERVICE_ALREADY_RUNNING)
        return GetLastError();
    return waitUntilInstalled() ? ERROR_SUCCESS : ERROR_SERVICE_REQUEST_TIMEOUT;
}

bool copyWide(wchar_t* out, size_t capacity, const std::wstring& text) {
    // The size must stay below the capacity to leave room for the terminator: a 64-element serial
    // takes at most 63 characters. Text after an embedded zero would be lost to a reader of the
    // zero-terminated array.
    if (text.empty() || text.size() >= capacity || text.find(L'\0') != std::wstring::npos)
        return false;
    std::wmemcpy(out, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

std::vector<std::wstring> deviceInterfacePaths(const GUID& interfaceClass) {
    std::vector<std::wstring> paths;
    vrk::DeviceInfoSet set(SetupDiGetClassDevsW(&interfaceClass, nullptr, nullptr,
                                                DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    if (!set.valid()) return paths;
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInterfaces(set.get(), nullptr, &interfaceClass, index, &data)) break;
        DWORD size = 0;
        // This call is expected to fail; it only reports the buffer size this path needs.
        SetupDiGetDeviceInterfaceDetailW(set.get(), &data, nullptr, 0, &size, nullptr);
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
        std::vector<BYTE> buffer(size + sizeof(wchar_t));
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
        // cbSize takes the size of the fixed structure, not of the buffer, or SetupAPI rejects the
        // call.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (SetupDiGetDeviceInterfaceDetailW(set.get(), &data, detail, size, nullptr, nullptr))
            paths.emplace_back(detail->DevicePath);
    }
    return paths;
}

bool usbBusInstalled() {
    return !deviceInterfacePaths(controlInterfaceGuid).empty();
}

DWORD installUsbBus(const std::wstring& infPath) {
    wchar_t fullPath[MAX_PATH];
    wchar_t* fileName = nullptr;
    if (!GetFullPathNameW(infPath.c_str(), MAX_PATH, fullPath, &fileName) || !fileName)
        return ERROR_BAD_PATHNAME;
    if (GetFileAttributesW(fullPath) == INVALID_FILE_ATTRIBUTES) return GetLastError();
    // fileName points into fullPath, so the range between them is the folder with its trailing
    // backslash: C:\sim\bus.inf gives C:\sim\ostrelusbbus.sys.
    const std::wstring builtDriver = std::wstring(fullPath, fileName) + driverFile;
    wchar_t systemFolder[MAX_PATH];
    if (!GetSystemDirectoryW(systemFolder, MAX_PATH)) return GetLastError();
    const std::wstring installedDriver = std::wstring(systemFolder) + L"\\drivers\\" + driverFile;

    if (busDeviceExists()) {
        if (fileContents(builtDriver) == fileContents(installedDriver))
            return waitUntilInstalled() ? ERROR_SUCCESS : ERROR_SERVICE_REQUEST_TIMEOUT;
        // The old host must be gone before the copy, and the copy done before the start, because
        // the new host loads whatever file is then in place.
        if (DWORD error = unloadDriver()) return error;
        if (!CopyFileW(builtDriver.c_str(), installedDriver.c_str(), FALSE)) return GetLastError();
        return startDriver();
    }

    vrk::DeviceInfoSet set(SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_SYSTEM, nullptr));
    if (!set.valid()) return GetLastError();
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (!SetupDiCreateDeviceInfoW(set.get(), L"OstrelUsbBus", &GUID_DEVCLASS_SYSTEM, nullptr,
                                  nullptr, DICD_GENERATE_ID, &device))
        return GetLastError();
    // The property is a REG_MULTI_SZ, which ends with two zeros: one written here, one implied by
    // the literal. sizeof counts both.
    static const wchar_t hardwareIds[] = OSTREL_USB_BUS_HARDWARE_ID L"\0";
    if (!SetupDiSetDeviceRegistryPropertyW(set.get(), &device, SPDRP_HARDWAREID,
                                           reinterpret_cast<const BYTE*>(hardwareIds),
                                           sizeof hardwareIds))
        return GetLastError();
    // The device must be registered with its hardware id first, because the driver update below
    // looks for existing devices by that id.
    if (!SetupDiCallClassInstaller(DIF_REGISTERDEVICE, set.get(), &device)) return GetLastError();
    BOOL rebootRequired = FALSE;
    if (!UpdateDriverForPlugAndPlayDevicesW(nullptr, OSTREL_USB_BUS_HARDWARE_ID, fullPath,
                                            INSTALLFLAG_FORCE, &rebootRequired)) {
        // The error is saved before the removal can overwrite it. Removing the device lets the
        // next call start as a first install instead of finding a device without a driver.
        DWORD error = GetLastError();
        SetupDiCallClassInstaller(DIF_REMOVE, set.get(), &device);
        return error;
    }
    // The device host loads the driver and starts the bus on its own time.
    return waitUntilInstalled() ? ERROR_SUCCESS : ERROR_SERVICE_REQUEST_TIMEOUT;
}

DWORD plugUsbPrinter(const UsbBusPrinter& printer) {
    return plugUsbPrinterOver(printer, L"\\??\\pipe\\" + printer.hostPipe);
}

DWORD plugUsbPrinterOver(const UsbBusPrinter& printer, const std::wstring& kernelPath) {
    OstrelBusPlugRequest request{};
    request.vendorId = printer.vendorId;
    request.productId = printer.productId;
    // Serial and path must not be empty, but the device id may be; it holds at most 511 bytes.
    if (!copyWide(request.serial, OstrelBusSerialChars, printer.serial) ||
        !copyWide(request.pipeName, OstrelBusPipeChars, kernelPath) ||
        printer.deviceId.size() >= OstrelBusDeviceIdBytes ||
        printer.deviceId.find('\0') != std::string::npos)
        return ERROR_INVALID_PARAMETER;
    std::memcpy(request.deviceId, printer.deviceId.c_str(), printer.deviceId.size() + 1);
    // A printer unplugged a moment ago is plugged again once the PnP manager has
    // removed it (the bus answers ERROR_RETRY until then): milliseconds, unless the
    // device host is busy.
    DWORD error = ERROR_RETRY;
    // Any answer other than ERROR_RETRY, success included, ends the loop at once; if the attempts
    // run out, the caller gets ERROR_RETRY.
    for (int attempt = 0; attempt < kPlugRetries && error == ERROR_RETRY; ++attempt) {
        if (attempt > 0) Sleep(kPlugRetryPauseMs);
        error = controlRequest(IOCTL_OSTREL_BUS_PLUG, &request, sizeof request);
    }
    return error;
}

DWORD unplugUsbPrinter(const std::wstring& serial) {
    OstrelBusUnplugRequest request{};
    if (!copyWide(request.serial, OstrelBusSerialChars, serial)) return ERROR_INVALID_PARAMETER;
    return controlRequest(IOCTL_OSTREL_BUS_UNPLUG, &request, sizeof request);
}

}  // namespace printersim
