// Loading a ModuleImage into a SongState: magic check, relocation of the
// instrument and pattern tables (the sample offsets are kept as offsets from
// the image), in-place decoding of delta-coded samples, wave tables.
#pragma once

#include <cstdint>

#include "engine/song_state.h"

namespace vuq {

// Returns 1 for an accepted image, 0 for a wrong magic. The image must stay
// writable and in place for as long as the state is used. The state is the
// caller's: loading never makes it the calling interface's song.
uint32_t LoadModule(SongState& state, uint8_t* image);

// Fills state.waveTables: sine, rising ramp, square, falling ramp; for an IT
// image (the header copied) IT's four waves.
void BuildWaveTables(SongState& state);
// IT's waves in state.waveTables[1..3]: the ramp falling from 64, a square
// of 64 then 0, and a fixed random sequence of -64..64; the sine stays.
void BuildItWaveTables(SongState& state);

}  // namespace vuq
