#include "player/song_walk.h"

#include "engine/loader.h"
#include "player/player_core.h"
#include "player/render_clock.h"

namespace vuq {

SongWalk::SongWalk(std::vector<uint8_t> image, uint32_t startOrder, uint8_t amplification)
    : image_(std::move(image)),
      state_(std::make_unique<SongState>()),
      scratch_(kMixBufferFrames),
      visited_(kMaxOrders) {
    if (image_.empty() || LoadModule(*state_, image_.data()) == 0) return;
    StoreRelaxed(state_->amplification, amplification);
    StartSong(*state_, startOrder);
}

bool SongWalk::Playing() const { return std::atomic_ref<uint8_t>(state_->playing).load() != 0; }

TickStart SongWalk::NextTick(std::vector<int16_t>& pcm) {
    SongState& s = *state_;
    // The jump that the next row boundary makes, if it is a row boundary: a
    // pending one, or the step to the next order at the end of the pattern,
    // unless a pattern loop jumps back within it.
    uint32_t target = s.jumpOrder;
    if (target == kNoJump && !s.loopJump && s.row + 1 >= s.patternRows) target = s.order + 1;
    uint32_t previousOrder = s.order;

    // A tick runs when less than one frame of the running one is left, at
    // the top of the render; so one frame runs exactly the next tick.
    pcm.resize(2);
    RenderPcm16(s, scratch_.data(), pcm.data(), 1);

    TickStart start = {frame_, s.order, s.row, s.tick, s.speed, s.tempo, s.syncValue, false};
    bool jumped = s.rowTick != 0 && target != kNoJump;
    if (first_) {
        first_ = false;
    } else if (jumped && target != previousOrder) {
        start.secondPass = target >= s.header.orderCount || (s.order < kMaxOrders && visited_[s.order]);
    }
    if (s.order < kMaxOrders) visited_[s.order] = true;

    // No tick falls due before the countdown is spent.
    uint32_t rest = s.tickCountdown / 256;
    pcm.resize(2 * (size_t(1) + rest));
    RenderPcm16(s, scratch_.data(), pcm.data() + 2, rest);
    frame_ += 1 + rest;
    return start;
}

uint64_t FirstPassFrames(const std::vector<uint8_t>& image, uint32_t startOrder) {
    SongWalk walk(image, startOrder, 64);
    if (!walk.Playing()) return 0;
    std::vector<int16_t> pcm;
    for (;;) {
        TickStart tick = walk.NextTick(pcm);
        if (tick.secondPass || tick.frame >= kMaxFirstPassFrames) return std::min(tick.frame, kMaxFirstPassFrames);
    }
}

}  // namespace vuq
