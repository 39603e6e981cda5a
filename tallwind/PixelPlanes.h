// Interleaved three-byte pixels taken apart into colour planes: what the job
// builder does with an interleaved page and what the rendering plug-in does with
// its page image, at memory speed where the processor has the byte shuffle.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vrk {

// Byte `channel` (0 to 2) of each of count three-byte pixels, into out.
void GatherChannel(const uint8_t* pixels, size_t count, int channel, uint8_t* out);

// All three bytes of each of count pixels in one pass: byte 0 into first, byte 1
// into second, byte 2 into third.
void SplitPixels(const uint8_t* pixels, size_t count, uint8_t* first, uint8_t* second,
                 uint8_t* third);

// As SplitPixels, byte c of each pixel into planes[c], for a page of which one
// plane (byte `soon`) goes out at once while the other two wait until much else
// has passed through the caches: those two are written around the caches where
// they can be (both at the same offset from a 64-byte boundary), which spares
// reading their old contents in first. All bytes are stored and ordered before
// this returns.
void SplitPixelsSetAside(const uint8_t* pixels, size_t count, uint8_t* const planes[3], int soon);

}  // namespace vrk
