// The calling interface's operations on a SongState of the caller's choosing,
// for tests and the offline renderer. The C operations of vuq.h apply them to
// the one static state block.
#pragma once

#include <cstdint>

#include "sequencer/song_state.h"

namespace vuq {

// PlayerStart's reset of position, timing and channels; raises playing last.
// Ignored while playing and for a song without orders or channels, which the
// tick engine could not read.
void StartSong(SongState& state, uint32_t startOrder);
void StopSong(SongState& state);
uint16_t SongPosition(const SongState& state);

// Renders frameCount frames through RenderFrames and ConvertToPcm16 into
// samples (interleaved stereo), using scratch (at least min(frameCount,
// 65536) frames) as the mix buffer.
void RenderPcm16(SongState& state, MixFrame* scratch, int16_t* samples, uint32_t frameCount);

// Clamps 32-bit sums to +-32500 into 16-bit little-endian samples; converts
// byteCount / 2 samples.
void ConvertToPcm16(const int32_t* source, uint8_t* destination, uint32_t byteCount);

}  // namespace vuq
