// The effect and volume-column commands, played through the tick engine on
// small songs made with the image writer, checked tick by tick.
//
// How the values are read: every song's row 0 gives each channel the
// instrument number alone. Later notes without an instrument byte then start
// the sample but leave the channel's instrument record null, so the voice
// update passes tickVolume, tickPanning and tickPeriod through unchanged and
// the values seen after ProcessTick are the ones the handlers left. (The
// volume starts at 0 then, since no sample default was taken; the songs set
// it with commands.) The few commands that need the record (key off, the
// envelope position, a note delay, which retriggers with the instrument
// number) are read through lasting fields that the voice update leaves alone.
//
// The mixer is not run: the harness clears startOffset before each tick, as
// the mixer does once it has taken a restart, so a 0 seen after a tick is a
// restart armed on that tick.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/effect_table.h"
#include "module/image_writer.h"
#include "support/command_trace.h"

namespace vuq {
namespace {

using Row = std::vector<CellDesc>;

CellDesc Cell(uint8_t note, uint8_t volume = 0, uint8_t effect = 0, uint8_t parameter = 0) {
    return CellDesc{.note = note, .instrument = 0, .volume = volume, .effect = effect, .parameter = parameter};
}
CellDesc Effect(uint8_t effect, uint8_t parameter, uint8_t volume = 0) { return Cell(0, volume, effect, parameter); }
CellDesc Volume(uint8_t volume) { return Cell(0, volume); }
CellDesc WithInstrument(CellDesc cell) {
    cell.instrument = 1;
    return cell;
}

struct SongOptions {
    uint8_t speed = 6;
    bool linear = true;
    int32_t minPeriod = -25803;
    int32_t maxPeriod = 32767;
    std::vector<uint8_t> orders{0};
    uint32_t restartOrder = 0;
    int16_t relativePitch = 0;
};

// One looped sample; patterns[0] gets the row 0 that hands out the
// instrument numbers, so the rows given start at row 1.
SongDesc MakeSongWithPatterns(std::vector<std::vector<Row>> patterns, SongOptions options = {}) {
    size_t channels = 1;
    for (const auto& pattern : patterns)
        for (const Row& row : pattern) channels = std::max(channels, row.size());
    patterns[0].insert(patterns[0].begin(), Row(channels, CellDesc{.instrument = 1}));

    SongDesc song;
    song.orders = options.orders;
    song.restartOrder = options.restartOrder;
    song.channelCount = uint32_t(channels);
    song.initialSpeed = options.speed;
    song.linearPeriods = options.linear;
    song.minPeriod = options.minPeriod;
    song.maxPeriod = options.maxPeriod;
    for (auto& rows : patterns) song.patterns.push_back(PatternDesc{.rows = std::move(rows), .rawRows = {}});
    InstrumentDesc instrument;
    SampleDesc sample;
    sample.values.assign(32, 0);
    for (size_t i = 0; i < sample.values.size(); ++i) sample.values[i] = int16_t(i * 4 - 64);
    sample.loop = LoopKind::Forward;
    sample.loopEnd = 32;
    sample.relativePitch = options.relativePitch;
    instrument.samples.push_back(sample);
    song.instruments.push_back(instrument);
    return song;
}

SongDesc MakeSong(std::vector<Row> rows, SongOptions options = {}) {
    return MakeSongWithPatterns({std::move(rows)}, std::move(options));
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

constexpr Probe kVibratoPosition = [](const SongState& s) -> int64_t { return s.channels[0].vibratoPosition; };
constexpr Probe kTremoloPosition = [](const SongState& s) -> int64_t { return s.channels[0].tremoloPosition; };
constexpr Probe kFadeVolume = [](const SongState& s) -> int64_t { return s.channels[0].fadeVolume; };
constexpr Probe kSync = [](const SongState& s) -> int64_t { return s.syncValue; };
// envelope point x 0x10000 + tick
constexpr Probe kVolumeEnvelope = [](const SongState& s) -> int64_t {
    return s.channels[0].volumeEnvelopePoint * 0x10000 + s.channels[0].volumeEnvelopeTick;
};

class CommandTrace : public testing::TestWithParam<TraceCase> {};

TEST_P(CommandTrace, ValuesTickByTick) {
    const TraceCase& c = GetParam();
    EXPECT_EQ(test::TraceValues(c.song, c.probe, c.firstRow, c.expected.size()), c.expected);
}

using test::CaseName;

// Linear periods: note 49 is 0, each semitone 256; note 48 is 256.
std::vector<TraceCase> PitchCases() {
    return {
        {"ArpeggioOnEveryTickAtSpeed6", MakeSong({{Cell(49, 0, 0x00, 0x37)}}), kTickPeriod,
         {0, -768, -1792, 0, -768, -1792}},
        {"ArpeggioStepRunsAcrossRows", MakeSong({{Cell(49, 0, 0x00, 0x37)}, {Effect(0x00, 0x37)}}, {.speed = 5}),
         kTickPeriod, {0, -768, -1792, 0, -768, /* row 2 */ -1792, 0, -768, -1792, 0}},
        // 6848 x 27554 >> 15 and 6848 x 21870 >> 15
        {"ArpeggioAmigaScalesBySemitoneRatio", MakeSong({{Cell(49, 0, 0x00, 0x37)}}, {.speed = 4, .linear = false}),
         kTickPeriod, {6848, 5758, 4570, 6848}},
        // An octave below note 1 the product of period and ratio no longer fits 32 bits.
        {"ArpeggioAmigaProductIn64Bits",
         MakeSong({{Cell(1, 0, 0x00, 0xC7)}}, {.speed = 3, .linear = false, .maxPeriod = 300000, .relativePitch = -3072}),
         kTickPeriod, {219136, 109568, 146255}},
        {"PortamentoUpMemoryAndSilentRowTick", MakeSong({{Cell(49, 0, 0x01, 0x02)}, {Effect(0x01, 0x00)}}, {.speed = 3}),
         kTickPeriod, {0, -32, -64, -64, -96, -128}},
        {"PortamentoDownClampsAtMaxPeriod", MakeSong({{Cell(49, 0, 0x02, 0x04)}}, {.speed = 4, .maxPeriod = 100}),
         kTickPeriod, {0, 64, 100, 100}},
        {"TonePortamentoStopsAtTarget",
         MakeSong({{Cell(49)}, {Cell(48, 0, 0x03, 0x05)}, {Effect(0x03, 0x00)}}, {.speed = 4}), kTickPeriod,
         {0, 80, 160, 240, 240, 256, 256, 256}, 2},
        // 0x05 slides the volume with its parameter and the pitch with the stored speed.
        {"TonePortamentoWithVolumeSlideKeepsSpeed",
         MakeSong({{Cell(49)}, {Cell(48, 0, 0x03, 0x05)}, {Effect(0x05, 0x10)}}, {.speed = 4}), kTickPeriod,
         {0, 80, 160, 240, 240, 256, 256, 256}, 2},
        {"TonePortamentoWithVolumeSlideSlidesVolume",
         MakeSong({{Cell(49)}, {Cell(48, 0, 0x03, 0x05)}, {Effect(0x05, 0x10)}}, {.speed = 4}), kTickVolume,
         {0, 1, 2, 3}, 3},
        {"TonePortamentoIgnoresPeriodBounds",
         MakeSong({{Cell(49)}, {Cell(48, 0, 0x03, 0x10)}}, {.speed = 3, .maxPeriod = 100}), kTickPeriod,
         {0, 256, 256}, 2},
        // Periods 0, -64, -128, -192, -256: the half-way -128 rounds to the larger period.
        {"GlissandoLinearRoundsToSemitone",
         MakeSong({{Cell(49, 0, 0x27, 0x01)}, {Cell(50, 0, 0x03, 0x04)}}, {.speed = 5}), kTickPeriod,
         {0, 0, 0, -256, -256}, 2},
        // The rounding is to the semitones of the playing sample, here 16 below note 49's.
        {"GlissandoLinearFollowsTheSamplePitch",
         MakeSong({{Cell(49, 0, 0x27, 0x01)}, {Cell(50, 0, 0x03, 0x04)}}, {.speed = 5, .relativePitch = 16}),
         kTickPeriod, {-16, -16, -16, -272, -272}, 2},
        // Notes 42 and 43 are 10260 and 9684; 9972 lies half-way and goes to the lower note.
        {"GlissandoAmigaPicksNearestNote",
         MakeSong({{Cell(42, 0, 0x27, 0x01)}, {Cell(43, 0, 0x03, 0x09)}}, {.speed = 5, .linear = false}), kTickPeriod,
         {10260, 10260, 10260, 9684, 9684}, 2},
        // Speed 60 moves the position 30 per non-row tick; depth 60 gives 7.5 x the sine, floored.
        {"VibratoOffsetsFollowSine", MakeSong({{Cell(49, 0, 0x04, 0xFF)}}, {.speed = 8}), kTickPeriod,
         {0, 0, 322, 480, 382, 90, -248, -458}},
        {"VibratoWithoutDepthLeavesPitch", MakeSong({{Cell(49, 0, 0x04, 0xF0)}}, {.speed = 4}), kTickPeriod,
         {0, 0, 0, 0}},
        {"VibratoPositionMovesHalfTheSpeed", MakeSong({{Cell(49, 0, 0x04, 0x10)}}), kVibratoPosition,
         {0, 2, 4, 6, 8, 10}},
        {"FineAndExtraFinePortamentoWithMemories",
         MakeSong({{Cell(49, 0, 0x25, 0x02)},
                   {Effect(0x25, 0x00)},
                   {Effect(0x26, 0x01)},
                   {Effect(0x21, 0x13)},
                   {Effect(0x21, 0x10)},
                   {Effect(0x21, 0x22)},
                   {Effect(0x21, 0x35)}},
                  {.speed = 1}),
         kTickPeriod, {-32, -64, -48, -60, -72, -64, -64}},
    };
}

std::vector<TraceCase> VolumeCases() {
    return {
        {"VolumeSlideUpNibbleWins",
         MakeSong({{Cell(49, 0x12, 0x0A, 0xF3)}, {Effect(0x0A, 0x00)}, {Effect(0x0A, 0x04)}}, {.speed = 4}),
         kTickVolume, {2, 17, 32, 47, 47, 62, 64, 64, 64, 60, 56, 52}},
        {"SetVolumeAndFineSlidesWithMemories",
         MakeSong({{Cell(49, 0, 0x0C, 0x20)},
                   {Effect(0x2E, 0x05)},
                   {Effect(0x2E, 0x00)},
                   {Effect(0x2F, 0x0A)},
                   {Effect(0x2F, 0x00)},
                   {Effect(0x2F, 0x30)},
                   {Effect(0x0C, 0x50)}},
                  {.speed = 1}),
         kTickVolume, {32, 37, 42, 32, 22, 0, 64}},
        // Depth 16 adds a quarter of the wave, floored; speed 32 moves the position 32 per tick.
        // 0x06 goes on with the vibrato's stored speed, depth and position.
        {"VibratoWithVolumeSlideSlidesVolume",
         MakeSong({{Cell(49, 0x30, 0x04, 0xFF)}, {Effect(0x06, 0x02)}}, {.speed = 4}), kTickVolume,
         {32, 30, 28, 26}, 2},
        {"VibratoWithVolumeSlideKeepsVibrating",
         MakeSong({{Cell(49, 0x30, 0x04, 0xFF)}, {Effect(0x06, 0x02)}}, {.speed = 4}), kTickPeriod,
         {382, 382, 90, -248}, 2},
        {"TremoloOffsetsFollowSine", MakeSong({{Cell(49, 0x38, 0x07, 0x84)}}, {.speed = 8}), kTickVolume,
         {40, 40, 51, 56, 51, 40, 28, 24}},
        {"TremoloPositionMovesTheWholeSpeed", MakeSong({{Cell(49, 0, 0x07, 0x10)}}), kTremoloPosition,
         {0, 4, 8, 12, 16, 20}},
        // On for counter values 0 to 2, off for 3 and 4; the row tick and the next see the same value.
        {"TremorCycle", MakeSong({{Cell(49, 0x50, 0x1D, 0x21)}}, {.speed = 8}), kTickVolume,
         {64, 64, 64, 64, 0, 0, 64, 64}},
        // A new tremor row without a note starts the cycle over, whatever the counter had reached.
        {"TremorRowRestartsTheCycle", MakeSong({{Cell(49, 0x50, 0x1D, 0x21)}, {Effect(0x1D, 0x21)}}, {.speed = 8}),
         kTickVolume, {64, 64, 64, 64, 0, 0, 64, 64}, 2},
        {"TremorWithoutSettingsMutes", MakeSong({{Cell(49, 0x50, 0x1D, 0x00)}}, {.speed = 4}), kTickVolume,
         {0, 0, 0, 0}},
        {"GlobalVolumeSetAndSlide",
         MakeSong({{Effect(0x10, 0x50)}, {Effect(0x10, 0x20)}, {Effect(0x11, 0x20)}, {Effect(0x11, 0x05)}},
                  {.speed = 3}),
         kGlobalVolume, {64, 64, 64, 32, 32, 32, 32, 34, 36, 36, 31, 26}},
    };
}

std::vector<TraceCase> PanningCases() {
    return {
        {"SetPanningByNibble", MakeSong({{Effect(0x2C, 0x08)}, {Effect(0x2C, 0x0F)}, {Effect(0x08, 0x40)}}, {.speed = 1}),
         kTickPanning, {0x88, 0xFF, 0x40}},
        {"PanningSlideLeftNibbleWins",
         MakeSong({{Effect(0x19, 0x2F)}, {Effect(0x19, 0x00)}, {Effect(0x19, 0x05)}}, {.speed = 3}), kTickPanning,
         {128, 126, 124, 124, 122, 120, 120, 125, 130}},
        {"PanningSlideClamps", MakeSong({{Effect(0x08, 0x03)}, {Effect(0x19, 0xF0)}}, {.speed = 3}), kTickPanning,
         {3, 3, 3, 3, 0, 0}},
    };
}

std::vector<TraceCase> FlowCases() {
    const std::vector<Row> emptyRows(8);
    return {
        {"SpeedFromParameterBelow0x20", MakeSong({{Effect(0x0F, 0x20)}, {Effect(0x0F, 0x00)}, {Effect(0x0F, 0x1F)}}, {.speed = 1}),
         kSpeed, {1, 1, 31}},
        {"TempoFromParameter0x20", MakeSong({{Effect(0x0F, 0x20)}, {Effect(0x0F, 0x00)}, {Effect(0x0F, 0x1F)}}, {.speed = 1}),
         kTempo, {32, 32, 32}},
        // The pattern has 64 rows, so row 64 lies beyond it: play goes on at its row 0.
        {"PatternBreakBeyondLastRow",
         MakeSongWithPatterns({{{Effect(0x0D, 0x64)}}, std::vector<Row>(64)}, {.speed = 1, .orders = {0, 1}}), kPosition,
         {0x001, 0x100, 0x101}},
        {"PatternBreakDigitsTakenAsTheyCome",
         MakeSongWithPatterns({{{Effect(0x0D, 0x1F)}}, std::vector<Row>(64)}, {.speed = 1, .orders = {0, 1}}), kPosition,
         {0x001, 0x119, 0x11A}},
        {"PatternBreakAtLastOrderGoesToRestart",
         MakeSongWithPatterns({{{Effect(0x0D, 0x00)}}, {{Effect(0x0D, 0x02)}, {}, {}, {}}},
                  {.speed = 1, .orders = {0, 1}, .restartOrder = 1}),
         kPosition, {0x001, 0x100, 0x102, 0x103, 0x100}},
        {"BreakThenJumpTakesJumpOrderRowZero",
         MakeSongWithPatterns({{{Effect(0x0D, 0x03), Effect(0x0B, 0x02)}}, emptyRows, emptyRows}, {.speed = 1, .orders = {0, 1, 2}}),
         kPosition, {0x001, 0x200}},
        {"JumpThenBreakTakesBreakRow",
         MakeSongWithPatterns({{{Effect(0x0B, 0x02), Effect(0x0D, 0x03)}}, emptyRows, emptyRows}, {.speed = 1, .orders = {0, 1, 2}}),
         kPosition, {0x001, 0x203}},
        {"LoopBackThenBreakStaysInOrder",
         MakeSongWithPatterns({{{Effect(0x2A, 0x00)}, {Effect(0x2A, 0x01), Effect(0x0D, 0x04)}, {}, {}, {}}, emptyRows},
                  {.speed = 1, .orders = {0, 1}}),
         kPosition, {0x001, 0x002, 0x004, 0x005, 0x100}},
        {"BreakThenLoopBackTakesLoopStart",
         MakeSongWithPatterns({{{{}, Effect(0x2A, 0x00)}, {Effect(0x0D, 0x04), Effect(0x2A, 0x01)}, {}, {}}, emptyRows},
                  {.speed = 1, .orders = {0, 1}}),
         kPosition, {0x001, 0x002, 0x001, 0x002, 0x104}},
        // Rows 4 to 8 three times; the second end, with no new start, repeats rows 9 and 10.
        {"PatternLoopWithSecondLoopEnd",
         MakeSong({{}, {}, {}, {Effect(0x2A, 0x00)}, {}, {}, {}, {Effect(0x2A, 0x02)}, {}, {Effect(0x2A, 0x01)}, {}},
                  {.speed = 1}),
         kPosition, {1, 2, 3, 4, 5, 6, 7, 8, 4, 5, 6, 7, 8, 4, 5, 6, 7, 8, 9, 10, 9, 10, 11}},
        // Delays of 3 and 1 in one row: the higher channel's 1 stands, the row lasts 2 x 2 ticks.
        {"PatternDelayHighestChannelWins", MakeSong({{Effect(0x32, 0x03), Effect(0x32, 0x01)}, {}}, {.speed = 2}),
         kPosition, {1, 1, 1, 1, 2}},
        {"SyncValueFromThreeCodes",
         MakeSong({{Effect(0x1C, 0x11)}, {Effect(0x20, 0x22)}, {Effect(0x33, 0x33)}, {}}, {.speed = 1}), kSync,
         {0x11, 0x22, 0x33, 0x33}},
    };
}

std::vector<TraceCase> NoteCases() {
    SongDesc envelopeSong = MakeSong({{WithInstrument(Cell(49, 0, 0x15, 0x20))}});
    envelopeSong.instruments[0].volumeEnvelope.points = {{4, 64}, {6, 32}, {0, 16}};
    return {
        {"MultiRetriggerInterval3AtSpeed12",
         MakeSong({{Cell(49, 0x30)}, {Effect(0x1B, 0x83)}}, {.speed = 12}), kRestart,
         {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, 2},
        {"MultiRetriggerInterval3KeepsVolumeInMode8",
         MakeSong({{Cell(49, 0x30)}, {Effect(0x1B, 0x83)}}, {.speed = 12}), kTickVolume,
         {32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32}, 2},
        {"MultiRetriggerEveryTickMode1", MakeSong({{Cell(49, 0x24)}, {Effect(0x1B, 0x10)}}, {.speed = 4}), kTickVolume,
         {19, 18, 17, 16}, 2},
        {"MultiRetriggerMode6IsFiveEighths", MakeSong({{Cell(49, 0x50)}, {Effect(0x1B, 0x60)}}, {.speed = 3}),
         kTickVolume, {40, 25, 15}, 2},
        {"MultiRetriggerMode15Doubles", MakeSong({{Cell(49, 0x38)}, {Effect(0x1B, 0xF0)}}, {.speed = 2}), kTickVolume,
         {64, 64}, 2},
        {"RetriggerOnMultiplesOfTheTick", MakeSong({{Cell(49)}, {Effect(0x2D, 0x03)}, {Effect(0x2D, 0x00)}}),
         kRestart, {1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, 2},
        {"NoteCutAtItsTick", MakeSong({{Cell(49, 0x30, 0x30, 0x02)}, {Cell(49, 0x30, 0x30, 0x04)}}, {.speed = 4}),
         kTickVolume, {32, 32, 0, 0, 32, 32, 32, 32}},
        // Note 37 is period 3072; the delayed note 49 keeps the volume set on the row tick.
        {"NoteDelayTriggersAtItsTick",
         MakeSong({{Cell(37, 0x30)}, {Cell(49, 0x20, 0x31, 0x02)}}, {.speed = 4}), kTickPeriod,
         {3072, 3072, 0, 0}, 2},
        {"NoteDelayKeepsRowVolume", MakeSong({{Cell(37, 0x30)}, {Cell(49, 0x20, 0x31, 0x02)}}, {.speed = 4}),
         kVolume, {16, 16, 16, 16}, 2},
        // Without a volume envelope the released key cuts the fade level.
        {"KeyOffAtItsTick", MakeSong({{WithInstrument(Cell(49))}, {Effect(0x14, 0x03)}}, {.speed = 5}), kFadeVolume,
         {0x8000, 0x8000, 0x8000, 0, 0}, 2},
        // Parameter 0 fires at tick 0 of the repetition that channel 1's delay adds.
        {"NoteCutFiresInPatternDelayRepetition",
         MakeSong({{Cell(49, 0x30)}, {Effect(0x30, 0x00), Effect(0x32, 0x01)}}, {.speed = 3}), kTickVolume,
         {32, 32, 32, 0, 0, 0}, 2},
        // 32 ticks walk past the envelope's 10: it rests on its last point.
        {"EnvelopePositionBeyondTheEnd", envelopeSong, kVolumeEnvelope, {0x20000, 0x20000}},
    };
}

std::vector<TraceCase> VolumeColumnCases() {
    return {
        {"SetVolumeBytes",
         MakeSong({{Cell(49, 0x4F)}, {Volume(0x10)}, {Volume(0x50)}, {Volume(0x3A)}, {Volume(0x5F)}, {Volume(0x05)}},
                  {.speed = 1}),
         kTickVolume, {63, 0, 64, 42, 64, 64}},
        // The slide goes on in rows without an entry; an entry without a volume byte ends it.
        {"VolumeSlideDownAcrossRows",
         MakeSong({{Cell(49, 0x6F, 0x0C, 0x40)}, {}, {Effect(0x0C, 0x20)}}, {.speed = 3}), kTickVolume,
         {64, 49, 34, 34, 19, 4, 32, 32, 32}},
        {"VolumeSlideByZero", MakeSong({{Cell(49, 0x60, 0x0C, 0x28)}}, {.speed = 3}), kTickVolume, {40, 40, 40}},
        // 0x60 overwrites the parameter that the slide before it left.
        {"VolumeSlideByZeroEndsAnEarlierSlide", MakeSong({{Cell(49, 0x72, 0x0C, 0x20)}, {Volume(0x60)}}, {.speed = 3}),
         kTickVolume, {32, 34, 36, 36, 36, 36}},
        {"VolumeSlidesOfBothColumnsAddUp", MakeSong({{Cell(49, 0x72, 0x0A, 0x20)}}, {.speed = 3}), kTickVolume,
         {0, 4, 8}},
        {"FineVolumeColumn",
         MakeSong({{Cell(49, 0x30)}, {Volume(0x93)}, {Volume(0x85)}, {Volume(0x80)}}, {.speed = 1}), kTickVolume,
         {32, 35, 30, 30}},
        {"SetPanningBytes", MakeSong({{Volume(0xC0)}, {Volume(0xC8)}, {Volume(0xCF)}}, {.speed = 1}), kTickPanning,
         {0, 0x88, 0xFF}},
        {"PanningSlidesClamp",
         MakeSong({{Cell(49, 0xEF, 0x08, 250)}, {Cell(0, 0xDF, 0x08, 10)}}, {.speed = 3}), kTickPanning,
         {250, 255, 255, 10, 0, 0}},
        // 0xF1 slides 256 per tick; 0xF0 keeps that speed for a new target.
        {"TonePortamentoTargetAndStoredSpeed",
         MakeSong({{Cell(49)}, {Cell(47, 0xF1)}, {Cell(45, 0xF0)}}, {.speed = 3}), kTickPeriod,
         {0, 256, 512, 512, 768, 1024}, 2},
        {"EffectVolumeWinsOverColumn", MakeSong({{Cell(49, 0x30, 0x0C, 0x10)}}, {.speed = 2}), kTickVolume, {16, 16}},
        {"ColumnVibratoAlone", MakeSong({{Cell(49, 0xAF)}, {Volume(0xBF)}}, {.speed = 8}), kTickPeriod,
         {0, 0, 322, 480, 382, 90, -248, -458}, 2},
        {"ColumnVibratoLosesToEffectTonePortamento",
         MakeSong({{Cell(49, 0xAF)}, {Effect(0x03, 0x01, 0xBF)}}, {.speed = 8}), kTickPeriod,
         {0, 0, 0, 0, 0, 0, 0, 0}, 2},
        {"TonePortamentoInBothColumnsSlidesTwice",
         MakeSong({{Cell(49)}, {Cell(45, 0xF1, 0x03, 0x10)}}, {.speed = 3}), kTickPeriod, {0, 512, 1024}, 2},
    };
}

INSTANTIATE_TEST_SUITE_P(Pitch, CommandTrace, testing::ValuesIn(PitchCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Volume, CommandTrace, testing::ValuesIn(VolumeCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Panning, CommandTrace, testing::ValuesIn(PanningCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Flow, CommandTrace, testing::ValuesIn(FlowCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Note, CommandTrace, testing::ValuesIn(NoteCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(VolumeColumn, CommandTrace, testing::ValuesIn(VolumeColumnCases()), CaseName);

// The walk of the envelope-position command inside an envelope, on a record
// of our own: the trace above cannot see it, since the voice update moves
// the envelope on in the same tick.
TEST(EnvelopePosition, WalksSegmentsOfBothEnvelopes) {
    InstrumentRecord instrument{};
    instrument.volumeEnvelope.lastPoint = 2;
    instrument.volumeEnvelope.points[0].ticks = 4;
    instrument.volumeEnvelope.points[1].ticks = 6;
    instrument.panningEnvelope.lastPoint = 1;
    instrument.panningEnvelope.points[0].ticks = 20;
    auto state = std::make_unique<SongState>();
    ChannelState& channel = state->channels[0];
    channel.instrument = &instrument;

    struct {
        uint8_t ticks;
        uint32_t volumePoint;
        uint16_t volumeTick;
        uint32_t panningPoint;
        uint16_t panningTick;
    } const cases[] = {
        {0, 0, 0, 0, 0}, {3, 0, 3, 0, 3}, {4, 1, 0, 0, 4}, {9, 1, 5, 0, 9}, {10, 2, 0, 0, 10}, {20, 2, 0, 1, 0},
    };
    for (const auto& c : cases) {
        state->cell.parameter = c.ticks;
        EffectTable[kEffectRowBase + 0x15](*state, channel);
        EXPECT_EQ(channel.volumeEnvelopePoint, c.volumePoint) << "ticks " << int(c.ticks);
        EXPECT_EQ(channel.volumeEnvelopeTick, c.volumeTick) << "ticks " << int(c.ticks);
        EXPECT_EQ(channel.panningEnvelopePoint, c.panningPoint) << "ticks " << int(c.ticks);
        EXPECT_EQ(channel.panningEnvelopeTick, c.panningTick) << "ticks " << int(c.ticks);
    }

    channel.instrument = nullptr;
    channel.volumeEnvelopePoint = 7;
    EffectTable[kEffectRowBase + 0x15](*state, channel);
    EXPECT_EQ(channel.volumeEnvelopePoint, 7u) << "a channel without a record keeps its envelope state";
}

}  // namespace
}  // namespace vuq
