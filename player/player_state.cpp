/*
 * Holds the one player block and its companion variables, and zeroes them before a load.
 */
#include "player/player_state.h"

#include <cstring>

namespace vuq {

PlayerState playerState;
void* soundLibrary = nullptr;
CreateDeviceFunction createDevice = nullptr;
uint32_t soundAvailable = 0;
SongState* songState = nullptr;

// Leaves songState alone; PlayerLoad sets it next.
void ResetPlayerBlock() {
    std::memset(&playerState, 0, sizeof(playerState));
    soundLibrary = nullptr;
    createDevice = nullptr;
    soundAvailable = 0;
}

}  // namespace vuq
