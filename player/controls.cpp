/*
 * Applies the host's settings to a song and takes the per-channel snapshots that hosts read back.
 * The setters check their range first and leave the song untouched when they return false.
 * MeterTick packs each played channel into one word, which UnpackChannel later splits again for
 * ChannelStateOf. Values go through relaxed atomic loads and stores, one field at a time.
 */
#include "player/controls.h"

#include <algorithm>
#include <iterator>

#include "engine/pitch.h"
#include "mixer/mixer.h"

namespace vuq {

namespace {

// The volume after envelopes on the channel state's scale, 64 for a note at
// full volume: the written rules hand it over with 128 as unity (a shift
// of 1), the tracker's and IT's with 16384 (a shift of 8).
uint32_t HeardVolume(const ChannelState& channel, uint32_t shift) {
    // The cap keeps the volume within its eight bits of the packed word; a larger value would run
    // into the panning above it.
    return std::min<uint32_t>(channel.mixVolume >> shift, 255);
}

// The instrument's sample that the channel's note plays, counted from 1.
uint32_t SampleNumber(const ChannelState& channel) {
    if (const ItInstrumentRecord* it = channel.itInstrument; it != nullptr && channel.itSample != nullptr) {
        // The number comes from the distance to the instrument's first sample: a pointer two
        // strides past it gives 2 + 1 = 3.
        const auto* first = reinterpret_cast<const uint8_t*>(it->Sample(0));
        return uint32_t((reinterpret_cast<const uint8_t*>(channel.itSample) - first) / kItSampleStride) + 1;
    }
    const InstrumentRecord* instrument = channel.instrument;
    // Notes count from 1 here, so 0 has no table entry and must return before the subtraction
    // below; the result 0 means no sample.
    if (instrument == nullptr || channel.lastNote == 0 || channel.lastNote > kNotesPerInstrument) return 0;
    return uint32_t(instrument->noteSample[channel.lastNote - 1]) + 1;
}

// The channel state's fields that a tick fixes, in one word; a silent
// channel has its panning alone.
uint64_t PackChannel(const ChannelState& c, uint32_t volumeShift) {
    const uint64_t panning = uint64_t(c.mixPanning) << 32;
    if (c.active == 0) return panning;
    // Note 49, instrument 3, sample 1 and volume 64 give 0x40010331, with the panning from bit 32
    // up.
    return uint64_t(c.lastNote) | uint64_t(c.instrumentNumber) << 8 | uint64_t(SampleNumber(c)) << 16 |
           uint64_t(HeardVolume(c, volumeShift)) << 24 | panning;
}

constexpr MeterFunctions kMeterFunctions = {&MeterTick, &MeteredMixVoice};
constexpr ControlFunctions kControlFunctions = {&HostFactors};

void UseHostFactors(SongState& state) { StoreRelaxed(state.controls.functions, &kControlFunctions); }

}  // namespace

bool SetChannelVolume(SongState& state, uint32_t channel, uint32_t volume) {
    if (channel >= PlayedChannels(state) || volume > kFullChannelVolume) return false;
    UseHostFactors(state);
    // Kept as the amount taken away, so a zeroed record means full volume.
    StoreRelaxed(state.controls.channelCut[channel], uint8_t(kFullChannelVolume - volume));
    return true;
}

bool SetTempoFactor(SongState& state, uint32_t thousandths) {
    if (thousandths < kMinTempoFactor || thousandths > kMaxTempoFactor) return false;
    // The cast to signed comes before the subtraction, so that factors below unity become
    // negative; 0 stands for the song's own tempo.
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
    UseHostFactors(state);
    // 100 percent is stored as 0 and 50 percent as -50.
    StoreRelaxed(state.controls.widthChange, int16_t(int32_t(percent) - 100));
    return true;
}

void TakeControls(SongState& state, const PlayControls& controls) {
    state.controls = controls;
    // The copied table pointer is dropped, then set again only if a channel is cut or the width
    // changed.
    state.controls.functions = nullptr;
    const bool cut = std::any_of(std::begin(controls.channelCut), std::end(controls.channelCut),
                                 [](uint8_t c) { return c != 0; });
    if (cut || controls.widthChange != 0) UseHostFactors(state);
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

void MeterTick(SongState& state) {
    ChannelMeter& meter = state.meter;
    const uint32_t channels = PlayedChannels(state);
    const uint32_t volumeShift = TrackerRules(state) || ItRules(state) ? 8 : 1;
    for (uint32_t c = 0; c != channels; ++c) {
        // The finished tick's level must be saved before the reset, which starts the new tick's
        // level from zero.
        StoreRelaxed(meter.tickLevel[c], meter.level[c]);
        meter.level[c] = 0;
        // A restart armed by this tick is a note that begins at its first frame.
        const ChannelState& channel = state.channels[c];
        if (channel.active && channel.startOffset != kNoRestart) StoreRelaxed(meter.noteFrame[c], meter.frame);
        StoreRelaxed(meter.tickState[c], PackChannel(channel, volumeShift));
    }
}

void SwitchMeter(SongState& state, uint8_t on) {
    // The table is in place before the flag goes up; switching off clears the flag alone.
    if (on != 0) StoreRelaxed(state.meter.functions, &kMeterFunctions);
    StoreRelaxed(state.meter.on, on);
}

// The channel index isn't checked here, so callers must keep it below the played channel count.
VuqChannelState ChannelStateOf(const SongState& state, uint32_t channel) {
    return UnpackChannel(LoadRelaxed(state.meter.tickState[channel]), LoadRelaxed(state.meter.noteFrame[channel]),
                         LoadRelaxed(state.meter.tickLevel[channel]));
}

}  // namespace vuq
