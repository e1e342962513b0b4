// The per-tick voice update: volume chain, fade-out, envelopes, automatic
// vibrato, and the hand-over of mixVolume, mixPanning and step to the mixer.
#pragma once

#include "engine/song_state.h"

namespace vuq {

void UpdateVoice(SongState& state, ChannelState& channel);

// The tracker's rules: the fade level falls before the tick's volume, the
// envelopes step in 1/256 and jump on arriving at the loop end, and the
// final volume is one product, handed over with 16384 as unity.
void UpdateTrackerVoice(SongState& state, ChannelState& channel);

}  // namespace vuq
