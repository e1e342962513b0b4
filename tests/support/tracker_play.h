// Playing converted tracker songs in tests: import by content, load, and run
// whole ticks.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "converter/song_import.h"
#include "engine/song_state.h"

namespace vuq::test {

struct PlayedSong {
    std::vector<uint8_t> image;
    SongState state;
    int64_t peak = 0;  // the largest mixed sum so far
};

// Imports `bytes` (for the tracker's rules, or plain) and starts the song at
// order 0; fails the test (and returns null) when the import or the loader
// refuses it.
std::unique_ptr<PlayedSong> StartTrackerSong(const std::vector<uint8_t>& bytes, bool trackerRules = true);

// Renders `ticks` whole ticks.
void RunTicks(PlayedSong& song, uint32_t ticks);

}  // namespace vuq::test
