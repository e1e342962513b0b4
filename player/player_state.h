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

// The feeder's watch over a device that should be consuming, and what it
// does while the device is away: the song goes on in silence at the pace of
// real time, and now and then a thread of its own tries to open a device
// again, since opening one may take long.
struct DeviceWatch {
    uint32_t lastCursor;       // the play cursor at the latest pass that read one
    uint32_t moves;            // passes that found it moved since the device was opened, up to 2
    uint32_t stillPasses;      // passes in a row that found it where it was
    uint64_t lastMoveUs;       // when a pass last found it moved
    uint32_t away;             // 1 while the device is away; feeder only
    uint64_t silentSinceUs;    // the time from which the silent stretch renders
    uint64_t silentFrames;     // frames rendered since then
    uint64_t nextAttemptUs;    // no reopen attempt starts before this
    Thread* attempt;           // the reopen attempt under way; null when none
    uint32_t attemptResult;    // kAttemptRunning, kAttemptFailed or kAttemptOpened; the attempt writes it last
    uint32_t changes;          // losses and returns since PlayerInit, odd while away; feeder writes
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
    WaveFormat streamFormat;
    SongState song;
    MixFrame mixBuffer[kMixBufferFrames];

    uint32_t renderBusy;         // 1 while the feeder renders; PlayerStart waits for 0
    uint32_t closeState;         // hand-over of the device release, see PlayerClose
    uint32_t heardFromDevice;    // 1 from a sound set-up until PlayerClose; control thread only
    HeardRecord heard;
    SoundBuffer* heardBuffer;    // the ring whose cursor tells what is heard; null while the device is away
    void* window;                // PlayerInit's window, for a device opened again
    DeviceWatch watch;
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

// A device whose play cursor stands this long while it should be playing
// has stopped consuming: far longer than the device's own buffering (93 ms
// with SDL) lets the cursor stand.
constexpr uint64_t kStalledDeviceUs = 250000;
// Reopen attempts start at most this often.
constexpr uint64_t kReopenIntervalUs = 1000000;

// DeviceWatch::attemptResult.
constexpr uint32_t kAttemptRunning = 0;
constexpr uint32_t kAttemptFailed = 1;
constexpr uint32_t kAttemptOpened = 2;

// One pass of the feeder thread: sleeps, then renders exactly what the device
// has played since the previous pass into the ring behind the play cursor (in
// silent mode, 2048 frames that go nowhere). A device that has gone away
// (reported so, lost beyond Restore, or with a cursor that stands for
// kStalledDeviceUs) is given up: from then on each pass renders the frames of
// the time that has passed, and starts a reopen attempt at most every
// kReopenIntervalUs; the first pass after one has opened a device plays on
// it. Returns false, before sleeping, once stopRequest is raised. nowUs is
// a monotonic clock.
bool FeederPass(PlayerState& player, uint32_t soundMode, void (*sleepMs)(uint32_t),
                uint64_t (*nowUs)() = MonotonicMicroseconds);

// Waits for a reopen attempt that is still under way, after the last pass;
// a device that it opened stays in the block for the release.
void EndReopenAttempt(PlayerState& player);

// The body of the feeder thread: passes on playerState until a stop request.
uint32_t FeederThread(void* parameter);

// Device set-up for PlayerInit: 1 sound, 0 silent mode, -1 failure (the
// objects made so far are released again).
int32_t OpenSoundOutput(PlayerState& player, void* window);

// The set-up's steps from the device factory on, with the factory that
// OpenSoundOutput found: 1 sound, 0 no device, -1 failure (released again).
int32_t SetUpSoundDevice(PlayerState& player, void* window);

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

// The position and sync value heard now, for a player with a sound device:
// from the device's cursor; while the device is away, from the song clock,
// one ring turn behind the position rendered, where the ring would be
// playing. Any thread, never waits.
void HeardNow(const PlayerState& player, uint16_t* position, uint8_t* sync);

}  // namespace vuq
