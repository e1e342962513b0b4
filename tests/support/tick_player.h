// A written song played tick by tick through the tick engine, for tests that
// check channel values after each tick.
//
// Before each tick the harness clears startOffset of every voice, as the
// mixer does once it has taken a restart, so a restart armed on a tick shows
// as startOffset != kNoRestart after it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/song_state.h"
#include "engine/tick_engine.h"
#include "player/player_core.h"
#include "support/song_fixtures.h"

namespace vuq::test {

struct TickPlayer {
    explicit TickPlayer(const SongDesc& desc) : song(LoadSong(desc)), state(song->state) { StartSong(state, 0); }

    // Runs one tick and returns channel c after it.
    const ChannelState& Tick(uint32_t c = 0) {
        for (ChannelState& channel : state.channels) channel.startOffset = kNoRestart;
        for (ChannelState& voice : state.backgroundVoices) voice.startOffset = kNoRestart;
        ProcessTick(state);
        return state.channels[c];
    }
    // Runs `ticks` ticks and returns what `read` took from channel c after each.
    template <typename Read>
    std::vector<int> Run(uint32_t ticks, Read read, uint32_t c = 0) {
        std::vector<int> values;
        for (uint32_t t = 0; t < ticks; ++t) values.push_back(int(read(Tick(c))));
        return values;
    }
    // mixVolume after each tick, 0 while the voice is silent.
    std::vector<int> Levels(uint32_t ticks, uint32_t c = 0) {
        return Run(ticks, [](const ChannelState& ch) { return ch.active ? ch.mixVolume : 0; }, c);
    }

    std::unique_ptr<LoadedSong> song;
    SongState& state;
};

}  // namespace vuq::test
