// The SDL2 backend of the sound device layer.
//
// SDL is opened at run time, so the player runs (silently) where it is
// missing, and builds without SDL's development files (sdl_audio.h declares
// what it calls). Its own choice of driver applies (SDL_AUDIODRIVER). The
// sound libraries under it stay quiet on standard error unless
// VUQ_SOUND_MESSAGES is set (see QuietSoundLibraries). The 65536-byte
// ring lives here; SDL's audio callback plays from it at the play cursor and
// advances the cursor.
//
// A device that SDL has lost (its sound server ended, it was unplugged: the
// device its removal event names) SDL marks as stopped, though it goes on
// calling the callback; the stream then reports kDeviceGone and can only
// be released. A device opened again after that starts SDL's audio anew,
// since SDL's drivers may hold on to the server they lost.
//
// The callback runs on SDL's audio thread. It never blocks, never allocates
// and never calls into the player: it copies bytes out of the ring and
// publishes the new cursor. The ring's bytes cross threads without a lock:
// the feeder writes only behind the cursor, and the two sides order their
// accesses through the cursor (released by the callback after it has read,
// acquired by GetCurrentPosition before the feeder writes) and the write
// counter (released by Unlock, acquired by the callback before it reads).
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "player/sdl_audio.h"
#include "player/sound_device.h"

namespace vuq {

namespace {

struct SdlEntries {
    sdl::InitSubSystem initSubSystem;
    sdl::QuitSubSystem quitSubSystem;
    sdl::OpenAudioDevice openAudioDevice;
    sdl::CloseAudioDevice closeAudioDevice;
    sdl::PauseAudioDevice pauseAudioDevice;
    sdl::GetAudioDeviceStatus getAudioDeviceStatus;
};

SdlEntries entries;

// 4096 frames: 93 ms, the device's own buffering on top of the ring. Some
// drivers (PulseAudio's among them) buffer no more than one such piece, so
// that a callback that comes late by more than a piece's time leaves a gap
// of silence in the sound; on a busy machine 23 ms pieces did.
constexpr uint16_t kDeviceBufferFrames = 4096;

struct Ring {
    uint8_t bytes[kStreamBytes];
    uint32_t cursor;   // play cursor in bytes; stored by the callback only
    uint32_t written;  // counts the Unlocks
};

Ring ring;
sdl::AudioDeviceId audioDevice;  // 0 while none is open; feeder thread after the set-up

std::atomic_ref<uint32_t> Cursor() { return std::atomic_ref<uint32_t>(ring.cursor); }
std::atomic_ref<uint32_t> Written() { return std::atomic_ref<uint32_t>(ring.written); }

void PlayFromRing(void*, uint8_t* stream, int length) {
    Written().load(std::memory_order_acquire);
    uint32_t at = Cursor().load(std::memory_order_relaxed);
    auto left = uint32_t(length);
    while (left != 0) {
        const uint32_t piece = std::min(left, kStreamBytes - at);
        std::memcpy(stream, ring.bytes + at, piece);
        stream += piece;
        left -= piece;
        at = (at + piece) & (kStreamBytes - 1);
    }
    Cursor().store(at, std::memory_order_release);
}

sdl::AudioDeviceId OpenAudio() {
    sdl::AudioSpec wanted{};
    wanted.freq = 44100;
    wanted.format = sdl::kAudioS16Lsb;
    wanted.channels = 2;
    wanted.samples = kDeviceBufferFrames;
    wanted.callback = PlayFromRing;
    sdl::AudioSpec obtained{};
    // No allowed changes: SDL converts for the hardware, the ring's bytes
    // are what it gets.
    return entries.openAudioDevice(nullptr, 0, &wanted, &obtained, 0);
}

bool DeviceGone() {
    return audioDevice == 0 || entries.getAudioDeviceStatus(audioDevice) == sdl::kAudioStopped;
}

bool IsStreamFormat(const WaveFormat& f) {
    return f.formatTag == kStreamFormat.formatTag && f.channels == kStreamFormat.channels &&
           f.samplesPerSec == kStreamFormat.samplesPerSec && f.bitsPerSample == kStreamFormat.bitsPerSample &&
           f.blockAlign == kStreamFormat.blockAlign;
}

class SdlPrimaryBuffer final : public SoundBuffer {
public:
    int32_t SetFormat(const WaveFormat& format) override {
        return IsStreamFormat(format) ? kDeviceOk : kDeviceFailed;
    }
    int32_t Lock(uint32_t, uint32_t, uint8_t**, uint32_t*, uint8_t**, uint32_t*, uint32_t) override {
        return kDeviceFailed;
    }
    int32_t Unlock(uint8_t*, uint32_t, uint8_t*, uint32_t) override { return kDeviceFailed; }
    int32_t Play(uint32_t, uint32_t, uint32_t) override { return kDeviceFailed; }
    int32_t GetCurrentPosition(uint32_t*, uint32_t*) override { return kDeviceFailed; }
    int32_t Restore() override { return kDeviceOk; }
    void Release() override {}
    uint32_t HeardCursor() override { return 0; }
};

class SdlStreamBuffer final : public SoundBuffer {
public:
    int32_t SetFormat(const WaveFormat& format) override {
        return IsStreamFormat(format) ? kDeviceOk : kDeviceFailed;
    }

    int32_t Lock(uint32_t offset, uint32_t byteCount, uint8_t** region1, uint32_t* length1, uint8_t** region2,
                 uint32_t* length2, uint32_t flags) override {
        if (DeviceGone()) return kDeviceGone;
        if ((flags & kLockEntireBuffer) != 0) {
            offset = 0;
            byteCount = kStreamBytes;
        }
        offset &= kStreamBytes - 1;
        byteCount = std::min(byteCount, kStreamBytes);
        const uint32_t first = std::min(byteCount, kStreamBytes - offset);
        *region1 = ring.bytes + offset;
        *length1 = first;
        *region2 = byteCount > first ? ring.bytes : nullptr;
        *length2 = byteCount - first;
        return kDeviceOk;
    }

    int32_t Unlock(uint8_t*, uint32_t, uint8_t*, uint32_t) override {
        Written().fetch_add(1, std::memory_order_release);
        return kDeviceOk;
    }

    int32_t Play(uint32_t, uint32_t, uint32_t) override {
        if (DeviceGone()) return kDeviceGone;
        entries.pauseAudioDevice(audioDevice, 0);
        return kDeviceOk;
    }

    int32_t GetCurrentPosition(uint32_t* playCursor, uint32_t* writeCursor) override {
        if (DeviceGone()) return kDeviceGone;
        *playCursor = Cursor().load(std::memory_order_acquire);
        if (writeCursor != nullptr) *writeCursor = *playCursor;
        return kDeviceOk;
    }

    // Nothing to mend: a lost device stays lost.
    int32_t Restore() override { return DeviceGone() ? kDeviceGone : kDeviceOk; }

    // Closing waits for SDL's audio thread, up to one device buffer's time
    // (longer for a device that SDL has lost).
    void Release() override {
        if (audioDevice != 0) entries.closeAudioDevice(audioDevice);
        audioDevice = 0;
    }

    uint32_t HeardCursor() override { return Cursor().load(std::memory_order_acquire); }
};

SdlPrimaryBuffer primaryBuffer;
SdlStreamBuffer streamBuffer;

class SdlDevice final : public SoundDevice {
public:
    int32_t SetCooperativeLevel(void*, uint32_t) override { return kDeviceOk; }

    int32_t CreateSoundBuffer(const BufferDescription& description, SoundBuffer** buffer, void*) override {
        if ((description.flags & kPrimaryBufferFlag) != 0) {
            *buffer = &primaryBuffer;
            return kDeviceOk;
        }
        if (description.bufferBytes != kStreamBytes || description.format == nullptr ||
            !IsStreamFormat(*description.format))
            return kDeviceFailed;
        Cursor().store(0, std::memory_order_release);
        *buffer = &streamBuffer;
        return kDeviceOk;
    }

    void Release() override {
        if (audioDevice != 0) entries.closeAudioDevice(audioDevice);
        audioDevice = 0;
        entries.quitSubSystem(sdl::kInitAudio);
    }
};

SdlDevice device;

// No audio subsystem or no device to be had: the caller goes silent.
int32_t CreateSdlDevice(const void*, SoundDevice** result, void*) {
    if (entries.initSubSystem(sdl::kInitAudio) != 0) return kDeviceFailed;
    audioDevice = OpenAudio();
    if (audioDevice == 0) {
        entries.quitSubSystem(sdl::kInitAudio);
        return kDeviceFailed;
    }
    *result = &device;
    return kDeviceOk;
}

constexpr const char* kAlsaLibrary = "libasound.so.2";

void IgnoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

// Where there is no sound device, ALSA, which SDL tries after PulseAudio,
// writes a dozen lines about it to standard error ("ALSA lib pcm.c:2666:
// (snd_pcm_open_noupdate) Unknown PCM default"), although the player simply
// goes on silently. Its messages are dropped unless VUQ_SOUND_MESSAGES is set
// to anything but "" or "0". A process that had loaded ALSA before the player
// opened SDL keeps its own handler. ALSA, once loaded here, stays loaded
// like SDL.
void QuietSoundLibraries() {
    const char* wanted = std::getenv("VUQ_SOUND_MESSAGES");
    if (wanted != nullptr && *wanted != 0 && std::strcmp(wanted, "0") != 0) return;
    void* alsa = dlopen(kAlsaLibrary, RTLD_NOW | RTLD_LOCAL);
    if (alsa == nullptr) return;
    using ErrorHandler = void (*)(const char* file, int line, const char* function, int error, const char* format, ...);
    using SetErrorHandler = int (*)(ErrorHandler handler);
    auto setHandler = reinterpret_cast<SetErrorHandler>(dlsym(alsa, "snd_lib_error_set_handler"));
    if (setHandler != nullptr) setHandler(IgnoreAlsaMessage);
}

bool IsLoaded(const char* library) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) dlclose(handle);
    return handle != nullptr;
}

void* OpenSdl() {
    // SDL may bring ALSA in with it, so whose ALSA it is must be told first.
    const bool alsaWasLoaded = IsLoaded(kAlsaLibrary);
    void* library = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library != nullptr && !alsaWasLoaded) QuietSoundLibraries();
    return library;
}

template <typename Entry>
bool Find(void* library, const char* name, Entry* entry) {
    *entry = reinterpret_cast<Entry>(dlsym(library, name));
    return *entry != nullptr;
}

CreateDeviceFunction FindSdlFactory(void* library) {
    const bool found = Find(library, "SDL_InitSubSystem", &entries.initSubSystem) &&
                       Find(library, "SDL_QuitSubSystem", &entries.quitSubSystem) &&
                       Find(library, "SDL_OpenAudioDevice", &entries.openAudioDevice) &&
                       Find(library, "SDL_CloseAudioDevice", &entries.closeAudioDevice) &&
                       Find(library, "SDL_PauseAudioDevice", &entries.pauseAudioDevice) &&
                       Find(library, "SDL_GetAudioDeviceStatus", &entries.getAudioDeviceStatus);
    return found ? CreateSdlDevice : nullptr;
}

}  // namespace

const SoundBackend kSdlBackend = {OpenSdl, FindSdlFactory};

}  // namespace vuq
