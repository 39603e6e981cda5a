/*
 * Splits interleaved three-byte pixels into byte planes, one channel or all three. Work passes
 * down a chain: a 64-pixel AVX-512 loop, a 16-pixel SSSE3 loop, then a plain loop, each starting
 * at the pixel where the one before stopped, which is why the vector functions return how many
 * pixels they did. The processor is asked before a vector function is entered, and other
 * architectures compile the plain loop alone. SplitPixelsSetAside adds an aligned middle stretch
 * written with streaming stores and lets SplitPixels do both ends.
 */
#include "tallwind/PixelPlanes.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "vrk/CpuFeatures.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VRK_PLANES_SSSE3 1
#endif

namespace vrk {

namespace {

#if VRK_PLANES_SSSE3
// Shuffle masks taking byte `channel` of sixteen pixels out of each of the three
// sixteen-byte pieces they span; -128 leaves a zero for the others to fill.
constexpr std::array<std::array<int8_t, 16>, 9> kChannelMasks = [] {
    std::array<std::array<int8_t, 16>, 9> masks{};
    for (int channel = 0; channel < 3; ++channel) {
        for (int piece = 0; piece < 3; ++piece) {
            for (int j = 0; j < 16; ++j) {
                // Position of the wanted byte within this piece. For channel 1, pixel 5 it is byte
                // 16 of the 48, so piece 1 gets 0, while pieces 0 and 2 see 16 and -16 and get
                // -128.
                const int at = 3 * j + channel - 16 * piece;
                masks[3 * channel + piece][j] = at >= 0 && at < 16 ? int8_t(at) : int8_t(-128);
            }
        }
    }
    return masks;
}();

struct ChannelShuffle {
    __m128i pieces[3];
};

// Compiled for SSSE3 whatever the file's flags, so it may run only after hasSsse3 has said yes.
__attribute__((target("ssse3"))) inline ChannelShuffle shuffleFor(int channel) {
    ChannelShuffle shuffle;
    for (int piece = 0; piece < 3; ++piece) {
        shuffle.pieces[piece] = _mm_loadu_si128(
            reinterpret_cast<const __m128i*>(kChannelMasks[3 * channel + piece].data()));
    }
    return shuffle;
}

__attribute__((target("ssse3"))) inline __m128i pick(const ChannelShuffle& shuffle, __m128i a,
                                                     __m128i b, __m128i c) {
    // Each output byte is non-zero in at most one of the three shuffles, so OR joins them without
    // mixing.
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, shuffle.pieces[0]),
                                     _mm_shuffle_epi8(b, shuffle.pieces[1])),
                        _mm_shuffle_epi8(c, shuffle.pieces[2]));
}

__attribute__((target("ssse3"))) size_t gatherChannelSsse3(const uint8_t* pixels, size_t count,
                                                           int channel, uint8_t* out) {
    const ChannelShuffle shuffle = shuffleFor(channel);
    size_t i = 0;
    // Whole rounds only, so no load passes the 3 * count bytes of input: of 40 pixels, 32 are done
    // and 8 left to the caller.
    for (; i + 16 <= count; i += 16) {
        const auto* in = reinterpret_cast<const __m128i*>(pixels + 3 * i);
        const __m128i picked =
            pick(shuffle, _mm_loadu_si128(in), _mm_loadu_si128(in + 1), _mm_loadu_si128(in + 2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), picked);
    }
    return i;
}

// Byte c of each pixel into planes[c]. Set aside, every byte but `soon` is
// streamed past the caches, into planes 16-byte aligned.
template <bool SetAside>
__attribute__((target("ssse3"))) size_t splitPixelsSsse3(const uint8_t* pixels, size_t count,
                                                         uint8_t* const planes[3], int soon) {
    const ChannelShuffle shuffles[3] = {shuffleFor(0), shuffleFor(1), shuffleFor(2)};
    // Copied, so the byte stores are not taken to change where they go.
    uint8_t* const to[3] = {planes[0], planes[1], planes[2]};
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const auto* in = reinterpret_cast<const __m128i*>(pixels + 3 * i);
        const __m128i a = _mm_loadu_si128(in), b = _mm_loadu_si128(in + 1),
                      c = _mm_loadu_si128(in + 2);
        for (int channel = 0; channel < 3; ++channel) {
            auto* out = reinterpret_cast<__m128i*>(to[channel] + i);
            const __m128i bytes = pick(shuffles[channel], a, b, c);
            if (SetAside && channel != soon) {
                // This store faults on an address that is not 16-byte aligned; rounds of 16 bytes
                // keep the alignment the caller set up.
                _mm_stream_si128(out, bytes);
            } else {
                _mm_storeu_si128(out, bytes);
            }
        }
    }
    return i;
}

// 64 pixels a round where the processor has the 512-bit byte permutes: byte
// `channel` of each out of the three registers they span, in two permutes.
#define VRK_PLANES_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// fromFirstTwo indexes the 128 bytes of the first two registers, fromThird the 64 of the last, and
// thirdBytes has a bit set for each output byte that comes from the last.
struct ChannelPermute {
    __m512i fromFirstTwo, fromThird;
    __mmask64 thirdBytes;
};

VRK_PLANES_AVX512 inline ChannelPermute permuteFor(int channel) {
    uint8_t firstTwo[64], third[64];
    uint64_t thirdBytes = 0;
    for (int j = 0; j < 64; ++j) {
        // For channel 2, pixel 41 is at 125, inside the first two registers; pixel 42 is at 128,
        // so it becomes index 0 of the third with bit 42 set. The index a pixel does not use is 0
        // and has no effect.
        const int at = 3 * j + channel;
        firstTwo[j] = uint8_t(at < 128 ? at : 0);
        third[j] = uint8_t(at - 128 >= 0 ? at - 128 : 0);
        if (at >= 128) thirdBytes |= uint64_t{1} << j;
    }
    return {_mm512_loadu_si512(firstTwo), _mm512_loadu_si512(third), thirdBytes};
}

VRK_PLANES_AVX512 inline __m512i pick(const ChannelPermute& p, __m512i a, __m512i b, __m512i c) {
    // The masked permute keeps the first result where the mask bit is clear and overwrites it from
    // c where it is set.
    return _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(a, p.fromFirstTwo, b),
                                        p.thirdBytes, p.fromThird, c);
}

VRK_PLANES_AVX512 size_t gatherChannelAvx512(const uint8_t* pixels, size_t count, int channel,
                                             uint8_t* out) {
    const ChannelPermute permute = permuteFor(channel);
    size_t i = 0;
    for (; i + 64 <= count; i += 64) {
        const uint8_t* in = pixels + 3 * i;
        _mm512_storeu_si512(out + i,
                            pick(permute, _mm512_loadu_si512(in), _mm512_loadu_si512(in + 64),
                                 _mm512_loadu_si512(in + 128)));
    }
    return i;
}

// As splitPixelsSsse3, 64 pixels a round; set aside, into planes 64-byte aligned.
template <bool SetAside>
VRK_PLANES_AVX512 size_t splitPixelsAvx512(const uint8_t* pixels, size_t count,
                                           uint8_t* const planes[3], int soon) {
    const ChannelPermute permutes[3] = {permuteFor(0), permuteFor(1), permuteFor(2)};
    uint8_t* const to[3] = {planes[0], planes[1], planes[2]};  // as in splitPixelsSsse3
    size_t i = 0;
    for (; i + 64 <= count; i += 64) {
        const uint8_t* in = pixels + 3 * i;
        const __m512i a = _mm512_loadu_si512(in), b = _mm512_loadu_si512(in + 64),
                      c = _mm512_loadu_si512(in + 128);
        for (int channel = 0; channel < 3; ++channel) {
            uint8_t* out = to[channel] + i;
            const __m512i bytes = pick(permutes[channel], a, b, c);
            if (SetAside && channel != soon) {
                _mm512_stream_si512(reinterpret_cast<__m512i*>(out), bytes);
            } else {
                _mm512_storeu_si512(out, bytes);
            }
        }
    }
    return i;
}

// All three must be present, since they are the ones VRK_PLANES_AVX512 lets the compiler use.
bool hasAvx512Vbmi() {
    const vrk::cpu::Features& cpu = vrk::cpu::features();
    return cpu.avx512f && cpu.avx512bw && cpu.avx512vbmi;
}

bool hasSsse3() {
    return vrk::cpu::features().ssse3;
}
#endif

}  // namespace

void GatherChannel(const uint8_t* pixels, size_t count, int channel, uint8_t* out) {
    size_t i = 0;
#if VRK_PLANES_SSSE3
    if (hasAvx512Vbmi()) i = gatherChannelAvx512(pixels, count, channel, out);
    // With 100 pixels and both sets present, the AVX-512 loop does 64, this one 32 of the
    // remaining 36, and the plain loop the last 4.
    if (hasSsse3()) i += gatherChannelSsse3(pixels + 3 * i, count - i, channel, out + i);
#endif
    for (; i < count; ++i) out[i] = pixels[3 * i + channel];
}

void SplitPixels(const uint8_t* pixels, size_t count, uint8_t* first, uint8_t* second,
                 uint8_t* third) {
    size_t i = 0;
#if VRK_PLANES_SSSE3
    uint8_t* const planes[3] = {first, second, third};
    if (hasAvx512Vbmi()) i = splitPixelsAvx512<false>(pixels, count, planes, 0);
    if (hasSsse3()) {
        uint8_t* const rest[3] = {first + i, second + i, third + i};
        i += splitPixelsSsse3<false>(pixels + 3 * i, count - i, rest, 0);
    }
#endif
    for (; i < count; ++i) {
        first[i] = pixels[3 * i];
        second[i] = pixels[3 * i + 1];
        third[i] = pixels[3 * i + 2];
    }
}

void SplitPixelsSetAside(const uint8_t* pixels, size_t count, uint8_t* const planes[3], int soon) {
    size_t i = 0;
#if VRK_PLANES_SSSE3
    // The two planes other than soon: 0 gives {1, 2}, 1 gives {0, 2}, 2 gives {0, 1}.
    const int aside[2] = {soon == 0 ? 1 : 0, soon == 2 ? 1 : 2};
    const bool avx512 = hasAvx512Vbmi();
    const size_t alignment = avx512 ? 64 : 16;
    const auto offsetOf = [alignment](const uint8_t* p) {
        return reinterpret_cast<uintptr_t>(p) % alignment;
    };
    const size_t misaligned = offsetOf(planes[aside[0]]);
    // One lead-in has to align both planes, so they must share an offset; otherwise i stays 0 and
    // everything is stored plainly. The soon plane may lie anywhere, as its stores are unaligned
    // ones.
    if ((avx512 || hasSsse3()) && misaligned == offsetOf(planes[aside[1]])) {
        // Plain stores up to the boundary, streamed ones from there.
        i = std::min(count, (alignment - misaligned) % alignment);
        // With alignment 64 and an offset of 60, i is 4 pixels, one byte each per plane; an offset
        // of 0 gives 0 through the second modulo.
        SplitPixels(pixels, i, planes[0], planes[1], planes[2]);
        uint8_t* const rest[3] = {planes[0] + i, planes[1] + i, planes[2] + i};
        const size_t streamed = avx512
                                    ? splitPixelsAvx512<true>(pixels + 3 * i, count - i, rest, soon)
                                    : splitPixelsSsse3<true>(pixels + 3 * i, count - i, rest, soon);
        i += streamed;
        // Streamed stores are weakly ordered: fenced before anyone reads the planes.
        if (streamed > 0) _mm_sfence();
    }
#endif
    // Finishes what the streamed loop left, or does the whole count if it never ran.
    SplitPixels(pixels + 3 * i, count - i, planes[0] + i, planes[1] + i, planes[2] + i);
}

}  // namespace vrk
