// The eight-frame loops in SSE2 lanes: every x86-64 processor has them.
#include "mixer/loops.h"

#if defined(__SSE2__) && !defined(__OPTIMIZE_SIZE__)
#include "mixer/eight_frames.h"

namespace vuq {
namespace {

// Mixes blocks groups of eight frames, with the fractions in the lanes that
// the increment needs (see EightFrames); returns the position after them.
// The position is a value here, not a reference, so that it stays in a
// register while the sums are stored. An 8-bit value moves its x 256 from
// the factors into the value, where it still fits 16 bits: (v x 256) x F >>
// 16 is the frame loop's v x (256 x F) >> 16.
template <bool kCoarse>
struct EightFrameBlocks {
    static constexpr bool kAny = true;
    template <typename Element, Sum kSum>
    static int64_t Mix(const uint8_t* sample, int64_t position, int64_t increment, int32_t /*top*/, uint32_t blocks,
                       MixFrame* out, int32_t leftFactor, int32_t rightFactor) {
        constexpr int kValueShift = sizeof(Element) == 1 ? 8 : 0;
        EightFrames<kCoarse> eight(position, increment, leftFactor >> kValueShift, rightFactor >> kValueShift);
        for (MixFrame* const end = out + 8 * blocks; out != end; out += 8) {
            __m128i s0, s1;
            LoadEight<Element>(sample, position, increment, &s0, &s1);
            position += 8 * increment;
            eight.template Put<kSum>(_mm_slli_epi16(eight.Interpolate(s0, s1), kValueShift), out);
        }
        return position;
    }
};

template <typename Element, Sum kSum>
MixRunFunction ChooseRun(uint64_t size) {
    return (size & 0xFFFF) == 0 ? &MixRun<Element, kSum, EightFrameBlocks<true>>
                                : &MixRun<Element, kSum, EightFrameBlocks<false>>;
}

MixRunFunction ChooseEightFrameRun(bool is16Bit, bool writes, uint64_t size) {
    if (is16Bit) return writes ? ChooseRun<int16_t, Sum::kWrite>(size) : ChooseRun<int16_t, Sum::kAdd>(size);
    return writes ? ChooseRun<int8_t, Sum::kWrite>(size) : ChooseRun<int8_t, Sum::kAdd>(size);
}

constexpr MixLoopFamily kEightFrameTable = {{}, &ChooseEightFrameRun};

}  // namespace

const MixLoopFamily* const kEightFrameLoops = &kEightFrameTable;

}  // namespace vuq
#else
namespace vuq {
const MixLoopFamily* const kEightFrameLoops = nullptr;
}  // namespace vuq
#endif
