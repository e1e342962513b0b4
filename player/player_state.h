// The one player block behind the C calling interface, and the feeder's pass.
//
// Plain data, cleared with one memset by PlayerInit. The fields that cross
// threads are plain integers accessed through std::atomic_ref.
#pragma once

#include <cstdint>

#include "player/sound_device.h"
#include "player/thread.h"
#include "engine/song_state.h"

namespace vuq {

// What was rendered where, for the position as heard: one entry per change of
// position or sync value, packed into one word so that a reader never sees a
// torn entry.
constexpr uint32_t kHeardEntries = 256;  // more than two ring turns of ticks at tempo 255

struct HeardRecord {
    uint64_t entries[kHeardEntries];  // frame (bits 32..63), order, row, sync (bits 16..23, 8..15, 0..7)
    uint64_t anchor;                  // frames rendered (bits 32..63) and writeOffset (bits 0..31) after a pass
    uint32_t entryCount;              // entries written so far; the newest is entryCount - 1
    uint32_t renderedFrames;          // feeder thread only
    uint32_t lastEntry;               // position and sync of the newest entry; feeder thread only
};

struct PlayerState {
    SoundBuffer* streamBuffer;   // the looping ring; null when there is none
    SoundBuffer* primaryBuffer;  // carries the output format only
    SoundDevice* device;
    uint32_t stopRequest;        // raised by PlayerClose; read at the start of every pass
    Thread* feederThread;
    uint8_t* lockRegion1;
    uint32_t lockLength1;
    uint8_t* lockRegion2;        // null unless the locked span wraps
    uint32_t lockLength2;
    uint32_t playCursor;         // bytes from the start of the ring, as last read
    uint32_t writeOffset;        // where the next Lock starts; a multiple of 32
    uint32_t feederThreadId;
    WaveFormat streamFormat;
    SongState song;
    MixFrame mixBuffer[kMixBufferFrames];

    uint32_t renderBusy;         // 1 while the feeder renders; PlayerStart waits for 0
    uint32_t closeState;         // hand-over of the device release, see PlayerClose
    uint32_t heardFromDevice;    // 1 from a sound set-up until PlayerClose; control thread only
    HeardRecord heard;
};

// The block and the player-wide variables beside it.
extern PlayerState playerState;
extern void* soundLibrary;                  // never closed
extern CreateDeviceFunction createDevice;   // the library's device factory
extern uint32_t soundAvailable;             // 1: the ring plays; 0: silent mode
// The song of the calling interface: set only by PlayerInit and PlayerLoad,
// to the state block's own song, so that it never points at a state that a
// caller's LoadModule filled and then let go. Null before the first of them.
extern SongState* songState;

// Clears the block and the variables beside it, for a fresh load.
void ResetPlayerBlock();

// closeState: the feeder thread has ended, or PlayerClose stopped waiting
// and left the device release to it.
constexpr uint32_t kFeederEnded = 1;
constexpr uint32_t kReleaseOnExit = 2;

constexpr uint32_t kFeederSleepMs = 25;
constexpr uint32_t kSilentPassFrames = 2048;

// One pass of the feeder thread: sleeps, then renders exactly what the device
// has played since the previous pass into the ring behind the play cursor (in
// silent mode, 2048 frames that go nowhere). Returns false, before sleeping,
// once stopRequest is raised.
bool FeederPass(PlayerState& player, uint32_t soundMode, void (*sleepMs)(uint32_t));

// The body of the feeder thread: passes on playerState until a stop request.
uint32_t FeederThread(void* parameter);

// Device set-up for PlayerInit: 1 sound, 0 silent mode, -1 failure (the
// objects made so far are released again).
int32_t OpenSoundOutput(PlayerState& player, void* window);

// Releases the stream buffer, the primary buffer and the device, those that
// exist, and clears their pointers.
void ReleaseSoundObjects(PlayerState& player);

// The feeder's render step: frameCount frames into the mix buffer, in
// tick-sized pieces so that every change of position is recorded with the
// frame at which it was rendered. Raises renderBusy around the work.
void RenderAndRecord(PlayerState& player, uint32_t frameCount);

// Notes the position and sync value that hold from the given frame on, when
// they differ from the newest entry; feeder thread only.
void RecordHeard(HeardRecord& heard, const SongState& song, uint32_t frame);

// Publishes the frames rendered and the write offset after a pass.
void PublishHeardAnchor(HeardRecord& heard, uint32_t writeOffset);

// The newest of the first `count` entries written that holds at `frame`; the
// oldest kept when none does. Any thread.
uint64_t HeardEntryAt(const HeardRecord& heard, uint32_t count, uint32_t frame);

// The order and row (high and low byte) and the sync value of the frame that
// the ring plays at playCursor, from the record of the latest passes.
void HeardAt(const PlayerState& player, uint32_t playCursor, uint16_t* position, uint8_t* sync);

}  // namespace vuq
