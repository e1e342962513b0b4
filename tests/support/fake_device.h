// A scripted sound device for tests of the feeder pass and the device set-up.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "player/sound_device.h"

namespace vuq::test {

class FakeStreamBuffer final : public SoundBuffer {
public:
    struct LockCall {
        uint32_t offset;
        uint32_t byteCount;
        uint32_t flags;
    };

    struct Position {
        int32_t result;
        uint32_t cursor;  // becomes the cursor when result is kDeviceOk
    };

    std::array<uint8_t, kStreamBytes> ring{};
    uint32_t cursor = 0;                  // reported by GetCurrentPosition when its script is empty
    std::deque<Position> positionScript;  // the next GetCurrentPosition calls
    std::deque<int32_t> lockScript;      // results of the next Lock calls
    std::vector<LockCall> locks;
    uint32_t restores = 0;
    uint32_t unlocks = 0;
    uint32_t plays = 0;
    uint32_t releases = 0;
    uint32_t stallMs = 0;  // the next GetCurrentPosition first sleeps this long
    std::atomic<bool> stalling{false};  // raised when that sleep begins

    // A ring that plays by itself, for tests on the feeder thread: from Play
    // on, the cursor follows the time at the stream's 176400 bytes a second
    // (in steps of 4096 bytes, as a device takes its buffers). `halted`
    // makes it stand where it is; `gone` makes every call report
    // kDeviceGone. A buffer made anew by the device starts afresh.
    std::atomic<bool> live{false};
    std::atomic<bool> halted{false};
    std::atomic<bool> gone{false};
    void Renew();

    int32_t SetFormat(const WaveFormat&) override { return kDeviceOk; }
    int32_t Lock(uint32_t offset, uint32_t byteCount, uint8_t** region1, uint32_t* length1, uint8_t** region2,
                 uint32_t* length2, uint32_t flags) override;
    int32_t Unlock(uint8_t*, uint32_t, uint8_t*, uint32_t) override;
    int32_t Play(uint32_t, uint32_t, uint32_t) override;
    int32_t GetCurrentPosition(uint32_t* playCursor, uint32_t* writeCursor) override;
    int32_t Restore() override;
    void Release() override;
    uint32_t HeardCursor() override;

    int32_t failLock = kDeviceOk;    // result of every Lock with kLockEntireBuffer (the set-up's)
    int32_t failUnlock = kDeviceOk;  // result of every Unlock
    int32_t failPlay = kDeviceOk;

private:
    uint32_t LiveCursor();
    std::atomic<uint32_t> liveCursor_{0};
    std::atomic<int64_t> playedSinceUs_{-1};  // when the live ring began to play; -1 before Play
};

// The device set-up through a backend of fakes, with one step made to fail.
enum class FailAt { Nothing, Library, Factory, Create, CooperativeLevel, PrimaryBuffer, StreamBuffer, Lock, Unlock, Play };

struct FakeSound {
    FailAt failAt = FailAt::Nothing;
    FakeStreamBuffer stream;
    std::atomic<uint32_t> creates{0};        // device creations tried, the set-up's included
    std::atomic<uint32_t> createsToFail{0};  // so many of the next creations fail
    // While raised, a creation waits until it is lowered, as an open that
    // hangs in the system; `creating` tells that one waits.
    std::atomic<bool> holdCreate{false};
    std::atomic<bool> creating{false};
    std::atomic<uint32_t> primaryReleases{0};
    std::atomic<uint32_t> deviceReleases{0};
    std::thread::id deviceReleasedBy;
    std::vector<std::string> releaseOrder;  // "stream", "primary", "device", as released
    uint32_t formatsSet = 0;
};

// Resets the fakes and makes PlayerInit use them.
FakeSound& UseFakeSound(FailAt failAt);

}  // namespace vuq::test
