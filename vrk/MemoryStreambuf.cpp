#include "vrk/MemoryStreambuf.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace vrk {

namespace {

// The first memory taken: a job's opening commands fit in it.
constexpr size_t kFirstCapacity = 4096;

}  // namespace

void MemoryStreambuf::clear() {
    m_size = 0;
    m_roomAt = 0;
    m_roomSize = 0;
}

bool MemoryStreambuf::reserveAfterHeld(size_t count, size_t kept,
                                       std::unique_ptr<uint8_t[]>& givenUp) {
    constexpr size_t kLargest = std::numeric_limits<size_t>::max();
    if (count > kLargest - m_size) return false;
    const size_t needed = m_size + count;
    if (needed <= m_capacity) return true;
    // Doubling keeps a job written piece by piece from being copied over and over.
    const size_t doubled = m_capacity > kLargest / 2 ? kLargest : 2 * m_capacity;
    const size_t capacity = std::max({needed, doubled, kFirstCapacity});
    std::unique_ptr<uint8_t[]> fresh;
    try {
        fresh = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (kept > 0) std::memcpy(fresh.get(), m_memory.get(), kept);
    givenUp = std::exchange(m_memory, std::move(fresh));
    m_capacity = capacity;
    return true;
}

uint8_t* MemoryStreambuf::lend(size_t count) {
    // A room lent before is given up here, so only what the stream holds moves.
    std::unique_ptr<uint8_t[]> givenUp;
    if (!reserveAfterHeld(count, m_size, givenUp) || m_memory == nullptr) return nullptr;
    m_roomAt = m_size;
    m_roomSize = count;
    return m_memory.get() + m_size;
}

void MemoryStreambuf::commit(size_t count) {
    count = std::min(count, m_roomSize);
    if (count == 0) return;
    if (m_roomAt == m_size) {
        // The room lies right after what the stream holds: nothing to move.
        m_size += count;
        return;
    }
    // Bytes written since the lend lie over the start of the room; its first count
    // bytes follow them, as they are now.
    std::unique_ptr<uint8_t[]> givenUp;
    if (!reserveAfterHeld(count, std::max(m_size, m_roomAt + count), givenUp)) {
        // Dropping them would make a short job look whole.
        throw std::bad_alloc();
    }
    std::memmove(m_memory.get() + m_size, m_memory.get() + m_roomAt, count);
    m_size += count;
}

std::streamsize MemoryStreambuf::xsputn(const char* data, std::streamsize count) {
    if (count <= 0) return 0;
    const auto n = static_cast<size_t>(count);
    // Memory given up stays until the copy is made: the bytes may come from it.
    std::unique_ptr<uint8_t[]> givenUp;
    if (!reserveAfterHeld(n, m_size, givenUp)) return 0;
    std::memmove(m_memory.get() + m_size, data, n);
    m_size += n;
    return count;
}

MemoryStreambuf::int_type MemoryStreambuf::overflow(int_type character) {
    if (traits_type::eq_int_type(character, traits_type::eof())) {
        return traits_type::not_eof(character);
    }
    const char byte = traits_type::to_char_type(character);
    return xsputn(&byte, 1) == 1 ? character : traits_type::eof();
}

}  // namespace vrk
