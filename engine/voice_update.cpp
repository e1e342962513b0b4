#include "engine/voice_update.h"

#include <algorithm>
#include <cstdlib>

#include "engine/filter.h"
#include "engine/pitch.h"
#include "engine/voice_pool.h"

namespace vuq {

namespace {

constexpr uint32_t kUnitShift = 6;        // 64 is unity for volume, amplification and envelope
constexpr uint32_t kChainShift = 20;      // global volume (64) x fade level (32768)
constexpr int32_t kPanningCentre = 32;    // panning envelope value that leaves the panning alone
constexpr uint32_t kLastPointIndex = kEnvelopePoints - 1;

// The 8-bit stages saturate: only an amplification of 128 or more can reach
// beyond 255, and a wrapped volume would jump from loud to nearly silent.
uint8_t Saturate8(uint32_t value) { return uint8_t(std::min<uint32_t>(value, 255)); }

// Gives the envelope's value for this tick and moves its counters on. The
// value is taken before the sustain hold is decided, and the loop jump waits
// until one tick after the loop end was reached.
uint8_t StepEnvelope(const Envelope& envelope, uint32_t& point, uint16_t& tick, bool keyHeld) {
    uint32_t p = point;
    uint32_t t = tick;
    if (t != 0 && p == envelope.loopEnd) p = envelope.loopStart;

    // A point index past the last point (a loop start behind it, say) holds
    // the last point, so nothing is read outside the twelve points.
    const uint32_t last = std::min<uint32_t>(envelope.lastPoint, kLastPointIndex);
    if (p >= last) {
        point = last;
        tick = uint16_t(t);
        return uint8_t(envelope.points[last].value);
    }

    const int32_t y0 = uint8_t(envelope.points[p].value);
    const int32_t y1 = uint8_t(envelope.points[p + 1].value);
    const uint32_t length = envelope.points[p].ticks;
    // A segment of no length contributes no slope; the advance below moves
    // straight on to the next point.
    const int32_t e = length == 0 ? y0 : y0 + (y1 - y0) * int32_t(t) / int32_t(length);

    if (!(t == 0 && keyHeld && p == envelope.sustainPoint)) {
        if (++t >= length) {
            t = 0;
            ++p;
        }
    }
    point = p;
    tick = uint16_t(t);
    return uint8_t(e);
}

// The automatic vibrato, alike under both rule sets but for whether its
// sweep goes on growing (`sweeping`).
void UpdateAutoVibrato(const SongState& state, ChannelState& channel, const InstrumentRecord& instrument,
                       bool sweeping) {
    // Waveforms above 3 fold onto the four tables; the deviation is held
    // to a signed byte, which depths up to 31 never leave.
    const int32_t wave = state.waveTables[instrument.autoVibratoWaveform & 3][channel.autoVibratoPosition];
    int32_t deviation = std::clamp((wave * int32_t(instrument.autoVibratoDepth)) >> 4, -128, 127);
    const uint32_t sweep = instrument.autoVibratoSweep;
    if (channel.autoVibratoSweepTicks < sweep) {
        deviation = deviation * int32_t(channel.autoVibratoSweepTicks) / int32_t(sweep);
        if (sweeping) ++channel.autoVibratoSweepTicks;
    }
    channel.tickPeriod = ClampPeriod(state, channel.tickPeriod - deviation);
    channel.autoVibratoPosition = uint8_t(channel.autoVibratoPosition + instrument.autoVibratoRate);
}

// The tracker's envelope counts the ticks since the note started. On the
// tick that meets the x of the point it heads for, the value becomes that
// point's (in 1/256) and the slope towards the next point is taken,
// truncated to 1/256; on every other tick the slope is added, so a falling
// segment rounds down. Arriving at the loop end jumps to the loop start at
// once, unless that point holds the released sustain. At a held sustain, and
// at the last point, the envelope stays on the point while the count runs
// on past it: only a key off (or `Lxx`) brings it back.
uint32_t LastPoint(const Envelope& envelope) { return std::min<uint32_t>(envelope.lastPoint, kLastPointIndex); }

VUQ_ONE_COPY_FOR_SIZE uint32_t PointX(const Envelope& envelope, uint32_t point) {
    uint32_t x = 0;
    for (uint32_t p = 0; p < point; ++p) x += envelope.points[p].ticks;
    return x;
}

VUQ_ONE_COPY_FOR_SIZE int32_t PointValue(const Envelope& envelope, uint32_t point) {
    return int32_t(uint8_t(envelope.points[point].value)) << 8;
}

// The slope from `point` to the next one.
VUQ_ONE_COPY_FOR_SIZE int16_t SegmentSlope(const Envelope& envelope, uint32_t point) {
    const int32_t length = envelope.points[point].ticks;
    if (length == 0) return 0;
    return int16_t((PointValue(envelope, point + 1) - PointValue(envelope, point)) / length);
}

void StepTrackerEnvelope(const Envelope& envelope, ChannelState& channel, EnvelopeKind kind, bool keyHeld) {
    const EnvelopeCursor cursor = CursorOf(channel, kind);
    const uint32_t last = LastPoint(envelope);
    cursor.tick = uint16_t(cursor.tick + 1);
    uint32_t p = cursor.point;
    if (p > last || cursor.tick != PointX(envelope, p)) {
        cursor.value += cursor.slope;
        return;
    }
    if (p == envelope.loopEnd && !(p == envelope.sustainPoint && !keyHeld) && envelope.loopStart <= last) {
        p = envelope.loopStart;
        cursor.tick = uint16_t(PointX(envelope, p));
    }
    cursor.value = PointValue(envelope, p);
    if ((keyHeld && p == envelope.sustainPoint) || p >= last) {
        cursor.slope = 0;
    } else {
        cursor.slope = SegmentSlope(envelope, p);
        ++p;
    }
    cursor.point = p;
}

// The tracker keeps the value in 16 bits and hears at most 64: a slope that
// runs on below 0 (an instrument's points that the count never meets) wraps
// round to the top and is heard at full level.
int32_t HeardEnvelope(int32_t value) { return std::min<int32_t>(uint16_t(value), 64 << 8); }

constexpr uint8_t kTrackerEnvelopeUnity = 64;
constexpr uint32_t kTrackerVolumeShift = 25;    // volume, amplification, global, envelope (64 each), fade (32768)
constexpr uint32_t kTrackerVolumeCeiling = 32767;  // twice unity, for an amplification above normal

// The tracker's volume: the fade level falls first, then volume,
// amplification, global volume, fade level and envelope make one product,
// truncated once to a finer mixVolume (16384 = unity).
void UpdateTrackerVolume(SongState& state, ChannelState& channel, const InstrumentRecord& instrument) {
    if (!channel.keyHeld) {
        const uint32_t fadeout = channel.fadeoutSpeed;
        if (channel.fadeVolume > fadeout) {
            channel.fadeVolume = uint16_t(channel.fadeVolume - fadeout);
        } else {
            channel.fadeVolume = 0;
            channel.fadeoutSpeed = 0;
        }
    }
    // An envelope that is off stands still at full volume.
    uint64_t envelope = kTrackerEnvelopeUnity;
    if (TrackerEnvelopesOn(&instrument) & kVolumeEnvelopeOn) {
        StepTrackerEnvelope(instrument.volumeEnvelope, channel, EnvelopeKind::kVolume, channel.keyHeld != 0);
        envelope = uint64_t(HeardEnvelope(channel.volumeEnvelopeValue) >> 8);
    }
    const uint64_t product = uint64_t(channel.tickVolume) * LoadRelaxed(state.amplification) * state.globalVolume *
                             channel.fadeVolume * envelope;
    channel.mixVolume = uint16_t(std::min<uint64_t>(product >> kTrackerVolumeShift, kTrackerVolumeCeiling));
}

// An envelope's value, in 1/256 of a point's value, moves the panning by its
// distance from the centre times the room to the nearer side, the sum
// wrapping in 8 bits. The room on the right is 256 less the panning under
// the tracker's rules, 255 less it under the written ones.
void MovePanning(ChannelState& channel, int32_t value, bool tracker) {
    const int32_t panning = channel.tickPanning;
    const int32_t room = panning < 128 ? panning : 256 - panning - (tracker ? 0 : 1);
    channel.tickPanning = uint8_t(panning + (((value - (kPanningCentre << 8)) * room) >> 13));
}

// The tracker's rules: the fade level falls before the tick's volume, the
// envelopes step in 1/256 and jump on arriving at the loop end, and the
// final volume is one product, handed over with 16384 as unity.
void UpdateTrackerInstrument(SongState& state, ChannelState& channel, const InstrumentRecord& instrument) {
    UpdateTrackerVolume(state, channel, instrument);
    // A panning envelope that is off stands still at the centre. One that is
    // on moves the panning, fraction and all, so a centred panning moved
    // fully right ends at 0. A key off does not pull it back, so once it
    // holds at its sustain point it stays there.
    if (TrackerEnvelopesOn(&instrument) & kPanningEnvelopeOn) {
        StepTrackerEnvelope(instrument.panningEnvelope, channel, EnvelopeKind::kPanning, channel.keyHeld != 0);
        MovePanning(channel, HeardEnvelope(channel.panningEnvelopeValue), true);
    }
}

}  // namespace

uint8_t TrackerEnvelopesOn(const InstrumentRecord* instrument) {
    if (instrument == nullptr) return 0;
    if (instrument->envelopeFlags & kEnvelopeBitsGiven)
        return instrument->envelopeFlags & (kVolumeEnvelopeOn | kPanningEnvelopeOn);
    return uint8_t((instrument->volumeEnvelope.lastPoint != 0 ? kVolumeEnvelopeOn : 0) |
                   (instrument->panningEnvelope.lastPoint != 0 ? kPanningEnvelopeOn : 0));
}

void RestartTrackerEnvelope(ChannelState& channel, EnvelopeKind kind) {
    const EnvelopeCursor cursor = CursorOf(channel, kind);
    cursor.point = 0;
    cursor.tick = UINT16_MAX;
    cursor.value = 0;
    cursor.slope = 0;
}

void PullBackTrackerEnvelope(const Envelope& envelope, ChannelState& channel, EnvelopeKind kind) {
    const EnvelopeCursor cursor = CursorOf(channel, kind);
    const uint32_t x = PointX(envelope, std::min(cursor.point, LastPoint(envelope)));
    if (cursor.tick != UINT16_MAX && cursor.tick >= x) cursor.tick = uint16_t(x - 1);
}

void PlaceTrackerEnvelope(const Envelope& envelope, uint8_t ticks, ChannelState& channel, EnvelopeKind kind) {
    const EnvelopeCursor cursor = CursorOf(channel, kind);
    const uint32_t last = LastPoint(envelope);
    cursor.tick = uint16_t(ticks - 1);
    uint32_t p = 0;
    while (p <= last && PointX(envelope, p) < ticks) ++p;
    if (p <= last && PointX(envelope, p) == ticks) {
        cursor.point = p;
        return;
    }
    if (p > last) {
        cursor.point = last;
        cursor.value = PointValue(envelope, last);
        cursor.slope = 0;
        return;
    }
    cursor.point = p;
    cursor.slope = SegmentSlope(envelope, p - 1);
    cursor.value = PointValue(envelope, p - 1) + int32_t(ticks - 1 - PointX(envelope, p - 1)) * cursor.slope;
}

namespace {

// The written rules: each stage of the volume chain saturates in 8 bits,
// the fade level falls after the chain has used it, and the envelopes step
// in whole values.
void UpdateWrittenInstrument(SongState& state, ChannelState& channel, const InstrumentRecord& instrument) {
    const uint32_t amplification = LoadRelaxed(state.amplification);
    const uint32_t a = Saturate8((uint32_t(channel.tickVolume) * amplification) >> kUnitShift);
    channel.tickVolume = Saturate8(uint32_t((uint64_t(a) * state.globalVolume * channel.fadeVolume) >> kChainShift));

    // The chain above already used the level from before this tick's fade.
    if (!channel.keyHeld) {
        const uint32_t fadeout = instrument.fadeout;
        channel.fadeVolume = uint16_t(channel.fadeVolume > fadeout ? channel.fadeVolume - fadeout : 0);
    }

    const bool keyHeld = channel.keyHeld != 0;
    const uint32_t volumeValue =
        StepEnvelope(instrument.volumeEnvelope, channel.volumeEnvelopePoint, channel.volumeEnvelopeTick, keyHeld);
    channel.tickVolume = Saturate8((volumeValue * channel.tickVolume) >> kUnitShift);

    const int32_t panningValue =
        StepEnvelope(instrument.panningEnvelope, channel.panningEnvelopePoint, channel.panningEnvelopeTick, keyHeld);
    MovePanning(channel, panningValue << 8, false);
}

// Impulse Tracker songs. An envelope's position counts ticks from the
// note's start and moves on before it is read, so the first tick hears the
// first node. The node index is where the last read found the position,
// from which the next read looks on.
constexpr uint16_t kBeforeFirstTick = UINT16_MAX;
constexpr int32_t kItFineCentre = kItCentre << 8;  // the centre in 1/256

uint32_t LastNode(const ItEnvelopeRecord& envelope) {
    return std::clamp<uint32_t>(envelope.nodeCount, 1, kItEnvelopeNodes) - 1;
}
uint32_t NodeTick(const ItEnvelopeRecord& envelope, uint32_t node) {
    return envelope.nodes[std::min(node, LastNode(envelope))].tick;
}

// Moves the position on by one tick: back to the sustain loop's start once
// past its end while the key is held, else the same with the loop. When the
// two loops end on one node and the key is released, neither loops any more.
// Returns true when the position would move past the last node with no loop
// to bring it back: the tick after the last node was first heard, and every
// tick from then on (a carried position standing there included).
bool StepItEnvelope(const ItEnvelopeRecord& envelope, uint16_t& position, bool keyHeld) {
    const uint8_t flags = envelope.flags;
    const uint32_t last = LastNode(envelope);
    uint32_t p = position == kBeforeFirstTick ? 0 : position + 1u;
    uint32_t loopEnd = kItEnvelopeNodes;  // the node the position turns back at, none
    if ((flags & kItEnvelopeSustainLoop) && keyHeld) {
        loopEnd = std::min<uint32_t>(envelope.sustainEnd, last);
        if (p > NodeTick(envelope, loopEnd)) p = NodeTick(envelope, envelope.sustainStart);
    } else if ((flags & kItEnvelopeLoop) &&
               !((flags & kItEnvelopeSustainLoop) && envelope.sustainEnd == envelope.loopEnd)) {
        loopEnd = std::min<uint32_t>(envelope.loopEnd, last);
        if (p > NodeTick(envelope, loopEnd)) p = NodeTick(envelope, envelope.loopStart);
    }
    const uint32_t lastTick = NodeTick(envelope, last);
    position = uint16_t(std::min(p, lastTick));
    return p > lastTick && loopEnd != last;
}

// The envelope's value at the position in 1/256 of a node value, straight
// between the nodes around it; past the last node, the last node's.
int32_t ItEnvelopeValue(const ItEnvelopeRecord& envelope, uint32_t& node, uint32_t position) {
    const uint32_t last = LastNode(envelope);
    uint32_t n = node <= last && envelope.nodes[node].tick <= position ? node : 0;
    while (n < last && envelope.nodes[n + 1].tick <= position) ++n;
    node = n;
    const int32_t value = int32_t(envelope.nodes[n].value) << 8;
    if (n == last) return value;
    const uint32_t from = envelope.nodes[n].tick, to = envelope.nodes[n + 1].tick;
    if (position <= from) return value;
    const int32_t next = int32_t(envelope.nodes[n + 1].value) << 8;
    return value + int32_t(int64_t(next - value) * int64_t(position - from) / int64_t(to - from));
}

// Steps the envelope unless it is paused and returns its value; `ended` tells
// whether it stands past its last node without a loop.
int32_t RunItEnvelope(const ItEnvelopeRecord& envelope, uint32_t& node, uint16_t& position, bool paused,
                      bool keyHeld, bool& ended) {
    ended = false;
    if (!paused) {
        ended = StepItEnvelope(envelope, position, keyHeld);
    } else if (position == kBeforeFirstTick) {
        return int32_t(envelope.nodes[0].value) << 8;
    }
    return ItEnvelopeValue(envelope, node, position);
}

// The sample's vibrato, in both modes and whatever the slide mode, in 1/256
// semitone: every tick its depth grows by the rate (in 1/256) up to the
// sample's depth and its phase moves on by the speed (256 a cycle). The
// waves swing -64..64: sine, ramp down, square (64, then 0), random; a full
// wave at depth 64 is a semitone.
int32_t SampleVibrato(SongState& state, ChannelState& voice, const ItSampleRecord& sample) {
    if (sample.vibratoDepth == 0) return 0;
    const uint32_t full = uint32_t(sample.vibratoDepth) << 8;
    voice.sampleVibratoDepth = uint16_t(std::min<uint32_t>(voice.sampleVibratoDepth + sample.vibratoRate, full));
    const uint8_t phase = voice.autoVibratoPosition;
    int32_t wave;
    switch (sample.vibratoWaveform) {
        case 1: wave = 64 - (phase + 1) / 2; break;
        case 2: wave = phase < 128 ? 64 : 0; break;
        case 3: wave = int32_t(NextRandom(state) % 129) - 64; break;
        default: wave = state.waveTables[0][phase]; break;
    }
    voice.autoVibratoPosition = uint8_t(phase + sample.vibratoSpeed);
    // In 1/64 semitone as the tracker counts it, then in ours.
    return 4 * (wave * (voice.sampleVibratoDepth >> 8) / 64);
}

constexpr uint32_t kItChainShift = 18;       // note 64 x sample 64 x instrument 128 x channel 64 x global 128 / 16384
constexpr uint32_t kItMixShift = 37;         // envelope 16384 x fade 1024 x mix volume 128 x amplification 64
constexpr uint32_t kItVolumeCeiling = 32767;  // twice unity, for an amplification above normal

// IT's volume: note (with its random variation), sample, instrument,
// channel and global volume, envelope, fade and the song's mix volume in one
// product, handed over with 16384 as unity; then the panning: the note's
// (with its variation), moved by the envelope towards the nearer side by
// its share of the room there, then narrowed by the separation. A voice in
// surround, or a song in mono, plays in the centre.
void UpdateItLevels(SongState& state, ChannelState& voice, const ItInstrumentRecord& instrument,
                    const ItSampleRecord& sample, bool keyHeld) {
    bool ended = false;
    uint64_t envelope = 64 << 8;
    if (instrument.volumeEnvelope.flags & kItEnvelopeOn) {
        envelope = uint64_t(std::clamp<int32_t>(
            RunItEnvelope(instrument.volumeEnvelope, voice.volumeEnvelopePoint, voice.volumeEnvelopeTick,
                          voice.envelopesPaused & kPauseVolume, keyHeld, ended),
            0, 64 << 8));
        // The end of the volume envelope starts the fade, and ends the note
        // at once when it ends at 0 (which the tick before has heard).
        if (ended) {
            voice.fading = 1;
            if (envelope == 0) voice.active = 0;
        }
    }
    if (voice.fading) {
        const uint32_t fadeout = instrument.fadeout;
        voice.fadeVolume = uint16_t(voice.fadeVolume > fadeout ? voice.fadeVolume - fadeout : 0);
        if (voice.fadeVolume == 0) voice.active = 0;
    }

    const ItSongRecord& song = *state.itSong;
    const uint64_t note = uint64_t(std::clamp(int32_t(voice.tickVolume) + voice.volumeSwing, 0, 64));
    const uint64_t chain = (note * sample.globalVolume * instrument.globalVolume * voice.channelVolume *
                            state.globalVolume) >> kItChainShift;
    const uint64_t product =
        chain * envelope * voice.fadeVolume * song.mixVolume * LoadRelaxed(state.amplification);
    voice.mixVolume = uint16_t(std::min<uint64_t>(product >> kItMixShift, kItVolumeCeiling));

    int32_t panning = std::clamp(int32_t(voice.tickPanning) + voice.panningSwing, 0, 64) << 8;
    if (instrument.panningEnvelope.flags & kItEnvelopeOn) {
        const int32_t value =
            RunItEnvelope(instrument.panningEnvelope, voice.panningEnvelopePoint, voice.panningEnvelopeTick,
                          voice.envelopesPaused & kPausePanning, keyHeld, ended);
        const int32_t room = kItFineCentre - std::abs(panning - kItFineCentre);
        panning += std::clamp(value, -32 << 8, 32 << 8) * room / kItFineCentre;
    }
    if (!(song.itFlags & kItSongStereo) || voice.surround) panning = kItFineCentre;
    panning = kItFineCentre + (panning - kItFineCentre) * song.separation / 128;
    // In 1/4 of IT's steps for the mixer, which takes 255 as the rightmost.
    voice.tickPanning = uint8_t(std::clamp(panning >> 6, 0, 255));
}

// One tick of a voice of an IT song: levels, pitch envelope and sample
// vibrato, and the step.
void UpdateItVoice(SongState& state, ChannelState& voice) {
    const ItInstrumentRecord* instrument = voice.itInstrument;
    if (!voice.active || instrument == nullptr || voice.itSample == nullptr) {
        voice.mixVolume = 0;
        return;
    }
    const ItSampleRecord& sample = *ItPart(voice.itSample);
    // The envelopes step before the tick's row in the tracker: a note off
    // that came with the row leaves their sustain loops from the next tick.
    const bool keyHeld = voice.envelopeKeyHeld != 0;
    voice.envelopeKeyHeld = voice.keyHeld;
    UpdateItLevels(state, voice, *instrument, sample, keyHeld);
    voice.mixPanning = voice.tickPanning;

    // The pitch envelope counts half semitones, heard in either slide mode as
    // a change of the frequency.
    int32_t finePitch = SampleVibrato(state, voice, sample);
    // The filter envelope instead moves the filter's cutoff.
    const ItEnvelopeRecord& pitch = instrument->pitchEnvelope;
    int32_t filterValue = kFilterEnvelopeTop;
    if (pitch.flags & kItEnvelopeOn) {
        bool ended = false;
        const int32_t value = std::clamp(RunItEnvelope(pitch, voice.pitchEnvelopePoint, voice.pitchEnvelopeTick,
                                                       voice.envelopesPaused & kPausePitch, keyHeld, ended),
                                         -32 << 8, 32 << 8);
        if (pitch.flags & kItEnvelopeFilter) {
            filterValue = value;
        } else {
            finePitch += value / 2;
        }
    }
    if (voice.filter.on) UpdateItFilter(state, voice, filterValue);
    voice.increment = ItIncrement(state, voice.tickPeriod, sample.c5Speed, finePitch);
}

}  // namespace

void RestartItEnvelopes(ChannelState& voice) {
    voice.volumeEnvelopePoint = voice.panningEnvelopePoint = voice.pitchEnvelopePoint = 0;
    voice.volumeEnvelopeTick = voice.panningEnvelopeTick = voice.pitchEnvelopeTick = kBeforeFirstTick;
    voice.envelopesPaused = 0;
    voice.envelopeKeyHeld = voice.keyHeld;
    voice.fading = 0;
    voice.fadeVolume = kItFullFade;
}

void PlayItSample(const SongState& state, ChannelState& voice) {
    const SampleRecord& sample = *voice.itSample;
    const ItSampleRecord& it = *ItPart(&sample);
    voice.active = 1;
    voice.sustainHeld = voice.keyHeld && (it.itSampleFlags & kItSustainLoop) &&
                        uint16_t(it.sustainSampleIndex) < kMaxSampleOffsets;
    if (voice.sustainHeld) {
        voice.sampleStart = SampleData(state, uint16_t(it.sustainSampleIndex));
        voice.boundary = int32_t(uint32_t(it.sustainEnd));
        voice.otherBoundary = int32_t(uint32_t(it.sustainStart));
        voice.voiceFlags = uint8_t((sample.sampleFlags & kSample16Bit) |
                                   ((it.itSampleFlags & kItSustainPingPong) ? kSamplePingPongLoop
                                                                            : kSampleForwardLoop));
        return;
    }
    voice.sampleStart = SampleData(state, uint16_t(sample.sampleIndex));
    voice.boundary = int32_t(uint32_t(sample.loopEnd));
    voice.otherBoundary = int32_t(uint32_t(sample.loopStart));
    voice.voiceFlags = sample.sampleFlags;
}

void ReleaseSampleSustain(const SongState& state, ChannelState& voice) {
    if (!voice.sustainHeld) return;
    voice.sustainHeld = 0;
    if (!voice.active) return;
    PlayItSample(state, voice);
    // A note that has not reached the mixer yet starts where it was to start.
    if (voice.startOffset != kNoRestart) return;
    const int32_t start = voice.otherBoundary, end = voice.boundary;
    if ((voice.voiceFlags & (kSampleForwardLoop | kSamplePingPongLoop)) && voice.position >= end && end > start)
        voice.position = start + (voice.position - start) % (end - start);
}

void UpdateVoice(SongState& state, ChannelState& channel) {
    if (ItRules(state)) return UpdateItVoice(state, channel);
    const bool tracker = TrackerRules(state);
    if (const InstrumentRecord* instrument = channel.instrument) {
        if (tracker) {
            UpdateTrackerInstrument(state, channel, *instrument);
        } else {
            UpdateWrittenInstrument(state, channel, *instrument);
        }
        // The tracker's automatic vibrato sweep stands still while the key is released.
        UpdateAutoVibrato(state, channel, *instrument, !tracker || channel.keyHeld != 0);
    } else if (tracker) {
        channel.mixVolume = 0;
    }
    if (!tracker) channel.mixVolume = channel.tickVolume;
    channel.mixPanning = channel.tickPanning;
    channel.increment = PeriodToIncrement(state, channel.tickPeriod);
    // Under the tracker's rules a channel that no note gave a pitch plays at 0 Hz.
    if (tracker && !channel.hasPitch) channel.increment = 0;
}

}  // namespace vuq
