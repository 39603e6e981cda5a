// The stream buffer beneath every device stream: reads fill a get area from the
// device, writes go straight through in pieces. A derived buffer supplies only
// the device's read and write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <streambuf>
#include <vector>

namespace vrk {

class DeviceStreambuf : public std::streambuf {
  public:
    // readSize is the most one device read asks for; writePiece the most one
    // device write is handed.
    DeviceStreambuf(size_t readSize, uint32_t writePiece);
    ~DeviceStreambuf() override;
    DeviceStreambuf(const DeviceStreambuf&) = delete;
    DeviceStreambuf& operator=(const DeviceStreambuf&) = delete;

    // False when the transfer failed; count is what moved.
    virtual bool readDevice(uint8_t* buffer, uint32_t length, uint32_t& count) = 0;
    virtual bool writeDevice(const uint8_t* data, uint32_t length, uint32_t& count) = 0;

  protected:
    int_type underflow() override;
    int_type overflow(int_type character) override;
    std::streamsize xsputn(const char* data, std::streamsize count) override;

  private:
    std::vector<char> m_getArea;
    uint32_t m_writePiece;
};

}  // namespace vrk
