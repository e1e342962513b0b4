// The filter's loops: a voice whose resonant filter is on runs the filter's
// two-pole recursion on each resampled value before its volume, frame by
// frame, whichever family mixes the other voices; those keep their loops.
#include "mixer/loops.h"

namespace vuq {
namespace {

// The outputs stay within twice what a 16-bit value can hold, as a peer
// that follows IT holds them: a resonance that rings beyond clips there
// instead of growing without end.
constexpr int64_t kHighestOutput = (int64_t(INT16_MAX) * 2) << kFilterOutputShift;
constexpr int64_t kLowestOutput = (int64_t(INT16_MIN) * 2) << kFilterOutputShift;

// 8-bit values are widened to 16 bits, so the factors are the voice's own:
// an unchanging filter (a = 1, b = c = 0) mixes exactly as the plain loops.
template <typename Element, Sum kSum>
int64_t MixFilteredRun(const uint8_t* sample, int64_t position, int64_t increment, uint32_t frameCount,
                       MixFrame* out, int32_t leftFactor, int32_t rightFactor, VoiceFilter& filter) {
    constexpr int kWiden = sizeof(Element) == 1 ? 8 : 0;
    const int64_t a = filter.a, b = filter.b, c = filter.c;
    int64_t y1 = filter.y1, y2 = filter.y2;
    for (uint32_t i = 0; i != frameCount; ++i) {
        const int64_t x = int64_t(ValueAt<Element>(sample, position)) << (kWiden + kFilterOutputShift);
        int64_t y = (a * x + b * y1 + c * y2) >> kFilterCoefficientShift;
        y = y > kHighestOutput ? kHighestOutput : y < kLowestOutput ? kLowestOutput : y;
        y2 = y1;
        y1 = y;
        Put<kSum>(out[i].left, int32_t((y * leftFactor) >> (16 + kFilterOutputShift)));
        Put<kSum>(out[i].right, int32_t((y * rightFactor) >> (16 + kFilterOutputShift)));
        position += increment;
    }
    filter.y1 = int32_t(y1);
    filter.y2 = int32_t(y2);
    return position;
}

constexpr FilterLoopFamily MakeFilterFamily() {
    FilterLoopFamily family{};
    family.run[0][0] = &MixFilteredRun<int8_t, Sum::kAdd>;
    family.run[1][0] = &MixFilteredRun<int16_t, Sum::kAdd>;
    if constexpr (kFirstVoiceWrites) {
        family.run[0][1] = &MixFilteredRun<int8_t, Sum::kWrite>;
        family.run[1][1] = &MixFilteredRun<int16_t, Sum::kWrite>;
    }
    return family;
}

constexpr FilterLoopFamily kFilterTable = MakeFilterFamily();

}  // namespace

const FilterLoopFamily* const kFilterLoops = &kFilterTable;

}  // namespace vuq
