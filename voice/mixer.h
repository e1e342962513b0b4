// The render loop and the mixer.
#pragma once

#include <cstdint>

#include "sequencer/song_state.h"

namespace vuq {

// Renders frameCount (at most 65536) frames of 32-bit stereo sums at
// destination, running ticks as they fall due. Writes zeros and advances
// nothing while the song is not playing.
void RenderFrames(SongState& state, uint32_t frameCount, MixFrame* destination);

// Overwrites frameCount frames at destination with the mix of all active
// voices; returns destination + frameCount.
MixFrame* MixChannels(SongState& state, uint32_t frameCount, MixFrame* destination);

}  // namespace vuq
