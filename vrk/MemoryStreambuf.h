// Growable memory behind a stream, lending a writer room right after what it holds:
// the job the SDK's printer object builds between two sends to the printer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "vrk/LendingStreambuf.h"

namespace vrk {

class MemoryStreambuf : public LendingStreambuf {
  public:
    const uint8_t* data() const { return m_memory.get(); }
    size_t size() const { return m_size; }
    // The memory it has taken; emptying keeps it for the next bytes.
    size_t capacity() const { return m_capacity; }
    // Forgets what it holds and the room last lent.
    void clear();

    // Grows when the room does not fit: what the stream holds then moves, and a
    // room lent before is not carried over (it never was the stream's). Null when
    // no memory can be had.
    uint8_t* lend(size_t count) override;
    void commit(size_t count) override;

  protected:
    int_type overflow(int_type character) override;
    std::streamsize xsputn(const char* data, std::streamsize count) override;

  private:
    // Memory for count more bytes after what it holds, the first `kept` bytes
    // carried over if it moves; the memory given up goes to givenUp, for the
    // caller to let go once nothing reads it. False when no memory can be had.
    bool reserveAfterHeld(size_t count, size_t kept, std::unique_ptr<uint8_t[]>& givenUp);

    // Not zero-filled: every byte is written before it is held.
    std::unique_ptr<uint8_t[]> m_memory;
    size_t m_capacity = 0;
    size_t m_size = 0;
    // The room last lent, as an offset so that it survives the memory moving.
    size_t m_roomAt = 0;
    size_t m_roomSize = 0;
};

}  // namespace vrk
