/*
 * Plays a device in memory: writes are recorded and reads are served from a queue of chunks. A
 * write goes through xsputn, which records it and then calls the responder; an answer queued there
 * is later moved by underflow, piece by piece, into the get area. A break in the queue, or an
 * empty queue, ends the read with end-of-file.
 */
#include "vrk/tests/support/LoopbackStream.h"

#include <algorithm>

namespace vrk {

LoopbackStreambuf::LoopbackStreambuf(LoopbackStream& owner) : m_owner(owner) {}

void LoopbackStreambuf::queueInput(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return;
    m_input.push_back(Chunk{std::vector<uint8_t>(bytes.begin(), bytes.end()), false});
}

void LoopbackStreambuf::queueEndOfData() {
    m_input.push_back(Chunk{{}, true});
}

size_t LoopbackStreambuf::pendingInput() const {
    size_t total = static_cast<size_t>(egptr() - gptr());
    for (const Chunk& chunk : m_input) total += chunk.bytes.size();
    return total;
}

void LoopbackStreambuf::discardInput() {
    m_input.clear();
    // Drops the bytes already fetched too, which would otherwise still be read.
    setg(nullptr, nullptr, nullptr);
}

void LoopbackStreambuf::clearWritten() {
    m_written.clear();
    m_writes.clear();
}

std::streamsize LoopbackStreambuf::showmanyc() {
    if (!m_readKeptPosted) return 0;
    std::streamsize total = 0;
    for (const Chunk& chunk : m_input) {
        // Chunks of 3 and 2 bytes, a break and 4 more bytes give 5.
        if (chunk.endOfData) break;
        total += static_cast<std::streamsize>(chunk.bytes.size());
    }
    return total;
}

LoopbackStreambuf::int_type LoopbackStreambuf::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    ++m_readCalls;
    while (!m_input.empty()) {
        Chunk& front = m_input.front();
        if (front.endOfData) {
            m_input.pop_front();
            return traits_type::eof();
        }
        if (front.bytes.empty()) {
            m_input.pop_front();
            continue;
        }
        // With 10 bytes in the chunk and a piece size of 4, three reads take 4, 4 and 2.
        const size_t count = std::min(front.bytes.size(), m_readPieceSize);
        m_getArea.assign(front.bytes.begin(), front.bytes.begin() + static_cast<ptrdiff_t>(count));
        front.bytes.erase(front.bytes.begin(), front.bytes.begin() + static_cast<ptrdiff_t>(count));
        if (front.bytes.empty()) m_input.pop_front();
        setg(m_getArea.data(), m_getArea.data(), m_getArea.data() + m_getArea.size());
        return traits_type::to_int_type(*gptr());
    }
    return traits_type::eof();
}

LoopbackStreambuf::int_type LoopbackStreambuf::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    // No put area is set, so single characters arrive here and each becomes a write of its own.
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

std::streamsize LoopbackStreambuf::xsputn(const char* bytes, std::streamsize count) {
    if (count <= 0) return 0;
    // With a limit of 5, a write of 8 is cut to 5 and leaves 0; the next one is recorded as an
    // empty write and skips the responder.
    const size_t accepted = std::min(static_cast<size_t>(count), m_writeLimit);
    if (m_writeLimit != std::numeric_limits<size_t>::max()) m_writeLimit -= accepted;
    const auto* first = reinterpret_cast<const uint8_t*>(bytes);
    m_written.insert(m_written.end(), first, first + accepted);
    m_writes.emplace_back(first, first + accepted);
    if (m_responder && accepted > 0)
        m_responder(std::span<const uint8_t>(first, accepted), m_owner);
    return static_cast<std::streamsize>(accepted);
}

LoopbackStream::LoopbackStream() : m_buffer(*this) {
    // Attached in the body because m_buffer does not exist yet while the base is constructed.
    rdbuf(&m_buffer);
}

LoopbackStream::~LoopbackStream() = default;

std::string LoopbackStream::name() const {
    return "Loopback";
}

void LoopbackStream::enumerateDevices(std::vector<std::string>& devices) {
    devices.assign(1, "Loopback");
}

bool LoopbackStream::open(const std::string&) {
    // Resets the stream state only: queued input and recorded writes survive, so answers may be
    // queued before opening.
    clear();
    m_open = true;
    return true;
}

void LoopbackStream::close() {
    clear();
    m_open = false;
}

}  // namespace vrk
