// SPDX-License-Identifier: MIT
#include "formats/adler32.h"

#include <zlib.h>

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quibo {
namespace {

// Computes the Adler-32 checksum of a byte string, with SSSE3 where the processor has it and with
// zlib otherwise. Both ways keep two sums modulo BASE in one word, s1 (1 plus the bytes) in the
// low half and s2 (the sum of the successive s1 values) in the high half, so they give the same
// result. Empty input gives 1.
constexpr std::uint32_t BASE = 65521;
// The most bytes whose sums fit 32 bits before they are reduced, in 32-byte blocks.
constexpr std::size_t LARGEST_RUN = 5552 / 32 * 32;

std::uint32_t ByZlib(std::uint32_t sum, std::string_view bytes) {
    while (!bytes.empty()) {
        // zlib takes the length as a uInt, so longer input goes in steps of at most 1 GiB, each
        // continuing from the last sum.
        const auto step = static_cast<uInt>(std::min<std::size_t>(bytes.size(), 1u << 30));
        sum = static_cast<std::uint32_t>(adler32(sum, reinterpret_cast<const Bytef*>(bytes.data()), step));
        bytes.remove_prefix(step);
    }
    return sum;
}

#if defined(__x86_64__)
// 32 bytes at a time: s1 gains their sum, s2 gains 32 times s1 before them
// plus each byte weighted by how many of the block's sums it is in (32 .. 1).
__attribute__((target("ssse3"))) std::uint32_t BySsse3(std::uint32_t sum, std::string_view bytes) {
    std::uint32_t s1 = sum & 0xFFFF, s2 = sum >> 16;
    auto p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::size_t n = bytes.size();
    const __m128i weightsHigh = _mm_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17);
    const __m128i weightsLow = _mm_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i zero = _mm_setzero_si128();
    while (n >= 32) {
        // Whole blocks only: 6000 bytes give runs of 5536 and 448, and the last 16 go to the byte
        // loop.
        const std::size_t run = std::min(n, LARGEST_RUN) / 32 * 32;
        n -= run;
        __m128i before = _mm_set_epi32(0, 0, 0, static_cast<int>(s1 * (run / 32)));
        __m128i ones1 = zero;
        __m128i weighted = _mm_set_epi32(0, 0, 0, static_cast<int>(s2));
        for (std::size_t i = 0; i < run; i += 32, p += 32) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
            // Must precede the update of ones1: the block's own bytes reach s2 through the weights
            // instead.
            before = _mm_add_epi32(before, ones1);
            ones1 = _mm_add_epi32(ones1, _mm_add_epi32(_mm_sad_epu8(a, zero), _mm_sad_epu8(b, zero)));
            // A pair of products is at most 255 * 32 + 255 * 31 = 16065, so the signed 16-bit sums
            // never saturate.
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_maddubs_epi16(a, weightsHigh), ones));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_maddubs_epi16(b, weightsLow), ones));
        }
        weighted = _mm_add_epi32(weighted, _mm_slli_epi32(before, 5));
        // Horizontal sums of the four lanes.
        ones1 = _mm_add_epi32(ones1, _mm_shuffle_epi32(ones1, _MM_SHUFFLE(1, 0, 3, 2)));
        ones1 = _mm_add_epi32(ones1, _mm_shuffle_epi32(ones1, _MM_SHUFFLE(2, 3, 0, 1)));
        weighted = _mm_add_epi32(weighted, _mm_shuffle_epi32(weighted, _MM_SHUFFLE(1, 0, 3, 2)));
        weighted = _mm_add_epi32(weighted, _mm_shuffle_epi32(weighted, _MM_SHUFFLE(2, 3, 0, 1)));
        s1 = (s1 + static_cast<std::uint32_t>(_mm_cvtsi128_si32(ones1))) % BASE;
        s2 = static_cast<std::uint32_t>(_mm_cvtsi128_si32(weighted)) % BASE;
    }
    // At most 31 bytes are left, so one reduction at the end is enough. "abc" gives s1 = 295 and
    // s2 = 98 + 196 + 295 = 589, hence 0x024D0127.
    for (; n != 0; --n, ++p) {
        s1 += *p;
        s2 += s1;
    }
    return (s2 % BASE) << 16 | (s1 % BASE);
}
#endif

}  // namespace

std::uint32_t Adler32(std::string_view bytes) {
#if defined(__x86_64__)
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    // BySsse3 may be called only after this check, as its instructions are invalid on a processor
    // without SSSE3.
    if (ssse3) return BySsse3(1, bytes);
#endif
    return ByZlib(1, bytes);
}

}  // namespace quibo
