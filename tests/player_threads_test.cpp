// The C interface with its feeder thread: set-up outcomes, the song clock
// in silent and sound mode, a device that goes away and comes back, closing,
// and control calls racing the renders.
// Meant to run under ThreadSanitizer as well (VUQ_SANITIZE=thread).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "module/image_writer.h"
#include "player/player_state.h"
#include "player/sound_device.h"
#include "player/thread.h"
#include "player/vuq.h"
#include "support/fake_device.h"
#include "support/song_fixtures.h"

namespace vuq {
namespace {

// A row per tick at tempo 125: the position moves every 882 frames.
std::vector<uint8_t> RowPerTickImage() { return WriteModuleImage(test::SoundingRowPerTickSong()); }

// Polls until the position leaves `from`, up to two seconds.
bool PositionMovesFrom(uint16_t from) {
    for (int i = 0; i < 200; ++i) {
        if (PlayerGetPosition() != from) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Polls until `done` holds, up to `ms` milliseconds.
template <typename Condition>
bool Within(int ms, Condition done) {
    for (int waited = 0; !done(); waited += 5) {
        if (waited >= ms) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

uint16_t HeardPosition() {
    uint16_t position = 0;
    PlayerGetHeard(&position, nullptr);
    return position;
}

bool HeardMovesFrom(uint16_t from) {
    return Within(2000, [from] { return HeardPosition() != from; });
}

class PlayerThreadsTest : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_FALSE(AnyThreadRunning());
        SetSoundBackend(nullptr);
    }
    std::vector<uint8_t> image = RowPerTickImage();
};

// The close wait: a thread that runs on is given its whole time, and one that
// has ended is joined at once.
TEST(ThreadLayer, WaitGivesUpAfterItsTimeAndJoinsAThreadThatEnded) {
    std::atomic<bool> release{false};
    const ThreadBody body = [](void* parameter) -> uint32_t {
        auto& done = *static_cast<std::atomic<bool>*>(parameter);
        while (!done.load()) SleepMs(1);
        return 0;
    };
    uint32_t id = 0;
    Thread* thread = CreateThread(body, &release, &id);
    ASSERT_NE(thread, nullptr);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(WaitForThread(thread, 150));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    release.store(true);
    EXPECT_TRUE(WaitForThread(thread, 60000));
}

TEST_F(PlayerThreadsTest, SilentModeWithoutASoundLibraryRunsTheSongClock) {
    for (test::FailAt failAt : {test::FailAt::Library, test::FailAt::Factory, test::FailAt::Create}) {
        SCOPED_TRACE(int(failAt));
        std::vector<uint8_t> copy = image;
        test::UseFakeSound(failAt);
        ASSERT_EQ(PlayerInit(nullptr, copy.data()), 0xFFFFFFFFu);
        EXPECT_EQ(soundAvailable, 0u);
        EXPECT_TRUE(AnyThreadRunning());
        PlayerStart(0);
        EXPECT_TRUE(PositionMovesFrom(0x0000));
        uint16_t heard = 0;
        uint8_t sync = 0;
        PlayerGetHeard(&heard, &sync);  // silent: the rendered position
        PlayerStop();
        PlayerClose();
        EXPECT_FALSE(AnyThreadRunning());
    }
}

TEST_F(PlayerThreadsTest, FailingDeviceSetUpStartsNothingAndReleasesWhatItMade) {
    struct Case {
        test::FailAt failAt;
        uint32_t primaryReleases, streamReleases;
    };
    for (const Case c : {Case{test::FailAt::CooperativeLevel, 0, 0}, Case{test::FailAt::PrimaryBuffer, 0, 0},
                         Case{test::FailAt::StreamBuffer, 1, 0}, Case{test::FailAt::Lock, 1, 1},
                         Case{test::FailAt::Unlock, 1, 1}, Case{test::FailAt::Play, 1, 1}}) {
        SCOPED_TRACE(int(c.failAt));
        std::vector<uint8_t> copy = image;
        test::FakeSound& fake = test::UseFakeSound(c.failAt);
        EXPECT_EQ(PlayerInit(nullptr, copy.data()), 0u);
        EXPECT_FALSE(AnyThreadRunning());
        EXPECT_EQ(soundAvailable, 0u);
        EXPECT_EQ(fake.deviceReleases, 1u);
        EXPECT_EQ(fake.primaryReleases, c.primaryReleases);
        EXPECT_EQ(fake.stream.releases, c.streamReleases);
        // The song is loaded all the same and the control calls answer.
        PlayerStart(3);
        EXPECT_EQ(PlayerGetPosition(), 0x0300);
        PlayerStop();
        PlayerClose();  // a second close releases nothing twice
        EXPECT_EQ(fake.deviceReleases, 1u);
    }
}

TEST_F(PlayerThreadsTest, FakeDeviceSetUpZeroesTheRingAndPlaysIt) {
    test::FakeSound& fake = test::UseFakeSound(test::FailAt::Nothing);
    fake.stream.ring.fill(0x55);
    ASSERT_EQ(PlayerInit(nullptr, image.data()), 0xFFFFFFFFu);
    EXPECT_EQ(soundAvailable, 1u);
    EXPECT_EQ(fake.formatsSet, 1u);  // refused, and the set-up went on
    EXPECT_EQ(fake.stream.plays, 1u);
    EXPECT_EQ(playerState.streamFormat.avgBytesPerSec, 176400u);
    PlayerClose();
    // The buffers go before the device that made them.
    EXPECT_EQ(fake.releaseOrder, (std::vector<std::string>{"stream", "primary", "device"}));
    EXPECT_EQ(fake.stream.ring[0], 0);  // the fake's cursor stood still: nothing was written over the zeros
    EXPECT_EQ(fake.stream.ring[kStreamBytes - 1], 0);
}

TEST_F(PlayerThreadsTest, FeederThatOutlivesTheCloseReleasesTheDeviceItself) {
    test::FakeSound& fake = test::UseFakeSound(test::FailAt::Nothing);
    fake.stream.stallMs = 1500;  // the first pass hangs in the device
    ASSERT_EQ(PlayerInit(nullptr, image.data()), 0xFFFFFFFFu);
    while (!fake.stream.stalling) std::this_thread::yield();
    const auto closing = std::chrono::steady_clock::now();
    PlayerClose();
    const auto waited = std::chrono::steady_clock::now() - closing;
    EXPECT_GE(waited, std::chrono::milliseconds(1000));
    EXPECT_LT(waited, std::chrono::milliseconds(1400));
    for (int i = 0; i < 300 && AnyThreadRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(AnyThreadRunning());
    EXPECT_EQ(fake.stream.releases, 1u);
    EXPECT_EQ(fake.primaryReleases, 1u);
    EXPECT_EQ(fake.deviceReleases, 1u);
    EXPECT_NE(fake.deviceReleasedBy, std::this_thread::get_id());
}

void RaceControlCalls();

TEST_F(PlayerThreadsTest, DeviceThatStopsIsGivenUpAndTheSongPlaysOnUntilOneOpens) {
    test::FakeSound& fake = test::UseFakeSound(test::FailAt::Nothing);
    fake.stream.live = true;
    ASSERT_EQ(PlayerInit(nullptr, image.data()), 0xFFFFFFFFu);
    fake.createsToFail = 1;  // the attempt at once fails, the one a second later opens
    PlayerStart(0);
    ASSERT_TRUE(HeardMovesFrom(0x0000));

    fake.stream.halted = true;
    ASSERT_TRUE(Within(2000, [] { return SoundDeviceChanges() == 1; }));
    EXPECT_TRUE(PositionMovesFrom(PlayerGetPosition()));
    EXPECT_TRUE(HeardMovesFrom(HeardPosition()));

    ASSERT_TRUE(Within(3000, [] { return SoundDeviceChanges() == 2; }));
    EXPECT_EQ(fake.creates, 3u);
    EXPECT_TRUE(PositionMovesFrom(PlayerGetPosition()));
    EXPECT_TRUE(HeardMovesFrom(HeardPosition()));
    RaceControlCalls();
    PlayerClose();
    EXPECT_EQ(SoundDeviceChanges(), 2u);
    EXPECT_EQ(fake.stream.releases, 2u);
    EXPECT_EQ(fake.deviceReleases, 2u);
}

TEST_F(PlayerThreadsTest, CloseEndsEverythingWithinItsSecondWhateverTheDevicesState) {
    struct Case {
        const char* name;
        uint32_t createsToFail;
        bool openHangs;
        uint32_t devicesMade;
    };
    for (const Case c : {Case{"the device plays", 0, false, 1}, Case{"away, opening in vain", 1000, false, 1},
                         Case{"away, an open under way hangs", 0, true, 2}}) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> copy = image;
        test::FakeSound& fake = test::UseFakeSound(test::FailAt::Nothing);
        fake.stream.live = true;
        ASSERT_EQ(PlayerInit(nullptr, copy.data()), 0xFFFFFFFFu);
        PlayerStart(0);
        fake.createsToFail = c.createsToFail;
        fake.holdCreate = c.openHangs;
        if (c.devicesMade == 2 || c.createsToFail != 0) {
            ASSERT_TRUE(HeardMovesFrom(0x0000));  // the device has taken sound
            fake.stream.halted = true;
            ASSERT_TRUE(Within(2000, [] { return SoundDeviceChanges() == 1; }));
        }
        if (c.openHangs) { ASSERT_TRUE(Within(2000, [&] { return fake.creating.load(); })); }

        const auto closing = std::chrono::steady_clock::now();
        PlayerClose();
        const auto waited = std::chrono::steady_clock::now() - closing;
        EXPECT_LT(waited, std::chrono::milliseconds(1400));
        // The open returns at last; the thread that waited for it releases
        // the device it made.
        fake.holdCreate = false;
        ASSERT_TRUE(Within(3000, [] { return !AnyThreadRunning(); }));
        EXPECT_EQ(fake.deviceReleases, c.devicesMade);
        EXPECT_EQ(fake.stream.releases, c.devicesMade);
        if (c.openHangs) { EXPECT_NE(fake.deviceReleasedBy, std::this_thread::get_id()); }
    }
}

TEST_F(PlayerThreadsTest, RejectedImageOpensNothingAndStartsNothing) {
    test::FakeSound& fake = test::UseFakeSound(test::FailAt::Nothing);
    image[3] = 'X';
    EXPECT_EQ(PlayerInit(nullptr, image.data()), 0u);
    EXPECT_FALSE(AnyThreadRunning());
    EXPECT_EQ(fake.stream.plays, 0u);
    PlayerStart(0);
    EXPECT_EQ(playerState.song.playing, 0);
    PlayerClose();
    EXPECT_EQ(fake.deviceReleases, 0u);
}

TEST_F(PlayerThreadsTest, SecondInitWhileTheFeederRunsIsRefused) {
    test::UseFakeSound(test::FailAt::Library);
    ASSERT_EQ(PlayerInit(nullptr, image.data()), 0xFFFFFFFFu);
    std::vector<uint8_t> other = image;
    EXPECT_EQ(PlayerInit(nullptr, other.data()), 0u);
    PlayerClose();
}

// Start, stop and the readers against a feeder that renders all the time.
void RaceControlCalls() {
    for (int i = 0; i < 300; ++i) {
        PlayerStart(uint32_t(i % 3));
        PlayerSetAmplification(uint8_t(i % 128));
        uint16_t heard = 0;
        uint8_t sync = 0;
        PlayerGetHeard(&heard, &sync);
        (void)PlayerGetPosition();
        (void)PlayerGetSync();
        if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        PlayerStop();
    }
}

TEST_F(PlayerThreadsTest, StartAndStopRaceTheRendersInSilentMode) {
    test::UseFakeSound(test::FailAt::Library);
    ASSERT_EQ(PlayerInit(nullptr, image.data()), 0xFFFFFFFFu);
    RaceControlCalls();
    PlayerStart(0);
    EXPECT_TRUE(PositionMovesFrom(0x0000));
    EXPECT_EQ(playerState.song.amplification, 299 % 128);
    PlayerClose();
}

// Real sound through the system's backend: SDL's dummy driver, which plays
// to nowhere at the device's pace; on Windows DirectSound with whatever
// device there is (under wine without a sound server, none: skipped).
TEST_F(PlayerThreadsTest, SystemDevicePlaysAndTheHeardPositionTrails) {
#ifndef _WIN32
    setenv("SDL_AUDIODRIVER", "dummy", 1);
#endif
    SetSoundBackend(nullptr);
    ASSERT_EQ(PlayerInit(nullptr, image.data()), 0xFFFFFFFFu);
    if (soundAvailable == 0) {
        PlayerClose();
        GTEST_SKIP() << "no sound device to be had (SDL2's dummy driver, or DirectSound on Windows)";
    }
    PlayerStart(0);
    ASSERT_TRUE(PositionMovesFrom(0x0000));
    // Within a second the device has played past the silence that the
    // set-up put in the ring, so the heard row moves too.
    bool heardMoved = false;
    for (int i = 0; i < 200 && !heardMoved; ++i) {
        uint16_t heard = 0;
        uint8_t sync = 0;
        PlayerGetHeard(&heard, &sync);
        heardMoved = heard != 0x0000;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(heardMoved);
    RaceControlCalls();
    PlayerClose();
#ifndef _WIN32
    unsetenv("SDL_AUDIODRIVER");
#endif
}

}  // namespace
}  // namespace vuq
