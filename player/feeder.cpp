// The sound output stream: the device set-up and the feeder thread's pass.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "player/player_core.h"
#include "player/render_clock.h"
#include "player/player_state.h"
#include "mixer/mixer.h"

namespace vuq {

namespace {

constexpr uint32_t kDefaultPassBytes = 8192;
constexpr uint32_t kAlignMask = ~uint32_t{31};  // the write position moves in 32-byte (8-frame) steps
constexpr uint32_t kDescriptionSize = 20;

// A buffer that stays lost: a few restores at once, then a pause between
// attempts so that the thread neither spins nor misses a stop request.
constexpr uint32_t kImmediateRestores = 3;
constexpr uint32_t kLostRetryMs = 5;

bool StopRequested(const PlayerState& player) {
    return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(player.stopRequest)).load(std::memory_order_acquire) != 0;
}

// False when a stop request came while waiting for the buffer.
bool RecoverLostBuffer(PlayerState& player, uint32_t attempt, void (*sleepMs)(uint32_t)) {
    player.streamBuffer->Restore();
    if (attempt <= kImmediateRestores) return true;
    sleepMs(kLostRetryMs);
    return !StopRequested(player);
}

// Locks the span that the device has played since the previous pass and
// returns its length in bytes; false on a stop request while the buffer
// stays lost.
bool LockPlayedSpan(PlayerState& player, uint32_t* byteCount, void (*sleepMs)(uint32_t)) {
    for (uint32_t lostAttempts = 1;; ++lostAttempts) {
        player.lockRegion1 = nullptr;
        player.lockRegion2 = nullptr;
        if (player.streamBuffer->GetCurrentPosition(&player.playCursor, nullptr) == kBufferLost) {
            if (!RecoverLostBuffer(player, lostAttempts, sleepMs)) return false;
            continue;
        }
        // The mask keeps a cursor beyond the ring from asking for more than
        // one turn; a cursor that failed to come keeps its previous value.
        const uint32_t aligned = player.playCursor & (kStreamBytes - 1) & kAlignMask;
        const uint32_t count = (aligned - player.writeOffset) & (kStreamBytes - 1);
        const uint32_t lockAt = player.writeOffset;
        player.writeOffset = aligned;
        const int32_t result = player.streamBuffer->Lock(lockAt, count, &player.lockRegion1, &player.lockLength1,
                                                         &player.lockRegion2, &player.lockLength2, 0);
        if (result == kBufferLost) {
            // The span up to the new writeOffset is skipped.
            if (!RecoverLostBuffer(player, lostAttempts, sleepMs)) return false;
            continue;
        }
        if (result != kDeviceOk) {
            // Rendered all the same, so that the song keeps time.
            player.lockRegion1 = nullptr;
            player.lockRegion2 = nullptr;
        }
        *byteCount = count;
        return true;
    }
}

}  // namespace

void RenderAndRecord(PlayerState& player, uint32_t frameCount) {
    // Seen by PlayerStart before it clears the channels; the exchange pairs
    // with its read-modify-write (see PlayerStart).
    std::atomic_ref<uint32_t> busy(player.renderBusy);
    busy.exchange(1, std::memory_order_seq_cst);

    SongState& song = player.song;
    HeardRecord& heard = player.heard;
    MixFrame* destination = player.mixBuffer;
    while (frameCount != 0) {
        // Only the rendering thread moves tickCountdown.
        const uint32_t piece = std::min(FramesToNextTick(song), frameCount);
        RenderFrames(song, piece, destination);
        RecordHeard(heard, song, heard.renderedFrames);
        heard.renderedFrames += piece;
        destination += piece;
        frameCount -= piece;
    }
    busy.store(0, std::memory_order_release);
}

bool FeederPass(PlayerState& player, uint32_t soundMode, void (*sleepMs)(uint32_t)) {
    if (StopRequested(player)) return false;
    sleepMs(kFeederSleepMs);

    player.lockRegion1 = nullptr;
    player.lockRegion2 = nullptr;
    uint32_t byteCount = kDefaultPassBytes;
    if (soundMode == 0) {
        RenderAndRecord(player, kSilentPassFrames);
        return true;
    }
    if (!LockPlayedSpan(player, &byteCount, sleepMs)) return false;

    RenderAndRecord(player, byteCount / 4);
    const int32_t* values = &player.mixBuffer[0].left;
    if (player.lockRegion1 != nullptr) ConvertToPcm16(values, player.lockRegion1, player.lockLength1);
    if (player.lockRegion2 != nullptr)
        ConvertToPcm16(values + player.lockLength1 / 2, player.lockRegion2, player.lockLength2);
    if (player.lockRegion1 != nullptr)
        player.streamBuffer->Unlock(player.lockRegion1, player.lockLength1, player.lockRegion2, player.lockLength2);
    PublishHeardAnchor(player.heard, player.writeOffset);
    return true;
}

uint32_t FeederThread(void*) {
    while (FeederPass(playerState, soundAvailable, SleepMs)) {
    }
    // PlayerClose gave up waiting: the device objects are this thread's to
    // release, now that nothing uses them any more.
    std::atomic_ref<uint32_t> closeState(playerState.closeState);
    if (closeState.exchange(kFeederEnded, std::memory_order_acq_rel) == kReleaseOnExit)
        ReleaseSoundObjects(playerState);
    return 0;
}

int32_t OpenSoundOutput(PlayerState& player, void* window) {
    const SoundBackend& backend = CurrentSoundBackend();
    soundLibrary = backend.openLibrary();
    if (soundLibrary == nullptr) return 0;
    createDevice = backend.findFactory(soundLibrary);
    if (createDevice == nullptr) return 0;
    if (createDevice(nullptr, &player.device, nullptr) != kDeviceOk) {
        player.device = nullptr;
        return 0;
    }

    static constexpr WaveFormat kFormat = kStreamFormat;
    const BufferDescription primary = {kDescriptionSize, kPrimaryBufferFlag, 0, 0, nullptr};
    const BufferDescription stream = {kDescriptionSize, kStreamBufferFlags, kStreamBytes, 0, &kFormat};
    bool ready = player.device->SetCooperativeLevel(window, kExclusiveLevel) == kDeviceOk;
    if (ready && player.device->CreateSoundBuffer(primary, &player.primaryBuffer, nullptr) != kDeviceOk) {
        player.primaryBuffer = nullptr;
        ready = false;
    }
    if (ready && player.device->CreateSoundBuffer(stream, &player.streamBuffer, nullptr) != kDeviceOk) {
        player.streamBuffer = nullptr;
        ready = false;
    }
    if (ready) {
        player.streamFormat = kFormat;
        player.primaryBuffer->SetFormat(player.streamFormat);  // the ring keeps its own format if refused
        ready = player.streamBuffer->Lock(0, 0, &player.lockRegion1, &player.lockLength1, &player.lockRegion2,
                                          &player.lockLength2, kLockEntireBuffer) == kDeviceOk;
    }
    if (ready) {
        if (player.lockRegion1 != nullptr) std::memset(player.lockRegion1, 0, player.lockLength1);
        if (player.lockRegion2 != nullptr) std::memset(player.lockRegion2, 0, player.lockLength2);
        ready = player.streamBuffer->Unlock(player.lockRegion1, player.lockLength1, player.lockRegion2,
                                            player.lockLength2) == kDeviceOk &&
                player.streamBuffer->Play(0, 0, kPlayLooping) == kDeviceOk;
    }
    player.lockRegion1 = nullptr;
    player.lockRegion2 = nullptr;
    if (!ready) {
        ReleaseSoundObjects(player);
        return -1;
    }
    soundAvailable = 1;
    return 1;
}

void ReleaseSoundObjects(PlayerState& player) {
    if (player.streamBuffer != nullptr) player.streamBuffer->Release();
    if (player.primaryBuffer != nullptr) player.primaryBuffer->Release();
    if (player.device != nullptr) player.device->Release();
    player.streamBuffer = nullptr;
    player.primaryBuffer = nullptr;
    player.device = nullptr;
}

}  // namespace vuq
