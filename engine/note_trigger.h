// The note trigger: applies the note and instrument of state.cell to a channel.
#pragma once

#include <cstdint>

#include "engine/song_state.h"

namespace vuq {

void TriggerNote(SongState& state, ChannelState& channel);

// The period of note (1..96) for a sample pitch, in the module's mode. Not clamped.
int32_t NotePeriod(const SongState& state, uint8_t note, int16_t samplePitch);

}  // namespace vuq
