// A stream buffer that can lend a writer room in its own memory, right after what
// it holds, so that bytes a writer makes in place come in without a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <streambuf>

namespace vrk {

class LendingStreambuf : public std::streambuf {
  public:
    // Room for count bytes after everything written so far, or null when there is
    // none to lend now (the writer then writes as into any stream). What the writer
    // puts there belongs to the stream only once committed; until then it stays
    // where and as the writer left it, while later writes and commits land at the
    // end of what the stream holds, over the start of the room and no further.
    virtual uint8_t* lend(size_t count) = 0;
    // The first count bytes of the room last lent follow in the stream.
    virtual void commit(size_t count) = 0;
};

}  // namespace vrk
