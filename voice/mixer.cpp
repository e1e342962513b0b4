#include "voice/mixer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <type_traits>

// Eight frames at a time where SSE2 is there, unless the build is for size.
#if defined(__SSE2__) && !defined(__OPTIMIZE_SIZE__)
#include <emmintrin.h>
#define VUQ_MIX_EIGHT 1
#else
#define VUQ_MIX_EIGHT 0
#endif

#include "sequencer/tick_engine.h"

namespace vuq {

namespace {

constexpr uint32_t kTickDividend = 0x541D3400;  // 44100 x 256 x 125: tick length in 1/256 frame x tempo x 50
constexpr uint32_t kFrameUnits = 256;           // tickCountdown counts 1/256 frame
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
    EightFrames(int64_t position, int64_t increment, int32_t leftFactor, int32_t rightFactor) {
        alignas(16) uint16_t fractionLow[8], fractionHigh[8];
        for (uint32_t k = 0; k != 8; ++k) {
            const auto fraction = uint32_t(position + int64_t(k) * increment);
            fractionLow[k] = uint16_t(fraction ^ 0x8000);
            fractionHigh[k] = uint16_t(fraction >> 16);
        }
        fractionLow_ = _mm_load_si128(reinterpret_cast<const __m128i*>(fractionLow));
        fractionHigh_ = _mm_load_si128(reinterpret_cast<const __m128i*>(fractionHigh));
        const auto advance = uint32_t(uint64_t(increment) * 8);
        advanceLow_ = _mm_set1_epi16(int16_t(advance & 0xFFFF));
        advanceHigh_ = _mm_set1_epi16(int16_t(advance >> 16));
        // Each factor splits into two halves that fit a signed lane; a
        // multiply-add of a value paired with itself gives v x F in full.
        const int16_t leftHalf = int16_t(leftFactor >> 1), rightHalf = int16_t(rightFactor >> 1);
        factors_ = _mm_setr_epi16(leftHalf, int16_t(leftFactor - leftHalf), rightHalf, int16_t(rightFactor - rightHalf),
                                  leftHalf, int16_t(leftFactor - leftHalf), rightHalf, int16_t(rightFactor - rightHalf));
    }

    // The interpolated values of the next eight frames, from s0 and s1 of each.
    //
    // The 32-bit fractions move on as two 16-bit halves: the low half, kept
    // with its top bit flipped so that a signed comparison orders it as
    // unsigned, carries into the high half exactly when the sum comes out
    // below it.
    __m128i Interpolate(__m128i s0, __m128i s1) {
        const __m128i f = fractionHigh_;
        const __m128i low = _mm_add_epi16(fractionLow_, advanceLow_);
        const __m128i carry = _mm_cmpgt_epi16(fractionLow_, low);
        fractionLow_ = low;
        fractionHigh_ = _mm_sub_epi16(_mm_add_epi16(fractionHigh_, advanceHigh_), carry);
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

private:
    // Two frames from their values, each four times over.
    template <Sum kSum>
    void PutTwo(__m128i* words, __m128i values) const {
        __m128i sums = _mm_srai_epi32(_mm_madd_epi16(values, factors_), 16);
        if constexpr (kSum == Sum::kAdd) sums = _mm_add_epi32(_mm_loadu_si128(words), sums);
        _mm_storeu_si128(words, sums);
    }

    __m128i fractionLow_, fractionHigh_;  // the fractions' halves, the low ones flipped at the top
    __m128i advanceLow_, advanceHigh_;
    __m128i factors_;  // each factor in two halves: left, left, right, right, ...
};

// Elements p and p + 1 at a position, element p in the low half; moves the
// position on by one frame.
template <typename Element>
int32_t NextPair(const uint8_t* sample, int64_t& position, int64_t increment) {
    std::conditional_t<sizeof(Element) == 1, uint16_t, uint32_t> pair;
    std::memcpy(&pair, sample + (position >> 32) * int64_t(sizeof(Element)), sizeof(pair));
    position += increment;
    return int32_t(pair);
}

// Elements p and p + 1 of each of eight frames, in 16-bit lanes; moves the
// position on by eight frames. Spelt out frame by frame, so that no build
// keeps the pairs in memory.
template <typename Element>
void LoadEight(const uint8_t* sample, int64_t& position, int64_t increment, __m128i* s0, __m128i* s1) {
    const int32_t p0 = NextPair<Element>(sample, position, increment);
    const int32_t p1 = NextPair<Element>(sample, position, increment);
    const int32_t p2 = NextPair<Element>(sample, position, increment);
    const int32_t p3 = NextPair<Element>(sample, position, increment);
    const int32_t p4 = NextPair<Element>(sample, position, increment);
    const int32_t p5 = NextPair<Element>(sample, position, increment);
    const int32_t p6 = NextPair<Element>(sample, position, increment);
    const int32_t p7 = NextPair<Element>(sample, position, increment);
    if constexpr (sizeof(Element) == 1) {
        const __m128i both = _mm_setr_epi16(int16_t(p0), int16_t(p1), int16_t(p2), int16_t(p3), int16_t(p4),
                                            int16_t(p5), int16_t(p6), int16_t(p7));
        *s0 = _mm_srai_epi16(_mm_slli_epi16(both, 8), 8);
        *s1 = _mm_srai_epi16(both, 8);
    } else {
        const __m128i low = _mm_setr_epi32(p0, p1, p2, p3);
        const __m128i high = _mm_setr_epi32(p4, p5, p6, p7);
        *s0 = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(low, 16), 16),
                              _mm_srai_epi32(_mm_slli_epi32(high, 16), 16));
        *s1 = _mm_packs_epi32(_mm_srai_epi32(low, 16), _mm_srai_epi32(high, 16));
    }
}

// Mixes whole groups of eight frames; returns the frames mixed. An 8-bit
// value moves its x 256 from the factors into the value, where it still fits
// 16 bits: (v x 256) x F >> 16 is the frame loop's v x (256 x F) >> 16.
template <typename Element, Sum kSum>
uint32_t MixEights(const uint8_t* sample, int64_t& position, int64_t increment, uint32_t frameCount,
                   MixFrame* out, int32_t leftFactor, int32_t rightFactor) {
    constexpr int kValueShift = sizeof(Element) == 1 ? 8 : 0;
    EightFrames eight(position, increment, leftFactor >> kValueShift, rightFactor >> kValueShift);
    const uint32_t whole = frameCount & ~7u;
    for (MixFrame* const end = out + whole; out != end; out += 8) {
        __m128i s0, s1;
        LoadEight<Element>(sample, position, increment, &s0, &s1);
        eight.Put<kSum>(_mm_slli_epi16(eight.Interpolate(s0, s1), kValueShift), out);
    }
    return whole;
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
int64_t MixRun(const uint8_t* sample, int64_t position, int64_t increment, uint32_t frameCount,
               MixFrame* out, int32_t leftFactor, int32_t rightFactor) {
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
    i += MixEights<Element, kSum>(sample, position, increment, frameCount - i, out + i, leftFactor, rightFactor);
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

// Frames until the voice has crossed its boundary, in 64 bits; 0 when it
// already has.
uint64_t FramesToBoundary(const ChannelState& voice, int64_t position, bool backward, uint64_t unlimited) {
    // The distance in 1/1024 element, rounded down.
    const int64_t distance = ((int64_t(voice.boundary) - WholePart(position)) << 10) -
                             int64_t((uint64_t(uint32_t(position)) + kGrain - 1) >> kStepShift);
    if (backward ? distance > 0 : distance <= 0) return 0;
    if (voice.step == 0) return unlimited;
    return backward ? uint64_t(-distance) / voice.step + 1 : (uint64_t(distance) + voice.step - 1) / voice.step;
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
void MixVoice(SongState& state, ChannelState& voice, uint32_t frameCount, MixFrame* out) {
    int64_t position = Whole(voice.position) | voice.positionFraction;
    uint32_t remaining = frameCount;
    while (remaining != 0) {
        const bool backward = (voice.voiceFlags & kVoiceBackward) != 0;
        const uint32_t n = uint32_t(std::min<uint64_t>(FramesToBoundary(voice, position, backward, remaining),
                                                       remaining));
        if (n != 0) {
            const int64_t increment = backward ? -(int64_t(voice.step) << kStepShift)
                                               : int64_t(voice.step) << kStepShift;
            int32_t leftFactor = int32_t(voice.mixVolume) * (255 - voice.mixPanning);
            int32_t rightFactor = int32_t(voice.mixVolume) * voice.mixPanning;
            if constexpr (sizeof(Element) == 1) {
                leftFactor *= 256;
                rightFactor *= 256;
            }
            state.mixIncrement = increment;
            state.mixLeftFactor = leftFactor;
            state.mixRightFactor = rightFactor;
            state.mixRemaining = remaining;
            position = MixRun<Element, kSum>(voice.sampleStart, position, increment, n, out, leftFactor, rightFactor);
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

}  // namespace

MixFrame* MixChannels(SongState& state, uint32_t frameCount, MixFrame* destination) {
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
                MixVoice<int16_t, Sum::kWrite>(state, voice, frameCount, destination);
            } else {
                MixVoice<int8_t, Sum::kWrite>(state, voice, frameCount, destination);
            }
            written = true;
        } else if (is16Bit) {
            MixVoice<int16_t, Sum::kAdd>(state, voice, frameCount, destination);
        } else {
            MixVoice<int8_t, Sum::kAdd>(state, voice, frameCount, destination);
        }
    }
    if (kFirstVoiceWrites && !written) std::fill_n(destination, frameCount, MixFrame{});
    return destination + frameCount;
}

void RenderFrames(SongState& state, uint32_t frameCount, MixFrame* destination) {
    if (!std::atomic_ref<uint8_t>(state.playing).load(std::memory_order_acquire)) {
        std::fill_n(destination, frameCount, MixFrame{});
        return;
    }
    state.framesLeft = frameCount;
    while (state.framesLeft != 0) {
        if (state.tickCountdown < kFrameUnits) {
            ProcessTick(state);
            // Only an image whose initial tempo is 0 brings tempo 0; it plays
            // as tempo 1 rather than dividing by zero.
            const uint32_t tempo = std::max<uint32_t>(state.tempo, 1);
            state.tickCountdown += kTickDividend / (tempo * 50);
        }
        const uint32_t chunk = std::min(state.tickCountdown / kFrameUnits, state.framesLeft);
        state.tickCountdown -= chunk * kFrameUnits;
        state.framesLeft -= chunk;
        destination = MixChannels(state, chunk, destination);
    }
}

}  // namespace vuq
