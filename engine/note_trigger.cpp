#include "engine/note_trigger.h"

#include <algorithm>

#include "engine/effect_handlers.h"
#include "engine/filter.h"
#include "engine/pitch.h"
#include "engine/voice_pool.h"
#include "engine/voice_update.h"

namespace vuq {
namespace {

constexpr uint8_t kEffectTonePorta = 0x03;
constexpr uint8_t kEffectTonePortaVolumeSlide = 0x05;
constexpr uint8_t kEffectSampleOffset = 0x09;
constexpr uint8_t kEffectKeyOff = 0x14;
constexpr uint8_t kEffectRetrigger = 0x2D;
constexpr uint8_t kEffectNoteDelay = 0x31;
constexpr uint8_t kVolumeSetFirst = 0x10;
constexpr uint8_t kVolumeSetLast = 0x50;
constexpr uint8_t kVolumeSetPanning = 0x0C;
constexpr int kTrackerNoteLimit = 120;  // ten octaves
constexpr uint8_t kVolumeTonePorta = 0xF0;  // volume bytes from here on are the column's tone portamento
constexpr uint16_t kFullFade = 0x8000;

// A cell whose note is the target of a tone portamento rather than a start:
// the command, alone or with a volume slide, or the volume column's.
bool IsPortaCell(const RowCell& cell) {
    return cell.effect == kEffectTonePorta || cell.effect == kEffectTonePortaVolumeSlide ||
           cell.volumeByte >= kVolumeTonePorta;
}

// The sample that the instrument maps the note to, or null when the note is
// silent for that instrument.
VUQ_ONE_COPY_FOR_SIZE const SampleRecord* NoteSample(const InstrumentRecord& record, uint8_t note) {
    const uint32_t sampleNumber = record.noteSample[note - 1];
    if (sampleNumber >= record.sampleCount) return nullptr;
    const SampleRecord& sample = record.Samples()[sampleNumber];
    if (sample.sampleIndex >= kMaxSampleOffsets) return nullptr;
    return &sample;
}

VUQ_ONE_COPY_FOR_SIZE void StartVoice(const SongState& state, ChannelState& channel, const SampleRecord& sample) {
    channel.active = 1;
    channel.sampleStart = SampleData(state, uint16_t(sample.sampleIndex));
    channel.boundary = int32_t(uint32_t(sample.loopEnd));
    channel.otherBoundary = int32_t(uint32_t(sample.loopStart));
    channel.voiceFlags = sample.sampleFlags;
}

// The start offset of a note that starts its sample: the cell's sample
// offset (0 takes the last one given), or the sample's start. Returns
// whether the cell gave an offset.
bool TakeSampleOffset(const RowCell& cell, ChannelState& channel) {
    const bool given = cell.effect == kEffectSampleOffset;
    if (given && cell.parameter != 0) channel.sampleOffsetMemory = cell.parameter;
    channel.startOffset = given ? int32_t(channel.sampleOffsetMemory) * 256 : 0;
    return given;
}

// Starts the sample that the channel's instrument maps the note to. Returns
// false when the note is silent for that instrument: nothing else happens then.
bool StartSample(SongState& state, ChannelState& channel) {
    const RowCell& cell = state.cell;
    const InstrumentRecord* record = state.instruments[channel.instrumentNumber - 1];
    const SampleRecord* found = NoteSample(*record, cell.note);
    if (found == nullptr) return false;
    const SampleRecord& sample = *found;
    StartVoice(state, channel, sample);

    // Without an instrument in the cell the sample comes from the channel's
    // instrument number, but envelopes and defaults stay with the old record.
    if (cell.instrument != 0) {
        channel.instrument = record;
        channel.sampleVolume = sample.defaultVolume;
        channel.samplePanning = sample.defaultPanning;
    }

    channel.samplePitch = sample.relativePitch;
    SetPeriod(channel, NotePeriod(state, cell.note, channel.samplePitch));
    channel.portaTarget = channel.period;

    TakeSampleOffset(cell, channel);

    channel.vibratoPosition = 0;
    channel.tremoloPosition = 0;
    channel.arpeggioStep = 0;
    channel.retrigCounter = 0;
    channel.tremorCounter = 0;
    return true;
}

// The volume and panning of the sample that last started on the channel.
void RestoreDefaults(const SongState& state, ChannelState& channel) {
    SetVolume(channel, channel.sampleVolume);
    if (!(state.header.moduleFlags & kFlagKeepPanning)) SetPanning(channel, channel.samplePanning);
}

// What an instrument restart starts over under both rule sets: the fade and
// the automatic vibrato.
void RestartFadeAndAutoVibrato(ChannelState& channel) {
    channel.fadeVolume = kFullFade;
    channel.autoVibratoPosition = 0;
    channel.autoVibratoSweepTicks = 0;
}

void RestartInstrument(SongState& state, ChannelState& channel) {
    // The delayed trigger keeps the volume and panning set on the row tick.
    if (!state.cell.delayedTrigger) RestoreDefaults(state, channel);
    RestartFadeAndAutoVibrato(channel);
    channel.volumeEnvelopePoint = 0;
    channel.volumeEnvelopeTick = 0;
    channel.panningEnvelopePoint = 0;
    channel.panningEnvelopeTick = 0;
}

// The tracker's rules. A note that the instrument maps to no sample (or an
// instrument number beyond the song's) still runs the whole trigger, on an
// empty sample that sounds nothing.
// An empty instrument's sample has volume 0; an unused slot of an instrument
// with samples (a hole in its note map) has volume 64; both are centred.
constexpr SampleRecord kEmptySample = {{}, {}, 0, 0, 128, {}, {}, 0};
constexpr SampleRecord kUnusedSlot = {{}, {}, 0, kMaxVolume, 128, {}, {}, 0};

// Starts `note` on the channel's instrument number. Every started note makes
// that instrument the active one and its sample's volume and panning the
// defaults. A note pushed out of the tracker's ten octaves by the sample's
// relative note switches the instrument and the sample but starts nothing,
// and returns false; one pushed onto note 0 starts at the old period. A start
// at or past the end of play stops the voice.
bool StartTrackerSample(SongState& state, ChannelState& channel, uint8_t note, bool withOffset) {
    const RowCell& cell = state.cell;
    const InstrumentRecord* record = channel.instrumentNumber <= state.header.instrumentCount
                                         ? state.instruments[channel.instrumentNumber - 1]
                                         : nullptr;
    const SampleRecord* found = record != nullptr ? NoteSample(*record, note) : nullptr;
    const SampleRecord& sample = found != nullptr                              ? *found
                                 : record != nullptr && record->sampleCount != 0 ? kUnusedSlot
                                                                                 : kEmptySample;
    channel.instrument = record;
    channel.samplePitch = sample.relativePitch;
    const int shifted = note + ((int(channel.samplePitch) + 128) >> 8);
    if (shifted < 0 || shifted >= kTrackerNoteLimit) return false;

    channel.sampleVolume = sample.defaultVolume;
    channel.samplePanning = sample.defaultPanning;
    if (found != nullptr) {
        StartVoice(state, channel, sample);
    } else {
        channel.active = 0;
    }
    if (shifted != 0) {
        SetPeriod(channel, NotePeriod(state, note, channel.samplePitch));
        channel.hasPitch = 1;
    }

    channel.startOffset = 0;
    if (withOffset && TakeSampleOffset(cell, channel) && uint32_t(channel.startOffset) >= uint32_t(sample.loopEnd))
        channel.active = 0;
    channel.arpeggioStep = 0;
    return true;
}

// The portamento's target comes from the pitch of the sample last started,
// and its direction is latched with it.
void SetPortaTarget(const SongState& state, ChannelState& channel, uint8_t note) {
    const int32_t target = NotePeriod(state, note, channel.samplePitch);
    channel.portaTarget = target;
    channel.portaDirection = target == channel.period ? kPortaNone : target > channel.period ? kPortaDown : kPortaUp;
}

// A cell with a note delay waits whole for its tick: only the instrument
// number is taken now. A key off (the note, or K00 outside a portamento)
// never starts the cell's note. Any other cell with an instrument restores
// the defaults and restarts the instrument, held key or not.
void TriggerTrackerNote(SongState& state, ChannelState& channel) {
    RowCell& cell = state.cell;
    const bool plainRetrigger = cell.effect == kEffectRetrigger && cell.parameter == 0;
    state.portaCell = !plainRetrigger && IsPortaCell(cell);
    state.keyOffCell = cell.note == kNoteKeyOff || (cell.effect == kEffectKeyOff && cell.parameter == 0 &&
                                                    !state.portaCell);
    if (cell.note > kNoteKeyOff) cell.note = 0;

    // Every number up to 128 names an instrument; one beyond the song's is empty.
    if (cell.instrument != 0 && cell.instrument <= kMaxInstruments) channel.instrumentNumber = cell.instrument;
    if (cell.effect == kEffectNoteDelay && cell.parameter != 0) {
        channel.delayedNote = state.keyOffCell ? kNoteKeyOff : cell.note;
        channel.delayedInstrument = cell.instrument != 0;
        state.cellHeld = 1;
        cell.note = 0;
        return;
    }
    if (channel.instrumentNumber == 0) return;

    if (state.keyOffCell) {
        cell.note = 0;
        ReleaseKey(state, channel);
        if (cell.instrument != 0) RestoreDefaults(state, channel);
        return;
    }
    if (cell.note != 0) {
        if (state.portaCell) {
            SetPortaTarget(state, channel, cell.note);
        } else {
            channel.lastNote = cell.note;
            StartTrackerSample(state, channel, cell.note, true);
        }
    }
    if (cell.instrument != 0) {
        RestoreDefaults(state, channel);
        RestartTrackerInstrument(channel);
    }
}

// Impulse Tracker songs.
constexpr uint8_t kItTonePorta = 'G';
constexpr uint8_t kItTonePortaVolumeSlide = 'L';
constexpr uint8_t kItColumnTonePortaFirst = 194;  // the volume byte of IT's g0..g9, + 1
constexpr uint8_t kItColumnTonePortaLast = 203;
constexpr uint8_t kItFirstOctaveC = 1;           // C-0, where the note memory starts
constexpr uint8_t kItSurroundSaved = 0x80;       // restorePanning: surround was on

bool IsItPortaCell(const RowCell& cell) {
    return cell.effect == kItTonePorta || cell.effect == kItTonePortaVolumeSlide ||
           (cell.volumeByte >= kItColumnTonePortaFirst && cell.volumeByte <= kItColumnTonePortaLast);
}

bool ItInstrumentMode(const SongState& state) { return (state.itSong->itFlags & kItSongInstrumentMode) != 0; }

// The record of the channel's instrument number, null when it names none.
const ItInstrumentRecord* ChannelItInstrument(const SongState& state, const ChannelState& channel) {
    const uint32_t number = channel.instrumentNumber;
    if (number == 0 || number > std::min<uint32_t>(state.header.instrumentCount, kMaxInstruments)) return nullptr;
    return ItInstrument(state, number);
}

// What the instrument's key for `note` plays: its sample, null for a silent
// key, and the note it plays (1..120).
const SampleRecord* KeySample(const ItInstrumentRecord& instrument, uint8_t note, uint8_t& played) {
    const uint32_t key = note - 1u;
    const uint32_t number = instrument.keySample[key];
    if (number == 0 || number > instrument.sampleCount || instrument.keyNote[key] >= kItKeys) return nullptr;
    const SampleRecord* sample = instrument.Sample(number - 1);
    if (sample->sampleIndex >= kMaxSampleOffsets) return nullptr;
    played = uint8_t(instrument.keyNote[key] + 1);
    return sample;
}

// A value from -range to range, every one as likely.
int32_t Swing(SongState& state, uint32_t range) {
    return range == 0 ? 0 : int32_t(NextRandom(state) % (2 * range + 1)) - int32_t(range);
}

// The note's panning: the channel's own comes back from any default that held
// it for the last note; then the instrument's default, the sample's (which
// wins) and the pitch-pan separation move it for this note alone, a default
// also ending surround for it; the random variation swings around it.
void StartItPanning(SongState& state, ChannelState& channel, const ItInstrumentRecord& instrument,
                    const SampleRecord& sample, uint8_t note) {
    if (channel.restorePanning != 0) {
        channel.panning = uint8_t((channel.restorePanning & ~kItSurroundSaved) - 1);
        channel.surround = (channel.restorePanning & kItSurroundSaved) != 0;
    }
    const auto saved = uint8_t((channel.panning + 1) | (channel.surround ? kItSurroundSaved : 0));
    int32_t panning = channel.panning;
    bool moved = false;
    if (instrument.defaultPanning <= kItRightmost) {
        panning = instrument.defaultPanning;
        moved = true;
        channel.surround = 0;
    }
    if (ItPart(&sample)->itSampleFlags & kItSamplePanning) {
        panning = std::min<uint8_t>(sample.defaultPanning, kItRightmost);
        moved = true;
        channel.surround = 0;
    }
    if (instrument.pitchPanSeparation != 0) {
        panning += (int32_t(note) - 1 - instrument.pitchPanCenter) * instrument.pitchPanSeparation / 8;
        moved = true;
    }
    channel.restorePanning = moved ? saved : 0;
    SetPanning(channel, uint8_t(std::clamp<int32_t>(panning, 0, kItRightmost)));
    channel.panningSwing = int8_t(Swing(state, std::min<uint8_t>(instrument.randomPanning, kItRightmost)));
}

// Starts the note's envelopes over, but for those the instrument carries: a
// note of the instrument that played last goes on in them from where the
// last note stands, whatever became of that note since (a note cut has
// started them over already).
void StartItEnvelopes(ChannelState& channel, const ItInstrumentRecord& instrument, bool sounding) {
    const bool same = sounding && channel.itInstrument == &instrument;
    const uint32_t nodes[] = {channel.volumeEnvelopePoint, channel.panningEnvelopePoint, channel.pitchEnvelopePoint};
    const uint16_t ticks[] = {channel.volumeEnvelopeTick, channel.panningEnvelopeTick, channel.pitchEnvelopeTick};
    RestartItEnvelopes(channel);
    if (!same) return;
    if (instrument.volumeEnvelope.flags & kItEnvelopeCarry) {
        channel.volumeEnvelopePoint = nodes[0];
        channel.volumeEnvelopeTick = ticks[0];
    }
    if (instrument.panningEnvelope.flags & kItEnvelopeCarry) {
        channel.panningEnvelopePoint = nodes[1];
        channel.panningEnvelopeTick = ticks[1];
    }
    if (instrument.pitchEnvelope.flags & kItEnvelopeCarry) {
        channel.pitchEnvelopePoint = nodes[2];
        channel.pitchEnvelopeTick = ticks[2];
    }
}

// Starts `note` (as written) on the key's sample and note. In instrument mode
// the old note first makes room: duplicate check and new note action.
void StartItNote(SongState& state, ChannelState& channel, const ItInstrumentRecord& instrument,
                 const SampleRecord& sample, uint8_t note, uint8_t played) {
    const bool sounding = channel.active;
    if (channel.active && ItInstrumentMode(state)) MakeRoomForNote(state, channel, instrument, &sample, note);
    StartItEnvelopes(channel, instrument, sounding);
    StartItFilter(channel, instrument);
    const bool newInstrument = state.cell.instrument != 0 || channel.itInstrument == nullptr;
    channel.itInstrument = &instrument;
    channel.itSample = &sample;
    channel.patternNote = note;
    channel.patternNoteOff = 0;
    channel.playedNote = played;
    channel.lastNote = note;
    channel.keyHeld = 1;
    channel.newNoteAction = instrument.newNoteAction;
    PlayItSample(state, channel);
    channel.startOffset = 0;
    if (newInstrument) SetVolume(channel, std::min<uint8_t>(sample.defaultVolume, kMaxVolume));
    SetPeriod(channel, ItNotePeriod(state, played, ItPart(&sample)->c5Speed));
    channel.portaTarget = channel.period;
    channel.hasPitch = 1;
    channel.sampleVibratoDepth = 0;
    channel.autoVibratoPosition = 0;
    channel.vibratoPosition = 0;
    channel.tremoloPosition = 0;
    channel.arpeggioStep = 0;
    StartItPanning(state, channel, instrument, sample, note);
    const int32_t swing = Swing(state, std::min<uint8_t>(instrument.randomVolume, 100)) * channel.volume / 100;
    channel.volumeSwing = int8_t(swing);
}

// A note under a tone portamento while the old one sounds: the target comes
// from the key's note at the playing sample's rate. Another sample for the
// key goes on in the old one's place without compatible Gxx; with it, the
// new sample starts at the old frequency scaled by the two samples' rates.
// An instrument number brings the new sample's default volume and the
// instrument's new note action; with compatible Gxx it also starts the
// envelopes and the fade over.
void TargetItNote(const SongState& state, ChannelState& channel, const ItInstrumentRecord& instrument,
                  const SampleRecord& sample, uint8_t note, uint8_t played) {
    const bool compatible = (state.itSong->itFlags & kItSongCompatibleGxx) != 0;
    if (compatible && &sample != channel.itSample) {
        // A linear period counts from each sample's own C-5, so it carries
        // over as it is; an Amiga period is the clock over the frequency.
        const uint64_t from = ItPart(channel.itSample)->c5Speed, to = std::max<uint32_t>(ItPart(&sample)->c5Speed, 1);
        if (!IsLinearMode(state)) SetPeriod(channel, ClampPeriod(state, int32_t(uint64_t(channel.period) * from / to)));
        channel.itSample = &sample;
        PlayItSample(state, channel);
        channel.startOffset = 0;
    }
    channel.portaTarget = ItNotePeriod(state, played, ItPart(channel.itSample)->c5Speed);
    channel.patternNote = note;
    channel.patternNoteOff = 0;
    channel.playedNote = played;
    channel.lastNote = note;
    if (state.cell.instrument == 0) return;
    SetVolume(channel, std::min<uint8_t>(sample.defaultVolume, kMaxVolume));
    channel.newNoteAction = instrument.newNoteAction;
    if (compatible) {
        StartItEnvelopes(channel, instrument, true);
        channel.itInstrument = &instrument;
        channel.keyHeld = 1;
    }
}

// A note off, cut or fade in the cell acts on the foreground voice. In sample
// mode the note off only ends the sample's sustain loop, and a note fade does
// nothing. A note that the pattern released no longer counts as its note for
// a duplicate check (one that a new note action released still does).
void EndItNote(const SongState& state, ChannelState& channel, uint8_t note) {
    const bool instrumentMode = ItInstrumentMode(state);
    if (note == kItCellNoteCut) {
        CutItVoice(channel);
        RestartItEnvelopes(channel);  // nothing carries past a cut
    } else if (note == kItCellNoteOff) {
        if (instrumentMode) {
            ReleaseItVoice(state, channel);
            channel.patternNoteOff = 1;
        } else {
            channel.keyHeld = 0;
            ReleaseSampleSustain(state, channel);
        }
    } else if (instrumentMode) {
        FadeItVoice(channel);
    }
}

// A cell of an IT song (the row reader holds one with a note delay until
// its tick). A disabled channel plays no notes. An instrument number without
// a note starts nothing; it brings the default volume of the sample that the
// remembered note's key plays (the memory starts at C-0), and under old
// effects a released note's envelopes and fade start over. In instrument mode
// a silent key does nothing at all; in sample mode it stops the voice.
void TriggerItNote(SongState& state, ChannelState& channel) {
    RowCell& cell = state.cell;
    state.portaCell = IsItPortaCell(cell);
    state.keyOffCell = cell.note == kItCellNoteOff;
    const auto hostChannel = uint32_t(&channel - state.channels);
    if (hostChannel < kMaxPlayChannels && (state.itSong->channelPanning[hostChannel] & kItChannelDisabled)) {
        cell.note = 0;
        return;
    }
    if (cell.instrument != 0) channel.instrumentNumber = cell.instrument;
    uint8_t note = cell.note;
    if (note > kItKeys) {
        if (note <= kItCellNoteFade) EndItNote(state, channel, note);
        cell.note = 0;
        return;
    }
    const ItInstrumentRecord* instrument = ChannelItInstrument(state, channel);
    if (note == 0) {
        if (cell.instrument == 0) return;
        const uint8_t remembered = channel.patternNote != 0 ? channel.patternNote : kItFirstOctaveC;
        uint8_t played = 0;
        const SampleRecord* sample = instrument != nullptr ? KeySample(*instrument, remembered, played) : nullptr;
        if (sample != nullptr) SetVolume(channel, std::min<uint8_t>(sample->defaultVolume, kMaxVolume));
        // Under old effects it also starts a released note's envelopes and
        // fade over, the key staying released.
        if (ItOldEffects(state) && channel.active && !channel.keyHeld) RestartItEnvelopes(channel);
        return;
    }

    uint8_t played = 0;
    const SampleRecord* sample = instrument != nullptr ? KeySample(*instrument, note, played) : nullptr;
    if (sample == nullptr) {
        if (!ItInstrumentMode(state)) CutItVoice(channel);
        return;
    }
    if (state.portaCell && channel.active && channel.itSample != nullptr) {
        TargetItNote(state, channel, *instrument, *sample, note, played);
    } else {
        StartItNote(state, channel, *instrument, *sample, note, played);
    }
}

}  // namespace

void TriggerDelayedNote(SongState& state, ChannelState& channel) {
    if (channel.instrumentNumber == 0) return;
    const uint8_t note = channel.delayedNote == 0 ? channel.lastNote : channel.delayedNote;
    if (note == kNoteKeyOff) {
        ReleaseKey(state, channel);
    } else if (note != 0) {
        channel.lastNote = note;
        StartTrackerSample(state, channel, note, false);
    }
    if (channel.delayedInstrument) RestoreDefaults(state, channel);
    RestartTrackerInstrument(channel);
    ApplyColumnValue(channel);
}

void RestartNote(SongState& state, ChannelState& channel) {
    if (channel.instrumentNumber != 0 && channel.lastNote != 0)
        StartTrackerSample(state, channel, channel.lastNote, false);
}

// The key is pressed again and the active instrument starts over: its fade,
// the envelopes it has switched on (an envelope that is off keeps its
// position for an instrument that later plays on from it), its automatic
// vibrato, and the counters of the commands that follow a note (the
// vibrato's and tremolo's unless E4x or E7x keeps them).
void RestartTrackerInstrument(ChannelState& channel) {
    channel.keyHeld = 1;
    RestartFadeAndAutoVibrato(channel);
    channel.fadeoutSpeed = channel.instrument != nullptr ? uint16_t(channel.instrument->fadeout) : 0;
    const uint8_t on = TrackerEnvelopesOn(channel.instrument);
    if (on & kVolumeEnvelopeOn) RestartTrackerEnvelope(channel, EnvelopeKind::kVolume);
    if (on & kPanningEnvelopeOn) RestartTrackerEnvelope(channel, EnvelopeKind::kPanning);
    if (!channel.vibratoKeepsPosition) channel.vibratoPosition = 0;
    if (!channel.tremoloKeepsPosition) channel.tremoloPosition = 0;
    channel.retrigCounter = 0;
    channel.tremorCounter = 0;
}

void ApplyColumnValue(ChannelState& channel) {
    const uint8_t byte = channel.rowVolumeByte;
    if (byte >= kVolumeSetFirst && byte <= kVolumeSetLast) {
        SetVolume(channel, uint8_t(byte - kVolumeSetFirst));
    } else if ((byte >> 4) == kVolumeSetPanning) {
        SetPanning(channel, uint8_t((byte & 0x0F) << 4));
    }
}

// Without a volume envelope there is nothing to fade along: the key cuts.
// The written rules cut the fade level for good; the tracker's set the
// volume to 0, which a later volume command undoes while the fade runs on.
void ReleaseKey(const SongState& state, ChannelState& channel) {
    channel.keyHeld = 0;
    if (TrackerRules(state)) {
        // The tracker pulls back the volume envelope when it is on, and the
        // panning envelope only when it is off (on its stored points).
        const InstrumentRecord* instrument = channel.instrument;
        if (instrument == nullptr) return;
        const uint8_t on = TrackerEnvelopesOn(instrument);
        if (on & kVolumeEnvelopeOn) {
            PullBackTrackerEnvelope(instrument->volumeEnvelope, channel, EnvelopeKind::kVolume);
        } else {
            SetVolume(channel, 0);
        }
        if (!(on & kPanningEnvelopeOn)) PullBackTrackerEnvelope(instrument->panningEnvelope, channel, EnvelopeKind::kPanning);
        return;
    }
    if (channel.instrument != nullptr && channel.instrument->volumeEnvelope.lastPoint == 0) channel.fadeVolume = 0;
}

int32_t NotePeriod(const SongState& state, uint8_t note, int16_t samplePitch) {
    const uint16_t pitch = uint16_t((note - 1) * 256 + samplePitch);
    const int32_t linear = int16_t(uint16_t(0x3000 - pitch));
    if (IsLinearMode(state)) return linear;
    if (TrackerRules(state)) return TrackerAmigaNotePeriod(state, note, samplePitch);
    return int32_t(PitchToFrequency(-linear));
}

void TriggerNote(SongState& state, ChannelState& channel) {
    if (ItRules(state)) return TriggerItNote(state, channel);
    if (TrackerRules(state)) return TriggerTrackerNote(state, channel);
    RowCell& cell = state.cell;
    state.portaCell = IsPortaCell(cell);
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

    // A key off in a cell without an instrument releases the key as the
    // command does; with an instrument the restart above has pressed it again.
    if (state.keyOffCell && cell.instrument == 0) ReleaseKey(state, channel);
}

}  // namespace vuq
