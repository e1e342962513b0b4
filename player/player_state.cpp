#include "player/player_state.h"

namespace vuq {

PlayerState playerState;
void* soundLibrary = nullptr;
CreateDeviceFunction createDevice = nullptr;
uint32_t soundAvailable = 0;

}  // namespace vuq
