// A bidirectional byte stream over one printer connection. The QWP client only
// reads and writes bytes; the device-specific parts (how a connection is found,
// opened and identified) live behind the virtual operations below.
#pragma once

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

namespace vrk {

class DeviceIOStream : public std::iostream {
  public:
    // The buffer may be attached later with rdbuf(), once a derived stream has
    // constructed the one it owns.
    explicit DeviceIOStream(std::streambuf* buffer = nullptr);
    ~DeviceIOStream() override;

    DeviceIOStream(const DeviceIOStream&) = delete;
    DeviceIOStream& operator=(const DeviceIOStream&) = delete;

    // Slot order of the virtual operations is part of the type's contract.
    virtual std::string name() const;
    virtual void setReadTimeout(uint32_t milliseconds);
    virtual uint32_t getReadTimeout() const;
    virtual void setWriteTimeout(uint32_t milliseconds);
    virtual uint32_t getWriteTimeout() const;
    virtual void enumerateDevices(std::vector<std::string>& devices) = 0;
    virtual bool isOpen() = 0;
    virtual bool open(const std::string& deviceName) = 0;
    virtual uint32_t productId() = 0;
    virtual uint32_t vendorId() = 0;
    virtual std::string manufacturer() = 0;
    virtual std::string model() = 0;
    virtual std::string deviceId() = 0;
    virtual std::string serialNumber() = 0;
    // Whether the printer is reached through a network rather than a local cable.
    virtual bool isNetworkDevice() = 0;
    virtual void close() = 0;

  private:
    uint32_t m_readTimeout = 0;
    uint32_t m_writeTimeout = 0;
};

}  // namespace vrk
