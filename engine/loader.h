// Loading a ModuleImage into a SongState: magic check, relocation of the
// offset tables, in-place decoding of delta-coded samples, wave tables.
#pragma once

#include <cstdint>

#include "engine/song_state.h"

namespace vuq {

// Returns 1 for an accepted image, 0 for a wrong magic. The image must stay
// writable and in place for as long as the state is used. The state is the
// caller's: loading never makes it the calling interface's song.
uint32_t LoadModule(SongState& state, uint8_t* image);

// Fills state.waveTables: sine, rising ramp, square, falling ramp.
void BuildWaveTables(SongState& state);

}  // namespace vuq
