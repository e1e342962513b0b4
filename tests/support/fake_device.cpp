/*
 * Stands in for the system's sound library, so that device set-up and feeder code can run with
 * chosen failures and a scripted or self-running play cursor. UseFakeSound must come first: it
 * builds the shared FakeSound, points `fake` at it and installs the backend table. Set-up then
 * passes through library, factory, device creation and buffer creation, where each stage compares
 * its own step with `failAt`. Counters and release order gather in the same FakeSound for the test
 * to read.
 */
#include "support/fake_device.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

namespace vuq::test {

namespace {

// An empty script means success, so a test lists results only up to the last one that matters.
int32_t Next(std::deque<int32_t>& script) {
    if (script.empty()) return kDeviceOk;
    const int32_t result = script.front();
    script.pop_front();
    return result;
}

int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Leaves `live`, the scripts, the lock log and the counters alone, so they carry on across a
// device being opened again.
void FakeStreamBuffer::Renew() {
    halted = false;
    gone = false;
    playedSinceUs_ = -1;
    liveCursor_ = 0;
}

uint32_t FakeStreamBuffer::LiveCursor() {
    const int64_t since = playedSinceUs_;
    if (halted || since < 0) return liveCursor_;
    // The first buffer is taken at once.
    const auto played = uint64_t(NowUs() - since) * 176400 / 1000000;
    // Rounds up to the next whole step: 50000 us give 8820 bytes, two full steps of 4096, so the
    // cursor is 12288 before the wrap at kStreamBytes.
    liveCursor_ = uint32_t((played / 4096 + 1) * 4096 % kStreamBytes);
    return liveCursor_;
}

// Reads the stored live cursor without moving it on, so it matches what GetCurrentPosition last
// reported.
uint32_t FakeStreamBuffer::HeardCursor() { return live ? liveCursor_.load() : cursor; }

int32_t FakeStreamBuffer::Lock(uint32_t offset, uint32_t byteCount, uint8_t** region1, uint32_t* length1,
                               uint8_t** region2, uint32_t* length2, uint32_t flags) {
    // Logged before the checks below, so refused locks are in the list too.
    locks.push_back({offset, byteCount, flags});
    if (gone) return kDeviceGone;
    // A whole-buffer lock takes `failLock` and uses up no entry of `lockScript`.
    const int32_t result = (flags & kLockEntireBuffer) != 0 ? failLock : Next(lockScript);
    if (result != kDeviceOk) return result;
    if ((flags & kLockEntireBuffer) != 0) {
        offset = 0;
        byteCount = kStreamBytes;
    }
    // A lock past the ring's end is split: 4096 bytes starting 1000 before the end give 1000 there
    // and 3096 from the ring's start. The offset must not exceed kStreamBytes, or the subtraction
    // wraps.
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
    if (gone) return kDeviceGone;
    // The clock starts only when Play succeeds on a ring already `live`; playing again restarts
    // it.
    if (live && failPlay == kDeviceOk) playedSinceUs_ = NowUs();
    return failPlay;
}

int32_t FakeStreamBuffer::GetCurrentPosition(uint32_t* playCursor, uint32_t*) {
    // `stalling` goes up before the sleep so another thread can tell the call is inside it. `gone`
    // is tested afterwards, so a device lost during the sleep is reported by this same call.
    if (stallMs != 0) {
        stalling = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(stallMs));
        stallMs = 0;
    }
    if (gone) return kDeviceGone;
    if (live) {
        *playCursor = LiveCursor();
        return kDeviceOk;
    }
    if (!positionScript.empty()) {
        const Position next = positionScript.front();
        positionScript.pop_front();
        // A scripted failure leaves the cursor where it was; a scripted success stays in force
        // after the script runs out.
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

// Null until UseFakeSound; the device and the primary buffer use it unchecked.
FakeSound* fake = nullptr;

}  // namespace

void FakeStreamBuffer::Release() {
    ++releases;
    // A stream buffer may also be used on its own, without UseFakeSound; only the one inside the
    // current FakeSound enters the release order.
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
        // Each creation hands out the same stream object, so its playing state has to be cleared
        // here.
        if (!primary) fake->stream.Renew();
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
    ++fake->creates;
    if (fake->holdCreate) {
        fake->creating = true;
        while (fake->holdCreate) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        fake->creating = false;
    }
    uint32_t toFail = fake->createsToFail;
    // Takes one failure off the count without going below zero, even with creations on several
    // threads. A failed exchange reloads `toFail`; the loop ends at 0 when none is left, or
    // nonzero when this call took one. A count of 2 fails two creations.
    while (toFail != 0 && !fake->createsToFail.compare_exchange_weak(toFail, toFail - 1)) {
    }
    if (toFail != 0) return kDeviceFailed;
    if (fake->failAt == FailAt::Create) return kDeviceFailed;
    *result = &device;
    return kDeviceOk;
}

const SoundBackend kFakeBackend = {
    [] { return fake->failAt == FailAt::Library ? nullptr : static_cast<void*>(&libraryHandle); },
    [](void*) { return fake->failAt == FailAt::Factory ? nullptr : CreateDeviceFunction{CreateFakeDevice}; },
};

}  // namespace

// Destroys the FakeSound of the previous call, so references to it end here and no thread may
// still be using it.
FakeSound& UseFakeSound(FailAt failAt) {
    static std::unique_ptr<FakeSound> instance;
    instance = std::make_unique<FakeSound>();
    fake = instance.get();
    fake->failAt = failAt;
    fake->stream.failLock = failAt == FailAt::Lock ? kDeviceFailed : kDeviceOk;
    fake->stream.failUnlock = failAt == FailAt::Unlock ? kDeviceFailed : kDeviceOk;
    fake->stream.failPlay = failAt == FailAt::Play ? kDeviceFailed : kDeviceOk;
    SetSoundBackend(&kFakeBackend);
    return *fake;
}

}  // namespace vuq::test
