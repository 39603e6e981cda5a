#include "lexanto/LexantoTypes.h"
#include "vrk/CpuFeatures.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VRK_HEX_X86 1
#endif

namespace vrk {

namespace {

// Two hex digits for every byte value, so the tail converts a byte per lookup.
struct HexPairs {
    uint16_t pairs[256];
    HexPairs() {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        for (int i = 0; i < 256; ++i) {
            const char digits[2] = {kDigits[i >> 4], kDigits[i & 0x0F]};
            std::memcpy(&pairs[i], digits, 2);
        }
    }
};

#if VRK_HEX_X86
// The digits as a byte shuffle table, once for each 128-bit lane: a nibble picks
// its own character.
constexpr char kDigitLanes[64 + 1] =
    "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";

// Sixteen bytes a round: each nibble looks its digit up, then high and low digits
// are interleaved so the high one comes first.
__attribute__((target("ssse3"))) size_t encodeSsse3(const uint8_t* in, size_t count, char* out) {
    const __m128i digits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kDigitLanes));
    const __m128i low = _mm_set1_epi8(0x0F);
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i high = _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(bytes, 4), low));
        const __m128i lowDigits = _mm_shuffle_epi8(digits, _mm_and_si128(bytes, low));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i),
                         _mm_unpacklo_epi8(high, lowDigits));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16),
                         _mm_unpackhi_epi8(high, lowDigits));
    }
    return i;
}

// Sixty-four bytes a round where the processor has 512-bit byte shuffles. The
// unpacks work within 128-bit lanes, so the halves are put back in order after.
__attribute__((target("avx512f,avx512bw"))) size_t encodeAvx512(const uint8_t* in, size_t count,
                                                                char* out) {
    const __m512i digits = _mm512_loadu_si512(kDigitLanes);
    const __m512i low = _mm512_set1_epi8(0x0F);
    const __m512i firstHalf = _mm512_set_epi64(11, 10, 3, 2, 9, 8, 1, 0);
    const __m512i secondHalf = _mm512_set_epi64(15, 14, 7, 6, 13, 12, 5, 4);
    size_t i = 0;
    for (; i + 64 <= count; i += 64) {
        const __m512i bytes = _mm512_loadu_si512(in + i);
        const __m512i high =
            _mm512_shuffle_epi8(digits, _mm512_and_si512(_mm512_srli_epi16(bytes, 4), low));
        const __m512i lowDigits = _mm512_shuffle_epi8(digits, _mm512_and_si512(bytes, low));
        const __m512i a = _mm512_unpacklo_epi8(high, lowDigits);
        const __m512i b = _mm512_unpackhi_epi8(high, lowDigits);
        _mm512_storeu_si512(out + 2 * i, _mm512_permutex2var_epi64(a, firstHalf, b));
        _mm512_storeu_si512(out + 2 * i + 64, _mm512_permutex2var_epi64(a, secondHalf, b));
    }
    return i;
}

bool hasAvx512Bw() {
    const vrk::cpu::Features& cpu = vrk::cpu::features();
    return cpu.avx512f && cpu.avx512bw;
}

bool hasSsse3() {
    return vrk::cpu::features().ssse3;
}
#endif

}  // namespace

void lexantoHexEncode(const void* source, size_t count, char* destination) {
    const auto* in = static_cast<const uint8_t*>(source);
    size_t i = 0;
#if VRK_HEX_X86
    if (hasAvx512Bw()) i = encodeAvx512(in, count, destination);
    if (hasSsse3()) i += encodeSsse3(in + i, count - i, destination + 2 * i);
#endif
    static const HexPairs hex;
    for (; i < count; ++i) std::memcpy(destination + 2 * i, &hex.pairs[in[i]], 2);
}

}  // namespace vrk
