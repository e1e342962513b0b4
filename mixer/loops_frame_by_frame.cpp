// The frame loop alone, in plain integer arithmetic: every build has it.
#include "mixer/loops.h"

namespace vuq {
namespace {

#if defined(__OPTIMIZE_SIZE__)
// A build for size adds both element widths in one frame loop: the width
// decides the load alone, since a 16-bit interpolation gives an 8-bit pair
// the value that the 8-bit one does. Every frame reads element p + 1 only
// where it has weight, which covers a voice that stands, or stands on the
// loop's end running backward, without a case of its own. `top` is not
// needed: the frame loop reads nothing a frame does not use.
[[gnu::noinline]] int64_t MixEitherWidth(bool is16Bit, const uint8_t* sample, int64_t position, int64_t increment,
                                         uint32_t frameCount, MixFrame* out, int32_t leftFactor, int32_t rightFactor) {
    if (leftFactor == 0 && rightFactor == 0) return position + int64_t(frameCount) * increment;
    const auto load = [&](int64_t index) {
        return is16Bit ? LoadElement<int16_t>(sample, index) : LoadElement<int8_t>(sample, index);
    };
    for (uint32_t i = 0; i != frameCount; ++i) {
        const int64_t p = position >> 32;
        const uint32_t f = uint32_t(position) >> 16;
        const int32_t s0 = load(p);
        const int32_t v = f == 0 ? s0 : Interpolate<int16_t>(s0, load(p + 1), f);
        out[i].left += (v * leftFactor) >> 16;
        out[i].right += (v * rightFactor) >> 16;
        position += increment;
    }
    return position;
}

template <bool kIs16Bit>
int64_t MixWidth(const uint8_t* sample, int64_t position, int64_t increment, int32_t /*top*/, uint32_t frameCount,
                 MixFrame* out, int32_t leftFactor, int32_t rightFactor) {
    return MixEitherWidth(kIs16Bit, sample, position, increment, frameCount, out, leftFactor, rightFactor);
}

constexpr MixLoopFamily kFrameByFrameTable = {{{&MixWidth<false>, nullptr}, {&MixWidth<true>, nullptr}}};
#else
constexpr MixLoopFamily kFrameByFrameTable = MakeLoopFamily<NoBlocks>();
#endif

}  // namespace

const MixLoopFamily* const kFrameByFrameLoops = &kFrameByFrameTable;

}  // namespace vuq
