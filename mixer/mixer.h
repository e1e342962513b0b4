// The mixer: every active voice of a song, mixed into 32-bit stereo sums.
#pragma once

#include <cstdint>

#include "engine/song_state.h"

namespace vuq {

// The mixer's inner loops, from the plainest to the fastest. All give the
// same sums bit for bit; each needs what the ones before it need.
enum class MixLoops : uint8_t {
    kFrameByFrame,  // one frame at a time in integer arithmetic: every build
    kEightFrames,   // eight frames at a time in SSE2 lanes: builds for speed on x86-64
    kShuffled,      // kEightFrames picking sample pairs by byte shuffles: processors with SSSE3 and SSE4.1
    kWide,          // sixteen frames at a time in AVX2 lanes: processors with AVX2
};

// The fastest loops this build has on this processor; the mixer runs them
// unless UseMixLoops chooses others.
MixLoops FastestMixLoops();

// Makes every later mix run loops; false, changing nothing, where the build
// or the processor lacks them. For tests and benchmarks; not to be called
// while another thread mixes.
bool UseMixLoops(MixLoops loops);

// Overwrites frameCount frames at destination with the mix of all active
// voices; returns destination + frameCount. frameCount is at most
// kMixBufferFrames.
MixFrame* MixChannels(SongState& state, uint32_t frameCount, MixFrame* destination);

// The host's part of a voice's two factors (ControlFunctions::factors): its
// channel volume and stereo width.
void HostFactors(const SongState& state, uint32_t channel, int32_t& left, int32_t& right);

// The channel meters' mix of an active voice (MeterFunctions::mix): the
// mixer's own, measuring the voice's level as it goes.
void MeteredMixVoice(SongState& state, ChannelState& voice, uint32_t channel, bool writes, uint32_t frameCount,
                     MixFrame* out);

}  // namespace vuq
