// A duplex DeviceIOStream with a scripted device on the far side, for tests.
//
// Everything the host writes is recorded, both as one byte string and write by
// write. The device's answers are bytes queued on the stream, either up front by
// the test or by a responder that sees each write as it happens (the simulated
// printer attaches that way). A read that finds nothing queued meets end-of-file,
// as a read of a real port does when its time-out runs out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <span>
#include <streambuf>
#include <string>
#include <vector>

#include "vrk/DeviceIOStream.h"

namespace vrk {

class LoopbackStream;

class LoopbackStreambuf : public std::streambuf {
  public:
    using Responder = std::function<void(std::span<const uint8_t> written, LoopbackStream&)>;

    explicit LoopbackStreambuf(LoopbackStream& owner);

    void queueInput(std::span<const uint8_t> bytes);
    void queueEndOfData();
    size_t pendingInput() const;
    void discardInput();

    void setReadPieceSize(size_t bytes) { m_readPieceSize = bytes == 0 ? 1 : bytes; }
    void setReadKeptPosted(bool posted) { m_readKeptPosted = posted; }
    void setWriteLimit(size_t bytes) { m_writeLimit = bytes; }
    void setResponder(Responder responder) { m_responder = std::move(responder); }

    const std::vector<uint8_t>& written() const { return m_written; }
    const std::vector<std::vector<uint8_t>>& writes() const { return m_writes; }
    void clearWritten();
    size_t readCalls() const { return m_readCalls; }

  protected:
    std::streamsize showmanyc() override;
    int_type underflow() override;
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* bytes, std::streamsize count) override;

  private:
    // An empty chunk that is a break stands for the device falling silent once.
    struct Chunk {
        std::vector<uint8_t> bytes;
        bool endOfData = false;
    };

    LoopbackStream& m_owner;
    std::deque<Chunk> m_input;
    std::vector<char> m_getArea;
    std::vector<uint8_t> m_written;
    std::vector<std::vector<uint8_t>> m_writes;
    Responder m_responder;
    size_t m_readPieceSize = std::numeric_limits<size_t>::max();
    size_t m_writeLimit = std::numeric_limits<size_t>::max();
    size_t m_readCalls = 0;
    bool m_readKeptPosted = false;
};

class LoopbackStream : public DeviceIOStream {
  public:
    using Responder = LoopbackStreambuf::Responder;

    LoopbackStream();
    ~LoopbackStream() override;

    std::string name() const override;
    void enumerateDevices(std::vector<std::string>& devices) override;
    bool isOpen() override { return m_open; }
    bool open(const std::string& deviceName) override;
    uint32_t productId() override { return 0; }
    uint32_t vendorId() override { return 0; }
    std::string manufacturer() override { return "Ostrel"; }
    std::string model() override { return "Loopback"; }
    std::string deviceId() override { return {}; }
    std::string serialNumber() override { return {}; }
    bool isNetworkDevice() override { return false; }
    void close() override;

    // --- the device's side ---

    // Bytes the host will read next, after everything queued before.
    void queueInput(std::span<const uint8_t> bytes) { m_buffer.queueInput(bytes); }
    void queueInput(std::initializer_list<uint8_t> bytes) {
        m_buffer.queueInput(std::span<const uint8_t>(bytes.begin(), bytes.size()));
    }
    // The read that reaches this point meets end-of-file; bytes queued behind it are
    // delivered once the stream has been made good again (open or close).
    void queueEndOfData() { m_buffer.queueEndOfData(); }
    // Bytes queued and not yet read by the host.
    size_t pendingInput() const { return m_buffer.pendingInput(); }
    void discardInput() { m_buffer.discardInput(); }

    // Largest number of bytes one device read hands over (default: all queued).
    void setReadPieceSize(size_t bytes) { m_buffer.setReadPieceSize(bytes); }
    // As a device that keeps a read posted (the SDK's USB stream): whatever was
    // queued shows as in hand (in_avail) before any read takes it. Otherwise, as
    // a port that reads only when asked, only the bytes of the last read show.
    void setReadKeptPosted(bool posted) { m_buffer.setReadKeptPosted(posted); }
    // The device takes this many more bytes, then accepts nothing: writes come up short.
    void setWriteLimit(size_t bytes) { m_buffer.setWriteLimit(bytes); }
    void removeWriteLimit() { m_buffer.setWriteLimit(std::numeric_limits<size_t>::max()); }
    // Called for each write with the bytes the device accepted.
    void setResponder(Responder responder) { m_buffer.setResponder(std::move(responder)); }

    const std::vector<uint8_t>& written() const { return m_buffer.written(); }
    const std::vector<std::vector<uint8_t>>& writes() const { return m_buffer.writes(); }
    void clearWritten() { m_buffer.clearWritten(); }
    // How many times the host side asked the device for more input.
    size_t readCalls() const { return m_buffer.readCalls(); }

  private:
    LoopbackStreambuf m_buffer;
    bool m_open = false;
};

}  // namespace vrk
