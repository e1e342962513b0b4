// Volume commands: channel volume, tremolo, tremor and the global volume.
#include "engine/effect_handlers.h"

namespace vuq {
namespace {

// With both nibbles set only the upward slide acts.
uint8_t Slide(uint8_t value, uint8_t memory) {
    const uint8_t up = memory >> 4;
    return up != 0 ? ClampVolume(value + up) : ClampVolume(value - memory);
}

}  // namespace

void VolumeSlideRow(SongState& state, ChannelState& channel) {
    Remember(channel.volumeSlideMemory, state.cell.parameter);
}

void VolumeSlideTick(SongState& state, ChannelState& channel) {
    if (!state.rowTick) channel.volume = Slide(channel.volume, channel.volumeSlideMemory);
    channel.tickVolume = channel.volume;
}

void SetVolumeRow(SongState& state, ChannelState& channel) {
    SetVolume(channel, std::min(state.cell.parameter, kMaxVolume));
}

void FineVolumeUpRow(SongState& state, ChannelState& channel) {
    SetVolume(channel, ClampVolume(channel.volume + Remember(channel.fineVolumeUpMemory, state.cell.parameter)));
}

void FineVolumeDownRow(SongState& state, ChannelState& channel) {
    SetVolume(channel, ClampVolume(channel.volume - Remember(channel.fineVolumeDownMemory, state.cell.parameter)));
}

void TremoloRow(SongState& state, ChannelState& channel) {
    RememberSpeedAndDepth(state.cell.parameter, channel.tremoloSpeed, channel.tremoloDepth);
}

// The position moves by the whole stored speed, twice the vibrato's rate.
void TremoloTick(SongState& state, ChannelState& channel) {
    const int32_t wave = state.waveTables[channel.tremoloWaveform][channel.tremoloPosition];
    channel.tickVolume = ClampVolume(channel.tickVolume + ((wave * channel.tremoloDepth) >> 6));
    if (!state.rowTick) channel.tremoloPosition = uint8_t(channel.tremoloPosition + channel.tremoloSpeed);
}

void TremoloWaveformRow(SongState& state, ChannelState& channel) { channel.tremoloWaveform = state.cell.parameter & 3; }

// Parameter 0 goes on with the running cycle; a channel that never had a
// tremor then stays muted, its on-time being 0.
void TremorRow(SongState& state, ChannelState& channel) {
    const uint8_t parameter = state.cell.parameter;
    if (parameter == 0) return;
    channel.tremorOnTicks = uint8_t((parameter >> 4) + 1);
    channel.tremorCycle = uint8_t((parameter >> 4) + (parameter & 0x0F) + 2);
    channel.tremorCounter = 0;
}

// The row tick and the tick after it see the same counter value.
void TremorTick(SongState& state, ChannelState& channel) {
    if (channel.tremorCounter >= channel.tremorOnTicks) channel.tickVolume = 0;
    if (state.rowTick) return;
    channel.tremorCounter = uint8_t(channel.tremorCounter + 1);
    if (channel.tremorCounter == channel.tremorCycle) channel.tremorCounter = 0;
}

void SetGlobalVolumeRow(SongState& state, ChannelState&) {
    state.globalVolume = std::min(state.cell.parameter, kMaxVolume);
}

void GlobalVolumeSlideRow(SongState& state, ChannelState& channel) {
    Remember(channel.globalSlideMemory, state.cell.parameter);
}

void GlobalVolumeSlideTick(SongState& state, ChannelState& channel) {
    if (!state.rowTick) state.globalVolume = Slide(state.globalVolume, channel.globalSlideMemory);
}

}  // namespace vuq
