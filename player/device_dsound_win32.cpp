// The DirectSound backend of the sound device layer, the Windows default.
//
// DSOUND.DLL is loaded at run time, so that a machine without it plays in
// silent mode. The layer's objects are thin static wrappers around the
// library's IDirectSound and IDirectSoundBuffer: every call goes straight
// through, with these translations:
//
// - Results: DirectSound reports some successes with non-zero codes; every
//   success is kDeviceOk here, every failure keeps its own code (so a lost
//   buffer stays kBufferLost), except the codes of a device that has gone
//   away (no driver any more, an audio endpoint invalidated), which are all
//   kDeviceGone.
// - Buffer descriptions: the five-field record is handed over with the size
//   that this build gives it (24 bytes on 64-bit Windows, where the format
//   pointer takes 8), which is how DirectSound recognises that form.
// - A null window: a console program may have no foreground window, and
//   DirectSound refuses a cooperative level without one. The console's own
//   window stands in for it, or else the desktop's; so too for a window
//   that has been closed by the time a lost device is opened again.
// - An empty lock: DirectSound refuses a lock of 0 bytes; here it succeeds
//   with no regions, since a pass that found less than 32 bytes played has
//   nothing to write.
// - The heard cursor: only the feeder thread calls the stream buffer, so the
//   cursor that its latest pass read is kept with the time of the reading,
//   and other threads move it on by the time since then, at the stream's
//   176400 bytes per second (by at most one pass's worth).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

#include <atomic>

#include "player/sound_device.h"

namespace vuq {

namespace {

using DirectSoundCreateFunction = decltype(&DirectSoundCreate);

DirectSoundCreateFunction directSoundCreate;

constexpr HRESULT kEndpointInvalidated = HRESULT(0x88890004);  // AUDCLNT_E_DEVICE_INVALIDATED

int32_t Result(HRESULT result) {
    if (SUCCEEDED(result)) return kDeviceOk;
    if (result == DSERR_NODRIVER || result == kEndpointInvalidated) return kDeviceGone;
    return int32_t(result);
}

WAVEFORMATEX ToWaveFormatEx(const WaveFormat& format) {
    WAVEFORMATEX result{};
    result.wFormatTag = format.formatTag;
    result.nChannels = format.channels;
    result.nSamplesPerSec = format.samplesPerSec;
    result.nAvgBytesPerSec = format.avgBytesPerSec;
    result.nBlockAlign = format.blockAlign;
    result.wBitsPerSample = format.bitsPerSample;
    result.cbSize = format.extraSize;
    return result;
}

class DirectSoundBuffer final : public SoundBuffer {
public:
    // Takes over one reference to the library's buffer.
    void Attach(IDirectSoundBuffer* buffer) {
        buffer_ = buffer;
        Reading().store(0, std::memory_order_relaxed);
    }

    int32_t SetFormat(const WaveFormat& format) override {
        WAVEFORMATEX wave = ToWaveFormatEx(format);
        return Result(buffer_->SetFormat(&wave));
    }

    int32_t Lock(uint32_t offset, uint32_t byteCount, uint8_t** region1, uint32_t* length1, uint8_t** region2,
                 uint32_t* length2, uint32_t flags) override {
        if (byteCount == 0 && (flags & kLockEntireBuffer) == 0) {
            *region1 = *region2 = nullptr;
            *length1 = *length2 = 0;
            return kDeviceOk;
        }
        void* first = nullptr;
        void* second = nullptr;
        DWORD firstLength = 0, secondLength = 0;
        const HRESULT result =
            buffer_->Lock(offset, byteCount, &first, &firstLength, &second, &secondLength, flags);
        *region1 = static_cast<uint8_t*>(first);
        *length1 = firstLength;
        *region2 = static_cast<uint8_t*>(second);
        *length2 = secondLength;
        return Result(result);
    }

    int32_t Unlock(uint8_t* region1, uint32_t length1, uint8_t* region2, uint32_t length2) override {
        return Result(buffer_->Unlock(region1, length1, region2, length2));
    }

    int32_t Play(uint32_t reserved, uint32_t priority, uint32_t flags) override {
        return Result(buffer_->Play(reserved, priority, flags));
    }

    int32_t GetCurrentPosition(uint32_t* playCursor, uint32_t* writeCursor) override {
        DWORD play = 0, write = 0;
        const HRESULT result = buffer_->GetCurrentPosition(&play, writeCursor != nullptr ? &write : nullptr);
        if (FAILED(result)) return Result(result);
        *playCursor = play;
        if (writeCursor != nullptr) *writeCursor = write;
        Reading().store((uint64_t(Now()) << 16) | (play & (kStreamBytes - 1)), std::memory_order_release);
        return kDeviceOk;
    }

    int32_t Restore() override { return Result(buffer_->Restore()); }

    void Release() override {
        if (buffer_ != nullptr) buffer_->Release();
        buffer_ = nullptr;
    }

    uint32_t HeardCursor() override {
        const uint64_t reading = Reading().load(std::memory_order_acquire);
        if (reading == 0) return 0;  // no pass has read the cursor yet
        const uint64_t then = reading >> 16;
        const uint64_t now = Now();
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        uint64_t ahead = now > then ? (now - then) * kStreamBytesPerSecond / uint64_t(frequency.QuadPart) : 0;
        if (ahead > kMostAhead) ahead = kMostAhead;
        return (uint32_t(reading) + uint32_t(ahead)) & (kStreamBytes - 1) & ~uint32_t(3);
    }

private:
    static constexpr uint64_t kStreamBytesPerSecond = 176400;
    static constexpr uint64_t kMostAhead = 8192;  // a little more than one 25 ms pass

    // The performance counter, in 48 bits: time enough for years of play.
    static uint64_t Now() {
        LARGE_INTEGER counter;
        QueryPerformanceCounter(&counter);
        return uint64_t(counter.QuadPart) & ((uint64_t(1) << 48) - 1);
    }
    std::atomic_ref<uint64_t> Reading() { return std::atomic_ref<uint64_t>(reading_); }

    IDirectSoundBuffer* buffer_ = nullptr;
    // The feeder's latest play cursor (bits 0..15) and when it was read
    // (bits 16..63, performance counter ticks).
    alignas(8) uint64_t reading_ = 0;
};

DirectSoundBuffer primaryBuffer;
DirectSoundBuffer streamBuffer;

class DirectSoundDevice final : public SoundDevice {
public:
    void Attach(IDirectSound* device) { device_ = device; }

    int32_t SetCooperativeLevel(void* window, uint32_t level) override {
        HWND handle = static_cast<HWND>(window);
        if (handle == nullptr || !IsWindow(handle)) handle = GetConsoleWindow();
        if (handle == nullptr) handle = GetDesktopWindow();
        return Result(device_->SetCooperativeLevel(handle, level));
    }

    int32_t CreateSoundBuffer(const BufferDescription& description, SoundBuffer** buffer, void* outer) override {
        const bool primary = (description.flags & kPrimaryBufferFlag) != 0;
        WAVEFORMATEX wave{};
        DSBUFFERDESC1 record{};
        record.dwSize = sizeof record;
        record.dwFlags = description.flags;
        record.dwBufferBytes = description.bufferBytes;
        record.dwReserved = description.reserved;
        if (description.format != nullptr) {
            wave = ToWaveFormatEx(*description.format);
            record.lpwfxFormat = &wave;
        }
        IDirectSoundBuffer* made = nullptr;
        const HRESULT result = device_->CreateSoundBuffer(reinterpret_cast<const DSBUFFERDESC*>(&record), &made,
                                                          static_cast<IUnknown*>(outer));
        if (FAILED(result) || made == nullptr) return FAILED(result) ? Result(result) : kDeviceFailed;
        DirectSoundBuffer& wrapper = primary ? primaryBuffer : streamBuffer;
        wrapper.Attach(made);
        *buffer = &wrapper;
        return kDeviceOk;
    }

    void Release() override {
        if (device_ != nullptr) device_->Release();
        device_ = nullptr;
    }

private:
    IDirectSound* device_ = nullptr;
};

DirectSoundDevice device;

int32_t CreateDirectSoundDevice(const void* deviceId, SoundDevice** result, void* outer) {
    IDirectSound* made = nullptr;
    const HRESULT created =
        directSoundCreate(static_cast<const GUID*>(deviceId), &made, static_cast<IUnknown*>(outer));
    if (FAILED(created) || made == nullptr) return FAILED(created) ? Result(created) : kDeviceFailed;
    device.Attach(made);
    *result = &device;
    return kDeviceOk;
}

void* OpenDirectSound() { return LoadLibraryA("DSOUND.DLL"); }

CreateDeviceFunction FindDirectSoundFactory(void* library) {
    directSoundCreate = reinterpret_cast<DirectSoundCreateFunction>(
        reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), "DirectSoundCreate")));
    return directSoundCreate != nullptr ? CreateDirectSoundDevice : nullptr;
}

}  // namespace

const SoundBackend kDirectSoundBackend = {OpenDirectSound, FindDirectSoundFactory};

}  // namespace vuq
