// The per-tick voice update: volume chain, fade-out, envelopes, automatic
// vibrato, and the hand-over of mixVolume, mixPanning and step to the mixer.
#pragma once

#include "engine/song_state.h"

namespace vuq {

void UpdateVoice(SongState& state, ChannelState& channel);

}  // namespace vuq
