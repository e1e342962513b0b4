// The pieces of the eight-frame loops that the SSE2 and the shuffled
// families share. Internal to each file that includes it (see loops.h).
#pragma once

#include <emmintrin.h>

#include <cstring>
#include <type_traits>

#include "mixer/loops.h"

namespace vuq {
namespace {

// Eight frames at a time in 16-bit lanes, exactly as the frame loop.
//
// The interpolation: with d = s1 - s0 taken modulo 2^16, floor(d x f / 65536)
// is the unsigned high product of d and f, less f where the true difference
// is negative. The mix: a factor F (at most 255 x 255 either way) does not
// fit a signed lane, but its halves do, and a multiply-add of v paired with
// itself and the two halves is v x F in full 32 bits. All results fit their lanes, so
// the lanes' wrapping changes nothing.
//
// The interpolation weighs by the top 16 bits of each frame's fraction.
// Where the increment has no fraction bit below those (kCoarse: every step
// in 1/1024 element, as the written rules give), the bits below stay as the
// position has them and never carry into the top, and the fractions are
// carried in eight 16-bit lanes; otherwise in 32-bit lanes, two registers
// of four. Either way they are kept less one half (2^15 or 2^31), so that
// signed comparisons and shifts see them as unsigned.
template <bool kCoarse>
class EightFrames {
public:
    // Set up once a run, so kept short: the fraction of frame k is the
    // first plus k times the increment.
    EightFrames(int64_t position, int64_t increment, int32_t leftFactor, int32_t rightFactor) {
        if constexpr (kCoarse) {
            const __m128i each = _mm_set1_epi16(int16_t(uint64_t(increment) >> 16));
            low_ = _mm_add_epi16(_mm_set1_epi16(int16_t((uint32_t(position) >> 16) ^ 0x8000u)),
                                 _mm_mullo_epi16(each, _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7)));
            advance_ = _mm_slli_epi16(each, 3);
        } else {
            const auto first = int32_t(uint32_t(position) ^ 0x80000000u);
            const auto each = int32_t(uint32_t(uint64_t(increment)));
            const __m128i step = _mm_set1_epi32(each);
            low_ = _mm_add_epi32(_mm_set1_epi32(first), _mm_setr_epi32(0, each, int32_t(2u * uint32_t(each)),
                                                                      int32_t(3u * uint32_t(each))));
            high_ = _mm_add_epi32(low_, _mm_slli_epi32(step, 2));
            advance_ = _mm_slli_epi32(step, 3);
        }
        // Each factor splits into two halves that fit a signed lane; a
        // multiply-add of a value paired with itself gives v x F in full.
        const auto halves = [](int32_t factor) {
            return uint64_t((uint32_t(factor >> 1) & 0xFFFF) | uint32_t(factor - (factor >> 1)) << 16);
        };
        factors_ = _mm_set1_epi64x(int64_t(halves(leftFactor) | halves(rightFactor) << 32));
    }

    // In each 16-bit lane, all ones for a frame whose fraction lies below
    // that of its window's lowest frame (the window's first running
    // forward, its last backward), for windows of kWindowFrames (8 or 4).
    template <uint32_t kWindowFrames>
    __m128i CarriedPastLowest(bool backward) const {
        if constexpr (kCoarse) {
            __m128i lowest;
            if constexpr (kWindowFrames == 8) {
                if (backward) {
                    lowest = _mm_shufflehi_epi16(low_, 0xFF);
                    lowest = _mm_unpackhi_epi64(lowest, lowest);
                } else {
                    lowest = _mm_shufflelo_epi16(low_, 0x00);
                    lowest = _mm_unpacklo_epi64(lowest, lowest);
                }
            } else {
                lowest = backward ? _mm_shufflehi_epi16(_mm_shufflelo_epi16(low_, 0xFF), 0xFF)
                                  : _mm_shufflehi_epi16(_mm_shufflelo_epi16(low_, 0x00), 0x00);
            }
            return _mm_cmplt_epi16(low_, lowest);
        } else {
            __m128i lowestLow, lowestHigh;
            if (kWindowFrames == 8) {
                lowestLow = lowestHigh = backward ? _mm_shuffle_epi32(high_, 0xFF) : _mm_shuffle_epi32(low_, 0x00);
            } else if (backward) {
                lowestLow = _mm_shuffle_epi32(low_, 0xFF);
                lowestHigh = _mm_shuffle_epi32(high_, 0xFF);
            } else {
                lowestLow = _mm_shuffle_epi32(low_, 0x00);
                lowestHigh = _mm_shuffle_epi32(high_, 0x00);
            }
            return _mm_packs_epi32(_mm_cmplt_epi32(low_, lowestLow), _mm_cmplt_epi32(high_, lowestHigh));
        }
    }

    // The top 16 bits of the next eight frames' fractions.
    __m128i Fractions() const {
        const __m128i half = _mm_set1_epi16(int16_t(0x8000));
        if constexpr (kCoarse) return _mm_xor_si128(low_, half);
        return _mm_xor_si128(_mm_packs_epi32(_mm_srai_epi32(low_, 16), _mm_srai_epi32(high_, 16)), half);
    }

    // The interpolated values of the next eight frames, from s0 and s1 of
    // each; the fractions move on to the next eight.
    __m128i Interpolate(__m128i s0, __m128i s1) {
        const __m128i f = Fractions();
        if constexpr (kCoarse) {
            low_ = _mm_add_epi16(low_, advance_);
        } else {
            low_ = _mm_add_epi32(low_, advance_);
            high_ = _mm_add_epi32(high_, advance_);
        }
        const __m128i rise = _mm_mulhi_epu16(_mm_sub_epi16(s1, s0), f);
        return _mm_add_epi16(s0, _mm_sub_epi16(rise, _mm_and_si128(f, _mm_cmpgt_epi16(s0, s1))));
    }

    // Puts v x F >> 16 into eight frames, left and right, for the values v
    // of the eight frames.
    template <Sum kSum>
    void Put(__m128i v, MixFrame* out) const {
        auto* words = reinterpret_cast<__m128i*>(out);
        const __m128i low = _mm_unpacklo_epi16(v, v), high = _mm_unpackhi_epi16(v, v);
        PutTwo<kSum>(words, _mm_unpacklo_epi32(low, low));
        PutTwo<kSum>(words + 1, _mm_unpackhi_epi32(low, low));
        PutTwo<kSum>(words + 2, _mm_unpacklo_epi32(high, high));
        PutTwo<kSum>(words + 3, _mm_unpackhi_epi32(high, high));
    }

    // Two frames from their values, each four times over.
    template <Sum kSum>
    void PutTwo(__m128i* words, __m128i values) const {
        __m128i sums = _mm_srai_epi32(_mm_madd_epi16(values, factors_), 16);
        if constexpr (kSum == Sum::kAdd) sums = _mm_add_epi32(_mm_loadu_si128(words), sums);
        _mm_storeu_si128(words, sums);
    }

private:
    __m128i low_, high_ = _mm_setzero_si128(), advance_;  // fractions less one half, and eight frames' advance
    __m128i factors_;  // each factor in two halves: left, left, right, right, ...
};

// Eight pairs of 8-bit elements, one in each 16-bit lane, apart and widened.
inline void SplitBytePairs(__m128i pairs, __m128i* s0, __m128i* s1) {
    *s0 = _mm_srai_epi16(_mm_slli_epi16(pairs, 8), 8);
    *s1 = _mm_srai_epi16(pairs, 8);
}

// Elements p and p + 1 at a position, element p in the low half.
template <typename Element>
[[gnu::always_inline]] inline int32_t PairAt(const uint8_t* sample, int64_t position) {
    std::conditional_t<sizeof(Element) == 1, uint16_t, uint32_t> pair;
    std::memcpy(&pair, sample + (position >> 32) * int64_t(sizeof(Element)), sizeof(pair));
    return int32_t(pair);
}

// The pairs of eight frames of 16-bit elements, four to a register. Spelt
// out frame by frame, so that no build keeps the pairs in memory, and always
// inlined, so that the position stays in a register.
[[gnu::always_inline]] inline void LoadPairs(const uint8_t* sample, int64_t position, int64_t increment,
                                             __m128i* low, __m128i* high) {
    const auto at = [&](int64_t k) { return PairAt<int16_t>(sample, position + k * increment); };
    *low = _mm_setr_epi32(at(0), at(1), at(2), at(3));
    *high = _mm_setr_epi32(at(4), at(5), at(6), at(7));
}

// Elements p and p + 1 of each of eight frames, in 16-bit lanes.
template <typename Element>
[[gnu::always_inline]] inline void LoadEight(const uint8_t* sample, int64_t position, int64_t increment, __m128i* s0,
                                             __m128i* s1) {
    if constexpr (sizeof(Element) == 1) {
        const auto at = [&](int64_t k) { return int16_t(PairAt<int8_t>(sample, position + k * increment)); };
        SplitBytePairs(_mm_setr_epi16(at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7)), s0, s1);
    } else {
        __m128i low, high;
        LoadPairs(sample, position, increment, &low, &high);
        *s0 = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(low, 16), 16),
                              _mm_srai_epi32(_mm_slli_epi32(high, 16), 16));
        *s1 = _mm_packs_epi32(_mm_srai_epi32(low, 16), _mm_srai_epi32(high, 16));
    }
}

}  // namespace
}  // namespace vuq
