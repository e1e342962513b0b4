#include "engine/pitch.h"

namespace vuq {

namespace {

constexpr uint32_t kAmigaStepDividend = 1329006;  // 6848 x 194.07: note 49 gives step 194
constexpr uint32_t kAmigaDirectStep = 100;        // smaller Amiga periods are taken as the step itself
constexpr uint32_t kLargestStep = 0xFFFE;

}  // namespace

int32_t ClampPeriod(const SongState& state, int32_t period) {
    const int32_t minPeriod = state.header.minPeriod;
    const int32_t maxPeriod = state.header.maxPeriod;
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
