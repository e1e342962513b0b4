#include "mixer/mixer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <type_traits>

// Eight frames at a time where SSE2 is there, unless the build is for size.
#if defined(__SSE2__) && !defined(__OPTIMIZE_SIZE__)
#include <emmintrin.h>
#include <tmmintrin.h>
#define VUQ_MIX_EIGHT 1
// Routines that use SSSE3's byte shuffle and SSE4.1's inserts; they run
// only where the processor has both.
#define VUQ_SHUFFLES __attribute__((target("ssse3,sse4.1")))
#else
#define VUQ_MIX_EIGHT 0
#endif

#include "engine/song_state.h"

namespace vuq {

namespace {

constexpr int kStepShift = 22;                  // a step of 1024 advances one element in 32.32
constexpr uint64_t kGrain = uint64_t(1) << kStepShift;

// Sums either start with the chunk's first voice, which writes its frames
// (the sum of one value is the value), or from a zeroed chunk. A build for
// size zeroes and adds, in one copy of the loops.
enum class Sum : uint8_t { kAdd, kWrite };
constexpr bool kFirstVoiceWrites = VUQ_MIX_EIGHT != 0;

template <Sum kSum>
void Put(int32_t& sum, int32_t value) {
    if constexpr (kSum == Sum::kWrite) {
        sum = value;
    } else {
        sum += value;
    }
}

// The tracker's side weights: the square root of each side's share, scaled
// so that a centred voice is as loud as under the written rules (128 a
// side) and keeps their headroom; a hard-panned one is 3 dB quieter.
constexpr uint32_t SquareRoot(uint32_t n) {
    uint32_t r = 0;
    while ((r + 1) * (r + 1) <= n) ++r;
    return r;
}
constexpr std::array<uint8_t, 256> kSquareRootPanning = [] {
    std::array<uint8_t, 256> table{};
    for (uint32_t p = 0; p != 256; ++p) table[p] = uint8_t(SquareRoot(p * 181 * 181 / 255));
    return table;
}();
constexpr int kTrackerFactorShift = 7;  // mixVolume of 16384 x the centre's weight: the 16384 of a centred unity

// The two factors of a voice: its volume times each side's weight. The
// written rules weigh the sides linearly; the tracker's by the square root,
// from a volume at 16384 = unity. Both stay within the 16 bits the loops take.
void MixFactors(const SongState& state, const ChannelState& voice, int32_t& left, int32_t& right) {
    const int32_t volume = voice.mixVolume;
    const uint8_t panning = voice.mixPanning;
    if (TrackerRules(state)) {
        left = (volume * kSquareRootPanning[255 - panning]) >> kTrackerFactorShift;
        right = (volume * kSquareRootPanning[panning]) >> kTrackerFactorShift;
    } else {
        left = volume * (255 - panning);
        right = volume * panning;
    }
}

// Positions are 32.32 fixed point: whole elements above, fraction below.
int64_t Whole(int64_t elements) { return int64_t(uint64_t(elements) << 32); }
int32_t WholePart(int64_t position) { return int32_t(position >> 32); }

template <typename Element>
int32_t LoadElement(const uint8_t* sample, int64_t index) {
    Element value;
    std::memcpy(&value, sample + index * int64_t(sizeof(Element)), sizeof(Element));
    return value;
}

// v = s0 + floor((s1 - s0) x f / 65536). An 8-bit difference times a 16-bit
// fraction fits 32 bits; a 16-bit difference needs 33.
template <typename Element>
int32_t Interpolate(int32_t s0, int32_t s1, uint32_t f) {
    if constexpr (sizeof(Element) == 1) {
        return s0 + (((s1 - s0) * int32_t(f)) >> 16);
    } else {
        return s0 + int32_t((int64_t(s1 - s0) * f) >> 16);
    }
}

// The value at a position, reading element p + 1 only when it has weight.
template <typename Element>
int32_t ValueAt(const uint8_t* sample, int64_t position) {
    const int64_t p = position >> 32;
    const uint32_t f = uint32_t(position) >> 16;
    const int32_t s0 = LoadElement<Element>(sample, p);
    return f == 0 ? s0 : Interpolate<Element>(s0, LoadElement<Element>(sample, p + 1), f);
}

#if VUQ_MIX_EIGHT
// Eight frames at a time in 16-bit lanes, exactly as the frame loop below.
//
// The interpolation: with d = s1 - s0 taken modulo 2^16, floor(d x f / 65536)
// is the unsigned high product of d and f, less f where the true difference
// is negative. The mix: a factor F (at most 255 x 255) does not fit a signed
// lane, but its halves do, and a multiply-add of v paired with itself and
// the two halves is v x F in full 32 bits. All results fit their lanes, so
// the lanes' wrapping changes nothing. A build for size keeps only the frame
// loop.
class EightFrames {
public:
    // Set up once a run, so kept short: fraction k is the first plus k
    // times the increment's top 16 fraction bits, its low 16 being zero.
    EightFrames(int64_t position, int64_t increment, int32_t leftFactor, int32_t rightFactor) {
        const auto first = int16_t(uint32_t(position) >> 16);
        const auto each = int16_t(uint64_t(increment) >> 16);
        fractions_ = _mm_add_epi16(_mm_set1_epi16(first),
                                   _mm_mullo_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), _mm_set1_epi16(each)));
        advance_ = _mm_set1_epi16(int16_t(8 * each));
        // Each factor splits into two halves that fit a signed lane; a
        // multiply-add of a value paired with itself gives v x F in full.
        const auto halves = [](int32_t factor) {
            return uint64_t(uint32_t(factor >> 1) | uint32_t(factor - (factor >> 1)) << 16);
        };
        factors_ = _mm_set1_epi64x(int64_t(halves(leftFactor) | halves(rightFactor) << 32));
    }

    // The top 16 bits of the next eight frames' fractions.
    __m128i Fractions() const { return fractions_; }

    // The interpolated values of the next eight frames, from s0 and s1 of
    // each. An increment is a whole number of 1/1024 elements, so its low 16
    // fraction bits are zero: the fractions' top halves move on by themselves.
    __m128i Interpolate(__m128i s0, __m128i s1) {
        const __m128i f = fractions_;
        fractions_ = _mm_add_epi16(fractions_, advance_);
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

    // As Put, spreading the values by byte shuffles.
    template <Sum kSum>
    VUQ_SHUFFLES void PutByShuffles(__m128i v, MixFrame* out) const {
        auto* words = reinterpret_cast<__m128i*>(out);
        PutTwo<kSum>(words, _mm_shuffle_epi8(v, Spread(0)));
        PutTwo<kSum>(words + 1, _mm_shuffle_epi8(v, Spread(2)));
        PutTwo<kSum>(words + 2, _mm_shuffle_epi8(v, Spread(4)));
        PutTwo<kSum>(words + 3, _mm_shuffle_epi8(v, Spread(6)));
    }

private:
    // The byte picks that give frames k and k + 1 each four times over.
    static __m128i Spread(char k) {
        const char a = char(2 * k), b = char(2 * k + 2);
        return _mm_setr_epi8(a, char(a + 1), a, char(a + 1), a, char(a + 1), a, char(a + 1), b, char(b + 1), b,
                             char(b + 1), b, char(b + 1), b, char(b + 1));
    }

    // Two frames from their values, each four times over.
    template <Sum kSum>
    void PutTwo(__m128i* words, __m128i values) const {
        __m128i sums = _mm_srai_epi32(_mm_madd_epi16(values, factors_), 16);
        if constexpr (kSum == Sum::kAdd) sums = _mm_add_epi32(_mm_loadu_si128(words), sums);
        _mm_storeu_si128(words, sums);
    }

    __m128i fractions_, advance_;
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

// Mixes blocks groups of eight frames; returns the position after them. The
// position is a value here, not a reference, so that it stays in a register
// while the sums are stored. An 8-bit value moves its x 256 from the factors
// into the value, where it still fits 16 bits: (v x 256) x F >> 16 is the
// frame loop's v x (256 x F) >> 16.
template <typename Element, Sum kSum>
int64_t MixEights(const uint8_t* sample, int64_t position, int64_t increment, uint32_t blocks, MixFrame* out,
                  int32_t leftFactor, int32_t rightFactor) {
    constexpr int kValueShift = sizeof(Element) == 1 ? 8 : 0;
    EightFrames eight(position, increment, leftFactor >> kValueShift, rightFactor >> kValueShift);
    for (MixFrame* const end = out + 8 * blocks; out != end; out += 8) {
        __m128i s0, s1;
        LoadEight<Element>(sample, position, increment, &s0, &s1);
        position += 8 * increment;
        eight.Put<kSum>(_mm_slli_epi16(eight.Interpolate(s0, s1), kValueShift), out);
    }
    return position;
}

// As LoadEight, with the 16-bit pairs split by byte shuffles.
template <typename Element>
[[gnu::always_inline]] VUQ_SHUFFLES inline void GatherEight(const uint8_t* sample, int64_t position, int64_t increment,
                                                            __m128i* s0, __m128i* s1) {
    if constexpr (sizeof(Element) == 1) {
        LoadEight<Element>(sample, position, increment, s0, s1);
    } else {
        __m128i low, high;
        LoadPairs(sample, position, increment, &low, &high);
        const __m128i apart = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
        low = _mm_shuffle_epi8(low, apart);
        high = _mm_shuffle_epi8(high, apart);
        *s0 = _mm_unpacklo_epi64(low, high);
        *s1 = _mm_unpackhi_epi64(low, high);
    }
}

// The pairs of eight frames picked by byte shuffles out of 16-byte windows
// of the sample: one unaligned load per window instead of one per frame.
// Eight frames of 8-bit elements fit one window up to a step of 2048 (two
// elements a frame), and four frames, in one of two windows, up to 4778;
// eight frames of 16-bit elements fit up to a step of 877, and four up to
// 2048. A window that would reach above the highest element the run may
// read is not loaded; the caller gathers those frames one by one.
//
// A window starts at the element of its lowest frame. Frame j steps of c =
// step x 64 (in 1/65536 element) above it lies (F + j x c) >> 16 elements
// higher, F being the lowest frame's top 16 fraction bits; the fraction's low
// 16 bits stay as they are, the increment having none. That is (j x c) >> 16,
// plus one where the sum carries out of 16 bits, which is where the frame's
// own top fraction bits come out below F. So the byte picks of every frame
// are a constant of the run, less one element where they do not carry.
template <typename Element, uint32_t kWindowFrames>
class ShuffleWindows {
    static_assert(kWindowFrames == 8 || kWindowFrames == 4);
    static constexpr uint32_t kWindowElements = 16 / sizeof(Element);

public:
    // The pairs of a window's frames lie within its elements, the last
    // frame's fraction at 65535 still.
    static constexpr uint32_t kMaxStep = (kWindowElements - 2) * 65536 / (kWindowFrames - 1) / 64;

    // For steps up to kMaxStep.
    VUQ_SHUFFLES ShuffleWindows(int64_t increment, int32_t top)
        : increment_(increment), lastBase_(int64_t(top) - (kWindowElements - 1)) {
        const bool backward = increment < 0;
        const auto step = int16_t(uint64_t(backward ? -increment : increment) >> kStepShift);
        toLowest_ = backward ? int64_t(kWindowFrames - 1) * increment : 0;
        // (j x c) >> 16 is (j x step) >> 10, which fits 16 bits.
        const Layout& layout = kLayouts[backward];
        const __m128i whole = _mm_srli_epi16(_mm_mullo_epi16(Lanes(layout.distance), _mm_set1_epi16(step)), 10);
        lowest_ = Lanes(layout.lowest);
        spread_ = _mm_set1_epi16(int16_t(kSpread));
        picks_ = _mm_add_epi16(_mm_mullo_epi16(_mm_add_epi16(whole, _mm_set1_epi16(1)), spread_),
                               _mm_set1_epi16(0x0100));
    }

    // As LoadEight, for the frames' fractions, or false where a window would
    // reach too high.
    VUQ_SHUFFLES bool Load(const uint8_t* sample, int64_t position, __m128i fractions, __m128i* s0, __m128i* s1) const {
        const int64_t base0 = (position + toLowest_) >> 32;
        const int64_t base1 = (position + toLowest_ + 4 * increment_) >> 32;  // frame 4's window, if it has one
        if ((kWindowFrames == 8 ? base0 : std::max(base0, base1)) > lastBase_) return false;
        // Picks for frames that do not carry come one element lower.
        const __m128i lowestFractions = _mm_shuffle_epi8(fractions, lowest_);
        const __m128i uncarried = _mm_cmpeq_epi16(_mm_subs_epu16(lowestFractions, fractions), _mm_setzero_si128());
        const __m128i first = _mm_sub_epi16(picks_, _mm_and_si128(uncarried, spread_));
        const __m128i window0 = LoadWindow(sample, base0);
        if constexpr (kWindowFrames == 8 && sizeof(Element) == 1) {
            SplitBytePairs(_mm_shuffle_epi8(window0, first), s0, s1);
        } else if constexpr (kWindowFrames == 8) {
            // Element p of each frame, then p + 1.
            *s0 = _mm_shuffle_epi8(window0, first);
            *s1 = _mm_shuffle_epi8(window0, _mm_add_epi16(first, _mm_set1_epi16(0x0202)));
        } else {
            // The same, frames 0 to 3 from the first window and 4 to 7 from
            // the second.
            const __m128i window1 = LoadWindow(sample, base1);
            if constexpr (sizeof(Element) == 1) {
                SplitBytePairs(Halves(_mm_shuffle_epi8(window0, first), _mm_shuffle_epi8(window1, first)), s0, s1);
            } else {
                const __m128i second = _mm_add_epi16(first, _mm_set1_epi16(0x0202));
                *s0 = Halves(_mm_shuffle_epi8(window0, first), _mm_shuffle_epi8(window1, first));
                *s1 = Halves(_mm_shuffle_epi8(window0, second), _mm_shuffle_epi8(window1, second));
            }
        }
        return true;
    }

private:
    static constexpr uint32_t kSpread = 0x0101 * sizeof(Element);  // one element further, in both bytes of a lane

    // Where each frame stands in its window, for each direction: the byte
    // picks of the window's lowest frame's fraction, and how many frames
    // above that frame it lies.
    struct Layout {
        alignas(16) uint16_t lowest[8];
        alignas(16) uint16_t distance[8];
    };
    static constexpr Layout MakeLayout(bool backward) {
        Layout layout{};
        for (uint32_t k = 0; k != 8; ++k) {
            const uint32_t first = k - k % kWindowFrames;
            const uint32_t low = backward ? first + kWindowFrames - 1 : first;
            layout.lowest[k] = uint16_t(0x0101 * 2 * low + 0x0100);
            layout.distance[k] = uint16_t(backward ? low - k : k - low);
        }
        return layout;
    }
    static constexpr Layout kLayouts[2] = {MakeLayout(false), MakeLayout(true)};

    static __m128i Lanes(const uint16_t* values) { return _mm_load_si128(reinterpret_cast<const __m128i*>(values)); }

    static __m128i LoadWindow(const uint8_t* sample, int64_t base) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(sample + base * int64_t(sizeof(Element))));
    }

    // The low half of low, the high half of high.
    static __m128i Halves(__m128i low, __m128i high) {
        return _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(high), _mm_castsi128_pd(low)));
    }

    int64_t increment_;
    int64_t lastBase_;  // the highest element a window may start at
    int64_t toLowest_;  // from a window's first frame to its lowest
    __m128i lowest_;    // byte picks that give each lane its window's lowest fraction
    __m128i picks_;     // each frame's byte picks where it carries
    __m128i spread_;    // one element in both bytes of a lane
};

// Windows for steps too large for them: none is ever loaded.
struct NoWindows {
    NoWindows(int64_t, int32_t) {}
    static bool Load(const uint8_t*, int64_t, __m128i, __m128i*, __m128i*) { return false; }
};

// MixEights with the pairs from byte shuffles: out of windows of
// kWindowFrames frames where they fit, gathered frame by frame where they do
// not or where kWindowFrames is 0. top is the highest element the run may
// read.
template <typename Element, Sum kSum, uint32_t kWindowFrames>
VUQ_SHUFFLES int64_t MixEightsShuffled(const uint8_t* sample, int64_t position, int64_t increment, int32_t top,
                                       uint32_t blocks, MixFrame* out, int32_t leftFactor, int32_t rightFactor) {
    constexpr int kValueShift = sizeof(Element) == 1 ? 8 : 0;
    EightFrames eight(position, increment, leftFactor >> kValueShift, rightFactor >> kValueShift);
    using Windows = std::conditional_t<kWindowFrames == 0, NoWindows, ShuffleWindows<Element, kWindowFrames>>;
    const Windows windows(increment, top);
    for (MixFrame* const end = out + 8 * blocks; out != end; out += 8) {
        __m128i s0, s1;
        if (!windows.Load(sample, position, eight.Fractions(), &s0, &s1)) {
            GatherEight<Element>(sample, position, increment, &s0, &s1);
        }
        position += 8 * increment;
        eight.PutByShuffles<kSum>(_mm_slli_epi16(eight.Interpolate(s0, s1), kValueShift), out);
    }
    return position;
}

// The frames one window serves at a voice's step: 8, 4, or 0 where windows
// do not serve.
template <typename Element>
uint32_t FramesPerWindow(int64_t increment) {
    const uint64_t step = uint64_t(increment < 0 ? -increment : increment) >> kStepShift;
    if (step <= ShuffleWindows<Element, 8>::kMaxStep) return 8;
    if (step <= ShuffleWindows<Element, 4>::kMaxStep) return 4;
    return 0;
}
#endif

// Mixes frameCount frames of one voice without looking at its boundary; the
// caller has counted how many frames stay on the near side.
//
// Element p + 1 is read without asking whether it has weight, except where
// it may lie behind the guard element: a backward voice can stand exactly on
// the loop's end, but only on the first frame of its run, since every later
// frame lies lower; and a standing voice stays wherever it stands.
template <typename Element, Sum kSum>
int64_t MixRun(MixLoops loops, const uint8_t* sample, int64_t position, int64_t increment, int32_t top,
               uint32_t frameCount, MixFrame* out, int32_t leftFactor, int32_t rightFactor) {
    // Silence adds (v x 0) >> 16 = 0 to every frame: only the position moves.
    if (leftFactor == 0 && rightFactor == 0) {
        if constexpr (kSum == Sum::kWrite) std::fill_n(out, frameCount, MixFrame{});
        return position + int64_t(frameCount) * increment;
    }

    uint32_t i = 0;
    if (increment == 0 || (increment < 0 && (uint32_t(position) >> 16) == 0)) {
        const int32_t v = ValueAt<Element>(sample, position);
        const int32_t left = (v * leftFactor) >> 16;
        const int32_t right = (v * rightFactor) >> 16;
        const uint32_t same = increment == 0 ? frameCount : 1;
        for (; i != same; ++i) {
            Put<kSum>(out[i].left, left);
            Put<kSum>(out[i].right, right);
        }
        position += increment;
    }
#if VUQ_MIX_EIGHT
    const uint32_t blocks = (frameCount - i) / 8;
    if (loops == MixLoops::kShuffled) {
        switch (FramesPerWindow<Element>(increment)) {
            case 8:
                position = MixEightsShuffled<Element, kSum, 8>(sample, position, increment, top, blocks, out + i,
                                                               leftFactor, rightFactor);
                break;
            case 4:
                position = MixEightsShuffled<Element, kSum, 4>(sample, position, increment, top, blocks, out + i,
                                                               leftFactor, rightFactor);
                break;
            default:
                position = MixEightsShuffled<Element, kSum, 0>(sample, position, increment, top, blocks, out + i,
                                                               leftFactor, rightFactor);
        }
        i += 8 * blocks;
    } else if (loops == MixLoops::kEightFrames) {
        position = MixEights<Element, kSum>(sample, position, increment, blocks, out + i, leftFactor, rightFactor);
        i += 8 * blocks;
    }
#else
    (void)loops;
    (void)top;
#endif
    for (; i != frameCount; ++i) {
        const int64_t p = position >> 32;
        const int32_t v = Interpolate<Element>(LoadElement<Element>(sample, p), LoadElement<Element>(sample, p + 1),
                                               uint32_t(position) >> 16);
        Put<kSum>(out[i].left, (v * leftFactor) >> 16);
        Put<kSum>(out[i].right, (v * rightFactor) >> 16);
        position += increment;
    }
    return position;
}

// a / b, in 32 bits where a fits them: a 64-bit divide takes several times
// as long, and a voice pays one at the start of every run.
uint64_t Divide(uint64_t a, uint32_t b) { return a <= UINT32_MAX ? uint32_t(a) / b : a / b; }

// Frames until the voice has crossed its boundary, in 64 bits; 0 when it
// already has.
uint64_t FramesToBoundary(const ChannelState& voice, int64_t position, bool backward, uint64_t unlimited) {
    // The distance in 1/1024 element, rounded down.
    const int64_t distance = ((int64_t(voice.boundary) - WholePart(position)) << 10) -
                             int64_t((uint64_t(uint32_t(position)) + kGrain - 1) >> kStepShift);
    if (backward ? distance > 0 : distance <= 0) return 0;
    if (voice.step == 0) return unlimited;
    return backward ? Divide(uint64_t(-distance), voice.step) + 1
                    : Divide(uint64_t(distance) + voice.step - 1, voice.step);
}

bool Crossed(const ChannelState& voice, int64_t position, bool backward) {
    const int32_t p = WholePart(position);
    return backward ? p < voice.boundary : p >= voice.boundary;
}

// Brings a voice that has crossed its boundary back towards its loop, or
// ends it. Right after a run the voice is less than a step past, and one
// wrap or reflection is done. A voice that is already past before anything
// is mixed (a sample offset beyond a short loop, say) is folded back by
// arithmetic to where repeated wraps or reflections would bring it. A loop
// without an inside, or one that the voice runs away from, ends the voice
// instead of wrapping for ever.
void HandleBoundary(ChannelState& voice, int64_t& position, bool fold) {
    const uint8_t flags = voice.voiceFlags;
    const bool backward = (flags & kVoiceBackward) != 0;
    const int64_t boundary = voice.boundary;
    const int64_t whole = WholePart(position);

    if (flags & kSamplePingPongLoop) {
        const int64_t width = backward ? voice.otherBoundary - boundary : boundary - voice.otherBoundary;
        if (width <= 0) {
            voice.active = 0;
            return;
        }
        // Two reflections in a row move the voice by twice the loop's width:
        // whole double widths go first, and at most two reflections remain.
        if (fold) {
            const int64_t period = 2 * width;
            if (backward) {
                position += Whole((boundary - whole - 1) / period * period);
            } else {
                position -= Whole((whole - boundary) / period * period);
            }
        }
        position = Whole(boundary) + (Whole(boundary) - position);
        voice.voiceFlags = uint8_t(flags ^ kVoiceBackward);
        std::swap(voice.boundary, voice.otherBoundary);
        return;
    }

    if (flags & kSampleForwardLoop) {
        const int64_t length = boundary - voice.otherBoundary;
        if (length <= 0 || backward) {
            voice.active = 0;
            return;
        }
        // Whole loop lengths only: the fraction stays as it is.
        const int64_t wraps = fold ? (whole - boundary) / length + 1 : 1;
        position -= Whole(wraps * length);
        return;
    }

    voice.active = 0;
}

// A voice that ends before the chunk does leaves the rest of a chunk it
// writes at zero.
template <typename Element, Sum kSum>
void MixVoice(MixLoops loops, SongState& state, ChannelState& voice, uint32_t frameCount, MixFrame* out) {
    int64_t position = Whole(voice.position) | voice.positionFraction;
    uint32_t remaining = frameCount;
    while (remaining != 0) {
        const bool backward = (voice.voiceFlags & kVoiceBackward) != 0;
        const uint32_t n = uint32_t(std::min<uint64_t>(FramesToBoundary(voice, position, backward, remaining),
                                                       remaining));
        if (n != 0) {
            const int64_t increment = backward ? -(int64_t(voice.step) << kStepShift)
                                               : int64_t(voice.step) << kStepShift;
            int32_t leftFactor, rightFactor;
            MixFactors(state, voice, leftFactor, rightFactor);
            if constexpr (sizeof(Element) == 1) {
                leftFactor *= 256;
                rightFactor *= 256;
            }
            state.mixIncrement = increment;
            state.mixLeftFactor = leftFactor;
            state.mixRightFactor = rightFactor;
            state.mixRemaining = remaining;
            // A run reads no higher than the element at the loop's far end
            // (the guard behind the last loop value) or, running backward,
            // where it turned.
            const int32_t top = backward ? voice.otherBoundary : voice.boundary;
            position = MixRun<Element, kSum>(loops, voice.sampleStart, position, increment, top, n, out, leftFactor,
                                             rightFactor);
            out += n;
            remaining -= n;
        }
        if (Crossed(voice, position, backward)) {
            HandleBoundary(voice, position, n == 0);
            if (!voice.active) break;
        }
    }
    if constexpr (kSum == Sum::kWrite) std::fill_n(out, remaining, MixFrame{});
    voice.position = WholePart(position);
    voice.positionFraction = uint32_t(position);
}

// The loops the mixer runs: the fastest there are, unless a test or a
// benchmark has chosen others.
std::atomic<MixLoops>& ChosenLoops() {
    static std::atomic<MixLoops> loops{FastestMixLoops()};
    return loops;
}

}  // namespace

MixLoops FastestMixLoops() {
#if VUQ_MIX_EIGHT
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1") ? MixLoops::kShuffled
                                                                                : MixLoops::kEightFrames;
#else
    return MixLoops::kFrameByFrame;
#endif
}

bool UseMixLoops(MixLoops loops) {
    const MixLoops fastest = FastestMixLoops();
    if (loops > fastest) return false;
    ChosenLoops().store(loops, std::memory_order_relaxed);
    return true;
}

MixFrame* MixChannels(SongState& state, uint32_t frameCount, MixFrame* destination) {
    const MixLoops loops = ChosenLoops().load(std::memory_order_relaxed);
    state.mixFrameCount = frameCount;
    state.mixDestination = destination;
    bool written = false;
    if constexpr (!kFirstVoiceWrites) std::fill_n(destination, frameCount, MixFrame{});
    for (ChannelState& voice : state.channels) {
        if (!voice.active) continue;
        if (voice.startOffset != kNoRestart) {
            voice.position = voice.startOffset;
            voice.positionFraction = 0;
            voice.startOffset = kNoRestart;
        }
        const bool is16Bit = (voice.voiceFlags & kSample16Bit) != 0;
        if (kFirstVoiceWrites && !written) {
            if (is16Bit) {
                MixVoice<int16_t, Sum::kWrite>(loops, state, voice, frameCount, destination);
            } else {
                MixVoice<int8_t, Sum::kWrite>(loops, state, voice, frameCount, destination);
            }
            written = true;
        } else if (is16Bit) {
            MixVoice<int16_t, Sum::kAdd>(loops, state, voice, frameCount, destination);
        } else {
            MixVoice<int8_t, Sum::kAdd>(loops, state, voice, frameCount, destination);
        }
    }
    if (kFirstVoiceWrites && !written) std::fill_n(destination, frameCount, MixFrame{});
    return destination + frameCount;
}

}  // namespace vuq
