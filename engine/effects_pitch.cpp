// Pitch commands: arpeggio, the portamentos, vibrato and their settings.
#include <cstdlib>

#include "engine/effect_handlers.h"
#include "engine/note_trigger.h"
#include "engine/pitch.h"

namespace vuq {
namespace {

constexpr int32_t kPortaUnit = 16;           // period units per parameter unit of 1, 2, 3, E1, E2
constexpr int32_t kExtraFinePortaUnit = 4;   // period units per parameter unit of X1, X2
constexpr int32_t kSemitone = 256;           // linear period units
constexpr uint8_t kLowestNote = 1;
constexpr uint8_t kHighestNote = 96;
constexpr int16_t kArpeggioCeilingPitch = 240;  // above B-7: the top of the tracker's note table

// Periods move as 32-bit values wrap; only an image with extreme period
// bounds comes near the limits, and it must not make the sum undefined.
int32_t AddPeriod(int32_t period, int32_t delta) { return int32_t(uint32_t(period) + uint32_t(delta)); }

uint32_t Distance(int32_t a, int32_t b) { return a > b ? uint32_t(a) - uint32_t(b) : uint32_t(b) - uint32_t(a); }

// The note period nearest to the channel's period, for the playing sample's
// pitch. Linear periods round to the semitone, a half-way value going to the
// larger period; Amiga periods are not evenly spaced, so the note periods are
// searched, the lower note winning a tie. IT's Amiga periods come from the
// playing sample's rate, over IT's ten octaves.
template <typename PeriodOfNote>
int32_t NearestNotePeriod(int32_t period, uint8_t highestNote, PeriodOfNote periodOf) {
    int32_t nearest = periodOf(kLowestNote);
    uint32_t nearestDistance = Distance(nearest, period);
    for (uint8_t note = kLowestNote + 1; note <= highestNote; ++note) {
        const int32_t candidate = periodOf(note);
        const uint32_t distance = Distance(candidate, period);
        if (distance < nearestDistance) {
            nearest = candidate;
            nearestDistance = distance;
        }
    }
    return nearest;
}

int32_t GlissandoPeriod(const SongState& state, const ChannelState& channel) {
    const uint32_t pitch = uint32_t(int32_t(channel.samplePitch));
    if (IsLinearMode(state)) {
        const uint32_t rounded = (uint32_t(channel.period) + pitch + uint32_t(kSemitone / 2)) & ~uint32_t(kSemitone - 1);
        return int32_t(rounded - pitch);
    }
    if (ItRules(state)) {
        const uint32_t c5Speed = channel.itSample != nullptr ? uint32_t(ItPart(channel.itSample)->c5Speed) : 8363;
        return NearestNotePeriod(channel.period, kItKeys, [&](uint8_t note) { return ItNotePeriod(state, note, c5Speed); });
    }
    return NearestNotePeriod(channel.period, kHighestNote,
                             [&](uint8_t note) { return NotePeriod(state, note, channel.samplePitch); });
}

// The tracker takes the step from the ticks left in the row, counting down
// to 1, so at speed 6 a row plays base, y, x, base, y, x and at speed 5
// base, x, base, y, x; the row tick plays the base note.
uint8_t TrackerArpeggioStep(const SongState& state) {
    if (state.rowTick) return 0;
    return uint8_t(((int(state.speed) - int(state.tick)) % 3 + 3) % 3);
}

// IT's pitch slides: EFx and EEx once on the row tick, x or x / 4 of a
// tick of E0x; any other parameter on the other ticks.
constexpr uint8_t kItFineSlide = 0xF0;
constexpr uint8_t kItExtraFineSlide = 0xE0;

int32_t ItPitchSlide(const SongState& state, uint8_t parameter) {
    if (parameter >= kItFineSlide) return state.rowTick ? ItPeriodUnits(state, kPortaUnit * (parameter & 0x0F)) : 0;
    if (parameter >= kItExtraFineSlide)
        return state.rowTick ? ItPeriodUnits(state, kExtraFinePortaUnit * (parameter & 0x0F)) : 0;
    return state.rowTick ? 0 : ItPeriodUnits(state, kPortaUnit * parameter);
}

// IT's vibrato moves the position before reading it, on every tick (with
// old effects on the other ticks only, the row tick hearing the value
// again), and raises the pitch on the wave's positive half, at half the
// depth of the other trackers' (a quarter of that for U); old effects go
// the other way at twice the depth. The offset counts in IT's period units,
// a quarter of ours; in linear mode IT takes one of 16 or more to a multiple
// of 4, the coarse steps of its frequency table.
constexpr int kItVibratoShift = 6;
constexpr int32_t kItPeriodUnit = 4;
constexpr int32_t kItFineVibratoLimit = 16;

void ItVibratoTick(SongState& state, ChannelState& channel) {
    const bool oldEffects = ItOldEffects(state);
    if (!oldEffects || !state.rowTick) channel.vibratoPosition = uint8_t(channel.vibratoPosition + channel.vibratoSpeed);
    const int32_t wave = state.waveTables[channel.vibratoWaveform][channel.vibratoPosition];
    int32_t size = (std::abs(wave) * channel.vibratoDepth) >> (oldEffects ? kItVibratoShift - 1 : kItVibratoShift);
    if (size >= kItFineVibratoLimit && IsLinearMode(state)) size &= ~3;
    const int32_t offset = ItPeriodUnits(state, kItPeriodUnit * (wave < 0 ? -size : size));
    channel.tickPeriod = ClampPeriod(state, AddPeriod(channel.tickPeriod, oldEffects ? offset : -offset));
}

}  // namespace

void SlidePeriod(const SongState& state, ChannelState& channel, int32_t delta) {
    SetPeriod(channel, ClampPeriod(state, AddPeriod(channel.period, delta)));
}

void ArpeggioRow(SongState& state, ChannelState& channel) {
    const uint8_t parameter = state.cell.parameter;
    // IT's J00 plays the last arpeggio's notes again.
    if (parameter == 0 && ItRules(state)) return;
    channel.arpeggioOffsets[0] = 0;
    channel.arpeggioOffsets[1] = parameter >> 4;
    channel.arpeggioOffsets[2] = parameter & 0x0F;
    // A cell without an effect reads as arpeggio 0, which must not run.
    if (parameter == 0) channel.effect = kNoEffect;
}

// Runs on the row tick too; the step carries on across rows until a note
// resets it. IT takes the step from the tick within the row.
void ArpeggioTick(SongState& state, ChannelState& channel) {
    const bool tracker = TrackerRules(state);
    const uint8_t step = tracker ? TrackerArpeggioStep(state) : ItRules(state) ? uint8_t(state.tick % 3) : channel.arpeggioStep;
    const uint8_t semitones = channel.arpeggioOffsets[step];
    if (IsLinearMode(state)) {
        channel.tickPeriod = ClampPeriod(state, AddPeriod(channel.tickPeriod, -kSemitone * semitones));
    } else {
        const uint64_t scaled = uint64_t(uint32_t(channel.tickPeriod)) * PitchTableSemitone[semitones];
        channel.tickPeriod = ClampPeriod(state, int32_t(uint32_t(scaled >> 15)));
    }
    // The tracker's note table ends 15/16 semitone above B-7, relative note
    // and all; the arpeggio's steps go no higher.
    if (semitones != 0 && tracker)
        channel.tickPeriod = std::max(channel.tickPeriod, NotePeriod(state, kHighestNote, kArpeggioCeilingPitch));
    channel.arpeggioStep = channel.arpeggioStep >= 2 ? 0 : uint8_t(channel.arpeggioStep + 1);
}

void PortaUpRow(SongState& state, ChannelState& channel) {
    if (state.cell.parameter != 0) channel.portaUpMemory = kPortaUnit * state.cell.parameter;
}

void PortaUpTick(SongState& state, ChannelState& channel) {
    if (!state.rowTick) SlidePeriod(state, channel, -channel.portaUpMemory);
}

void PortaDownRow(SongState& state, ChannelState& channel) {
    if (state.cell.parameter != 0) channel.portaDownMemory = kPortaUnit * state.cell.parameter;
}

void PortaDownTick(SongState& state, ChannelState& channel) {
    if (!state.rowTick) SlidePeriod(state, channel, channel.portaDownMemory);
}

// The note trigger has set the target; only the speed is the row's.
void TonePortaRow(SongState& state, ChannelState& channel) {
    if (state.cell.parameter != 0) channel.portaSpeed = kPortaUnit * state.cell.parameter;
}

// The row tick only rounds; sliding starts on the next tick. The slide stops
// at its target instead of at the module's period bounds. The tracker slides
// the way its last portamento note latched: up until the target is reached or
// passed, then down, which only ever clamps at the target, so a period pushed
// past the target downwards snaps back at once. The other rules slide towards
// the target from wherever the period stands.
void TonePortaTick(SongState& state, ChannelState& channel) {
    if (!state.rowTick) {
        const bool tracker = TrackerRules(state);
        const int64_t target = channel.portaTarget;
        const int64_t period = channel.period;
        const uint8_t direction = tracker           ? channel.portaDirection
                                  : period == target ? kPortaNone
                                  : period > target  ? kPortaUp
                                                     : kPortaDown;
        if (direction == kPortaUp) {
            const int64_t next = period - channel.portaSpeed;
            if (tracker && next <= target) channel.portaDirection = kPortaDown;
            channel.period = int32_t(std::max(next, target));
        } else if (direction == kPortaDown) {
            channel.period = int32_t(std::min(period + channel.portaSpeed, target));
        }
    }
    channel.tickPeriod = channel.glissando ? GlissandoPeriod(state, channel) : channel.period;
}

void VibratoRow(SongState& state, ChannelState& channel) {
    RememberSpeedAndDepth(state.cell.parameter, channel.vibratoSpeed, channel.vibratoDepth);
}

// The position moves by half the stored speed, half the tremolo's rate;
// under the tracker's rules by the whole speed, as the tracker's own
// vibrato does (a cycle of 64 / x ticks for speed x), and so does IT's.
void VibratoTick(SongState& state, ChannelState& channel) {
    if (ItRules(state)) return ItVibratoTick(state, channel);
    const int32_t wave = state.waveTables[channel.vibratoWaveform][channel.vibratoPosition];
    channel.tickPeriod = ClampPeriod(state, AddPeriod(channel.tickPeriod, (wave * channel.vibratoDepth) >> 3));
    const uint8_t advance = TrackerRules(state) ? channel.vibratoSpeed : uint8_t(channel.vibratoSpeed >> 1);
    if (!state.rowTick) channel.vibratoPosition = uint8_t(channel.vibratoPosition + advance);
}

void TonePortaVolumeSlideTick(SongState& state, ChannelState& channel) {
    TonePortaTick(state, channel);
    VolumeSlideTick(state, channel);
}

void VibratoVolumeSlideTick(SongState& state, ChannelState& channel) {
    VibratoTick(state, channel);
    VolumeSlideTick(state, channel);
}

void ExtraFinePortaRow(SongState& state, ChannelState& channel) {
    const uint8_t direction = state.cell.parameter >> 4;
    const uint8_t amount = state.cell.parameter & 0x0F;
    if (direction == 1) {
        SlidePeriod(state, channel, -kExtraFinePortaUnit * Remember(channel.extraFinePortaUpMemory, amount));
    } else if (direction == 2) {
        SlidePeriod(state, channel, kExtraFinePortaUnit * Remember(channel.extraFinePortaDownMemory, amount));
    }
}

void FinePortaUpRow(SongState& state, ChannelState& channel) {
    SlidePeriod(state, channel, -kPortaUnit * Remember(channel.finePortaUpMemory, state.cell.parameter));
}

void FinePortaDownRow(SongState& state, ChannelState& channel) {
    SlidePeriod(state, channel, kPortaUnit * Remember(channel.finePortaDownMemory, state.cell.parameter));
}

void GlissandoRow(SongState& state, ChannelState& channel) { channel.glissando = state.cell.parameter; }

// Bit 2 of the parameter keeps the position over note starts; only the
// tracker's rules read it. IT ignores the waveforms beyond its four.
void VibratoWaveformRow(SongState& state, ChannelState& channel) {
    if (state.cell.parameter > 3 && ItRules(state)) return;
    channel.vibratoWaveform = state.cell.parameter & 3;
    channel.vibratoKeepsPosition = (state.cell.parameter >> 2) & 1;
}

// E and F share one memory, which keeps the whole parameter.
void ItPitchSlideRow(SongState& state, ChannelState& channel) {
    Remember(channel.itPitchSlideMemory, state.cell.parameter);
}

void ItPitchDownTick(SongState& state, ChannelState& channel) {
    if (const int32_t amount = ItPitchSlide(state, channel.itPitchSlideMemory)) SlidePeriod(state, channel, amount);
}

void ItPitchUpTick(SongState& state, ChannelState& channel) {
    if (const int32_t amount = ItPitchSlide(state, channel.itPitchSlideMemory)) SlidePeriod(state, channel, -amount);
}

void SetItPortaSpeed(const SongState& state, ChannelState& channel, uint8_t parameter) {
    if (ItCompatibleGxx(state)) {
        if (parameter != 0) channel.portaSpeed = ItPeriodUnits(state, kPortaUnit * parameter);
    } else {
        channel.portaSpeed = ItPeriodUnits(state, kPortaUnit * Remember(channel.itPitchSlideMemory, parameter));
    }
}

// The note trigger has set the target, as for the other trackers.
void ItTonePortaRow(SongState& state, ChannelState& channel) { SetItPortaSpeed(state, channel, state.cell.parameter); }

// L goes on with G's speed (G00) and slides the volume as D.
void ItTonePortaVolumeSlideRow(SongState& state, ChannelState& channel) {
    SetItPortaSpeed(state, channel, 0);
    VolumeSlideRow(state, channel);
}

// U shares H's memories; its depth counts a quarter of H's.
void ItFineVibratoRow(SongState& state, ChannelState& channel) {
    const uint8_t parameter = state.cell.parameter;
    if ((parameter & 0x0F) != 0) channel.vibratoDepth = parameter & 0x0F;
    if ((parameter >> 4) != 0) channel.vibratoSpeed = uint8_t(4 * (parameter >> 4));
}

}  // namespace vuq
