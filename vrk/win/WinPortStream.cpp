/*
 * Connects the device stream classes to a port monitor's function table. WinPortStream owns the
 * buffer object and attaches it to itself; the buffer's readDevice and writeDevice go through the
 * virtual readPort and writePort, which call the monitor with the port handle. The stream's other
 * methods give fixed answers or reset its state, and none of them touches the port.
 */
#include "vrk/win/WinPortStream.h"

#include <cstring>

namespace vrk {

WinPortStreambuf::WinPortStreambuf(HANDLE port, const MONITOR* portMonitor)
    : DeviceStreambuf(kBufferSize, kBufferSize), m_port(port) {
    if (portMonitor != nullptr) {
        m_portMonitor = *portMonitor;
    } else {
        // A zeroed table has null function pointers, so without a monitor each read and write
        // fails instead of calling through garbage.
        std::memset(&m_portMonitor, 0, sizeof m_portMonitor);
    }
}

WinPortStreambuf::~WinPortStreambuf() = default;

bool WinPortStreambuf::readDevice(uint8_t* buffer, uint32_t length, uint32_t& count) {
    DWORD bytesRead = 0;
    const bool read = readPort(buffer, length, &bytesRead) != FALSE;
    // The count is passed on even when the read failed, whereas writeDevice reports 0 bytes after
    // a failure.
    count = bytesRead;
    return read;
}

bool WinPortStreambuf::writeDevice(const uint8_t* data, uint32_t length, uint32_t& count) {
    DWORD written = 0;
    // WritePort takes a non-const buffer but does not change it.
    const bool wrote = writePort(const_cast<BYTE*>(data), length, &written) != FALSE;
    count = wrote ? written : 0;
    return wrote;
}

BOOL WinPortStreambuf::readPort(BYTE* buffer, DWORD size, DWORD* bytesRead) {
    // A monitor may leave this entry out of its table; that counts as a failed read.
    if (m_portMonitor.pfnReadPort == nullptr) return FALSE;
    return m_portMonitor.pfnReadPort(m_port, buffer, size, bytesRead);
}

BOOL WinPortStreambuf::writePort(BYTE* buffer, DWORD size, DWORD* bytesWritten) {
    if (m_portMonitor.pfnWritePort == nullptr) return FALSE;
    return m_portMonitor.pfnWritePort(m_port, buffer, size, bytesWritten);
}

WinPortStream::WinPortStream(HANDLE port, const MONITOR* portMonitor)
    : m_streambuf(port, portMonitor) {
    // Attached here because the base class is constructed before m_streambuf exists.
    rdbuf(&m_streambuf);
}

WinPortStream::~WinPortStream() = default;

std::string WinPortStream::name() const {
    return "Windows Port Monitor";
}

void WinPortStream::enumerateDevices(std::vector<std::string>& devices) {
    devices.clear();
}

bool WinPortStream::isOpen() {
    return false;
}

// The device name is ignored, since the port was fixed at construction.
bool WinPortStream::open(const std::string&) {
    clear();
    return true;
}

uint32_t WinPortStream::productId() {
    return 0;
}

uint32_t WinPortStream::vendorId() {
    return 0;
}

std::string WinPortStream::manufacturer() {
    return "Ostrel";
}

std::string WinPortStream::model() {
    return {};
}

std::string WinPortStream::deviceId() {
    return {};
}

std::string WinPortStream::serialNumber() {
    return {};
}

bool WinPortStream::isNetworkDevice() {
    return false;
}

void WinPortStream::close() {
    clear();
}

}  // namespace vrk
