// The sixteen-frame loops in AVX2 lanes. This file alone is built for AVX2;
// the mixer runs its loops only where the processor and the system have it.
#include "mixer/loops.h"

#if defined(__AVX2__) && !defined(__OPTIMIZE_SIZE__)
#include <immintrin.h>

#include <cstring>
#include <type_traits>

namespace vuq {
namespace {
namespace wide {

// Sixteen frames at a time in 16-bit lanes, exactly as the frame loop: the
// arithmetic of the eight-frame loops, twice as wide (see eight_frames.h).
// Frames 0 to 7 lie in the low 128-bit half of a register, 8 to 15 in the
// high one.
class SixteenFrames {
public:
    // The 32-bit fractions of frames 0-3 and 8-11 in one register and of
    // 4-7 and 12-15 in the other, less 2^31, so that the in-half packs give
    // the top 16 bits of all sixteen in order.
    SixteenFrames(int64_t position, int64_t increment, int32_t leftFactor, int32_t rightFactor) {
        const auto first = int32_t(uint32_t(position) ^ 0x80000000u);
        const auto each = uint32_t(uint64_t(increment));
        const auto at = [&](uint32_t k) { return int32_t(uint32_t(first) + k * each); };
        low_ = _mm256_setr_epi32(at(0), at(1), at(2), at(3), at(8), at(9), at(10), at(11));
        high_ = _mm256_setr_epi32(at(4), at(5), at(6), at(7), at(12), at(13), at(14), at(15));
        advance_ = _mm256_set1_epi32(int32_t(16 * each));
        const auto halves = [](int32_t factor) {
            return uint64_t(uint32_t(factor >> 1) | uint32_t(factor - (factor >> 1)) << 16);
        };
        factors_ = _mm256_set1_epi64x(int64_t(halves(leftFactor) | halves(rightFactor) << 32));
    }

    __m256i LowFractions() const { return low_; }
    __m256i HighFractions() const { return high_; }

    // The top 16 bits of the sixteen frames' fractions, in frame order.
    __m256i Fractions() const {
        return _mm256_xor_si256(_mm256_packs_epi32(_mm256_srai_epi32(low_, 16), _mm256_srai_epi32(high_, 16)),
                                _mm256_set1_epi16(int16_t(0x8000)));
    }

    __m256i Interpolate(__m256i s0, __m256i s1) {
        const __m256i f = Fractions();
        low_ = _mm256_add_epi32(low_, advance_);
        high_ = _mm256_add_epi32(high_, advance_);
        const __m256i rise = _mm256_mulhi_epu16(_mm256_sub_epi16(s1, s0), f);
        return _mm256_add_epi16(s0, _mm256_sub_epi16(rise, _mm256_and_si256(f, _mm256_cmpgt_epi16(s0, s1))));
    }

    // Puts v x F >> 16 into the first frameCount (8 or 16) frames. The values
    // are first reordered so that the in-lane unpacks give four frames in
    // order: frames 0 and 1 in the low half, 2 and 3 in the high one, ...
    template <Sum kSum>
    void Put(__m256i v, MixFrame* out, uint32_t frameCount) const {
        v = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
        const __m256i low = _mm256_unpacklo_epi16(v, v), high = _mm256_unpackhi_epi16(v, v);
        PutFour<kSum>(out, _mm256_unpacklo_epi32(low, low));
        PutFour<kSum>(out + 4, _mm256_unpackhi_epi32(low, low));
        if (frameCount == 8) return;
        PutFour<kSum>(out + 8, _mm256_unpacklo_epi32(high, high));
        PutFour<kSum>(out + 12, _mm256_unpackhi_epi32(high, high));
    }

private:
    template <Sum kSum>
    void PutFour(MixFrame* out, __m256i values) const {
        auto* words = reinterpret_cast<__m256i*>(out);
        __m256i sums = _mm256_srai_epi32(_mm256_madd_epi16(values, factors_), 16);
        if constexpr (kSum == Sum::kAdd) sums = _mm256_add_epi32(_mm256_loadu_si256(words), sums);
        _mm256_storeu_si256(words, sums);
    }

    __m256i low_, high_, advance_;
    __m256i factors_;
};

// Eight pairs of 8-bit elements a half, apart and widened.
inline void SplitBytePairs(__m256i pairs, __m256i* s0, __m256i* s1) {
    *s0 = _mm256_srai_epi16(_mm256_slli_epi16(pairs, 8), 8);
    *s1 = _mm256_srai_epi16(pairs, 8);
}

// Elements p and p + 1 of kFrames (8 or 16) frames, each frame's pair on
// its own: 8-bit pairs as 16-bit loads, 16-bit pairs gathered as 32-bit
// words, which read no further than element p + 1. Frames beyond kFrames
// are neither read nor stored.
template <typename Element, uint32_t kFrames>
[[gnu::always_inline]] inline void Gather(const uint8_t* sample, int64_t position, int64_t increment, __m256i* s0,
                                          __m256i* s1) {
    const auto at = [&](uint32_t k) { return int32_t((position + int64_t(k) * increment) >> 32); };
    if constexpr (sizeof(Element) == 1) {
        const auto pair = [&](uint32_t k) -> int16_t {
            if (k >= kFrames) return 0;
            uint16_t value;
            std::memcpy(&value, sample + at(k), 2);
            return int16_t(value);
        };
        SplitBytePairs(_mm256_setr_epi16(pair(0), pair(1), pair(2), pair(3), pair(4), pair(5), pair(6), pair(7),
                                         pair(8), pair(9), pair(10), pair(11), pair(12), pair(13), pair(14), pair(15)),
                       s0, s1);
    } else {
        const auto* base = reinterpret_cast<const int*>(sample);
        const __m256i low =
            _mm256_i32gather_epi32(base, _mm256_setr_epi32(at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7)), 2);
        __m256i high = _mm256_setzero_si256();
        if constexpr (kFrames == 16) {
            high = _mm256_i32gather_epi32(
                base, _mm256_setr_epi32(at(8), at(9), at(10), at(11), at(12), at(13), at(14), at(15)), 2);
        }
        // The packs work within halves: frames 0-3, 8-11 | 4-7, 12-15, put
        // in order by the 64-bit permute.
        const auto lowHalves = [](__m256i pairs) { return _mm256_srai_epi32(_mm256_slli_epi32(pairs, 16), 16); };
        *s0 = _mm256_permute4x64_epi64(_mm256_packs_epi32(lowHalves(low), lowHalves(high)), 0xD8);
        *s1 = _mm256_permute4x64_epi64(
            _mm256_packs_epi32(_mm256_srai_epi32(low, 16), _mm256_srai_epi32(high, 16)), 0xD8);
    }
}

// The pairs of sixteen frames picked by byte shuffles out of two 16-byte
// windows of the sample, one for each half's eight frames, as the shuffled
// family's eight-frame windows do (see loops_shuffled.cpp for the
// arithmetic): up to two elements a frame for 8-bit elements and 0.86 for
// 16-bit. A window that would reach above the highest element the run may
// read is not loaded; those frames are gathered one by one.
template <typename Element>
class Windows {
    static constexpr uint32_t kWindowElements = 16 / sizeof(Element);
    static constexpr uint32_t kSpread = 0x0101 * sizeof(Element);

public:
    static constexpr uint64_t kMaxIncrement = (uint64_t(kWindowElements - 2) << 32) / 7;

    Windows(int64_t increment, int32_t top)
        : increment_(increment), lastBase_(int64_t(top) - (kWindowElements - 1)), backward_(increment < 0) {
        const uint64_t size = uint64_t(backward_ ? -increment : increment);
        toLowest_ = backward_ ? 7 * increment : 0;
        alignas(32) uint16_t picks[16];
        for (uint32_t k = 0; k != 16; ++k) {
            const uint64_t distance = backward_ ? 7 - k % 8 : k % 8;
            picks[k] = uint16_t(uint32_t((distance * size) >> 32) * kSpread + 0x0100);
        }
        spread_ = _mm256_set1_epi16(int16_t(kSpread));
        picks_ = _mm256_load_si256(reinterpret_cast<const __m256i*>(picks));
    }

    // The pairs of frameCount (8 or 16) frames, from their 32-bit fractions
    // (as SixteenFrames holds them), or false where a window would reach too
    // high.
    bool Load(const uint8_t* sample, int64_t position, __m256i lowFractions, __m256i highFractions,
              uint32_t frameCount, __m256i* s0, __m256i* s1) const {
        const int64_t base0 = (position + toLowest_) >> 32;
        const int64_t base1 = (position + toLowest_ + 8 * increment_) >> 32;
        const int64_t highest = frameCount == 8 ? base0 : (base0 > base1 ? base0 : base1);
        if (highest > lastBase_) return false;
        // Each half's lowest frame: its first forward (frames 0 and 8), its
        // last backward (7 and 15); a frame whose fraction lies below it carries.
        const __m256i lowest = backward_ ? _mm256_shuffle_epi32(highFractions, 0xFF)
                                         : _mm256_shuffle_epi32(lowFractions, 0x00);
        const __m256i carried = _mm256_packs_epi32(_mm256_cmpgt_epi32(lowest, lowFractions),
                                                   _mm256_cmpgt_epi32(lowest, highFractions));
        const __m256i first = _mm256_add_epi16(picks_, _mm256_and_si256(carried, spread_));
        const __m128i window0 = LoadWindow(sample, base0);
        const __m128i window1 = frameCount == 8 ? window0 : LoadWindow(sample, base1);
        const __m256i windows = _mm256_inserti128_si256(_mm256_castsi128_si256(window0), window1, 1);
        if constexpr (sizeof(Element) == 1) {
            SplitBytePairs(_mm256_shuffle_epi8(windows, first), s0, s1);
        } else {
            *s0 = _mm256_shuffle_epi8(windows, first);
            *s1 = _mm256_shuffle_epi8(windows, _mm256_add_epi16(first, _mm256_set1_epi16(0x0202)));
        }
        return true;
    }

private:
    static __m128i LoadWindow(const uint8_t* sample, int64_t base) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(sample + base * int64_t(sizeof(Element))));
    }

    int64_t increment_;
    int64_t lastBase_;  // the highest element a window may start at
    bool backward_;
    int64_t toLowest_;  // from a half's first frame to its lowest
    __m256i picks_;     // each frame's byte picks where it does not carry
    __m256i spread_;    // one element in both bytes of a lane
};

// Windows for steps too large for them: none is ever loaded.
struct NoWindows {
    NoWindows(int64_t, int32_t) {}
    static bool Load(const uint8_t*, int64_t, __m256i, __m256i, uint32_t, __m256i*, __m256i*) { return false; }
};

// Mixes blocks groups of eight frames, sixteen at a step, and an odd
// group of eight in the same registers, half of them stored.
template <typename Element, Sum kSum, bool kWindows>
int64_t MixSixteens(const uint8_t* sample, int64_t position, int64_t increment, int32_t top, uint32_t blocks,
                    MixFrame* out, int32_t leftFactor, int32_t rightFactor) {
    constexpr int kValueShift = sizeof(Element) == 1 ? 8 : 0;
    SixteenFrames sixteen(position, increment, leftFactor >> kValueShift, rightFactor >> kValueShift);
    using Loader = std::conditional_t<kWindows, Windows<Element>, NoWindows>;
    const Loader windows(increment, top);
    for (uint32_t left = blocks; left != 0;) {
        const uint32_t frames = left >= 2 ? 16 : 8;
        __m256i s0, s1;
        if (!windows.Load(sample, position, sixteen.LowFractions(), sixteen.HighFractions(), frames, &s0, &s1)) {
            if (frames == 16) {
                Gather<Element, 16>(sample, position, increment, &s0, &s1);
            } else {
                Gather<Element, 8>(sample, position, increment, &s0, &s1);
            }
        }
        position += int64_t(frames) * increment;
        sixteen.Put<kSum>(_mm256_slli_epi16(sixteen.Interpolate(s0, s1), kValueShift), out, frames);
        out += frames;
        left -= frames / 8;
    }
    return position;
}

struct WideBlocks {
    static constexpr bool kAny = true;
    template <typename Element, Sum kSum>
    static int64_t Mix(const uint8_t* sample, int64_t position, int64_t increment, int32_t top, uint32_t blocks,
                       MixFrame* out, int32_t leftFactor, int32_t rightFactor) {
        if (uint64_t(increment < 0 ? -increment : increment) <= Windows<Element>::kMaxIncrement) {
            return MixSixteens<Element, kSum, true>(sample, position, increment, top, blocks, out, leftFactor,
                                                    rightFactor);
        }
        return MixSixteens<Element, kSum, false>(sample, position, increment, top, blocks, out, leftFactor,
                                                 rightFactor);
    }
};

// A voice stepping further than the windows serve goes to the shuffled
// loops, whose four-frame windows serve steps up to twice as large; a
// processor with AVX2 has their instructions too.
template <typename Element, Sum kSum>
int64_t MixWideRun(const uint8_t* sample, int64_t position, int64_t increment, int32_t top, uint32_t frameCount,
                   MixFrame* out, int32_t leftFactor, int32_t rightFactor) {
    if (uint64_t(increment < 0 ? -increment : increment) > Windows<Element>::kMaxIncrement &&
        kShuffledLoops != nullptr) {
        return kShuffledLoops->run[sizeof(Element) == 2][kSum == Sum::kWrite](sample, position, increment, top,
                                                                               frameCount, out, leftFactor, rightFactor);
    }
    return MixRun<Element, kSum, WideBlocks>(sample, position, increment, top, frameCount, out, leftFactor,
                                             rightFactor);
}

constexpr MixLoopFamily MakeWideFamily() {
    MixLoopFamily family{};
    family.run[0][0] = &MixWideRun<int8_t, Sum::kAdd>;
    family.run[1][0] = &MixWideRun<int16_t, Sum::kAdd>;
    family.run[0][1] = &MixWideRun<int8_t, Sum::kWrite>;
    family.run[1][1] = &MixWideRun<int16_t, Sum::kWrite>;
    return family;
}

constexpr MixLoopFamily kWideTable = MakeWideFamily();

}  // namespace wide
}  // namespace

const MixLoopFamily* const kWideLoops = &wide::kWideTable;

}  // namespace vuq
#else
namespace vuq {
const MixLoopFamily* const kWideLoops = nullptr;
}  // namespace vuq
#endif
