// The feeder pass against a scripted device: what it locks, what it writes
// there, and how far the song moves; a device that goes away and one that
// comes back; and the position as heard.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "module/image_writer.h"
#include "engine/loader.h"
#include "player/player_core.h"
#include "player/render_clock.h"
#include "player/player_state.h"
#include "player/thread.h"
#include "support/fake_device.h"
#include "support/song_fixtures.h"
#include "mixer/mixer.h"

namespace vuq {
namespace {

constexpr uint8_t kUntouched = 0xAA;

std::unique_ptr<PlayerState> ClearedPlayer() {
    auto player = std::make_unique<PlayerState>();
    std::memset(player.get(), 0, sizeof(PlayerState));
    return player;
}

std::vector<uint32_t> sleeps;
void RecordSleep(uint32_t ms) { sleeps.push_back(ms); }

// The passes' clock: each sleep moves it on by as much.
uint64_t fakeNowUs;
void SleepOnTheClock(uint32_t ms) {
    sleeps.push_back(ms);
    fakeNowUs += uint64_t(ms) * 1000;
}
uint64_t FakeNow() { return fakeNowUs; }

constexpr uint32_t kRingFrames = kStreamBytes / 4;

// The player renders a song on its own state; a reference state plays the
// same song through RenderPcm16, giving the bytes the stream must carry.
class FeederPassTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A device given up here finds no device to open again.
        createDevice = nullptr;
        fakeNowUs = 1000000000;
        Load(test::LoopedSampleSong(49, 64));
    }
    void TearDown() override { EndReopenAttempt(*player); }

    void Load(const SongDesc& song) {
        image = WriteModuleImage(song);
        referenceImage = image;
        player = ClearedPlayer();
        ASSERT_EQ(LoadModule(player->song, image.data()), 1u);
        StartSong(player->song, 0);
        reference = std::make_unique<SongState>();
        std::memset(reference.get(), 0, sizeof(SongState));
        ASSERT_EQ(LoadModule(*reference, referenceImage.data()), 1u);
        StartSong(*reference, 0);
        referenceFrames = 0;
        stream.ring.fill(kUntouched);
        player->streamBuffer = &stream;
        player->heardBuffer = &stream;
        sleeps.clear();
    }

    bool Pass(uint32_t cursor) {
        device->cursor = cursor;
        return FeederPass(*player, 1, SleepOnTheClock, FakeNow);
    }

    // Waits for a reopen attempt under way to tell its result, so that the
    // next pass finds it done.
    void FinishAttempt() {
        if (player->watch.attempt == nullptr) return;
        std::atomic_ref<uint32_t> result(player->watch.attemptResult);
        while (result.load(std::memory_order_acquire) == kAttemptRunning)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    uint32_t Changes() { return std::atomic_ref<uint32_t>(player->watch.changes).load(); }

    // The reference's next bytes once it has caught up with `frame`.
    std::vector<uint8_t> ExpectedFrom(uint32_t frame, uint32_t byteCount) {
        while (referenceFrames != frame) {
            const uint32_t piece = std::min(frame - referenceFrames, kMixBufferFrames);
            RenderFrames(*reference, piece, scratch.get());
            referenceFrames += piece;
        }
        return Expected(byteCount);
    }

    std::vector<uint8_t> Expected(uint32_t byteCount) {
        referenceFrames += byteCount / 4;
        std::vector<int16_t> pcm(byteCount / 2);
        RenderPcm16(*reference, scratch.get(), pcm.data(), byteCount / 4);
        std::vector<uint8_t> bytes(byteCount);
        for (size_t i = 0; i < pcm.size(); ++i) {
            bytes[2 * i] = uint8_t(pcm[i]);
            bytes[2 * i + 1] = uint8_t(uint16_t(pcm[i]) >> 8);
        }
        return bytes;
    }

    std::vector<uint8_t> Ring(uint32_t offset, uint32_t byteCount) const {
        std::vector<uint8_t> bytes;
        for (uint32_t i = 0; i < byteCount; ++i) bytes.push_back(device->ring[(offset + i) % kStreamBytes]);
        return bytes;
    }

    std::vector<uint8_t> image, referenceImage;
    std::unique_ptr<PlayerState> player;
    std::unique_ptr<SongState> reference;
    uint32_t referenceFrames = 0;
    std::unique_ptr<MixFrame[]> scratch = std::make_unique<MixFrame[]>(kMixBufferFrames);
    test::FakeStreamBuffer stream;
    test::FakeStreamBuffer* device = &stream;  // the ring that the passes play into
};

TEST_F(FeederPassTest, EachPassWritesExactlyTheSpanPlayedSinceThePrevious) {
    struct Step {
        uint32_t cursor;
        uint32_t lockAt;
        uint32_t byteCount;
    };
    const Step steps[] = {
        {4000, 0, 4000},      // the first pass fills what was played since Play
        {4010, 4000, 0},      // under 32 bytes further: nothing rendered, the song stands
        {9000, 4000, 4992},   // aligned down to 8992
        {65000, 8992, 56000},
        {3000, 64992, 3520},  // past the end: two regions, 544 bytes and 2976
        {2976, 2976, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "cursor " << step.cursor);
        const uint32_t countdownBefore = player->song.tickCountdown;
        ASSERT_TRUE(Pass(step.cursor));
        ASSERT_FALSE(stream.locks.empty());
        EXPECT_EQ(stream.locks.back().offset, step.lockAt);
        EXPECT_EQ(stream.locks.back().byteCount, step.byteCount);
        EXPECT_EQ(stream.locks.back().flags, 0u);
        EXPECT_EQ(player->writeOffset, step.cursor & ~31u);
        // The wrapped span reads as one run: the second region continues the
        // first without a gap or an overlap.
        EXPECT_EQ(Ring(step.lockAt, step.byteCount), Expected(step.byteCount));
        if (step.byteCount == 0) {
            EXPECT_EQ(player->song.tickCountdown, countdownBefore);
        }
    }
    EXPECT_EQ(stream.unlocks, std::size(steps));
    EXPECT_EQ(sleeps, std::vector<uint32_t>(std::size(steps), 25));
    EXPECT_EQ(SongPosition(player->song), SongPosition(*reference));
}

TEST_F(FeederPassTest, CursorIsReadAfterTheSleep) {
    // The device plays on while the thread sleeps: the pass must lock up to
    // where the cursor stands when it wakes, not where it stood before.
    static test::FakeStreamBuffer* playing;
    playing = &stream;
    auto sleepWhilePlaying = [](uint32_t ms) {
        sleeps.push_back(ms);
        playing->cursor += 4400;
    };
    stream.cursor = 0;
    ASSERT_TRUE(FeederPass(*player, 1, sleepWhilePlaying));
    ASSERT_EQ(stream.locks.size(), 1u);
    EXPECT_EQ(stream.locks[0].byteCount, 4384u);
    EXPECT_EQ(player->writeOffset, 4384u);
}

TEST_F(FeederPassTest, FailingCursorReadRendersNothing) {
    ASSERT_TRUE(Pass(4000));
    const uint32_t countdown = player->song.tickCountdown;
    stream.positionScript = {{kDeviceFailed, 0}};
    ASSERT_TRUE(Pass(9000));  // the failed read leaves the cursor of the previous pass
    EXPECT_EQ(stream.locks.back().byteCount, 0u);
    EXPECT_EQ(player->song.tickCountdown, countdown);
    EXPECT_EQ(player->writeOffset, 4000u);
}

TEST_F(FeederPassTest, LostCursorIsRestoredAndReadAgainAtOnce) {
    stream.positionScript = {{kBufferLost, 0}, {kBufferLost, 0}, {kDeviceOk, 4000}};
    ASSERT_TRUE(Pass(4000));
    EXPECT_EQ(stream.restores, 2u);
    EXPECT_EQ(sleeps, std::vector<uint32_t>{25});
    ASSERT_EQ(stream.locks.size(), 1u);
    EXPECT_EQ(Ring(0, 4000), Expected(4000));
}

TEST_F(FeederPassTest, LostLockRestartsThePassAndSkipsItsSpan) {
    ASSERT_TRUE(Pass(4000));
    EXPECT_EQ(Ring(0, 4000), Expected(4000));

    stream.lockScript = {kBufferLost};
    stream.positionScript = {{kDeviceOk, 8000}, {kDeviceOk, 8192}};
    ASSERT_TRUE(Pass(8000));
    EXPECT_EQ(stream.restores, 1u);
    ASSERT_EQ(stream.locks.size(), 3u);
    EXPECT_EQ(stream.locks[1].offset, 4000u);
    EXPECT_EQ(stream.locks[1].byteCount, 4000u);
    EXPECT_EQ(stream.locks[2].offset, 8000u);
    EXPECT_EQ(stream.locks[2].byteCount, 192u);
    EXPECT_EQ(Ring(4000, 4000), std::vector<uint8_t>(4000, kUntouched));
    // The skipped span is not rendered: the song goes on right where it was.
    EXPECT_EQ(Ring(8000, 192), Expected(192));
    EXPECT_EQ(player->writeOffset, 8192u);
}

TEST_F(FeederPassTest, FailingLockStillAdvancesTheSong) {
    ASSERT_TRUE(Pass(4000));
    Expected(4000);
    stream.lockScript = {kDeviceFailed};
    ASSERT_TRUE(Pass(8000));
    EXPECT_EQ(stream.unlocks, 1u);
    EXPECT_EQ(player->writeOffset, 8000u);
    EXPECT_EQ(Ring(4000, 4000), std::vector<uint8_t>(4000, kUntouched));
    Expected(4000);  // rendered and dropped
    ASSERT_TRUE(Pass(8192));
    EXPECT_EQ(Ring(8000, 192), Expected(192));
}

// A device that has gone away is given up at the first pass that can tell,
// and from then on the song goes on at the pace of real time from the moment
// the device last took sound, without another call to the lost device.
TEST_F(FeederPassTest, DeviceThatGoesAwayIsGivenUpAndTheSongKeepsRealTime) {
    using Position = test::FakeStreamBuffer::Position;
    const std::deque<Position> failingReads(12, Position{kDeviceFailed, 0});
    const std::deque<Position> lostReads(4, Position{kBufferLost, 0});
    struct Case {
        const char* name;
        bool cursorMoves;                // after pass 3
        std::deque<Position> positions;  // the cursor reads from pass 4 on
        std::deque<int32_t> locks;       // the locks from pass 4 on
        uint32_t givenUpAt;              // the pass that gives the device up
        uint32_t lastMoveAt;             // the last pass that found the cursor moved
        uint32_t restores;
    };
    const Case cases[] = {
        // 250 ms after the last move, and not one pass sooner.
        {"the cursor stands", false, {}, {}, 13, 3, 0},
        {"the cursor fails to come", false, failingReads, {}, 13, 3, 0},
        {"the cursor read says the device is gone", true, {{kDeviceGone, 0}}, {}, 4, 3, 0},
        {"the lock says the device is gone", true, {}, {kDeviceGone}, 4, 4, 0},
        {"the buffer stays lost through three restores", true, lostReads, {}, 4, 3, 3},
        {"the lock stays lost through three restores", true, {}, std::deque<int32_t>(4, kBufferLost), 4, 4, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Load(test::LoopedSampleSong(49, 64));
        auto lost = std::make_unique<test::FakeStreamBuffer>();
        device = lost.get();
        player->streamBuffer = player->heardBuffer = device;
        const uint64_t start = fakeNowUs;
        for (uint32_t pass = 1; pass <= 3; ++pass) ASSERT_TRUE(Pass(4096 * pass));
        device->positionScript = c.positions;
        device->lockScript = c.locks;
        for (uint32_t pass = 4; pass <= c.givenUpAt; ++pass) {
            ASSERT_TRUE(Pass(c.cursorMoves ? 4096 * pass : 12288));
            EXPECT_EQ(Changes(), pass == c.givenUpAt ? 1u : 0u) << "pass " << pass;
        }
        EXPECT_EQ(player->heardBuffer, nullptr);
        EXPECT_EQ(device->restores, c.restores);

        const size_t locks = device->locks.size();
        for (int pass = 0; pass < 30; ++pass) ASSERT_TRUE(Pass(4096));
        EXPECT_EQ(device->locks.size(), locks);
        EXPECT_EQ(device->restores, c.restores);
        EXPECT_EQ(Changes(), 1u);
        // The device took 12288 bytes; the rest is the time since it last did.
        const uint64_t lastMoveUs = start + uint64_t(c.lastMoveAt) * 25000;
        const auto frames = uint32_t(3072 + (fakeNowUs - lastMoveUs) * 44100 / 1000000);
        EXPECT_EQ(player->heard.renderedFrames, frames);
        ExpectedFrom(frames, 0);
        EXPECT_EQ(player->song.tickCountdown, reference->tickCountdown);
        EXPECT_EQ(SongPosition(player->song), SongPosition(*reference));
        // No device to be had here: the attempt released the lost ring only.
        FinishAttempt();
        EndReopenAttempt(*player);
        EXPECT_EQ(device->releases, 1u);
        device = &stream;
    }
}

TEST_F(FeederPassTest, SilentPassThatComesLateRendersNoMoreThanTheMixBufferHolds) {
    ASSERT_TRUE(Pass(4096));
    ASSERT_TRUE(Pass(8192));
    stream.positionScript = {{kDeviceGone, 0}};
    ASSERT_TRUE(Pass(8192));
    ASSERT_EQ(Changes(), 1u);
    uint32_t before = player->heard.renderedFrames;
    fakeNowUs += 10000000;  // the thread was held up for ten seconds
    ASSERT_TRUE(Pass(0));
    EXPECT_EQ(player->heard.renderedFrames - before, kMixBufferFrames);
    before = player->heard.renderedFrames;
    ASSERT_TRUE(Pass(0));
    EXPECT_NEAR(player->heard.renderedFrames - before, 1102.5, 0.5);  // 25 ms: the time beyond was let go
}

// The passes on a device of the scripted backend, which reopen attempts
// open again.
class DeviceReturnTest : public FeederPassTest {
protected:
    void SetUp() override {
        FeederPassTest::SetUp();
        Load(test::SoundingRowPerTickSong());
        fake = &test::UseFakeSound(test::FailAt::Nothing);
        ASSERT_EQ(OpenSoundOutput(*player, nullptr), 1);
        device = &fake->stream;
    }
    void TearDown() override {
        FeederPassTest::TearDown();
        ReleaseSoundObjects(*player);
        SetSoundBackend(nullptr);
    }

    // What the ring plays at `cursor` by the record, as the heard position
    // reads it.
    static uint32_t HeardRow(const PlayerState& p, uint32_t cursor) {
        const uint32_t ahead = (cursor - p.writeOffset) % kStreamBytes;
        return (p.heard.renderedFrames - kRingFrames + ahead / 4) / 882 % 64;
    }
    void ExpectHeardRow(uint32_t row) {
        uint16_t position = 0;
        uint8_t sync = 0;
        HeardNow(*player, &position, &sync);
        EXPECT_EQ(position, row);
        EXPECT_EQ(sync, row);
    }

    test::FakeSound* fake = nullptr;
};

TEST_F(DeviceReturnTest, ReopensAtMostOnceASecondAndPlaysOnFromTheSongsPosition) {
    fake->createsToFail = 2;
    // A second and more, so that the heard position has a turn behind it.
    for (uint32_t pass = 1; pass <= 47; ++pass) {
        const uint32_t cursor = 4096 * pass % kStreamBytes;
        ASSERT_TRUE(Pass(cursor));
        ASSERT_EQ(Ring(cursor - 4096, 4096), Expected(4096)) << "pass " << pass;
    }
    ExpectHeardRow(HeardRow(*player, 4096 * 47 % kStreamBytes));

    fake->stream.gone = true;
    ASSERT_TRUE(Pass(0));
    ASSERT_EQ(Changes(), 1u);
    FinishAttempt();
    EXPECT_EQ(fake->creates, 2u);  // the set-up's and one attempt at once
    // While away: attempts one second apart, the heard position one turn
    // behind the song clock, where the ring would be playing.
    for (uint32_t pass = 1; pass <= 80; ++pass) {
        ASSERT_TRUE(Pass(0));
        FinishAttempt();
        EXPECT_EQ(fake->creates, 2u + (pass >= 40) + (pass >= 80)) << "pass " << pass;
        ASSERT_EQ(Changes(), 1u);
        ExpectHeardRow((player->heard.renderedFrames - kRingFrames) / 882 % 64);
    }

    // The third attempt opened the device: the next pass plays on it from
    // where its cursor stands, the song where its clock has come to.
    ASSERT_TRUE(Pass(10000));
    EXPECT_EQ(Changes(), 2u);
    EXPECT_EQ(player->heardBuffer, &fake->stream);
    EXPECT_EQ(player->writeOffset, 9984u);
    ExpectHeardRow(HeardRow(*player, 10000));
    const uint32_t resumed = player->heard.renderedFrames;
    ASSERT_TRUE(Pass(30000));
    EXPECT_EQ(Ring(9984, 20000), ExpectedFrom(resumed, 20000));
    EXPECT_EQ(Ring(29984, kStreamBytes - 20000), std::vector<uint8_t>(kStreamBytes - 20000, 0));  // the set-up's silence
    ExpectHeardRow(HeardRow(*player, 30000));
    EXPECT_EQ(fake->stream.plays, 2u);
    EXPECT_EQ(fake->stream.releases, 1u);  // the lost one; failed attempts opened nothing
    EXPECT_EQ(fake->deviceReleases, 1u);
}

TEST_F(DeviceReturnTest, OpenThatHangsHoldsUpNoPassAndIsWaitedForAfterTheStop) {
    fake->holdCreate = true;
    ASSERT_TRUE(Pass(4096));
    ASSERT_TRUE(Pass(8192));
    const uint64_t lastMoveUs = fakeNowUs;
    fake->stream.gone = true;
    ASSERT_TRUE(Pass(12288));
    while (!fake->creating) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A second and a half of passes, and no second attempt beside the first.
    for (int pass = 0; pass < 60; ++pass) ASSERT_TRUE(Pass(0));
    EXPECT_EQ(fake->creates, 2u);
    EXPECT_EQ(Changes(), 1u);
    EXPECT_EQ(player->heard.renderedFrames, 2048 + (fakeNowUs - lastMoveUs) * 44100 / 1000000);

    player->stopRequest = 1;
    EXPECT_FALSE(Pass(0));
    std::thread system([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        fake->holdCreate = false;
    });
    EndReopenAttempt(*player);
    system.join();
    // The device that it opened was never played on; it waits in the block
    // for the release.
    EXPECT_EQ(Changes(), 1u);
    EXPECT_EQ(player->streamBuffer, &fake->stream);
    ReleaseSoundObjects(*player);
    EXPECT_EQ(fake->stream.releases, 2u);
    EXPECT_EQ(fake->deviceReleases, 2u);
}

TEST_F(FeederPassTest, StopRequestEndsThePassBeforeItSleeps) {
    player->stopRequest = 1;
    EXPECT_FALSE(Pass(4000));
    EXPECT_TRUE(sleeps.empty());
    EXPECT_TRUE(stream.locks.empty());
}

TEST_F(FeederPassTest, SilentModeAdvances2048FramesAPass) {
    player->streamBuffer = nullptr;  // a device call would crash
    for (int pass = 0; pass < 10; ++pass) ASSERT_TRUE(FeederPass(*player, 0, RecordSleep));
    EXPECT_EQ(sleeps, std::vector<uint32_t>(10, 25));
    RenderFrames(*reference, 20480, scratch.get());
    EXPECT_EQ(player->song.tickCountdown, reference->tickCountdown);
    EXPECT_EQ(SongPosition(player->song), SongPosition(*reference));
    EXPECT_EQ(player->heard.renderedFrames, 20480u);
}

// A row per tick, 882 frames a row at tempo 125, sync value = row number.
SongDesc RowPerTickSong() {
    test::Rows rows(64);
    for (uint8_t r = 0; r < 64; ++r) rows[r] = {CellDesc{0, 0, 0, 0x1C, r}};
    SongDesc song = test::SongWithRows(1, rows);
    song.initialSpeed = 1;
    return song;
}

TEST_F(FeederPassTest, HeardPositionTrailsTheRenderedByOneRingTurn) {
    Load(RowPerTickSong());
    // Two turns and a bit, in passes of 4096 bytes.
    uint32_t cursor = 0;
    for (int pass = 0; pass < 40; ++pass) ASSERT_TRUE(Pass(cursor = (cursor + 4096) % kStreamBytes));
    const uint32_t rendered = 40 * 1024;
    ASSERT_EQ(player->heard.renderedFrames, rendered);

    for (uint32_t ahead : {0u, 4u, 3528u, 20000u, 65532u}) {
        const uint32_t frame = rendered - kStreamBytes / 4 + ahead / 4;
        uint16_t position = 0;
        uint8_t sync = 0;
        HeardAt(*player, (cursor + ahead) % kStreamBytes, &position, &sync);
        const auto row = uint8_t(frame / 882 % 64);
        EXPECT_EQ(position & 0xFF, row) << "frame " << frame;
        EXPECT_EQ(sync, row) << "frame " << frame;
    }
}

TEST(HeardPosition, PicksTheNewestEntryAtOrBeforeTheFrameHeard) {
    auto player = ClearedPlayer();
    SongState& song = player->song;
    uint16_t position = 0;
    uint8_t sync = 0;

    song.order = 2;
    song.row = 9;
    song.syncValue = 4;
    HeardAt(*player, 0, &position, &sync);  // nothing recorded yet: the rendered position
    EXPECT_EQ(position, 0x0209);
    EXPECT_EQ(sync, 4);

    struct Entry {
        uint32_t frame, order, row;
        uint8_t sync;
    };
    for (const Entry& e : {Entry{700, 0, 0, 0}, Entry{700, 0, 0, 0}, Entry{900, 0, 1, 0}, Entry{1800, 0, 2, 7},
                           Entry{17000, 1, 0, 7}}) {
        song.order = e.order;
        song.row = e.row;
        song.syncValue = e.sync;
        RecordHeard(player->heard, song, e.frame);
    }
    EXPECT_EQ(player->heard.entryCount, 4u);  // an unchanged position adds no entry
    // 17000 frames rendered, the ring written up to 4096: the byte at 4096
    // was rendered at frame 17000 - 16384 = 616. The entry at 17000 belongs
    // to a pass still in progress.
    player->heard.renderedFrames = 17000;
    PublishHeardAnchor(player->heard, 4096);

    struct Case {
        uint32_t cursor;
        uint16_t position;
        uint8_t sync;
    };
    for (const Case c : {Case{4096, 0x0000, 0},           // frame 616, before the oldest entry
                         Case{4096 + 4 * 300, 0x0001, 0},  // frame 916
                         Case{4096 + 4 * 1184, 0x0002, 7}, // frame 1800
                         Case{4092, 0x0002, 7}}) {         // frame 16999
        HeardAt(*player, c.cursor, &position, &sync);
        EXPECT_EQ(position, c.position) << "cursor " << c.cursor;
        EXPECT_EQ(sync, c.sync) << "cursor " << c.cursor;
    }
}

}  // namespace
}  // namespace vuq
