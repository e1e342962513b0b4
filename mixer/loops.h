// What the mixer's loop families share: the run each family provides, the
// table a family fills, and the frame-at-a-time arithmetic that every family
// uses at the edges of its runs.
//
// Each family is its own file, built with its own instruction set. The
// helpers below are therefore internal to each file that includes them, and
// call no library template that another file instantiates too: the linker
// keeps one copy of such a function for the whole program, and one built
// for SSE4.1 must never stand in for the same function elsewhere.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/song_state.h"

namespace vuq {

// Sums either start with the chunk's first voice, which writes its frames
// (the sum of one value is the value), or from a zeroed chunk. A build for
// size zeroes and adds, in one copy of the loops.
enum class Sum : uint8_t { kAdd, kWrite };
#if defined(__OPTIMIZE_SIZE__)
constexpr bool kFirstVoiceWrites = false;
#else
constexpr bool kFirstVoiceWrites = true;
#endif


// Mixes frameCount frames of one voice without looking at its boundary; the
// caller has counted how many frames stay on the near side. top is the
// highest element the run may read. Returns the position after the run.
using MixRunFunction = int64_t (*)(const uint8_t* sample, int64_t position, int64_t increment, int32_t top,
                                   uint32_t frameCount, MixFrame* out, int32_t leftFactor, int32_t rightFactor);

// The run a family gives a voice whose increment is `size` elements a frame
// either way, in 1/2^32; chosen once per voice and mix, so that the runs of
// a voice that wraps often do not choose again each time.
using ChooseRunFunction = MixRunFunction (*)(bool is16Bit, bool writes, uint64_t size);

// One family's runs, by element size and by whether they write or add; a
// family whose loops differ by increment chooses among them instead.
struct MixLoopFamily {
    MixRunFunction run[2][2];  // [16-bit elements][writes]
    ChooseRunFunction choose = nullptr;
};

// The families of this build; a family that the build lacks is null.
extern const MixLoopFamily* const kFrameByFrameLoops;
extern const MixLoopFamily* const kEightFrameLoops;
extern const MixLoopFamily* const kShuffledLoops;
extern const MixLoopFamily* const kWideLoops;

namespace {

template <Sum kSum>
void Put(int32_t& sum, int32_t value) {
    if constexpr (kSum == Sum::kWrite) {
        sum = value;
    } else {
        sum += value;
    }
}

template <typename Element>
int32_t LoadElement(const uint8_t* sample, int64_t index) {
    Element value;
    std::memcpy(&value, sample + index * int64_t(sizeof(Element)), sizeof(Element));
    return value;
}

// v = s0 + floor((s1 - s0) x f / 65536). An 8-bit difference times a 16-bit
// fraction fits 32 bits; a 16-bit difference needs 33.
template <typename Element>
int32_t Interpolate(int32_t s0, int32_t s1, uint32_t f) {
    if constexpr (sizeof(Element) == 1) {
        return s0 + (((s1 - s0) * int32_t(f)) >> 16);
    } else {
        return s0 + int32_t((int64_t(s1 - s0) * f) >> 16);
    }
}

// The value at a position, reading element p + 1 only when it has weight.
template <typename Element>
int32_t ValueAt(const uint8_t* sample, int64_t position) {
    const int64_t p = position >> 32;
    const uint32_t f = uint32_t(position) >> 16;
    const int32_t s0 = LoadElement<Element>(sample, p);
    return f == 0 ? s0 : Interpolate<Element>(s0, LoadElement<Element>(sample, p + 1), f);
}

// A family without blocks of frames: every frame goes through the frame loop.
struct NoBlocks {
    static constexpr bool kAny = false;
    template <typename Element, Sum kSum>
    static int64_t Mix(const uint8_t*, int64_t position, int64_t, int32_t, uint32_t, MixFrame*, int32_t, int32_t) {
        return position;
    }
};

// A run, with Blocks mixing whole groups of eight frames between its edges.
//
// Element p + 1 is read without asking whether it has weight, except where
// it may lie behind the guard element: a backward voice can stand exactly on
// the loop's end, but only on the first frame of its run, since every later
// frame lies lower; and a standing voice stays wherever it stands.
template <typename Element, Sum kSum, typename Blocks>
int64_t MixRun(const uint8_t* sample, int64_t position, int64_t increment, int32_t top, uint32_t frameCount,
               MixFrame* out, int32_t leftFactor, int32_t rightFactor) {
    // Silence adds (v x 0) >> 16 = 0 to every frame: only the position moves.
    if (leftFactor == 0 && rightFactor == 0) {
        if constexpr (kSum == Sum::kWrite) {
            for (uint32_t i = 0; i != frameCount; ++i) out[i] = MixFrame{};
        }
        return position + int64_t(frameCount) * increment;
    }

    uint32_t i = 0;
    if (increment == 0 || (increment < 0 && (uint32_t(position) >> 16) == 0)) {
        const int32_t v = ValueAt<Element>(sample, position);
        const int32_t left = (v * leftFactor) >> 16;
        const int32_t right = (v * rightFactor) >> 16;
        const uint32_t same = increment == 0 ? frameCount : 1;
        for (; i != same; ++i) {
            Put<kSum>(out[i].left, left);
            Put<kSum>(out[i].right, right);
        }
        position += increment;
    }
    if constexpr (Blocks::kAny) {
        const uint32_t blocks = (frameCount - i) / 8;
        position = Blocks::template Mix<Element, kSum>(sample, position, increment, top, blocks, out + i, leftFactor,
                                                       rightFactor);
        i += 8 * blocks;
    } else {
        (void)top;
    }
    for (; i != frameCount; ++i) {
        const int64_t p = position >> 32;
        const int32_t v = Interpolate<Element>(LoadElement<Element>(sample, p), LoadElement<Element>(sample, p + 1),
                                               uint32_t(position) >> 16);
        Put<kSum>(out[i].left, (v * leftFactor) >> 16);
        Put<kSum>(out[i].right, (v * rightFactor) >> 16);
        position += increment;
    }
    return position;
}

// The table of a family whose blocks Blocks mixes; a build for size has no
// writing runs.
template <typename Blocks>
constexpr MixLoopFamily MakeLoopFamily() {
    MixLoopFamily family{};
    family.run[0][0] = &MixRun<int8_t, Sum::kAdd, Blocks>;
    family.run[1][0] = &MixRun<int16_t, Sum::kAdd, Blocks>;
    if constexpr (kFirstVoiceWrites) {
        family.run[0][1] = &MixRun<int8_t, Sum::kWrite, Blocks>;
        family.run[1][1] = &MixRun<int16_t, Sum::kWrite, Blocks>;
    }
    return family;
}

}  // namespace

}  // namespace vuq
