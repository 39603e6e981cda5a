#include "sdk/usb/win/Win32UsbDevice.h"

#include <setupapi.h>

#include <algorithm>
#include <cstring>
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
    // Posted from the start: what the printer sends before the first request is
    // in hand too. A refusal shows at the first read.
    postRead();
    return true;
}

template <typename Start>
bool Win32UsbDevice::transfer(Start start, DWORD& count, uint32_t timeoutMs, HANDLE event) {
    count = 0;
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    DWORD error = ERROR_SUCCESS;
    if (!start(overlapped)) {
        error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            if (WaitForSingleObject(event, timeoutMs) == WAIT_OBJECT_0) {
                error = GetOverlappedResult(m_device.get(), &overlapped, &count, TRUE)
                            ? ERROR_SUCCESS
                            : GetLastError();
            } else {
                // The request may still write into the caller's buffer: it must be
                // over before the buffer and the OVERLAPPED go away. Only this one:
                // the posted read goes on.
                CancelIoEx(m_device.get(), &overlapped);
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
        close();
        return fail(error);
    }
    return true;
}

bool Win32UsbDevice::write(const uint8_t* data, uint32_t length, uint32_t& bytesWritten,
                           uint32_t timeoutMs) {
    SetLastError(0);
    bytesWritten = 0;
    if (!m_device.valid()) return fail(ERROR_GEN_FAILURE);
    // One event serves every piece of the block.
    UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.valid()) return fail(GetLastError());
    while (bytesWritten < length) {
        const DWORD piece = std::min(kPieceSize, length - bytesWritten);
        DWORD moved = 0;
        const bool done = transfer(
            [&](OVERLAPPED& overlapped) {
                return WriteFile(m_device.get(), data + bytesWritten, piece, nullptr,
                                 &overlapped) != FALSE;
            },
            moved, timeoutMs, event.get());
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
    // transfer brought, or what is in hand.
    const bool whole = length > kPieceSize;
    while (bytesRead < length) {
        if (inHandCount() == 0) {
            if (!collectPostedRead(timeoutMs)) return false;
            // A transfer that brought nothing.
            if (inHandCount() == 0) break;
        }
        const uint32_t taken = std::min(length - bytesRead, inHandCount());
        std::memcpy(buffer + bytesRead, m_inHand.data() + m_inHandTaken, taken);
        m_inHandTaken += taken;
        bytesRead += taken;
        if (inHandCount() == 0) {
            m_inHand.clear();
            m_inHandTaken = 0;
        }
        if (!whole) break;
    }
    return true;
}

uint32_t Win32UsbDevice::bytesInHand() {
    if (!m_device.valid()) return 0;
    // The request's own status word tells without a call into the system; this
    // thread issued the read, so its completion has been noted here by now.
    if (inHandCount() == 0 && m_readPosted && HasOverlappedIoCompleted(&m_readOverlapped)) {
        takePostedRead();
    }
    return inHandCount();
}

bool Win32UsbDevice::postRead() {
    if (m_readPosted) return true;
    if (!m_device.valid()) return fail(ERROR_GEN_FAILURE);
    if (!m_readEvent.valid()) {
        m_readEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!m_readEvent.valid()) return fail(GetLastError());
    }
    m_readOverlapped = OVERLAPPED{};
    m_readOverlapped.hEvent = m_readEvent.get();
    // Done at once or under way, the event tells when it is over.
    if (!ReadFile(m_device.get(), m_readBuffer.data(), static_cast<DWORD>(m_readBuffer.size()),
                  nullptr, &m_readOverlapped) &&
        GetLastError() != ERROR_IO_PENDING) {
        return fail(GetLastError());
    }
    m_readPosted = true;
    return true;
}

bool Win32UsbDevice::collectPostedRead(uint32_t timeoutMs) {
    if (!postRead()) {
        const DWORD error = m_lastError;
        close();
        return fail(error);
    }
    // Running out of time closes nothing: the printer may simply have had
    // nothing to say yet, and the read stays posted for what it says later.
    if (WaitForSingleObject(m_readEvent.get(), timeoutMs) != WAIT_OBJECT_0) {
        return fail(ERROR_TIMEOUT);
    }
    return takePostedRead();
}

bool Win32UsbDevice::takePostedRead() {
    DWORD count = 0;
    const bool done = GetOverlappedResult(m_device.get(), &m_readOverlapped, &count, FALSE);
    const DWORD error = done ? ERROR_SUCCESS : GetLastError();
    m_readPosted = false;
    if (!done) {
        close();
        return fail(error);
    }
    count = std::min<DWORD>(count, static_cast<DWORD>(m_readBuffer.size()));
    m_inHand.insert(m_inHand.end(), m_readBuffer.begin(), m_readBuffer.begin() + count);
    // A refusal shows at the next read, after the bytes in hand were taken.
    postRead();
    return true;
}

void Win32UsbDevice::abandonPostedRead() {
    if (m_readPosted) {
        CancelIoEx(m_device.get(), &m_readOverlapped);
        DWORD count = 0;
        GetOverlappedResult(m_device.get(), &m_readOverlapped, &count, TRUE);
        m_readPosted = false;
    }
    m_inHand.clear();
    m_inHandTaken = 0;
}

bool Win32UsbDevice::deviceId(std::string& id) {
    id.clear();
    if (!m_device.valid()) return fail(ERROR_GEN_FAILURE);
    char buffer[1024];
    DWORD returned = 0;
    UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.valid()) return fail(GetLastError());
    const bool done = transfer(
        [&](OVERLAPPED& overlapped) {
            return DeviceIoControl(m_device.get(), IOCTL_PAR_QUERY_DEVICE_ID, nullptr, 0, buffer,
                                   sizeof buffer, nullptr, &overlapped) != FALSE;
        },
        returned, kIoctlTimeoutMs, event.get());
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
    abandonPostedRead();
    const bool invalidHandle = !CancelIo(m_device.get()) && GetLastError() == ERROR_INVALID_HANDLE;
    Sleep(100);
    if (invalidHandle) {
        m_device.release();
    } else {
        m_device.reset();
    }
}

}  // namespace vrk
