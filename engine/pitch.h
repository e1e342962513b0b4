// Periods, frequencies and mixer steps.
//
// A period is a signed 32-bit pitch value, larger meaning lower. Linear mode
// counts 1/256 semitone from note 49; Amiga mode is PitchToFrequency of the
// negated linear value (6848 at note 49).
#pragma once

#include <cstdint>

#include "engine/song_state.h"

namespace vuq {

// Ratios in 1/32768: 2^(-i/3072), 2^(-i/192), 2^(-i/12), rounded.
inline constexpr uint16_t PitchTableFine[16] = {32768, 32761, 32753, 32746, 32738, 32731, 32724, 32716,
                                                32709, 32702, 32694, 32687, 32679, 32672, 32665, 32657};
inline constexpr uint16_t PitchTableCoarse[16] = {32768, 32650, 32532, 32415, 32298, 32182, 32066, 31950,
                                                  31835, 31720, 31606, 31492, 31379, 31266, 31153, 31041};
inline constexpr uint16_t PitchTableSemitone[16] = {32768, 30929, 29193, 27554, 26008, 24548, 23170, 21870,
                                                    20643, 19484, 18390, 17358, 16384, 15464, 14596, 13777};
// 6848 x 2^((8 - i) x 4/3): one entry per 16 semitones.
inline constexpr uint32_t PitchTableBase[16] = {11131415, 4417505, 1753088, 695713, 276094, 109568, 43482, 17256,
                                                6848,     2718,    1078,    428,    170,    67,     27,     11};

// About 6848 x 2^(-value/3072); only the low 16 bits of value count. Each
// step truncates, so the order base, semitone, coarse, fine is part of the
// result.
constexpr uint32_t PitchToFrequency(int32_t value) {
    const uint32_t b = (uint32_t(value) + 0x8000u) & 0xFFFFu;
    uint64_t r = PitchTableBase[b >> 12];
    r = (r * PitchTableSemitone[(b >> 8) & 15]) >> 15;
    r = (r * PitchTableCoarse[(b >> 4) & 15]) >> 15;
    r = (r * PitchTableFine[b & 15]) >> 15;
    return uint32_t(r);
}

// Keeps a period within the module's minPeriod and maxPeriod; the maximum
// wins when the two cross.
int32_t ClampPeriod(const SongState& state, int32_t period);

// The mixer's step for a period, in the module's pitch mode; always even.
uint16_t PeriodToStep(const SongState& state, int32_t period);

}  // namespace vuq
