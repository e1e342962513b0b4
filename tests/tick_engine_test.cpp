// The tick engine on songs made with the image writer: row timing, pattern
// and order flow, jumps, the row reader and its handling of broken rows.
#include "engine/tick_engine.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "module/image_writer.h"
#include "engine/loader.h"
#include "player/player_core.h"
#include "support/song_fixtures.h"

namespace vuq {
namespace {

constexpr uint8_t kSetSync = 0x1C;
constexpr uint8_t kSetSpeedTempo = 0x0F;
// The high four bits select the volume command and the low four hold its value, so 0x72 slides up
// by 2.
constexpr uint8_t kVolumeSlideUp = 0x70;  // volume-column command 7
constexpr uint8_t kSetVolume16 = 0x20;    // volume-column command 2: 16 + x

// Every row r of a marked pattern sets the sync value to base + r from
// channel 0, so the sync value names the row that was read last.
PatternDesc MarkedPattern(uint32_t rows, uint8_t base) {
    PatternDesc pattern;
    for (uint32_t r = 0; r != rows; ++r) pattern.rows.push_back({CellDesc{0, 0, 0, kSetSync, uint8_t(base + r)}});
    return pattern;
}

// The bytes are packed entries given by hand, each row with its own closing zero, for rows that
// cells cannot express.
PatternDesc RawPattern(std::vector<std::vector<uint8_t>> rows) {
    PatternDesc pattern;
    pattern.rawRows = std::move(rows);
    return pattern;
}

// Pattern p marks its rows from p * 16 + 1, so pattern 1 row 2 sets 19. Patterns of up to 16 rows
// keep the marks distinct. At the default speed of 1 each tick reads a new row.
SongDesc MarkedSong(std::vector<uint8_t> orders, std::vector<uint32_t> patternRows, uint8_t speed = 1) {
    SongDesc song;
    song.orders = std::move(orders);
    song.channelCount = 2;
    song.initialSpeed = speed;
    for (size_t p = 0; p != patternRows.size(); ++p) song.patterns.push_back(MarkedPattern(patternRows[p], uint8_t(p * 16 + 1)));
    return song;
}

// Order and row say where the engine stands; the sync value shows that the row's data was really
// read.
struct Position {
    uint32_t order;
    uint32_t row;
    uint8_t sync;
    bool operator==(const Position&) const = default;
};

// Lets GoogleTest print a readable position on failure. The cast matters, as a uint8_t would print
// as a character.
std::ostream& operator<<(std::ostream& out, const Position& p) {
    return out << "{order " << p.order << ", row " << p.row << ", sync " << int(p.sync) << "}";
}

// The position is taken after the tick. The sync value stays from the last row that set it, so it
// is unchanged between rows.
Position Tick(SongState& state) {
    ProcessTick(state);
    return {state.order, state.row, state.syncValue};
}

TEST(TickEngine, RowsAreReadOnTheFirstTickOfEveryRow) {
    auto song = test::LoadSong(MarkedSong({0}, {4}, 6));
    SongState& state = song->state;
    StartSong(state, 0);
    // Calls count from 1 and rows last 6 ticks: call 7 has (7 - 1) % 6 == 0, so it reads row 1 at
    // tick 0 and sets sync 2.
    for (uint32_t call = 1; call <= 24; ++call) {
        const Position p = Tick(state);
        const bool rowCall = (call - 1) % 6 == 0;
        EXPECT_EQ(state.rowTick, rowCall ? 1 : 0) << "call " << call;
        EXPECT_EQ(state.tick, (call - 1) % 6) << "call " << call;
        EXPECT_EQ(p, (Position{0, (call - 1) / 6, uint8_t(1 + (call - 1) / 6)})) << "call " << call;
    }
}

TEST(TickEngine, SpeedZeroRowsLast256Ticks) {
    auto song = test::LoadSong(MarkedSong({0}, {4}));
    SongState& state = song->state;
    // Must precede StartSong, which takes the initial speed from the header.
    state.header.initialSpeed = 0;  // only a header can hold it
    StartSong(state, 0);
    std::vector<uint32_t> rowCalls;
    for (uint32_t call = 1; call <= 600; ++call) {
        ProcessTick(state);
        if (state.rowTick) rowCalls.push_back(call);
    }
    // Rows begin 256 calls apart, so 600 calls end within row 2.
    EXPECT_EQ(rowCalls, (std::vector<uint32_t>{1, 257, 513}));
    EXPECT_EQ(state.row, 2u);
}

TEST(TickEngine, PatternDelayRepeatsTheRowsTicksWithoutARowTick) {
    auto song = test::LoadSong(MarkedSong({0}, {4}, 4));
    SongState& state = song->state;
    StartSong(state, 0);
    ProcessTick(state);
    // Set once row 0 has been read, so it extends the row now playing: 4 ticks played 1 + 2 times
    // last 12 calls, and row 1 comes on call 13. The tick number still runs from 0 to 3 in each
    // repeat.
    state.patternDelay = 2;
    for (uint32_t call = 2; call <= 12; ++call) {
        EXPECT_EQ(Tick(state), (Position{0, 0, 1})) << "call " << call;
        EXPECT_EQ(state.rowTick, 0) << "call " << call;
        EXPECT_EQ(state.tick, (call - 1) % 4) << "call " << call;
    }
    EXPECT_EQ(Tick(state), (Position{0, 1, 2}));
    EXPECT_EQ(state.rowTick, 1);
    EXPECT_EQ(state.patternDelay, 0);
}

TEST(TickEngine, PlaysOrdersInTurnAndContinuesAtTheRestartOrder) {
    SongDesc desc = MarkedSong({0, 1}, {2, 3});
    desc.restartOrder = 1;
    auto song = test::LoadSong(desc);
    SongState& state = song->state;
    StartSong(state, 0);
    std::vector<Position> trace;
    for (int call = 0; call != 8; ++call) trace.push_back(Tick(state));
    // Order 0 gives syncs 1 and 2, order 1 gives 17 to 19. After the last order play returns to
    // order 1, so order 0 is heard once.
    const std::vector<Position> expected = {{0, 0, 1},  {0, 1, 2},  {1, 0, 17}, {1, 1, 18},
                                            {1, 2, 19}, {1, 0, 17}, {1, 1, 18}, {1, 2, 19}};
    EXPECT_EQ(trace, expected);
}

// The loop memories survive only a jump whose raw target is the order playing.
TEST(TickEngine, LoopMemoriesFollowTheRawJumpTarget) {
    struct Case {
        const char* name;
        uint32_t jumpOrder;
        uint32_t jumpRow;
        Position expected;
        bool kept;
    };
    // Order 1 is playing in each case. The first and last also land on order 1, but just through
    // the restart order: their raw targets lie past the list, so the memories are cleared.
    const Case cases[] = {
        {"end of song onto the same order", kNoJump, 0, {1, 0, 17}, false},
        {"loop within the order", 1, 1, {1, 1, 18}, true},
        {"jump back to order 0", 0, 0, {0, 0, 1}, false},
        {"jump beyond the list", 9, 0, {1, 0, 17}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SongDesc desc = MarkedSong({0, 1}, {2, 3});
        desc.restartOrder = 1;
        auto song = test::LoadSong(desc);
        SongState& state = song->state;
        StartSong(state, 1);
        // At speed 1 three ticks reach row 2, the last of the pattern, so the next tick has to
        // leave it even without a jump.
        for (int call = 0; call != 3; ++call) ProcessTick(state);
        ASSERT_EQ(state.row, 2u);
        // Channel 31 lies beyond the song's two channels; its memories must follow the same rule.
        for (uint32_t ch : {0u, 1u, 31u}) {
            state.channels[ch].loopCount = 3;
            state.channels[ch].loopRow = 2;
        }
        state.jumpOrder = c.jumpOrder;
        state.jumpRow = c.jumpRow;
        EXPECT_EQ(Tick(state), c.expected);
        for (uint32_t ch : {0u, 1u, 31u}) {
            EXPECT_EQ(state.channels[ch].loopCount, c.kept ? 3 : 0) << "channel " << ch;
            EXPECT_EQ(state.channels[ch].loopRow, c.kept ? 2 : 0) << "channel " << ch;
        }
        // The tick uses up the jump, so it cannot fire again on the next row.
        EXPECT_EQ(state.jumpOrder, kNoJump);
    }
}

TEST(TickEngine, StartOrderSelectsTheFirstRowPlayed) {
    struct Case {
        uint32_t startOrder;
        Position expected;
    };
    // Three orders exist, so 3 and 0x80000000 lie past the list and give restart order 1. With all
    // bits set the value acts as -1, and stepping on from it reaches order 0.
    const Case cases[] = {
        {0, {0, 0, 1}},          {2, {2, 0, 33}},       {3, {1, 0, 17}},
        {0x80000000, {1, 0, 17}}, {kNoJump, {0, 0, 1}},  // all bits set: order 0 after the last one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "start order " << c.startOrder);
        SongDesc desc = MarkedSong({0, 1, 2}, {2, 2, 2});
        desc.restartOrder = 1;
        auto song = test::LoadSong(desc);
        StartSong(song->state, c.startOrder);
        EXPECT_EQ(Tick(song->state), c.expected);
        EXPECT_EQ(song->state.rowTick, 1);
    }
}

TEST(TickEngine, OrderIndexesBeyondTheListFallBackToOrderZeroWhenTheRestartIsBroken) {
    auto song = test::LoadSong(MarkedSong({0, 1}, {1, 1}));
    SongState& state = song->state;
    // Changed after loading, so the engine itself meets a restart order outside the two-entry
    // list. When order 1 ends, neither order 2 nor the restart order 5 is usable, which leaves
    // order 0.
    state.header.restartOrder = 5;
    StartSong(state, 1);
    EXPECT_EQ(Tick(state), (Position{1, 0, 17}));
    EXPECT_EQ(Tick(state), (Position{0, 0, 1}));

    // An order count beyond the order table counts as the table's size.
    state.header.orderCount = 1000;
    // Both 260 and 300 are below the count of 1000 and would pass if it were taken at its word.
    // Bounded by the table's size, both are refused and order 0 plays.
    state.header.restartOrder = 260;
    state.jumpOrder = 300;
    EXPECT_EQ(Tick(state), (Position{0, 0, 1}));
}

// Rows 0 to 4 of the target set the tempo from channel 1; a row that is
// skipped must leave no trace.
TEST(TickEngine, JumpRowSkipsTheRowsBeforeIt) {
    struct Case {
        uint32_t jumpRow;
        uint32_t landsOn;
        uint32_t tempo;
    };
    // The target has 8 rows. Rows 5 and 7 exist, and the tempo stays at the initial 125 because
    // rows 0 to 4 were skipped. Rows 8 and 200 do not, so play starts at row 0, whose effect sets
    // the tempo to 0x40.
    const Case cases[] = {{5, 5, 125}, {7, 7, 125}, {8, 0, 0x40}, {200, 0, 0x40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "jump row " << c.jumpRow);
        SongDesc desc = MarkedSong({0, 1}, {2, 8});
        for (uint32_t r = 0; r != 5; ++r) desc.patterns[1].rows[r].push_back({0, 0, 0, kSetSpeedTempo, uint8_t(0x40 + r)});
        auto song = test::LoadSong(desc);
        SongState& state = song->state;
        StartSong(state, 0);
        ProcessTick(state);
        state.jumpOrder = 1;
        state.jumpRow = c.jumpRow;
        EXPECT_EQ(Tick(state), (Position{1, c.landsOn, uint8_t(17 + c.landsOn)}));
        EXPECT_EQ(state.tempo, c.tempo);
        // The row is cleared with the jump, or a later change of order would start in the middle
        // of its pattern.
        EXPECT_EQ(state.jumpRow, 0u);
        // From row 5 play goes on to row 6 with sync 23; after row 7 the song ends and starts
        // again at order 0.
        const Position next = c.landsOn + 1 < 8 ? Position{1, c.landsOn + 1, uint8_t(18 + c.landsOn)} : Position{0, 0, 1};
        EXPECT_EQ(Tick(state), next);
    }
}

TEST(TickEngine, RowReaderGivesEachEntryToItsChannel) {
    SongDesc desc;
    desc.channelCount = 4;
    desc.initialSpeed = 3;
    // The low bits of an entry's first byte give the channel; 0x40 announces a volume byte and
    // 0x80 an effect with its parameter. So 0x41, 0x72 is a slide up by 2 on channel 1, and 0x02
    // is an entry for channel 2 with nothing behind it.
    desc.patterns.push_back(RawPattern({
        // channel 0 sync 1; channel 1 a volume slide; channel 2 an entry
        // without data; channel 3 volume 16 + 8 and an effect code beyond the table
        {0x80, kSetSync, 1, 0x41, kVolumeSlideUp | 2, 0x02, 0xC3, kSetVolume16 | 8, 0x34, 0x77, 0},
        {0x80, kSetSync, 2, 0},
        {0x81, kSetSync, 3, 0},  // channel 1 has only an effect: its slide ends
        {0},
    }));
    auto song = test::LoadSong(desc);
    SongState& state = song->state;
    StartSong(state, 0);
    // Leftover commands, to show that an entry without volume data clears the old one and an entry
    // with a volume byte replaces it.
    state.channels[2].volumeCommand = 6;
    state.channels[3].volumeCommand = 6;

    ProcessTick(state);
    EXPECT_EQ(state.syncValue, 1);
    EXPECT_EQ(state.channels[0].effect, kSetSync);
    EXPECT_EQ(state.channels[1].volumeCommand, 7);
    EXPECT_EQ(state.channels[2].volumeCommand, 0);
    EXPECT_EQ(state.channels[3].volumeCommand, 2);
    EXPECT_EQ(state.channels[3].volume, 24);
    EXPECT_EQ(state.channels[3].effect, kNoEffect);

    // At speed 3 two ticks follow the row tick. The slide of 2 acts on those two and not on the
    // row tick, so the volume reaches 4 here and 8 after the next row.
    ProcessTick(state);
    ProcessTick(state);
    EXPECT_EQ(state.channels[1].volume, 4);
    ProcessTick(state);  // row 1: no entry for channel 1, which goes on sliding
    EXPECT_EQ(state.syncValue, 2);
    EXPECT_EQ(state.channels[0].effect, kSetSync);
    EXPECT_EQ(state.channels[1].volumeCommand, 7);
    ProcessTick(state);
    ProcessTick(state);
    EXPECT_EQ(state.channels[1].volume, 8);
    // Row 2 plays in full and the volume is still 8 at its end, so the slide has really stopped.
    for (int call = 0; call != 3; ++call) ProcessTick(state);  // row 2
    EXPECT_EQ(state.syncValue, 3);
    EXPECT_EQ(state.channels[0].effect, kNoEffect);
    EXPECT_EQ(state.channels[1].volumeCommand, 0);
    EXPECT_EQ(state.channels[1].volume, 8);
    ProcessTick(state);  // row 3 is empty
    // An effect lasts for its own row and goes when the next row has no entry for the channel,
    // unlike the volume slide that ran on through row 1.
    for (uint32_t ch = 0; ch != 4; ++ch) EXPECT_EQ(state.channels[ch].effect, kNoEffect) << "channel " << ch;
}

// Entries that break the row rules are stepped over up to the row's end, so
// the rows after them are read in step.
TEST(TickEngine, BrokenRowsDoNotPutTheReaderOutOfStep) {
    struct Case {
        const char* name;
        std::vector<uint8_t> row;
        uint8_t sync;
    };
    // Entries must come in rising channel order, so the first one read wins in the first two
    // cases. In the last, 0xE5 announces five data bytes (two for note and instrument, one volume,
    // two effect) for a channel the song lacks; its zeros must not be taken as the end of the row,
    // and the sync value stays 0.
    const Case cases[] = {
        {"entries out of order", {0x81, kSetSync, 9, 0x80, kSetSync, 8, 0}, 9},
        {"two entries for one channel", {0x80, kSetSync, 7, 0x80, kSetSync, 8, 0}, 7},
        {"entry beyond the channel count", {0x80, kSetSync, 7, 0x85, kSetSync, 8, 0}, 7},
        {"unread entry with zero data bytes", {0xE5, 0, 0, 0, kSetSync, 8, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SongDesc desc;
        desc.channelCount = 2;
        desc.initialSpeed = 1;
        // Two sound rows follow the broken one; their syncs 2 and 3 appear on time only if the
        // reader stopped exactly at its closing zero.
        desc.patterns.push_back(RawPattern({c.row, {0x80, kSetSync, 2, 0}, {0x81, kSetSync, 3, 0}}));
        auto song = test::LoadSong(desc);
        SongState& state = song->state;
        StartSong(state, 0);
        EXPECT_EQ(Tick(state), (Position{0, 0, c.sync}));
        EXPECT_EQ(Tick(state), (Position{0, 1, 2}));
        EXPECT_EQ(Tick(state), (Position{0, 2, 3}));
        // The song wraps to row 0. Where that row sets no sync, the 3 from row 2 remains.
        EXPECT_EQ(Tick(state), (Position{0, 0, c.sync == 0 ? uint8_t(3) : c.sync}));
    }
}

TEST(TickEngine, ChannelCountOutsideItsRange) {
    SongDesc desc = MarkedSong({0}, {4});
    desc.channelCount = 32;
    // Row 1 now reaches channel 31, the highest one. Its sync of 99 is read after channel 0's 2
    // and so replaces it.
    desc.patterns[0].rows[1].resize(32);
    desc.patterns[0].rows[1][31] = {0, 0, 0, kSetSync, 99};

    auto silent = test::LoadSong(desc);
    StartSong(silent->state, 0);  // refuses a song without channels
    silent->state.header.channelCount = 0;
    // Without channels the rows still advance in time, but no entry is applied and the sync value
    // stays 0.
    EXPECT_EQ(Tick(silent->state), (Position{0, 0, 0}));
    EXPECT_EQ(Tick(silent->state), (Position{0, 1, 0}));
    EXPECT_EQ(silent->state.channels[0].effect, 0);  // never visited

    auto wide = test::LoadSong(desc);
    StartSong(wide->state, 0);
    // A count of 40 acts as 32: channel 31 is still read, and nothing past the last channel is
    // touched.
    wide->state.header.channelCount = 40;
    EXPECT_EQ(Tick(wide->state), (Position{0, 0, 1}));
    EXPECT_EQ(Tick(wide->state), (Position{0, 1, 99}));
    EXPECT_EQ(wide->state.channels[31].effect, kSetSync);
}

TEST(TickEngine, WorkingCopiesAreRebuiltForTheSongsChannelsOnly) {
    auto song = test::LoadSong(MarkedSong({0}, {4}, 6));
    SongState& state = song->state;
    StartSong(state, 0);
    ProcessTick(state);
    // Channel 2 lies outside the two-channel song. The 1s are stale working values that a rebuild
    // would replace with 1234 and 40.
    for (uint32_t ch : {0u, 2u}) {
        state.channels[ch].period = 1234;
        state.channels[ch].tickPeriod = 1;
        state.channels[ch].volume = 40;
        state.channels[ch].tickVolume = 1;
    }
    // At speed 6 this second tick reads no row, so the change on channel 0 comes from the per-tick
    // rebuild alone.
    ProcessTick(state);
    EXPECT_EQ(state.channels[0].tickPeriod, 1234);
    EXPECT_EQ(state.channels[2].tickPeriod, 1);
    EXPECT_EQ(state.channels[2].tickVolume, 1);
}

// A rejected image leaves an empty song; the engine must stay put on it.
TEST(TickEngine, EmptySongStaysPut) {
    // All zeros up to the start of the data area: large enough to be examined, but refused by the
    // loader with 0.
    std::vector<uint8_t> image(kDataAreaAt, 0);
    auto state = std::make_unique<SongState>();
    EXPECT_EQ(LoadModule(*state, image.data()), 0u);
    // 600 calls cross row boundaries at both speeds, as speed 0 means rows of 256 ticks. The
    // pending jump to order 0 must not move the engine either.
    for (uint8_t speed : {uint8_t(1), uint8_t(0)}) {
        state->speed = speed;
        state->jumpOrder = 0;
        for (int call = 0; call != 600; ++call) EXPECT_EQ(Tick(*state), (Position{0, 0, 0}));
    }
}

}  // namespace
}  // namespace vuq
