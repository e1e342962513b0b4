// The mixer's driver: for each voice, the runs up to its boundaries and what
// happens there. The loops that mix a run are one family of those in
// loops.h, chosen once through a table.
#include "mixer/mixer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "engine/song_state.h"
#include "mixer/loops.h"

namespace vuq {

namespace {


// The tracker's side weights: the square root of each side's share in
// 256ths (the right side's share is the panning, the left's 256 minus it),
// scaled so that a centred voice is as loud as under the written rules
// (half of 32768 a side) and keeps their headroom; a hard-panned one is
// 3 dB quieter, and hard right still leaves 1/16 on the left.
constexpr uint32_t SquareRoot(uint32_t n) {
    uint32_t r = 0;
    for (uint32_t bit = uint32_t(1) << 15; bit != 0; bit >>= 1)
        if ((r | bit) * (r | bit) <= n) r |= bit;
    return r;
}
constexpr std::array<uint16_t, 257> kSquareRootPanning = [] {
    std::array<uint16_t, 257> table{};
    for (uint32_t share = 0; share != 257; ++share) table[share] = uint16_t(SquareRoot(share << 23));
    return table;
}();
constexpr int kTrackerFactorShift = 15;  // mixVolume of 16384 x the centre's weight: the 16384 of a centred unity

constexpr int kItFactorShift = 7;  // mixVolume of 16384 x a side's weight of 128: the 16384 of a centred unity

constexpr int32_t kLargestFactor = 255 * 255;  // the loudest side of a voice under the written rules

// The two factors of a voice: its volume times each side's weight. The
// written rules weigh the sides linearly; the tracker's by the square root,
// from a volume at 16384 = unity. Both stay within the 16 bits the loops take
// (and their sign, which only IT's surround sets).
//
// The host's channel volume and stereo width then act on them, where the
// host has set either (HostFactors).
[[gnu::always_inline]] inline void MixFactors(const SongState& state, const ChannelState& voice, uint32_t channel,
                                              int32_t& left, int32_t& right) {
    const int32_t volume = voice.mixVolume;
    const uint8_t panning = voice.mixPanning;
    if (TrackerRules(state)) {
        left = (volume * kSquareRootPanning[256 - panning]) >> kTrackerFactorShift;
        right = (volume * kSquareRootPanning[panning]) >> kTrackerFactorShift;
    } else if (ItRules(state)) {
        // IT weighs the sides linearly, the panning in 1/256 from the left
        // (255 standing for the whole), from a volume at 16384 = unity: a
        // centred voice as loud a side as under the other rules.
        const int32_t share = panning + (panning == 255);
        left = (volume * (256 - share)) >> kItFactorShift;
        right = (volume * share) >> kItFactorShift;
    } else {
        left = volume * (255 - panning);
        right = volume * panning;
    }
    if (const ControlFunctions* controls = LoadRelaxed(state.controls.functions))
        controls->factors(state, channel, left, right);
    // IT's surround: a centred voice with the right side's phase inverted
    // (in stereo songs; a mono song plays it in the centre).
    if (voice.surround && ItRules(state) && (state.itSong->itFlags & kItSongStereo)) right = -left;
}

// The sample values a voice's level is taken from in one mix of a chunk:
// the runs read them in turn until they are spent, so that a voice costs the
// meters the same few reads however often its short loop wraps.
constexpr int64_t kLevelReads = 4;

int32_t ElementValue(const uint8_t* sampleStart, bool is16Bit, int64_t i) {
    return is16Bit ? LoadElement<int16_t>(sampleStart, i) : LoadElement<int8_t>(sampleStart, i);
}

// The largest magnitude among up to `reads` elements spread over those from
// first to last; takes the elements read from `reads`. For the channel
// meters only: a few reads a run, so the width is asked at each.
int32_t RunPeak(const uint8_t* sampleStart, bool is16Bit, int64_t first, int64_t last, int64_t& reads) {
    const int64_t stride = ((last - first) >> 2) + 1;
    // Most runs are the chunk's first and long enough for all four reads;
    // the loop below reads the same, and a build for size has it alone.
    if (kFirstVoiceWrites && reads == kLevelReads && 3 * stride <= last - first) {
        reads = 0;
        const int32_t a = ElementValue(sampleStart, is16Bit, first);
        const int32_t b = ElementValue(sampleStart, is16Bit, first + stride);
        const int32_t c = ElementValue(sampleStart, is16Bit, first + 2 * stride);
        const int32_t d = ElementValue(sampleStart, is16Bit, first + 3 * stride);
        return std::max(std::max(std::max(a, b), std::max(c, d)), -std::min(std::min(a, b), std::min(c, d)));
    }
    int32_t peak = 0;
    for (int64_t i = first; i <= last && reads != 0; i += stride, --reads) {
        const int32_t value = ElementValue(sampleStart, is16Bit, i);
        peak = std::max(peak, value < 0 ? -value : value);
    }
    return peak;
}

// Increments below this times any chunk's frame count fit 64 bits.
constexpr uint64_t kLargestIncrement = uint64_t(1) << 47;
static_assert(kMixBufferFrames - 1 <= UINT64_MAX / kLargestIncrement);

// Positions are 32.32 fixed point: whole elements above, fraction below.
int64_t Whole(int64_t elements) { return int64_t(uint64_t(elements) << 32); }
int32_t WholePart(int64_t position) { return int32_t(position >> 32); }

// Frames until the voice has crossed its boundary, at most limit; 0 when it
// already has. Forward, the first frame count that brings the position to
// the boundary or beyond; backward, the first that brings it below. Most
// runs end with their chunk rather than at the boundary: a product tells
// those apart, and only the others pay for a 64-bit division.
[[gnu::always_inline]] inline uint32_t FramesToBoundary(const ChannelState& voice, int64_t position, bool backward,
                                                        uint32_t limit) {
    // Both lie within 32 bits of whole elements, so their distance fits 64
    // bits, whichever side the position is on.
    const int64_t distance = int64_t(uint64_t(Whole(voice.boundary)) - uint64_t(position));
    // The distance that n - 1 increments stay short of: below 0 when the
    // voice has crossed already.
    const int64_t ahead = (backward ? -distance : distance) - (backward ? 0 : 1);
    if (ahead < 0) return 0;
    const uint64_t increment = voice.increment;
    const auto near = uint64_t(ahead);
    // A build for size divides every time, which gives the same.
    if (kFirstVoiceWrites ? increment < kLargestIncrement && increment * (limit - 1) <= near : increment == 0)
        return limit;
    return uint32_t(std::min<uint64_t>(near / increment + 1, limit));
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
// instead of wrapping for ever. With `shortTurn` (IT's rule) a ping-pong
// loop turns at its end half a value early, around loopEnd - 1/2 rather
// than loopEnd, so that the last value is heard once less.
[[gnu::always_inline]] inline void HandleBoundary(ChannelState& voice, int64_t& position, bool fold,
                                                  bool shortTurn) {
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
        // Two reflections in a row move the voice by twice the loop's width
        // (less the value a short turn leaves out): whole periods go first,
        // and at most two reflections remain.
        const int64_t lost = shortTurn ? 1 : 0;
        if (fold) {
            const int64_t period = 2 * width - lost;
            const int64_t past = backward ? boundary - whole - 1 : whole - boundary;
            const int64_t periods = Whole(past / period * period);
            position += backward ? periods : -periods;
        }
        position = Whole(2 * boundary - (backward ? 0 : lost)) - position;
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
// writes at zero. A metered mix also measures the voice's level: a copy of
// its own, so that a mix without the meter carries none of that work. A
// silent voice that is not metered only moves, and leaves the writing to
// the next: returns whether the voice wrote the chunk.
template <bool kMetered>
bool MixVoice(const MixLoopFamily& loops, SongState& state, ChannelState& voice, uint32_t channel, bool writes,
              uint32_t frameCount, MixFrame* out) {
    const bool is16Bit = (voice.voiceFlags & kSample16Bit) != 0;
    int32_t leftFactor, rightFactor;
    MixFactors(state, voice, channel, leftFactor, rightFactor);
    // A filter's history moves on with what it is given, so a filtered voice
    // runs its loop whatever its factors; an added zero changes no sum.
    if (!kMetered && kFirstVoiceWrites && leftFactor == 0 && rightFactor == 0 && !(VUQ_IT && voice.filter.on))
        writes = false;
    // The increment's size stays for the whole mix, whichever way the voice
    // runs: the family chooses its run once.
    const MixRunFunction run = kFirstVoiceWrites && loops.choose != nullptr
                                   ? loops.choose(is16Bit, writes, voice.increment)
                                   : loops.run[is16Bit][writes];
    // An 8-bit value weighs 256 times less than a 16-bit one.
    const int32_t scale = is16Bit ? 1 : 256;
    int64_t position = Whole(voice.position) | voice.positionFraction;
    uint32_t remaining = frameCount;
    int64_t levelReads = kMetered ? kLevelReads : 0;
    while (remaining != 0) {
        const bool backward = (voice.voiceFlags & kVoiceBackward) != 0;
        const uint32_t n = FramesToBoundary(voice, position, backward, remaining);
        if (n != 0) {
            const int64_t increment = backward ? -int64_t(voice.increment) : int64_t(voice.increment);
            const int64_t from = position;
            // A run reads no higher than the element at the loop's far end
            // (the guard behind the last loop value) or, running backward,
            // where it turned.
            const int32_t top = backward ? voice.otherBoundary : voice.boundary;
            if (VUQ_IT && voice.filter.on) {
                position = kFilterLoops->run[is16Bit][writes](voice.sampleStart, position, increment, n, out,
                                                              leftFactor, rightFactor, voice.filter);
            } else {
                position = run(voice.sampleStart, position, increment, top, n, out, leftFactor * scale,
                               rightFactor * scale);
            }
            if (kMetered && levelReads != 0) {
                // The loudest the run sounds on the output's scale: its peak
                // times the louder factor. The last frame mixed lies one
                // increment before the position now.
                const int64_t to = position - increment;
                const int64_t first = std::min(from, to) >> 32, last = std::max(from, to) >> 32;
                const int32_t peak = RunPeak(voice.sampleStart, is16Bit, first, last, levelReads);
                const int64_t loudest = (int64_t(peak) * std::max(leftFactor, rightFactor) * scale) >> 16;
                const auto level = uint16_t(std::min<int64_t>(loudest, 65535));
                state.meter.level[channel] = std::max(state.meter.level[channel], level);
            }
            out += n;
            remaining -= n;
        }
        if (Crossed(voice, position, backward)) {
            HandleBoundary(voice, position, n == 0, ItRules(state));
            if (!voice.active) break;
        }
    }
    if (writes) std::fill_n(out, remaining, MixFrame{});
    voice.position = WholePart(position);
    voice.positionFraction = uint32_t(position);
    return writes;
}

#if defined(__OPTIMIZE_SIZE__)
// A build for size has the frame loop alone: there is nothing to choose.
const MixLoopFamily& ChosenFamily() { return *kFrameByFrameLoops; }

}  // namespace

MixLoops FastestMixLoops() { return MixLoops::kFrameByFrame; }

bool UseMixLoops(MixLoops loops) { return loops == MixLoops::kFrameByFrame; }

#else
// The families by MixLoops, from the plainest to the fastest.
const MixLoopFamily* Family(MixLoops loops) {
    switch (loops) {
        case MixLoops::kEightFrames: return kEightFrameLoops;
        case MixLoops::kShuffled: return kShuffledLoops;
        case MixLoops::kWide: return kWideLoops;
        default: return kFrameByFrameLoops;
    }
}

// Whether the processor runs the instructions of a family that the build
// has, asked of the processor itself: the compiler runtime's probe would
// bring several kilobytes of tables and code for two answers.
bool ProcessorRuns(MixLoops loops) {
    if (loops == MixLoops::kFrameByFrame || loops == MixLoops::kEightFrames) return true;
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    const bool shuffles = (ecx & bit_SSSE3) != 0 && (ecx & bit_SSE4_1) != 0;
    if (loops == MixLoops::kShuffled) return shuffles;
    // The wide loops also need the system to keep the 256-bit registers
    // (XCR0's SSE and AVX state bits).
    if (!shuffles || (ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) return false;
    unsigned low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    if ((low & 6) != 6) return false;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
    return (ebx & bit_AVX2) != 0;
#else
    return false;
#endif
}

// The loops the mixer runs: the fastest there are, chosen at the first mix,
// unless a test or a benchmark has chosen others. Two threads that both
// choose at once choose the same.
constinit std::atomic<const MixLoopFamily*> chosenLoops{nullptr};

MixLoops FastestLoops() {
    for (MixLoops loops : {MixLoops::kWide, MixLoops::kShuffled, MixLoops::kEightFrames}) {
        if (Family(loops) != nullptr && ProcessorRuns(loops)) return loops;
    }
    return MixLoops::kFrameByFrame;
}

const MixLoopFamily& ChosenFamily() {
    const MixLoopFamily* loops = chosenLoops.load(std::memory_order_relaxed);
    if (loops == nullptr) {
        loops = Family(FastestLoops());
        chosenLoops.store(loops, std::memory_order_relaxed);
    }
    return *loops;
}

}  // namespace

MixLoops FastestMixLoops() { return FastestLoops(); }

bool UseMixLoops(MixLoops loops) {
    if (Family(loops) == nullptr || !ProcessorRuns(loops)) return false;
    chosenLoops.store(Family(loops), std::memory_order_relaxed);
    return true;
}
#endif

namespace {

// Mixes one active voice for `channel`, taking a restart it has pending.
void MixActiveVoice(const MixLoopFamily& loops, SongState& state, ChannelState& voice, uint32_t channel,
                    bool& written, uint32_t frameCount, MixFrame* destination) {
    if (voice.startOffset != kNoRestart) {
        voice.position = voice.startOffset;
        voice.positionFraction = 0;
        voice.startOffset = kNoRestart;
    }
    const bool writes = kFirstVoiceWrites && !written;
    if (LoadRelaxed(state.meter.on) != 0) {
        if (const MeterFunctions* meter = LoadRelaxed(state.meter.functions)) {
            written = true;
            return meter->mix(state, voice, channel, writes, frameCount, destination);
        }
    }
    if (MixVoice<false>(loops, state, voice, channel, writes, frameCount, destination)) written = true;
}

}  // namespace

// The host's channel volume scales both factors (64 leaves them). The
// stereo width w mixes each side with the other: (side x (100 + w) + other
// x (100 - w)) / 200, so that 100 leaves both, 0 gives each the mean and
// 200 pushes them apart, held to the loops' range.
void HostFactors(const SongState& state, uint32_t channel, int32_t& left, int32_t& right) {
    if (const uint32_t cut = LoadRelaxed(state.controls.channelCut[channel]); cut != 0) {
        const int32_t kept = int32_t(64 - std::min<uint32_t>(cut, 64));
        left = (left * kept) >> 6;
        right = (right * kept) >> 6;
    }
    if (const int32_t change = LoadRelaxed(state.controls.widthChange); change != 0) {
        const int32_t near = 200 + change, far = -change;
        const int32_t l = left, r = right;
        left = std::clamp((l * near + r * far) / 200, 0, kLargestFactor);
        right = std::clamp((r * near + l * far) / 200, 0, kLargestFactor);
    }
}

void MeteredMixVoice(SongState& state, ChannelState& voice, uint32_t channel, bool writes, uint32_t frameCount,
                     MixFrame* out) {
    MixVoice<true>(ChosenFamily(), state, voice, channel, writes, frameCount, out);
}

MixFrame* MixChannels(SongState& state, uint32_t frameCount, MixFrame* destination) {
    const MixLoopFamily& loops = ChosenFamily();
    bool written = false;
    if constexpr (!kFirstVoiceWrites) std::fill_n(destination, frameCount, MixFrame{});
    for (uint32_t channel = 0; channel != kMaxPlayChannels; ++channel) {
        ChannelState& voice = state.channels[channel];
        if (voice.active) MixActiveVoice(loops, state, voice, channel, written, frameCount, destination);
    }
    // The background voices of IT songs, each for the channel it came from.
    for (uint64_t mask = VUQ_IT ? state.backgroundMask : 0; mask != 0; mask &= mask - 1) {
        ChannelState& voice = state.backgroundVoices[std::countr_zero(mask)];
        if (voice.active)
            MixActiveVoice(loops, state, voice, voice.hostChannel, written, frameCount, destination);
    }
    // No voice wrote: the library's own fill, with the widest stores the
    // processor has (which takes no null destination, even for no frames).
    if (kFirstVoiceWrites && !written && frameCount != 0)
        std::memset(static_cast<void*>(destination), 0, sizeof(MixFrame) * frameCount);
    return destination + frameCount;
}

}  // namespace vuq
