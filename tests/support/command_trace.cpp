#include "support/command_trace.h"

#include "engine/loader.h"
#include "engine/tick_engine.h"
#include "player/player_core.h"

namespace vuq::test {

TickPlayer::TickPlayer(const SongDesc& song) : image_(WriteModuleImage(song)), state_(std::make_unique<SongState>()) {
    loaded_ = !image_.empty() && LoadModule(*state_, image_.data()) == 1;
    if (loaded_) StartSong(*state_, 0);
}

void TickPlayer::Tick() {
    for (ChannelState& channel : state_->channels) channel.startOffset = kNoRestart;
    ProcessTick(*state_);
}

bool TickPlayer::PlayToRow(uint32_t row) {
    for (int ticks = 0; ticks < 5000; ++ticks) {
        Tick();
        if (state_->rowTick && state_->order == 0 && state_->row == row) return true;
    }
    return false;
}

std::vector<int64_t> TraceValues(const SongDesc& song, Probe probe, uint32_t firstRow, size_t ticks) {
    TickPlayer player(song);
    std::vector<int64_t> seen;
    if (!player.Loaded() || !player.PlayToRow(firstRow)) return seen;
    seen.push_back(probe(player.State()));
    while (seen.size() < ticks) {
        player.Tick();
        seen.push_back(probe(player.State()));
    }
    return seen;
}

}  // namespace vuq::test
