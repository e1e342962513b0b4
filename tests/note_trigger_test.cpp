// The note trigger on a channel of a loaded song: note periods, sample
// starts, key releases, tone portamento, note delay and instrument restarts.
#include "engine/note_trigger.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "module/image_writer.h"
#include "support/song_fixtures.h"

namespace vuq {
namespace {

// Loads a small song into a fresh fixture, puts hand-made cells on its single channel and checks
// what TriggerNote leaves in the channel state. The tests follow one pattern: a first note sets up
// a playing voice, MarkVoice and Disturb overwrite what a sample start and an instrument restart
// would write, then a second cell is triggered and the fields show which of the two happened. The
// two are checked apart because a cell can cause either without the other. NotePeriod is also
// tested alone, on a bare state, in both period modes.
constexpr uint8_t kTonePorta = 0x03;
constexpr uint8_t kSampleOffset = 0x09;
constexpr uint8_t kKeyOff = 0x14;
constexpr uint8_t kNoteDelay = 0x31;
constexpr uint8_t kSilentNote = 96;  // instrument 1 maps it past its samples

// Instrument 1: two samples without a volume envelope; notes 1..48 play
//   sample 0, 49..95 sample 1, note 96 nothing.
// Instrument 2: one sample and a volume envelope.
// Instrument 3: no samples at all.
SongDesc TriggerSong() {
    SongDesc song;
    song.channelCount = 1;
    song.patterns.push_back(PatternDesc{{{}}, {}});

    InstrumentDesc first;
    for (int n = 0; n != 96; ++n) first.noteSample[n] = n < 48 ? 0 : 1;
    // The map is indexed by note - 1, so this overwrites entry 95, which the loop has just set to
    // 1. Value 5 lies past the two samples added below.
    first.noteSample[kSilentNote - 1] = 5;
    first.samples.push_back({std::vector<int16_t>(8, 1), false, LoopKind::Forward, 2, 6, 40, 30, 16, {}});
    first.samples.push_back({std::vector<int16_t>(12, 2), true, LoopKind::PingPong, 1, 10, 50, 200, 0, {}});
    song.instruments.push_back(first);

    InstrumentDesc second;
    // Having envelope points is what sets this instrument apart on a lone key release: its fade
    // volume stays at 0x8000, where instrument 1 drops to 0.
    second.volumeEnvelope.points = {{4, 64}, {0, 10}};
    // Volume 20, panning 100 and pitch -256 differ from both samples of instrument 1, so a check
    // can tell whose defaults were applied.
    second.samples.push_back({std::vector<int16_t>(6, 3), false, LoopKind::None, 0, 0, 20, 100, -256, {}});
    song.instruments.push_back(second);

    song.instruments.push_back(InstrumentDesc{});
    return song;
}

struct Fixture {
    explicit Fixture(const SongDesc& desc = TriggerSong())
        : song(test::LoadSong(desc)), state(&song->state), channel(state->channels[0]) {}

    // Triggers a cell read from a row.
    void Trigger(uint8_t note, uint8_t instrument, uint8_t effect = 0, uint8_t parameter = 0, uint8_t volumeByte = 0) {
        // The cell's order differs from the parameter order: the volume byte comes before the
        // effect. The last field is 0 for a cell read from a row; the note delay test sets it to 1
        // for the cell rebuilt at the delayed tick.
        state->cell = {note, instrument, volumeByte, effect, parameter, 0};
        TriggerNote(*state, channel);
    }

    // Marks the voice so that a test can tell whether a sample started.
    void MarkVoice() {
        channel.active = 0;
        channel.startOffset = kNoRestart;
        channel.sampleStart = nullptr;
    }
    // Needs both fields that MarkVoice cleared, so a trigger that sets just one of them does not
    // count as a start.
    bool Started() const { return channel.active == 1 && channel.startOffset != kNoRestart; }

    // Moves the values that an instrument restart puts back, so that a test
    // can tell whether one happened.
    void Disturb() {
        // None of these values equals a default in TriggerSong or a restart value. Call this after
        // the note that sets up the voice, because that note would overwrite them.
        channel.volume = 10;
        channel.panning = 1;
        channel.fadeVolume = 100;
        channel.volumeEnvelopePoint = 1;
        channel.volumeEnvelopeTick = 5;
    }
    void ExpectRestarted(uint8_t volume, uint8_t panning) const {
        EXPECT_EQ(channel.volume, volume);
        EXPECT_EQ(channel.panning, panning);
        EXPECT_EQ(channel.fadeVolume, 0x8000);
        EXPECT_EQ(channel.volumeEnvelopePoint, 0u);
        EXPECT_EQ(channel.volumeEnvelopeTick, 0);
    }
    // Checks three of the five values that Disturb moved; panning and the envelope point are not
    // looked at here.
    void ExpectNotRestarted() const {
        EXPECT_EQ(channel.volume, 10);
        EXPECT_EQ(channel.fadeVolume, 100);
        EXPECT_EQ(channel.volumeEnvelopeTick, 5);
    }

    // Instruments count from 1, as in a cell, but samples count from 0: (1, 1) is the second
    // sample of instrument 1.
    const uint8_t* SampleValues(uint32_t instrument, uint32_t sample) const {
        return SampleData(*state, uint16_t(state->instruments[instrument - 1]->Samples()[sample].sampleIndex));
    }

    // Declaration order matters: state is taken from song and channel from state, and members are
    // initialised in this order. song owns what the other two refer to.
    std::unique_ptr<test::LoadedSong> song;
    SongState* state;
    ChannelState& channel;
};

TEST(NotePeriod, FollowsTheNoteAndTheSamplePitchIn16Bits) {
    struct Case {
        bool linear;
        uint8_t note;
        int16_t pitch;
        int32_t period;
    };
    // Linear periods are (49 - note) * 256 - pitch, cut to 16 bits: note 61 gives -12 * 256 =
    // -3072, which is -0xC00. For note 96 with pitch 32767 the sum is -12032 - 32767 = -44799, and
    // adding 65536 gives 20737. Amiga periods halve with each octave up: 6848 at note 49, 3424 at
    // 61, and 6848 * 16 = 109568 four octaves down at note 1.
    const Case cases[] = {
        {true, 49, 0, 0},
        {true, 61, 0, -0xC00},
        {true, 49, 16, -16},
        {true, 1, 0, 0x3000},
        {true, 96, 32767, 20737},     // wraps in 16 bits instead of reaching -44799
        {true, 1, -32768, -20480},    // wraps instead of reaching 45056
        {false, 49, 0, 6848},         // PitchToFrequency(0)
        {false, 61, 0, 3424},         // PitchToFrequency(0xC00)
        {false, 1, 0, 109568},
    };
    // No song is loaded here; the state starts value-initialised and the module flags are the one
    // field the loop sets.
    auto state = std::make_unique<SongState>();
    for (const Case& c : cases) {
        state->header.moduleFlags = c.linear ? kFlagLinearPeriods : 0;
        EXPECT_EQ(NotePeriod(*state, c.note, c.pitch), c.period)
            << (c.linear ? "linear" : "Amiga") << " note " << int(c.note) << " pitch " << c.pitch;
    }
}

TEST(TriggerNote, StartsTheMappedSampleWithItsDefaults) {
    Fixture f;
    ChannelState& ch = f.channel;
    // Starts from nonzero positions and counters, so that the zeros expected below must come from
    // the trigger.
    ch.vibratoPosition = ch.tremoloPosition = ch.arpeggioStep = ch.retrigCounter = ch.tremorCounter = 7;
    ch.autoVibratoPosition = ch.autoVibratoSweepTicks = 7;
    ch.volumeEnvelopePoint = ch.panningEnvelopePoint = 1;
    ch.volumeEnvelopeTick = ch.panningEnvelopeTick = 3;
    f.MarkVoice();

    // Note 49 reads map entry 48 and so picks sample 1. Its pitch is 0, which makes the period (49
    // - 49) * 256 - 0 = 0.
    f.Trigger(49, 1);
    EXPECT_EQ(ch.instrumentNumber, 1);
    EXPECT_EQ(ch.instrument, f.state->instruments[0]);
    EXPECT_EQ(ch.keyHeld, 1);
    EXPECT_EQ(ch.lastNote, 49);
    EXPECT_EQ(ch.active, 1);
    EXPECT_EQ(ch.sampleStart, f.SampleValues(1, 1));
    EXPECT_EQ(ch.boundary, 10);
    EXPECT_EQ(ch.otherBoundary, 1);
    EXPECT_EQ(ch.voiceFlags, kSample16Bit | kSamplePingPongLoop);
    EXPECT_EQ(ch.startOffset, 0);
    EXPECT_EQ(ch.period, 0);
    EXPECT_EQ(ch.tickPeriod, 0);
    EXPECT_EQ(ch.portaTarget, 0);
    EXPECT_EQ(ch.samplePitch, 0);
    EXPECT_EQ(ch.volume, 50);
    EXPECT_EQ(ch.tickVolume, 50);
    EXPECT_EQ(ch.panning, 200);
    EXPECT_EQ(ch.tickPanning, 200);
    EXPECT_EQ(ch.fadeVolume, 0x8000);
    for (uint32_t value : {uint32_t(ch.vibratoPosition), uint32_t(ch.tremoloPosition), uint32_t(ch.arpeggioStep),
                           uint32_t(ch.retrigCounter), uint32_t(ch.tremorCounter), uint32_t(ch.autoVibratoPosition),
                           uint32_t(ch.autoVibratoSweepTicks), ch.volumeEnvelopePoint, ch.panningEnvelopePoint,
                           uint32_t(ch.volumeEnvelopeTick), uint32_t(ch.panningEnvelopeTick)}) {
        EXPECT_EQ(value, 0u);
    }

    f.Trigger(48, 1);  // sample 0 with its relative pitch of 16
    EXPECT_EQ(ch.sampleStart, f.SampleValues(1, 0));
    EXPECT_EQ(ch.voiceFlags, kSampleForwardLoop);
    EXPECT_EQ(ch.period, 256 - 16);
    EXPECT_EQ(ch.samplePitch, 16);
}

TEST(TriggerNote, KeyReleases) {
    struct Case {
        const char* name;
        uint8_t playing;  // instrument of the note already playing
        RowCell cell;
        uint8_t keyHeld;
        bool started;
        uint16_t fade;
    };
    // A release without an instrument cuts instrument 1 at once (fade 0). An instrument in the
    // cell leaves the fade at 0x8000, even when note 97 keeps the key up. Key off with a note
    // alone still starts the sample, but with the key up and the fade at 0, while parameter 3
    // changes nothing yet at this point.
    const Case cases[] = {
        {"note 97 with an instrument", 1, {97, 1, 0, 0, 0, 0}, 0, false, 0x8000},
        {"note 97 alone cuts an instrument without envelope", 1, {97, 0, 0, 0, 0, 0}, 0, false, 0},
        {"note 97 alone lets an enveloped instrument fade", 2, {97, 0, 0, 0, 0, 0}, 0, false, 0x8000},
        {"key off 0x14 with parameter 0 alone", 1, {0, 0, 0, kKeyOff, 0, 0}, 0, false, 0},
        {"key off with a note and an instrument", 1, {30, 1, 0, kKeyOff, 0, 0}, 1, true, 0x8000},
        {"key off with a note alone", 1, {30, 0, 0, kKeyOff, 0, 0}, 0, true, 0},
        {"key off with note 97", 1, {97, 0, 0, kKeyOff, 0, 0}, 0, false, 0},
        {"key off at a later tick", 1, {0, 0, 0, kKeyOff, 3, 0}, 1, false, 0x8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.Trigger(30, c.playing);
        ASSERT_TRUE(f.Started());
        f.MarkVoice();
        f.state->cell = c.cell;
        TriggerNote(*f.state, f.channel);
        EXPECT_EQ(f.channel.keyHeld, c.keyHeld);
        EXPECT_EQ(f.Started(), c.started);
        EXPECT_EQ(f.channel.fadeVolume, c.fade);
        // Whatever the cell held, the release note must be gone from it once the trigger returns.
        EXPECT_NE(f.state->cell.note, kNoteKeyOff);
    }
}

TEST(TriggerNote, TonePortamentoOnlySetsTheTarget) {
    // Three ways to ask for a tone portamento: effect 0x03, a volume byte of 0xF3 and effect 0x05.
    // All must act alike.
    for (const RowCell& cell : {RowCell{61, 0, 0, kTonePorta, 0, 0}, RowCell{61, 0, 0xF3, 0, 0, 0},
                                RowCell{61, 0, 0, 0x05, 0, 0}}) {
        Fixture f;
        f.Trigger(30, 1);  // sample 0, pitch 16
        f.MarkVoice();
        f.Disturb();
        f.state->cell = cell;
        TriggerNote(*f.state, f.channel);
        EXPECT_EQ(f.state->portaCell, 1);
        // The target uses the pitch of the sample already playing: (49 - 61) * 256 - 16 = -3088.
        // The period stays at that of note 30, 19 * 256 - 16 = 4848, so the slide has its starting
        // point.
        EXPECT_EQ(f.channel.portaTarget, -0xC00 - 16);
        EXPECT_EQ(f.channel.period, (49 - 30) * 256 - 16);
        EXPECT_FALSE(f.Started());
        f.ExpectNotRestarted();
    }
}

TEST(TriggerNote, TonePortamentoWithAnInstrumentRestoresThePlayingSample) {
    Fixture f;
    f.Trigger(30, 1);
    f.MarkVoice();
    f.Disturb();
    f.Trigger(61, 2, kTonePorta);
    EXPECT_FALSE(f.Started());
    EXPECT_EQ(f.channel.instrumentNumber, 2);
    EXPECT_EQ(f.channel.instrument, f.state->instruments[0]);
    EXPECT_EQ(f.channel.portaTarget, -0xC00 - 16);
    // Volume 40 and panning 30 belong to sample 0 of instrument 1, which is still sounding;
    // instrument 2 would have given 20 and 100.
    f.ExpectRestarted(40, 30);
}

// The instrument number moves on at once; the record with the envelopes and
// the defaults only with the next note that carries an instrument.
TEST(TriggerNote, InstrumentAloneWhileTheKeyIsHeld) {
    Fixture f;
    f.Trigger(30, 1);
    f.MarkVoice();
    f.Disturb();

    f.Trigger(0, 2);
    EXPECT_FALSE(f.Started());
    EXPECT_EQ(f.channel.instrumentNumber, 2);
    EXPECT_EQ(f.channel.instrument, f.state->instruments[0]);
    f.ExpectRestarted(40, 30);

    // A note alone takes its sample from the new instrument number, hence pitch -256, yet keeps
    // the old instrument record and the old default volume of 40 instead of 20.
    f.Trigger(30, 0);
    EXPECT_TRUE(f.Started());
    EXPECT_EQ(f.channel.sampleStart, f.SampleValues(2, 0));
    EXPECT_EQ(f.channel.samplePitch, -256);
    EXPECT_EQ(f.channel.instrument, f.state->instruments[0]);
    EXPECT_EQ(f.channel.sampleVolume, 40);
}

TEST(TriggerNote, InstrumentAloneAfterTheKeyIsReleasedRestartsNothing) {
    Fixture f;
    f.Trigger(30, 2);
    f.Trigger(97, 2);
    // Must follow the release: a note 97 that carries an instrument can itself put defaults back
    // and would wipe the disturbed values.
    f.Disturb();
    f.Trigger(0, 1);
    EXPECT_EQ(f.channel.instrumentNumber, 1);
    f.ExpectNotRestarted();
}

TEST(TriggerNote, NoteDelayPostponesTheStart) {
    Fixture f;
    f.Trigger(30, 1);
    // Instrument 1 has no envelope, so this release sets the fade volume to 0. The check after the
    // delayed cell relies on that to show that the fade was not reset early.
    f.Trigger(97, 0);
    f.MarkVoice();
    f.channel.volume = 10;

    // The delayed cell already records its note and instrument and marks the key as held, because
    // the rebuilt cell below takes both from the channel. Volume, fade and voice wait.
    f.Trigger(50, 2, kNoteDelay, 3);
    EXPECT_FALSE(f.Started());
    EXPECT_EQ(f.channel.lastNote, 50);
    EXPECT_EQ(f.channel.keyHeld, 1);
    EXPECT_EQ(f.channel.instrumentNumber, 2);
    EXPECT_EQ(f.channel.volume, 10);
    EXPECT_EQ(f.channel.fadeVolume, 0);

    // The cell that the note delay rebuilds at its tick.
    f.state->cell = {f.channel.lastNote, f.channel.instrumentNumber, 0, kNoEffect, 0, 1};
    TriggerNote(*f.state, f.channel);
    EXPECT_TRUE(f.Started());
    EXPECT_EQ(f.channel.instrument, f.state->instruments[1]);
    // The rebuilt cell resets the fade and switches the instrument record, but leaves the volume
    // at 10 instead of the sample's 20. The undelayed trigger below does bring back 20.
    EXPECT_EQ(f.channel.volume, 10);
    EXPECT_EQ(f.channel.fadeVolume, 0x8000);

    f.MarkVoice();
    f.Trigger(50, 2, kNoteDelay, 0);  // parameter 0 delays nothing
    EXPECT_TRUE(f.Started());
    EXPECT_EQ(f.channel.volume, 20);
}

TEST(TriggerNote, SampleOffsetRemembersItsLastParameter) {
    Fixture f;
    const struct {
        uint8_t effect;
        uint8_t parameter;
        int32_t startOffset;
    } steps[] = {{kSampleOffset, 0, 0}, {kSampleOffset, 4, 1024}, {0, 0, 0}, {kSampleOffset, 0, 1024}, {kSampleOffset, 2, 512}};
    for (const auto& s : steps) {
        f.Trigger(30, 1, s.effect, s.parameter);
        EXPECT_EQ(f.channel.startOffset, s.startOffset) << "parameter " << int(s.parameter);
    }
    EXPECT_EQ(f.channel.sampleOffsetMemory, 2);
}

TEST(TriggerNote, InstrumentNumbersBeyondTheCountAreIgnored) {
    Fixture f;
    f.Trigger(30, 9);
    // The song has three instruments, so 9 is refused and the channel stays at number 0, which
    // gives the note no sample to start.
    EXPECT_EQ(f.channel.instrumentNumber, 0);
    EXPECT_EQ(f.channel.active, 0);

    f.Trigger(30, 1);
    f.MarkVoice();
    f.channel.volume = 10;
    f.Trigger(60, 200);  // still a cell with an instrument: the key is pressed, defaults return
    EXPECT_EQ(f.channel.instrumentNumber, 1);
    EXPECT_TRUE(f.Started());
    EXPECT_EQ(f.channel.sampleStart, f.SampleValues(1, 1));
    EXPECT_EQ(f.channel.volume, 50);
}

TEST(TriggerNote, NotesWithoutASampleStartNothing) {
    struct Case {
        const char* name;
        uint8_t note;
        uint8_t instrument;
    };
    const Case cases[] = {{"silent note-map entry", kSilentNote, 1}, {"instrument without samples", 30, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // Instrument 2 plays first, so that its record can be seen to stay in place when the next
        // cell finds no sample, although the instrument number, last note and key state do move
        // on.
        f.Trigger(30, 2);
        f.MarkVoice();
        f.Disturb();
        f.Trigger(c.note, c.instrument);
        EXPECT_FALSE(f.Started());
        EXPECT_EQ(f.channel.instrumentNumber, c.instrument);
        EXPECT_EQ(f.channel.lastNote, c.note);
        EXPECT_EQ(f.channel.keyHeld, 1);
        EXPECT_EQ(f.channel.instrument, f.state->instruments[1]);
        f.ExpectNotRestarted();
    }
}

// Counts and indexes beyond the state's own tables never index past them.
TEST(TriggerNote, IndexesBeyondTheStateTablesStartNothing) {
    Fixture f;
    // With the count raised to 200, number 150 passes a check against the count, so the size of
    // the state's own table has to stop it.
    f.state->header.instrumentCount = 200;
    f.Trigger(30, 150);
    EXPECT_EQ(f.channel.instrumentNumber, 0);

    auto* sample = const_cast<SampleRecord*>(f.state->instruments[0]->Samples());
    // kMaxSampleOffsets is the first index past the table. The instrument number is accepted this
    // time, but the voice must stay inactive.
    sample->sampleIndex = uint16_t(kMaxSampleOffsets);
    f.Trigger(30, 1);
    EXPECT_EQ(f.channel.instrumentNumber, 1);
    EXPECT_EQ(f.channel.active, 0);
}

// Notes beyond the key release count as no note: they start nothing and never
// reach the note map, while the instrument of the cell acts as usual.
TEST(TriggerNote, NotesAbove97CountAsNoNote) {
    // 98 is the first value above the key release and 255 the largest a cell can hold.
    for (uint8_t note : {uint8_t(98), uint8_t(200), uint8_t(255)}) {
        SCOPED_TRACE(testing::Message() << "note " << int(note));
        Fixture f;
        f.Trigger(30, 1);
        f.MarkVoice();
        f.Disturb();
        f.Trigger(note, 1);
        EXPECT_FALSE(f.Started());
        EXPECT_EQ(f.channel.lastNote, 30);
        EXPECT_EQ(f.channel.keyHeld, 1);
        f.ExpectRestarted(40, 30);
        EXPECT_EQ(f.state->cell.note, 0);
    }
}

TEST(TriggerNote, KeepPanningFlagLeavesTheChannelsPanning) {
    for (bool keep : {false, true}) {
        SongDesc desc = TriggerSong();
        desc.keepPanning = keep;
        Fixture f(desc);
        // 77 differs from the sample's panning of 30. With the flag set, the sample's value still
        // arrives in samplePanning; just the channel's own two values are left alone.
        f.channel.panning = 77;
        f.channel.tickPanning = 77;
        f.Trigger(30, 1);
        EXPECT_EQ(f.channel.panning, keep ? 77 : 30) << "keep " << keep;
        EXPECT_EQ(f.channel.tickPanning, keep ? 77 : 30) << "keep " << keep;
        EXPECT_EQ(f.channel.samplePanning, 30);
    }
}

TEST(TriggerNote, AmigaModeNotePeriods) {
    SongDesc desc = TriggerSong();
    desc.linearPeriods = false;
    Fixture f(desc);
    // Note 49 maps to sample 1 with pitch 0, so the period is the plain 6848. Note 61, an octave
    // higher, halves it to 3424, as a target only.
    f.Trigger(49, 1);
    EXPECT_EQ(f.channel.period, 6848);
    f.Trigger(61, 0, kTonePorta);
    EXPECT_EQ(f.channel.portaTarget, 3424);
    EXPECT_EQ(f.channel.period, 6848);
}

}  // namespace
}  // namespace vuq
