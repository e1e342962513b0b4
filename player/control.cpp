// The control operations of the C calling interface, on the song that the
// latest PlayerInit or PlayerLoad loaded, and its position as heard.
#include <atomic>
#include <thread>

#include "player/player_core.h"
#include "player/player_state.h"
#include "player/vuq.h"

using namespace vuq;

extern "C" {

void PlayerStart(uint32_t startOrder) {
    SongState* state = songState;
    if (state == nullptr || LoadRelaxed(state->playing) != 0) return;

    // A render that began before the stop may still be mixing the channels
    // that the start clears. The read-modify-write pairs with the feeder's
    // exchange: either that render saw the stop, or this sees it running.
    std::atomic_ref<uint32_t> busy(playerState.renderBusy);
    while (busy.fetch_add(0, std::memory_order_seq_cst) != 0) std::this_thread::yield();

    StartSong(*state, startOrder);
}

void PlayerStop(void) {
    if (songState != nullptr) StopSong(*songState);
}

uint16_t PlayerGetPosition(void) {
    return songState != nullptr ? SongPosition(*songState) : 0;
}

uint8_t PlayerGetSync(void) {
    return songState != nullptr ? LoadRelaxed(songState->syncValue) : 0;
}

void PlayerSetAmplification(uint8_t value) {
    if (songState != nullptr) StoreRelaxed(songState->amplification, value);
}

void PlayerGetHeard(uint16_t* position, uint8_t* sync) {
    uint16_t heardPosition;
    uint8_t heardSync;
    if (playerState.heardFromDevice != 0) {
        HeardNow(playerState, &heardPosition, &heardSync);
    } else {
        heardPosition = PlayerGetPosition();
        heardSync = PlayerGetSync();
    }
    if (position != nullptr) *position = heardPosition;
    if (sync != nullptr) *sync = heardSync;
}

}  // extern "C"
