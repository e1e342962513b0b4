#include "player/song_walk.h"

#include <algorithm>
#include <cstring>

#include "engine/loader.h"
#include "player/controls.h"
#include "player/player_core.h"
#include "player/render_clock.h"

namespace vuq {

namespace {

bool Contains(const OrderSet& set, uint32_t order) {
    return order < kMaxOrders && (set.words[order / 64] >> (order % 64) & 1) != 0;
}

void Add(OrderSet& set, uint32_t order) {
    if (order < kMaxOrders) set.words[order / 64] |= uint64_t{1} << (order % 64);
}

// Walks without mixing until the tick that reads row `row` of order
// `order`, within the first pass and before frame `limit`.
bool WalkToRow(SongWalk& walk, uint32_t order, uint32_t row, uint32_t limit, uint32_t* frame) {
    for (;;) {
        const TickStart tick = WalkTick(walk, nullptr, nullptr);
        if (tick.secondPass || tick.frame >= limit) return false;
        if (tick.rowTick && tick.order == order && tick.row == row) {
            *frame = uint32_t(tick.frame);
            return true;
        }
    }
}

}  // namespace

bool StartWalk(SongWalk& walk, SongState& state, uint8_t* image, uint32_t startOrder, uint8_t amplification,
               const PlayControls& controls) {
    walk = SongWalk{&state, 0, {}, true};
    const PlayControls kept = controls;  // it may lie in the state cleared here
    std::memset(static_cast<void*>(&state), 0, sizeof(state));
    if (image == nullptr || LoadModule(state, image) == 0) return false;
    StoreRelaxed(state.amplification, amplification);
    TakeControls(state, kept);
    StartSong(state, startOrder);
    return LoadRelaxed(state.playing) != 0;
}

TickStart WalkTick(SongWalk& walk, MixFrame* scratch, int16_t* pcm) {
    SongState& s = *walk.state;
    // The jump that the next row boundary makes, if it is a row boundary: a
    // pending one, or the step to the next order at the end of the pattern,
    // unless a pattern loop jumps back within it.
    uint32_t target = s.jumpOrder;
    if (target == kNoJump && !s.loopJump && s.row + 1 >= s.patternRows) target = s.order + 1;
    const uint32_t previousOrder = s.order;

    // The walk stops at tick boundaries, where less than one frame of the
    // running tick is left: the next tick is due.
    RunDueTick(s);
    const uint32_t frames = s.tickCountdown / kFrameUnits;

    TickStart start = {walk.frame, frames, s.order, s.row, s.tick, s.speed, s.tempo, s.syncValue, s.rowTick != 0,
                       false};
    if (walk.first) {
        walk.first = false;
    } else if (start.rowTick && target != kNoJump && target != previousOrder) {
        start.secondPass = target >= s.header.orderCount || Contains(walk.visited, s.order);
    }
    Add(walk.visited, s.order);

    if (pcm != nullptr) {
        RenderPcm16(s, scratch, pcm, frames);
    } else {
        s.tickCountdown -= frames * kFrameUnits;
    }
    walk.frame += frames;
    return start;
}

FirstPass MeasureFirstPass(SongState& work, uint8_t* image, uint32_t startOrder, const PlayControls& controls) {
    FirstPass pass = {};
    SongWalk walk;
    if (!StartWalk(walk, work, image, startOrder, 64, controls)) return pass;
    const uint32_t limit = MaxFirstPassFrames(controls);
    for (;;) {
        const TickStart tick = WalkTick(walk, nullptr, nullptr);
        if (tick.secondPass || tick.frame >= limit) {
            pass.frames = uint32_t(std::min<uint64_t>(tick.frame, limit));
            pass.ends = tick.secondPass && tick.frame < limit;
            pass.loopOrder = tick.order;
            pass.loopRow = tick.row;
            break;
        }
    }
    pass.loopFrame = pass.frames;
    if (pass.ends) {
        StartWalk(walk, work, image, startOrder, 64, controls);
        pass.loops = WalkToRow(walk, pass.loopOrder, pass.loopRow, pass.frames, &pass.loopFrame);
    }
    return pass;
}

bool FindRowFrame(SongState& work, uint8_t* image, uint32_t order, uint32_t row, uint32_t* frame,
                  const PlayControls& controls) {
    SongWalk walk;
    return StartWalk(walk, work, image, 0, 64, controls) &&
           WalkToRow(walk, order, row, MaxFirstPassFrames(controls), frame);
}

}  // namespace vuq
