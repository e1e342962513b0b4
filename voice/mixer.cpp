#include "voice/mixer.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "sequencer/tick_engine.h"

namespace vuq {

namespace {

constexpr uint32_t kTickDividend = 0x541D3400;  // 44100 x 256 x 125: tick length in 1/256 frame x tempo x 50
constexpr uint32_t kFrameUnits = 256;           // tickCountdown counts 1/256 frame
constexpr int kStepShift = 22;                  // a step of 1024 advances one element in 32.32
constexpr uint64_t kGrain = uint64_t(1) << kStepShift;

// Positions are 32.32 fixed point: whole elements above, fraction below.
int64_t Whole(int64_t elements) { return int64_t(uint64_t(elements) << 32); }
int32_t WholePart(int64_t position) { return int32_t(position >> 32); }

template <typename Element>
int32_t LoadElement(const uint8_t* sample, int64_t index) {
    Element value;
    std::memcpy(&value, sample + index * int64_t(sizeof(Element)), sizeof(Element));
    return value;
}

// Mixes frameCount frames of one voice without looking at its boundary; the
// caller has counted how many frames stay on the near side. Element p + 1 is
// only read when it has weight: a backward voice may stand on the last value
// before the guard element.
template <typename Element>
int64_t MixRun(const uint8_t* sample, int64_t position, int64_t increment, uint32_t frameCount,
               MixFrame* out, int32_t leftFactor, int32_t rightFactor) {
    for (uint32_t i = 0; i != frameCount; ++i) {
        const int64_t p = position >> 32;
        const uint32_t f = uint32_t(position) >> 16;
        const int32_t s0 = LoadElement<Element>(sample, p);
        const int32_t s1 = LoadElement<Element>(sample, p + int64_t(f != 0));
        const int32_t v = s0 + int32_t((int64_t(s1 - s0) * f) >> 16);
        out[i].left += (v * leftFactor) >> 16;
        out[i].right += (v * rightFactor) >> 16;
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

template <typename Element>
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
            position = MixRun<Element>(voice.sampleStart, position, increment, n, out, leftFactor, rightFactor);
            out += n;
            remaining -= n;
        }
        if (Crossed(voice, position, backward)) {
            HandleBoundary(voice, position, n == 0);
            if (!voice.active) break;
        }
    }
    voice.position = WholePart(position);
    voice.positionFraction = uint32_t(position);
}

}  // namespace

MixFrame* MixChannels(SongState& state, uint32_t frameCount, MixFrame* destination) {
    state.mixFrameCount = frameCount;
    state.mixDestination = destination;
    std::fill_n(destination, frameCount, MixFrame{});
    for (ChannelState& voice : state.channels) {
        if (!voice.active) continue;
        if (voice.startOffset != kNoRestart) {
            voice.position = voice.startOffset;
            voice.positionFraction = 0;
            voice.startOffset = kNoRestart;
        }
        if (voice.voiceFlags & kSample16Bit) {
            MixVoice<int16_t>(state, voice, frameCount, destination);
        } else {
            MixVoice<int8_t>(state, voice, frameCount, destination);
        }
    }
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
