/*
 * Holds the part that connections share: a placeholder name and two timeouts. The setters just
 * store milliseconds; applying them to a device is left to the derived stream.
 */
#include "vrk/DeviceIOStream.h"

namespace vrk {

DeviceIOStream::DeviceIOStream(std::streambuf* buffer) : std::iostream(buffer) {}

DeviceIOStream::~DeviceIOStream() = default;

std::string DeviceIOStream::name() const {
    return "UNKNOWN";
}

void DeviceIOStream::setReadTimeout(uint32_t milliseconds) {
    m_readTimeout = milliseconds;
}

uint32_t DeviceIOStream::getReadTimeout() const {
    return m_readTimeout;
}

void DeviceIOStream::setWriteTimeout(uint32_t milliseconds) {
    m_writeTimeout = milliseconds;
}

uint32_t DeviceIOStream::getWriteTimeout() const {
    return m_writeTimeout;
}

}  // namespace vrk
