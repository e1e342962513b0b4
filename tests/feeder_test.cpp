// The feeder pass against a scripted device: what it locks, what it writes
// there, and how far the song moves; and the position as heard.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "module/image_writer.h"
#include "engine/loader.h"
#include "player/player_core.h"
#include "player/render_clock.h"
#include "player/player_state.h"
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

// The player renders a song on its own state; a reference state plays the
// same song through RenderPcm16, giving the bytes the stream must carry.
class FeederPassTest : public ::testing::Test {
protected:
    void SetUp() override { Load(test::LoopedSampleSong(49, 64)); }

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
        stream.ring.fill(kUntouched);
        player->streamBuffer = &stream;
        sleeps.clear();
    }

    bool Pass(uint32_t cursor) {
        stream.cursor = cursor;
        return FeederPass(*player, 1, RecordSleep);
    }

    std::vector<uint8_t> Expected(uint32_t byteCount) {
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
        for (uint32_t i = 0; i < byteCount; ++i) bytes.push_back(stream.ring[(offset + i) % kStreamBytes]);
        return bytes;
    }

    std::vector<uint8_t> image, referenceImage;
    std::unique_ptr<PlayerState> player;
    std::unique_ptr<SongState> reference;
    std::unique_ptr<MixFrame[]> scratch = std::make_unique<MixFrame[]>(kMixBufferFrames);
    test::FakeStreamBuffer stream;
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

TEST_F(FeederPassTest, BufferThatStaysLostPausesBetweenRestoresAndEndsOnStop) {
    for (int i = 0; i < 50; ++i) stream.positionScript.push_back({kBufferLost, 0});
    static PlayerState* stopping;
    stopping = player.get();
    // The third pause raises the stop request.
    auto sleepThenStop = [](uint32_t ms) {
        sleeps.push_back(ms);
        if (sleeps.size() == 4) stopping->stopRequest = 1;
    };
    EXPECT_FALSE(FeederPass(*player, 1, sleepThenStop));
    EXPECT_EQ(sleeps, (std::vector<uint32_t>{25, 5, 5, 5}));
    EXPECT_EQ(stream.restores, 6u);
    EXPECT_TRUE(stream.locks.empty());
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
