#include "engine/note_trigger.h"

#include <algorithm>

#include "engine/pitch.h"

namespace vuq {
namespace {

constexpr uint8_t kEffectTonePorta = 0x03;
constexpr uint8_t kEffectTonePortaVolumeSlide = 0x05;
constexpr uint8_t kEffectSampleOffset = 0x09;
constexpr uint8_t kEffectKeyOff = 0x14;
constexpr uint8_t kEffectNoteDelay = 0x31;
constexpr uint8_t kVolumeTonePorta = 0xF0;  // volume bytes from here on are the column's tone portamento
constexpr uint16_t kFullFade = 0x8000;

// Starts the sample that the channel's instrument maps the note to. Returns
// false when the note is silent for that instrument: nothing else happens then.
bool StartSample(SongState& state, ChannelState& channel) {
    const RowCell& cell = state.cell;
    const InstrumentRecord* record = state.instruments[channel.instrumentNumber - 1];
    const uint32_t sampleNumber = record->noteSample[cell.note - 1];
    if (sampleNumber >= record->sampleCount) return false;
    const SampleRecord& sample = record->Samples()[sampleNumber];
    const uint16_t sampleIndex = sample.sampleIndex;
    if (sampleIndex >= kMaxSampleOffsets) return false;

    channel.active = 1;
    channel.sampleStart = state.sampleData[sampleIndex];
    channel.boundary = int32_t(uint32_t(sample.loopEnd));
    channel.otherBoundary = int32_t(uint32_t(sample.loopStart));
    channel.voiceFlags = sample.sampleFlags;

    // Without an instrument in the cell the sample comes from the channel's
    // instrument number, but envelopes and defaults stay with the old record.
    if (cell.instrument != 0) {
        channel.instrument = record;
        channel.sampleVolume = sample.defaultVolume;
        channel.samplePanning = sample.defaultPanning;
    }

    channel.samplePitch = sample.relativePitch;
    const int32_t period = NotePeriod(state, cell.note, channel.samplePitch);
    channel.period = period;
    channel.tickPeriod = period;
    channel.portaTarget = period;

    if (cell.effect == kEffectSampleOffset) {
        if (cell.parameter != 0) channel.sampleOffsetMemory = cell.parameter;
        channel.startOffset = int32_t(channel.sampleOffsetMemory) * 256;
    } else {
        channel.startOffset = 0;
    }

    channel.vibratoPosition = 0;
    channel.tremoloPosition = 0;
    channel.arpeggioStep = 0;
    channel.retrigCounter = 0;
    channel.tremorCounter = 0;
    return true;
}

void RestartInstrument(SongState& state, ChannelState& channel) {
    // The delayed trigger keeps the volume and panning set on the row tick.
    if (!state.cell.delayedTrigger) {
        channel.volume = channel.sampleVolume;
        channel.tickVolume = channel.sampleVolume;
        if (!(state.header.moduleFlags & kFlagKeepPanning)) {
            channel.panning = channel.samplePanning;
            channel.tickPanning = channel.samplePanning;
        }
    }
    channel.fadeVolume = kFullFade;
    channel.autoVibratoPosition = 0;
    channel.autoVibratoSweepTicks = 0;
    channel.volumeEnvelopePoint = 0;
    channel.volumeEnvelopeTick = 0;
    channel.panningEnvelopePoint = 0;
    channel.panningEnvelopeTick = 0;
}

}  // namespace

int32_t NotePeriod(const SongState& state, uint8_t note, int16_t samplePitch) {
    const uint16_t pitch = uint16_t((note - 1) * 256 + samplePitch);
    const int32_t linear = int16_t(uint16_t(0x3000 - pitch));
    if (IsLinearMode(state)) return linear;
    return int32_t(PitchToFrequency(-linear));
}

void TriggerNote(SongState& state, ChannelState& channel) {
    RowCell& cell = state.cell;
    state.portaCell = cell.effect == kEffectTonePorta || cell.effect == kEffectTonePortaVolumeSlide ||
                      cell.volumeByte >= kVolumeTonePorta;
    state.keyOffCell = 0;
    if (cell.note == kNoteKeyOff) {
        cell.note = 0;
        state.keyOffCell = 1;
        channel.keyHeld = 0;
    } else if (cell.note > kNoteKeyOff) {
        cell.note = 0;  // beyond the note map: no note at all
    }
    if (cell.effect == kEffectKeyOff && cell.parameter == 0) {
        state.keyOffCell = 1;
        channel.keyHeld = 0;
    }

    // A number beyond the song's instruments is ignored here, yet the cell
    // still counts as having an instrument below.
    const uint32_t instrumentCount = std::min<uint32_t>(state.header.instrumentCount, kMaxInstruments);
    if (cell.instrument != 0 && cell.instrument <= instrumentCount) channel.instrumentNumber = cell.instrument;
    if (channel.instrumentNumber == 0) return;

    if (cell.note != 0) {
        if (cell.instrument != 0) channel.keyHeld = 1;
        channel.lastNote = cell.note;
        if (cell.effect == kEffectNoteDelay && cell.parameter != 0) return;
        if (state.portaCell) {
            channel.portaTarget = NotePeriod(state, cell.note, channel.samplePitch);
        } else if (!StartSample(state, channel)) {
            return;
        }
    }

    // Also for an instrument without a note while an earlier key is held: the
    // playing sample's defaults come back and the envelopes start over.
    if (channel.keyHeld && cell.instrument != 0) RestartInstrument(state, channel);

    // Without a volume envelope there is nothing to fade along: the key cuts.
    if (state.keyOffCell && cell.instrument == 0 && channel.instrument != nullptr &&
        channel.instrument->volumeEnvelope.lastPoint == 0) {
        channel.fadeVolume = 0;
    }
}

}  // namespace vuq
