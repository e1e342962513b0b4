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
//
// The interpolation weighs by the top 16 bits of each frame's fraction. Where
// the increment has no fraction bit below those (kCoarse: every step in
// 1/1024 element), the bits below stay as the position has them and never
// carry into the top: the fractions are carried in 16-bit lanes, sixteen to
// a register. Otherwise they are carried in 32-bit lanes, two registers of
// eight. Either way they are kept less one half (2^15 or
// 2^31), so that signed comparisons and shifts see them as unsigned.
template <bool kCoarse>
class SixteenFrames {
public:
    // In 32 bits, frames 0-3 and 8-11 in one register and 4-7 and 12-15 in
    // the other, so that the in-half packs give the top 16 bits of all
    // sixteen in order.
    SixteenFrames(int64_t position, int64_t increment, int32_t leftFactor, int32_t rightFactor) {
        if constexpr (kCoarse) {
            const __m256i first = _mm256_set1_epi16(int16_t((uint32_t(position) >> 16) ^ 0x8000u));
            const __m256i each = _mm256_set1_epi16(int16_t(uint64_t(increment) >> 16));
            const __m256i frame = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
            low_ = _mm256_add_epi16(first, _mm256_mullo_epi16(each, frame));
            advance_ = _mm256_slli_epi16(each, 4);
        } else {
            const __m256i first = _mm256_set1_epi32(int32_t(uint32_t(position) ^ 0x80000000u));
            const __m256i each = _mm256_set1_epi32(int32_t(uint32_t(uint64_t(increment))));
            low_ = _mm256_add_epi32(first, _mm256_mullo_epi32(each, _mm256_setr_epi32(0, 1, 2, 3, 8, 9, 10, 11)));
            high_ = _mm256_add_epi32(low_, _mm256_slli_epi32(each, 2));
            advance_ = _mm256_slli_epi32(each, 4);
        }
        const auto halves = [](int32_t factor) {
            return uint64_t((uint32_t(factor >> 1) & 0xFFFF) | uint32_t(factor - (factor >> 1)) << 16);
        };
        factors_ = _mm256_set1_epi64x(int64_t(halves(leftFactor) | halves(rightFactor) << 32));
    }

    // The top 16 bits of the sixteen frames' fractions, in frame order.
    __m256i Fractions() const {
        const __m256i half = _mm256_set1_epi16(int16_t(0x8000));
        if constexpr (kCoarse) return _mm256_xor_si256(low_, half);
        return _mm256_xor_si256(_mm256_packs_epi32(_mm256_srai_epi32(low_, 16), _mm256_srai_epi32(high_, 16)), half);
    }

    // In each 16-bit lane, all ones for a frame whose fraction lies below
    // that of its window's lowest frame: the window's first running forward,
    // its last backward. Windows of eight frames: the masks of frames 0 to
    // 15 in *first. Windows of four: those of frames 0-3 | 8-11 in *first
    // and of 4-7 | 12-15 in *second, each four masks twice over in its half.
    template <uint32_t kWindowFrames>
    void CarriedPastLowest(bool backward, __m256i* first, __m256i* second) const {
        if constexpr (kCoarse) {
            // Word k of a lane picked into every word of a half lane.
            const auto word = [](int k) { return _mm256_set1_epi16(int16_t(2 * k | (2 * k + 1) << 8)); };
            const int lowest = backward ? int(kWindowFrames) - 1 : 0;
            const __m256i picks =
                kWindowFrames == 8 ? word(lowest) : _mm256_unpacklo_epi64(word(lowest), word(lowest + 4));
            const __m256i carried = _mm256_cmpgt_epi16(_mm256_shuffle_epi8(low_, picks), low_);
            if constexpr (kWindowFrames == 8) {
                *first = carried;
            } else {
                *first = _mm256_unpacklo_epi64(carried, carried);
                *second = _mm256_unpackhi_epi64(carried, carried);
            }
        } else if constexpr (kWindowFrames == 8) {
            const __m256i lowest = backward ? _mm256_shuffle_epi32(high_, 0xFF) : _mm256_shuffle_epi32(low_, 0x00);
            *first = _mm256_packs_epi32(_mm256_cmpgt_epi32(lowest, low_), _mm256_cmpgt_epi32(lowest, high_));
        } else {
            const __m256i low = _mm256_cmpgt_epi32(backward ? _mm256_shuffle_epi32(low_, 0xFF)
                                                            : _mm256_shuffle_epi32(low_, 0x00), low_);
            const __m256i high = _mm256_cmpgt_epi32(backward ? _mm256_shuffle_epi32(high_, 0xFF)
                                                             : _mm256_shuffle_epi32(high_, 0x00), high_);
            *first = _mm256_packs_epi32(low, low);
            *second = _mm256_packs_epi32(high, high);
        }
    }

    __m256i Interpolate(__m256i s0, __m256i s1) {
        const __m256i f = Fractions();
        if constexpr (kCoarse) {
            low_ = _mm256_add_epi16(low_, advance_);
        } else {
            low_ = _mm256_add_epi32(low_, advance_);
            high_ = _mm256_add_epi32(high_, advance_);
        }
        const __m256i rise = _mm256_mulhi_epu16(_mm256_sub_epi16(s1, s0), f);
        return _mm256_add_epi16(s0, _mm256_sub_epi16(rise, _mm256_and_si256(f, _mm256_cmpgt_epi16(s0, s1))));
    }

    // Puts (v << kValueShift) x F >> 16, which is v x F >> (16 -
    // kValueShift), into the first kFrames (8 or 16) frames. The values are
    // first reordered so that each 128-bit half holds the frames its
    // shuffles spread: frames 0, 1, 4, 5, ... in the low half, 2, 3, 6, 7,
    // ... in the high one; frames 0 and 1 then go to the low half of the
    // first four frames' register, 2 and 3 to its high half.
    template <Sum kSum, uint32_t kFrames, int kValueShift>
    void Put(__m256i v, MixFrame* out) const {
        v = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
        // Word k of each pair of frames four times over, in both halves.
        const auto spread = [](char k) {
            const char a = char(4 * k), b = char(4 * k + 2);
            const __m128i half = _mm_setr_epi8(a, char(a + 1), a, char(a + 1), a, char(a + 1), a, char(a + 1), b,
                                               char(b + 1), b, char(b + 1), b, char(b + 1), b, char(b + 1));
            return _mm256_broadcastsi128_si256(half);
        };
        PutFour<kSum, kValueShift>(out, _mm256_shuffle_epi8(v, spread(0)));
        PutFour<kSum, kValueShift>(out + 4, _mm256_shuffle_epi8(v, spread(1)));
        if constexpr (kFrames == 8) return;
        PutFour<kSum, kValueShift>(out + 8, _mm256_shuffle_epi8(v, spread(2)));
        PutFour<kSum, kValueShift>(out + 12, _mm256_shuffle_epi8(v, spread(3)));
    }

private:
    template <Sum kSum, int kValueShift>
    void PutFour(MixFrame* out, __m256i values) const {
        auto* words = reinterpret_cast<__m256i*>(out);
        __m256i sums = _mm256_srai_epi32(_mm256_madd_epi16(values, factors_), 16 - kValueShift);
        if constexpr (kSum == Sum::kAdd) sums = _mm256_add_epi32(_mm256_loadu_si256(words), sums);
        _mm256_storeu_si256(words, sums);
    }

    __m256i low_, high_ = _mm256_setzero_si256(), advance_;  // fractions less one half, and sixteen frames' advance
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

// The pairs of sixteen frames picked by byte shuffles out of 16-byte
// windows of the sample, as the shuffled family's windows do (see
// loops_shuffled.cpp for the arithmetic): two windows of eight frames, one
// for each half, up to two elements a frame for 8-bit elements and 0.86 for
// 16-bit; or four windows of four frames, up to 4.67 and two. A window that
// would reach above the highest element the run may read is not loaded;
// those frames are gathered one by one. kBackward: for a voice running
// backward.
template <typename Element, uint32_t kWindowFrames, bool kBackward>
class Windows {
    static_assert(kWindowFrames == 8 || kWindowFrames == 4);
    static constexpr uint32_t kWindowElements = 16 / sizeof(Element);
    static constexpr uint32_t kSpread = 0x0101 * sizeof(Element);

public:
    static constexpr uint64_t kMaxIncrement = (uint64_t(kWindowElements - 2) << 32) / (kWindowFrames - 1);

    // The picks of each half: eight frames' pairs, or four frames' elements
    // p, then their elements p + 1.
    Windows(int64_t increment, int32_t top) : increment_(increment), lastBase_(int64_t(top) - (kWindowElements - 1)) {
        const uint64_t size = uint64_t(kBackward ? -increment : increment);
        toLowest_ = kBackward ? int64_t(kWindowFrames - 1) * increment : 0;
        // One pick for each frame of a window, the same in every window.
        const auto pick = [&](uint64_t frame) {
            const uint64_t distance = kBackward ? kWindowFrames - 1 - frame : frame;
            return uint64_t(uint16_t(uint32_t((distance * size) >> 32) * kSpread + 0x0100));
        };
        uint64_t picks[2];
        for (uint32_t half = 0; half != (kWindowFrames == 8 ? 2 : 1); ++half) {
            const uint64_t first = 4 * half;
            picks[half] = pick(first) | pick(first + 1) << 16 | pick(first + 2) << 32 | pick(first + 3) << 48;
        }
        if constexpr (kWindowFrames == 4) picks[1] = picks[0] + 0x0202020202020202;
        spread_ = _mm256_set1_epi16(int16_t(kSpread));
        picks_ = _mm256_broadcastsi128_si256(_mm_set_epi64x(int64_t(picks[1]), int64_t(picks[0])));
    }

    // The pairs of kFrames (8 or 16) frames, with the frames' fractions in
    // frames, or false where a window would reach too high.
    template <uint32_t kFrames, typename Frames>
    [[gnu::always_inline]] bool Load(const uint8_t* sample, int64_t position, const Frames& frames, __m256i* s0,
                                     __m256i* s1) const {
        // Running forward the last window reaches highest, backward the first.
        int64_t base[kFrames / kWindowFrames];
        for (uint32_t w = 0; w != kFrames / kWindowFrames; ++w) {
            base[w] = (position + toLowest_ + int64_t(w * kWindowFrames) * increment_) >> 32;
        }
        if ((kBackward ? base[0] : base[kFrames / kWindowFrames - 1]) <= lastBase_) [[likely]] {
            Pick<false, kFrames>(sample, base, frames, s0, s1);
            return true;
        }
        return LoadLowered<kFrames>(sample, position, frames, s0, s1);
    }

private:
    // A window that would reach too high starts at the highest element a
    // window may start at instead, and its picks move up by as many
    // elements: its frames read no higher than the top, so they still lie
    // within it. A sample shorter than a window has no such start. The
    // frames come as a copy, which keeps the loop's own in registers.
    template <uint32_t kFrames, typename Frames>
    [[gnu::always_inline]] bool LoadLowered(const uint8_t* sample, int64_t position, Frames frames, __m256i* s0,
                                       __m256i* s1) const {
        if (lastBase_ < 0) return false;
        int64_t base[kFrames / kWindowFrames];
        for (uint32_t w = 0; w != kFrames / kWindowFrames; ++w) {
            base[w] = (position + toLowest_ + int64_t(w * kWindowFrames) * increment_) >> 32;
        }
        Pick<true, kFrames>(sample, base, frames, s0, s1);
        return true;
    }

    static __m128i LoadWindow(const uint8_t* sample, int64_t base) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(sample + base * int64_t(sizeof(Element))));
    }

    // The pairs out of the windows at base; kLowered: with the windows
    // above lastBase_ lowered to it.
    template <bool kLowered, uint32_t kFrames, typename Frames>
    [[gnu::always_inline]] void Pick(const uint8_t* sample, int64_t* base, const Frames& frames, __m256i* s0,
                                     __m256i* s1) const {
        // Each window's move in both bytes of a lane, in the half its frames use.
        __m256i lowered[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
        if constexpr (kLowered) {
            int16_t by[4] = {};
            for (uint32_t w = 0; w != kFrames / kWindowFrames; ++w) {
                const int64_t over = base[w] > lastBase_ ? base[w] - lastBase_ : 0;
                by[w] = int16_t(over * kSpread);
                base[w] -= over;
            }
            const auto halves = [](int16_t low, int16_t high) {
                return _mm256_setr_m128i(_mm_set1_epi16(low), _mm_set1_epi16(high));
            };
            if constexpr (kWindowFrames == 8) {
                lowered[0] = halves(by[0], by[1]);
            } else {
                lowered[0] = halves(by[0], by[2]);
                lowered[1] = halves(by[1], by[3]);
            }
        }
        __m256i carried, carriedToo;
        frames.template CarriedPastLowest<kWindowFrames>(kBackward, &carried, &carriedToo);
        const auto picks = [&](__m256i carries, __m256i move) {
            const __m256i pick = _mm256_add_epi16(picks_, _mm256_and_si256(carries, spread_));
            return kLowered ? _mm256_add_epi16(pick, move) : pick;
        };
        if constexpr (kWindowFrames == 8) {
            const __m128i window0 = LoadWindow(sample, base[0]);
            const __m128i window1 = kFrames == 8 ? window0 : LoadWindow(sample, base[kFrames / 8 - 1]);
            const __m256i windows = _mm256_inserti128_si256(_mm256_castsi128_si256(window0), window1, 1);
            const __m256i first = picks(carried, lowered[0]);
            if constexpr (sizeof(Element) == 1) {
                SplitBytePairs(_mm256_shuffle_epi8(windows, first), s0, s1);
            } else {
                *s0 = _mm256_shuffle_epi8(windows, first);
                *s1 = _mm256_shuffle_epi8(windows, _mm256_add_epi16(first, _mm256_set1_epi16(0x0202)));
            }
        } else {
            // Frames 0-3 | 8-11 out of windows 0 and 2, 4-7 | 12-15 out of 1
            // and 3; an odd group of eight has windows 0 and 1 alone.
            const __m128i window0 = LoadWindow(sample, base[0]), window1 = LoadWindow(sample, base[1]);
            const __m128i window2 = kFrames == 8 ? window0 : LoadWindow(sample, base[kFrames / 4 - 2]);
            const __m128i window3 = kFrames == 8 ? window1 : LoadWindow(sample, base[kFrames / 4 - 1]);
            const __m256i even = _mm256_inserti128_si256(_mm256_castsi128_si256(window0), window2, 1);
            const __m256i odd = _mm256_inserti128_si256(_mm256_castsi128_si256(window1), window3, 1);
            const __m256i a = _mm256_shuffle_epi8(even, picks(carried, lowered[0]));
            const __m256i b = _mm256_shuffle_epi8(odd, picks(carriedToo, lowered[1]));
            if constexpr (sizeof(Element) == 1) {
                SplitBytePairs(_mm256_unpacklo_epi64(a, b), s0, s1);
            } else {
                *s0 = _mm256_unpacklo_epi64(a, b);
                *s1 = _mm256_unpackhi_epi64(a, b);
            }
        }
    }

    int64_t increment_;
    int64_t lastBase_;  // the highest element a window may start at
    int64_t toLowest_;  // from a window's first frame to its lowest
    __m256i picks_;     // each frame's byte picks where it does not carry
    __m256i spread_;    // one element in both bytes of a lane
};

// Windows for steps too large for them: none is ever loaded.
struct NoWindows {
    NoWindows(int64_t, int32_t) {}
    template <uint32_t kFrames, typename Frames>
    static bool Load(const uint8_t*, int64_t, const Frames&, __m256i*, __m256i*) {
        return false;
    }
};

// Mixes blocks groups of eight frames, sixteen at a step, and an odd
// group of eight in the same registers, half of them stored.
template <typename Element, Sum kSum, uint32_t kWindowFrames, bool kCoarse, bool kBackward>
int64_t MixSixteensOneWay(const uint8_t* sample, int64_t position, int64_t increment, int32_t top, uint32_t blocks,
                          MixFrame* out, int32_t leftFactor, int32_t rightFactor) {
    constexpr int kValueShift = sizeof(Element) == 1 ? 8 : 0;
    SixteenFrames<kCoarse> sixteen(position, increment, leftFactor >> kValueShift, rightFactor >> kValueShift);
    using Loader = std::conditional_t<kWindowFrames == 0, NoWindows, Windows<Element, kWindowFrames, kBackward>>;
    const Loader windows(increment, top);
    const auto step = [&]<uint32_t kFrames>() {
        __m256i s0, s1;
        if (!windows.template Load<kFrames>(sample, position, sixteen, &s0, &s1))
            Gather<Element, kFrames>(sample, position, increment, &s0, &s1);
        position += int64_t(kFrames) * increment;
        sixteen.template Put<kSum, kFrames, kValueShift>(sixteen.Interpolate(s0, s1), out);
        out += kFrames;
    };
    for (uint32_t pairs = blocks / 2; pairs != 0; --pairs) step.template operator()<16>();
    if (blocks % 2 != 0) step.template operator()<8>();
    return position;
}

// The windows of a voice running backward are laid out from their last
// frame: a loop of each way. Gathers need no direction.
template <typename Element, Sum kSum, uint32_t kWindowFrames, bool kCoarse>
int64_t MixSixteens(const uint8_t* sample, int64_t position, int64_t increment, int32_t top, uint32_t blocks,
                    MixFrame* out, int32_t leftFactor, int32_t rightFactor) {
    if (kWindowFrames != 0 && increment < 0)
        return MixSixteensOneWay<Element, kSum, kWindowFrames, kCoarse, kWindowFrames != 0>(
            sample, position, increment, top, blocks, out, leftFactor, rightFactor);
    return MixSixteensOneWay<Element, kSum, kWindowFrames, kCoarse, false>(sample, position, increment, top, blocks,
                                                                           out, leftFactor, rightFactor);
}

// Blocks in the lanes that a run's fractions need, out of windows of
// kWindowFrames frames (0: none).
template <uint32_t kWindowFrames, bool kCoarse>
struct WideBlocks {
    static constexpr bool kAny = true;
    template <typename Element, Sum kSum>
    static int64_t Mix(const uint8_t* sample, int64_t position, int64_t increment, int32_t top, uint32_t blocks,
                       MixFrame* out, int32_t leftFactor, int32_t rightFactor) {
        return MixSixteens<Element, kSum, kWindowFrames, kCoarse>(sample, position, increment, top, blocks, out,
                                                                  leftFactor, rightFactor);
    }
};

template <typename Element, Sum kSum, uint32_t kWindowFrames>
MixRunFunction RunOf(bool coarse) {
    return coarse ? &MixRun<Element, kSum, WideBlocks<kWindowFrames, true>>
                  : &MixRun<Element, kSum, WideBlocks<kWindowFrames, false>>;
}

// The windows that a voice's increment allows. A voice stepping further
// than they serve goes to the shuffled loops, which gather eight frames a
// step; a processor with AVX2 has their instructions too.
template <typename Element, Sum kSum>
MixRunFunction ChooseRun(uint64_t size) {
    const bool coarse = (size & 0xFFFF) == 0;
    if (size <= Windows<Element, 8, false>::kMaxIncrement) return RunOf<Element, kSum, 8>(coarse);
    if (size <= Windows<Element, 4, false>::kMaxIncrement) return RunOf<Element, kSum, 4>(coarse);
    if (kShuffledLoops != nullptr) return kShuffledLoops->choose(sizeof(Element) == 2, kSum == Sum::kWrite, size);
    return RunOf<Element, kSum, 0>(coarse);
}

MixRunFunction ChooseWideRun(bool is16Bit, bool writes, uint64_t size) {
    if (is16Bit) return writes ? ChooseRun<int16_t, Sum::kWrite>(size) : ChooseRun<int16_t, Sum::kAdd>(size);
    return writes ? ChooseRun<int8_t, Sum::kWrite>(size) : ChooseRun<int8_t, Sum::kAdd>(size);
}

constexpr MixLoopFamily kWideTable = {{}, &ChooseWideRun};

}  // namespace wide
}  // namespace

const MixLoopFamily* const kWideLoops = &wide::kWideTable;

}  // namespace vuq
#else
namespace vuq {
const MixLoopFamily* const kWideLoops = nullptr;
}  // namespace vuq
#endif
