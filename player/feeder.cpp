// The sound output stream: the device set-up and the feeder thread's pass,
// which carries the song on through a device that goes away and comes back.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "player/player_core.h"
#include "player/thread.h"
#include "player/render_clock.h"
#include "player/player_state.h"
#include "mixer/mixer.h"

namespace vuq {

namespace {

constexpr uint32_t kAlignMask = ~uint32_t{31};  // the write position moves in 32-byte (8-frame) steps
constexpr uint32_t kDescriptionSize = 20;

// A lost buffer that this many restores in one pass do not bring back is
// given up with its device.
constexpr uint32_t kRestoresBeforeGivingUp = 3;

// A silent pass that comes later than the mix buffer's length of time
// renders that much and lets the rest go.
constexpr uint64_t kMostSilentFrames = kMixBufferFrames;

// An attempt that has told its result has only its return left.
constexpr uint32_t kAttemptEndMs = 1000;

template <typename T>
std::atomic_ref<T> Shared(T& field) {
    return std::atomic_ref<T>(field);
}

bool StopRequested(const PlayerState& player) {
    return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(player.stopRequest)).load(std::memory_order_acquire) != 0;
}

// Notes the cursor of a pass; true when it has stood for kStalledDeviceUs,
// over two readings at least (a single late pass may find it a whole turn
// on, where it was), on a device that has moved it twice since it was
// opened (the first move may be the device taking its first buffer at once).
bool CursorStalled(DeviceWatch& watch, uint32_t cursor, uint64_t now) {
    if (cursor != watch.lastCursor) {
        watch.lastCursor = cursor;
        watch.lastMoveUs = now;
        watch.moves = std::min<uint32_t>(watch.moves + 1, 2);
        watch.stillPasses = 0;
        return false;
    }
    watch.stillPasses = std::min<uint32_t>(watch.stillPasses + 1, 2);
    return watch.moves == 2 && watch.stillPasses == 2 && now - watch.lastMoveUs >= kStalledDeviceUs;
}

// Locks the span that the device has played since the previous pass and
// returns its length in bytes; false when the device has gone away: it says
// so, its buffer stays lost through kRestoresBeforeGivingUp restores, or its
// cursor has stalled.
bool LockPlayedSpan(PlayerState& player, uint32_t* byteCount, uint64_t now) {
    bool watched = false;
    for (uint32_t restores = 0;;) {
        player.lockRegion1 = nullptr;
        player.lockRegion2 = nullptr;
        const int32_t read = player.streamBuffer->GetCurrentPosition(&player.playCursor, nullptr);
        if (read == kDeviceGone) return false;
        if (read == kBufferLost) {
            if (restores++ == kRestoresBeforeGivingUp) return false;
            player.streamBuffer->Restore();
            continue;
        }
        // A cursor that failed to come keeps its previous value, and counts
        // as standing.
        if (!watched) {
            watched = true;
            if (CursorStalled(player.watch, player.playCursor, now)) return false;
        }
        // The mask keeps a cursor beyond the ring from asking for more than
        // one turn.
        const uint32_t aligned = player.playCursor & (kStreamBytes - 1) & kAlignMask;
        const uint32_t count = (aligned - player.writeOffset) & (kStreamBytes - 1);
        const uint32_t lockAt = player.writeOffset;
        player.writeOffset = aligned;
        const int32_t result = player.streamBuffer->Lock(lockAt, count, &player.lockRegion1, &player.lockLength1,
                                                         &player.lockRegion2, &player.lockLength2, 0);
        if (result == kDeviceGone) return false;
        if (result == kBufferLost) {
            // The span up to the new writeOffset is skipped.
            if (restores++ == kRestoresBeforeGivingUp) return false;
            player.streamBuffer->Restore();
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

// From here on the device's objects belong to the reopen attempts until one
// of them has opened a device again.
void GiveUpDevice(PlayerState& player, uint64_t now) {
    DeviceWatch& watch = player.watch;
    Shared(player.heardBuffer).store(nullptr, std::memory_order_release);
    player.lockRegion1 = nullptr;
    player.lockRegion2 = nullptr;
    watch.away = 1;
    // The song has stood since the device last took sound, so the silent
    // stretch renders from then, and the song keeps the time it would
    // have sounded at.
    const bool recent = watch.moves != 0 && now - watch.lastMoveUs <= 2 * kStalledDeviceUs;
    watch.silentSinceUs = recent ? watch.lastMoveUs : now;
    watch.silentFrames = 0;
    watch.nextAttemptUs = now;
    Shared(watch.changes).store(watch.changes + 1, std::memory_order_release);
}

// The song up to now, at the pace of real time.
void RenderSilentTime(PlayerState& player, uint64_t now) {
    DeviceWatch& watch = player.watch;
    if (now < watch.silentSinceUs) return;
    const uint64_t due = (now - watch.silentSinceUs) * kStreamFormat.samplesPerSec / 1000000;
    const uint64_t frames = std::min(due - watch.silentFrames, kMostSilentFrames);
    watch.silentFrames = due;
    RenderAndRecord(player, uint32_t(frames));
    PublishHeardAnchor(player.heard, player.writeOffset);
}

// One try: what the lost device left is released, and a device set up anew
// as PlayerInit sets one up. Runs on a thread of its own, since either may
// wait for the system.
uint32_t ReopenAttempt(void* parameter) {
    PlayerState& player = *static_cast<PlayerState*>(parameter);
    ReleaseSoundObjects(player);
    const bool opened = SetUpSoundDevice(player, player.window) > 0;
    Shared(player.watch.attemptResult).store(opened ? kAttemptOpened : kAttemptFailed, std::memory_order_release);
    return 0;
}

// True when an attempt has ended with a device open; the attempt's thread
// is then over.
bool TakeAttemptResult(DeviceWatch& watch) {
    if (watch.attempt == nullptr) return false;
    const uint32_t result = Shared(watch.attemptResult).load(std::memory_order_acquire);
    if (result == kAttemptRunning || !WaitForThread(watch.attempt, kAttemptEndMs)) return false;
    watch.attempt = nullptr;
    return result == kAttemptOpened;
}

// The reopened ring plays the silence of its set-up from its start: the song
// goes on behind where its cursor stands now, and is heard one turn later.
void PlayOnReopenedDevice(PlayerState& player, uint64_t now) {
    DeviceWatch& watch = player.watch;
    uint32_t cursor = 0;
    if (player.streamBuffer->GetCurrentPosition(&cursor, nullptr) != kDeviceOk) cursor = 0;
    player.playCursor = cursor;
    player.writeOffset = cursor & (kStreamBytes - 1) & kAlignMask;
    watch.away = 0;
    watch.lastCursor = cursor;
    watch.lastMoveUs = now;
    watch.moves = 0;
    watch.stillPasses = 0;
    PublishHeardAnchor(player.heard, player.writeOffset);
    Shared(player.heardBuffer).store(player.streamBuffer, std::memory_order_release);
    Shared(watch.changes).store(watch.changes + 1, std::memory_order_release);
}

// A pass while the device is away: the song clock, a device that an attempt
// has opened, or the next attempt when one is due.
void PassWhileAway(PlayerState& player, uint64_t now) {
    RenderSilentTime(player, now);
    DeviceWatch& watch = player.watch;
    if (TakeAttemptResult(watch)) {
        PlayOnReopenedDevice(player, now);
        return;
    }
    if (watch.attempt != nullptr || now < watch.nextAttemptUs || StopRequested(player)) return;
    watch.nextAttemptUs = now + kReopenIntervalUs;
    Shared(watch.attemptResult).store(kAttemptRunning, std::memory_order_relaxed);
    uint32_t threadId;  // not needed
    watch.attempt = CreateThread(ReopenAttempt, &player, &threadId);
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

bool FeederPass(PlayerState& player, uint32_t soundMode, void (*sleepMs)(uint32_t), uint64_t (*nowUs)()) {
    if (StopRequested(player)) return false;
    sleepMs(kFeederSleepMs);

    if (soundMode == 0) {
        RenderAndRecord(player, kSilentPassFrames);
        return true;
    }
    const uint64_t now = nowUs();
    if (player.watch.away != 0) {
        PassWhileAway(player, now);
        return true;
    }
    uint32_t byteCount = 0;
    if (!LockPlayedSpan(player, &byteCount, now)) {
        GiveUpDevice(player, now);
        PassWhileAway(player, now);
        return true;
    }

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

void EndReopenAttempt(PlayerState& player) {
    if (player.watch.attempt == nullptr) return;
    while (!WaitForThread(player.watch.attempt, kAttemptEndMs)) {
    }
    player.watch.attempt = nullptr;
}

uint32_t FeederThread(void*) {
    while (FeederPass(playerState, soundAvailable, SleepMs)) {
    }
    // An attempt that is still opening a device may be waiting for the
    // system; if that outlasts PlayerClose's wait, the release below falls
    // to this thread.
    EndReopenAttempt(playerState);
    // PlayerClose gave up waiting: the device objects are this thread's to
    // release, now that nothing uses them any more.
    std::atomic_ref<uint32_t> closeState(playerState.closeState);
    if (closeState.exchange(kFeederEnded, std::memory_order_acq_rel) == kReleaseOnExit)
        ReleaseSoundObjects(playerState);
    return 0;
}

int32_t OpenSoundOutput(PlayerState& player, void* window) {
    const SoundBackend& backend = CurrentSoundBackend();
    player.window = window;
    soundLibrary = backend.openLibrary();
    if (soundLibrary == nullptr) return 0;
    createDevice = backend.findFactory(soundLibrary);
    if (createDevice == nullptr) return 0;
    const int32_t result = SetUpSoundDevice(player, window);
    if (result > 0) {
        player.heardBuffer = player.streamBuffer;
        soundAvailable = 1;
    }
    return result;
}

int32_t SetUpSoundDevice(PlayerState& player, void* window) {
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
