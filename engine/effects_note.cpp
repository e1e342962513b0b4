// Note and sample commands: key off, note cut, note delay, the retriggers and
// the envelope position. The tick-timed ones fire on a non-row tick whose
// tick number matches, so they fire again in every pattern-delay repetition.
#include "engine/effect_handlers.h"
#include "engine/note_trigger.h"

namespace vuq {
namespace {

bool IsCommandTick(const SongState& state, const ChannelState& channel) {
    return !state.rowTick && state.tick == channel.tickParameter;
}

// An instrument without a volume envelope cannot fade with the key; it stops.
void ReleaseKey(ChannelState& channel) {
    channel.keyHeld = 0;
    if (channel.instrument != nullptr && channel.instrument->volumeEnvelope.lastPoint == 0) channel.fadeVolume = 0;
}

uint8_t RetriggerVolume(uint8_t mode, uint8_t volume) {
    constexpr int8_t kSteps[16] = {0, -1, -2, -4, -8, -16, 0, 0, 0, 1, 2, 4, 8, 16, 0, 0};
    const int v = volume;
    switch (mode) {
        case 6: return ClampVolume((v + v / 4) / 2);  // five eighths, not two thirds
        case 7: return ClampVolume(v / 2);
        case 14: return ClampVolume(v + v / 2);
        case 15: return ClampVolume(2 * v);
        default: return ClampVolume(v + kSteps[mode & 0x0F]);
    }
}

// Walks the envelope's segments for the given number of ticks; past the last
// point the envelope rests on it. The walk is bounded by the point array
// whatever lastPoint an image holds.
void PlaceEnvelope(const Envelope& envelope, uint8_t ticks, uint32_t& point, uint16_t& tick) {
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

}  // namespace

void TickParameterRow(SongState& state, ChannelState& channel) { channel.tickParameter = state.cell.parameter; }

// Parameter 0 was already applied by the note trigger on the row tick.
void KeyOffTick(SongState& state, ChannelState& channel) {
    if (IsCommandTick(state, channel)) ReleaseKey(channel);
}

void NoteCutTick(SongState& state, ChannelState& channel) {
    if (IsCommandTick(state, channel)) SetVolume(channel, 0);
}

// Replays the channel's last note; the rebuilt cell's delayedTrigger keeps the
// volume set on the row tick instead of the sample's default.
void NoteDelayTick(SongState& state, ChannelState& channel) {
    if (!IsCommandTick(state, channel)) return;
    RowCell& cell = state.cell;
    cell.note = channel.lastNote;
    cell.instrument = channel.instrumentNumber;
    cell.volumeByte = 0;
    cell.effect = kNoEffect;
    cell.delayedTrigger = 1;
    TriggerNote(state, channel);
}

// Tick 0 is a multiple, so the row tick restarts the sample too.
void RetriggerTick(SongState& state, ChannelState& channel) {
    if (channel.tickParameter != 0 && state.tick % channel.tickParameter == 0) channel.startOffset = 0;
}

void MultiRetriggerRow(SongState& state, ChannelState& channel) {
    const uint8_t parameter = state.cell.parameter;
    if (parameter == 0) return;
    channel.retrigInterval = parameter & 0x0F;
    channel.retrigVolumeMode = parameter >> 4;
    channel.retrigCounter = 0;
}

// The counter runs on every tick and across rows: after a reset on the row
// tick the first restart comes at tick `interval`, then every interval + 1.
void MultiRetriggerTick(SongState&, ChannelState& channel) {
    const uint8_t count = channel.retrigCounter;
    channel.retrigCounter = uint8_t(count + 1);
    if (count != channel.retrigInterval) return;
    channel.retrigCounter = 0;
    channel.startOffset = 0;
    const uint8_t mode = channel.retrigVolumeMode;
    if (mode != 0 && mode != 8) SetVolume(channel, RetriggerVolume(mode, channel.volume));
}

void EnvelopePositionRow(SongState& state, ChannelState& channel) {
    const InstrumentRecord* instrument = channel.instrument;
    if (instrument == nullptr) return;
    const uint8_t ticks = state.cell.parameter;
    PlaceEnvelope(instrument->volumeEnvelope, ticks, channel.volumeEnvelopePoint, channel.volumeEnvelopeTick);
    PlaceEnvelope(instrument->panningEnvelope, ticks, channel.panningEnvelopePoint, channel.panningEnvelopeTick);
}

}  // namespace vuq
