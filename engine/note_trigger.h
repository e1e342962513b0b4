// The note trigger: applies the note and instrument of state.cell to a channel.
#pragma once

#include <cstdint>

#include "engine/song_state.h"

namespace vuq {

void TriggerNote(SongState& state, ChannelState& channel);

// Releases the key; an instrument without a volume envelope stops sounding.
void ReleaseKey(const SongState& state, ChannelState& channel);

// The tracker's rules only. The delayed cell at its tick: its note (or the
// last note, or its key off), the defaults when it had an instrument, the
// instrument restart, then its volume byte's volume or panning.
void TriggerDelayedNote(SongState& state, ChannelState& channel);
// The channel's last note starts again from the sample's start.
void RestartNote(SongState& state, ChannelState& channel);
// The key pressed again; the active instrument's fade, envelopes and
// automatic vibrato start over, and so do the vibrato, tremolo, retrigger
// and tremor counts.
void RestartTrackerInstrument(ChannelState& channel);
// The row's volume byte as the note delay and the retrigger apply it: a set
// volume, or a panning of 16 x the nibble.
void ApplyColumnValue(ChannelState& channel);

// The period of note (1..96) for a sample pitch, in the module's mode. Not clamped.
int32_t NotePeriod(const SongState& state, uint8_t note, int16_t samplePitch);

}  // namespace vuq
