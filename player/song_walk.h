// Plays a song one tick at a time, for the offline renderer, the tracer and
// the library's length, loop point and seeking: every tick's first frame
// and position are seen, and so is the tick at which the song begins its
// second pass.
//
// Plain records on the caller's SongState and buffers: a walk allocates
// nothing.
#pragma once

#include <cstdint>

#include "engine/song_state.h"

namespace vuq {

constexpr uint32_t kFrameRate = 44100;
constexpr uint32_t kMaxFirstPassFrames = 10 * 60 * kFrameRate;
// The longest tick, at tempo 1: the most frames one WalkTick renders.
constexpr uint32_t kMaxTickFrames = 110250;

// The same at a state's rate and tempo factor: ten minutes of frames, and
// the longest tick (2.5 s over the slowest factor, a quarter).
inline uint32_t MaxFirstPassFrames(const PlayControls& controls) {
    return 10 * 60 * (controls.frameRate != 0 ? controls.frameRate : kFrameRate);
}
inline uint32_t MaxTickFrames(const PlayControls& controls) {
    const uint64_t rate = controls.frameRate != 0 ? controls.frameRate : kFrameRate;
    return uint32_t(rate * 5 / 2 * kTempoUnity / uint64_t(kTempoUnity + controls.tempoChange) + 1);
}

struct TickStart {
    uint64_t frame;  // first output frame of the tick
    uint32_t frames; // the tick's length in frames
    uint32_t order;
    uint32_t row;
    uint8_t tick;
    uint8_t speed;
    uint32_t tempo;
    uint8_t sync;
    bool rowTick;    // the tick read a row
    // The tick begins the song's second pass: the song has come to the end
    // of its order list, or a jump has taken it to an order it has played
    // before. A jump to the order being played (a pattern loop) does not
    // count.
    bool secondPass;
};

// The orders played so far, one bit each.
struct OrderSet {
    uint64_t words[kMaxOrders / 64];
};

struct SongWalk {
    SongState* state;
    uint64_t frame;  // first frame of the next tick
    OrderSet visited;
    bool first;
};

// Clears the whole state, loads `image` into it (a validated ModuleImage,
// which stays the caller's) and starts it at row 0 of `startOrder` with the
// given amplification (64 is normal) and controls. False when the loader
// refused the image or the song cannot play; nothing plays then.
bool StartWalk(SongWalk& walk, SongState& state, uint8_t* image, uint32_t startOrder, uint8_t amplification,
               const PlayControls& controls = {});

// Runs the next tick. With `pcm` (room for 2 x MaxTickFrames values) it
// renders all of the tick's frames there as interleaved 16-bit stereo
// through `scratch` (kMixBufferFrames frames, or the tick's if fewer); with
// null buffers it only moves the song clock past them, which leaves the
// voices where they stood but the position, timing and sync as they would
// be.
TickStart WalkTick(SongWalk& walk, MixFrame* scratch, int16_t* pcm);

// The song's first pass from row 0 of a start order, found by walking it on
// a state of the caller's without mixing.
struct FirstPass {
    uint32_t frames;     // up to the tick that begins the second pass, at most MaxFirstPassFrames
    uint32_t loopFrame;  // first frame of the row the second pass begins with; frames when it is not in the first pass
    uint32_t loopOrder;  // the position that the second pass begins with
    uint32_t loopRow;
    bool ends;           // the second pass began within MaxFirstPassFrames
    bool loops;          // loopFrame is a frame of the first pass
};

// Walks the song of `image` on `work` (cleared and loaded first; left
// walked). All zero when the image does not play.
FirstPass MeasureFirstPass(SongState& work, uint8_t* image, uint32_t startOrder, const PlayControls& controls = {});

// The first frame of row `row` of order `order` in the first pass from
// order 0, walked on `work` as MeasureFirstPass does; false when the first
// pass does not play it.
bool FindRowFrame(SongState& work, uint8_t* image, uint32_t order, uint32_t row, uint32_t* frame,
                  const PlayControls& controls = {});

}  // namespace vuq
