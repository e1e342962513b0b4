// The DirectSound backend against the real library (Windows only; under wine
// in the test run), with whatever sound device there is; without one the
// tests skip.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "player/sound_device.h"

namespace vuq {
namespace {

constexpr WaveFormat kFormat = kStreamFormat;

class DirectSoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        void* library = kDirectSoundBackend.openLibrary();
        if (library == nullptr) GTEST_SKIP() << "no DSOUND.DLL";
        CreateDeviceFunction create = kDirectSoundBackend.findFactory(library);
        ASSERT_NE(create, nullptr) << "DSOUND.DLL without DirectSoundCreate";
        if (create(nullptr, &device, nullptr) != kDeviceOk) {
            device = nullptr;
            GTEST_SKIP() << "DirectSound has no sound device here";
        }
    }
    void TearDown() override {
        if (stream != nullptr) stream->Release();
        if (primary != nullptr) primary->Release();
        if (device != nullptr) device->Release();
    }

    // The set-up as the player makes it, with a null window as a console
    // program may have.
    void OpenStream() {
        ASSERT_EQ(device->SetCooperativeLevel(nullptr, kExclusiveLevel), kDeviceOk);
        const BufferDescription primaryDescription = {20, kPrimaryBufferFlag, 0, 0, nullptr};
        const BufferDescription streamDescription = {20, kStreamBufferFlags, kStreamBytes, 0, &kFormat};
        ASSERT_EQ(device->CreateSoundBuffer(primaryDescription, &primary, nullptr), kDeviceOk);
        ASSERT_EQ(device->CreateSoundBuffer(streamDescription, &stream, nullptr), kDeviceOk);
        primary->SetFormat(kFormat);
    }

    SoundDevice* device = nullptr;
    SoundBuffer* primary = nullptr;
    SoundBuffer* stream = nullptr;
};

TEST_F(DirectSoundTest, TheWholeRingLocksAndPlays) {
    OpenStream();
    uint8_t* region1 = nullptr;
    uint8_t* region2 = nullptr;
    uint32_t length1 = 0, length2 = 0;
    ASSERT_EQ(stream->Lock(0, 0, &region1, &length1, &region2, &length2, kLockEntireBuffer), kDeviceOk);
    ASSERT_NE(region1, nullptr);
    EXPECT_EQ(length1 + length2, kStreamBytes);
    ASSERT_EQ(stream->Unlock(region1, length1, region2, length2), kDeviceOk);
    ASSERT_EQ(stream->Play(0, 0, kPlayLooping), kDeviceOk);

    // The play cursor moves within the ring, and the heard cursor with it.
    uint32_t first = 0, later = 0;
    ASSERT_EQ(stream->GetCurrentPosition(&first, nullptr), kDeviceOk);
    bool moved = false;
    for (int i = 0; i < 100 && !moved; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(stream->GetCurrentPosition(&later, nullptr), kDeviceOk);
        moved = later != first;
    }
    EXPECT_TRUE(moved);
    EXPECT_LT(later, kStreamBytes);
    EXPECT_LT(stream->HeardCursor(), kStreamBytes);
}

TEST_F(DirectSoundTest, SpansLockAsTheFeederAsksForThem) {
    OpenStream();
    struct Case {
        uint32_t offset, byteCount, length1, length2;
    };
    const Case cases[] = {
        {0, 0, 0, 0},                           // nothing played since the last pass: no regions, no failure
        {1024, 8192, 8192, 0},                  // inside the ring
        {kStreamBytes - 4096, 8192, 4096, 4096}, // across its end: the second region starts the ring
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        uint8_t* region1 = nullptr;
        uint8_t* region2 = nullptr;
        uint32_t length1 = 99, length2 = 99;
        ASSERT_EQ(stream->Lock(c.offset, c.byteCount, &region1, &length1, &region2, &length2, 0), kDeviceOk);
        EXPECT_EQ(length1, c.length1);
        EXPECT_EQ(length2, c.length2);
        EXPECT_EQ(region1 != nullptr, c.length1 != 0);
        EXPECT_EQ(region2 != nullptr, c.length2 != 0);
        if (region1 != nullptr) stream->Unlock(region1, length1, region2, length2);
    }
}

}  // namespace
}  // namespace vuq
