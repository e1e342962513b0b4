// The player's lifecycle: PlayerInit and PlayerClose on the one state block.
#include <atomic>

#include "engine/loader.h"
#include "player/player_state.h"
#include "player/vuq.h"

namespace vuq {

namespace {

constexpr uint32_t kCloseWaitMs = 1000;

const SoundBackend* soundBackend = &kSystemBackend;

}  // namespace

void SetSoundBackend(const SoundBackend* backend) { soundBackend = backend != nullptr ? backend : &kSystemBackend; }

const SoundBackend& CurrentSoundBackend() { return *soundBackend; }

bool PlayingSilently() { return playerState.feederThread != nullptr && soundAvailable == 0; }

uint32_t SoundDeviceChanges() {
    return std::atomic_ref<uint32_t>(playerState.watch.changes).load(std::memory_order_acquire);
}

}  // namespace vuq

using namespace vuq;

extern "C" {

uint32_t PlayerInit(void* window, void* image) {
    // A feeder that outlived an earlier PlayerClose still uses the block.
    if (image == nullptr || AnyThreadRunning()) return 0;

    ResetPlayerBlock();
    songState = &playerState.song;

    // A rejected image leaves an empty song that must not play: nothing is
    // opened and nothing started for it.
    if (LoadModule(playerState.song, static_cast<uint8_t*>(image)) == 0) return 0;

    const int32_t output = OpenSoundOutput(playerState, window);
    if (output < 0) {
        PlayerClose();
        return 0;
    }
    playerState.heardFromDevice = soundAvailable;

    // Last: from here on the thread renders on its own.
    uint32_t threadId;  // the player needs only the handle
    playerState.feederThread = CreateThread(FeederThread, nullptr, &threadId);
    if (playerState.feederThread != nullptr) RaiseThreadPriority(playerState.feederThread);
    return 0xFFFFFFFF;
}

void PlayerClose(void) {
    std::atomic_ref<uint32_t>(playerState.stopRequest).fetch_add(1, std::memory_order_release);
    playerState.heardFromDevice = 0;

    Thread* thread = playerState.feederThread;
    playerState.feederThread = nullptr;
    if (thread != nullptr && !WaitForThread(thread, kCloseWaitMs)) {
        // Still running: the device objects may be in use. Whoever comes
        // second, this call or the thread's end, releases them.
        std::atomic_ref<uint32_t> closeState(playerState.closeState);
        if (closeState.exchange(kReleaseOnExit, std::memory_order_acq_rel) != kFeederEnded) {
            AbandonThread(thread);
            return;
        }
        if (!WaitForThread(thread, kCloseWaitMs)) AbandonThread(thread);
    }
    ReleaseSoundObjects(playerState);
}

}  // extern "C"
