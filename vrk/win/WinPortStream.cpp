#include "vrk/win/WinPortStream.h"

#include <algorithm>
#include <cstring>

namespace vrk {

WinPortStreambuf::WinPortStreambuf(HANDLE port, const MONITOR* portMonitor)
    : m_port(port), m_getBuffer(new char[kBufferSize]()) {
    if (portMonitor != nullptr) {
        m_portMonitor = *portMonitor;
    } else {
        std::memset(&m_portMonitor, 0, sizeof m_portMonitor);
    }
    setg(m_getBuffer.get(), m_getBuffer.get(), m_getBuffer.get());
    setp(nullptr, nullptr);
}

WinPortStreambuf::~WinPortStreambuf() = default;

BOOL WinPortStreambuf::readPort(BYTE* buffer, DWORD size, DWORD* bytesRead) {
    if (m_portMonitor.pfnReadPort == nullptr) return FALSE;
    return m_portMonitor.pfnReadPort(m_port, buffer, size, bytesRead);
}

BOOL WinPortStreambuf::writePort(BYTE* buffer, DWORD size, DWORD* bytesWritten) {
    if (m_portMonitor.pfnWritePort == nullptr) return FALSE;
    return m_portMonitor.pfnWritePort(m_port, buffer, size, bytesWritten);
}

WinPortStreambuf::int_type WinPortStreambuf::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());

    char* buffer = m_getBuffer.get();
    std::memset(buffer, 0, kBufferSize);
    auto* bytes = reinterpret_cast<BYTE*>(buffer);
    DWORD bytesRead = 0;
    if (!readPort(bytes, kBufferSize, &bytesRead)) return traits_type::eof();
    // A port may answer once with nothing while the printer is still preparing its
    // reply; a second empty answer means there is nothing to come.
    if (bytesRead == 0) {
        if (!readPort(bytes, kBufferSize, &bytesRead) || bytesRead == 0) {
            return traits_type::eof();
        }
    }
    bytesRead = std::min(bytesRead, kBufferSize);
    setg(buffer, buffer, buffer + bytesRead);
    // to_int_type keeps a data byte 0xFF apart from end-of-file.
    return traits_type::to_int_type(*gptr());
}

WinPortStreambuf::int_type WinPortStreambuf::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    BYTE byte = static_cast<BYTE>(traits_type::to_char_type(c));
    DWORD written = 0;
    if (!writePort(&byte, 1, &written) || written != 1) return traits_type::eof();
    return c;
}

std::streamsize WinPortStreambuf::xsputn(const char* bytes, std::streamsize count) {
    std::streamsize total = 0;
    while (total < count) {
        const DWORD piece =
            static_cast<DWORD>(std::min<std::streamsize>(count - total, kBufferSize));
        // WritePort takes a non-const buffer but does not change it.
        auto* data = reinterpret_cast<BYTE*>(const_cast<char*>(bytes + total));
        DWORD written = 0;
        if (!writePort(data, piece, &written)) written = 0;
        written = std::min(written, piece);
        total += written;
        if (written != piece) break;
    }
    return total;
}

WinPortStream::WinPortStream(HANDLE port, const MONITOR* portMonitor)
    : m_streambuf(port, portMonitor) {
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
