#include "engine/pitch.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace vuq {

namespace {

constexpr uint32_t kAmigaStepDividend = 1329006;  // 6848 x 194.07: note 49 gives step 194
constexpr uint32_t kAmigaDirectStep = 100;        // smaller Amiga periods are taken as the step itself
constexpr uint32_t kLargestStep = 0xFFFE;
constexpr int kStepToIncrement = 22;  // a step of 1024 is one element a frame

// 2^(i/48) and 2^(i/3072) in 1/2^31: the two halves of 2^(r/3072) for r
// below 3072, r = 64 x high + low.
constexpr int kMantissaShift = 31;
template <int kCount, int kDivisor>
constexpr std::array<uint32_t, kCount> Exp2Table() {
    std::array<uint32_t, kCount> table{};
    for (int i = 0; i != kCount; ++i) table[size_t(i)] = uint32_t(Exp2(double(i) / kDivisor) * 2147483648.0 + 0.5);
    return table;
}
constexpr auto kExp2High = Exp2Table<48, 48>();
constexpr auto kExp2Low = Exp2Table<64, 3072>();

// 2^(r/3072) in 1/2^31 for r below 3072.
uint64_t Exp2Mantissa(uint32_t r) { return (uint64_t(kExp2High[r >> 6]) * kExp2Low[r & 63]) >> kMantissaShift; }

// The tracker's linear arithmetic, four of our periods to one of its: its
// period P counts from the top of its range as (9216 - P) in 16 bits, whose
// octaves above its lowest shift 8363 x 256 x 2^(r / 768) down by 14 - octave
// bits, the shift taken in 5 bits. So periods past the lowest pitch wrap
// round to high ones, as the tracker plays them.
constexpr uint32_t kLinearTop = 4 * 9216 - 4 * 4608;  // our period 0 is the tracker's 4608
constexpr uint64_t kLinearBase = 8363 * 256;

uint64_t LinearFrequency(int32_t period) {
    const uint32_t fromTop = (kLinearTop - uint32_t(period)) & 0x3FFFFu;
    const uint32_t octave = fromTop / 3072, r = fromTop % 3072;
    const uint32_t shift = (14 - octave) & 31;
    return (kLinearBase * Exp2Mantissa(r)) >> (kMantissaShift - kFrequencyShift + shift);
}

}  // namespace

int32_t TrackerAmigaNotePeriod(const SongState& state, int32_t note, int32_t samplePitch) {
    // Whole semitones towards zero, so that the rest (-256..255) finetunes
    // the note's own period as the tracker's finetuned tables do.
    const int32_t whole = samplePitch > 0 ? samplePitch / 256 : (samplePitch + 1) / 256;
    const int32_t fine = samplePitch - 256 * whole;
    int32_t semitone = note - 1 + whole;
    int octaves = 0;  // doublings of the table's period
    for (; semitone < 0; semitone += 12) ++octaves;
    for (; semitone >= 96; semitone -= 12) --octaves;
    // The period in ProTracker's units and 1/2^32 of one. A finer pitch
    // lowers it by 2^(-fine/3072): 2^((3072 - fine)/3072) / 2 upwards,
    // 2^(-fine/3072) itself downwards.
    const uint64_t table = kTrackerAmigaPeriods[semitone];
    uint64_t period = table << 32;
    if (fine > 0) period = table * Exp2Mantissa(uint32_t(3072 - fine));
    if (fine < 0) period = table * (Exp2Mantissa(uint32_t(-fine)) << 1);
    period = octaves >= 0 ? period << octaves : period >> -octaves;
    // Whole periods of the image's clock: 16 of ours at PAL, 4 otherwise.
    const int unitShift = (state.header.moduleFlags & kFlagPalClock) ? 0 : 2;
    const uint64_t rounded = ((period << unitShift) + (uint64_t(1) << 31)) >> 32;
    return int32_t(rounded << (4 - unitShift));
}

uint64_t TrackerFrequency(const SongState& state, int32_t period) {
    if (IsLinearMode(state)) {
        // The tracker's period 0 stands for no pitch at all.
        if (period == -4 * 4608) return 0;
        return LinearFrequency(period);
    }
    if (period <= 0) return 0;
    const uint64_t clock = (state.header.moduleFlags & kFlagPalClock) ? kPalAmigaClock : kTrackerAmigaClock;
    return (clock << kFrequencyShift) / uint32_t(period);
}

uint32_t PitchShiftRatio(int32_t cents) {
    if (cents == 0) return 0;
    // 2^(cents / 1200) as 2^octaves x 2^fraction, the fraction in [0, 1)
    // by the series above: plain double arithmetic, rounded once.
    const int32_t octaves = cents >= 0 ? cents / 1200 : -((-cents + 1199) / 1200);
    const double fraction = double(cents - 1200 * octaves) / 1200;
    const double ratio = Exp2(fraction) * double(uint64_t(1) << kPitchRatioShift);
    const auto scaled = uint64_t(ratio + 0.5);
    return uint32_t(octaves >= 0 ? scaled << octaves : scaled >> -octaves);
}

namespace {

// The increment times a pitch shift's ratio, in 64 bits: the part above the
// ratio's shift and the part below multiply apart.
uint64_t ShiftPitch(uint64_t increment, uint32_t ratio) {
    constexpr uint64_t kLow = (uint64_t(1) << kPitchRatioShift) - 1;
    return (increment >> kPitchRatioShift) * ratio + (((increment & kLow) * ratio) >> kPitchRatioShift);
}

uint64_t UnshiftedIncrement(const SongState& state, int32_t period) {
    const uint32_t rate = OutputRate(state);
    // The usual rate needs no scaling, and divides as a constant: a
    // multiplication. A build for size divides by the rate alone.
    const bool usual = !kBuildForSize && rate == kDefaultOutputRate;
    if (!TrackerRules(state)) {
        const uint64_t increment = uint64_t(PeriodToStep(state, period)) << kStepToIncrement;
        return usual ? increment : increment * kDefaultOutputRate / rate;
    }
    const uint64_t scaled = TrackerFrequency(state, period) << (32 - kFrequencyShift);
    return usual ? scaled / kDefaultOutputRate : scaled / rate;
}

}  // namespace

uint64_t PeriodToIncrement(const SongState& state, int32_t period) {
    const uint64_t increment = UnshiftedIncrement(state, period);
    const uint32_t ratio = LoadRelaxed(state.controls.pitchRatio);
    return ratio == 0 ? increment : ShiftPitch(increment, ratio);
}

namespace {

// The step's largest value: 2^14 sample values a frame, far beyond any note,
// so that a pitch slid out of range cannot overflow the mixer's positions.
constexpr uint64_t kLargestItIncrement = uint64_t(1) << 46;
// IT's periods stay within these: ten octaves either way of C-5 in linear
// mode, positive and within 30 bits in Amiga mode.
constexpr int32_t kItLinearLimit = 3072 * 10;
constexpr int32_t kItAmigaLimit = 0x3FFFFFFF;

// x x 2^shift / divisor, rounded down and exact, held to the largest step;
// -64 < shift < 64, x and the divisor non-zero and below 2^60.
uint64_t ScaledQuotient(uint64_t x, int shift, uint64_t divisor) {
    __extension__ typedef unsigned __int128 Wide;  // GCC and Clang, every target this builds for
    const Wide quotient = shift >= 0 ? (Wide(x) << shift) / divisor : Wide(x) / (Wide(divisor) << -shift);
    return quotient >= kLargestItIncrement ? kLargestItIncrement : uint64_t(quotient);
}

// Splits an exponent in 1/3072 octave into whole octaves (rounded down) and
// the rest, 0..3071.
int32_t Octaves(int32_t exponent, uint32_t& rest) {
    const int32_t octaves = exponent >= 0 ? exponent / 3072 : -((-exponent + 3071) / 3072);
    rest = uint32_t(exponent - 3072 * octaves);
    return octaves;
}

}  // namespace

int32_t ItNotePeriod(const SongState& state, uint8_t note, uint32_t c5Speed) {
    const int32_t below = (61 - int32_t(note)) * 256;
    if (IsLinearMode(state)) return below;
    // clock x 2^(below / 3072) / c5Speed in 1/256, the mantissa in 1/2^31.
    uint32_t rest = 0;
    const int32_t octaves = Octaves(below, rest);
    const uint64_t x = kTrackerAmigaClock * Exp2Mantissa(rest);
    const int shift = octaves - kMantissaShift + kItAmigaFractionBits + 1;  // one more bit for the rounding
    const uint64_t doubled = ScaledQuotient(x, shift, std::max<uint32_t>(c5Speed, 1));
    return int32_t(std::min<uint64_t>((doubled + 1) >> 1, kItAmigaLimit));
}

uint64_t ItIncrement(const SongState& state, int32_t period, uint32_t c5Speed, int32_t finePitch) {
    const uint64_t rate = OutputRate(state);
    uint32_t rest = 0;
    uint64_t increment;
    if (IsLinearMode(state)) {
        // c5Speed x 2^((finePitch - period) / 3072) x 2^32 / rate.
        const int32_t octaves = Octaves(finePitch - period, rest);
        increment = ScaledQuotient(uint64_t(c5Speed) * Exp2Mantissa(rest), octaves + 32 - kMantissaShift, rate);
    } else {
        // clock x 2^(finePitch / 3072) x 2^32 / (period x rate), the
        // period in 1/256.
        if (period <= 0) return 0;
        const int32_t octaves = Octaves(finePitch, rest);
        increment = ScaledQuotient(kTrackerAmigaClock * Exp2Mantissa(rest),
                                   octaves + 32 - kMantissaShift + kItAmigaFractionBits,
                                   uint64_t(uint32_t(period)) * rate);
    }
    const uint32_t ratio = LoadRelaxed(state.controls.pitchRatio);
    return ratio == 0 ? increment : ShiftPitch(increment, ratio);
}

int32_t ClampPeriod(const SongState& state, int32_t period) {
    int32_t minPeriod = state.header.minPeriod;
    int32_t maxPeriod = state.header.maxPeriod;
    if (ItRules(state)) {
        minPeriod = IsLinearMode(state) ? -kItLinearLimit : 1;
        maxPeriod = IsLinearMode(state) ? kItLinearLimit : kItAmigaLimit;
    }
    if (period <= minPeriod) period = minPeriod;
    if (period >= maxPeriod) period = maxPeriod;
    return period;
}

uint16_t PeriodToStep(const SongState& state, int32_t period) {
    uint32_t s;
    if (IsLinearMode(state)) {
        // PitchToFrequency sees only 16 bits, so a period beyond them would
        // wrap round to the other end of the range: the lowest pitches stay
        // silent and the highest stay at the largest step. Below -25803 the
        // step itself no longer fits 16 bits.
        if (period > INT16_MAX) return 0;
        if (period < INT16_MIN) return uint16_t(kLargestStep);
        s = PitchToFrequency(period) * 14 / 494;
        if (s > kLargestStep) s = kLargestStep;
    } else {
        const uint32_t p = uint32_t(period);
        s = p < kAmigaDirectStep ? p : kAmigaStepDividend / p;
    }
    return uint16_t(s & 0xFFFEu);
}

}  // namespace vuq
