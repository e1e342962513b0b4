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

// One tick of a tremor that counts its phases from the last non-zero
// parameter: on for x + extra ticks, off for y + extra, a phase never
// shorter than one tick. Returns whether the tick is on.
bool CountTremor(ChannelState& channel, uint8_t extra) {
    uint8_t phase = channel.tremorCounter & kTremorOn;
    uint8_t left = channel.tremorCounter & 0x7F;
    if (left == 0) {
        phase ^= kTremorOn;
        const uint8_t ticks = uint8_t((phase ? channel.tremorMemory >> 4 : channel.tremorMemory & 0x0F) + extra);
        left = ticks != 0 ? uint8_t(ticks - 1) : 0;
    } else {
        --left;
    }
    channel.tremorCounter = uint8_t(phase | left);
    return phase != 0;
}

// The tracker's tremor runs on the later ticks only: after an instrument
// restart an on-phase of x + 1 ticks, then an off-phase of y + 1. The mute
// lasts, on later rows too, until the volume is written.
void TrackerTremorTick(SongState& state, ChannelState& channel) {
    if (state.rowTick) return;
    const bool on = CountTremor(channel, 1);
    channel.tremorMute = on ? 0 : 1;
    channel.tickVolume = on ? channel.volume : 0;
}

// IT's tremor counts every tick, x ticks on and y off (x + 1 and y + 1 with
// old effects), and silences only the ticks it holds off.
void ItTremorTick(SongState& state, ChannelState& channel) {
    if (!CountTremor(channel, ItOldEffects(state) ? 1 : 0)) channel.tickVolume = 0;
}

}  // namespace

void SlideVolume(ChannelState& channel, int delta) { SetVolume(channel, ClampVolume(channel.volume + delta)); }

void VolumeSlideRow(SongState& state, ChannelState& channel) {
    Remember(channel.volumeSlideMemory, state.cell.parameter);
}

// The row tick leaves the volume, and the tracker's tremor mute, alone.
// IT's D slides in its own layout, fine slides included.
void VolumeSlideTick(SongState& state, ChannelState& channel) {
    if (ItRules(state)) {
        if (const int step = ItSlideStep(channel.volumeSlideMemory, state.rowTick))
            SlideVolume(channel, step);
        return;
    }
    if (!state.rowTick) SetVolume(channel, Slide(channel.volume, channel.volumeSlideMemory));
}

void SetVolumeRow(SongState& state, ChannelState& channel) {
    SetVolume(channel, std::min(state.cell.parameter, kMaxVolume));
}

void FineVolumeUpRow(SongState& state, ChannelState& channel) {
    SlideVolume(channel, Remember(channel.fineVolumeUpMemory, state.cell.parameter));
}

void FineVolumeDownRow(SongState& state, ChannelState& channel) {
    SlideVolume(channel, -Remember(channel.fineVolumeDownMemory, state.cell.parameter));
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
// under the written rules, the same under the tracker's. IT's tremolo is
// half as deep and moves on every tick (with old effects on the later ticks
// only), as a peer that follows IT renders it.
constexpr int kTremoloShift = 6;
constexpr int kItTremoloShift = 7;

void TremoloTick(SongState& state, ChannelState& channel) {
    const bool it = ItRules(state);
    const int32_t delta = channel.tremoloWaveform == kRampWaveform && TrackerRules(state)
                              ? TrackerRampTremolo(channel)
                              : (state.waveTables[channel.tremoloWaveform][channel.tremoloPosition] *
                                 channel.tremoloDepth) >> (it ? kItTremoloShift : kTremoloShift);
    channel.tickVolume = ClampVolume(channel.tickVolume + delta);
    if (!state.rowTick || (it && !ItOldEffects(state)))
        channel.tremoloPosition = uint8_t(channel.tremoloPosition + channel.tremoloSpeed);
}

void TremoloWaveformRow(SongState& state, ChannelState& channel) {
    if (state.cell.parameter > 3 && ItRules(state)) return;
    channel.tremoloWaveform = state.cell.parameter & 3;
    channel.tremoloKeepsPosition = (state.cell.parameter >> 2) & 1;
}

// Parameter 0 goes on with the running cycle; a channel that never had a
// tremor then stays muted, its on-time being 0.
void TremorRow(SongState& state, ChannelState& channel) {
    const uint8_t parameter = state.cell.parameter;
    if (TrackerRules(state) || ItRules(state)) {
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
    if (ItRules(state)) return ItTremorTick(state, channel);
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

// IT's W slides on 0..128 in the layout of D.
void GlobalVolumeSlideTick(SongState& state, ChannelState& channel) {
    if (ItRules(state)) {
        const int step = ItSlideStep(channel.globalSlideMemory, state.rowTick);
        state.globalVolume = uint8_t(std::clamp(state.globalVolume + step, 0, int(kItMaxGlobalVolume)));
        return;
    }
    if (!state.rowTick) state.globalVolume = Slide(state.globalVolume, channel.globalSlideMemory);
}

}  // namespace vuq
