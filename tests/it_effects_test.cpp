// IT's commands and volume column, played through the tick engine on small
// IT songs made with the image writer, checked tick by tick.
//
// The songs hold no notes unless a case needs a sounding one: the commands'
// lasting values (volume, channel volume, panning, period, global volume,
// tempo, the position) and the tick's working copies that the voice update
// leaves alone on a channel without a sample show what each command did.
// The period starts at 0, so a slide's period is its sum.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "module/image_writer.h"
#include "player/render_clock.h"
#include "support/command_trace.h"
#include "support/tick_player.h"

namespace vuq {
namespace {

using Row = std::vector<CellDesc>;

// A cell of IT's letter with its parameter, and IT's volume-column byte as
// IT writes it (the image stores it + 1).
CellDesc Fx(char letter, uint8_t parameter) {
    return CellDesc{.note = 0, .instrument = 0, .volume = 0, .effect = uint8_t(letter), .parameter = parameter};
}
CellDesc Col(uint8_t itByte) { return CellDesc{.note = 0, .instrument = 0, .volume = uint8_t(itByte + 1)}; }
CellDesc With(CellDesc cell, uint8_t itByte) {
    cell.volume = uint8_t(itByte + 1);
    return cell;
}
// The cell with a note (1..120, C-5 = 61) of instrument 1.
CellDesc Note(uint8_t note, CellDesc cell = {}) {
    cell.note = note;
    cell.instrument = 1;
    return cell;
}

// IT's volume-column bytes.
constexpr uint8_t kFineUp = 65, kFineDown = 75, kSlideUp = 85, kSlideDown = 95, kPitchDown = 105, kPanning = 128,
                  kPorta = 193;

struct ItOptions {
    uint8_t speed = 6;
    bool linear = true;
    bool oldEffects = false;
    bool compatibleGxx = false;
    std::vector<uint8_t> orders{0};
    bool instrumentMode = false;
    uint8_t newNoteAction = kNnaCut;
    uint32_t sampleLength = 64;
};

// One sample-mode IT song with a silent looped sample, the rows given as
// patterns[0] and any further patterns after it.
SongDesc ItPatterns(std::vector<std::vector<Row>> patterns, ItOptions options = {}) {
    size_t channels = 1;
    for (const auto& pattern : patterns)
        for (const Row& row : pattern) channels = std::max(channels, row.size());
    SongDesc song;
    song.orders = options.orders;
    song.channelCount = uint32_t(channels);
    song.initialSpeed = options.speed;
    song.linearPeriods = options.linear;
    song.it.emplace();
    song.it->itFlags = uint8_t(kItSongStereo | (options.oldEffects ? kItSongOldEffects : 0) |
                               (options.compatibleGxx ? kItSongCompatibleGxx : 0) |
                               (options.instrumentMode ? kItSongInstrumentMode : 0));
    for (auto& rows : patterns) song.patterns.push_back(PatternDesc{.rows = std::move(rows), .rawRows = {}});
    InstrumentDesc instrument;
    SampleDesc sample;
    sample.values.assign(options.sampleLength, 0);
    sample.loop = LoopKind::Forward;
    sample.loopEnd = options.sampleLength;
    sample.defaultPanning = 32;
    instrument.samples.push_back(sample);
    instrument.it.keySample.fill(1);
    instrument.it.newNoteAction = options.newNoteAction;
    song.instruments.push_back(instrument);
    return song;
}

SongDesc ItSong(std::vector<Row> rows, ItOptions options = {}) {
    return ItPatterns({std::move(rows)}, std::move(options));
}

using test::kGlobalVolume;
using test::kPosition;
using test::kRestart;
using test::kSpeed;
using test::kTempo;
using test::kTickPanning;
using test::kTickPeriod;
using test::kTickVolume;
using test::kVolume;
using test::Probe;
using test::TraceCase;

constexpr Probe kChannelVolume = [](const SongState& s) -> int64_t { return s.channels[0].channelVolume; };
constexpr Probe kPanningValue = [](const SongState& s) -> int64_t { return s.channels[0].panning; };
constexpr Probe kSurround = [](const SongState& s) -> int64_t { return s.channels[0].surround; };
constexpr Probe kPeriod = [](const SongState& s) -> int64_t { return s.channels[0].period; };
constexpr Probe kStartOffset = [](const SongState& s) -> int64_t { return s.channels[0].startOffset; };
constexpr Probe kActive = [](const SongState& s) -> int64_t { return s.channels[0].active; };
constexpr Probe kNewNoteAction = [](const SongState& s) -> int64_t { return s.channels[0].newNoteAction; };
constexpr Probe kEnvelopesPaused = [](const SongState& s) -> int64_t { return s.channels[0].envelopesPaused; };
// The background voices: how many sound, how many of those hold their key,
// how many fade, as 100 x sounding + 10 x held + fading.
constexpr Probe kBackground = [](const SongState& s) -> int64_t {
    int64_t value = 0;
    for (uint32_t i = 0; i != kBackgroundVoiceRoom; ++i) {
        if (!(s.backgroundMask >> i & 1)) continue;
        value += 100 + (s.backgroundVoices[i].keyHeld ? 10 : 0) + (s.backgroundVoices[i].fading ? 1 : 0);
    }
    return value;
};

// A build without IT's rules refuses IT images: nothing to test there.
class ItCommands : public testing::Test {
protected:
    void SetUp() override {
        if (!VUQ_IT) GTEST_SKIP() << "the player is built without Impulse Tracker songs";
    }
};

// The cases trace from the song's first tick, the row tick of row 0.
class ItCommandTrace : public testing::TestWithParam<TraceCase> {
protected:
    void SetUp() override {
        if (!VUQ_IT) GTEST_SKIP() << "the player is built without Impulse Tracker songs";
    }
};

TEST_P(ItCommandTrace, ValuesTickByTick) {
    const TraceCase& c = GetParam();
    EXPECT_EQ(test::TraceValues(c.song, c.probe, 0, c.expected.size()), c.expected);
}

using test::CaseName;

std::vector<TraceCase> VolumeColumnCases() {
    return {
        // a, b, c and d share one memory; D keeps its own.
        {"FineAndPlainSlidesShareTheirMemory",
         ItSong({{Col(32)},
                 {Col(kFineUp + 4)},
                 {Col(kFineUp)},
                 {Col(kSlideDown)},
                 {With(Fx('D', 0x20), kSlideUp)},
                 {With(Fx('D', 0x00), kFineDown)}},
                {.speed = 3}),
         kVolume,
         {32, 32, 32, 36, 36, 36, 40, 40, 40, 40, 36, 32, 32, 38, 44, 40, 42, 44}},
        {"SetVolumeAndPanning", ItSong({{Col(64)}, {Col(0)}, {Col(kPanning + 64)}, {Col(kPanning)}}, {.speed = 1}),
         kVolume, {64, 0, 0, 0}},
        {"PanningByte", ItSong({{Col(kPanning + 64)}, {Col(kPanning + 13)}, {Col(kPanning)}}, {.speed = 1}),
         kPanningValue, {64, 13, 0}},
        // e slides as E with 4 x its value and leaves that in E's memory.
        {"PitchSlideFourTimesItsValue", ItSong({{Col(kPitchDown + 2)}, {Fx('E', 0x00)}}, {.speed = 3}), kPeriod,
         {0, 128, 256, 256, 384, 512}},
        // A command lasts its own row: an empty row after c does not slide.
        {"CommandLastsItsRow", ItSong({{Col(10)}, {Col(kSlideUp + 3)}, {}}, {.speed = 3}), kVolume,
         {10, 10, 10, 10, 13, 16, 16, 16, 16}},
    };
}

std::vector<TraceCase> FineSlideCases() {
    return {
        // The effect column's fine slide acts again on each repetition of
        // the delayed row, the volume column's only once.
        {"EffectFineSlideRepeatsWithRowDelay",
         ItSong({{Col(32)}, {Fx('D', 0x2F), Fx('S', 0xE2)}, {Col(kFineUp + 2), Fx('S', 0xE2)}}, {.speed = 2}),
         kVolume, {32, 32, 34, 34, 36, 36, 38, 38, 40, 40, 40, 40, 40, 40}},
        // D0F and DF0 slide on the row tick too; pairs without 0 or F do nothing.
        {"VolumeSlideLayout",
         ItSong({{Col(40)},
                 {Fx('D', 0x0F)},
                 {Fx('D', 0xF0)},
                 {Fx('D', 0x23)},
                 {Fx('D', 0x3F)},
                 {Fx('D', 0xF2)},
                 {Fx('D', 0x00)}},
                {.speed = 3}),
         kVolume, {40, 40, 40, 25, 10, 0, 15, 30, 45, 45, 45, 45, 48, 48, 48, 46, 46, 46, 44, 44, 44}},
        {"ChannelVolumeSetAndSlide",
         ItSong({{Fx('M', 0x20)}, {Fx('M', 0x41)}, {Fx('N', 0x02)}, {Fx('N', 0x1F)}, {Fx('N', 0x00)}}, {.speed = 3}),
         kChannelVolume, {32, 32, 32, 32, 32, 32, 32, 30, 28, 29, 29, 29, 30, 30, 30}},
        // P's high nibble moves left.
        {"PanningSlideLayout", ItSong({{Fx('X', 0x80)}, {Fx('P', 0x20)}, {Fx('P', 0x0F)}, {Fx('P', 0x1F)}}, {.speed = 3}),
         kPanningValue, {32, 32, 32, 32, 30, 28, 43, 58, 64, 63, 63, 63}},
        {"GlobalVolumeSlideUpTo128", ItSong({{Fx('V', 0x7C)}, {Fx('W', 0x30)}, {Fx('W', 0xF1)}}, {.speed = 3}),
         kGlobalVolume, {124, 124, 124, 124, 127, 128, 127, 127, 127}},
        // EFx and EEx once on the row tick, x and x / 4 of E0x's tick.
        {"PitchSlidesFineAndExtraFine",
         ItSong({{Fx('F', 0x02)}, {Fx('F', 0xF2)}, {Fx('F', 0xE4)}, {Fx('E', 0x00)}, {Fx('E', 0xF1)}}, {.speed = 3}),
         kPeriod, {0, -32, -64, -96, -96, -96, -112, -112, -112, -96, -96, -96, -80, -80, -80}},
        // The same units on the Amiga period, which counts 1/256 of them:
        // the pitch they give is the voices' part.
        {"PitchSlidesAmigaUnits", ItSong({{Fx('E', 0x02)}, {Fx('E', 0xE4)}}, {.speed = 3, .linear = false}), kPeriod,
         {0, 32 * 256, 64 * 256, 80 * 256, 80 * 256, 80 * 256}},
    };
}

std::vector<TraceCase> MemoryOrderCases() {
    // The volume column fills the shared memories before E and F but after
    // G: E04 wins over e2, g1 over G10 (each pair slides twice), and E00
    // then takes what the last writer left.
    const std::vector<Row> rows = {
        {With(Fx('E', 0x04), kPitchDown + 2)}, {Fx('E', 0x00)}, {With(Fx('G', 0x10), kPorta + 1)}, {Fx('E', 0x00)}};
    return {
        {"DoubleSlideOrder", ItSong(rows, {.speed = 2}), kPeriod, {0, 192, 192, 256, 256, 224, 224, 240}},
        // Compatible Gxx: G and g keep their own memory; E00 goes on with E04.
        {"CompatibleGxxKeepsItsOwn", ItSong(rows, {.speed = 2, .compatibleGxx = true}), kPeriod,
         {0, 192, 192, 256, 256, 224, 224, 288}},
        // Without compatible Gxx, G00 slides at E's speed.
        {"PortamentoTakesPitchSlideMemory", ItSong({{Fx('F', 0x10)}, {Fx('G', 0x00)}}, {.speed = 2}), kPeriod,
         {0, -256, -256, 0}},
        {"PortamentoOwnMemoryUnderCompatibleGxx",
         ItSong({{Fx('F', 0x10)}, {Fx('G', 0x01)}, {Fx('F', 0x00)}, {Fx('G', 0x00)}}, {.speed = 2, .compatibleGxx = true}),
         kPeriod, {0, -256, -256, -240, -240, -496, -496, -480}},
    };
}

// K and L go on with H's and G's memories and slide the volume as D.
std::vector<TraceCase> CombinedCases() {
    const std::vector<Row> vibrato = {{With(Fx('H', 0x48), 32)}, {Fx('K', 0x02)}};
    const std::vector<Row> porta = {{Note(61)}, {Note(63, Fx('G', 0x04))}, {Fx('L', 0x01)}};
    return {
        {"VibratoGoesOnUnderK", ItSong(vibrato, {.speed = 4}), kTickPeriod, {-48, -80, -112, -128, -112, -80, -48, 0}},
        {"KSlidesTheVolume", ItSong(vibrato, {.speed = 4}), kVolume, {32, 32, 32, 32, 32, 30, 28, 26}},
        {"PortamentoGoesOnUnderL", ItSong(porta, {.speed = 4}), kPeriod,
         {0, 0, 0, 0, 0, -64, -128, -192, -192, -256, -320, -384}},
        {"LSlidesTheVolume", ItSong(porta, {.speed = 4}), kVolume, {64, 64, 64, 64, 64, 64, 64, 64, 64, 63, 62, 61}},
    };
}

std::vector<TraceCase> RowCases() {
    return {
        {"RowDelayFirstOfRowCounts", ItSong({{Fx('S', 0xE2), Fx('S', 0xE4)}, {}}, {.speed = 2}), kPosition,
         {0, 0, 0, 0, 0, 0, 1}},
        {"RowDelayZeroBlocksALaterOne", ItSong({{Fx('S', 0xE0), Fx('S', 0xE4)}, {}}, {.speed = 2}), kPosition,
         {0, 0, 1}},
        {"FineDelaysOfChannelsAddUp", ItSong({{Fx('S', 0x62), Fx('S', 0x63)}, {}}, {.speed = 2}), kPosition,
         {0, 0, 0, 0, 0, 0, 0, 1}},
        {"FineDelayLengthensEachRepetition", ItSong({{Fx('S', 0x61), Fx('S', 0xE1)}, {}}, {.speed = 2}), kPosition,
         {0, 0, 0, 0, 0, 0, 1}},
        {"S00RepeatsTheLastS", ItSong({{Fx('S', 0xE1)}, {Fx('S', 0x00)}, {}}, {.speed = 1}), kPosition,
         {0, 0, 1, 1, 2}},
        // Hexadecimal: C10 is row 16.
        {"BreakRowIsHexadecimal", ItPatterns({{{Fx('C', 0x10)}}, std::vector<Row>(20)}, {.speed = 1, .orders = {0, 1}}),
         kPosition, {0x000, 0x110, 0x111}},
        {"BreakBeforeJumpKeepsItsRow",
         ItPatterns({{{Fx('C', 0x03), Fx('B', 0x02)}}, std::vector<Row>(8), std::vector<Row>(8)},
                {.speed = 1, .orders = {0, 1, 2}}),
         kPosition, {0x000, 0x203}},
        // After a loop has run, its start moves behind its end.
        {"PatternLoopStartMovesPastItsEnd",
         ItSong({{Fx('S', 0xB0)}, {Fx('S', 0xB1)}, {}, {Fx('S', 0xB1)}, {}}, {.speed = 1}), kPosition,
         {0, 1, 0, 1, 2, 3, 2, 3, 4}},
        {"SpeedZeroIgnored", ItSong({{Fx('A', 0x03)}, {Fx('A', 0x00)}, {Fx('A', 0x30)}}, {.speed = 1}), kSpeed,
         {3, 3, 3, 3, 3, 3, 0x30}},
        // T slides clamp to 32..255 and T00 repeats the last slide.
        {"TempoAndSlides",
         ItSong({{Fx('T', 0x22)}, {Fx('T', 0x01)}, {Fx('T', 0x00)}, {Fx('T', 0xFE)}, {Fx('T', 0x1F)}}, {.speed = 3}),
         kTempo, {34, 34, 34, 34, 33, 32, 32, 32, 32, 254, 254, 254, 254, 255, 255}},
    };
}

std::vector<TraceCase> NoteTimingCases() {
    return {
        // SC0 cuts as SC1; a cut beyond the row never comes. The cut ends
        // the note: a volume without a note does not bring it back. (As a
        // peer that follows IT plays it.)
        {"NoteCutTicks",
         ItSong({{Note(61, Fx('S', 0xC2))}, {Col(32)}, {Note(61, Fx('S', 0xC0))}, {Note(61, Fx('S', 0xC5))}},
                {.speed = 4}),
         kActive, {1, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1}},
        // The held cell's volume byte acts at the delay's tick; SD0 as SD1;
        // a delay beyond the row drops it.
        {"NoteDelayHoldsTheVolumeColumn",
         ItSong({{Col(10)}, {With(Fx('S', 0xD2), 40)}, {With(Fx('S', 0xD0), 20)}, {With(Fx('S', 0xD4), 50)}, {}},
                {.speed = 4}),
         kVolume, {10, 10, 10, 10, 10, 10, 40, 40, 40, 20, 20, 20, 20, 20, 20, 20, 20}},
        // Every y ticks, the count running on across rows; a channel that
        // never restarted is due at once. x = 2 takes 2 each time, 6 five
        // eighths. (As rendered by a peer that follows IT.)
        {"RetriggerCountRunsAcrossRows", ItSong({{With(Fx('Q', 0x23), 32)}, {Fx('Q', 0x00)}, {Fx('Q', 0x00)}}, {.speed = 4}),
         kRestart, {1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0}},
        {"RetriggerVolumeSteps", ItSong({{With(Fx('Q', 0x23), 32)}, {Fx('Q', 0x00)}, {Fx('Q', 0x61)}}, {.speed = 4}),
         kVolume, {30, 30, 30, 28, 28, 28, 26, 26, 26, 16, 10, 6}},
        // x ticks on, y off; old effects x + 1 and y + 1.
        {"TremorOnAndOff", ItSong({{With(Fx('I', 0x21), 64)}, {Fx('I', 0x00)}}, {.speed = 4}), kTickVolume,
         {64, 64, 0, 64, 64, 0, 64, 64}},
        {"TremorOldEffects", ItSong({{With(Fx('I', 0x21), 64)}, {Fx('I', 0x00)}}, {.speed = 4, .oldEffects = true}),
         kTickVolume, {64, 64, 64, 0, 0, 64, 64, 64}},
    };
}

std::vector<TraceCase> GlobalVolumeCases() {
    return {
        // Values above 0x80 are ignored; V acts again on each repetition of
        // a delayed row, over the slide of another channel.
        {"SetOnRowTicksOnly",
         ItSong({{Fx('V', 0x40)}, {Fx('V', 0x80)}, {Fx('V', 0x81)}, {Fx('V', 0x20), Fx('S', 0xE1), Fx('W', 0x02)}},
                {.speed = 2}),
         kGlobalVolume, {64, 64, 128, 128, 128, 128, 32, 30, 32, 30}},
    };
}

std::vector<TraceCase> PitchCases() {
    return {
        // IT moves the position before reading and raises the pitch first, by
        // (wave x 4 x depth) / 64 of IT's period units (4 of ours), taken to
        // a multiple of 4 from 16 on in linear mode; U by a quarter of that.
        // (As rendered by a peer that follows IT: 18.75, 31.25, 43.75 and 50
        // cents for H48, and the same offsets on Amiga periods.)
        {"VibratoEveryTick", ItSong({{Fx('H', 0x48)}}, {.speed = 4}), kTickPeriod, {-48, -80, -112, -128}},
        // C-5 of an 8363 Hz sample is Amiga period 6848 (in 1/256).
        {"VibratoAmigaPeriods", ItSong({{Note(61, Fx('H', 0x48))}}, {.speed = 4, .linear = false}), kTickPeriod,
         {6800 * 256, 6760 * 256, 6732 * 256, 6720 * 256}},
        // The ramp falls from 64 (here from position 16: 56, 48, 40, 32);
        // the square is 64, then 0 from position 128.
        {"VibratoRampDown", ItSong({{Fx('S', 0x31)}, {Fx('H', 0x48)}}, {.speed = 4}), kTickPeriod,
         {0, 0, 0, 0, -112, -96, -80, -64}},
        {"VibratoSquare", ItSong({{Fx('S', 0x32)}, {Fx('H', 0x88)}}, {.speed = 4}), kTickPeriod,
         {0, 0, 0, 0, -128, -128, -128, 0}},
        {"FineVibrato", ItSong({{Fx('U', 0x48)}}, {.speed = 4}), kTickPeriod, {-12, -20, -28, -32}},
        // Old effects: twice as deep, the other way, moving on the other
        // ticks only; the row tick hears the last value again.
        {"VibratoOldEffects", ItSong({{Fx('H', 0x48)}, {Fx('H', 0x00)}}, {.speed = 4, .oldEffects = true}),
         kTickPeriod, {0, 96, 176, 224, 224, 256, 224, 176}},
        // h takes H's speed.
        {"ColumnVibratoTakesTheSpeed", ItSong({{Fx('H', 0x40)}, {Col(203 + 8)}}, {.speed = 4}), kTickPeriod,
         {0, 0, 0, 0, -112, -80, -48, 0}},
        // Read, then moved on every tick, half as deep as the other
        // trackers' (wave x 4 x depth / 128); old effects move it on the
        // later ticks only.
        {"TremoloEveryTick", ItSong({{With(Fx('R', 0x48), 32)}, {Fx('R', 0x00)}}, {.speed = 4}), kTickVolume,
         {32, 38, 43, 46, 48, 46, 43, 38}},
        {"TremoloOldEffects", ItSong({{With(Fx('R', 0x48), 32)}, {Fx('R', 0x00)}}, {.speed = 4, .oldEffects = true}),
         kTickVolume, {32, 32, 38, 43, 46, 46, 48, 46}},
        // S11 holds the portamento's pitch on whole notes of the playing
        // sample: semitones in linear mode, and in Amiga mode the note periods
        // of its rate (C-5, C#5 and D-5 of 8363 Hz: 6848, 6463.65, 6100.88 in 1/256).
        {"GlissandoLinear", ItSong({{Note(61, Fx('S', 0x11))}, {Note(63, Fx('G', 0x04))}}, {.speed = 4}), kTickPeriod,
         {0, 0, 0, 0, 0, 0, 0, -256}},
        {"GlissandoAmiga", ItSong({{Note(61, Fx('S', 0x11))}, {Note(63, Fx('G', 0x10))}}, {.speed = 4, .linear = false}),
         kTickPeriod, {1753088, 1753088, 1753088, 1753088, 1753088, 1654695, 1654695, 1561824}},
        // The step follows the tick within the row; J00 plays the last notes.
        {"ArpeggioByTick", ItSong({{Fx('J', 0x37)}, {Fx('J', 0x00)}}, {.speed = 4}), kTickPeriod,
         {0, -768, -1792, 0, 0, -768, -1792, 0}},
    };
}

std::vector<TraceCase> PanningCases() {
    return {
        {"SetPanningMapsOnto64", ItSong({{Fx('X', 0x00)}, {Fx('X', 0x80)}, {Fx('X', 0xFF)}, {Fx('S', 0x88)}, {Fx('S', 0x8F)}},
                                       {.speed = 1}),
         kPanningValue, {0, 32, 64, 34, 64}},
        // Read, then moved on: (wave x depth) / 32 on the panning, which
        // stays after the command until a panning command.
        {"PanbrelloHoldsItsOffset", ItSong({{Fx('X', 0x80)}, {Fx('Y', 0x48)}, {}, {Fx('X', 0x80)}}, {.speed = 4}),
         kTickPanning, {32, 32, 32, 32, 32, 33, 35, 36, 36, 36, 36, 36, 32, 32, 32, 32}},
        {"SurroundOnAndOffByPanning", ItSong({{Fx('S', 0x91)}, {Fx('S', 0x9E)}, {Fx('S', 0x90)}, {Fx('S', 0x91)}, {Fx('X', 0x80)}},
                                             {.speed = 1}),
         kSurround, {1, 1, 0, 1, 0}},
    };
}

std::vector<TraceCase> NoteCases() {
    const ItOptions longSample = {.speed = 1, .sampleLength = 70000};
    const ItOptions continueNotes = {.speed = 1, .instrumentMode = true, .newNoteAction = kNnaContinue};
    return {
        // xx x 256 plus SAx's x x 65536, with the cell's note alone; past
        // the sample's end the offset is ignored.
        {"SampleOffsetAndHighPart",
         ItSong({{Note(61, Fx('O', 0x02))},
                 {Note(61, Fx('O', 0x00))},
                 {Fx('S', 0xA1)},
                 {Note(61, Fx('O', 0x01))},
                 {Note(61, Fx('O', 0x80))},
                 {Fx('O', 0x10)}},
                longSample),
         kStartOffset, {512, 512, kNoRestart, 65792, 0, kNoRestart}},
        // The sample holds 64 values. Old effects play from its end, where
        // the mixer ends the note or, as here, the loop takes it back. (As a
        // peer that follows IT plays it.)
        {"OffsetPastTheEndIgnored", ItSong({{Note(61, Fx('O', 0x02))}}, {.speed = 1}), kStartOffset, {0}},
        {"OffsetPastTheEndWithOldEffects", ItSong({{Note(61, Fx('O', 0x02))}}, {.speed = 1, .oldEffects = true}),
         kStartOffset, {64}},
        {"NoteDelayStartsAtItsTick", ItSong({{Note(61, Fx('S', 0xD2))}, {}}, {.speed = 4}), kRestart, {0, 0, 1, 0, 0}},
        // The delayed note starts again in each repetition of a delayed row,
        // as a peer that follows IT plays it.
        {"NoteDelayInEachRepetition", ItSong({{Note(61, Fx('S', 0xD1)), Fx('S', 0xE1)}, {}}, {.speed = 3}), kRestart,
         {0, 1, 0, 0, 1, 0, 0}},
        {"NoteDelayBeyondTheRowDropsTheNote", ItSong({{Note(61, Fx('S', 0xD4))}, {}}, {.speed = 4}), kActive,
         {0, 0, 0, 0, 0}},
        // The note counts as a restart: the next comes y ticks after it.
        {"RetriggerCountsFromTheNote", ItSong({{Note(61, Fx('Q', 0x03))}, {Fx('Q', 0x00)}}, {.speed = 4}), kRestart,
         {1, 0, 0, 1, 0, 0, 1, 0}},
        {"NewNoteActionOfTheCurrentNote",
         ItSong({{Note(61)}, {Fx('S', 0x74)}, {Fx('S', 0x76)}, {Fx('S', 0x73)}, {Fx('S', 0x75)}, {Fx('S', 0x7D)}},
                {.speed = 1}),
         kNewNoteAction, {kNnaCut, kNnaContinue, kNnaNoteFade, kNnaCut, kNnaNoteOff, kNnaNoteOff}},
        {"EnvelopePauses",
         ItSong({{Note(61, Fx('S', 0x77))}, {Fx('S', 0x79)}, {Fx('S', 0x7B)}, {Fx('S', 0x78)}, {Fx('S', 0x7A)}, {Fx('S', 0x7C)}},
                {.speed = 1}),
         kEnvelopesPaused, {1, 3, 7, 6, 4, 0}},
        // S70 cuts the channel's background voices, S71 releases them (and,
        // without a volume envelope, fades them), S72 fades them.
        {"PastNoteCut", ItSong({{Note(61)}, {Note(63)}, {Fx('S', 0x70)}}, continueNotes), kBackground, {0, 110, 0}},
        {"PastNoteOff", ItSong({{Note(61)}, {Note(63)}, {Fx('S', 0x71)}}, continueNotes), kBackground, {0, 110, 101}},
        {"PastNoteFade", ItSong({{Note(61)}, {Note(63)}, {Fx('S', 0x72)}}, continueNotes), kBackground, {0, 110, 111}},
    };
}

INSTANTIATE_TEST_SUITE_P(VolumeColumn, ItCommandTrace, testing::ValuesIn(VolumeColumnCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(FineSlides, ItCommandTrace, testing::ValuesIn(FineSlideCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(MemoryOrder, ItCommandTrace, testing::ValuesIn(MemoryOrderCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Combined, ItCommandTrace, testing::ValuesIn(CombinedCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Rows, ItCommandTrace, testing::ValuesIn(RowCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(NoteTiming, ItCommandTrace, testing::ValuesIn(NoteTimingCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(GlobalVolume, ItCommandTrace, testing::ValuesIn(GlobalVolumeCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Pitch, ItCommandTrace, testing::ValuesIn(PitchCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Panning, ItCommandTrace, testing::ValuesIn(PanningCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Notes, ItCommandTrace, testing::ValuesIn(NoteCases()), CaseName);

// The random wave holds each value for the panbrello's speed in ticks.
TEST_F(ItCommands, PanbrelloRandomWaveHoldsEachValue) {
    test::TickPlayer player(ItSong({{Fx('X', 0x80)}, {Fx('S', 0x53)}, {Fx('Y', 0x3F)}}, {.speed = 12}));
    for (int tick = 0; tick != 24; ++tick) player.Tick();
    const std::vector<int> seen = player.Run(12, [](const ChannelState& channel) { return channel.tickPanning; });
    for (size_t i = 0; i != seen.size(); ++i) EXPECT_EQ(seen[i], seen[i - i % 3]) << "tick " << i;
    EXPECT_FALSE(seen[0] == seen[3] && seen[3] == seen[6] && seen[6] == seen[9]) << "the values change";
}

// Amiga slides move the exact period of the note, clock / frequency, by
// whole units: a D-7 of a 30000 Hz sample (period 106.295 in the units of
// the S3M tracker's clock, 14317456 Hz) after EF1, EE4 and FF8 plays at the
// clock over 110.295, 114.295 and 82.295, as a peer that follows IT renders
// it, within a hundredth of a cent.
TEST_F(ItCommands, AmigaSlidesMoveTheExactPeriod) {
    SongDesc desc =
        ItSong({{Note(87, Fx('E', 0xF1))}, {Fx('E', 0xE4)}, {Fx('F', 0xF8)}}, {.speed = 1, .linear = false});
    desc.instruments[0].samples[0].it.c5Speed = 30000;
    test::TickPlayer player(desc);
    const double period = 14317456.0 / (30000 * std::exp2(26 / 12.0));
    for (const double units : {4.0, 8.0, -24.0}) {
        SCOPED_TRACE(units);
        const double wanted = 14317456.0 / (period + units) / 44100 * 4294967296.0;
        EXPECT_NEAR(1200 * std::log2(double(player.Tick().increment) / wanted), 0, 0.01);
    }
}

// IT mixes whole frames a tick: at 44100 Hz and tempo 100 a tick lasts 1102
// frames, not the 1102.5 of the other formats, and at tempo 118 the fifth
// tick starts at frame 3736 rather than 3737.
TEST_F(ItCommands, TicksLastWholeFrames) {
    struct Case {
        uint8_t tempo;
        std::vector<uint32_t> starts;
    } cases[] = {
        {100, {0, 1102, 2204, 3306, 4408}},
        {118, {0, 934, 1868, 2802, 3736}},
        {125, {0, 882, 1764, 2646, 3528}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.tempo));
        SongDesc desc = ItSong(std::vector<Row>(64, Row{CellDesc{}}), {.speed = 1});
        desc.initialTempo = c.tempo;
        test::TickPlayer player(desc);
        std::vector<uint32_t> starts;
        MixFrame frame;
        for (uint32_t f = 0; starts.size() < c.starts.size(); ++f) {
            const uint32_t countdown = player.state.tickCountdown;
            RenderFrames(player.state, 1, &frame);
            if (player.state.tickCountdown > countdown) starts.push_back(f);
        }
        EXPECT_EQ(starts, c.starts);
    }
}

}  // namespace
}  // namespace vuq
