/*
 * Passes periods through unchanged and yields zero for every frequency and step.
 */
#include "voice/pitch.h"

namespace vuq {

// These const tables get external linkage only from the header's extern declarations.
const uint16_t PitchTableFine[16] = {};      // stub
const uint16_t PitchTableCoarse[16] = {};    // stub
const uint16_t PitchTableSemitone[16] = {};  // stub
const uint32_t PitchTableBase[16] = {};      // stub

uint32_t PitchToFrequency(int32_t) { return 0; }                     // stub
int32_t ClampPeriod(const SongState&, int32_t period) { return period; }  // stub
uint16_t PeriodToStep(const SongState&, int32_t) { return 0; }       // stub

}  // namespace vuq
