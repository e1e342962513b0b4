#include "fuzz/play_song.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/loader.h"
#include "player/player_core.h"
#include "player/render_clock.h"
#include "engine/song_state.h"
#include "mixer/mixer.h"

namespace vuq::fuzz {
namespace {

constexpr uint32_t kFramesPerSecond = 44100;
// Piece sizes of the feeder (1000-odd frames), of single frames and of a
// whole mix buffer, so that ticks fall at the start, inside and at the end
// of calls.
constexpr uint32_t kPieces[] = {1024, 1, 4410, 882, 65536, 3, 2048};

SongState state;
MixFrame mix[kMixBufferFrames];

void Render(uint32_t frames) {
    for (size_t i = 0; frames != 0; i = (i + 1) % std::size(kPieces)) {
        const uint32_t piece = std::min(kPieces[i], frames);
        RenderFrames(state, piece, mix);
        frames -= piece;
    }
}

}  // namespace

void PlayValidatedImage(const uint8_t* image, size_t size) {
    std::vector<uint8_t> copy(image, image + size);
    state = SongState{};
    if (LoadModule(state, copy.data()) != 1) {
        std::fprintf(stderr, "the loader refused an image that passed the checks\n");
        std::abort();
    }
    StartSong(state, 0);
    Render(2 * kFramesPerSecond);
    StopSong(state);
    const uint32_t second = uint32_t(size % 258);
    StartSong(state, second == 257 ? kNoJump : second);
    Render(kFramesPerSecond);
}

}  // namespace vuq::fuzz
