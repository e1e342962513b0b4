// The sound device layer: a looping stream buffer behind a narrow interface.
//
// The feeder thread sees only these two object kinds and their results. The
// real backends open their sound library at run time: DirectSound on Windows
// (device_dsound_win32.cpp), SDL2 elsewhere (device_sdl.cpp). Tests put a
// scripted fake in their place.
#pragma once

#include <cstdint>

namespace vuq {

// Results of the device operations.
constexpr int32_t kDeviceOk = 0;
constexpr int32_t kDeviceFailed = int32_t(0x80004005);
// The buffer lost its memory or its hold on the device; Restore may bring
// it back.
constexpr int32_t kBufferLost = int32_t(0x88780096);
// The device itself has gone away (unplugged, its sound server ended): only
// a device opened afresh plays again.
constexpr int32_t kDeviceGone = int32_t(0x88780078);

// Arguments.
constexpr uint32_t kExclusiveLevel = 3;            // SetCooperativeLevel
constexpr uint32_t kPrimaryBufferFlag = 0x1;       // BufferDescription::flags
constexpr uint32_t kStreamBufferFlags = 0x18000;   // global focus, precise play cursor
constexpr uint32_t kLockEntireBuffer = 0x2;        // Lock
constexpr uint32_t kPlayLooping = 0x1;             // Play
constexpr uint32_t kStreamBytes = 65536;           // the ring: 16384 frames, 371.5 ms

// The stream format, as handed to SetFormat.
struct WaveFormat {
    uint16_t formatTag;       // 1: linear PCM
    uint16_t channels;
    uint32_t samplesPerSec;
    uint32_t avgBytesPerSec;
    uint16_t blockAlign;      // bytes per frame
    uint16_t bitsPerSample;
    uint16_t extraSize;       // bytes of format-specific data that follow; none
};

constexpr WaveFormat kStreamFormat = {1, 2, 44100, 176400, 4, 16, 0};

struct BufferDescription {
    uint32_t size;            // 20: these five fields
    uint32_t flags;
    uint32_t bufferBytes;     // 0 for the primary buffer
    uint32_t reserved;
    const WaveFormat* format; // null for the primary buffer
};

// A device buffer. The stream buffer is a ring that the device plays in an
// endless loop; the primary buffer only carries the output format.
//
// All calls come from one thread at a time (set-up on the control thread,
// then the feeder thread alone; a device opened again after a loss is set
// up on a thread of its own and then handed to the feeder), except
// HeardCursor.
class SoundBuffer {
public:
    virtual int32_t SetFormat(const WaveFormat& format) = 0;
    // One or two writable regions covering byteCount bytes from offset on; the
    // second, when the span wraps, begins at the start of the ring. With
    // kLockEntireBuffer the whole ring is returned and byteCount is ignored.
    virtual int32_t Lock(uint32_t offset, uint32_t byteCount, uint8_t** region1, uint32_t* length1,
                         uint8_t** region2, uint32_t* length2, uint32_t flags) = 0;
    virtual int32_t Unlock(uint8_t* region1, uint32_t length1, uint8_t* region2, uint32_t length2) = 0;
    virtual int32_t Play(uint32_t reserved, uint32_t priority, uint32_t flags) = 0;
    // The play cursor in bytes from the start of the ring; writeCursor may be
    // null. kBufferLost or kDeviceGone when the device has gone away.
    virtual int32_t GetCurrentPosition(uint32_t* playCursor, uint32_t* writeCursor) = 0;
    // Tries to get a lost buffer back, at once and without waiting for the
    // device; kDeviceOk when it is back.
    virtual int32_t Restore() = 0;
    // May wait for the device (for its sound thread to end, say).
    virtual void Release() = 0;
    // The play cursor as last advanced by the device, for the position as
    // heard: callable from any thread, never blocks, asks the device nothing.
    // The object stays readable after Release (it then tells the last
    // cursor), since another thread may call this just as the feeder gives
    // a lost device up.
    virtual uint32_t HeardCursor() = 0;

protected:
    ~SoundBuffer() = default;
};

class SoundDevice {
public:
    virtual int32_t SetCooperativeLevel(void* window, uint32_t level) = 0;
    virtual int32_t CreateSoundBuffer(const BufferDescription& description, SoundBuffer** buffer,
                                      void* outer) = 0;
    virtual void Release() = 0;

protected:
    ~SoundDevice() = default;
};

// The factory that the sound library provides: a null device identifier
// picks the default device.
using CreateDeviceFunction = int32_t (*)(const void* deviceId, SoundDevice** device, void* outer);

// How the player reaches a sound library: open it (null: none to be had) and
// find the device factory in it (null: silent mode). The library is never
// closed again.
struct SoundBackend {
    void* (*openLibrary)();
    CreateDeviceFunction (*findFactory)(void* library);
};

// The platform's own backend, the default: DirectSound on Windows, SDL2
// elsewhere.
#ifdef _WIN32
extern const SoundBackend kDirectSoundBackend;
inline const SoundBackend& kSystemBackend = kDirectSoundBackend;
#else
extern const SoundBackend kSdlBackend;
inline const SoundBackend& kSystemBackend = kSdlBackend;
#endif

// The backend that PlayerInit uses; tests put their own in place. Null
// restores the default.
void SetSoundBackend(const SoundBackend* backend);
const SoundBackend& CurrentSoundBackend();

// After PlayerInit: true when it went on without a sound device (silent
// mode: the song clock runs, nothing is heard), until PlayerClose. Control
// thread.
bool PlayingSilently();

// After PlayerInit with a sound device: how many times the device has gone
// away or come back since, so that the count is odd while it is away. Any
// thread, never waits.
uint32_t SoundDeviceChanges();

}  // namespace vuq
