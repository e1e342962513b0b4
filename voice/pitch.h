// Periods, frequencies and mixer steps.
#pragma once

#include <cstdint>

#include "sequencer/song_state.h"

namespace vuq {

extern const uint16_t PitchTableFine[16];
extern const uint16_t PitchTableCoarse[16];
extern const uint16_t PitchTableSemitone[16];
extern const uint32_t PitchTableBase[16];

// About 6848 x 2^(-value/3072); only the low 16 bits of value count.
uint32_t PitchToFrequency(int32_t value);

// Keeps a period within the module's minPeriod and maxPeriod.
int32_t ClampPeriod(const SongState& state, int32_t period);

// The mixer's step for a period, in the module's pitch mode; always even.
uint16_t PeriodToStep(const SongState& state, int32_t period);

}  // namespace vuq
