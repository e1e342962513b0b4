#include "player/player_core.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/voice_pool.h"

namespace vuq {

namespace {

// A song without orders or channels has nothing the tick engine could read.
bool IsPlayable(const SongState& state) {
    return state.header.orderCount != 0 && state.header.channelCount != 0;
}

}  // namespace

void StartSong(SongState& state, uint32_t startOrder, uint32_t startRow) {
    if (LoadRelaxed(state.playing) != 0 || !IsPlayable(state)) return;

    // The first tick finds tick == speed, a row tick, and takes the pending
    // jump to startRow of startOrder (restartOrder when startOrder is too large).
    StoreRelaxed(state.order, startOrder);
    // All bits set is the order after the last one there can be, which wraps
    // to order 0. It is entered as a jump too, since as jumpOrder it would
    // mean no jump and leave the tick engine on the rows of an earlier play.
    state.jumpOrder = startOrder == kNoJump ? 0 : startOrder;
    StoreRelaxed(state.row, startRow);

    std::memset(state.channels, 0, sizeof(state.channels));
    // The header pans the first 32 channels; an IT song's record pans all
    // of its channels below.
    for (uint32_t c = 0; c < kMaxChannels; ++c) state.channels[c].panning = state.header.initialPanning[c];
    // Under the tracker's rules a default restore before any sample started
    // gives volume 0 and the centre.
    if (TrackerRules(state))
        for (ChannelState& channel : state.channels) channel.samplePanning = 128;

    state.globalVolume = 64;
    if (ItRules(state)) StartItVoices(state);
    // Either rule set enters the start order at startRow: the written rules
    // through jumpRow, the tracker's through breakRow.
    state.jumpRow = startRow;
    state.breakRow = startRow;
    state.loopJump = 0;
    StoreRelaxed(state.syncValue, uint8_t{0});
    state.speed = state.header.initialSpeed;
    state.tick = uint8_t(state.header.initialSpeed - 1);
    state.tempo = state.header.initialTempo;

    // The channel meters count from the start; whether they run stays.
    ChannelMeter& meter = state.meter;
    meter.frame = 0;
    for (uint32_t c = 0; c < kMaxPlayChannels; ++c) {
        meter.level[c] = 0;
        StoreRelaxed(meter.tickLevel[c], uint16_t{0});
        StoreRelaxed(meter.noteFrame[c], uint32_t{0});
    }

    // Everything above becomes visible to the renderer with the raised flag.
    std::atomic_ref<uint8_t>(state.playing).store(1, std::memory_order_release);
}

void StopSong(SongState& state) {
    const uint8_t playing = LoadRelaxed(state.playing);
    if (playing != 0) std::atomic_ref<uint8_t>(state.playing).store(uint8_t(playing - 1), std::memory_order_release);
}

uint16_t SongPosition(const SongState& state) {
    return uint16_t(((LoadRelaxed(state.order) & 0xFF) << 8) | (LoadRelaxed(state.row) & 0xFF));
}

}  // namespace vuq
