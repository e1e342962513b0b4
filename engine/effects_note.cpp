// Note and sample commands: key off, note cut, note delay, the retriggers and
// the envelope position. The tick-timed ones fire on a non-row tick whose
// tick number matches, so they fire again in every pattern-delay repetition.
#include "engine/effect_handlers.h"
#include "engine/note_trigger.h"
#include "engine/voice_update.h"

namespace vuq {
namespace {

constexpr uint8_t kTrackerKeyOffTickMask = 31;

bool IsCommandTick(const SongState& state, const ChannelState& channel) {
    return !state.rowTick && state.tick == channel.tickParameter;
}

// Each mode scales the volume in eighths, rounded down, and adds a step:
// mode 6 takes five eighths, not two thirds, 7 a half, 14 one and a half and
// 15 twice. The tracker's mode 6 takes eleven sixteenths, truncated term by
// term.
uint8_t RetriggerVolume(const SongState& state, uint8_t mode, uint8_t volume) {
    constexpr uint8_t kEighths[16] = {8, 8, 8, 8, 8, 8, 5, 4, 8, 8, 8, 8, 8, 8, 12, 16};
    constexpr int8_t kSteps[16] = {0, -1, -2, -4, -8, -16, 0, 0, 0, 1, 2, 4, 8, 16, 0, 0};
    const int v = volume;
    if (mode == 6 && TrackerRules(state)) return uint8_t((v >> 1) + (v >> 3) + (v >> 4));
    return ClampVolume(v * kEighths[mode & 0x0F] / 8 + kSteps[mode & 0x0F]);
}

// A multi-retrigger's restart changes the volume by its mode; modes 0 and 8
// leave it alone.
void RetriggerVolumeStep(const SongState& state, ChannelState& channel) {
    const uint8_t mode = channel.retrigVolumeMode;
    if (mode != 0 && mode != 8) SetVolume(channel, RetriggerVolume(state, mode, channel.volume));
}

// Walks the envelope's segments for the given number of ticks; past the last
// point the envelope rests on it. The walk is bounded by the point array
// whatever lastPoint an image holds.
[[gnu::noinline]] void PlaceEnvelope(const Envelope& envelope, uint8_t ticks, uint32_t& point, uint16_t& tick) {
    const uint32_t lastPoint = std::min<uint32_t>(envelope.lastPoint, kEnvelopePoints - 1);
    uint16_t remaining = ticks;
    for (uint32_t i = 0; i != lastPoint; ++i) {
        const uint16_t length = envelope.points[i].ticks;
        if (remaining < length) {
            point = i;
            tick = remaining;
            return;
        }
        remaining = uint16_t(remaining - length);
    }
    point = envelope.lastPoint;
    tick = 0;
}

// What the tracker's volume column leaves behind on the row tick decides
// whether the multi-retrigger counts it: nothing, or a command that came to 0.
bool ColumnLeftZero(const SongState& state, const ChannelState& channel) {
    const uint8_t x = state.cell.volumeByte;
    switch (channel.volumeCommand) {
        case 0x0: return true;
        case 0x1: case 0xA: case 0xC: return x == 0;
        case 0x8: case 0x9: return channel.volume == 0;
        default: return false;
    }
}

// One tick of the tracker's multi-retrigger: the restart changes the volume
// by the mode, then the row's volume byte acts again.
void MultiRetriggerCount(SongState& state, ChannelState& channel) {
    channel.retrigCounter = uint8_t(channel.retrigCounter + 1);
    if (channel.retrigCounter < channel.retrigInterval) return;
    channel.retrigCounter = 0;
    RetriggerVolumeStep(state, channel);
    ApplyColumnValue(channel);
    RestartNote(state, channel);
}

}  // namespace

void TickParameterRow(SongState& state, ChannelState& channel) { channel.tickParameter = state.cell.parameter; }

// Parameter 0 was already applied by the note trigger on the row tick.
// The tracker reads only the parameter's low five bits.
void KeyOffTick(SongState& state, ChannelState& channel) {
    const uint8_t tick = TrackerRules(state) ? channel.tickParameter & kTrackerKeyOffTickMask : channel.tickParameter;
    if (!state.rowTick && state.tick == tick) ReleaseKey(state, channel);
}

void NoteCutTick(SongState& state, ChannelState& channel) {
    if (IsCommandTick(state, channel)) SetVolume(channel, 0);
}

// Replays the channel's last note; the rebuilt cell's delayedTrigger keeps the
// volume set on the row tick instead of the sample's default.
void NoteDelayTick(SongState& state, ChannelState& channel) {
    if (!IsCommandTick(state, channel)) return;
    if (TrackerRules(state)) return TriggerDelayedNote(state, channel);
    RowCell& cell = state.cell;
    cell.note = channel.lastNote;
    cell.instrument = channel.instrumentNumber;
    cell.volumeByte = 0;
    cell.effect = kNoEffect;
    cell.delayedTrigger = 1;
    TriggerNote(state, channel);
}

// The tracker's E90 starts the last note again on the row tick of a row
// without a note, at the note's period, leaving volume and envelopes alone.
void RetriggerRow(SongState& state, ChannelState& channel) {
    TickParameterRow(state, channel);
    if (TrackerRules(state) && state.cell.parameter == 0 && state.cell.note == 0) RestartNote(state, channel);
}

// Tick 0 is a multiple, so the row tick restarts the sample too. The
// tracker restarts the whole note, an ended one too, with its instrument,
// and leaves the row's own tick to the row's note; the first tick of a
// pattern-delay repetition is not a row tick.
void RetriggerTick(SongState& state, ChannelState& channel) {
    if (channel.tickParameter == 0 || state.tick % channel.tickParameter != 0) return;
    if (!TrackerRules(state)) {
        channel.startOffset = 0;
    } else if (!state.rowTick) {
        RestartNote(state, channel);
        RestartTrackerInstrument(channel);
    }
}

// The tracker keeps each nibble's memory on its own and never clears the
// counter here; the row tick counts when the volume column left 0 behind.
void MultiRetriggerRow(SongState& state, ChannelState& channel) {
    const uint8_t parameter = state.cell.parameter;
    if (TrackerRules(state)) {
        if ((parameter >> 4) != 0) channel.retrigVolumeMode = parameter >> 4;
        if ((parameter & 0x0F) != 0) channel.retrigInterval = parameter & 0x0F;
        if (ColumnLeftZero(state, channel)) MultiRetriggerCount(state, channel);
        return;
    }
    if (parameter == 0) return;
    channel.retrigInterval = parameter & 0x0F;
    channel.retrigVolumeMode = parameter >> 4;
    channel.retrigCounter = 0;
}

// The counter runs on every tick and across rows: after a reset on the row
// tick the first restart comes at tick `interval`, then every interval + 1.
// The tracker's counter runs on the later ticks and restarts every
// `interval` ticks.
void MultiRetriggerTick(SongState& state, ChannelState& channel) {
    if (TrackerRules(state)) {
        if (!state.rowTick) MultiRetriggerCount(state, channel);
        return;
    }
    const uint8_t count = channel.retrigCounter;
    channel.retrigCounter = uint8_t(count + 1);
    if (count != channel.retrigInterval) return;
    channel.retrigCounter = 0;
    channel.startOffset = 0;
    RetriggerVolumeStep(state, channel);
}

// The tracker places the volume envelope only when it is on, and the panning
// envelope only when the volume envelope has a sustain point.
void EnvelopePositionRow(SongState& state, ChannelState& channel) {
    const InstrumentRecord* instrument = channel.instrument;
    if (instrument == nullptr) return;
    const uint8_t ticks = state.cell.parameter;
    const Envelope& volume = instrument->volumeEnvelope;
    if (TrackerRules(state)) {
        if (TrackerEnvelopesOn(instrument) & kVolumeEnvelopeOn)
            PlaceTrackerEnvelope(volume, ticks, channel, EnvelopeKind::kVolume);
        if (volume.sustainPoint != kEnvelopeNoPoint)
            PlaceTrackerEnvelope(instrument->panningEnvelope, ticks, channel, EnvelopeKind::kPanning);
        return;
    }
    PlaceEnvelope(volume, ticks, channel.volumeEnvelopePoint, channel.volumeEnvelopeTick);
    PlaceEnvelope(instrument->panningEnvelope, ticks, channel.panningEnvelopePoint, channel.panningEnvelopeTick);
}

// IT's Q remembers its whole parameter and counts down to its next restart
// in retrigCounter, on every tick and across rows; a channel that never
// restarted is due at once. A note started on the row counts as a restart.
// The volume changes as the written rules' (mode 6 takes five eighths), as
// a peer that follows IT renders it.
void ItRetriggerRow(SongState& state, ChannelState& channel) {
    const uint8_t parameter = state.cell.parameter;
    if (parameter != 0) {
        channel.retrigVolumeMode = parameter >> 4;
        channel.retrigInterval = parameter & 0x0F;
    }
    if (NoteStartedThisTick(channel)) channel.retrigCounter = channel.retrigInterval;
}

// An interval of 0 restarts on every tick, as 1 does.
void ItRetriggerTick(SongState& state, ChannelState& channel) {
    if (channel.retrigCounter == 0) {
        channel.retrigCounter = std::max<uint8_t>(channel.retrigInterval, 1);
        channel.startOffset = 0;
        RetriggerVolumeStep(state, channel);
    }
    --channel.retrigCounter;
}

}  // namespace vuq
