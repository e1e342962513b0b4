// The pull API: the player without a device or a thread, rendering on the
// caller's thread into the caller's buffer.
#include "engine/loader.h"
#include "player/player_core.h"
#include "player/render_clock.h"
#include "player/player_state.h"
#include "player/vuq.h"

using namespace vuq;

extern "C" {

uint32_t PlayerLoad(void* image) {
    // A feeder thread that still runs uses the block; it must not be cleared.
    if (image == nullptr || AnyThreadRunning()) return 0;

    ResetPlayerBlock();
    songState = &playerState.song;
    return LoadModule(playerState.song, static_cast<uint8_t*>(image)) != 0 ? 0xFFFFFFFF : 0;
}

void PlayerRender(int16_t* samples, uint32_t frameCount) {
    if (samples == nullptr || songState == nullptr) return;
    RenderPcm16(*songState, playerState.mixBuffer, samples, frameCount);
}

}  // extern "C"
