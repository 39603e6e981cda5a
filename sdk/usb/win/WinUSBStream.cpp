#include "sdk/usb/win/WinUSBStream.h"

#include <algorithm>
#include <limits>

#include "sdk/usb/UsbDeviceId.h"
#include "sdk/usb/win/Win32UsbDevice.h"

namespace vrk {

WinUSBStreambuf::WinUSBStreambuf(USBPrinterWnd& device, size_t bufferSize)
    : m_device(device), m_bufferSize(std::max<size_t>(bufferSize, 1)) {
    setg(nullptr, nullptr, nullptr);
}

WinUSBStreambuf::~WinUSBStreambuf() {
    if (m_device.isOpen()) m_device.close();
}

bool WinUSBStreambuf::readDevice(uint8_t* buffer, uint32_t length, uint32_t& count) {
    return m_device.read(buffer, length, count);
}

bool WinUSBStreambuf::writeDevice(const uint8_t* data, uint32_t length, uint32_t& count) {
    return m_device.write(data, length, count);
}

WinUSBStreambuf::int_type WinUSBStreambuf::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    m_getArea.assign(m_bufferSize, 0);
    setg(nullptr, nullptr, nullptr);
    auto* buffer = reinterpret_cast<uint8_t*>(m_getArea.data());
    const auto length = static_cast<uint32_t>(m_getArea.size());
    uint32_t count = 0;
    if (!readDevice(buffer, length, count)) return traits_type::eof();
    // A device may answer one empty read before its data.
    if (count == 0 && (!readDevice(buffer, length, count) || count == 0)) {
        return traits_type::eof();
    }
    count = std::min(count, length);
    setg(m_getArea.data(), m_getArea.data(), m_getArea.data() + count);
    return traits_type::to_int_type(*gptr());
}

WinUSBStreambuf::int_type WinUSBStreambuf::overflow(int_type character) {
    if (traits_type::eq_int_type(character, traits_type::eof())) {
        return traits_type::not_eof(character);
    }
    const auto byte = static_cast<uint8_t>(traits_type::to_char_type(character));
    uint32_t count = 0;
    if (!writeDevice(&byte, 1, count) || count != 1) return traits_type::eof();
    return character;
}

std::streamsize WinUSBStreambuf::xsputn(const char* data, std::streamsize count) {
    std::streamsize done = 0;
    // One device write per block (the device splits it); blocks beyond 4 GiB in parts.
    while (done < count) {
        const auto length = static_cast<uint32_t>(
            std::min<std::streamsize>(count - done, std::numeric_limits<uint32_t>::max()));
        uint32_t written = 0;
        if (!writeDevice(reinterpret_cast<const uint8_t*>(data + done), length, written)) break;
        done += written;
        if (written < length) break;
    }
    return done;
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
    if (!m_window.enumerate(found)) return;
    m_deviceRecords = std::move(found);
    for (const UsbDeviceEntry& entry : m_deviceRecords) devices.push_back(entry.devicePath);
}

bool WinUSBStream::isOpen() {
    return m_window.isOpen();
}

bool WinUSBStream::open(const std::string& deviceName) {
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
    rdbuf(&m_buffer);
    setReadTimeout(kDefaultTimeoutMs);
    setWriteTimeout(kDefaultTimeoutMs);
}

TallwindWinUSBStream::~TallwindWinUSBStream() {
    rdbuf(nullptr);
}

}  // namespace vrk
