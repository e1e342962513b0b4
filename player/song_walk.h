// Plays a song on a SongState of its own, one tick at a time, for the
// offline renderer and the tracer: every tick's first frame and position are
// seen, and so is the tick at which the song begins its second pass.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/song_state.h"

namespace vuq {

constexpr uint32_t kFrameRate = 44100;
constexpr uint64_t kMaxFirstPassFrames = 10ull * 60 * kFrameRate;

struct TickStart {
    uint64_t frame;  // first output frame of the tick
    uint32_t order;
    uint32_t row;
    uint8_t tick;
    uint8_t speed;
    uint32_t tempo;
    uint8_t sync;
    // The tick begins the song's second pass: the song has come to the end
    // of its order list, or a jump has taken it to an order it has played
    // before. A jump to the order being played (a pattern loop) does not
    // count.
    bool secondPass;
};

class SongWalk {
public:
    // Loads a copy of `image` (a validated ModuleImage) and starts it at
    // `startOrder` with the given amplification (64 is normal).
    SongWalk(std::vector<uint8_t> image, uint32_t startOrder, uint8_t amplification);

    // False when the image was refused by the loader; nothing plays then.
    bool Playing() const;

    // Runs the next tick and renders all of its frames as interleaved 16-bit
    // stereo into `pcm`, which is resized to fit.
    TickStart NextTick(std::vector<int16_t>& pcm);

private:
    std::vector<uint8_t> image_;
    std::unique_ptr<SongState> state_;
    std::vector<MixFrame> scratch_;
    std::vector<bool> visited_;  // orders played so far
    uint64_t frame_ = 0;
    bool first_ = true;
};

// The length in frames of the song's first pass from `startOrder`, at most
// kMaxFirstPassFrames.
uint64_t FirstPassFrames(const std::vector<uint8_t>& image, uint32_t startOrder);

}  // namespace vuq
