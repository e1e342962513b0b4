// The voices of Impulse Tracker songs beyond one per channel: older notes
// that play on in the background from a fixed pool in the state, with the new
// note actions and duplicate checks that put them there and end them, and
// what a note off, a note fade and a note cut do to any voice.
//
// A background voice is a channel record moved into the pool: the same voice
// update runs it, without the channel's commands, and the mixer mixes it for
// the channel it came from (hostChannel).
#pragma once

#include <cstdint>

#include "engine/song_state.h"

namespace vuq {

// The start of an IT song, after the channel records were cleared: the
// song's global volume, each channel's volume, panning and surround, an empty
// pool and the generator at the song's seed.
void StartItVoices(SongState& state);

// One tick of every background voice: envelopes, fade, sample vibrato and the
// hand-over to the mixer. Voices that have ended leave the pool.
void UpdateBackgroundVoices(SongState& state);

// A new note on `channel` is about to take its foreground voice: the
// duplicate check of the new note's instrument on every voice of the channel,
// then the old note's new note action, which moves it into the pool unless it
// is a cut. `note` is the new note as written, `sample` the sample it plays.
void MakeRoomForNote(SongState& state, ChannelState& channel, const ItInstrumentRecord& instrument,
                     const SampleRecord* sample, uint8_t note);

// S70, S71, S72: `action` (kNnaCut, kNnaNoteOff or kNnaNoteFade) on every
// background voice of this channel.
void PastNoteAction(SongState& state, ChannelState& channel, uint8_t action);
// S73..S76: the new note action of the current note, kNnaCut..kNnaNoteFade;
// the next note takes its instrument's again.
void SetNewNoteAction(ChannelState& channel, uint8_t action);
// S77..S7C: pauses or resumes envelope `which` (0 volume, 1 panning, 2
// pitch); a paused envelope keeps its position and value.
void PauseEnvelope(ChannelState& channel, int which, bool paused);

// A note off: the key is released, so the envelopes leave their sustain loops
// and the sample its sustain loop; the fade starts when the volume envelope
// is off or loops.
void ReleaseItVoice(const SongState& state, ChannelState& voice);
// A note fade: the fade starts (an instrument's fadeout of 0 never fades).
void FadeItVoice(ChannelState& voice);
// A note cut: the voice ends.
void CutItVoice(ChannelState& voice);

// The next value of the song's random generator (xorshift32).
uint32_t NextRandom(SongState& state);

}  // namespace vuq
