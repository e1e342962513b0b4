// The per-tick voice update: volume chain, fade-out, envelopes, automatic
// vibrato, and the hand-over of mixVolume, mixPanning and step to the mixer.
#pragma once

#include "engine/song_state.h"

namespace vuq {

// An image that asks for the tracker's rules gets their variant: the fade
// falls before the tick's volume, the envelopes step in 1/256 and jump on
// arriving at the loop end, and mixVolume is one product with 16384 as unity.
void UpdateVoice(SongState& state, ChannelState& channel);

}  // namespace vuq
