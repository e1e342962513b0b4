// Volume-column commands. The tick engine has moved the command into the
// channel's volumeCommand and left its nibble, x, in the cell's volumeByte.
// Commands 11 and 15 tick with the effect vibrato and tone portamento.
#include "engine/effect_handlers.h"
#include "engine/effect_table.h"
#include "engine/pitch.h"

namespace vuq {

// Bytes 0x10 to 0x4F set their value minus 0x10; 0x50 to 0x5F all set 64.
void ColumnSetVolumeRow(SongState& state, ChannelState& channel) {
    SetVolume(channel, ClampVolume(16 * (channel.volumeCommand - 1) + state.cell.volumeByte));
}

// One parameter for the four slides, stored without memory: 0x60 slides by 0.
void ColumnSlideRow(SongState& state, ChannelState& channel) { channel.volumeColumnParameter = state.cell.volumeByte; }

void ColumnVolumeDownTick(SongState& state, ChannelState& channel) {
    if (!state.rowTick) SlideVolume(channel, -channel.volumeColumnParameter);
}

void ColumnVolumeUpTick(SongState& state, ChannelState& channel) {
    if (!state.rowTick) SlideVolume(channel, channel.volumeColumnParameter);
}

void ColumnFineVolumeDownRow(SongState& state, ChannelState& channel) {
    SlideVolume(channel, -state.cell.volumeByte);
}

void ColumnFineVolumeUpRow(SongState& state, ChannelState& channel) {
    SlideVolume(channel, state.cell.volumeByte);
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

// IT's volume column. The image stores IT's byte + 1: 1..65 set the volume
// 0..64, then ten values each for a, b, c, d, e and f, three unused, 65 for
// the panning 0..64 and ten each for g and h.
namespace {

struct ItColumnRange {
    uint8_t first;  // the first byte of the command
    uint8_t command;
};
constexpr ItColumnRange kItColumnRanges[] = {
    {1, kItColumnSetVolume},   {66, kItColumnFineUp},      {76, kItColumnFineDown},
    {86, kItColumnSlideUp},    {96, kItColumnSlideDown},   {106, kItColumnPitchDown},
    {116, kItColumnPitchUp},   {126, kItColumnNone},       {129, kItColumnSetPanning},
    {194, kItColumnTonePorta}, {204, kItColumnVibrato},    {214, kItColumnNone},
};

// g's speeds, in the units of G's parameter; g0 takes the memory.
constexpr uint8_t kItColumnPortaSpeeds[10] = {0, 1, 4, 8, 16, 32, 64, 96, 128, 255};

}  // namespace

uint8_t ItColumnCommand(uint8_t volumeByte, uint8_t& parameter) {
    parameter = 0;
    uint8_t command = kItColumnNone;
    for (const ItColumnRange& range : kItColumnRanges) {
        if (volumeByte < range.first) break;
        command = range.command;
        parameter = uint8_t(volumeByte - range.first);
    }
    return command;
}

void RunItColumnRow(SongState& state, ChannelState& channel) {
    uint8_t parameter = 0;
    channel.volumeCommand = ItColumnCommand(state.cell.volumeByte, parameter);
    state.cell.volumeByte = parameter;
    EffectTable[kItVolumeRowBase + channel.volumeCommand](state, channel);
}

void ItColumnSetVolumeRow(SongState& state, ChannelState& channel) { SetVolume(channel, state.cell.volumeByte); }

// a, b, c and d share one memory, apart from D's. The fine slides act on
// the row tick alone, not again when a row delay repeats the row.
void ItColumnFineUpRow(SongState& state, ChannelState& channel) {
    SlideVolume(channel, Remember(channel.itVolumeMemory, state.cell.volumeByte));
}

void ItColumnFineDownRow(SongState& state, ChannelState& channel) {
    SlideVolume(channel, -Remember(channel.itVolumeMemory, state.cell.volumeByte));
}

// c and d tick with the other volume column's slides.
void ItColumnSlideRow(SongState& state, ChannelState& channel) {
    channel.volumeColumnParameter = Remember(channel.itVolumeMemory, state.cell.volumeByte);
}

// e and f slide as E and F with 4 x their value, in E's and F's memory.
void ItColumnPitchSlideRow(SongState& state, ChannelState& channel) {
    channel.volumeColumnParameter = Remember(channel.itPitchSlideMemory, uint8_t(4 * state.cell.volumeByte));
}

constexpr int32_t kItColumnSlideUnit = 16;  // period units per unit of the slide's parameter, as E's

void ItColumnPitchDownTick(SongState& state, ChannelState& channel) {
    if (!state.rowTick)
        SlidePeriod(state, channel, ItPeriodUnits(state, kItColumnSlideUnit * channel.volumeColumnParameter));
}

void ItColumnPitchUpTick(SongState& state, ChannelState& channel) {
    if (!state.rowTick)
        SlidePeriod(state, channel, -ItPeriodUnits(state, kItColumnSlideUnit * channel.volumeColumnParameter));
}

void ItColumnSetPanningRow(SongState& state, ChannelState& channel) { SetItPanning(channel, state.cell.volumeByte); }

void ItColumnTonePortaRow(SongState& state, ChannelState& channel) {
    SetItPortaSpeed(state, channel, kItColumnPortaSpeeds[state.cell.volumeByte]);
}

// h sets the depth as H does and vibrates with the speed H or U left.
void ItColumnVibratoRow(SongState& state, ChannelState& channel) {
    if (state.cell.volumeByte != 0) channel.vibratoDepth = uint8_t(4 * state.cell.volumeByte);
}

}  // namespace vuq
