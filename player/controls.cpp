#include "player/controls.h"

#include <algorithm>

#include "engine/pitch.h"

namespace vuq {

namespace {

// The volume after envelopes on the channel state's scale, 64 for a note at
// full volume: the written rules hand it over with 128 as unity, the
// tracker's with 16384.
uint32_t HeardVolume(const SongState& state, const ChannelState& channel) {
    const uint32_t volume = channel.mixVolume;
    return std::min<uint32_t>(TrackerRules(state) ? volume >> 8 : volume >> 1, 255);
}

// The instrument's sample that the channel's note plays, counted from 1.
uint32_t SampleNumber(const ChannelState& channel) {
    const InstrumentRecord* instrument = channel.instrument;
    if (instrument == nullptr || channel.lastNote == 0 || channel.lastNote > kNotesPerInstrument) return 0;
    return uint32_t(instrument->noteSample[channel.lastNote - 1]) + 1;
}

}  // namespace

bool SetChannelVolume(SongState& state, uint32_t channel, uint32_t volume) {
    if (channel >= state.header.channelCount || channel >= kMaxChannels || volume > kFullChannelVolume) return false;
    StoreRelaxed(state.controls.channelCut[channel], uint8_t(kFullChannelVolume - volume));
    return true;
}

bool SetTempoFactor(SongState& state, uint32_t thousandths) {
    if (thousandths < kMinTempoFactor || thousandths > kMaxTempoFactor) return false;
    StoreRelaxed(state.controls.tempoChange, int16_t(int32_t(thousandths) - kTempoUnity));
    return true;
}

bool SetPitchShift(SongState& state, int32_t cents) {
    if (cents < -kMaxPitchCents || cents > kMaxPitchCents) return false;
    StoreRelaxed(state.controls.pitchCents, int16_t(cents));
    StoreRelaxed(state.controls.pitchRatio, PitchShiftRatio(cents));
    return true;
}

bool SetStereoWidth(SongState& state, uint32_t percent) {
    if (percent > kMaxStereoWidth) return false;
    StoreRelaxed(state.controls.widthChange, int16_t(int32_t(percent) - 100));
    return true;
}

// Read on the rendering thread, as a tick begins.
uint64_t PackChannel(const SongState& state, uint32_t channel) {
    const ChannelState& c = state.channels[channel];
    const bool sounding = c.active != 0;
    const uint64_t note = sounding ? c.lastNote : 0;
    const uint64_t instrument = sounding ? c.instrumentNumber : 0;
    const uint64_t sample = sounding ? SampleNumber(c) : 0;
    const uint64_t volume = sounding ? HeardVolume(state, c) : 0;
    return note | instrument << 8 | sample << 16 | volume << 24 | uint64_t(c.mixPanning) << 32;
}

VuqChannelState UnpackChannel(uint64_t packed, uint32_t noteFrame, uint32_t level) {
    VuqChannelState out{};
    out.note = uint8_t(packed);
    out.instrument = uint8_t(packed >> 8);
    out.sample = uint8_t(packed >> 16);
    out.volume = uint8_t(packed >> 24);
    out.panning = uint8_t(packed >> 32);
    out.noteFrame = noteFrame;
    out.level = level;
    return out;
}

VuqChannelState ChannelStateOf(const SongState& state, uint32_t channel) {
    return UnpackChannel(LoadRelaxed(state.meter.tickState[channel]), LoadRelaxed(state.meter.noteFrame[channel]),
                         LoadRelaxed(state.meter.tickLevel[channel]));
}

}  // namespace vuq
