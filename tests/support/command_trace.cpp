/*
 * Plays a song until order 0 reaches the row tick of the wanted row, then collects a probe's value
 * after that tick and each later one; 5000 ticks without reaching it give an empty result.
 */
#include "support/command_trace.h"

#include "support/tick_player.h"

namespace vuq::test {

std::vector<int64_t> TraceValues(const SongDesc& song, Probe probe, uint32_t firstRow, size_t ticks) {
    TickPlayer player(song);
    const SongState& state = player.state;
    std::vector<int64_t> seen;
    bool there = false;
    for (int played = 0; played != 5000 && !there; ++played) {
        player.Tick();
        there = state.rowTick && state.order == 0 && state.row == firstRow;
    }
    if (!there) return seen;
    seen.push_back(probe(state));
    while (seen.size() < ticks) {
        player.Tick();
        seen.push_back(probe(state));
    }
    return seen;
}

}  // namespace vuq::test
