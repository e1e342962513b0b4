// The control operations of the C calling interface, on the song that the
// latest PlayerInit or PlayerLoad loaded, and its position as heard.
#include <algorithm>
#include <atomic>
#include <thread>

#include "player/controls.h"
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

uint32_t PlayerSetChannelVolume(uint32_t channel, uint32_t volume) {
    return songState != nullptr && SetChannelVolume(*songState, channel, volume) ? 1 : 0;
}

uint32_t PlayerSetTempoFactor(uint32_t thousandths) {
    return songState != nullptr && SetTempoFactor(*songState, thousandths) ? 1 : 0;
}

uint32_t PlayerSetPitchShift(int32_t cents) {
    return songState != nullptr && SetPitchShift(*songState, cents) ? 1 : 0;
}

uint32_t PlayerSetStereoWidth(uint32_t percent) {
    return songState != nullptr && SetStereoWidth(*songState, percent) ? 1 : 0;
}

uint32_t PlayerGetChannels(VuqChannelState* channels, uint32_t capacity) {
    if (songState == nullptr) return 0;
    SongState& song = *songState;
    const uint32_t count = PlayedChannels(song);
    if (count != 0 && LoadRelaxed(song.meter.on) == 0) SwitchMeter(song, 1);
    if (channels != nullptr) {
        for (uint32_t c = 0; c != std::min(capacity, count); ++c) channels[c] = ChannelStateOf(song, c);
    }
    return count;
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
