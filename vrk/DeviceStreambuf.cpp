/*
 * Turns stream reads and writes into readDevice and writeDevice calls. Reads refill one fixed
 * buffer when it runs empty; writes have no buffer, so bytes reach the device before the call
 * returns.
 */
#include "vrk/DeviceStreambuf.h"

#include <algorithm>
#include <limits>

namespace vrk {

// Sizes of 0 become 1: a zero writePiece would keep xsputn looping without progress. The upper
// bound fits readDevice's 32-bit length.
DeviceStreambuf::DeviceStreambuf(size_t readSize, uint32_t writePiece)
    : m_getArea(std::clamp<size_t>(readSize, 1, std::numeric_limits<uint32_t>::max()), 0),
      m_writePiece(std::max<uint32_t>(writePiece, 1)) {
    setg(m_getArea.data(), m_getArea.data(), m_getArea.data());
}

DeviceStreambuf::~DeviceStreambuf() = default;

DeviceStreambuf::int_type DeviceStreambuf::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    std::fill(m_getArea.begin(), m_getArea.end(), 0);
    // Emptied before reading, so a failed read leaves no old bytes to be handed out again.
    setg(m_getArea.data(), m_getArea.data(), m_getArea.data());
    auto* buffer = reinterpret_cast<uint8_t*>(m_getArea.data());
    const auto length = static_cast<uint32_t>(m_getArea.size());
    uint32_t count = 0;
    if (!readDevice(buffer, length, count)) return traits_type::eof();
    // A device may answer once with nothing while the printer is still preparing
    // its reply; a second empty answer means there is nothing to come.
    if (count == 0 && (!readDevice(buffer, length, count) || count == 0)) {
        return traits_type::eof();
    }
    count = std::min(count, length);
    setg(m_getArea.data(), m_getArea.data(), m_getArea.data() + count);
    // to_int_type keeps a data byte 0xFF apart from end-of-file.
    return traits_type::to_int_type(*gptr());
}

// End-of-file as the argument means there is no byte to write, and that counts as success.
DeviceStreambuf::int_type DeviceStreambuf::overflow(int_type character) {
    if (traits_type::eq_int_type(character, traits_type::eof())) {
        return traits_type::not_eof(character);
    }
    const auto byte = static_cast<uint8_t>(traits_type::to_char_type(character));
    uint32_t count = 0;
    if (!writeDevice(&byte, 1, count) || count != 1) return traits_type::eof();
    return character;
}

// With a piece size of 4, ten bytes go out as 4, 4 and 2. A failed or short write ends the loop,
// and the caller sees the smaller count.
std::streamsize DeviceStreambuf::xsputn(const char* data, std::streamsize count) {
    std::streamsize done = 0;
    while (done < count) {
        const auto piece =
            static_cast<uint32_t>(std::min<std::streamsize>(count - done, m_writePiece));
        uint32_t written = 0;
        if (!writeDevice(reinterpret_cast<const uint8_t*>(data + done), piece, written)) break;
        written = std::min(written, piece);
        done += written;
        if (written != piece) break;
    }
    return done;
}

}  // namespace vrk
