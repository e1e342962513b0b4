// The controls a host turns while a song plays (channel volume, tempo,
// pitch, stereo width) and the state of each channel, on a SongState of the
// caller's choosing: the C operations of vuq.h apply them to the static
// player and to caller-owned ones alike.
#pragma once

#include <cstdint>

#include "engine/song_state.h"
#include "player/vuq.h"

namespace vuq {

// The ranges of the controls; outside them a call changes nothing.
constexpr uint32_t kMinFrameRate = 8000;
constexpr uint32_t kMaxFrameRate = 192000;
constexpr uint32_t kMinTempoFactor = 250;   // thousandths
constexpr uint32_t kMaxTempoFactor = 4000;
constexpr int32_t kMaxPitchCents = 2400;
constexpr uint32_t kMaxStereoWidth = 200;   // percent
constexpr uint32_t kFullChannelVolume = 64;

// Each returns false, changing nothing, for a value outside its range or a
// channel that the song lacks; they take effect from the next tick (tempo
// and pitch) or the next render (volume and width).
bool SetChannelVolume(SongState& state, uint32_t channel, uint32_t volume);
bool SetTempoFactor(SongState& state, uint32_t thousandths);
bool SetPitchShift(SongState& state, int32_t cents);
bool SetStereoWidth(SongState& state, uint32_t percent);

// Gives the state a host's controls, set as the calls above set them, for
// a state that is not rendering.
void TakeControls(SongState& state, const PlayControls& controls);

// Switches the channel meters on (any non-zero `on`) or off; from the next
// tick on, the meter notes the channels and the mixer measures their levels.
// Only a host that calls it links the meter's code. Any thread.
void SwitchMeter(SongState& state, uint8_t on);

// The state of channel `channel` as the latest tick rendered began, with
// the peak level over the whole tick before it; all zero until the meter
// runs. Any thread.
VuqChannelState ChannelStateOf(const SongState& state, uint32_t channel);

// On the rendering thread, once the tick has run and before it is mixed:
// notes each channel's level over the tick before, the frame of a note that
// this tick starts and the fields that the tick fixes, packed into one word.
// Channels past the song's count never sound.
void MeterTick(SongState& state);

// A channel state from its packed word: what the meter and a record of past
// ticks keep per channel (the level and the note's frame apart).
VuqChannelState UnpackChannel(uint64_t packed, uint32_t noteFrame, uint32_t level);

}  // namespace vuq
