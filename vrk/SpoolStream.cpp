/*
 * Carries stream output to a spooler write callback. Single characters gather in a 4096-byte area,
 * which is written out when it is full, on a flush, before any block and at destruction, while
 * blocks go straight from the caller's memory. Gathered bytes the callback does not take stay at
 * the front of the area, so order is kept.
 */
#include "vrk/SpoolStream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace vrk {

_SpoolStreambuf::_SpoolStreambuf(void* const* printerHandle, SpoolWriter writer)
    : m_printer(printerHandle != nullptr ? *printerHandle : nullptr),
      m_writer(std::move(writer)),
      m_area(new char[kAreaSize + 1]) {
    setp(m_area.get(), m_area.get() + kAreaSize);
}

_SpoolStreambuf::~_SpoolStreambuf() {
    writeCollected();
}

void _SpoolStreambuf::abandon() {
    m_abandoned = true;
    setp(m_area.get(), m_area.get() + kAreaSize);
}

std::streamsize _SpoolStreambuf::writeBlock(const char* data, std::streamsize count) {
    if (m_abandoned) return 0;
    std::streamsize total = 0;
    // One call per block; only a block beyond what one call can carry is split.
    while (total < count) {
        const auto chunk = static_cast<uint32_t>(
            std::min<std::streamsize>(count - total, std::numeric_limits<int32_t>::max()));
        uint32_t written = 0;
        const bool ok = m_writer && m_writer(m_printer, data + total, chunk, written);
        // A failed call counts as nothing taken, and the clamp keeps a writer that reports too
        // much from pushing total past count.
        total += ok ? std::min(written, chunk) : 0;
        if (!ok || written < chunk) break;
    }
    return total;
}

bool _SpoolStreambuf::writeCollected() {
    const std::streamsize collected = pptr() - pbase();
    if (collected == 0) return true;
    const std::streamsize written = writeBlock(pbase(), collected);
    // With 4096 bytes collected and 1000 taken, the other 3096 move to the front; setp resets the
    // write position, so pbump must put it back after them.
    std::memmove(pbase(), pbase() + written, static_cast<size_t>(collected - written));
    setp(m_area.get(), m_area.get() + kAreaSize);
    pbump(static_cast<int>(collected - written));
    return written == collected;
}

std::streamsize _SpoolStreambuf::xsputn(const char* data, std::streamsize count) {
    // Bytes collected one by one go first, or the job would come out of order.
    if (!writeCollected()) return 0;
    return writeBlock(data, count);
}

_SpoolStreambuf::int_type _SpoolStreambuf::overflow(int_type character) {
    if (!writeCollected()) return traits_type::eof();
    if (traits_type::eq_int_type(character, traits_type::eof())) {
        return traits_type::not_eof(character);
    }
    *pptr() = traits_type::to_char_type(character);
    pbump(1);
    return character;
}

int _SpoolStreambuf::sync() {
    return writeCollected() ? 0 : -1;
}

_SpoolStream::_SpoolStream(void* const* printerHandle, SpoolWriter writer)
    : std::ostream(nullptr), m_buffer(printerHandle, std::move(writer)) {
    // The member buffer is built after the ostream base, so it can be attached only here; rdbuf
    // also clears the badbit set by the null buffer.
    rdbuf(&m_buffer);
}

_SpoolStream::~_SpoolStream() = default;

void _SpoolStream::abandon() {
    m_buffer.abandon();
    // This comes last because setstate throws if the stream's exception mask asks for it; the
    // buffer has given up its bytes by then.
    setstate(std::ios_base::badbit);
}

}  // namespace vrk
