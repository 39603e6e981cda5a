/*
 * Presents several device backends as one: requests go to a list of UsbDeviceAccess objects, and
 * the one whose device is open takes the reads and writes. enumerate must come before open, since
 * it records which backend listed each path and open looks the path up there. After a successful
 * open, m_current routes the transfers until close. Failures pass through fail, which keeps the
 * code for lastError.
 */
#include "sdk/usb/win/UsbDeviceSelector.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>

#include "sdk/usb/win/Win32UsbDevice.h"

namespace vrk {

std::unique_ptr<UsbDeviceSelector> UsbDeviceSelector::fromEnvironment() {
    auto selector = std::make_unique<UsbDeviceSelector>();
    selector->addBackend(std::make_unique<Win32UsbDevice>(), true);
    const char* pipe = std::getenv(kSimulatedPipeVariable);
    // A variable that is set but empty counts as unset.
    if (pipe != nullptr && *pipe != 0) selector->addBackend(makeSimulatedUsbDevice(pipe), false);
    return selector;
}

void UsbDeviceSelector::addBackend(std::unique_ptr<UsbDeviceAccess> backend,
                                   bool announcesRemoval) {
    m_backends.push_back({std::move(backend), announcesRemoval});
    // push_back may move the Backend elements, which would leave m_current pointing at freed
    // memory.
    m_current = nullptr;
}

// Sets the thread's last error too, so callers can use either GetLastError or lastError.
bool UsbDeviceSelector::fail(uint32_t error) {
    m_lastError = error;
    SetLastError(error);
    return false;
}

bool UsbDeviceSelector::enumerate(std::vector<UsbDeviceEntry>& devices) {
    devices.clear();
    m_listedBy.clear();
    // Doubles as "no real error yet": if the first backend reports ERROR_NO_MORE_ITEMS and the
    // second ERROR_ACCESS_DENIED, the latter is returned. One backend's failure is dropped once
    // another lists a device.
    uint32_t firstError = ERROR_NO_MORE_ITEMS;
    for (size_t index = 0; index < m_backends.size(); ++index) {
        std::vector<UsbDeviceEntry> found;
        if (!m_backends[index].access->enumerate(found)) {
            if (firstError == ERROR_NO_MORE_ITEMS)
                firstError = m_backends[index].access->lastError();
            continue;
        }
        for (UsbDeviceEntry& entry : found) {
            // emplace keeps the first entry, so a path listed by two backends opens through the
            // one added earlier. It must copy the path before the entry is moved away.
            m_listedBy.emplace(entry.devicePath, index);
            devices.push_back(std::move(entry));
        }
    }
    if (devices.empty()) return fail(firstError);
    return true;
}

bool UsbDeviceSelector::open(const std::string& devicePath) {
    // Runs before the lookup, so even an unknown path leaves the previous device closed.
    close();
    const auto listed = m_listedBy.find(devicePath);
    if (listed == m_listedBy.end()) return fail(ERROR_FILE_NOT_FOUND);
    Backend& backend = m_backends[listed->second];
    if (!backend.access->open(devicePath)) return fail(backend.access->lastError());
    m_current = &backend;
    m_lastError = 0;
    return true;
}

bool UsbDeviceSelector::isOpen() const {
    // The backend is asked too, because it may close its device after a failed transfer while
    // m_current stays set.
    return m_current != nullptr && m_current->access->isOpen();
}

bool UsbDeviceSelector::read(uint8_t* buffer, uint32_t length, uint32_t& bytesRead,
                             uint32_t timeoutMs) {
    bytesRead = 0;
    if (m_current == nullptr) return fail(ERROR_GEN_FAILURE);
    if (m_current->access->read(buffer, length, bytesRead, timeoutMs)) return true;
    return fail(m_current->access->lastError());
}

bool UsbDeviceSelector::write(const uint8_t* data, uint32_t length, uint32_t& bytesWritten,
                              uint32_t timeoutMs) {
    bytesWritten = 0;
    if (m_current == nullptr) return fail(ERROR_GEN_FAILURE);
    if (m_current->access->write(data, length, bytesWritten, timeoutMs)) return true;
    return fail(m_current->access->lastError());
}

bool UsbDeviceSelector::deviceId(std::string& id) {
    id.clear();
    if (m_current == nullptr) return fail(ERROR_GEN_FAILURE);
    if (m_current->access->deviceId(id)) return true;
    return fail(m_current->access->lastError());
}

void UsbDeviceSelector::cancel() {
    if (m_current != nullptr) m_current->access->cancel();
}

void UsbDeviceSelector::close() {
    if (m_current != nullptr) m_current->access->close();
    m_current = nullptr;
}

uint32_t UsbDeviceSelector::lastError() const {
    return m_lastError;
}

bool UsbDeviceSelector::openDeviceNeedsWatching() const {
    return m_current != nullptr && !m_current->announcesRemoval && m_current->access->isOpen();
}

bool UsbDeviceSelector::stillPresent(const std::string& devicePath) {
    if (m_current == nullptr) return false;
    std::vector<UsbDeviceEntry> devices;
    // Asks the backend directly, so m_listedBy stays as the last full enumeration left it.
    m_current->access->enumerate(devices);
    return std::any_of(devices.begin(), devices.end(),
                       [&](const UsbDeviceEntry& entry) { return entry.devicePath == devicePath; });
}

}  // namespace vrk
