// The device stream a language monitor speaks through: reads and writes go to the
// port of the port monitor stacked beneath it, through that monitor's own
// ReadPort and WritePort.
#pragma once

#include <windows.h>
#include <winsplp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vrk/DeviceIOStream.h"
#include "vrk/DeviceStreambuf.h"

namespace vrk {

class WinPortStreambuf : public DeviceStreambuf {
  public:
    static constexpr DWORD kBufferSize = 4096;

    // The port handle belongs to the language monitor that opened the port; the
    // table is copied, so the caller's may go away.
    WinPortStreambuf(HANDLE port, const MONITOR* portMonitor);
    ~WinPortStreambuf() override;

    bool readDevice(uint8_t* buffer, uint32_t length, uint32_t& count) override;
    bool writeDevice(const uint8_t* data, uint32_t length, uint32_t& count) override;

  protected:
    virtual BOOL readPort(BYTE* buffer, DWORD size, DWORD* bytesRead);
    virtual BOOL writePort(BYTE* buffer, DWORD size, DWORD* bytesWritten);

  private:
    HANDLE m_port;
    MONITOR m_portMonitor;
};

class WinPortStream : public DeviceIOStream {
  public:
    WinPortStream(HANDLE port, const MONITOR* portMonitor);
    ~WinPortStream() override;

    std::string name() const override;
    void enumerateDevices(std::vector<std::string>& devices) override;
    bool isOpen() override;
    // The port is opened and closed by the spooler; these only make a stream that
    // met end-of-file or a short write usable again.
    bool open(const std::string& deviceName) override;
    uint32_t productId() override;
    uint32_t vendorId() override;
    std::string manufacturer() override;
    std::string model() override;
    std::string deviceId() override;
    std::string serialNumber() override;
    bool isNetworkDevice() override;
    void close() override;

  private:
    WinPortStreambuf m_streambuf;
};

}  // namespace vrk
