#include "sdk/usb/win/Win32UsbDevice.h"

#include <setupapi.h>

#include <algorithm>
#include <memory>

#include "vrk/win/Owners.h"
#include "vrk/win/UsbPrintClass.h"

namespace vrk {

namespace {

bool readProperty(HDEVINFO set, SP_DEVINFO_DATA& info, DWORD property, std::string& text) {
    char buffer[1024] = {};
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyA(set, &info, property, &type,
                                           reinterpret_cast<BYTE*>(buffer), sizeof buffer - 1,
                                           nullptr)) {
        return false;
    }
    // A multi-string's first string, or the one string; always terminated.
    text = buffer;
    return true;
}

}  // namespace

Win32UsbDevice::~Win32UsbDevice() {
    close();
}

bool Win32UsbDevice::fail(DWORD error) {
    m_lastError = error;
    SetLastError(error);
    return false;
}

bool Win32UsbDevice::enumerate(std::vector<UsbDeviceEntry>& devices) {
    devices.clear();
    SetLastError(0);
    vrk::DeviceInfoSet set(SetupDiGetClassDevsA(&GUID_DEVINTERFACE_USBPRINT, nullptr, nullptr,
                                                DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    if (!set.valid()) return fail(GetLastError());
    DWORD firstError = 0;
    DWORD endError = ERROR_NO_MORE_ITEMS;
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA interfaceData{};
        interfaceData.cbSize = sizeof interfaceData;
        if (!SetupDiEnumDeviceInterfaces(set.get(), nullptr, &GUID_DEVINTERFACE_USBPRINT, index,
                                         &interfaceData)) {
            endError = GetLastError();
            break;
        }
        auto skip = [&firstError] {
            if (firstError == 0) firstError = GetLastError();
        };
        DWORD size = 0;
        SetupDiGetDeviceInterfaceDetailA(set.get(), &interfaceData, nullptr, 0, &size, nullptr);
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
            skip();
            continue;
        }
        // The whole path is kept, however long.
        auto storage = std::make_unique<uint8_t[]>(size + sizeof(char));
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.get());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        SP_DEVINFO_DATA info{};
        info.cbSize = sizeof info;
        if (!SetupDiGetDeviceInterfaceDetailA(set.get(), &interfaceData, detail, size, nullptr,
                                              &info)) {
            skip();
            continue;
        }
        storage[size] = 0;
        UsbDeviceEntry entry;
        entry.devicePath = detail->DevicePath;
        if (!readProperty(set.get(), info, SPDRP_HARDWAREID, entry.hardwareId)) {
            skip();
            continue;
        }
        if (!readProperty(set.get(), info, SPDRP_LOCATION_INFORMATION, entry.description) &&
            !readProperty(set.get(), info, SPDRP_FRIENDLYNAME, entry.description) &&
            !readProperty(set.get(), info, SPDRP_DEVICEDESC, entry.description)) {
            skip();
            continue;
        }
        devices.push_back(std::move(entry));
    }
    if (devices.empty()) return fail(firstError != 0 ? firstError : endError);
    return true;
}

bool Win32UsbDevice::open(const std::string& devicePath) {
    if (devicePath.empty()) return fail(ERROR_INVALID_PARAMETER);
    close();
    m_device.reset(CreateFileA(devicePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    if (!m_device.valid()) {
        m_device.release();
        return fail(GetLastError());
    }
    m_lastError = 0;
    return true;
}

template <typename Start>
bool Win32UsbDevice::transfer(Start start, DWORD& count, uint32_t timeoutMs,
                              bool keepOpenOnTimeout) {
    count = 0;
    UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.valid()) return fail(GetLastError());
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    DWORD error = ERROR_SUCCESS;
    if (!start(overlapped)) {
        error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            if (WaitForSingleObject(event.get(), timeoutMs) == WAIT_OBJECT_0) {
                error = GetOverlappedResult(m_device.get(), &overlapped, &count, TRUE)
                            ? ERROR_SUCCESS
                            : GetLastError();
            } else {
                // The request may still write into the caller's buffer: it must be
                // over before the buffer and the OVERLAPPED go away.
                CancelIo(m_device.get());
                // Bytes that came just before the cancel are the printer's answer,
                // not something to lose.
                if (GetOverlappedResult(m_device.get(), &overlapped, &count, TRUE) && count > 0) {
                    error = ERROR_SUCCESS;
                } else {
                    count = 0;
                    error = ERROR_TIMEOUT;
                }
            }
        }
    } else if (!GetOverlappedResult(m_device.get(), &overlapped, &count, TRUE)) {
        error = GetLastError();
    }
    if (error != ERROR_SUCCESS) {
        if (!(keepOpenOnTimeout && error == ERROR_TIMEOUT)) close();
        return fail(error);
    }
    return true;
}

bool Win32UsbDevice::write(const uint8_t* data, uint32_t length, uint32_t& bytesWritten,
                           uint32_t timeoutMs) {
    SetLastError(0);
    bytesWritten = 0;
    if (!m_device.valid()) return fail(ERROR_GEN_FAILURE);
    while (bytesWritten < length) {
        const DWORD piece = std::min(kPieceSize, length - bytesWritten);
        DWORD moved = 0;
        const bool done = transfer(
            [&](OVERLAPPED& overlapped) {
                return WriteFile(m_device.get(), data + bytesWritten, piece, nullptr,
                                 &overlapped) != FALSE;
            },
            moved, timeoutMs);
        if (!done) return false;
        // A piece that moved nothing would be repeated forever.
        if (moved == 0) {
            close();
            return fail(ERROR_GEN_FAILURE);
        }
        bytesWritten += moved;
    }
    return true;
}

bool Win32UsbDevice::read(uint8_t* buffer, uint32_t length, uint32_t& bytesRead,
                          uint32_t timeoutMs) {
    SetLastError(0);
    bytesRead = 0;
    if (!m_device.valid()) return fail(ERROR_GEN_FAILURE);
    // Longer reads go on until everything came; shorter ones return what one
    // transfer brought.
    const bool whole = length > kPieceSize;
    do {
        const DWORD piece = std::min(kPieceSize, length - bytesRead);
        DWORD moved = 0;
        const bool done = transfer(
            [&](OVERLAPPED& overlapped) {
                return ReadFile(m_device.get(), buffer + bytesRead, piece, nullptr, &overlapped) !=
                       FALSE;
            },
            moved, timeoutMs, true);
        if (!done) return false;
        bytesRead += moved;
        if (moved == 0) break;
    } while (whole && bytesRead < length);
    return true;
}

bool Win32UsbDevice::deviceId(std::string& id) {
    id.clear();
    if (!m_device.valid()) return fail(ERROR_GEN_FAILURE);
    char buffer[1024];
    DWORD returned = 0;
    const bool done = transfer(
        [&](OVERLAPPED& overlapped) {
            return DeviceIoControl(m_device.get(), IOCTL_PAR_QUERY_DEVICE_ID, nullptr, 0, buffer,
                                   sizeof buffer, nullptr, &overlapped) != FALSE;
        },
        returned, kIoctlTimeoutMs);
    if (!done) return false;
    // Only the bytes the driver returned; the text need not be terminated.
    id.assign(buffer, std::min<DWORD>(returned, sizeof buffer));
    return true;
}

void Win32UsbDevice::cancel() {
    if (m_device.valid()) CancelIoEx(m_device.get(), nullptr);
}

void Win32UsbDevice::close() {
    if (!m_device.valid()) return;
    const bool invalidHandle = !CancelIo(m_device.get()) && GetLastError() == ERROR_INVALID_HANDLE;
    Sleep(100);
    if (invalidHandle) {
        m_device.release();
    } else {
        m_device.reset();
    }
}

}  // namespace vrk
