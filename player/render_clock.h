// The render clock: the one place where song time advances. Ticks run as
// they fall due between the mixer's runs, and the sums become 16-bit samples.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/song_state.h"

namespace vuq {

constexpr uint32_t kFrameUnits = 256;  // tickCountdown counts 1/256 frame

// The most frames that a render can take with no tick inside them but at
// their start: what is left of the running tick, or, when a tick is due,
// the shortest tick there can be at the state's rate and tempo factor (432
// frames at 44100 Hz and normal tempo: 1411200000 / (255 x 50) / 256). For
// renders that note the position at every tick.
inline uint32_t FramesToNextTick(const SongState& state) {
    if (state.tickCountdown >= kFrameUnits) return state.tickCountdown / kFrameUnits;
    const uint64_t shortest = uint64_t(OutputRate(state)) * 125 * kTempoUnity /
                              (uint64_t(255) * 50 * uint64_t(kTempoUnity + LoadRelaxed(state.controls.tempoChange)));
    return uint32_t(std::max<uint64_t>(shortest, 1));
}

// Renders frameCount (at most 65536) frames of 32-bit stereo sums at
// destination, running ticks as they fall due. Writes zeros and advances
// nothing while the song is not playing.
void RenderFrames(SongState& state, uint32_t frameCount, MixFrame* destination);

// Runs the tick that is due (less than one frame of the running tick is
// left) and adds the new tick's length to the countdown; nothing when none
// is due. The next render mixes the tick's frames without running it again.
void RunDueTick(SongState& state);

// Renders frameCount frames through RenderFrames and ConvertToPcm16 into
// samples (interleaved stereo), using scratch (at least min(frameCount,
// 65536) frames) as the mix buffer.
void RenderPcm16(SongState& state, MixFrame* scratch, int16_t* samples, uint32_t frameCount);

// The 32-bit sums as floats, unclamped, 1.0 for 32768; sampleCount values.
void ConvertToFloat(const int32_t* source, float* destination, uint32_t sampleCount);

// Clamps 32-bit sums to +-32500 into 16-bit little-endian samples; converts
// byteCount / 2 samples.
void ConvertToPcm16(const int32_t* source, uint8_t* destination, uint32_t byteCount);

}  // namespace vuq
