// The resonant filter of Impulse Tracker songs: a two-pole low-pass on each
// voice, whose cutoff and resonance the channel takes from its instrument on
// a new note and from the filter's macros (Zxx, SFx) at any time, and whose
// cutoff the filter envelope moves.
//
// The mixer runs the recursion on the voice's resampled values while its
// VoiceFilter is on; the engine keeps the coefficients, worked out again
// whenever the cutoff heard or the resonance changes.
#pragma once

#include <cstdint>

#include "engine/song_state.h"

namespace vuq {

constexpr uint8_t kFilterOpen = 127;          // the cutoff at which an unresonant filter passes all
constexpr int32_t kFilterEnvelopeTop = 32 << 8;  // the filter envelope's value, in 1/256, that leaves the cutoff

// The coefficients for a cutoff heard in 1/256 (0..127 x 256) and a
// resonance (0..127) at `rate` frames a second; `wide`: the cutoff counts
// 20 steps an octave instead of 24. The filter's frequency is
// 110 x 2^(0.25 + cutoff / 24) Hz, its damping 10^(-resonance x 24 / 2560).
VoiceFilter FilterCoefficients(uint32_t cutoff, uint32_t resonance, uint32_t rate, bool wide);

// A new note, not under a tone portamento: the instrument's cutoff and
// resonance where it sets them; the filter is on when either closes it or
// a filter envelope runs, and then starts from a cleared history.
void StartItFilter(ChannelState& channel, const ItInstrumentRecord& instrument);

// The channel's cutoff or resonance set: the filter of its voice comes on
// when they close it (an open setting does not turn it off).
void SetItFilterCutoff(ChannelState& channel, uint8_t cutoff);
void SetItFilterResonance(ChannelState& channel, uint8_t resonance);

// A tick of a filtering voice: the cutoff heard is the channel's times the
// filter envelope's value (-32..32 in 1/256) plus 32, over 64; new
// coefficients when it or the resonance has changed.
void UpdateItFilter(const SongState& state, ChannelState& voice, int32_t envelope);

}  // namespace vuq
