// Periods, frequencies and mixer steps.
//
// A period is a signed 32-bit pitch value, larger meaning lower. Linear mode
// counts 1/256 semitone from note 49; Amiga mode is PitchToFrequency of the
// negated linear value (6848 at note 49).
#pragma once

#include <cstdint>

#include "engine/song_state.h"
#include "module/amiga_periods.h"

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

// 2^x for 0 <= x <= 1, in doubles at compile time: the series of e^(x ln 2).
constexpr double Exp2(double x) {
    const double y = x * 0.69314718055994530942;
    double term = 1.0, sum = 1.0;
    for (int k = 1; k != 30; ++k) {
        term *= y / k;
        sum += term;
    }
    return sum;
}

// About 6848 x 2^(-value/3072); only the low 16 bits of value count. Each
// step truncates, so the order base, semitone, coarse, fine is part of the
// result.
VUQ_ONE_COPY_FOR_SIZE constexpr uint32_t PitchToFrequency(int32_t value) {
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

// Frequencies count in 1/2^20 Hz: fine enough that dividing one by any
// output rate loses nothing a listener could hear, wide enough for the
// highest pitch a period gives.
constexpr int kFrequencyShift = 20;

// The clocks that Amiga periods count at under the tracker's rules, in Hz
// times the period's unit: 6848 is the tracker's middle C at 8363 Hz, and
// a ProTracker period is 16 of ours.
constexpr uint64_t kTrackerAmigaClock = 8363 * 6848;
constexpr uint64_t kPalAmigaClock = 3546895 * 16;

// The frequency at which the tracker plays a period, in 1/2^20 Hz. Linear
// periods follow the tracker's 16-bit period arithmetic, which wraps pitches
// below its range back to the top; Amiga periods divide the image's clock.
uint64_t TrackerFrequency(const SongState& state, int32_t period);

// The Amiga period of a note (1 = C-0) under the tracker's rules, for a
// sample pitch in 1/256 semitone: the table's period of the note moved by
// the pitch's whole semitones (octaves beyond the table doubled or halved),
// then by the rest of the pitch, up to a semitone either way as a finetune
// moves it, rounded to the tracker's whole periods (one ProTracker unit at
// the PAL clock, a quarter of one at the tracker's).
int32_t TrackerAmigaNotePeriod(const SongState& state, int32_t note, int32_t samplePitch);

// The ratio of a pitch shift, 2^(cents / 1200) in 1/2^kPitchRatioShift,
// the same on every platform; 0 for no shift. For cents -2400..2400.
constexpr int kPitchRatioShift = 29;
uint32_t PitchShiftRatio(int32_t cents);

// The voice's advance per output frame for a period, in 1/2^32 sample value.
// Under the written rules at 44100 Hz it is PeriodToStep's step exactly;
// under the tracker's rules it is TrackerFrequency over the state's output
// rate, exact to the last bit. A pitch shift multiplies it by its ratio.
uint64_t PeriodToIncrement(const SongState& state, int32_t period);

// Impulse Tracker songs. The played note (1..120, C-5 = 61) of a sample of
// rate c5Speed as a period: in linear mode the pitch below C-5 in 1/256
// semitone, in Amiga mode the tracker's Amiga clock over the note's
// frequency in 1/256 of the clock's unit, rounded, so that a note of any
// rate plays within a hundredth of a cent of its frequency.
int32_t ItNotePeriod(const SongState& state, uint8_t note, uint32_t c5Speed);

// IT's Amiga periods count 1/256 of the unit that its commands move them
// by; linear periods count that unit itself. `units` of a slide, a
// portamento or a vibrato as the period moves by them.
constexpr int kItAmigaFractionBits = 8;
inline int32_t ItPeriodUnits(const SongState& state, int32_t units) {
    return IsLinearMode(state) ? units : units * (int32_t(1) << kItAmigaFractionBits);
}

// The voice's advance per output frame for a period of a sample of rate
// c5Speed, raised by `finePitch` 1/256 semitones in either mode (the pitch
// envelope and the sample's vibrato): c5Speed x 2^(-period / 3072) Hz in
// linear mode, the clock over the period in Amiga mode, each exact to the
// last bit of the 32.32 step but for the 2^x tables' 31 bits. A pitch shift
// multiplies it by its ratio.
uint64_t ItIncrement(const SongState& state, int32_t period, uint32_t c5Speed, int32_t finePitch);

}  // namespace vuq
