// The command handlers behind the EffectTable, grouped by family. Row handlers
// read the cell's parameter; tick handlers work from the channel's memories
// alone, since the cell then belongs to another channel.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/song_state.h"

namespace vuq {

constexpr uint8_t kMaxVolume = 64;
constexpr uint8_t kMaxPanning = 255;

// A command's memory: a non-zero parameter replaces it, zero reuses it.
inline uint8_t Remember(uint8_t& memory, uint8_t parameter) {
    if (parameter != 0) memory = parameter;
    return memory;
}

// Vibrato and tremolo remember each nibble on its own, as 4 x the nibble:
// x the speed, y the depth.
inline void RememberSpeedAndDepth(uint8_t parameter, uint8_t& speed, uint8_t& depth) {
    if ((parameter & 0x0F) != 0) depth = uint8_t(4 * (parameter & 0x0F));
    if ((parameter >> 4) != 0) speed = uint8_t(4 * (parameter >> 4));
}

inline uint8_t ClampVolume(int volume) { return uint8_t(std::clamp(volume, 0, int(kMaxVolume))); }
inline uint8_t ClampPanning(int panning) { return uint8_t(std::clamp(panning, 0, int(kMaxPanning))); }

// Commands that last write the value and its working copy together, so that
// the change is heard on the same tick.
// A written volume also ends the tracker's tremor mute.
inline void SetVolume(ChannelState& channel, uint8_t volume) {
    channel.volume = volume;
    channel.tickVolume = volume;
    channel.tremorMute = 0;
}
inline void SetPanning(ChannelState& channel, uint8_t panning) {
    channel.panning = panning;
    channel.tickPanning = panning;
}
inline void SetPeriod(ChannelState& channel, int32_t period) {
    channel.period = period;
    channel.tickPeriod = period;
}

// The one handler of every entry without an action.
void NoAction(SongState& state, ChannelState& channel);

// Pitch: effects_pitch.cpp
void ArpeggioRow(SongState& state, ChannelState& channel);
void ArpeggioTick(SongState& state, ChannelState& channel);
void PortaUpRow(SongState& state, ChannelState& channel);
void PortaUpTick(SongState& state, ChannelState& channel);
void PortaDownRow(SongState& state, ChannelState& channel);
void PortaDownTick(SongState& state, ChannelState& channel);
void TonePortaRow(SongState& state, ChannelState& channel);
void TonePortaTick(SongState& state, ChannelState& channel);
void VibratoRow(SongState& state, ChannelState& channel);
void VibratoTick(SongState& state, ChannelState& channel);
void TonePortaVolumeSlideTick(SongState& state, ChannelState& channel);
void VibratoVolumeSlideTick(SongState& state, ChannelState& channel);
void ExtraFinePortaRow(SongState& state, ChannelState& channel);
void FinePortaUpRow(SongState& state, ChannelState& channel);
void FinePortaDownRow(SongState& state, ChannelState& channel);
void GlissandoRow(SongState& state, ChannelState& channel);
void VibratoWaveformRow(SongState& state, ChannelState& channel);

// Volume: effects_volume.cpp
void VolumeSlideRow(SongState& state, ChannelState& channel);  // 0x05, 0x06 and 0x0A
void VolumeSlideTick(SongState& state, ChannelState& channel);
void SetVolumeRow(SongState& state, ChannelState& channel);
void FineVolumeUpRow(SongState& state, ChannelState& channel);
void FineVolumeDownRow(SongState& state, ChannelState& channel);
void TremoloRow(SongState& state, ChannelState& channel);
void TremoloTick(SongState& state, ChannelState& channel);
void TremoloWaveformRow(SongState& state, ChannelState& channel);
void TremorRow(SongState& state, ChannelState& channel);
void TremorTick(SongState& state, ChannelState& channel);
void SetGlobalVolumeRow(SongState& state, ChannelState& channel);
void GlobalVolumeSlideRow(SongState& state, ChannelState& channel);
void GlobalVolumeSlideTick(SongState& state, ChannelState& channel);

// Panning: effects_panning.cpp
void SetPanningRow(SongState& state, ChannelState& channel);
void SetPanningNibbleRow(SongState& state, ChannelState& channel);
void PanningSlideRow(SongState& state, ChannelState& channel);
void PanningSlideTick(SongState& state, ChannelState& channel);

// Song flow: effects_flow.cpp
void SetSpeedTempoRow(SongState& state, ChannelState& channel);
void PositionJumpRow(SongState& state, ChannelState& channel);
void PatternBreakRow(SongState& state, ChannelState& channel);
void PatternLoopRow(SongState& state, ChannelState& channel);
void PatternDelayRow(SongState& state, ChannelState& channel);
void SetSyncRow(SongState& state, ChannelState& channel);  // 0x1C, 0x20 and 0x33

// Notes and samples: effects_note.cpp
void TickParameterRow(SongState& state, ChannelState& channel);  // 0x14, 0x2D, 0x30 and 0x31
void KeyOffTick(SongState& state, ChannelState& channel);
void NoteCutTick(SongState& state, ChannelState& channel);
void NoteDelayTick(SongState& state, ChannelState& channel);
void RetriggerRow(SongState& state, ChannelState& channel);
void RetriggerTick(SongState& state, ChannelState& channel);
void MultiRetriggerRow(SongState& state, ChannelState& channel);
void MultiRetriggerTick(SongState& state, ChannelState& channel);
void EnvelopePositionRow(SongState& state, ChannelState& channel);

// Volume column: volume_column.cpp. The row handlers read the command's
// nibble from the cell's volumeByte.
void ColumnSetVolumeRow(SongState& state, ChannelState& channel);  // commands 1 to 5
void ColumnSlideRow(SongState& state, ChannelState& channel);      // commands 6, 7, 13 and 14
void ColumnVolumeDownTick(SongState& state, ChannelState& channel);
void ColumnVolumeUpTick(SongState& state, ChannelState& channel);
void ColumnFineVolumeDownRow(SongState& state, ChannelState& channel);
void ColumnFineVolumeUpRow(SongState& state, ChannelState& channel);
void ColumnVibratoSpeedRow(SongState& state, ChannelState& channel);
void ColumnVibratoDepthRow(SongState& state, ChannelState& channel);
void ColumnSetPanningRow(SongState& state, ChannelState& channel);
void ColumnPanningLeftTick(SongState& state, ChannelState& channel);
void ColumnPanningRightTick(SongState& state, ChannelState& channel);
void ColumnTonePortaRow(SongState& state, ChannelState& channel);

}  // namespace vuq
