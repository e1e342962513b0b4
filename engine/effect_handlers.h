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
// Inlined even in a build for size, where a call costs more than the clamp.
[[gnu::always_inline]] inline uint8_t ClampPanning(int panning) {
    return uint8_t(std::clamp(panning, 0, int(kMaxPanning)));
}

// Commands that last write the value and its working copy together, so that
// the change is heard on the same tick.
// A written volume also ends the tracker's tremor mute.
inline void SetVolume(ChannelState& channel, uint8_t volume) {
    channel.volume = volume;
    channel.tickVolume = volume;
    channel.tremorMute = 0;
}
// The volume moved by `delta`, held to 0..64 and written as above: one call
// for the many slides.
void SlideVolume(ChannelState& channel, int delta);
inline void SetPanning(ChannelState& channel, uint8_t panning) {
    channel.panning = panning;
    channel.tickPanning = panning;
}
inline void SetPeriod(ChannelState& channel, int32_t period) {
    channel.period = period;
    channel.tickPeriod = period;
}

// Impulse Tracker songs: the song's flags, and the pieces that several of
// IT's commands share.
inline bool ItOldEffects(const SongState& s) {
    return s.itSong != nullptr && (s.itSong->itFlags & kItSongOldEffects) != 0;
}
inline bool ItCompatibleGxx(const SongState& s) {
    return s.itSong != nullptr && (s.itSong->itFlags & kItSongCompatibleGxx) != 0;
}

constexpr uint8_t kItMaxPanning = 64;
constexpr uint8_t kItMaxGlobalVolume = 128;

// What a slide in the layout of IT's D changes on this tick, upwards
// positive. Tested in IT's order: x0 up x and 0y down y on the other ticks
// (F0 and 0F on the row tick too), then xF up x and Fy down y on the row
// tick alone; other pairs do nothing.
inline int ItSlideStep(uint8_t parameter, bool rowTick) {
    const int up = parameter >> 4;
    const int down = parameter & 0x0F;
    if (down == 0) return !rowTick || up == 0x0F ? up : 0;
    if (up == 0) return !rowTick || down == 0x0F ? -down : 0;
    if (down == 0x0F) return rowTick ? up : 0;
    if (up == 0x0F) return rowTick ? -down : 0;
    return 0;
}

// Whether the note trigger started a sample on this tick (the mixer takes
// the restart when it mixes the tick).
inline bool NoteStartedThisTick(const ChannelState& channel) { return channel.startOffset != kNoRestart; }

// IT's panning commands (0..64) end surround, the panbrello's offset and
// any default panning's hold on the channel for its note.
inline void SetItPanning(ChannelState& channel, uint8_t panning) {
    SetPanning(channel, panning);
    channel.surround = 0;
    channel.panbrelloOffset = 0;
    channel.restorePanning = 0;
}

// The one handler of every entry without an action.
void NoAction(SongState& state, ChannelState& channel);

// Pitch: effects_pitch.cpp
// Moves the period by delta, held within the module's bounds.
void SlidePeriod(const SongState& state, ChannelState& channel, int32_t delta);
// IT's tone portamento speed from a parameter of G or volume g: its own
// memory under compatible Gxx, else the memory it shares with E and F.
void SetItPortaSpeed(const SongState& state, ChannelState& channel, uint8_t parameter);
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
void ItPitchSlideRow(SongState& state, ChannelState& channel);  // E and F
void ItPitchDownTick(SongState& state, ChannelState& channel);
void ItPitchUpTick(SongState& state, ChannelState& channel);
void ItTonePortaRow(SongState& state, ChannelState& channel);
void ItTonePortaVolumeSlideRow(SongState& state, ChannelState& channel);
void ItFineVibratoRow(SongState& state, ChannelState& channel);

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
void ItRetriggerRow(SongState& state, ChannelState& channel);
void ItRetriggerTick(SongState& state, ChannelState& channel);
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
// IT's volume column. The row reader stores the command in volumeCommand
// and leaves its parameter in the cell's volumeByte.
uint8_t ItColumnCommand(uint8_t volumeByte, uint8_t& parameter);
// Takes the cell's volume byte as the channel's command and runs its row handler.
void RunItColumnRow(SongState& state, ChannelState& channel);
void ItColumnSetVolumeRow(SongState& state, ChannelState& channel);
void ItColumnFineUpRow(SongState& state, ChannelState& channel);
void ItColumnFineDownRow(SongState& state, ChannelState& channel);
void ItColumnSlideRow(SongState& state, ChannelState& channel);       // c and d
void ItColumnPitchSlideRow(SongState& state, ChannelState& channel);  // e and f
void ItColumnPitchDownTick(SongState& state, ChannelState& channel);
void ItColumnPitchUpTick(SongState& state, ChannelState& channel);
void ItColumnSetPanningRow(SongState& state, ChannelState& channel);
void ItColumnTonePortaRow(SongState& state, ChannelState& channel);
void ItColumnVibratoRow(SongState& state, ChannelState& channel);

// IT's own commands: effects_it.cpp
void ItSetSpeedRow(SongState& state, ChannelState& channel);
void ItChannelVolumeRow(SongState& state, ChannelState& channel);
void ItChannelVolumeSlideRow(SongState& state, ChannelState& channel);
void ItChannelVolumeSlideTick(SongState& state, ChannelState& channel);
void ItSampleOffsetRow(SongState& state, ChannelState& channel);
void ItTempoRow(SongState& state, ChannelState& channel);
void ItTempoTick(SongState& state, ChannelState& channel);
void ItGlobalVolumeRow(SongState& state, ChannelState& channel);
void ItGlobalVolumeTick(SongState& state, ChannelState& channel);
void ItSetPanningRow(SongState& state, ChannelState& channel);
void ItPanbrelloRow(SongState& state, ChannelState& channel);
void ItPanbrelloTick(SongState& state, ChannelState& channel);
void ItExtendedRow(SongState& state, ChannelState& channel);
void ItExtendedTick(SongState& state, ChannelState& channel);
void ItPanbrelloWaveformRow(SongState& state, ChannelState& channel);
void ItFineDelayRow(SongState& state, ChannelState& channel);
void ItVoiceActionRow(SongState& state, ChannelState& channel);
void ItPanningNibbleRow(SongState& state, ChannelState& channel);
void ItSoundControlRow(SongState& state, ChannelState& channel);
void ItOffsetHighRow(SongState& state, ChannelState& channel);
void ItNoteCutRow(SongState& state, ChannelState& channel);
void ItNoteCutTick(SongState& state, ChannelState& channel);
void ItNoteDelayTick(SongState& state, ChannelState& channel);
void ItMacroRow(SongState& state, ChannelState& channel);
// The note trigger on an IT cell; a note started ends the panbrello's offset.
void TriggerItCell(SongState& state, ChannelState& channel);
// The filter's commands: filter.cpp
void ItFilterMacroRow(SongState& state, ChannelState& channel);   // Z
void ItSetCutoffRow(SongState& state, ChannelState& channel);     // kItCellSetCutoff
void ItSetResonanceRow(SongState& state, ChannelState& channel);  // kItCellSetResonance
void ItResetFiltersRow(SongState& state, ChannelState& channel);  // kItCellResetFilters
// An SDx cell (S00 after one included) is held whole for its tick, SD0 as
// SD1: returns whether the cell was held, its note, instrument and volume
// byte then taken out.
bool HoldItDelayedCell(ChannelState& channel, RowCell& cell);
// The end of the row of a cell held for its note delay. One that the row
// ended before is dropped, its note and volume with it, but its instrument
// number stays with the channel.
void DropItDelayedCell(SongState& state, ChannelState& channel);

}  // namespace vuq
