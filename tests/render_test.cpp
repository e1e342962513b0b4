// The render loop: silence while stopped, tick timing at the song's tempo
// for any split of the render calls, and a note from the pattern to the
// mix buffer.
#include "mixer/mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "player/controls.h"
#include "player/player_core.h"
#include "player/render_clock.h"
#include "support/song_fixtures.h"

namespace vuq {
namespace {

using test::LoadSong;
using test::Rows;

// One silent channel, one tick per row, so every tick reads the next row.
std::unique_ptr<test::LoadedSong> TickSong(uint8_t tempo, Rows rows = Rows(64, std::vector<CellDesc>(1))) {
    // At speed 1 the row number counts the ticks, which TicksBegun relies on. That holds for the
    // first 64 ticks, until the pattern is used up.
    SongDesc song = test::SongWithRows(1, std::move(rows));
    song.initialSpeed = 1;
    song.initialTempo = tempo;
    return LoadSong(song);
}

// Ticks begun so far: the first tick enters row 0.
uint32_t TicksBegun(const SongState& state) { return state.tickCountdown == 0 ? 0 : state.row + 1; }

// The song is stopped after 1000 frames, so the snapshot holds a voice and a countdown in
// mid-course. The byte comparison would catch a stopped song that still moved either of them.
TEST(RenderFrames, StoppedSongWritesSilenceAndChangesNothing) {
    auto song = LoadSong(test::LoopedSampleSong());
    StartSong(song->state, 0);
    std::vector<MixFrame> out(1000);
    RenderFrames(song->state, 1000, out.data());
    StopSong(song->state);

    std::vector<uint8_t> before(sizeof(SongState));
    std::memcpy(before.data(), &song->state, sizeof(SongState));
    // Non-zero frames show that silence is written and not merely left out.
    std::vector<MixFrame> silence(300, MixFrame{99, -99});
    RenderFrames(song->state, 300, silence.data());
    for (const MixFrame& frame : silence) {
        ASSERT_EQ(frame.left, 0);
        ASSERT_EQ(frame.right, 0);
    }
    EXPECT_EQ(std::memcmp(before.data(), &song->state, sizeof(SongState)), 0);
}

// A countdown of 0 means that the first tick is still due. An empty call must leave it due, or a
// caller asking for no frames would move the song on.
TEST(RenderFrames, NoFramesRunNoTick) {
    auto song = TickSong(125);
    StartSong(song->state, 0);
    MixFrame untouched{5, 6};
    RenderFrames(song->state, 0, &untouched);
    EXPECT_EQ(song->state.tickCountdown, 0u);
    EXPECT_EQ(untouched.left, 5);
    EXPECT_EQ(TicksBegun(song->state), 0u);
}

TEST(RenderFrames, TicksAtTempo125) {
    auto song = TickSong(125);
    StartSong(song->state, 0);
    std::vector<MixFrame> out(1000);
    RenderFrames(song->state, 1000, out.data());
    EXPECT_EQ(TicksBegun(song->state), 2u);  // before frame 0 and before frame 882
    // The countdown is in 1/256 frame. Two ticks of 882 * 256 = 225792 less the 1000 * 256
    // rendered leave 195584, which is 764 frames.
    EXPECT_EQ(song->state.tickCountdown, 195584u);
    EXPECT_EQ(song->state.framesLeft, 0u);
}

// A tick lasts 239186 / 256 = 934.32 frames and starts in the frame that its exact time falls
// into. The fractions add up: the fourth tick is due at 3737.28, so the gap before it is 935
// frames instead of 934.
TEST(RenderFrames, TicksAtTempo118FrameByFrame) {
    auto song = TickSong(118);
    StartSong(song->state, 0);
    std::vector<uint32_t> starts;
    MixFrame frame;
    for (uint32_t f = 0; f < 5000; ++f) {
        const uint32_t before = TicksBegun(song->state);
        RenderFrames(song->state, 1, &frame);
        if (TicksBegun(song->state) != before) starts.push_back(f);
    }
    EXPECT_EQ(starts, (std::vector<uint32_t>{0, 934, 1868, 2802, 3737, 4671}));
}

// Ten trials use pieces of up to 50 frames, many inside one tick, and ten use up to 3000, which
// span several. A remainder lost at a call boundary would soon put the tick count off.
TEST(RenderFrames, TickTimingDoesNotDependOnTheSplit) {
    constexpr uint32_t kTickLength = 239186;  // tempo 118, in 1/256 frame
    std::mt19937 random(118);
    std::vector<MixFrame> out(kMixBufferFrames);
    for (int trial = 0; trial < 20; ++trial) {
        auto song = TickSong(118);
        StartSong(song->state, 0);
        uint32_t rendered = 0;
        // At most 42999 frames are reached, which is 47 ticks, so the row has not wrapped and
        // TicksBegun still counts right.
        while (rendered < 40000) {
            const uint32_t frames = std::uniform_int_distribution<uint32_t>(0, trial < 10 ? 50 : 3000)(random);
            RenderFrames(song->state, frames, out.data());
            rendered += frames;
            uint32_t expected = 0;
            while (uint64_t(expected) * kTickLength / 256 < rendered) ++expected;
            ASSERT_EQ(TicksBegun(song->state), expected) << "after " << rendered << " frames";
        }
    }
}

// A tick longer than the mix buffer (tempo 1, played four times slower) is
// mixed in pieces, and gives the frames that short render calls give, even
// for a voice so fast that its steps over a whole tick would not fit the
// mixer's arithmetic.
TEST(RenderFrames, TickLongerThanTheMixBufferMixesAsInPieces) {
    // The first frame alone, then 2^18 + 1 frames in one call: 2^18 steps
    // of 2^14 values a frame come to 2^64 in 1/2^32 value.
    constexpr uint32_t kFrames = (1 << 18) + 2;
    std::vector<MixFrame> whole(kFrames), pieces(kFrames);
    for (const uint64_t increment : {uint64_t(0), uint64_t(1) << 46}) {
        SCOPED_TRACE(increment);
        for (std::vector<MixFrame>* out : {&whole, &pieces}) {
            SongDesc desc = test::LoopedSampleSong();
            desc.initialTempo = 1;
            auto song = LoadSong(desc);
            ASSERT_TRUE(SetTempoFactor(song->state, kMinTempoFactor));
            StartSong(song->state, 0);
            RenderFrames(song->state, 1, out->data());  // the first tick, which lasts 441000 frames
            if (increment != 0) song->state.channels[0].increment = increment;
            const uint32_t step = out == &whole ? kFrames - 1 : 1000;
            for (uint32_t done = 1; done < kFrames; done += step)
                RenderFrames(song->state, std::min(step, kFrames - done), out->data() + done);
        }
        EXPECT_EQ(std::memcmp(whole.data(), pieces.data(), sizeof(MixFrame) * kFrames), 0);
        EXPECT_TRUE(std::any_of(whole.end() - 100, whole.end(), [](MixFrame f) { return f.left != 0; }));
    }
}

// Ticks start at frames 0, 441 and 882. If the new tempo waited for the next tick, the second
// would come at 882 and the count would be 2.
TEST(RenderFrames, TempoSetOnATickGovernsThatTick) {
    Rows rows(64, std::vector<CellDesc>(1));
    rows[0][0] = {0, 0, 0, 0x0F, 250};
    auto song = TickSong(125, rows);
    StartSong(song->state, 0);
    std::vector<MixFrame> out(1000);
    RenderFrames(song->state, 1000, out.data());
    EXPECT_EQ(TicksBegun(song->state), 3u);  // 441 frames a tick from the first one on
}

TEST(RenderFrames, TempoZeroPlaysAsTempoOne) {
    auto song = TickSong(125);
    StartSong(song->state, 0);
    // Set after the start, because StartSong loads the tempo from the header.
    song->state.tempo = 0;
    std::vector<MixFrame> out(1000);
    RenderFrames(song->state, 1000, out.data());
    // The dividend over 50 is 28224000, the tick length at tempo 1 in 1/256 frame; divided by 125
    // it gives the usual 225792.
    EXPECT_EQ(song->state.tickCountdown, 0x541D3400u / 50 - 1000 * 256);
}

TEST(RenderFrames, NoteFromThePatternReachesTheMix) {
    // Note 49 of an 8-bit ramp (4i - 64) at full volume and centre panning:
    // step 194, mixVolume 128, mixPanning 128.
    auto song = LoadSong(test::LoopedSampleSong(49));
    StartSong(song->state, 0);
    std::vector<MixFrame> out(150, MixFrame{1, 1});
    RenderFrames(song->state, 150, out.data());
    const ChannelState& voice = song->state.channels[0];
    EXPECT_EQ(voice.increment, uint64_t(194) << 22);
    EXPECT_EQ(voice.mixVolume, 128);
    EXPECT_EQ(voice.mixPanning, 128);
    for (int32_t k = 0; k < 150; ++k) {
        const int32_t p = k * 194 >> 10;
        const int32_t f = (k * 194 & 1023) << 6;
        const int32_t s0 = 4 * p - 64, s1 = 4 * (p + 1) - 64;
        const int32_t v = s0 + ((s1 - s0) * f >> 16);
        ASSERT_EQ(out[size_t(k)].left, (v * 128 * 127 * 256) >> 16) << "frame " << k;
        ASSERT_EQ(out[size_t(k)].right, (v * 128 * 128 * 256) >> 16) << "frame " << k;
    }
}

}  // namespace
}  // namespace vuq
