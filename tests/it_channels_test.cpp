// IT songs of more than 32 channels: written by the IT writer, converted,
// and played through the tick engine and the C interface. Every channel up
// to the 64th sounds on its own: its cells reach it whichever row a start
// enters, its pans come from the song, the controls and the meters reach it,
// and the background voices it leaves are its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "converter/song_import.h"
#include "engine/loader.h"
#include "engine/song_state.h"
#include "engine/tick_engine.h"
#include "module/validator.h"
#include "player/player_core.h"
#include "player/vuq.h"
#include "support/it_writer.h"
#include "support/started_player.h"

namespace vuq {
namespace {

using Bytes = std::vector<uint8_t>;

class ItChannels : public testing::Test {
protected:
    void SetUp() override {
        if (!VUQ_IT) GTEST_SKIP() << "the player is built without Impulse Tracker songs";
    }
};

// One looped square in sample mode; row 0 plays notes on channels 0, 31
// (with a volume), 32, 39 and 63 (with H00), row 1 one on channel 50. Channel 39 is panned hard left,
// channel 63 hard right.
test::ItSongFixture WideSong() {
    test::ItSongFixture song;
    test::ItSampleFixture square = test::ItSquare();
    square.loopFlags = kItSampleLoop;
    square.loopEnd = uint32_t(square.values.size());
    song.samples = {square};
    song.patterns[0].rows = 4;
    const ItCell loud = test::ItCellOf(kItHasNote | kItHasInstrument | kItHasVolume, 62, 1, 60, 0, 0);
    const ItCell vibrato = test::ItCellOf(kItHasNote | kItHasInstrument | kItHasEffect, 72, 1, 0, 'H' - '@', 0);
    song.patterns[0].entries = {{0, 0, test::ItNote(60, 1)},  {0, 31, loud},
                                {0, 32, test::ItNote(64, 1)}, {0, 39, test::ItNote(67, 1)},
                                {0, 63, vibrato},             {1, 50, test::ItNote(55, 1)}};
    song.channelPan[39] = 0;
    song.channelPan[63] = 64;
    return song;
}

Bytes Convert(const test::ItSongFixture& song) {
    SongImport converted = ImportSong(test::WriteIt(song));
    EXPECT_EQ(converted.error, "");
    EXPECT_TRUE(converted.warnings.empty()) << converted.warnings.front();
    return converted.image;
}

TEST_F(ItChannels, AllSixtyFourChannelsConvertAndValidate) {
    const Bytes image = Convert(WideSong());
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(ReadU32(image.data() + offsetof(ModuleHeader, channelCount)), 64u);
    EXPECT_EQ(ValidateModule(image.data(), image.size()), "");
}

// The row a start enters is found by stepping over the wide rows before it.
TEST_F(ItChannels, EachChannelTakesItsOwnCells) {
    struct Case {
        uint32_t startRow;
        std::vector<uint32_t> sounding;  // every other channel is silent
    };
    const Case cases[] = {{0, {0, 31, 32, 39, 63}}, {1, {50}}};
    Bytes image = Convert(WideSong());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.startRow);
        auto state = std::make_unique<SongState>();
        ASSERT_EQ(LoadModule(*state, image.data()), 1u);
        EXPECT_EQ(PlayedChannels(*state), 64u);
        StartSong(*state, 0, c.startRow);
        ProcessTick(*state);
        std::vector<uint32_t> sounding;
        for (uint32_t channel = 0; channel != kMaxPlayChannels; ++channel)
            if (state->channels[channel].active) sounding.push_back(channel);
        EXPECT_EQ(sounding, c.sounding);
    }
    auto state = std::make_unique<SongState>();
    LoadModule(*state, image.data());
    StartSong(*state, 0);
    ProcessTick(*state);
    // A build without IT songs holds 32 channels and skips this test.
    if constexpr (kMaxPlayChannels == 64) {
        EXPECT_EQ(state->channels[39].patternNote, 68);
        EXPECT_EQ(state->channels[63].patternNote, 73);
        EXPECT_EQ(state->channels[39].panning, 0);
        EXPECT_EQ(state->channels[63].panning, kItRightmost);
        EXPECT_EQ(state->channels[32].panning, kItCentre);
    }
}

// A caller's player whose renders give the mix before the clamp, in the
// 16-bit scale.
struct Player : test::StartedPlayer {
    using StartedPlayer::StartedPlayer;
    std::vector<int32_t> Render(uint32_t frames) {
        std::vector<int32_t> mix;
        for (float value : RenderFloat(frames)) mix.push_back(int32_t(value * 32768.0f));
        return mix;
    }
};

bool Silent(const std::vector<int32_t>& mix) {
    for (int32_t value : mix)
        if (value != 0) return false;
    return true;
}

// Turning channel 39 off takes away exactly what it plays alone; a channel
// past the song's last takes no volume.
TEST_F(ItChannels, ChannelVolumesSeparateTheHighChannels) {
    constexpr uint32_t kFrames = 3000;
    const Bytes image = Convert(WideSong());
    const std::vector<int32_t> all = Player(image).Render(kFrames);
    Player without(image), alone(image);
    EXPECT_EQ(VuqPlayerSetChannelVolume(without.get(), 39, 0), 1u);
    for (uint32_t channel = 0; channel != 64; ++channel) {
        if (channel == 39) continue;
        EXPECT_EQ(VuqPlayerSetChannelVolume(alone.get(), channel, 0), 1u);
    }
    EXPECT_EQ(VuqPlayerSetChannelVolume(alone.get(), 64, 0), 0u);
    const std::vector<int32_t> rest = without.Render(kFrames), solo = alone.Render(kFrames);
    EXPECT_FALSE(Silent(solo));
    EXPECT_NE(rest, all);
    for (size_t i = 0; i != all.size(); ++i) ASSERT_EQ(all[i], rest[i] + solo[i]) << "value " << i;
    // Hard left: the solo channel sounds on the left only.
    for (size_t i = 1; i < solo.size(); i += 2) ASSERT_EQ(solo[i], 0) << "frame " << i / 2;
}

TEST_F(ItChannels, TheCInterfaceReportsEveryChannel) {
    Player player(Convert(WideSong()));
    EXPECT_EQ(VuqPlayerGetChannels(player.get(), 0, nullptr, 0), 64u);  // switches the record on
    player.Render(2000);
    std::vector<VuqChannelState> channels(64);
    ASSERT_EQ(VuqPlayerGetChannels(player.get(), 0, channels.data(), 64), 64u);
    for (uint32_t channel : {0u, 32u, 39u, 63u}) {
        SCOPED_TRACE(channel);
        EXPECT_EQ(channels[channel].instrument, 1);
        EXPECT_EQ(channels[channel].sample, 1);
        EXPECT_GT(channels[channel].volume, 0);
        EXPECT_GT(channels[channel].level, 0u);
    }
    EXPECT_EQ(channels[39].panning, 0);
    EXPECT_EQ(channels[63].panning, 255);
    for (uint32_t channel : {1u, 33u, 50u, 62u}) {
        SCOPED_TRACE(channel);
        EXPECT_EQ(channels[channel].instrument, 0);
        EXPECT_EQ(channels[channel].level, 0u);
    }
}

// A note that a new note action sends to the background stays channel 39's:
// its meter counts it and the channel's volume turns it down.
TEST_F(ItChannels, BackgroundVoicesBelongToTheirHighChannel) {
    test::ItSongFixture song = WideSong();
    song.flags |= kItInstrumentMode;
    test::ItInstrumentFixture instrument;
    instrument.newNoteAction = kItNnaContinue;
    song.instruments = {instrument};
    song.patterns[0].entries = {{0, 39, test::ItNote(60, 1)}, {1, 39, test::ItNote(64, 1)},
                                {2, 39, test::ItCellOf(kItHasNote, 254, 0, 0, 0, 0)}};
    song.speed = 1;
    const Bytes image = Convert(song);
    constexpr uint32_t kThreeRows = 3 * 882;
    for (uint32_t volume : {64u, 0u}) {
        SCOPED_TRACE(volume);
        Player player(image);
        VuqPlayerGetChannels(player.get(), 0, nullptr, 0);
        ASSERT_EQ(VuqPlayerSetChannelVolume(player.get(), 39, volume), 1u);
        player.Render(kThreeRows);
        // The foreground voice is cut; the first note plays on alone.
        const std::vector<int32_t> after = player.Render(882);
        EXPECT_EQ(Silent(after), volume == 0);
        std::vector<VuqChannelState> channels(40);
        ASSERT_EQ(VuqPlayerGetChannels(player.get(), 0, channels.data(), 40), 40u);
        EXPECT_EQ(channels[39].level > 0, volume != 0);
        EXPECT_EQ(channels[7].level, 0u);
    }
}

}  // namespace
}  // namespace vuq
