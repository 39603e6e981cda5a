/*
 * Moves a stream's bytes to and from a USB printer and tells which printer it is. WinUSBStreambuf
 * passes block transfers to the USBPrinterWnd that WinUSBStream owns. enumerateDevices has to come
 * before open(), which accepts only paths from the latest enumeration; product and vendor ids are
 * parsed from those same records, while manufacturer, model and serial number come from the device
 * ID string asked of the open window.
 */
#include "sdk/usb/win/WinUSBStream.h"

#include <algorithm>
#include <limits>

#include "sdk/usb/UsbDeviceId.h"
#include "sdk/usb/win/Win32UsbDevice.h"

namespace vrk {

// One device write per block however long (the device splits it); blocks beyond
// 4 GiB in parts.
WinUSBStreambuf::WinUSBStreambuf(USBPrinterWnd& device, size_t bufferSize)
    : DeviceStreambuf(bufferSize, std::numeric_limits<uint32_t>::max()), m_device(device) {}

// The buffer holds only a reference, so the window must still exist here. In TallwindWinUSBStream
// it does, because the derived class's m_buffer is destroyed before the base that owns the window.
WinUSBStreambuf::~WinUSBStreambuf() {
    if (m_device.isOpen()) m_device.close();
}

bool WinUSBStreambuf::readDevice(uint8_t* buffer, uint32_t length, uint32_t& count) {
    return m_device.read(buffer, length, count);
}

std::streamsize WinUSBStreambuf::showmanyc() {
    return m_device.bytesInHand();
}

bool WinUSBStreambuf::writeDevice(const uint8_t* data, uint32_t length, uint32_t& count) {
    return m_device.write(data, length, count);
}

WinUSBStream::WinUSBStream(std::streambuf* buffer, std::unique_ptr<UsbDeviceAccess> device)
    : DeviceIOStream(buffer),
      m_window(device ? std::move(device) : std::make_unique<Win32UsbDevice>()) {}

WinUSBStream::~WinUSBStream() = default;

std::string WinUSBStream::name() const {
    return "USB";
}

void WinUSBStream::setReadTimeout(uint32_t milliseconds) {
    DeviceIOStream::setReadTimeout(milliseconds);
    m_window.setReadTimeout(milliseconds);
}

void WinUSBStream::setWriteTimeout(uint32_t milliseconds) {
    DeviceIOStream::setWriteTimeout(milliseconds);
    m_window.setWriteTimeout(milliseconds);
}

void WinUSBStream::enumerateDevices(std::vector<std::string>& devices) {
    devices.clear();
    m_deviceRecords.clear();
    std::vector<UsbDeviceEntry> found;
    // Both lists are already empty here, so after a failed enumeration open() refuses any name.
    if (!m_window.enumerate(found)) return;
    m_deviceRecords = std::move(found);
    for (const UsbDeviceEntry& entry : m_deviceRecords) devices.push_back(entry.devicePath);
}

bool WinUSBStream::isOpen() {
    return m_window.isOpen();
}

bool WinUSBStream::open(const std::string& deviceName) {
    // An error state left by an earlier transfer would make reads and writes on the new device
    // fail at once.
    clear();
    const auto listed =
        std::find_if(m_deviceRecords.begin(), m_deviceRecords.end(),
                     [&](const UsbDeviceEntry& entry) { return entry.devicePath == deviceName; });
    if (listed == m_deviceRecords.end()) return false;
    m_selectedDevice = static_cast<size_t>(listed - m_deviceRecords.begin());
    return m_window.open(deviceName);
}

uint32_t WinUSBStream::productId() {
    uint32_t vendor = 0, product = 0;
    // The index is checked as well because enumerateDevices can empty the records while the device
    // stays open. A hardware ID that does not parse also gives 0.
    if (!isOpen() || m_selectedDevice >= m_deviceRecords.size()) return 0;
    return parseVidPid(m_deviceRecords[m_selectedDevice].hardwareId, vendor, product) ? product : 0;
}

uint32_t WinUSBStream::vendorId() {
    uint32_t vendor = 0, product = 0;
    if (!isOpen() || m_selectedDevice >= m_deviceRecords.size()) return 0;
    return parseVidPid(m_deviceRecords[m_selectedDevice].hardwareId, vendor, product) ? vendor : 0;
}

std::string WinUSBStream::deviceId() {
    std::string id;
    if (!isOpen() || !m_window.deviceId(id)) return {};
    return id;
}

std::string WinUSBStream::manufacturer() {
    const std::string id = deviceId();
    return parseDeviceId(id.data(), id.size()).manufacturer;
}

std::string WinUSBStream::model() {
    const std::string id = deviceId();
    return parseDeviceId(id.data(), id.size()).model;
}

std::string WinUSBStream::serialNumber() {
    const std::string id = deviceId();
    return parseDeviceId(id.data(), id.size()).serialNumber;
}

void WinUSBStream::close() {
    m_window.close();
    clear();
}

TallwindWinUSBStream::TallwindWinUSBStream(std::unique_ptr<UsbDeviceAccess> device)
    : WinUSBStream(nullptr, std::move(device)), m_buffer(usbWindow()) {
    // The base was constructed with a null buffer because m_buffer did not exist yet; it must be
    // attached before the first transfer.
    rdbuf(&m_buffer);
    setReadTimeout(kDefaultTimeoutMs);
    setWriteTimeout(kDefaultTimeoutMs);
}

TallwindWinUSBStream::~TallwindWinUSBStream() {
    // m_buffer is destroyed before the base stream, which must not keep a pointer to it.
    rdbuf(nullptr);
}

}  // namespace vrk
