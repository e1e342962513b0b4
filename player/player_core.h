// The calling interface's operations on a SongState of the caller's choosing,
// for tests and the offline renderer. The C operations of vuq.h apply them to
// the one static state block.
#pragma once

#include <cstdint>

#include "engine/song_state.h"

namespace vuq {

// PlayerStart's reset of position, timing and channels; raises playing last.
// Ignored while playing and for a song without orders or channels, which the
// tick engine could not read.
void StartSong(SongState& state, uint32_t startOrder);
void StopSong(SongState& state);
uint16_t SongPosition(const SongState& state);

}  // namespace vuq
