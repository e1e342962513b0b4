// The song flow of a song that combines jumps, breaks, loops and pattern
// delays: every row tick, with the number of the ProcessTick call that read
// it, against the list written out below.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "module/image_writer.h"
#include "engine/loader.h"
#include "player/player_core.h"
#include "engine/tick_engine.h"

namespace vuq {
namespace {

CellDesc Effect(uint8_t effect, uint8_t parameter) { return CellDesc{.effect = effect, .parameter = parameter}; }

// Two channels at speed 2. Orders 0, 1, 2; the song restarts at order 1.
//   pattern 0: row 1 loop start; row 2 delay 1; row 3 loop end, once;
//              row 4 jump to order 1 (channel 0) with a break to row 12 (channel 1).
//   pattern 1: rows 3 to 5 loop once (channel 1); row 8 delays 1 and 2, the
//              higher channel's 2 standing; row 12 a break to row 21 (channel 0)
//              with a jump to order 2 (channel 1), which enters row 0.
//   pattern 2: row 0 a break beyond the last order, to row 3 of the restart
//              order, after a delay of 1.
SongDesc FlowSong() {
    const CellDesc none{};
    PatternDesc first{.rows = std::vector<std::vector<CellDesc>>(5), .rawRows = {}};
    first.rows[1] = {Effect(0x2A, 0x00)};
    first.rows[2] = {none, Effect(0x32, 0x01)};
    first.rows[3] = {Effect(0x2A, 0x01)};
    first.rows[4] = {Effect(0x0B, 0x01), Effect(0x0D, 0x12)};

    PatternDesc second{.rows = std::vector<std::vector<CellDesc>>(16), .rawRows = {}};
    second.rows[3] = {none, Effect(0x2A, 0x00)};
    second.rows[5] = {none, Effect(0x2A, 0x01)};
    second.rows[8] = {Effect(0x32, 0x01), Effect(0x32, 0x02)};
    second.rows[12] = {Effect(0x0D, 0x21), Effect(0x0B, 0x02)};

    PatternDesc third{.rows = std::vector<std::vector<CellDesc>>(4), .rawRows = {}};
    third.rows[0] = {Effect(0x0D, 0x03), Effect(0x32, 0x01)};

    SongDesc song;
    song.orders = {0, 1, 2};
    song.restartOrder = 1;
    song.channelCount = 2;
    song.initialSpeed = 2;
    song.patterns = {first, second, third};
    return song;
}

std::string RowTick(int call, uint32_t order, uint32_t row) {
    return "call " + std::to_string(call) + ": order " + std::to_string(order) + " row " + std::to_string(row);
}

TEST(SongFlow, JumpsBreaksLoopsAndDelaysTogether) {
    std::vector<uint8_t> image = WriteModuleImage(FlowSong());
    auto state = std::make_unique<SongState>();
    ASSERT_EQ(LoadModule(*state, image.data()), 1u);
    StartSong(*state, 0);

    const std::vector<std::string> expected = {
        RowTick(1, 0, 0),
        RowTick(3, 0, 1),
        RowTick(5, 0, 2),   // delayed: four ticks
        RowTick(9, 0, 3),   // back to the loop start
        RowTick(11, 0, 1),
        RowTick(13, 0, 2),
        RowTick(17, 0, 3),  // loop done
        RowTick(19, 0, 4),  // jump, then break: the jump's order, the break's row
        RowTick(21, 1, 12), // break, then jump: the jump's order, row 0
        RowTick(23, 2, 0),  // delayed, then past the last order: restart order, the break's row
        RowTick(27, 1, 3),
        RowTick(29, 1, 4),
        RowTick(31, 1, 5),
        RowTick(33, 1, 3),
        RowTick(35, 1, 4),
        RowTick(37, 1, 5),
        RowTick(39, 1, 6),
        RowTick(41, 1, 7),
        RowTick(43, 1, 8),  // delay 2: six ticks
        RowTick(49, 1, 9),
        RowTick(51, 1, 10),
        RowTick(53, 1, 11),
        RowTick(55, 1, 12),
        RowTick(57, 2, 0),
        RowTick(61, 1, 3),  // the order changed in between, so the loop runs again
        RowTick(63, 1, 4),
        RowTick(65, 1, 5),
        RowTick(67, 1, 3),
    };
    std::vector<std::string> seen;
    for (int call = 1; call <= 68; ++call) {
        ProcessTick(*state);
        if (state->rowTick) seen.push_back(RowTick(call, state->order, state->row));
    }
    EXPECT_EQ(seen, expected);
}

// A start at an order the song lacks enters the restart order at the start
// row, and one with all bits set (the order after the last one there can be)
// order 0, by either rule set, even from a state left in the middle of a
// pattern loop, whose rows are never read on.
TEST(SongFlow, StartsBeyondTheOrderListNeverReadAnEarlierPlaysRows) {
    struct Case {
        uint32_t startOrder;
        std::vector<std::string> rows;
    };
    const std::vector<std::string> restart = {RowTick(1, 1, 2), RowTick(3, 1, 3), RowTick(5, 1, 4)};
    const Case cases[] = {
        {3, restart},
        {0x1FF, restart},
        {0xFFFFFFFF, {RowTick(1, 0, 2), RowTick(5, 0, 3)}},  // row 2 holds a pattern delay
    };
    for (const bool trackerRules : {false, true}) {
        SongDesc song = FlowSong();
        song.trackerRules = trackerRules;
        for (const Case& c : cases) {
            std::vector<uint8_t> image = WriteModuleImage(song);
            auto state = std::make_unique<SongState>();
            ASSERT_EQ(LoadModule(*state, image.data()), 1u);
            StartSong(*state, 0);
            for (int call = 0; call < 31; ++call) ProcessTick(*state);  // order 1 row 5: its loop's end
            StopSong(*state);
            StartSong(*state, c.startOrder, 2);
            std::vector<std::string> seen;
            for (int call = 1; call <= 6; ++call) {
                ProcessTick(*state);
                if (state->rowTick) seen.push_back(RowTick(call, state->order, state->row));
            }
            EXPECT_EQ(seen, c.rows) << (trackerRules ? "tracker rules" : "written rules") << ", start order "
                                    << c.startOrder;
        }
    }
}

}  // namespace
}  // namespace vuq
