// The per-tick voice update: volume chain, fade-out, envelopes, automatic
// vibrato, and the hand-over of mixVolume, mixPanning and step to the mixer.
#pragma once

#include "engine/song_state.h"

namespace vuq {

// An image that asks for the tracker's rules gets their variant: the fade
// falls before the tick's volume, the envelopes step in 1/256 and jump on
// arriving at the loop end, and mixVolume is one product with 16384 as unity.
void UpdateVoice(SongState& state, ChannelState& channel);

// Which of an instrument's envelopes the tracker's rules switch on (an
// absent instrument has none). An image without the bits switches on every
// envelope with more than one point.
uint8_t TrackerEnvelopesOn(const InstrumentRecord* instrument);

// One of a channel's envelopes as the tracker keeps it.
struct EnvelopeCursor {
    uint32_t& point;   // the point it heads for
    uint16_t& tick;    // ticks since the note started; one before 0 after a restart
    int32_t& value;    // 1/256
    int16_t& slope;    // added on every tick that meets no point
};
// Which of the two: the calls below take the channel and the kind, so that a
// caller passes two values rather than the cursor's four references.
enum class EnvelopeKind : uint8_t { kVolume, kPanning };
inline EnvelopeCursor CursorOf(ChannelState& c, EnvelopeKind kind) {
    if (kind == EnvelopeKind::kPanning)
        return {c.panningEnvelopePoint, c.panningEnvelopeTick, c.panningEnvelopeValue, c.panningEnvelopeSlope};
    return {c.volumeEnvelopePoint, c.volumeEnvelopeTick, c.volumeEnvelopeValue, c.volumeEnvelopeSlope};
}

// Starts the envelope over: the next tick meets its first point.
void RestartTrackerEnvelope(ChannelState& channel, EnvelopeKind kind);
// A key off pulls the tick back to one before the point the envelope heads
// for, so that the next tick meets that point again, released.
void PullBackTrackerEnvelope(const Envelope& envelope, ChannelState& channel, EnvelopeKind kind);
// `Lxx`: the next tick is tick `ticks`. Landing on a point leaves the value
// and slope for that tick to set.
void PlaceTrackerEnvelope(const Envelope& envelope, uint8_t ticks, ChannelState& channel, EnvelopeKind kind);

// Impulse Tracker songs. Starts the envelopes over: the next tick hears each
// envelope's first node, with the key as it is now. Unpauses them.
void RestartItEnvelopes(ChannelState& voice);
// Points the voice at its sample's values: the sustain copy, looping on the
// sustain loop, while the key is held and the sample has one; else the
// sample itself with its loop.
void PlayItSample(const SongState& state, ChannelState& voice);
// The key released: a voice on its sample's sustain loop goes on in the
// sample's own values at the same place (folded into the loop when it is past
// the loop's end), with the sample's loop.
void ReleaseSampleSustain(const SongState& state, ChannelState& voice);

}  // namespace vuq
