// The running sums of a register's lanes, for delta-coded sample values:
// each lane becomes itself plus every lane below it, wrapping as single sums
// of the lane's width do, in a few shifted adds.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

namespace vuq {

// Sixteen 8-bit lanes, or eight 16-bit ones; `before` holds the sum carried
// in from earlier lanes in each lane.
template <int kLaneBytes>
inline __m128i RunningSums(__m128i x, __m128i before) {
    if constexpr (kLaneBytes == 1) {
        x = _mm_add_epi8(x, _mm_slli_si128(x, 1));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 2));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
        return _mm_add_epi8(x, before);
    } else {
        x = _mm_add_epi16(x, _mm_slli_si128(x, 2));
        x = _mm_add_epi16(x, _mm_slli_si128(x, 4));
        x = _mm_add_epi16(x, _mm_slli_si128(x, 8));
        return _mm_add_epi16(x, before);
    }
}

// The last lane's sum in every lane: what the next register carries in.
template <int kLaneBytes>
inline __m128i LastSum(__m128i sums) {
    if constexpr (kLaneBytes == 1) return _mm_set1_epi8(char(_mm_extract_epi16(sums, 7) >> 8));
    return _mm_set1_epi16(short(_mm_extract_epi16(sums, 7)));
}

}  // namespace vuq
#endif
