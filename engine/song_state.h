// The song state: position and timing, the cell in hand, the header copy, the
// pointer tables and the sample offsets, the channel records, the wave tables
// and the render counters.
//
// Plain fixed-size records. The pointers refer into the caller's ModuleImage,
// which the state does not own.
#pragma once

#include <atomic>
#include <cstdint>

#include "module/image_format.h"

namespace vuq {

constexpr uint32_t kNoJump = 0xFFFFFFFF;   // jumpOrder: no jump pending
constexpr int32_t kNoRestart = -1;         // startOffset: no restart pending
constexpr uint32_t kMixBufferFrames = 65536;

// A build may leave Impulse Tracker songs out; its loader then refuses their
// images, and the state keeps no room for their background voices.
#ifndef VUQ_IT
#define VUQ_IT 1
#endif
// The channels the state holds: IT songs have up to 64, the other images up
// to the 32 that their rows can name.
constexpr uint32_t kMaxPlayChannels = VUQ_IT ? kItChannels : kMaxChannels;
// Whether the build is for size, which leaves out the quicker ways to the
// same result. A routine that several callers share and that no hot loop
// runs is marked VUQ_ONE_COPY_FOR_SIZE: a build for size keeps one copy of
// it, a build for speed lets the compiler inline it.
#if defined(__OPTIMIZE_SIZE__)
constexpr bool kBuildForSize = true;
#define VUQ_ONE_COPY_FOR_SIZE [[gnu::noinline]]
#else
constexpr bool kBuildForSize = false;
#define VUQ_ONE_COPY_FOR_SIZE
#endif

// The background voices the state holds: a song that asks for more plays
// with these, the quietest giving way, so that a caller's player record
// stays within its 64 KiB.
constexpr uint32_t kBackgroundVoiceRoom = VUQ_IT ? 32 : 1;
static_assert(kBackgroundVoiceRoom <= kMaxBackgroundVoices);

// portaDirection: which way the tone portamento latched at its last note.
constexpr uint8_t kPortaNone = 0;  // target equal to the period: it never moves
constexpr uint8_t kPortaDown = 1;  // towards a larger period; also once the target is reached
constexpr uint8_t kPortaUp = 2;

struct RowCell {
    uint8_t note;            // 0 none, 1..96, 97 key release
    uint8_t instrument;      // 0 none, else as stored in the row
    uint8_t volumeByte;      // whole byte for TriggerNote, low nibble for the volume-column handler
    uint8_t effect;
    uint8_t parameter;
    uint8_t delayedTrigger;  // 1 only for the cell that the note delay rebuilds
};
static_assert(sizeof(RowCell) == 6);

// A voice's resonant filter, which the mixer runs on each resampled value
// before the volume while `on`: y = (a x + b y1 + c y2) / 2^24, with x and
// the outputs y in 1/256 of a 16-bit value (8-bit values widened to 16).
struct VoiceFilter {
    int32_t a, b, c;
    int32_t y1, y2;  // the last two outputs
    uint8_t on;
};
constexpr int kFilterCoefficientShift = 24;
constexpr int kFilterOutputShift = 8;

struct ChannelState {
    // The fields of each block below are ordered by their size, so that the
    // record holds next to no padding: a caller's player keeps 96 of them.

    // The voice, as the mixer reads it.
    const uint8_t* sampleStart;
    uint64_t increment;         // advance per frame in 1/2^32 sample value: 32.32, as the position
    int32_t boundary;           // where the voice turns, wraps or stops in its current direction
    int32_t otherBoundary;      // the loop's other end
    int32_t startOffset;        // restart position, kNoRestart when none is pending
    int32_t position;           // whole sample values from sampleStart
    uint32_t positionFraction;  // 1/2^32 sample value
    uint16_t mixVolume;         // 0..255, 128 = unity; under the tracker's rules 0..32767, 16384 = unity
    uint8_t active;
    uint8_t voiceFlags;         // kSample16Bit, kSampleForwardLoop, kSamplePingPongLoop, kVoiceBackward
    uint8_t mixPanning;         // 0 left .. 255 right

    // Lasting values and their per-tick working copies.
    uint8_t volume;             // 0..64
    uint8_t tickVolume;         // 0..64 before the voice update, 0..255 after
    uint8_t panning;            // 0..255
    uint8_t tickPanning;
    uint8_t instrumentNumber;   // 1..instrumentCount, 0 until a valid one came
    uint8_t keyHeld;
    uint8_t autoVibratoPosition;
    int32_t period;
    int32_t tickPeriod;
    const InstrumentRecord* instrument;  // record of the last sample started with an instrument
    int16_t samplePitch;        // relativePitch of the last started sample
    uint16_t fadeVolume;        // 0x8000 = full
    uint8_t autoVibratoSweepTicks;
    uint8_t sampleVolume;
    uint8_t samplePanning;
    // Under the tracker's rules the point is the one the envelope heads for
    // and the tick counts from the note's start; the value (1/256) and its
    // slope per tick go with them.
    uint32_t volumeEnvelopePoint;
    uint32_t panningEnvelopePoint;
    int32_t volumeEnvelopeValue;
    int32_t panningEnvelopeValue;
    uint16_t volumeEnvelopeTick;
    uint16_t panningEnvelopeTick;
    int16_t volumeEnvelopeSlope;
    int16_t panningEnvelopeSlope;

    // Command state.
    uint8_t effect;                 // 0x00..0x33, kNoEffect when none
    uint8_t volumeCommand;          // 0..15
    uint8_t volumeSlideMemory;      // 0x05, 0x06, 0x0A
    uint8_t globalSlideMemory;      // 0x11
    uint8_t volumeColumnParameter;  // volume-column slides 6, 7, 13, 14
    uint8_t panningSlideMemory;     // 0x19
    uint8_t fineVolumeUpMemory;     // 0x2E
    uint8_t fineVolumeDownMemory;   // 0x2F
    int32_t portaTarget;            // period the tone portamento moves towards
    int32_t portaSpeed;             // period units per tick: 16 x effect parameter, 256 x volume nibble
    int32_t portaUpMemory;          // 16 x parameter of 0x01
    int32_t portaDownMemory;        // 16 x parameter of 0x02
    uint8_t finePortaUpMemory;      // 0x25, applied x 16
    uint8_t finePortaDownMemory;    // 0x26, applied x 16
    uint8_t extraFinePortaUpMemory;    // 0x21 x=1, applied x 4
    uint8_t extraFinePortaDownMemory;  // 0x21 x=2, applied x 4
    uint8_t vibratoSpeed;           // 4 x nibble
    uint8_t vibratoPosition;        // 0..255, wrapping
    uint8_t vibratoWaveform;        // 0..3
    uint8_t vibratoDepth;           // 4 x nibble
    uint8_t tremoloSpeed;
    uint8_t tremoloPosition;
    uint8_t tremoloWaveform;
    uint8_t tremoloDepth;
    uint8_t loopCount;              // repetitions done by the pattern loop; left to do under the tracker's rules
    uint8_t loopRow;                // loop start row, low 8 bits
    uint8_t arpeggioStep;           // 0..2
    uint8_t arpeggioOffsets[3];     // semitones: 0, high nibble, low nibble
    uint8_t tickParameter;          // tick of key off, retrigger, note cut, note delay
    uint8_t retrigCounter;
    uint8_t retrigInterval;         // low nibble of 0x1B
    uint8_t retrigVolumeMode;       // high nibble of 0x1B
    uint8_t lastNote;               // 1..96
    uint8_t sampleOffsetMemory;     // applied x 256 sample values
    uint8_t glissando;
    uint8_t tremorCounter;          // tracker rules: kTremorOn phase bit and the ticks left in the phase
    uint8_t tremorCycle;            // on + off ticks, 2..32
    uint8_t tremorOnTicks;          // 1..16

    // State of the tracker's rules only.
    uint8_t delayedNote;            // the delayed cell's note: 0 none, 1..96, 97 key off
    uint8_t delayedInstrument;      // 1 when the delayed cell named an instrument
    uint8_t rowVolumeByte;          // the volume byte of the channel's row, 0 when none
    uint8_t tremorMemory;           // last non-zero parameter of 0x1D
    uint8_t tremorMute;             // 1 while the tremor holds the channel silent, until the volume is written
    uint8_t vibratoKeepsPosition;   // 1 after E4x with x >= 4: a restart leaves the vibrato's position
    uint8_t tremoloKeepsPosition;   // 1 after E7x with x >= 4
    uint8_t portaDirection;         // kPortaNone, kPortaDown or kPortaUp
    uint16_t fadeoutSpeed;          // fade-out per tick, copied at the instrument restart
    uint8_t hasPitch;               // 1 once a note set the period; until then the voice stands still

    // State of Impulse Tracker songs: the voice. Under IT's rules `panning`
    // counts 0..64 (32 the centre), `fadeVolume` 0..1024 (1024 full), and the
    // period is the pitch below C-5 in 1/256 semitone (linear) or the Amiga
    // clock over the frequency; the volume envelope's point and tick above
    // are its node and position, as are the panning envelope's.
    const ItInstrumentRecord* itInstrument;  // the instrument of the playing note, null when none
    const SampleRecord* itSample;   // the playing sample (its ItSampleRecord follows it), null when none
    uint32_t pitchEnvelopePoint;    // the node the position lies at or after
    uint16_t pitchEnvelopeTick;     // position in ticks; UINT16_MAX just before the note's first tick
    uint16_t sampleVibratoDepth;    // 1/256 of the sample's vibrato depth, growing to it
    uint8_t channelVolume;          // 0..64
    uint8_t restorePanning;         // the channel's panning + 1 that a default panning overrode for one note, 0 none
    uint8_t surround;               // 1: the voice plays in the centre
    uint8_t patternNote;            // the note as written, 1..120; 0 before the first
    uint8_t playedNote;             // the keyboard's note for it, 1..120
    uint8_t newNoteAction;          // kNnaCut..kNnaNoteFade, for the current note
    uint8_t fading;                 // 1 once the fade runs
    uint8_t envelopesPaused;        // kPauseVolume, kPausePanning, kPausePitch
    uint8_t sustainHeld;            // 1 while the sample's sustain loop plays
    uint8_t envelopeKeyHeld;        // the key as the envelopes see it: a note off reaches them a tick late
    int8_t volumeSwing;             // the note's random volume variation, -64..64
    int8_t panningSwing;            // the note's random panning variation, -64..64
    uint8_t hostChannel;            // the channel whose note this is, 0..63; for background voices
    uint8_t patternNoteOff;         // 1 once a note off in the pattern released the note: no duplicate by note

    // State of IT's commands. Under IT `effect` is the letter less 'A'
    // (0..25) and `volumeCommand` the volume column's command (0..10).
    uint8_t itVolumeMemory;         // volume column a, b, c and d: 0..9
    uint8_t itPitchSlideMemory;     // E, F, volume e and f (4 x); G and volume g too unless compatible Gxx
    uint8_t itExtendedMemory;       // S: the last non-zero parameter
    uint8_t itRowParameter;         // the row's V parameter, acting again on each repetition of the row
    uint8_t channelSlideMemory;     // N
    uint8_t itOffsetHigh;           // SAx: x, the next Oxx's offset above 65535 values in 65536
    uint8_t itTempoSlide;           // T0x or T1x running on this row, 0 none
    uint8_t itTempoSlideMemory;     // the last T0x or T1x
    uint8_t panbrelloSpeed;         // 0..15; with the random wave, the ticks each value holds
    uint8_t panbrelloDepth;         // 0..15
    uint8_t panbrelloPosition;      // 0..255, wrapping
    uint8_t panbrelloWaveform;      // 0..3
    uint8_t panbrelloHold;          // ticks the random value still holds
    int8_t panbrelloOffset;         // -30..30 on the panning, kept after the command until a panning or a note
    uint8_t itDelayTick;            // SDx: the tick the held cell starts at, 0 when none is held
    uint8_t itDelayedNote;          // the held cell's note, instrument and volume byte
    uint8_t itDelayedInstrument;
    uint8_t itDelayedVolume;
    uint8_t itMacro;                // SFx: the parameterised macro that Z00..Z7F run, 0..15

    // State of IT's filter: the channel's cutoff and resonance, which notes
    // and macros set, and its voice's filter with the values heard that the
    // coefficients were worked out for.
    uint8_t filterCutoff;           // 0..127, 127 open
    uint8_t filterResonance;        // 0..127, 0 none
    uint32_t filterHeard;           // the cutoff heard in 1/256, and the resonance << 16
    VoiceFilter filter;
};

// ChannelState.panning under IT's rules, and the full fade level.
constexpr uint8_t kItCentre = 32;
constexpr uint8_t kItRightmost = 64;
constexpr uint16_t kItFullFade = 1024;

// ChannelState.envelopesPaused
constexpr uint8_t kPauseVolume = 0x01;
constexpr uint8_t kPausePanning = 0x02;
constexpr uint8_t kPausePitch = 0x04;

using WaveTable = int8_t[256];

struct MixFrame {
    int32_t left;
    int32_t right;
};

struct SongState;

// The mixer's part of the host's channel volumes and stereo width, reached
// through the controls alone: a host that never sets either links none of it.
struct ControlFunctions {
    // A voice's two factors on `channel`, scaled by the channel's volume and
    // mixed by the width.
    void (*factors)(const SongState& state, uint32_t channel, int32_t& left, int32_t& right);
};

// What the host asks of a song beside its image. All zero, as a cleared
// state holds it, plays the song as written.
struct PlayControls {
    uint8_t channelCut[kMaxPlayChannels];  // 64 less each channel's volume (0..64); crosses threads
    int16_t widthChange;                   // stereo width less 100 percent, -100..100; crosses threads
    int16_t tempoChange;                   // tempo factor less 1000 thousandths, -750..3000; crosses threads
    int16_t pitchCents;                    // pitch shift in cents, -2400..2400; crosses threads
    uint32_t pitchRatio;                   // 2^(pitchCents / 1200) in 1/2^29, 0 for none; crosses threads
    uint32_t frameRate;                    // output frames a second, which the ticks and the voices' increments
                                           // count in; 0 for 44100; set before rendering
    const ControlFunctions* functions;     // set with channelCut or widthChange, by the calls of the player
                                           // layer that set them; crosses threads
};

// The meter's work on the rendering thread, reached through the state alone:
// a host that never switches the meter on links none of it.
struct MeterFunctions {
    // Once a tick has run: notes each channel as the tick begins.
    void (*tick)(SongState& state);
    // In place of the mixer's own mix of an active voice: the same mix,
    // adding to `out` or (with `writes`) overwriting it, that also raises
    // the channel's level by the loudest the voice sounds in it.
    void (*mix)(SongState& state, ChannelState& voice, uint32_t channel, bool writes, uint32_t frameCount,
                MixFrame* out);
};

// What each channel does, for hosts that ask: off (and free) until `on`.
struct ChannelMeter {
    uint8_t on;                            // the mixer measures and the clock notes note starts
    const MeterFunctions* functions;       // set with `on` by SwitchMeter; crosses threads
    uint16_t level[kMaxPlayChannels];      // peak output of each channel since its tick began
    uint16_t tickLevel[kMaxPlayChannels];  // the same over the whole tick before; crosses threads
    uint32_t noteFrame[kMaxPlayChannels];  // frame at which the channel's voice last (re)started; crosses threads
    uint64_t tickState[kMaxPlayChannels];  // each channel's note, instrument, sample, volume, panning as the
                                           // tick began, packed by the player layer; crosses threads
    uint32_t frame;                        // frames rendered since the start
};

struct SongState {
    uint8_t globalVolume;   // 0..64
    uint8_t amplification;  // 64 = normal level; crosses threads
    uint8_t syncValue;      // crosses threads
    uint8_t tick;
    uint8_t speed;
    uint8_t rowTick;
    uint32_t row;           // crosses threads (low byte)
    const uint8_t* rowPointer;
    uint32_t patternRows;
    uint32_t order;         // crosses threads (low byte)
    uint32_t jumpOrder;     // kNoJump when none is pending
    uint32_t jumpRow;
    uint8_t patternDelay;
    RowCell cell;
    uint32_t tempo;
    uint8_t portaCell;
    uint8_t keyOffCell;
    uint32_t breakRow;        // tracker rules: the row the next pattern starts at, kept for the whole song
    uint8_t cellHeld;         // tracker rules: the cell in hand waits for its note delay
    uint8_t loopJump;         // tracker rules: a pattern loop asks to jump to breakRow in this pattern
    ModuleHeader header;
    const InstrumentRecord* instruments[kMaxInstruments];
    const PatternRecord* patterns[kMaxPatterns];
    const uint8_t* image;                       // the loaded image, which the sample offsets count from
    uint32_t sampleOffsets[kMaxSampleOffsets];  // the image's table, read at each sample start
    ChannelState channels[kMaxPlayChannels];
    WaveTable waveTables[4];  // sine, rising ramp, square, falling ramp
    uint32_t framesLeft;
    uint32_t tickCountdown;   // 1/256 frame until the next tick

    uint8_t playing;          // release store on start, acquire load per render

    PlayControls controls;
    ChannelMeter meter;

    // Impulse Tracker songs only. globalVolume above counts 0..128 for them.
    const ItSongRecord* itSong;   // the song record in the image, null for other images
    uint32_t randomState;         // the random variation's generator, xorshift32; never 0
    // IT's commands: the row's length beyond the speed (S6x, all channels
    // together) and whether a row delay (SEx) already came in this row.
    uint8_t itFineDelay;
    uint8_t itRowDelaySet;
    uint64_t backgroundMask;      // bit i: backgroundVoices[i] sounds
    ChannelState backgroundVoices[kBackgroundVoiceRoom];  // older notes playing on, ItSongRecord.voiceCount of them
};

// The few fields that cross between the control thread and the rendering
// thread go through atomic references, so that no access is a data race.
// Each is one load or store, inlined even in a build for size.
template <typename T>
[[gnu::always_inline]] inline T LoadRelaxed(const T& field) {
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}
template <typename T>
[[gnu::always_inline]] inline void StoreRelaxed(T& field, T value) {
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

constexpr uint32_t kDefaultOutputRate = 44100;
constexpr int32_t kTempoUnity = 1000;  // the tempo factor counts thousandths

// Output frames a second.
inline uint32_t OutputRate(const SongState& s) {
    return s.controls.frameRate != 0 ? s.controls.frameRate : kDefaultOutputRate;
}

inline bool IsLinearMode(const SongState& s) { return (s.header.moduleFlags & kFlagLinearPeriods) != 0; }

// A build for the smallest player may leave the tracker's rules out; it then
// plays every image by the written rules.
#ifndef VUQ_TRACKER_RULES
#define VUQ_TRACKER_RULES 1
#endif
inline bool TrackerRules(const SongState& s) {
    return VUQ_TRACKER_RULES && (s.header.moduleFlags & kFlagTrackerRules) != 0;
}

inline bool ItRules(const SongState& s) { return VUQ_IT && (s.header.moduleFlags & kFlagItRules) != 0; }

// The channels that play: the header's count, never more than the state
// holds nor, outside IT songs, more than the rows can name. 0 walks the rows
// and sounds nothing.
inline uint32_t PlayedChannels(const SongState& s) {
    const uint32_t most = ItRules(s) ? kMaxPlayChannels : kMaxChannels;
    return s.header.channelCount < most ? uint32_t(s.header.channelCount) : most;
}

// The first value of the sample whose SampleRecord has sampleIndex `index`.
// The table stays in offsets, half the room of pointers, so that a caller's
// player record keeps the 64 channels of IT songs.
inline const uint8_t* SampleData(const SongState& s, uint32_t index) { return s.image + s.sampleOffsets[index]; }

// The IT instrument of a loaded IT image, 1..instrumentCount.
inline const ItInstrumentRecord* ItInstrument(const SongState& s, uint32_t number) {
    return reinterpret_cast<const ItInstrumentRecord*>(s.instruments[number - 1]);
}

}  // namespace vuq
