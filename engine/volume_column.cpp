// Volume-column commands. The tick engine has moved the command into the
// channel's volumeCommand and left its nibble, x, in the cell's volumeByte.
// Commands 11 and 15 tick with the effect vibrato and tone portamento.
#include "engine/effect_handlers.h"

namespace vuq {

// Bytes 0x10 to 0x4F set their value minus 0x10; 0x50 to 0x5F all set 64.
void ColumnSetVolumeRow(SongState& state, ChannelState& channel) {
    SetVolume(channel, ClampVolume(16 * (channel.volumeCommand - 1) + state.cell.volumeByte));
}

// One parameter for the four slides, stored without memory: 0x60 slides by 0.
void ColumnSlideRow(SongState& state, ChannelState& channel) { channel.volumeColumnParameter = state.cell.volumeByte; }

void ColumnVolumeDownTick(SongState& state, ChannelState& channel) {
    if (!state.rowTick) SetVolume(channel, ClampVolume(channel.volume - channel.volumeColumnParameter));
}

void ColumnVolumeUpTick(SongState& state, ChannelState& channel) {
    if (!state.rowTick) SetVolume(channel, ClampVolume(channel.volume + channel.volumeColumnParameter));
}

void ColumnFineVolumeDownRow(SongState& state, ChannelState& channel) {
    SetVolume(channel, ClampVolume(channel.volume - state.cell.volumeByte));
}

void ColumnFineVolumeUpRow(SongState& state, ChannelState& channel) {
    SetVolume(channel, ClampVolume(channel.volume + state.cell.volumeByte));
}

// Only prepares the speed; the command does not vibrate by itself.
void ColumnVibratoSpeedRow(SongState& state, ChannelState& channel) {
    if (state.cell.volumeByte != 0) channel.vibratoSpeed = uint8_t(4 * state.cell.volumeByte);
}

void ColumnVibratoDepthRow(SongState& state, ChannelState& channel) {
    if (state.cell.volumeByte != 0) channel.vibratoDepth = uint8_t(4 * state.cell.volumeByte);
}

// The tracker's rules set 16 x the nibble, never quite hard right.
void ColumnSetPanningRow(SongState& state, ChannelState& channel) {
    const uint8_t x = state.cell.volumeByte;
    SetPanning(channel, TrackerRules(state) ? uint8_t(x << 4) : uint8_t((x << 4) | x));
}

void ColumnPanningLeftTick(SongState& state, ChannelState& channel) {
    if (!state.rowTick) channel.panning = ClampPanning(channel.panning - channel.volumeColumnParameter);
    channel.tickPanning = channel.panning;
}

void ColumnPanningRightTick(SongState& state, ChannelState& channel) {
    if (!state.rowTick) channel.panning = ClampPanning(channel.panning + channel.volumeColumnParameter);
    channel.tickPanning = channel.panning;
}

// The note trigger has already made the cell's note the target. A nibble
// slides as fast as the effect tone portamento with 16 times its value.
void ColumnTonePortaRow(SongState& state, ChannelState& channel) {
    if (state.cell.volumeByte != 0) channel.portaSpeed = 256 * state.cell.volumeByte;
}

}  // namespace vuq
