// Start, stop and position on a song state of the test's own, the 16-bit
// conversion, and the C interface's load paths (pull API, rejected images).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "module/image_writer.h"
#include "engine/loader.h"
#include "player/player_core.h"
#include "player/render_clock.h"
#include "player/player_state.h"
#include "player/vuq.h"

namespace vuq {
namespace {

// A state as the loader leaves it, without needing an image: header values
// that StartSong reads, and amplification at the loader's level.
std::unique_ptr<SongState> LoadedState(uint32_t orderCount = 3, uint32_t channelCount = 4) {
    // The memset also clears padding, which matters to tests that compare raw bytes.
    auto state = std::make_unique<SongState>();
    std::memset(state.get(), 0, sizeof(SongState));
    state->header.orderCount = orderCount;
    state->header.channelCount = channelCount;
    state->header.initialSpeed = 6;
    state->header.initialTempo = 125;
    // The values differ between channels, so a start that gave one channel's panning to another
    // would show.
    for (uint32_t c = 0; c < kMaxChannels; ++c) state->header.initialPanning[c] = uint8_t(7 * c + 1);
    state->amplification = 64;
    return state;
}

// The limit is 32500 rather than the 16-bit extremes, and both signs are tested at the limit, one
// past it and far beyond.
TEST(ConvertToPcm16, ClampsToPlusMinus32500) {
    struct Case {
        int32_t mix;
        int16_t sample;
    };
    const Case cases[] = {{40000, 32500},  {-40000, -32500}, {32500, 32500},   {-32500, -32500},
                          {32501, 32500},  {-32501, -32500}, {12345, 12345},   {-1, -1},
                          {0, 0},          {INT32_MAX, 32500}, {INT32_MIN, -32500}};
    // Four rounds, so that the cases fall both into the sixteen-value blocks
    // and into the tail behind them.
    constexpr size_t kCaseCount = std::size(cases);
    // Four rounds of 11 cases make 44 samples: two blocks of sixteen and a tail of twelve. Both
    // the blocks and the tail hold the full set of cases.
    std::vector<int32_t> source;
    for (int round = 0; round < 4; ++round) {
        for (const Case& c : cases) source.push_back(c.mix);
    }
    std::vector<uint8_t> out(source.size() * 2, 0xAA);
    // The length is in bytes of output, not in samples: 88 for these 44 values.
    ConvertToPcm16(source.data(), out.data(), uint32_t(out.size()));
    for (size_t i = 0; i < source.size(); ++i) {
        // The two bytes are joined as an int first, and the cast restores the sign: 0xFF and 0xFF
        // make 65535, which becomes -1.
        const auto sample = int16_t(out[2 * i] | (out[2 * i + 1] << 8));  // little-endian
        EXPECT_EQ(sample, cases[i % kCaseCount].sample) << "mix value " << cases[i % kCaseCount].mix << " at " << i;
    }
}

// An odd byte at the end must stay untouched: 3 bytes hold one whole sample, so bytes 2 and 3 keep
// their 0xAA, and a length of 1 writes nothing.
TEST(ConvertToPcm16, ConvertsWholeSamplesOnly) {
    const int32_t source[] = {1000, 2000};
    for (uint32_t byteCount : {0u, 1u, 3u}) {
        uint8_t out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        ConvertToPcm16(source, out, byteCount);
        const uint32_t written = byteCount / 2 * 2;
        for (uint32_t i = 0; i < 4; ++i) {
            if (i < written) continue;
            EXPECT_EQ(out[i], 0xAA) << "byte " << i << " of a " << byteCount << "-byte region";
        }
    }
}

// The position holds the order in its high byte and the row in its low byte. The start order is
// not checked against the song's three orders: 5 shows as 0x0500, and of 0x1FF only the low byte
// is left, giving 0xFF00.
TEST(StartSong, PositionBeforeTheFirstTickShowsTheStartOrder) {
    struct Case {
        uint32_t startOrder;
        uint16_t position;
    };
    for (const Case c : {Case{0, 0x0000}, Case{5, 0x0500}, Case{3, 0x0300}, Case{0x1FF, 0xFF00},
                         Case{0xFFFFFFFF, 0xFF00}}) {
        auto state = LoadedState(3);
        // A row left over from earlier play must not show in the low byte of the new position.
        state->row = 17;
        StartSong(*state, c.startOrder);
        EXPECT_EQ(SongPosition(*state), c.position) << "start order " << c.startOrder;
        // All bits set would mean no jump: it is order 0 after the last one.
        EXPECT_EQ(state->jumpOrder, c.startOrder == kNoJump ? 0 : c.startOrder) << "start order " << c.startOrder;
        EXPECT_EQ(state->playing, 1);
    }
}

// Fields are first set to values that a start would not give them, so that a reset field and a
// kept one can be told apart. The song has four channels, but the whole channel array has to be
// reset.
TEST(StartSong, ResetsTheSongAndEveryChannel) {
    auto state = LoadedState(2, 4);
    state->amplification = 40;
    state->globalVolume = 12;
    state->syncValue = 9;
    state->jumpRow = 5;
    state->patternDelay = 2;
    state->tickCountdown = 1234;
    state->framesLeft = 77;
    state->rowTick = 1;
    const uint8_t rowBytes[4] = {};
    // The pointer is only compared, not read through; the array gives it a valid address.
    state->rowPointer = rowBytes + 3;
    state->patternRows = 40;
    state->cell = {12, 3, 0x40, 0x0C, 0x20, 1};
    state->portaCell = 1;
    state->keyOffCell = 1;
    for (ChannelState& channel : state->channels) std::memset(&channel, 0x5C, sizeof(channel));

    StartSong(*state, 1);

    EXPECT_EQ(state->globalVolume, 64);
    EXPECT_EQ(state->syncValue, 0);
    EXPECT_EQ(state->jumpRow, 0u);
    EXPECT_EQ(state->speed, 6);
    // The tick starts at speed - 1, the last tick of a row, so that the first tick to run moves on
    // to a new row.
    EXPECT_EQ(state->tick, 5);
    EXPECT_EQ(state->tempo, 125u);
    // Kept across a start: the level, a running pattern delay, the countdown,
    // and what the tick engine rebuilds before it reads a row.
    EXPECT_EQ(state->amplification, 40);
    EXPECT_EQ(state->patternDelay, 2);
    EXPECT_EQ(state->tickCountdown, 1234u);
    EXPECT_EQ(state->framesLeft, 77u);
    EXPECT_EQ(state->rowTick, 1);
    EXPECT_EQ(state->rowPointer, rowBytes + 3);
    EXPECT_EQ(state->patternRows, 40u);
    EXPECT_EQ(state->cell.note, 12);
    EXPECT_EQ(state->cell.delayedTrigger, 1);
    EXPECT_EQ(state->portaCell, 1);
    EXPECT_EQ(state->keyOffCell, 1);
    for (uint32_t c = 0; c < kMaxChannels; ++c) {
        ChannelState expected{};
        // memcmp sees padding too, so the expected channel is cleared by bytes before its panning
        // is set. The test therefore also asks StartSong to clear the padding, which was filled
        // with 0x5C.
        std::memset(&expected, 0, sizeof(expected));
        expected.panning = uint8_t(7 * c + 1);
        EXPECT_EQ(std::memcmp(&state->channels[c], &expected, sizeof(expected)), 0) << "channel " << c;
    }
}

// The tick is speed - 1 in eight bits, so speed 0 gives 255 and not a negative number.
TEST(StartSong, TickWrapsBelowSpeedZero) {
    auto state = LoadedState();
    state->header.initialSpeed = 0;
    StartSong(*state, 0);
    EXPECT_EQ(state->tick, 255);
}

// The playing flag guards the start: order, row and channels all keep the values of the first
// start. A caller who wants to jump by starting has to stop the song first.
TEST(StartSong, SecondStartWhilePlayingIsIgnored) {
    auto state = LoadedState();
    StartSong(*state, 1);
    state->row = 9;
    state->channels[0].volume = 33;
    StartSong(*state, 2);
    EXPECT_EQ(state->order, 1u);
    EXPECT_EQ(state->row, 9u);
    EXPECT_EQ(state->channels[0].volume, 33);
    EXPECT_EQ(state->playing, 1);
}

// Stopping only clears the playing flag as far as the position is concerned: order 2 and row 9
// still read as 0x0209. The reset of row and channels comes with the next start, which is accepted
// because the flag is 0.
TEST(StartSong, StopKeepsThePositionAndRestartResetsIt) {
    auto state = LoadedState();
    StartSong(*state, 2);
    state->row = 9;
    state->channels[1].active = 1;
    StopSong(*state);
    EXPECT_EQ(state->playing, 0);
    EXPECT_EQ(SongPosition(*state), 0x0209);
    StopSong(*state);  // stopped already: nothing changes
    EXPECT_EQ(state->playing, 0);

    StartSong(*state, 0);
    EXPECT_EQ(SongPosition(*state), 0x0000);
    EXPECT_EQ(state->channels[1].active, 0);
    EXPECT_EQ(state->playing, 1);
}

// Either count being zero is enough for the refusal, and it shows only in the playing flag, since
// StartSong reports nothing here.
TEST(StartSong, RefusesASongWithoutOrdersOrChannels) {
    for (auto [orders, channels] : {std::pair{0u, 4u}, std::pair{3u, 0u}, std::pair{0u, 0u}}) {
        auto state = LoadedState(orders, channels);
        StartSong(*state, 0);
        EXPECT_EQ(state->playing, 0) << orders << " orders, " << channels << " channels";
    }
}

// A song of one pattern that plays a looped square wave on channel 0 and
// sets sync values on rows 1 and 2.
SongDesc SyncSong() {
    SongDesc song;
    song.channelCount = 2;
    // The same pattern is listed twice, so the song runs on into a second order.
    song.orders = {0, 0};
    PatternDesc pattern;
    pattern.rows.resize(8);
    // A row may hold fewer cells than the song has channels; channel 1 gets none here.
    pattern.rows[0] = {CellDesc{49, 1, 0, 0, 0}};
    pattern.rows[1] = {CellDesc{0, 0, 0, 0x1C, 0x11}};
    pattern.rows[2] = {CellDesc{0, 0, 0, 0x1C, 0x22}};
    song.patterns.push_back(pattern);
    InstrumentDesc instrument;
    // Sample numbers count from 1, so the whole note range maps to the one sample below.
    instrument.noteSample.fill(1);
    SampleDesc sample;
    for (int i = 0; i < 64; ++i) sample.values.push_back(i < 32 ? 100 : -100);
    sample.loop = LoopKind::Forward;
    sample.loopStart = 0;
    // The loop end is exclusive: 64 is the length of the sample, so the loop covers it whole.
    sample.loopEnd = 64;
    instrument.samples.push_back(sample);
    song.instruments.push_back(instrument);
    return song;
}

// The global player and a caller's own state must run the same code with nothing shared. Comparing
// the samples and the final position catches state that leaks between them or depends on how the
// calls are cut.
TEST(PullApi, RendersWhatTheCoreRendersOnItsOwnState) {
    std::vector<uint8_t> pullImage = WriteModuleImage(SyncSong());
    // Separate copies keep either song clear of what the other might do to its image.
    std::vector<uint8_t> ownImage = pullImage;
    ASSERT_EQ(PlayerLoad(pullImage.data()), 0xFFFFFFFFu);
    PlayerStart(0);
    EXPECT_EQ(PlayerGetPosition(), 0x0000);
    EXPECT_EQ(PlayerGetSync(), 0);

    auto own = std::make_unique<SongState>();
    std::memset(own.get(), 0, sizeof(SongState));
    ASSERT_EQ(LoadModule(*own, ownImage.data()), 1u);
    // A state of the caller's own never becomes the calling interface's song.
    EXPECT_EQ(songState, &playerState.song);
    StartSong(*own, 0);
    auto scratch = std::make_unique<MixFrame[]>(kMixBufferFrames);

    // Pieces of odd sizes on one side, one block on the other: the same samples.
    constexpr uint32_t kFrames = 20000;
    std::vector<int16_t> pulled(2 * kFrames), rendered(2 * kFrames);
    uint32_t done = 0;
    // The first two pieces end exactly on the tick boundary at frame 882, the third on the next
    // one at 1764, and the long ones span many ticks.
    for (uint32_t piece : {1u, 881u, 882u, 7000u, 11236u}) {
        PlayerRender(pulled.data() + 2 * done, piece);
        done += piece;
    }
    // If the pieces did not add up, the rest of the pulled buffer would stay zero and the
    // comparison below would mislead.
    ASSERT_EQ(done, kFrames);
    RenderPcm16(*own, scratch.get(), rendered.data(), kFrames);
    EXPECT_EQ(pulled, rendered);
    EXPECT_EQ(SongPosition(playerState.song), SongPosition(*own));

    // The start values make it visible when PlayerGetHeard leaves its outputs alone. Without a
    // sound device, what is heard is what was rendered last.
    uint16_t heardPosition = 0xFFFF;
    uint8_t heardSync = 0xFF;
    PlayerGetHeard(&heardPosition, &heardSync);
    EXPECT_EQ(heardPosition, PlayerGetPosition());
    EXPECT_EQ(heardSync, PlayerGetSync());
    // playerState is shared between tests, and a song left playing would make the next PlayerStart
    // do nothing.
    PlayerStop();
}

// The rejected load must also displace a song loaded earlier; otherwise PlayerStart would start
// that one. Rendering afterwards still has to fill the buffer: 32 stereo frames are 64 zero
// samples over the 0x5555.
TEST(PullApi, RejectsAnImageWithAWrongMagic) {
    std::vector<uint8_t> image = WriteModuleImage(SyncSong());
    image[3] = 1;
    const std::vector<uint8_t> before = image;
    EXPECT_EQ(PlayerLoad(image.data()), 0u);
    EXPECT_EQ(image, before);
    PlayerStart(0);  // an empty song never starts
    EXPECT_EQ(playerState.song.playing, 0);
    std::vector<int16_t> out(64, 0x5555);
    PlayerRender(out.data(), 32);
    EXPECT_EQ(out, std::vector<int16_t>(64, 0));
}

}  // namespace
}  // namespace vuq
