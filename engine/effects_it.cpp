// Impulse Tracker's own commands: the letters that no other tracker's
// command shares and the S commands behind 'S'. The row reader gives every
// S command through ItExtendedRow, which runs the one its high nibble names
// with the low nibble as the cell's parameter.
#include "engine/effect_handlers.h"
#include "engine/effect_table.h"
#include "engine/note_trigger.h"
#include "engine/voice_pool.h"

namespace vuq {
namespace {

constexpr uint8_t kItMaxChannelVolume = 64;
constexpr uint8_t kItFirstTempo = 0x20;   // T parameters from here on set the tempo
constexpr uint8_t kItTempoSlideUp = 0x10;  // T1x; T0x slides down
constexpr uint32_t kItLowestTempo = 32;
constexpr uint32_t kItHighestTempo = 255;
constexpr uint8_t kRandomWaveform = 3;
constexpr int kPanbrelloShift = 5;        // wave 64 x depth 15 moves the panning by 30
constexpr uint8_t kExtendedNoteDelay = 0xD;

// X's 0..255 onto the panning's 0..64, 0x80 the centre.
uint8_t ItPanningOf(uint8_t parameter) { return uint8_t((parameter + 2) >> 2); }

// The length of the playing sample's values, which an offset must stay below.
uint32_t SampleLength(const ChannelState& channel) {
    return channel.itSample != nullptr ? uint32_t(channel.itSample->loopEnd) : uint32_t(channel.boundary);
}

}  // namespace

void ItSetSpeedRow(SongState& state, ChannelState&) {
    if (state.cell.parameter != 0) state.speed = state.cell.parameter;
}

// Values beyond 64 are ignored.
void ItChannelVolumeRow(SongState& state, ChannelState& channel) {
    if (state.cell.parameter <= kItMaxChannelVolume) channel.channelVolume = state.cell.parameter;
}

void ItChannelVolumeSlideRow(SongState& state, ChannelState& channel) {
    Remember(channel.channelSlideMemory, state.cell.parameter);
}

void ItChannelVolumeSlideTick(SongState& state, ChannelState& channel) {
    const int step = ItSlideStep(channel.channelSlideMemory, state.rowTick);
    channel.channelVolume = uint8_t(std::clamp(channel.channelVolume + step, 0, int(kItMaxChannelVolume)));
}

// The offset counts xx x 256 plus SAx's x x 65536 and acts only with the
// note of its cell. Past the sample's end it is ignored; with old effects
// the note plays from the end, which ends it, or a looped sample's loop
// takes it back.
void ItSampleOffsetRow(SongState& state, ChannelState& channel) {
    const uint32_t offset =
        uint32_t(channel.itOffsetHigh) << 16 | uint32_t(Remember(channel.sampleOffsetMemory, state.cell.parameter)) << 8;
    if (!NoteStartedThisTick(channel)) return;
    if (offset < SampleLength(channel)) {
        channel.startOffset = int32_t(offset);
    } else if (ItOldEffects(state)) {
        channel.startOffset = int32_t(SampleLength(channel));
    }
}

// T00 repeats the last slide; a tempo set ends the row's slide.
void ItTempoRow(SongState& state, ChannelState& channel) {
    const uint8_t parameter = state.cell.parameter;
    if (parameter >= kItFirstTempo) {
        state.tempo = parameter;
        channel.itTempoSlide = 0;
    } else {
        channel.itTempoSlide = Remember(channel.itTempoSlideMemory, parameter);
    }
}

void ItTempoTick(SongState& state, ChannelState& channel) {
    const uint8_t slide = channel.itTempoSlide;
    if (state.rowTick || slide == 0) return;
    const int32_t step = slide & 0x0F;
    const int32_t tempo = int32_t(state.tempo) + ((slide & kItTempoSlideUp) ? step : -step);
    state.tempo = uint32_t(std::clamp(tempo, int32_t(kItLowestTempo), int32_t(kItHighestTempo)));
}

// V acts on the row tick, and again on each repetition of a delayed row;
// values beyond 0x80 are ignored.
void ItGlobalVolumeRow(SongState& state, ChannelState& channel) { channel.itRowParameter = state.cell.parameter; }

void ItGlobalVolumeTick(SongState& state, ChannelState& channel) {
    if (state.rowTick && channel.itRowParameter <= kItMaxGlobalVolume) state.globalVolume = channel.itRowParameter;
}

void ItSetPanningRow(SongState& state, ChannelState& channel) {
    SetItPanning(channel, ItPanningOf(state.cell.parameter));
}

void ItPanbrelloRow(SongState& state, ChannelState& channel) {
    const uint8_t parameter = state.cell.parameter;
    if ((parameter >> 4) != 0) channel.panbrelloSpeed = parameter >> 4;
    if ((parameter & 0x0F) != 0) channel.panbrelloDepth = parameter & 0x0F;
}

// The wave is read, then moves on by the speed, on every tick; the random
// wave instead takes its next value every `speed` ticks. The offset stays
// with the channel after the command, until a panning command or a note.
void ItPanbrelloTick(SongState& state, ChannelState& channel) {
    const bool random = channel.panbrelloWaveform == kRandomWaveform;
    if (random && channel.panbrelloHold == 0) {
        channel.panbrelloPosition = uint8_t(channel.panbrelloPosition + 1);
        channel.panbrelloHold = std::max<uint8_t>(channel.panbrelloSpeed, 1);
    }
    const int32_t wave = state.waveTables[channel.panbrelloWaveform][channel.panbrelloPosition];
    channel.panbrelloOffset = int8_t((wave * channel.panbrelloDepth) >> kPanbrelloShift);
    if (random) {
        --channel.panbrelloHold;
    } else {
        channel.panbrelloPosition = uint8_t(channel.panbrelloPosition + channel.panbrelloSpeed);
    }
}

// S00 repeats the last S command.
void ItExtendedRow(SongState& state, ChannelState& channel) {
    const uint8_t parameter = Remember(channel.itExtendedMemory, state.cell.parameter);
    state.cell.parameter = parameter & 0x0F;
    EffectTable[kItExtendedRowBase + (parameter >> 4)](state, channel);
}

void ItExtendedTick(SongState& state, ChannelState& channel) {
    EffectTable[kItExtendedTickBase + (channel.itExtendedMemory >> 4)](state, channel);
}

void ItPanbrelloWaveformRow(SongState& state, ChannelState& channel) {
    if (state.cell.parameter <= kRandomWaveform) channel.panbrelloWaveform = state.cell.parameter;
}

// The row lasts x ticks longer, the channels' values added up; the row
// never lasts more than 255 ticks.
void ItFineDelayRow(SongState& state, ChannelState&) {
    state.itFineDelay = uint8_t(std::min<uint32_t>(state.itFineDelay + state.cell.parameter, UINT8_MAX));
}

// S70..S72 act on the channel's background voices, S73..S76 set the
// current note's new note action, S77..S7C pause and resume its envelopes;
// S7D..S7F are later editors'.
constexpr uint8_t kPastNoteActions[3] = {kNnaCut, kNnaNoteOff, kNnaNoteFade};
constexpr uint8_t kFirstNewNoteAction = 3;
constexpr uint8_t kFirstEnvelopePause = 7;
constexpr uint8_t kLastEnvelopePause = 0xC;

void ItVoiceActionRow(SongState& state, ChannelState& channel) {
    const uint8_t x = state.cell.parameter;
    if (x < kFirstNewNoteAction) {
        PastNoteAction(state, channel, kPastNoteActions[x]);
    } else if (x < kFirstEnvelopePause) {
        SetNewNoteAction(channel, uint8_t(x - kFirstNewNoteAction));
    } else if (x <= kLastEnvelopePause) {
        const int pause = x - kFirstEnvelopePause;
        PauseEnvelope(channel, pause / 2, pause % 2 == 0);
    }
}

// 16 steps from left to right, as X with 0x11 x the value.
void ItPanningNibbleRow(SongState& state, ChannelState& channel) {
    SetItPanning(channel, ItPanningOf(uint8_t(0x11 * state.cell.parameter)));
}

// S91 turns surround on, S90 off; the other values are later editors'.
void ItSoundControlRow(SongState& state, ChannelState& channel) {
    if (state.cell.parameter <= 1) channel.surround = state.cell.parameter;
}

void ItOffsetHighRow(SongState& state, ChannelState& channel) { channel.itOffsetHigh = state.cell.parameter; }

// SC0 cuts as SC1 does. The cut ends the note as ^^^ does: a later volume
// does not bring it back.
void ItNoteCutRow(SongState& state, ChannelState& channel) {
    channel.tickParameter = std::max<uint8_t>(state.cell.parameter, 1);
}

void ItNoteCutTick(SongState& state, ChannelState& channel) {
    if (!state.rowTick && state.tick == channel.tickParameter) CutItVoice(channel);
}

void TriggerItCell(SongState& state, ChannelState& channel) {
    // A silent voice's restart is never taken by the mixer; it must not pass
    // for one armed now.
    if (!channel.active) channel.startOffset = kNoRestart;
    TriggerNote(state, channel);
    if (NoteStartedThisTick(channel)) channel.panbrelloOffset = 0;
}

// The held cell starts at its tick, in each repetition of a delayed row
// too: the note trigger sees it whole, then its volume column acts.
void ItNoteDelayTick(SongState& state, ChannelState& channel) {
    if (channel.itDelayTick == 0 || state.rowTick || state.tick != channel.itDelayTick) return;
    RowCell& cell = state.cell;
    cell = RowCell{};
    cell.note = channel.itDelayedNote;
    cell.instrument = channel.itDelayedInstrument;
    cell.volumeByte = channel.itDelayedVolume;
    cell.delayedTrigger = 1;
    TriggerItCell(state, channel);
    RunItColumnRow(state, channel);
}

void DropItDelayedCell(SongState& state, ChannelState& channel) {
    channel.itDelayTick = 0;
    const uint8_t instrument = channel.itDelayedInstrument;
    if (instrument != 0 && instrument <= std::min<uint32_t>(state.header.instrumentCount, kMaxInstruments))
        channel.instrumentNumber = instrument;
}

void ItMacroRow(SongState& state, ChannelState& channel) { channel.itMacro = state.cell.parameter; }

bool HoldItDelayedCell(ChannelState& channel, RowCell& cell) {
    if (cell.effect != 'S') return false;
    const uint8_t parameter = cell.parameter != 0 ? cell.parameter : channel.itExtendedMemory;
    if ((parameter >> 4) != kExtendedNoteDelay) return false;
    channel.itDelayTick = std::max<uint8_t>(parameter & 0x0F, 1);
    channel.itDelayedNote = cell.note;
    channel.itDelayedInstrument = cell.instrument;
    channel.itDelayedVolume = cell.volumeByte;
    cell.note = cell.instrument = cell.volumeByte = 0;
    return true;
}

}  // namespace vuq
