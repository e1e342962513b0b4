// The calling interface's operations on a SongState of the caller's choosing,
// for tests and the offline renderer. The C operations of vuq.h apply them to
// the one static state block.
#pragma once

#include <cstdint>

#include "engine/song_state.h"

namespace vuq {

// PlayerStart's reset of position, timing and channels; raises playing last.
// The first row played is row startRow of startOrder (row 0 where the
// pattern is shorter). Ignored while playing and for a song without orders
// or channels, which the tick engine could not read.
void StartSong(SongState& state, uint32_t startOrder, uint32_t startRow = 0);
void StopSong(SongState& state);
uint16_t SongPosition(const SongState& state);

}  // namespace vuq
