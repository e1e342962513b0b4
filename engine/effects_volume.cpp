// Volume commands: channel volume, tremolo, tremor and the global volume.
#include "engine/effect_handlers.h"

namespace vuq {
namespace {

// With both nibbles set only the upward slide acts.
uint8_t Slide(uint8_t value, uint8_t memory) {
    const uint8_t up = memory >> 4;
    return up != 0 ? ClampVolume(value + up) : ClampVolume(value - memory);
}

constexpr uint8_t kTremorOn = 0x80;  // tremorCounter: the phase bit, beside the ticks left in the phase

// The tracker's tremor runs on the later ticks only: after an instrument
// restart an on-phase of x + 1 ticks, then an off-phase of y + 1, from the
// last non-zero parameter. The mute lasts, on later rows too, until the
// volume is written.
void TrackerTremorTick(SongState& state, ChannelState& channel) {
    if (state.rowTick) return;
    uint8_t phase = channel.tremorCounter & kTremorOn;
    uint8_t left = channel.tremorCounter & 0x7F;
    if (left == 0) {
        phase ^= kTremorOn;
        left = phase ? uint8_t(channel.tremorMemory >> 4) : uint8_t(channel.tremorMemory & 0x0F);
    } else {
        --left;
    }
    channel.tremorCounter = uint8_t(phase | left);
    channel.tremorMute = phase ? 0 : 1;
    channel.tickVolume = phase ? channel.volume : 0;
}

}  // namespace

void VolumeSlideRow(SongState& state, ChannelState& channel) {
    Remember(channel.volumeSlideMemory, state.cell.parameter);
}

// The row tick leaves the volume, and the tracker's tremor mute, alone.
void VolumeSlideTick(SongState& state, ChannelState& channel) {
    if (!state.rowTick) SetVolume(channel, Slide(channel.volume, channel.volumeSlideMemory));
}

void SetVolumeRow(SongState& state, ChannelState& channel) {
    SetVolume(channel, std::min(state.cell.parameter, kMaxVolume));
}

void FineVolumeUpRow(SongState& state, ChannelState& channel) {
    SetVolume(channel, ClampVolume(channel.volume + Remember(channel.fineVolumeUpMemory, state.cell.parameter)));
}

void FineVolumeDownRow(SongState& state, ChannelState& channel) {
    SetVolume(channel, ClampVolume(channel.volume - Remember(channel.fineVolumeDownMemory, state.cell.parameter)));
}

constexpr uint8_t kRampWaveform = 1;
constexpr uint8_t kSecondHalf = 0x80;

void TremoloRow(SongState& state, ChannelState& channel) {
    RememberSpeedAndDepth(state.cell.parameter, channel.tremoloSpeed, channel.tremoloDepth);
}

// The tracker's ramp runs in 32 steps of 8 over each half of the cycle, the
// tremolo's half giving the sign, but whether it rises or falls within the
// half comes from the vibrato's position.
int32_t TrackerRampTremolo(const ChannelState& channel) {
    const uint8_t position = channel.tremoloPosition;
    int32_t magnitude = ((position >> 2) & 0x1F) << 3;
    if (channel.vibratoPosition & kSecondHalf) magnitude = 255 - magnitude;
    const int32_t delta = (magnitude * (channel.tremoloDepth >> 2)) >> 6;
    return position & kSecondHalf ? -delta : delta;
}

// The position moves by the whole stored speed: twice the vibrato's rate
// under the written rules, the same under the tracker's.
void TremoloTick(SongState& state, ChannelState& channel) {
    const int32_t delta = channel.tremoloWaveform == kRampWaveform && TrackerRules(state)
                              ? TrackerRampTremolo(channel)
                              : (state.waveTables[channel.tremoloWaveform][channel.tremoloPosition] *
                                 channel.tremoloDepth) >> 6;
    channel.tickVolume = ClampVolume(channel.tickVolume + delta);
    if (!state.rowTick) channel.tremoloPosition = uint8_t(channel.tremoloPosition + channel.tremoloSpeed);
}

void TremoloWaveformRow(SongState& state, ChannelState& channel) {
    channel.tremoloWaveform = state.cell.parameter & 3;
    channel.tremoloKeepsPosition = (state.cell.parameter >> 2) & 1;
}

// Parameter 0 goes on with the running cycle; a channel that never had a
// tremor then stays muted, its on-time being 0.
void TremorRow(SongState& state, ChannelState& channel) {
    const uint8_t parameter = state.cell.parameter;
    if (TrackerRules(state)) {
        Remember(channel.tremorMemory, parameter);
        return;
    }
    if (parameter == 0) return;
    channel.tremorOnTicks = uint8_t((parameter >> 4) + 1);
    channel.tremorCycle = uint8_t((parameter >> 4) + (parameter & 0x0F) + 2);
    channel.tremorCounter = 0;
}

// The row tick and the tick after it see the same counter value.
void TremorTick(SongState& state, ChannelState& channel) {
    if (TrackerRules(state)) return TrackerTremorTick(state, channel);
    if (channel.tremorCounter >= channel.tremorOnTicks) channel.tickVolume = 0;
    if (state.rowTick) return;
    channel.tremorCounter = uint8_t(channel.tremorCounter + 1);
    if (channel.tremorCounter == channel.tremorCycle) channel.tremorCounter = 0;
}

void SetGlobalVolumeRow(SongState& state, ChannelState&) {
    state.globalVolume = std::min(state.cell.parameter, kMaxVolume);
}

void GlobalVolumeSlideRow(SongState& state, ChannelState& channel) {
    Remember(channel.globalSlideMemory, state.cell.parameter);
}

void GlobalVolumeSlideTick(SongState& state, ChannelState& channel) {
    if (!state.rowTick) state.globalVolume = Slide(state.globalVolume, channel.globalSlideMemory);
}

}  // namespace vuq
