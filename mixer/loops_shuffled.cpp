// The eight-frame loops that pick sample pairs by SSSE3's byte shuffles and
// SSE4.1's inserts. This file alone is built for those instructions; the
// mixer runs its loops only where the processor has both.
#include "mixer/loops.h"

#if defined(__SSSE3__) && defined(__SSE4_1__) && !defined(__OPTIMIZE_SIZE__)
#include <smmintrin.h>
#include <tmmintrin.h>

#include "mixer/eight_frames.h"

namespace vuq {
namespace {

// The byte picks that give frames k and k + 1 each four times over.
__m128i Spread(char k) {
    const char a = char(2 * k), b = char(2 * k + 2);
    return _mm_setr_epi8(a, char(a + 1), a, char(a + 1), a, char(a + 1), a, char(a + 1), b, char(b + 1), b,
                         char(b + 1), b, char(b + 1), b, char(b + 1));
}

// As EightFrames::Put, spreading the values by byte shuffles.
template <Sum kSum, typename Frames>
void PutByShuffles(const Frames& eight, __m128i v, MixFrame* out) {
    auto* words = reinterpret_cast<__m128i*>(out);
    eight.template PutTwo<kSum>(words, _mm_shuffle_epi8(v, Spread(0)));
    eight.template PutTwo<kSum>(words + 1, _mm_shuffle_epi8(v, Spread(2)));
    eight.template PutTwo<kSum>(words + 2, _mm_shuffle_epi8(v, Spread(4)));
    eight.template PutTwo<kSum>(words + 3, _mm_shuffle_epi8(v, Spread(6)));
}

// As LoadEight, with the 16-bit pairs split by byte shuffles.
template <typename Element>
[[gnu::always_inline]] inline void GatherEight(const uint8_t* sample, int64_t position, int64_t increment,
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
// Eight frames of 8-bit elements fit one window up to two elements a frame,
// and four frames, in one of two windows, up to 4.67; eight frames of 16-bit
// elements fit up to 0.86 elements a frame, and four up to two. A window
// that would reach above the highest element the run may read is not
// loaded; the caller gathers those frames one by one.
//
// A window starts at the element of its lowest frame. Frame j increments
// above it lies (F + j x c) >> 32 elements higher, F being the lowest
// frame's 32-bit fraction and c the increment: that is (j x c) >> 32, plus
// one where the fraction's sum carries out of 32 bits, which is where the
// frame's own fraction comes out below F. So the byte picks of every frame
// are a constant of the run, plus one element where they carry.
template <typename Element, uint32_t kWindowFrames>
class ShuffleWindows {
    static_assert(kWindowFrames == 8 || kWindowFrames == 4);
    static constexpr uint32_t kWindowElements = 16 / sizeof(Element);

public:
    // The pairs of a window's frames lie within its elements, the last
    // frame's fraction just below one still.
    static constexpr uint64_t kMaxIncrement = (uint64_t(kWindowElements - 2) << 32) / (kWindowFrames - 1);

    // For increments up to kMaxIncrement either way.
    ShuffleWindows(int64_t increment, int32_t top)
        : increment_(increment), lastBase_(int64_t(top) - (kWindowElements - 1)), backward_(increment < 0) {
        const uint64_t size = uint64_t(backward_ ? -increment : increment);
        toLowest_ = backward_ ? int64_t(kWindowFrames - 1) * increment : 0;
        const Layout& layout = kLayouts[backward_];
        alignas(16) uint16_t picks[8];
        for (uint32_t k = 0; k != 8; ++k) {
            const auto whole = uint32_t((layout.distance[k] * size) >> 32);
            picks[k] = uint16_t(whole * kSpread + 0x0100);
        }
        spread_ = _mm_set1_epi16(int16_t(kSpread));
        picks_ = _mm_load_si128(reinterpret_cast<const __m128i*>(picks));
    }

    // As LoadEight, for the frames' fractions in `eight`, or false where a
    // window would reach too high.
    template <typename Frames>
    bool Load(const uint8_t* sample, int64_t position, const Frames& eight, __m128i* s0, __m128i* s1) const {
        const int64_t base0 = (position + toLowest_) >> 32;
        const int64_t base1 = (position + toLowest_ + 4 * increment_) >> 32;  // frame 4's window, if it has one
        if ((kWindowFrames == 8 ? base0 : (base0 > base1 ? base0 : base1)) > lastBase_) return false;
        const __m128i carried = eight.template CarriedPastLowest<kWindowFrames>(backward_);
        const __m128i first = _mm_add_epi16(picks_, _mm_and_si128(carried, spread_));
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

    // How many frames above its window's lowest frame each frame lies, for
    // each direction.
    struct Layout {
        uint64_t distance[8];
    };
    static constexpr Layout MakeLayout(bool backward) {
        Layout layout{};
        for (uint32_t k = 0; k != 8; ++k) {
            const uint32_t first = k - k % kWindowFrames;
            const uint32_t low = backward ? first + kWindowFrames - 1 : first;
            layout.distance[k] = backward ? low - k : k - low;
        }
        return layout;
    }
    static constexpr Layout kLayouts[2] = {MakeLayout(false), MakeLayout(true)};

    static __m128i LoadWindow(const uint8_t* sample, int64_t base) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(sample + base * int64_t(sizeof(Element))));
    }

    // The low half of low, the high half of high.
    static __m128i Halves(__m128i low, __m128i high) {
        return _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(high), _mm_castsi128_pd(low)));
    }

    int64_t increment_;
    int64_t lastBase_;  // the highest element a window may start at
    bool backward_;
    int64_t toLowest_;  // from a window's first frame to its lowest
    __m128i picks_;     // each frame's byte picks where it does not carry
    __m128i spread_;    // one element in both bytes of a lane
};

// Windows for steps too large for them: none is ever loaded.
struct NoWindows {
    NoWindows(int64_t, int32_t) {}
    template <typename Frames>
    static bool Load(const uint8_t*, int64_t, const Frames&, __m128i*, __m128i*) {
        return false;
    }
};

// MixEights with the pairs from byte shuffles: out of windows of
// kWindowFrames frames where they fit, gathered frame by frame where they do
// not or where kWindowFrames is 0. top is the highest element the run may
// read.
template <typename Element, Sum kSum, uint32_t kWindowFrames, bool kCoarse>
int64_t MixEightsShuffled(const uint8_t* sample, int64_t position, int64_t increment, int32_t top, uint32_t blocks,
                          MixFrame* out, int32_t leftFactor, int32_t rightFactor) {
    constexpr int kValueShift = sizeof(Element) == 1 ? 8 : 0;
    EightFrames<kCoarse> eight(position, increment, leftFactor >> kValueShift, rightFactor >> kValueShift);
    using Windows = std::conditional_t<kWindowFrames == 0, NoWindows, ShuffleWindows<Element, kWindowFrames>>;
    const Windows windows(increment, top);
    for (MixFrame* const end = out + 8 * blocks; out != end; out += 8) {
        __m128i s0, s1;
        if (!windows.Load(sample, position, eight, &s0, &s1)) GatherEight<Element>(sample, position, increment, &s0, &s1);
        position += 8 * increment;
        PutByShuffles<kSum>(eight, _mm_slli_epi16(eight.Interpolate(s0, s1), kValueShift), out);
    }
    return position;
}

// Blocks out of windows of kWindowFrames frames (0: none), with the
// fractions in the lanes that the increment needs (see EightFrames).
template <uint32_t kWindowFrames, bool kCoarse>
struct ShuffledBlocks {
    static constexpr bool kAny = true;
    template <typename Element, Sum kSum>
    static int64_t Mix(const uint8_t* sample, int64_t position, int64_t increment, int32_t top, uint32_t blocks,
                       MixFrame* out, int32_t leftFactor, int32_t rightFactor) {
        return MixEightsShuffled<Element, kSum, kWindowFrames, kCoarse>(sample, position, increment, top, blocks,
                                                                        out, leftFactor, rightFactor);
    }
};

template <typename Element, Sum kSum, uint32_t kWindowFrames>
MixRunFunction RunOf(bool coarse) {
    return coarse ? &MixRun<Element, kSum, ShuffledBlocks<kWindowFrames, true>>
                  : &MixRun<Element, kSum, ShuffledBlocks<kWindowFrames, false>>;
}

// The windows that a voice's increment allows.
template <typename Element, Sum kSum>
MixRunFunction ChooseRun(uint64_t size) {
    const bool coarse = (size & 0xFFFF) == 0;
    if (size <= ShuffleWindows<Element, 8>::kMaxIncrement) return RunOf<Element, kSum, 8>(coarse);
    if (size <= ShuffleWindows<Element, 4>::kMaxIncrement) return RunOf<Element, kSum, 4>(coarse);
    return RunOf<Element, kSum, 0>(coarse);
}

MixRunFunction ChooseShuffledRun(bool is16Bit, bool writes, uint64_t size) {
    if (is16Bit) return writes ? ChooseRun<int16_t, Sum::kWrite>(size) : ChooseRun<int16_t, Sum::kAdd>(size);
    return writes ? ChooseRun<int8_t, Sum::kWrite>(size) : ChooseRun<int8_t, Sum::kAdd>(size);
}

constexpr MixLoopFamily kShuffledTable = {{}, &ChooseShuffledRun};

}  // namespace

const MixLoopFamily* const kShuffledLoops = &kShuffledTable;

}  // namespace vuq
#else
namespace vuq {
const MixLoopFamily* const kShuffledLoops = nullptr;
}  // namespace vuq
#endif
