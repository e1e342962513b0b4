/*
 * Stands in for a sound device, so that code written against SoundDevice and SoundBuffer can run
 * without hardware. UseFakeSound builds a fresh FakeSound, points the file-wide `fake` at it and
 * installs a backend, which hands out one shared device; that device hands out the primary buffer
 * or the stream. The fakes count calls and log releases through `fake`, and read failAt there to
 * decide which step to refuse, so UseFakeSound must run before the backend is used.
 */
#include "support/fake_device.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

namespace vuq::test {

namespace {

int32_t Next(std::deque<int32_t>& script) {
    if (script.empty()) return kDeviceOk;
    const int32_t result = script.front();
    script.pop_front();
    return result;
}

}  // namespace

// The call is logged even when it then fails. A lock of the entire buffer takes its result from
// failLock and leaves lockScript alone, so the script covers only the other locks. On failure the
// four outputs stay untouched.
int32_t FakeStreamBuffer::Lock(uint32_t offset, uint32_t byteCount, uint8_t** region1, uint32_t* length1,
                               uint8_t** region2, uint32_t* length2, uint32_t flags) {
    locks.push_back({offset, byteCount, flags});
    const int32_t result = (flags & kLockEntireBuffer) != 0 ? failLock : Next(lockScript);
    if (result != kDeviceOk) return result;
    if ((flags & kLockEntireBuffer) != 0) {
        offset = 0;
        byteCount = kStreamBytes;
    }
    // Splits a range that runs past the end of the ring. With offset kStreamBytes - 100 and
    // byteCount 300, region1 gets the last 100 bytes and region2 the first 200. The offset must
    // not exceed kStreamBytes, or the unsigned subtraction wraps.
    const uint32_t first = std::min(byteCount, kStreamBytes - offset);
    *region1 = ring.data() + offset;
    *length1 = first;
    *region2 = byteCount > first ? ring.data() : nullptr;
    *length2 = byteCount - first;
    return kDeviceOk;
}

int32_t FakeStreamBuffer::Unlock(uint8_t*, uint32_t, uint8_t*, uint32_t) {
    ++unlocks;
    return failUnlock;
}

int32_t FakeStreamBuffer::Play(uint32_t, uint32_t, uint32_t) {
    ++plays;
    return failPlay;
}

int32_t FakeStreamBuffer::GetCurrentPosition(uint32_t* playCursor, uint32_t*) {
    // The flag goes up before the sleep, so another thread can wait for it and act while this call
    // is held. Clearing stallMs makes the stall happen once.
    if (stallMs != 0) {
        stalling = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(stallMs));
        stallMs = 0;
    }
    if (!positionScript.empty()) {
        // A failed step returns before the cursor or *playCursor changes; a successful one stays
        // in force after the script runs out.
        const Position next = positionScript.front();
        positionScript.pop_front();
        if (next.result != kDeviceOk) return next.result;
        cursor = next.cursor;
    }
    *playCursor = cursor;
    return kDeviceOk;
}

int32_t FakeStreamBuffer::Restore() {
    ++restores;
    return kDeviceOk;
}

namespace {

FakeSound* fake = nullptr;

}  // namespace

// Frees nothing. The test on `fake` lets a buffer made outside FakeSound be released without
// entering the log.
void FakeStreamBuffer::Release() {
    ++releases;
    if (fake != nullptr && this == &fake->stream) fake->releaseOrder.push_back("stream");
}

namespace {

class FakePrimaryBuffer final : public SoundBuffer {
public:
    int32_t SetFormat(const WaveFormat&) override {
        ++fake->formatsSet;
        return kDeviceFailed;  // refused: the set-up must go on regardless
    }
    int32_t Lock(uint32_t, uint32_t, uint8_t**, uint32_t*, uint8_t**, uint32_t*, uint32_t) override {
        return kDeviceFailed;
    }
    int32_t Unlock(uint8_t*, uint32_t, uint8_t*, uint32_t) override { return kDeviceFailed; }
    int32_t Play(uint32_t, uint32_t, uint32_t) override { return kDeviceFailed; }
    int32_t GetCurrentPosition(uint32_t*, uint32_t*) override { return kDeviceFailed; }
    int32_t Restore() override { return kDeviceOk; }
    void Release() override {
        ++fake->primaryReleases;
        fake->releaseOrder.push_back("primary");
    }
    uint32_t HeardCursor() override { return 0; }
};

class FakeDevice final : public SoundDevice {
public:
    int32_t SetCooperativeLevel(void*, uint32_t) override {
        return fake->failAt == FailAt::CooperativeLevel ? kDeviceFailed : kDeviceOk;
    }
    int32_t CreateSoundBuffer(const BufferDescription& description, SoundBuffer** buffer, void*) override {
        const bool primary = (description.flags & kPrimaryBufferFlag) != 0;
        if (fake->failAt == (primary ? FailAt::PrimaryBuffer : FailAt::StreamBuffer)) return kDeviceFailed;
        *buffer = primary ? static_cast<SoundBuffer*>(&primaryBuffer) : &fake->stream;
        return kDeviceOk;
    }
    void Release() override {
        ++fake->deviceReleases;
        fake->releaseOrder.push_back("device");
        fake->deviceReleasedBy = std::this_thread::get_id();
    }

    FakePrimaryBuffer primaryBuffer;
};

FakeDevice device;
int libraryHandle;

int32_t CreateFakeDevice(const void*, SoundDevice** result, void*) {
    if (fake->failAt == FailAt::Create) return kDeviceFailed;
    *result = &device;
    return kDeviceOk;
}

const SoundBackend kFakeBackend = {
    [] { return fake->failAt == FailAt::Library ? nullptr : static_cast<void*>(&libraryHandle); },
    [](void*) { return fake->failAt == FailAt::Factory ? nullptr : CreateDeviceFunction{CreateFakeDevice}; },
};

}  // namespace

FakeSound& UseFakeSound(FailAt failAt) {
    static std::unique_ptr<FakeSound> instance;
    // Destroys the previous FakeSound, so references from an earlier call dangle.
    instance = std::make_unique<FakeSound>();
    fake = instance.get();
    fake->failAt = failAt;
    // The stream never looks at failAt, so its three failures are copied into its own fields.
    fake->stream.failLock = failAt == FailAt::Lock ? kDeviceFailed : kDeviceOk;
    fake->stream.failUnlock = failAt == FailAt::Unlock ? kDeviceFailed : kDeviceOk;
    fake->stream.failPlay = failAt == FailAt::Play ? kDeviceFailed : kDeviceOk;
    SetSoundBackend(&kFakeBackend);
    return *fake;
}

}  // namespace vuq::test
