/*
 * Keeps older notes of an Impulse Tracker song sounding in a pool of background voices, and ends,
 * releases or fades voices. Each set bit of backgroundMask marks a slot in use: MakeRoomForNote
 * claims slots for displaced notes, and UpdateBackgroundVoices gives them back once their voice is
 * no longer active. The actions themselves just change a voice's own fields, so an ended voice can
 * hold its bit until that update. StartItVoices has to run first, as it empties the mask and seeds
 * the generator.
 */
#include "engine/voice_pool.h"

#include <algorithm>
#include <bit>

#include "engine/filter.h"
#include "engine/voice_update.h"

namespace vuq {

namespace {

uint32_t PoolSize(const SongState& state) {
    return state.itSong != nullptr ? std::min<uint32_t>(state.itSong->voiceCount, kBackgroundVoiceRoom) : 0;
}

// A free pool slot, or else the quietest background voice, which gives way;
// null when the song has no pool.
ChannelState* TakeBackgroundVoice(SongState& state) {
    const uint32_t size = PoolSize(state);
    if (size == 0) return nullptr;
    // Shifting a 64-bit value by 64 is undefined, so a full-sized pool gets its mask directly; a
    // size of 3 gives binary 111.
    const uint64_t all = size == 64 ? ~uint64_t(0) : (uint64_t(1) << size) - 1;
    uint32_t slot;
    if (const uint64_t free = all & ~state.backgroundMask; free != 0) {
        slot = uint32_t(std::countr_zero(free));
    } else {
        // The strict comparison lets the lowest slot win a tie. The slot's bit is already set
        // here, and the caller overwrites the whole record.
        slot = 0;
        for (uint32_t i = 1; i != size; ++i)
            if (state.backgroundVoices[i].mixVolume < state.backgroundVoices[slot].mixVolume) slot = i;
    }
    state.backgroundMask |= uint64_t(1) << slot;
    return &state.backgroundVoices[slot];
}

// A new note action or a duplicate check's action on one voice.
void ApplyAction(const SongState& state, ChannelState& voice, uint8_t action) {
    switch (action) {
        case kNnaCut: CutItVoice(voice); break;
        case kNnaNoteOff: ReleaseItVoice(state, voice); break;
        case kNnaNoteFade: FadeItVoice(voice); break;
        default: break;  // continue
    }
}

// Calls `act` on every sounding background voice of the channel.
template <typename Act>
void ForEachBackgroundVoice(SongState& state, uint8_t hostChannel, Act act) {
    // Walks a copy of the mask, clearing its lowest set bit each round: binary 1010 visits slot 1,
    // then slot 3.
    for (uint64_t mask = state.backgroundMask; mask != 0; mask &= mask - 1) {
        ChannelState& voice = state.backgroundVoices[std::countr_zero(mask)];
        if (voice.active && voice.hostChannel == hostChannel) act(voice);
    }
}

}  // namespace

// A state of 0 would stay 0 for good, which is why StartItVoices replaces a zero seed with 1; from
// 1 the first value is 270369.
uint32_t NextRandom(SongState& state) {
    uint32_t x = state.randomState;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    state.randomState = x;
    return x;
}

void StartItVoices(SongState& state) {
    const ItSongRecord& song = *state.itSong;
    state.globalVolume = song.globalVolume;
    state.randomState = song.randomSeed != 0 ? uint32_t(song.randomSeed) : 1;
    state.backgroundMask = 0;
    for (uint32_t c = 0; c != kMaxPlayChannels; ++c) {
        ChannelState& channel = state.channels[c];
        const uint8_t panning = song.channelPanning[c] & uint8_t(~kItChannelDisabled);
        channel.channelVolume = song.channelVolume[c];
        channel.surround = panning == kItSurround;
        channel.panning = panning <= kItRightmost ? panning : kItCentre;
        // Copied along with the record into the pool, this is how a background voice is later
        // matched to its channel.
        channel.hostChannel = uint8_t(c);
        channel.filterCutoff = kFilterOpen;
    }
}

void UpdateBackgroundVoices(SongState& state) {
    for (uint64_t mask = state.backgroundMask; mask != 0; mask &= mask - 1) {
        const uint32_t slot = uint32_t(std::countr_zero(mask));
        ChannelState& voice = state.backgroundVoices[slot];
        if (voice.active) {
            // Each tick starts again from the lasting values, because the voice update overwrites
            // tickPanning with a value in the mixer's finer steps.
            voice.tickVolume = voice.volume;
            voice.tickPanning = voice.panning;
            voice.tickPeriod = voice.period;
            UpdateVoice(state, voice);
        }
        // Tested again after the update, which itself ends a voice whose fade reaches 0.
        if (!voice.active) state.backgroundMask &= ~(uint64_t(1) << slot);
    }
}

void MakeRoomForNote(SongState& state, ChannelState& channel, const ItInstrumentRecord& instrument,
                     const SampleRecord* sample, uint8_t note) {
    // The duplicate check looks at the voices of the new note's instrument.
    const uint8_t check = instrument.duplicateCheck;
    if (check != kDuplicateOff) {
        const auto duplicate = [&](const ChannelState& voice) {
            if (!voice.active || voice.itInstrument != &instrument) return false;
            if (check == kDuplicateNote) return voice.patternNote == note && !voice.patternNoteOff;
            if (check == kDuplicateSample) return voice.itSample == sample;
            return true;
        };
        const uint8_t action = instrument.duplicateAction;
        ForEachBackgroundVoice(state, channel.hostChannel, [&](ChannelState& voice) {
            if (duplicate(voice)) ApplyAction(state, voice, action);
        });
        // The foreground voice is not in the pool's mask, so it is checked separately. If the
        // action cuts it, no slot is taken below.
        if (duplicate(channel)) ApplyAction(state, channel, action);
    }
    if (!channel.active) return;

    // A cut, or no room at all, ends the old note; any other action moves it
    // into the pool and applies there.
    const uint8_t action = channel.newNoteAction;
    // Reads the old note's action, so the new instrument's must not be stored on the channel
    // before this call. A cut asks for no slot and so displaces no other voice.
    ChannelState* background = action == kNnaCut ? nullptr : TakeBackgroundVoice(state);
    if (background != nullptr) {
        *background = channel;
        ApplyAction(state, *background, action);
        // A voice that the action ended at once leaves the pool at the next tick.
    }
    // Must follow the copy, or the voice would arrive in the pool already ended.
    channel.active = 0;
}

void PastNoteAction(SongState& state, ChannelState& channel, uint8_t action) {
    ForEachBackgroundVoice(state, channel.hostChannel,
                           [&](ChannelState& voice) { ApplyAction(state, voice, action); });
}

void SetNewNoteAction(ChannelState& channel, uint8_t action) {
    if (action <= kNnaNoteFade) channel.newNoteAction = action;
}

void PauseEnvelope(ChannelState& channel, int which, bool paused) {
    if (which < 0 || which > 2) return;
    const auto bit = uint8_t(kPauseVolume << which);
    channel.envelopesPaused = paused ? uint8_t(channel.envelopesPaused | bit) : uint8_t(channel.envelopesPaused & ~bit);
}

void ReleaseItVoice(const SongState& state, ChannelState& voice) {
    // Cleared before the sample is released: PlayItSample reads keyHeld and would otherwise choose
    // the sustain loop again.
    voice.keyHeld = 0;
    ReleaseSampleSustain(state, voice);
    const ItInstrumentRecord* instrument = voice.itInstrument;
    if (instrument == nullptr) return;
    const uint8_t flags = instrument->volumeEnvelope.flags;
    // With an envelope that is on and has no loop, the fade waits until UpdateItLevels finds the
    // envelope at its end.
    if (!(flags & kItEnvelopeOn) || (flags & kItEnvelopeLoop)) voice.fading = 1;
}

void FadeItVoice(ChannelState& voice) { voice.fading = 1; }

void CutItVoice(ChannelState& voice) { voice.active = 0; }

}  // namespace vuq
