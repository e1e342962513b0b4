// The voices of Impulse Tracker songs, each behaviour on a small IT image
// written by the test and played through the tick engine: the keyboard, the
// pitch of c5Speed notes, the volume chain and panning, the envelopes, the
// fade, the sample's vibrato and sustain loop, random variation, and the
// background voices with their new note actions and duplicate checks.
//
// As in the tracker-rules tests, the harness clears startOffset before each
// tick as the mixer does once it has taken a restart. mixVolume has 16384 as
// unity; the fixtures use a mix volume of 128, so a note at full volume
// without envelope or fade is heard at 16384.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "engine/filter.h"
#include "engine/loader.h"
#include "engine/pitch.h"
#include "engine/voice_pool.h"
#include "mixer/mixer.h"
#include "module/image_writer.h"
#include "module/validator.h"
#include "player/controls.h"
#include "support/song_fixtures.h"
#include "support/tick_player.h"

namespace vuq {
namespace {

using Rows = test::Rows;

constexpr uint8_t C0 = 1, C5 = 61, D5 = 63, E5 = 65, G5 = 68;
constexpr uint8_t kOff = kItCellNoteOff, kCut = kItCellNoteCut, kFade = kItCellNoteFade;
constexpr uint8_t kInstrumentMode = kItSongInstrumentMode | kItSongStereo;
constexpr uint8_t kSampleMode = kItSongStereo;
constexpr int kUnity = 16384;

CellDesc Note(uint8_t note, uint8_t instrument = 0) { return {note, instrument, 0, 0, 0}; }

// A looped 8-bit ramp of `length` values at `c5Speed`.
SampleDesc Ramp(uint32_t length = 64, uint32_t c5Speed = 8363) {
    std::vector<int16_t> values(length);
    for (uint32_t i = 0; i < length; ++i) values[i] = int16_t(int(i % 64) * 2 - 64);
    SampleDesc sample = test::MakeSample(std::move(values), LoopKind::Forward, 0, length);
    sample.it.c5Speed = c5Speed;
    return sample;
}

// Every key plays sample 1 at its own note.
InstrumentDesc Instrument(std::vector<SampleDesc> samples = {Ramp()}) {
    InstrumentDesc instrument;
    instrument.samples = std::move(samples);
    instrument.it.keySample.fill(1);
    return instrument;
}

ItEnvelopeDesc Envelope(std::vector<ItEnvelopeDesc::Node> nodes, uint8_t flags = kItEnvelopeOn) {
    ItEnvelopeDesc envelope;
    envelope.flags = flags;
    envelope.nodes = std::move(nodes);
    return envelope;
}

// Rows of one channel, padded with empty rows to `count`.
Rows Column(std::vector<std::pair<uint32_t, CellDesc>> cells, uint32_t count = 32) {
    Rows rows(count, std::vector<CellDesc>(1));
    for (auto& [row, cell] : cells) rows[row][0] = cell;
    return rows;
}

SongDesc ItSong(Rows rows, std::vector<InstrumentDesc> instruments, uint8_t itFlags = kInstrumentMode) {
    SongDesc song;
    song.channelCount = uint32_t(rows[0].size());
    song.patterns.push_back({std::move(rows), {}});
    song.instruments = std::move(instruments);
    song.initialSpeed = 1;
    song.it.emplace();
    song.it->itFlags = itFlags;
    song.it->mixVolume = 128;
    return song;
}

struct Player : test::TickPlayer {
    using TickPlayer::TickPlayer;

    std::vector<const ChannelState*> Background() const {
        std::vector<const ChannelState*> voices;
        for (uint32_t i = 0; i != kBackgroundVoiceRoom; ++i)
            if ((state.backgroundMask >> i) & 1) voices.push_back(&state.backgroundVoices[i]);
        return voices;
    }
};

std::vector<int> Repeat(int value, size_t count) { return std::vector<int>(count, value); }

class ItVoices : public testing::Test {
protected:
    void SetUp() override {
        if (!VUQ_IT) GTEST_SKIP() << "the player is built without Impulse Tracker songs";
    }
};

// A build without IT's rules refuses IT images rather than play them by
// other rules.
TEST(ItBuild, TheLoaderTakesItImagesOnlyWithItsRules) {
    std::vector<uint8_t> image = WriteModuleImage(ItSong(Column({{0, Note(C5, 1)}}), {Instrument()}));
    auto state = std::make_unique<SongState>();
    EXPECT_EQ(LoadModule(*state, image.data()), VUQ_IT ? 1u : 0u);
}

TEST_F(ItVoices, TheImageValidatesAndLoads) {
    const SongDesc song = ItSong(Column({{0, Note(C5, 1)}}), {Instrument()});
    std::vector<uint8_t> image = WriteModuleImage(song);
    EXPECT_EQ(ValidateModule(image.data(), image.size()), "");
    Player player(song);
    EXPECT_TRUE(ItRules(player.state));
    EXPECT_EQ(player.state.globalVolume, 128);
    EXPECT_TRUE(player.Tick().active);
}

// A key plays its own note and sample: transposed, shared, or silent.
TEST_F(ItVoices, TheKeyboardPicksTheNoteAndTheSample) {
    InstrumentDesc kit = Instrument({Ramp(64, 8363), Ramp(32, 16726)});
    kit.it.keySample.fill(0);
    kit.it.keySample[C5 - 1] = 1;
    kit.it.keyNote[C5 - 1] = D5 - 1;  // C-5 plays D-5
    kit.it.keySample[E5 - 1] = 2;
    kit.it.keyNote[E5 - 1] = C5 - 1;  // E-5 and G-5 both play sample 2 at C-5
    kit.it.keySample[G5 - 1] = 2;
    kit.it.keyNote[G5 - 1] = C5 - 1;
    struct Case {
        uint8_t itFlags;
        uint8_t note;
        bool active;
        uint8_t played;
        uint32_t sample;  // 1-based, 0 none
    } cases[] = {
        {kInstrumentMode, C5, true, D5, 1},
        {kInstrumentMode, E5, true, C5, 2},
        {kInstrumentMode, G5, true, C5, 2},
        // A silent key after D-5: nothing happens in instrument mode, the
        // voice stops in sample mode.
        {kInstrumentMode, D5, true, D5, 1},
        {kSampleMode, D5, false, D5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.note));
        SongDesc song = ItSong(Column({{0, Note(C5, 1)}, {1, Note(c.note)}}), {kit}, c.itFlags);
        Player player(song);
        player.Tick();
        const ChannelState& channel = player.Tick();
        EXPECT_EQ(channel.active != 0, c.active);
        EXPECT_EQ(channel.playedNote, c.played);
        const ItInstrumentRecord& record = *ItInstrument(player.state, 1);
        EXPECT_EQ(channel.itSample, c.sample != 0 ? record.Sample(c.sample - 1) : nullptr);
        EXPECT_EQ(channel.period, ItNotePeriod(player.state, c.played, ItPart(channel.itSample)->c5Speed));
    }
}

// The step of a note is c5Speed x 2^((note - C-5) / 12) over the output rate,
// at every note of every rate, in linear mode and in Amiga mode (whose
// period counts 1/256 of the clock's unit): within a hundredth of a cent
// where the Amiga period is a thousand units or more, within a tenth at the
// highest notes of high rates.
TEST_F(ItVoices, NotesPlayAtTheirSamplesRate) {
    Player player(ItSong(Column({{0, Note(C5, 1)}}), {Instrument()}));
    SongState& state = player.state;
    for (bool linear : {true, false}) {
        state.header.moduleFlags = uint16_t(kFlagItRules | (linear ? kFlagLinearPeriods : 0));
        for (uint32_t rate : {22050u, 44100u, 48000u, 96000u}) {
            state.controls.frameRate = rate;
            for (uint32_t c5Speed : {8363u, 22050u, 44100u, 1000u}) {
                for (int note = 1; note <= 120; note += 7) {
                    SCOPED_TRACE(testing::Message() << linear << " " << rate << " " << c5Speed << " " << note);
                    const int32_t period = ItNotePeriod(state, uint8_t(note), c5Speed);
                    const uint64_t step = ItIncrement(state, period, c5Speed, 0);
                    const double wanted = c5Speed * std::exp2((note - 61) / 12.0) / rate * 4294967296.0;
                    const double cents = linear || period >= 1000 * 256 ? 0.01 : 0.1;
                    EXPECT_NEAR(1200 * std::log2(double(step) / wanted), 0, cents);
                }
            }
        }
    }
    // A fine pitch of 256 is a semitone in either mode.
    for (bool linear : {true, false}) {
        state.header.moduleFlags = uint16_t(kFlagItRules | (linear ? kFlagLinearPeriods : 0));
        const int32_t period = ItNotePeriod(state, C5, 8363);
        const double ratio = double(ItIncrement(state, period, 8363, 256)) / double(ItIncrement(state, period, 8363, 0));
        EXPECT_NEAR(ratio, std::exp2(1 / 12.0), 1e-6);
    }
}

// Note x sample x instrument x channel x global volume x mix volume, with
// 16384 as unity.
TEST_F(ItVoices, TheVolumeChainMultipliesEveryStage) {
    struct Case {
        uint8_t sampleVolume, sampleGlobal, instrumentGlobal, channelVolume, globalVolume, mixVolume;
        int level;
    } cases[] = {
        {64, 64, 128, 64, 128, 128, kUnity},
        {32, 64, 128, 64, 128, 128, kUnity / 2},
        {64, 16, 64, 32, 64, 128, kUnity / 32},
        {64, 64, 128, 64, 128, 48, kUnity * 48 / 128},
        {1, 1, 1, 1, 1, 128, 0},
        {64, 64, 128, 0, 128, 128, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        SampleDesc sample = Ramp();
        sample.defaultVolume = c.sampleVolume;
        sample.it.globalVolume = c.sampleGlobal;
        InstrumentDesc instrument = Instrument({sample});
        instrument.it.globalVolume = c.instrumentGlobal;
        SongDesc song = ItSong(Column({{0, Note(C5, 1)}}), {instrument});
        song.it->channelVolume[0] = c.channelVolume;
        song.it->globalVolume = c.globalVolume;
        song.it->mixVolume = c.mixVolume;
        EXPECT_EQ(Player(song).Levels(1)[0], c.level);
    }
}

// Default panning lasts one note; the separation narrows the result; a song
// in mono and a channel in surround play in the centre.
TEST_F(ItVoices, PanningComesFromTheNoteAndTheSong) {
    struct Case {
        uint8_t channelPanning;
        uint8_t instrumentPanning;  // kItNoPanning: none
        bool samplePanning;         // the sample's default of 0 applies
        uint8_t separation;
        uint8_t itFlags;
        std::vector<int> panning;   // mixPanning of the first note, then of a note of instrument 2
    } cases[] = {
        {0, kItNoPanning, false, 128, kInstrumentMode, {0, 0}},
        {64, kItNoPanning, false, 128, kInstrumentMode, {255, 255}},
        {0, 64, false, 128, kInstrumentMode, {255, 0}},
        {64, 64, true, 128, kInstrumentMode, {0, 255}},
        {0, kItNoPanning, false, 64, kInstrumentMode, {64, 64}},
        {0, kItNoPanning, false, 128, kItSongInstrumentMode, {128, 128}},
        {kItSurround, kItNoPanning, false, 128, kInstrumentMode, {128, 128}},
        {kItSurround, 0, false, 128, kInstrumentMode, {0, 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.channelPanning) << " " << int(c.instrumentPanning));
        SampleDesc sample = Ramp();
        sample.defaultPanning = 0;
        sample.it.panningUsed = c.samplePanning;
        InstrumentDesc first = Instrument({sample});
        first.it.defaultPanning = c.instrumentPanning;
        SongDesc song = ItSong(Column({{0, Note(C5, 1)}, {1, Note(C5, 2)}}), {first, Instrument()}, c.itFlags);
        song.it->channelPanning[0] = c.channelPanning;
        song.it->separation = c.separation;
        Player player(song);
        EXPECT_EQ(player.Run(2, [](const ChannelState& ch) { return ch.mixPanning; }), c.panning);
    }
}

// Pitch-pan separation moves each note's panning from the channel's by its
// distance from the centre note, an eighth of the separation a semitone.
TEST_F(ItVoices, PitchPanSeparationFollowsTheNote) {
    InstrumentDesc instrument = Instrument();
    instrument.it.pitchPanSeparation = 8;
    instrument.it.pitchPanCenter = C5 - 1;
    Player player(ItSong(Column({{0, Note(C5 + 4, 1)}, {1, Note(C5 - 8)}, {2, Note(C5)}}), {instrument}));
    EXPECT_EQ(player.Run(3, [](const ChannelState& ch) { return ch.panning; }), (std::vector<int>{36, 24, 32}));
}

// The volume envelope: the first tick hears node 0, the values run straight
// between nodes, a sustain loop holds while the key is, a loop repeats, and
// the end starts the fade (or ends the note when it ends at 0).
TEST_F(ItVoices, TheVolumeEnvelopeRunsByTicks) {
    const int q = kUnity / 4;
    struct Case {
        const char* name;
        ItEnvelopeDesc envelope;
        uint16_t fadeout;
        uint32_t offRow;  // 0: no note off
        std::vector<int> levels;
    } cases[] = {
        {"straight", Envelope({{64, 0}, {0, 4}}), 0, 0, {4 * q, 3 * q, 2 * q, q, 0, 0}},
        {"sustain", [] {
             ItEnvelopeDesc e = Envelope({{64, 0}, {32, 2}, {16, 3}, {0, 5}}, kItEnvelopeOn | kItEnvelopeSustainLoop);
             e.sustainStart = 1;
             e.sustainEnd = 2;
             return e;
         }(), 0, 4, {4 * q, 3 * q, 2 * q, q, 2 * q, q, q / 2, 0, 0}},  // the note off reaches it a tick late
        {"loop", [] {
             ItEnvelopeDesc e = Envelope({{64, 0}, {0, 2}, {32, 4}}, kItEnvelopeOn | kItEnvelopeLoop);
             e.loopStart = 0;
             e.loopEnd = 1;
             return e;
         }(), 0, 0, {4 * q, 2 * q, 0, 4 * q, 2 * q, 0, 4 * q}},
        // The fade starts on the tick after the last node was first heard.
        {"end fades", Envelope({{64, 0}, {32, 1}}), 256, 0, {4 * q, 2 * q, 3 * q / 2, q, q / 2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstrumentDesc instrument = Instrument();
        instrument.it.volumeEnvelope = c.envelope;
        instrument.it.fadeout = c.fadeout;
        std::vector<std::pair<uint32_t, CellDesc>> cells = {{0, Note(C5, 1)}};
        if (c.offRow != 0) cells.push_back({c.offRow, Note(kOff)});
        Player player(ItSong(Column(cells), {instrument}));
        EXPECT_EQ(player.Levels(uint32_t(c.levels.size())), c.levels);
    }
}

// The end of an envelope at 0 ends the voice, on the tick after its last
// node was heard; a pause keeps the position.
TEST_F(ItVoices, EnvelopesEndAndPause) {
    InstrumentDesc instrument = Instrument();
    instrument.it.volumeEnvelope = Envelope({{64, 0}, {0, 2}});
    Player ending(ItSong(Column({{0, Note(C5, 1)}}), {instrument}));
    EXPECT_EQ(ending.Run(4, [](const ChannelState& ch) { return ch.active; }), (std::vector<int>{1, 1, 1, 0}));

    Player paused(ItSong(Column({{0, Note(C5, 1)}}), {instrument}));
    paused.Tick();
    PauseEnvelope(paused.state.channels[0], 0, true);
    EXPECT_EQ(paused.Levels(2), Repeat(kUnity, 2));
    PauseEnvelope(paused.state.channels[0], 0, false);
    EXPECT_EQ(paused.Levels(2), (std::vector<int>{kUnity / 2, 0}));
}

// Envelope carry: a new note of the same instrument goes on from the old
// note's position, whatever its new note action, but not after a note cut,
// another instrument's note or the end of the old note's sample (as a peer
// that follows IT plays them); a carried envelope standing past its end
// starts the new note's fade at once.
TEST_F(ItVoices, CarriedEnvelopesGoOnFromTheLastNote) {
    const int q = kUnity / 4;
    const ItEnvelopeDesc falling = Envelope({{64, 0}, {0, 4}}, kItEnvelopeOn | kItEnvelopeCarry);
    struct Case {
        const char* name;
        ItEnvelopeDesc envelope;
        uint8_t action;
        uint16_t fadeout;
        std::vector<std::pair<uint32_t, CellDesc>> cells;
        std::vector<int> levels;
    } cases[] = {
        {"carried", falling, kNnaCut, 0, {{0, Note(C5, 1)}, {2, Note(E5, 1)}}, {4 * q, 3 * q, 2 * q, q, 0}},
        {"carried past continue", falling, kNnaContinue, 0, {{0, Note(C5, 1)}, {2, Note(E5, 1)}},
         {4 * q, 3 * q, 2 * q, q, 0}},
        {"not carried", Envelope({{64, 0}, {0, 4}}), kNnaCut, 0, {{0, Note(C5, 1)}, {2, Note(E5, 1)}},
         {4 * q, 3 * q, 4 * q, 3 * q, 2 * q}},
        {"after a cut", falling, kNnaCut, 0, {{0, Note(C5, 1)}, {1, Note(kCut)}, {2, Note(E5, 1)}},
         {4 * q, 0, 4 * q, 3 * q, 2 * q}},
        {"after another instrument", falling, kNnaCut, 0,
         {{0, Note(C5, 1)}, {1, Note(C5, 2)}, {2, Note(E5, 1)}}, {4 * q, 4 * q, 4 * q, 3 * q, 2 * q}},
        {"at the end", Envelope({{64, 0}, {32, 1}}, kItEnvelopeOn | kItEnvelopeCarry), kNnaCut, 64,
         {{0, Note(C5, 1)}, {3, Note(E5, 1)}}, {4 * q, 2 * q, 2 * q * 15 / 16, 2 * q * 15 / 16, 2 * q * 14 / 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstrumentDesc instrument = Instrument();
        instrument.it.volumeEnvelope = c.envelope;
        instrument.it.newNoteAction = c.action;
        instrument.it.fadeout = c.fadeout;
        Player player(ItSong(Column(c.cells), {instrument, Instrument()}));
        EXPECT_EQ(player.Levels(uint32_t(c.levels.size())), c.levels);
    }

    // A note whose sample has ended (as the mixer ends it) carries nothing.
    InstrumentDesc instrument = Instrument();
    instrument.it.volumeEnvelope = falling;
    Player ended(ItSong(Column({{0, Note(C5, 1)}, {2, Note(E5, 1)}}), {instrument}));
    ended.Tick();
    ended.state.channels[0].active = 0;
    EXPECT_EQ(ended.Levels(3), (std::vector<int>{0, 4 * q, 3 * q}));
}

// An instrument number without a note after a note off: the release goes
// on, but under old effects the envelopes and the fade start over (so a
// note without envelope never fades out).
TEST_F(ItVoices, LoneInstrumentsAfterANoteOff) {
    struct Case {
        uint8_t itFlags;
        bool envelope;
        std::vector<int> levels;  // from the row of the instrument number
    } cases[] = {
        {kInstrumentMode, false, {kUnity / 2, kUnity * 3 / 8, kUnity / 4}},
        {kInstrumentMode | kItSongOldEffects, false, Repeat(kUnity, 3)},
        {kInstrumentMode, true, {0, 0, 0}},
        {kInstrumentMode | kItSongOldEffects, true, {kUnity, kUnity * 3 / 4, kUnity / 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.itFlags) << " " << c.envelope);
        InstrumentDesc instrument = Instrument();
        instrument.it.fadeout = 128;
        if (c.envelope) instrument.it.volumeEnvelope = Envelope({{64, 0}, {0, 4}});
        Player player(ItSong(Column({{0, Note(C5, 1)}, {1, Note(kOff)}, {4, Note(0, 1)}}), {instrument}, c.itFlags));
        for (int t = 0; t != 4; ++t) player.Tick();
        EXPECT_EQ(player.Levels(3), c.levels);
    }
}

// The pitch envelope raises the frequency by its value in half semitones,
// in Amiga mode as in linear mode.
TEST_F(ItVoices, ThePitchEnvelopeBendsTheFrequency) {
    for (bool linear : {true, false}) {
        InstrumentDesc bent = Instrument();
        bent.it.pitchEnvelope = Envelope({{0, 0}, {24, 2}, {-24, 4}});
        SongDesc song = ItSong(Column({{0, Note(C5, 1)}}), {bent});
        song.linearPeriods = linear;
        Player player(song);
        const std::vector<int> steps = player.Run(5, [](const ChannelState& ch) { return int(ch.increment >> 16); });
        const double base = steps[0];
        EXPECT_NEAR(steps[1] / base, std::exp2(0.5), 1e-4);
        EXPECT_NEAR(steps[2] / base, 2.0, 1e-4);
        EXPECT_NEAR(steps[4] / base, 0.5, 1e-4);
    }
}

// A note off fades only when the volume envelope is off or loops, and a
// fadeout of 0 never fades; a note fade does nothing in sample mode.
TEST_F(ItVoices, TheFadeStartsByTheRules) {
    ItEnvelopeDesc held = Envelope({{64, 0}, {64, 100}}, kItEnvelopeOn | kItEnvelopeSustainLoop);
    struct Case {
        const char* name;
        uint8_t itFlags;
        uint8_t note;  // kOff or kFade in row 1
        uint16_t fadeout;
        bool envelope;
        std::vector<int> levels;  // from the row of the note off or fade
    } cases[] = {
        {"off without envelope", kInstrumentMode, kOff, 256, false, {kUnity * 3 / 4, kUnity / 2, kUnity / 4, 0, 0}},
        {"off with a held envelope", kInstrumentMode, kOff, 256, true, Repeat(kUnity, 5)},
        {"fadeout 0", kInstrumentMode, kOff, 0, false, Repeat(kUnity, 5)},
        {"fade", kInstrumentMode, kFade, 512, true, {kUnity / 2, 0, 0, 0, 0}},
        {"fade in sample mode", kSampleMode, kFade, 512, false, Repeat(kUnity, 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstrumentDesc instrument = Instrument();
        instrument.it.fadeout = std::min<uint16_t>(c.fadeout, 1024);
        if (c.envelope) instrument.it.volumeEnvelope = held;
        Player player(ItSong(Column({{0, Note(C5, 1)}, {1, Note(c.note)}}), {instrument}, c.itFlags));
        player.Tick();
        EXPECT_EQ(player.Levels(5), c.levels);
    }
}

// The sample's vibrato grows by its rate to its depth and swings the pitch
// a semitone at depth 64 (as a peer that follows IT plays it: raised by a
// semitone at the square's top, sine and ramp down alike).
TEST_F(ItVoices, TheSampleVibratoGrowsToItsDepth) {
    SampleDesc sample = Ramp();
    sample.it.vibratoSpeed = 64;    // a quarter cycle a tick
    sample.it.vibratoDepth = 64;
    sample.it.vibratoRate = 64;     // a quarter step a tick: full depth after 256 ticks
    sample.it.vibratoWaveform = 2;  // square: 64, then 0
    SongDesc song = ItSong(Column({{0, Note(C5, 1)}}, 200), {Instrument({sample})});
    song.initialSpeed = 2;
    Player player(song);
    const double base = double(ItIncrement(player.state, ItNotePeriod(player.state, C5, 8363), 8363, 0));
    std::vector<double> cents;
    for (int t = 0; t != 260; ++t) cents.push_back(1200 * std::log2(double(player.Tick().increment) / base));
    EXPECT_NEAR(cents[1], 0, 0.01);       // depth below 1 at first
    EXPECT_NEAR(cents[4], 1.5625, 0.01);  // wave 64 at depth 1: 4/256 semitone
    EXPECT_NEAR(cents[6], 0, 0.01);       // the square's second half
    EXPECT_NEAR(cents[256], 100, 0.01);   // full depth
    EXPECT_NEAR(cents[258], 0, 0.01);
}

// While the key is held the sustain copy plays its loop; the note off goes on
// in the sample's own values, folded into the normal loop.
TEST_F(ItVoices, SustainLoopsPlayUntilTheNoteOff) {
    SampleDesc sample = Ramp(64);
    sample.loop = LoopKind::Forward;
    sample.loopStart = 4;
    sample.loopEnd = 12;
    sample.it.sustainLoop = LoopKind::PingPong;
    sample.it.sustainStart = 16;
    sample.it.sustainEnd = 48;
    Player player(ItSong(Column({{0, Note(C5, 1)}, {2, Note(kOff)}}), {Instrument({sample})}));
    const ChannelState& held = player.Tick();
    const SongState& state = player.state;
    const SampleRecord& record = *ItInstrument(state, 1)->Sample(0);
    EXPECT_EQ(held.sampleStart, SampleData(state, uint16_t(ItPart(&record)->sustainSampleIndex)));
    EXPECT_EQ(held.boundary, 48);
    EXPECT_EQ(held.otherBoundary, 16);
    EXPECT_EQ(held.voiceFlags & kSamplePingPongLoop, kSamplePingPongLoop);
    player.state.channels[0].position = 30;
    player.Tick();
    const ChannelState& released = player.Tick();
    EXPECT_EQ(released.sampleStart, SampleData(state, uint16_t(record.sampleIndex)));
    EXPECT_EQ(released.boundary, 12);
    EXPECT_EQ(released.otherBoundary, 4);
    EXPECT_EQ(released.voiceFlags & (kSampleForwardLoop | kVoiceBackward), kSampleForwardLoop);
    EXPECT_EQ(released.position, 4 + (30 - 4) % 8);
    EXPECT_TRUE(released.active);
}

// A ping-pong loop (and a ping-pong sustain loop) turns half a value before
// its end, so the last value is heard once less than a plain reflection
// would play it, and on the way to the turn the value before the last one is
// its neighbour: the values heard at one and at half a value a frame, as a
// peer that follows IT renders them.
TEST_F(ItVoices, PingPongLoopsTurnHalfAValueEarly) {
    struct Case {
        uint32_t c5Speed;
        bool sustain;
        std::vector<int> heard;  // in halves of a step, from the 4th frame
    } cases[] = {
        {44100, false, {6, 8, 10, 12, 14, 16, 18, 20, 22, 22, 20, 18, 16, 14, 12, 10, 8, 10, 12}},
        {44100, true, {6, 8, 10, 12, 14, 16, 18, 20, 22, 22, 20, 18, 16, 14, 12, 10, 8, 10, 12}},
        {22050, false, {3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                        22, 21, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9,  8,  9,  10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.c5Speed << (c.sustain ? " sustain" : ""));
        std::vector<int16_t> values(16);
        for (size_t i = 0; i != values.size(); ++i) values[i] = int16_t(i * 1024);
        SampleDesc sample = test::MakeSample(values, c.sustain ? LoopKind::None : LoopKind::PingPong, 4, 12, true);
        sample.it.c5Speed = c.c5Speed;
        if (c.sustain) {
            sample.it.sustainLoop = LoopKind::PingPong;
            sample.it.sustainStart = 4;
            sample.it.sustainEnd = 12;
        }
        Player player(ItSong(Column({{0, Note(C5, 1)}}), {Instrument({sample})}));
        player.Tick();
        std::vector<MixFrame> frames(3 + c.heard.size());
        MixChannels(player.state, uint32_t(frames.size()), frames.data());
        // Frame 2 hears value 2 at one value a frame, value 1 at half.
        const double step = frames[2].left / (c.c5Speed == 44100 ? 4.0 : 2.0);
        std::vector<int> heard;
        for (size_t i = 3; i != frames.size(); ++i) heard.push_back(int(std::lround(frames[i].left / step)));
        EXPECT_EQ(heard, c.heard);
    }
}

// Each new note action on the old note when the next one comes.
TEST_F(ItVoices, NewNoteActionsMoveTheOldNoteAway) {
    struct Case {
        uint8_t action;
        size_t background;
        bool keyHeld, fading;
    } cases[] = {
        {kNnaCut, 0, false, false},
        {kNnaContinue, 1, true, false},
        {kNnaNoteOff, 1, false, true},  // no volume envelope: the note off fades
        {kNnaNoteFade, 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.action));
        InstrumentDesc instrument = Instrument();
        instrument.it.newNoteAction = c.action;
        instrument.it.fadeout = 1;
        Player player(ItSong(Column({{0, Note(C5, 1)}, {1, Note(E5, 1)}}), {instrument}));
        player.Tick();
        const ChannelState& channel = player.Tick();
        EXPECT_EQ(channel.playedNote, E5);
        const std::vector<const ChannelState*> background = player.Background();
        ASSERT_EQ(background.size(), c.background);
        if (c.background == 0) continue;
        EXPECT_EQ(background[0]->playedNote, C5);
        EXPECT_EQ(background[0]->keyHeld != 0, c.keyHeld);
        EXPECT_EQ(background[0]->fading != 0, c.fading);
        EXPECT_EQ(background[0]->hostChannel, 0);
    }
}

// S70..S72 reach the channel's background voices only, S73..S76 the current
// note's action only; a full pool gives up its quietest voice.
TEST_F(ItVoices, PastNotesAndAFullPool) {
    InstrumentDesc instrument = Instrument();
    instrument.it.newNoteAction = kNnaContinue;
    Rows rows(32, std::vector<CellDesc>(2));
    rows[0][0] = Note(C5, 1);
    rows[1][0] = Note(D5, 1);
    rows[2][0] = Note(E5, 1);
    rows[0][1] = Note(G5, 1);
    rows[1][1] = Note(C5, 1);
    SongDesc song = ItSong(rows, {instrument});
    song.it->voiceCount = 2;
    Player player(song);
    player.Tick();
    player.Tick();
    ASSERT_EQ(player.Background().size(), 2u);
    // Make channel 0's first note the quietest: the third note takes its place.
    player.state.backgroundVoices[0].volume = 10;
    player.state.backgroundVoices[0].mixVolume = 1;
    player.Tick();
    std::vector<int> notes;
    for (const ChannelState* voice : player.Background()) notes.push_back(voice->playedNote);
    std::sort(notes.begin(), notes.end());
    EXPECT_EQ(notes, (std::vector<int>{D5, G5}));

    PastNoteAction(player.state, player.state.channels[0], kNnaCut);
    player.Tick();

    ASSERT_EQ(player.Background().size(), 1u);
    EXPECT_EQ(player.Background()[0]->hostChannel, 1);
    EXPECT_TRUE(player.state.channels[0].active);

    SetNewNoteAction(player.state.channels[1], kNnaCut);
    EXPECT_EQ(player.state.channels[1].newNoteAction, kNnaCut);
}

// The duplicate check compares notes as written and samples of the same
// instrument only. A note that the pattern released is no longer its note
// for the check (as a peer that follows IT plays it); one that a new note
// action released still is.
TEST_F(ItVoices, DuplicateChecksMatchTheirKind) {
    InstrumentDesc drum = Instrument();
    drum.it.newNoteAction = kNnaContinue;
    drum.it.duplicateAction = kNnaCut;
    drum.it.keyNote.fill(C5 - 1);  // every key plays C-5
    struct Case {
        uint8_t check;
        uint8_t secondNote;
        uint8_t secondInstrument;
        size_t background;
        uint8_t between = 0;  // a cell between the two notes
        uint8_t action = kNnaContinue;
    } cases[] = {
        {kDuplicateNote, C5, 1, 0},
        {kDuplicateNote, E5, 1, 1},  // the same played note, another written one
        {kDuplicateSample, E5, 1, 0},
        {kDuplicateSample, E5, 2, 1},  // instrument 2 plays the same stored values
        {kDuplicateInstrument, G5, 1, 0},
        {kDuplicateOff, C5, 1, 1},
        {kDuplicateNote, C5, 1, 1, kOff},
        {kDuplicateNote, C5, 1, 0, kFade},
        {kDuplicateSample, C5, 1, 0, kOff},
        {kDuplicateInstrument, C5, 1, 0, kOff},
        // The note between goes into the background released by its action.
        {kDuplicateNote, C5, 1, 1, E5, kNnaNoteOff},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.check) << " " << int(c.secondNote) << " " << int(c.secondInstrument)
                                        << " " << int(c.between));
        InstrumentDesc first = drum;
        first.it.duplicateCheck = c.check;
        first.it.newNoteAction = c.action;
        InstrumentDesc second = first;
        second.samples[0].it.sharedData = 0;
        std::vector<std::pair<uint32_t, CellDesc>> cells = {{0, Note(C5, 1)}, {2, Note(c.secondNote, c.secondInstrument)}};
        if (c.between != 0) cells.push_back({1, Note(c.between, c.between <= kItKeys ? 1 : 0)});
        Player player(ItSong(Column(cells), {first, second}));
        for (int t = 0; t != 3; ++t) player.Tick();
        EXPECT_EQ(player.Background().size(), c.background);
    }
}

// Background voices run on and are mixed for their channel: with the
// foreground cut, the old note still sounds.
TEST_F(ItVoices, BackgroundVoicesAreMixed) {
    InstrumentDesc instrument = Instrument();
    instrument.it.newNoteAction = kNnaContinue;
    Player player(ItSong(Column({{0, Note(C5, 1)}, {1, Note(E5, 1)}, {2, Note(kCut)}}), {instrument}));
    for (int t = 0; t != 3; ++t) player.Tick();
    EXPECT_FALSE(player.state.channels[0].active);
    ASSERT_EQ(player.Background().size(), 1u);
    SwitchMeter(player.state, 1);
    std::vector<MixFrame> frames(256);
    MixChannels(player.state, uint32_t(frames.size()), frames.data());
    EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [](const MixFrame& f) { return f.left != 0; }));
    // The channel's meter counts the voices it left in the background.
    EXPECT_GT(player.state.meter.level[0], 0);
}

// A tone portamento to a key of another sample: the old sample goes on, or
// with compatible Gxx the new one starts at the old frequency scaled by the
// two rates, in either slide mode.
TEST_F(ItVoices, TonePortamentoToAnotherSample) {
    InstrumentDesc split = Instrument({Ramp(64, 8363), Ramp(64, 16726)});
    for (uint8_t key = E5 - 1; key != kItKeys; ++key) split.it.keySample[key] = 2;
    for (bool compatible : {false, true}) {
        for (bool linear : {true, false}) {
            SCOPED_TRACE(testing::Message() << compatible << " " << linear);
            const CellDesc porta = {E5, 0, 0, 'G', 0x01};
            SongDesc song = ItSong(Column({{0, Note(C5, 1)}, {1, porta}}),  {split},
                                   uint8_t(kInstrumentMode | (compatible ? kItSongCompatibleGxx : 0)));
            song.linearPeriods = linear;
            Player player(song);
            const double before = double(player.Tick().increment);
            const ChannelState& after = player.Tick();
            const ItInstrumentRecord& record = *ItInstrument(player.state, 1);
            EXPECT_EQ(after.itSample, record.Sample(compatible ? 1 : 0));
            EXPECT_EQ(after.startOffset, compatible ? 0 : kNoRestart);
            EXPECT_NEAR(double(after.increment) / before, compatible ? 2.0 : 1.0, 1e-3);
            EXPECT_EQ(after.portaTarget, ItNotePeriod(player.state, E5, compatible ? 16726 : 8363));
        }
    }
}

// Surround plays the voice in the centre with the right side inverted, in
// every family of the mixer's loops alike; a mono song plays it centred.
TEST_F(ItVoices, SurroundInvertsOneSide) {
    for (uint8_t itFlags : {kInstrumentMode, kItSongInstrumentMode}) {
        SongDesc desc = ItSong(Column({{0, Note(C5, 1)}}), {Instrument({Ramp(64, 12345)})}, itFlags);
        desc.it->channelPanning[0] = kItSurround;
        std::vector<std::vector<MixFrame>> mixes;
        for (MixLoops loops : {MixLoops::kFrameByFrame, MixLoops::kEightFrames, MixLoops::kShuffled, MixLoops::kWide}) {
            if (!UseMixLoops(loops)) continue;
            Player player(desc);
            player.Tick();
            std::vector<MixFrame> frames(100);
            MixChannels(player.state, uint32_t(frames.size()), frames.data());
            mixes.push_back(frames);
        }
        UseMixLoops(FastestMixLoops());
        for (const std::vector<MixFrame>& frames : mixes) {
            ASSERT_EQ(frames.size(), mixes[0].size());
            for (size_t i = 0; i != frames.size(); ++i) {
                EXPECT_EQ(frames[i].left, mixes[0][i].left);
                EXPECT_EQ(frames[i].right, (itFlags & kItSongStereo) ? -frames[i].left : frames[i].left);
            }
        }
        EXPECT_TRUE(std::any_of(mixes[0].begin(), mixes[0].end(), [](const MixFrame& f) { return f.left != 0; }));
    }
}

// The resonant filter's coefficients against the formula in floating point,
// over the cutoffs, resonances, output rates and both cutoff ranges: the
// damping as a peer that follows IT renders it, twice that in the wide
// range (rendered noise through either agrees with the peer's). The
// tables step the cutoff by 384ths of an octave and the damping in 1/2^20,
// and the arithmetic keeps r in 1/2^20: each coefficient stays within
// 1/10000 of the largest of the three (the formula's, in floating point).
TEST_F(ItVoices, FilterCoefficientsFollowTheFormula) {
    for (const bool wide : {false, true}) {
        for (const uint32_t rate : {8000u, 22050u, 44100u, 48000u, 96000u}) {
            for (uint32_t cutoff = 0; cutoff <= 127 * 256; cutoff += 127 * 16) {
                for (const uint32_t resonance : {0u, 1u, 30u, 64u, 100u, 127u}) {
                    SCOPED_TRACE(testing::Message() << "cutoff " << cutoff / 256.0 << ", resonance " << resonance
                                                    << ", rate " << rate << (wide ? ", wide" : ""));
                    const double frequency = 110 * std::exp2(0.25 + cutoff / 256.0 / (wide ? 20 : 24));
                    const double r = rate / (2 * std::numbers::pi * frequency);
                    const double damping = std::pow(10.0, -double(resonance) * 24 / (128 * 20)) * (wide ? 2 : 1);
                    const double d = (damping - std::min((1 - damping) / r, 2.0)) * r;
                    const double e = r * r;
                    const double scale = double(1 << 24) / (1 + d + e);
                    const VoiceFilter filter = FilterCoefficients(cutoff, resonance, rate, wide);
                    const double a = scale, b = (d + 2 * e) * scale, c = -e * scale;
                    const double near = 1e-4 * std::max({std::abs(a), std::abs(b), std::abs(c)});
                    EXPECT_NEAR(filter.a, a, near);
                    EXPECT_NEAR(filter.b, b, near);
                    EXPECT_NEAR(filter.c, c, near);
                }
            }
        }
    }
}

// The filter comes on when a note starts with a cutoff below 127, a
// resonance or a filter envelope, or when a macro closes it; a new note that
// finds it open turns it off, but opening it does not. Z00..Z7F run the
// selected parameterised macro (SF0 sets the cutoff), Z80..ZFF nothing, the
// cells that fixed macros become set what they name.
TEST_F(ItVoices, TheFilterComesOnByTheRules) {
    const auto z = [](uint8_t effect, uint8_t parameter, uint8_t note = 0) {
        return CellDesc{note, uint8_t(note != 0 ? 1 : 0), 0, effect, parameter};
    };
    struct Case {
        const char* name;
        uint8_t cutoff, resonance;  // the instrument's
        bool envelope;
        std::vector<std::pair<uint32_t, CellDesc>> cells;
        std::vector<int> on;          // filter.on after each tick
        int finalCutoff, finalResonance;
    } cases[] = {
        {"open", 127, 0, false, {{0, Note(C5, 1)}}, {0, 0}, 127, 0},
        {"the instrument's cutoff", 64 | kItFilterSet, 0, false, {{0, Note(C5, 1)}}, {1, 1}, 64, 0},
        {"the instrument's resonance", 64, 10 | kItFilterSet, false, {{0, Note(C5, 1)}}, {1, 1}, 127, 10},
        {"a filter envelope", 127, 0, true, {{0, Note(C5, 1)}}, {1, 1}, 127, 0},
        {"Zxx closes it", 127, 0, false, {{0, Note(C5, 1)}, {1, z('Z', 0x40)}}, {0, 1, 1}, 0x40, 0},
        {"opening leaves it on", 127, 0, false, {{0, Note(C5, 1)}, {1, z('Z', 0x40)}, {2, z('Z', 0x7F)}},
         {0, 1, 1}, 127, 0},
        {"a new note turns it off", 127, 0, false,
         {{0, Note(C5, 1)}, {1, z('Z', 0x40)}, {2, z('Z', 0x7F)}, {3, Note(E5, 1)}}, {0, 1, 1, 0}, 127, 0},
        {"the selected macro", 127, 0, false, {{0, Note(C5, 1)}, {1, z('S', 0xF1)}, {2, z('Z', 0x10)}},
         {0, 0, 1}, 127, 0x10},
        {"fixed macros are resolved", 127, 0, false, {{0, Note(C5, 1)}, {1, z('Z', 0x85)}, {2, z(kItCellSetCutoff, 9)}},
         {0, 0, 1}, 9, 0},
        {"and their resonance", 127, 0, false, {{0, z(kItCellSetResonance, 0x30, C5)}}, {1}, 127, 0x30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstrumentDesc instrument = Instrument();
        instrument.it.filterCutoff = c.cutoff;
        instrument.it.filterResonance = c.resonance;
        if (c.envelope) instrument.it.pitchEnvelope = Envelope({{0, 0}}, kItEnvelopeOn | kItEnvelopeFilter);
        SongDesc song = ItSong(Column(c.cells), {instrument});
        song.it->macroKinds[1] = kItMacroResonance;
        Player player(song);
        EXPECT_EQ(player.Run(uint32_t(c.on.size()), [](const ChannelState& ch) { return ch.filter.on; }), c.on);
        EXPECT_EQ(player.state.channels[0].filterCutoff, c.finalCutoff);
        EXPECT_EQ(player.state.channels[0].filterResonance, c.finalResonance);
    }
}

// The start, stop and reset messages set every channel's cutoff and
// resonance to 127 and 0, background voices' too, which the next note takes
// (its filter off again); the running filters go on with their coefficients,
// as a peer that follows IT plays them, but for one that a filter envelope
// moves.
TEST_F(ItVoices, FilterResetsWaitForTheNextNote) {
    // A fixed macro's cell, and Z10 through SF1.
    for (const CellDesc reset : {CellDesc{0, 0, 0, kItCellResetFilters, 0}, CellDesc{0, 0, 0, 'Z', 0x10}}) {
        SCOPED_TRACE(int(reset.effect));
        InstrumentDesc instrument = Instrument();
        instrument.it.newNoteAction = kNnaContinue;
        InstrumentDesc enveloped = instrument;
        enveloped.it.pitchEnvelope = Envelope({{32, 0}, {0, 8}}, kItEnvelopeOn | kItEnvelopeFilter);
        Rows rows(8, std::vector<CellDesc>(3));
        rows[0] = {{C5, 1, 0, 'Z', 0x20}, {C5, 1, 0, 'Z', 0x20}, {C5, 2, 0, 'Z', 0x20}};
        rows[1][0] = {E5, 1, 0, 'S', 0xF1};  // the first note plays on in the background
        rows[2][0] = reset;
        rows[4][1] = {C5, 1, 0, 0, 0};
        SongDesc song = ItSong(rows, {instrument, enveloped});
        song.it->macroKinds[1] = kItMacroReset;
        Player player(song);
        player.Tick();
        player.Tick();
        const VoiceFilter before = player.state.channels[1].filter;
        player.Tick();
        for (const ChannelState& channel : player.state.channels) {
            EXPECT_EQ(channel.filterCutoff, 127);
            EXPECT_EQ(channel.filterResonance, 0);
        }
        ASSERT_EQ(player.Background().size(), 1u);
        EXPECT_EQ(player.Background()[0]->filterCutoff, 127);
        const ChannelState& kept = player.Tick(1);
        EXPECT_TRUE(kept.filter.on);
        EXPECT_EQ(kept.filter.a, before.a) << "the running filter keeps its coefficients";
        EXPECT_EQ(kept.filter.b, before.b);
        EXPECT_EQ(player.state.channels[2].filterHeard & 0xFFFF, 127u * 256 * (20 + 32) / 64) << "the envelope moves it";
        EXPECT_FALSE(player.Tick(1).filter.on) << "the next note plays unfiltered";
    }
}

// The filter envelope scales the cutoff heard by its value + 32 over 64;
// a note with the filter on starts from a cleared history, while the old
// note's filter runs on in the background with its own.
TEST_F(ItVoices, TheFilterEnvelopeAndBackgroundVoices) {
    InstrumentDesc instrument = Instrument();
    instrument.it.filterCutoff = 100 | kItFilterSet;
    instrument.it.newNoteAction = kNnaContinue;
    instrument.it.pitchEnvelope =
        Envelope({{32, 0}, {-32, 2}, {0, 4}, {32, 8}}, kItEnvelopeOn | kItEnvelopeFilter);
    Player player(ItSong(Column({{0, Note(C5, 1)}, {5, Note(E5, 1)}}), {instrument}));
    const uint64_t step = player.Tick().increment;
    const std::vector<int> heard =
        player.Run(4, [](const ChannelState& ch) { return int(ch.filterHeard & 0xFFFF); });
    EXPECT_EQ(heard, (std::vector<int>{12800, 0, 6400, 12800}));
    EXPECT_EQ(player.state.channels[0].increment, step) << "the pitch stays";

    ChannelState& channel = player.state.channels[0];
    channel.filter.y1 = 1000;
    channel.filter.y2 = -1000;
    const ChannelState& renewed = player.Tick();
    EXPECT_TRUE(renewed.filter.on);
    EXPECT_EQ(renewed.filter.y1, 0);
    EXPECT_EQ(renewed.filter.y2, 0);
    EXPECT_EQ(renewed.filterHeard & 0xFFFF, 25600u);
    const std::vector<const ChannelState*> background = player.Background();
    ASSERT_EQ(background.size(), 1u);
    EXPECT_TRUE(background[0]->filter.on);
    EXPECT_EQ(background[0]->filter.y1, 1000);
    EXPECT_EQ(background[0]->filterHeard & 0xFFFF, 25600u * 40 / 64) << "its envelope goes on";
}

// An instrument number without a note starts nothing but brings the
// default volume of the remembered note's sample, the memory starting at
// C-0; the random variation repeats with its seed and changes with another.
TEST_F(ItVoices, NoteMemoryAndRandomVariation) {
    SampleDesc quiet = Ramp();
    quiet.defaultVolume = 20;
    InstrumentDesc lowKey = Instrument({Ramp(), quiet});
    lowKey.it.keySample[C0 - 1] = 2;
    Player lone(ItSong(Column({{0, Note(0, 1)}, {1, Note(E5, 1)}, {2, Note(0, 1)}}), {lowKey}));
    lone.state.channels[0].volume = 50;
    const std::vector<int> volumes = lone.Run(3, [](const ChannelState& ch) { return ch.active * 100 + ch.volume; });
    EXPECT_EQ(volumes, (std::vector<int>{20, 164, 164}));

    InstrumentDesc varied = Instrument();
    varied.it.randomVolume = 50;
    varied.it.randomPanning = 32;
    std::vector<std::pair<uint32_t, CellDesc>> cells;
    for (uint32_t row = 0; row != 16; ++row) cells.push_back({row, Note(C5, 1)});
    const auto swings = [&](uint32_t seed) {
        SongDesc song = ItSong(Column(cells), {varied});
        song.it->randomSeed = seed;
        Player player(song);
        return player.Run(16, [](const ChannelState& ch) { return ch.volumeSwing * 256 + ch.panningSwing; });
    };
    const std::vector<int> first = swings(1);
    EXPECT_EQ(swings(1), first);
    EXPECT_NE(swings(2), first);
    EXPECT_GT(std::count_if(first.begin(), first.end(), [](int v) { return v != 0; }), 8);
}

}  // namespace
}  // namespace vuq
