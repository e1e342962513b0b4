// XM import: fixtures from the tiny XM writer, checked field by field against
// the mapped song, plus pitch checks through the engine and refused files.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "converter/xm_import.h"
#include "module/image_format.h"
#include "engine/loader.h"
#include "module/validator.h"
#include "player/player_core.h"
#include "player/render_clock.h"
#include "support/xm_writer.h"
#include "mixer/mixer.h"

namespace vuq {
namespace {

using test::SimpleInstrument;
using test::WriteXm;
using test::XmCellFixture;
using test::XmEnvelopeFixture;
using test::XmInstrumentFixture;
using test::XmPatternFixture;
using test::XmSampleFixture;
using test::XmSongFixture;

// Builds small XM files in memory with WriteXm and checks what the importer makes of them. Mapped
// stops at the song description for field-by-field checks; StepAfterFirstRow goes on through the
// image, the loader and one rendered frame to the pitch the engine really plays; the refusal tests
// damage the bytes and look at the error. The importer has two sets of rules: default options
// follow the tracker's, and kPlain selects the written rules, under which some results differ,
// such as period limits, envelopes and entries that end volume-column commands.
constexpr XmOptions kPlain{false};

// Writes the fixture as a file and maps it, expecting no error. `warnings` is overwritten, not
// appended to, so a test can pass the same vector twice and see the second run alone. Leaving out
// the options means the tracker's rules.
SongDesc Mapped(const XmSongFixture& fixture, std::vector<std::string>* warnings = nullptr,
                const XmOptions& options = {}) {
    XmSong result = XmToSong(WriteXm(fixture), options);
    EXPECT_EQ(result.error, "");
    if (warnings) *warnings = result.warnings;
    return result.song;
}

// A song whose only pattern holds `cell` in row 0, channel 0.
XmSongFixture OneCell(XmCellFixture cell) {
    XmSongFixture fixture;
    fixture.patterns[0].cells = {{cell}};
    return fixture;
}

// A rising line whose frames all differ, so a shifted or swapped frame shows. 8-bit values run
// -100, -93, -86 and so on and fit a signed byte for the first 33 frames; 16-bit values start at
// -20000 in steps of 1000 and fit for 53. Tests that compare values stay below these lengths.
XmSampleFixture Ramp(size_t frames, bool is16Bit = false) {
    XmSampleFixture s;
    s.is16Bit = is16Bit;
    for (size_t i = 0; i < frames; ++i) s.values.push_back(int16_t(is16Bit ? int(i) * 1000 - 20000 : int(i) * 7 - 100));
    return s;
}

TEST(XmHeader, MapsSongSettings) {
    XmSongFixture fixture;
    fixture.orders = {1, 0, 1};
    fixture.restartPosition = 2;
    fixture.channelCount = 5;
    fixture.speed = 3;
    fixture.bpm = 150;
    // The order list names pattern 1, so the fixture gets a second pattern; otherwise the importer
    // would have to supply an empty one.
    fixture.patterns.resize(2);
    SongDesc song = Mapped(fixture);
    EXPECT_EQ(song.orders, (std::vector<uint8_t>{1, 0, 1}));
    EXPECT_EQ(song.restartOrder, 2u);
    EXPECT_EQ(song.channelCount, 5u);
    EXPECT_EQ(song.initialSpeed, 3);
    EXPECT_EQ(song.initialTempo, 150);
    EXPECT_TRUE(song.linearPeriods);
    EXPECT_FALSE(song.keepPanning);
    EXPECT_TRUE(song.deltaCoded);
    for (uint8_t p : song.initialPanning) EXPECT_EQ(p, 128);
}

// The restart position is checked against the list that is left after trimming, not against the
// stored length. In the third case restart 1 lies inside the stored three entries, but only one
// entry survives, so it falls back to 0. A 0xFF counts as padding at the end of the list only.
TEST(XmHeader, OrderListEdges) {
    struct Case {
        std::vector<uint8_t> orders;
        uint16_t restart;
        std::vector<uint8_t> expectedOrders;
        uint32_t expectedRestart;
    } cases[] = {
        {{0, 0}, 2, {0, 0}, 0},            // restart beyond the list
        {{}, 0, {0}, 0},                   // no orders: pattern 0 once
        {{0, 0xFF, 0xFF}, 1, {0}, 0},      // padding trimmed, restart then beyond
        {{0, 0xFF, 0}, 1, {0, 0xFF, 0}, 1},  // 0xFF inside the list names pattern 255
    };
    for (const Case& c : cases) {
        XmSongFixture fixture;
        fixture.orders = c.orders;
        fixture.restartPosition = c.restart;
        SongDesc song = Mapped(fixture);
        EXPECT_EQ(song.orders, c.expectedOrders);
        EXPECT_EQ(song.restartOrder, c.expectedRestart);
    }
}

// Out-of-range values move to the nearest limit. A tempo of 300 must become 255; cut to its low
// byte it would be 44. A speed of 0 becomes 1.
TEST(XmHeader, SpeedAndTempoKeptInTheTrackersRanges) {
    XmSongFixture fixture;
    fixture.speed = 0;
    fixture.bpm = 300;
    SongDesc song = Mapped(fixture);
    EXPECT_EQ(song.initialSpeed, 1);
    EXPECT_EQ(song.initialTempo, 255);
}

TEST(XmHeader, PeriodLimitsFollowTheTrackersSlideLimits) {
    // The tracker's 1..31999: linear 4 x (P - 4608), held to 32767 under the
    // written rules, whose step reaches no further; Amiga 4 x P.
    XmSongFixture fixture;
    // 4 * (1 - 4608) = -18428 and 4 * (31999 - 4608) = 109564.
    SongDesc linear = Mapped(fixture);
    EXPECT_EQ(linear.minPeriod, -18428);
    EXPECT_EQ(linear.maxPeriod, 109564);
    SongDesc plain = Mapped(fixture, nullptr, XmOptions{.trackerRules = false});
    EXPECT_EQ(plain.minPeriod, -18428);
    EXPECT_EQ(plain.maxPeriod, 32767);
    // Amiga periods have no offset: 4 * 1 = 4 and 4 * 31999 = 127996.
    fixture.linear = false;
    SongDesc amiga = Mapped(fixture);
    EXPECT_FALSE(amiga.linearPeriods);
    EXPECT_EQ(amiga.minPeriod, 4);
    EXPECT_EQ(amiga.maxPeriod, 127996);
}

TEST(XmPatterns, CellsCarryOverAndMissingPatternsAreEmpty) {
    XmSongFixture fixture;
    fixture.channelCount = 3;  // odd counts are fine
    fixture.orders = {0, 3};
    fixture.patterns[0].rows = 2;
    fixture.patterns[0].cells = {{{49, 1, 0x30, 0x0C, 0x20}, {}, {97, 0, 0, 0, 0}}, {{}, {1, 2, 0, 0x0A, 0x0F}}};
    // The cells name instruments 1 and 2, so the file has both, without samples.
    fixture.instruments.resize(2);
    SongDesc song = Mapped(fixture);
    // Order 3 names a pattern that the file lacks. The song must still have an entry for it, so
    // the list grows to four, and patterns 1 to 3 are filled with 64 empty rows each.
    ASSERT_EQ(song.patterns.size(), 4u);
    const PatternDesc& p = song.patterns[0];
    ASSERT_EQ(p.rows.size(), 2u);
    EXPECT_EQ(p.rows[0][0], (CellDesc{49, 1, 0x30, 0x0C, 0x20}));
    EXPECT_EQ(p.rows[0][1], CellDesc{});
    EXPECT_EQ(p.rows[0][2], (CellDesc{97, 0, 0, 0, 0}));
    EXPECT_EQ(p.rows[1][1], (CellDesc{1, 2, 0, 0x0A, 0x0F}));
    for (size_t missing = 1; missing < 4; ++missing) {
        EXPECT_EQ(song.patterns[missing].rows.size(), 64u);
        for (const auto& row : song.patterns[missing].rows)
            for (const CellDesc& cell : row) EXPECT_EQ(cell, CellDesc{});
    }
}

// A stored row count holds only if the pattern has data: the same 16 gives 16 rows with a note and
// 64 without. A count of 0 becomes 64, and 300 is held to 256.
TEST(XmPatterns, RowCounts) {
    struct Case {
        uint16_t stored;
        bool hasNote;
        size_t expected;
    } cases[] = {
        {16, true, 16},
        {16, false, 64},  // an empty pattern plays 64 rows in the tracker
        {0, false, 64},
        {300, true, 256},
        {1, true, 1},
    };
    for (const Case& c : cases) {
        XmSongFixture fixture;
        fixture.patterns[0].rows = c.stored;
        if (c.hasNote) fixture.patterns[0].cells = {{{49, 0, 0, 0, 0}}};
        SongDesc song = Mapped(fixture);
        EXPECT_EQ(song.patterns[0].rows.size(), c.expected) << "stored " << c.stored;
    }
}

// Full cells carry all five bytes without a leading mask byte. The values sit on both sides of the
// limits: note 98 and instrument 129 are one too high and become 0, while note 96 and instrument
// 128 pass. Clearing a bad note or instrument leaves the volume, effect and parameter of its cell
// alone.
TEST(XmPatterns, UnpackedCellsAndInvalidValues) {
    XmSongFixture fixture;
    fixture.channelCount = 2;
    fixture.patterns[0].rows = 1;
    fixture.patterns[0].fullCells = true;
    fixture.patterns[0].cells = {{{98, 129, 0x40, 0x01, 0x02}, {96, 128, 0, 0, 0}}};
    SongDesc song = Mapped(fixture);
    // Notes above key off and instruments above 128 are cleared.
    EXPECT_EQ(song.patterns[0].rows[0][0], (CellDesc{0, 0, 0x40, 0x01, 0x02}));
    EXPECT_EQ(song.patterns[0].rows[0][1], (CellDesc{96, 128, 0, 0, 0}));
    // Instrument 128 is named, so 128 instruments exist, all empty here.
    ASSERT_EQ(song.instruments.size(), 128u);
    EXPECT_TRUE(song.instruments[127].samples.empty());
}

// Before version 1.04 the instruments come ahead of the patterns and the sample data follows at
// the very end. Two instruments with samples of different length and width show that the data read
// last still reaches the right sample header.
TEST(XmPatterns, Version102Layout) {
    XmSongFixture fixture;
    fixture.version = 0x0102;
    fixture.patterns[0].rows = 8;
    fixture.patterns[0].cells = {{{49, 1, 0, 0, 0}}};
    fixture.instruments.push_back(SimpleInstrument(Ramp(10)));
    fixture.instruments.push_back(SimpleInstrument(Ramp(6, true)));
    SongDesc song = Mapped(fixture);
    EXPECT_EQ(song.patterns[0].rows.size(), 8u);
    EXPECT_EQ(song.patterns[0].rows[0][0], (CellDesc{49, 1, 0, 0, 0}));
    ASSERT_EQ(song.instruments.size(), 2u);
    EXPECT_EQ(song.instruments[0].samples[0].values, Ramp(10).values);
    EXPECT_EQ(song.instruments[1].samples[0].values, Ramp(6, true).values);
    EXPECT_TRUE(song.instruments[1].samples[0].is16Bit);
}

// One command as stored in the file and what must become of it. `effect` and `mappedParameter`
// count only when `kept` is set, `warning` only when it is not.
struct EffectCase {
    uint8_t type, parameter;
    bool kept;
    uint8_t effect, mappedParameter;
    const char* warning;  // expected warning when dropped
};

TEST(XmEffects, CodesAndDroppedCommands) {
    // An extended command moves its high nibble into the effect number, 0x24 plus the nibble, and
    // keeps the low nibble as parameter: 0x63 becomes effect 0x2A with parameter 3. EC0 is the
    // exception and turns into a set volume of 0. Type 0x24 in a file is refused because no XM
    // command has that number, although the importer writes effect 0x24 itself to end a
    // volume-column command.
    const EffectCase cases[] = {
        {0x00, 0x37, true, 0x00, 0x37, ""},
        {0x01, 0x10, true, 0x01, 0x10, ""},
        {0x03, 0x00, true, 0x03, 0x00, ""},
        {0x0F, 0x1F, true, 0x0F, 0x1F, ""},
        {0x0F, 0x7D, true, 0x0F, 0x7D, ""},
        {0x14, 0x03, true, 0x14, 0x03, ""},
        {0x1C, 0x42, true, 0x1C, 0x42, ""},  // sync marks stay
        {0x20, 0x43, true, 0x20, 0x43, ""},
        {0x21, 0x15, true, 0x21, 0x15, ""},
        {0x21, 0x23, true, 0x21, 0x23, ""},
        {0x0E, 0x12, true, 0x25, 0x02, ""},
        {0x0E, 0x63, true, 0x2A, 0x03, ""},
        {0x0E, 0x88, true, 0x2C, 0x08, ""},
        {0x0E, 0xD2, true, 0x31, 0x02, ""},
        {0x0E, 0xF7, true, 0x33, 0x07, ""},
        {0x0E, 0xC0, true, 0x0C, 0x00, ""},  // EC0 cuts on the row tick
        {0x0E, 0x53, false, 0, 0,
         "dropped E5x (set finetune) where no fine portamento gives its pitch: Amiga frequencies, a cell without "
         "note and instrument, or a step finer than 1/16 semitone"},
        {0x0E, 0x01, false, 0, 0, "dropped E0x (Amiga filter): it does nothing in XM songs"},
        {0x0F, 0x00, false, 0, 0, "dropped F00 (stop the song): the player does not stop songs"},
        {0x21, 0x91, false, 0, 0, "dropped X commands other than X1y and X2y: they do nothing in XM songs"},
        {0x12, 0x11, false, 0, 0, "dropped effect I: not a command of XM songs"},
        {0x22, 0x11, false, 0, 0, "dropped effect Y: not a command of XM songs"},
        {0x23, 0x01, false, 0, 0, "dropped effect Z: not a command of XM songs"},
        {0x24, 0x01, false, 0, 0, "dropped effect type 0x24: not a command of XM songs"},
    };
    for (const EffectCase& c : cases) {
        std::vector<std::string> warnings;
        // The note gives the cell something to lose: if dropping a command cleared the whole cell,
        // the comparison with note 49 would fail.
        SongDesc song = Mapped(OneCell({49, 0, 0, c.type, c.parameter}), &warnings);
        const CellDesc& cell = song.patterns[0].rows[0][0];
        SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " parameter " << int(c.parameter));
        if (c.kept) {
            EXPECT_EQ(cell.effect, c.effect);
            EXPECT_EQ(cell.parameter, c.mappedParameter);
            EXPECT_TRUE(warnings.empty());
        } else {
            // The note stays; the command goes, parameter and all.
            EXPECT_EQ(cell, (CellDesc{49, 0, 0, 0, 0}));
            EXPECT_EQ(warnings,
                      std::vector<std::string>{c.warning + std::string(" (first at order 0, row 0, channel 1)")});
        }
    }
}

TEST(XmEffects, FinetuneAndColumnPortamento) {
    // E5x becomes a fine portamento from the sample's finetune to x * 16 - 128.
    XmSampleFixture sample = Ramp(16);
    // A finetune unit is 1/128 semitone, so eight units make one sixteenth, the step of the fine
    // portamento. With 16 in the sample, parameter A asks for 10 * 16 - 128 = 32, which is 16
    // units or two steps up; 7 asks for -16, 32 units or four steps down; 9 asks for exactly 16.
    sample.finetune = 16;
    XmSongFixture fixture;
    fixture.patterns[0].cells = {{{49, 1, 0, 0x0E, 0x5A}}, {{49, 1, 0, 0x0E, 0x57}}, {{49, 1, 0xF2, 0x03, 0x40}},
                                 {{49, 1, 0, 0x0E, 0x59}}};
    fixture.instruments = {SimpleInstrument(sample)};
    std::vector<std::string> warnings;
    const SongDesc song = Mapped(fixture, &warnings);
    const auto& rows = song.patterns[0].rows;
    EXPECT_EQ(rows[0][0], (CellDesc{49, 1, 0, 0x25, 2}));  // 32 - 16: two sixteenths up
    EXPECT_EQ(rows[1][0], (CellDesc{49, 1, 0, 0x26, 4}));  // -16 - 16: four sixteenths down
    EXPECT_EQ(rows[2][0], (CellDesc{49, 1, 0xF2, 0x03, 0}));  // only the column's speed counts
    EXPECT_EQ(rows[3][0], (CellDesc{49, 1, 0, 0, 0}));  // the sample's own finetune: nothing to do
    EXPECT_TRUE(warnings.empty());

    // With Amiga frequencies no portamento stands in for E5x. Several rows hold the command, but
    // warnings are kept per kind, so one is left.
    fixture.linear = false;
    Mapped(fixture, &warnings);
    EXPECT_EQ(warnings.size(), 1u);
}

TEST(XmEffects, WarningsNameTheFirstPlaceTheSongPlays) {
    XmSongFixture fixture;
    fixture.channelCount = 3;
    fixture.orders = {1, 0};
    fixture.patterns.resize(3);
    fixture.patterns[0].cells = {{{0, 0, 0, 0x12, 1}}};
    fixture.patterns[1].cells = {{}, {}, {}, {{}, {}, {0, 0, 0, 0x12, 1}}};
    fixture.patterns[2].cells = {{{0, 0, 0, 0x13, 1}}};
    std::vector<std::string> warnings;
    Mapped(fixture, &warnings);
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "dropped effect I: not a command of XM songs (first at order 0, row 3, channel 3)",
                            "dropped effect J: not a command of XM songs (first at pattern 2, row 0, channel 1)"}));
}

// The pitch that counts includes the sample's relative note. Note 30 lowered by 12 is 18 and still
// above C-1, which is note 13; note 24 becomes 12 and is too low. Its cell names no instrument, so
// the importer has to remember instrument 1 from row 0 to notice.
TEST(XmEffects, NotesBelowC1AreNamed) {
    XmSampleFixture sample = Ramp(16);
    sample.relativeNote = -12;
    XmSongFixture fixture;
    fixture.patterns[0].cells = {{{30, 1, 0, 0, 0}}, {}, {{24, 0, 0, 0, 0}}};
    fixture.instruments = {SimpleInstrument(sample)};
    std::vector<std::string> warnings;
    Mapped(fixture, &warnings);
    EXPECT_EQ(warnings, (std::vector<std::string>{"notes below C-1 play up to 3 semitones flat: the player's pitch "
                                                  "steps are too coarse there (first at order 0, row 2, channel 1)"}));
}

// Four cells lose their command, but three of them are E5x without note and instrument, so two
// kinds and two warnings remain.
TEST(XmEffects, OneWarningPerKind) {
    XmSongFixture fixture;
    fixture.channelCount = 2;
    fixture.patterns[0].cells = {{{0, 0, 0, 0x0E, 0x51}, {0, 0, 0, 0x0E, 0x5F}}, {{0, 0, 0, 0x22, 1}, {0, 0, 0, 0x0E, 0x52}}};
    std::vector<std::string> warnings;
    Mapped(fixture, &warnings);
    EXPECT_EQ(warnings.size(), 2u);
}

TEST(XmVolumeColumn, BytesCarryOver) {
    const std::pair<uint8_t, uint8_t> cases[] = {
        {0x05, 0x00},  // meaningless bytes below 0x10 are dropped
        {0x10, 0x10}, {0x50, 0x50}, {0x55, 0x55}, {0x65, 0x65}, {0x7F, 0x7F}, {0x83, 0x83},
        {0x9A, 0x9A}, {0xA4, 0xA4}, {0xB2, 0xB2}, {0xC8, 0xC8}, {0xD3, 0xD3}, {0xE0, 0xE0},
        {0xF0, 0xF0}, {0xFF, 0xFF},
        {0xD0, 0xC0},  // the tracker's slide left by 0 sets the panning to 0
    };
    for (auto [stored, expected] : cases) {
        SongDesc song = Mapped(OneCell({0, 0, stored, 0, 0}));
        EXPECT_EQ(song.patterns[0].rows[0][0].volume, expected) << "volume byte " << int(stored);
    }
}

TEST(XmVolumeColumn, TickingCommandsEndWithTheirRow) {
    // The tracker applies a volume-column slide on its own row only. For the
    // written rules the row after it gets an entry that closes the command;
    // under the tracker's rules the player ends it by itself.
    XmSongFixture fixture;
    fixture.channelCount = 2;
    fixture.patterns[0].rows = 4;
    fixture.patterns[0].cells = {{{0, 0, 0x65, 0, 0}, {0, 0, 0x1F, 0, 0}}, {}, {{0, 0, 0xB3, 0, 0}}, {}};
    // Under the tracker's rules the image needs no closing entry, so row 1 stays as empty as in
    // the file.
    EXPECT_EQ(Mapped(fixture).patterns[0].rows[1][0], CellDesc{});
    // The same fixture under the written rules. Only empty cells that follow a ticking command get
    // the entry: rows 1 and 3 of channel 0. Row 2 brings its own volume command, and the cells
    // that hold the slides keep their contents.
    SongDesc song = Mapped(fixture, nullptr, kPlain);
    const auto& rows = song.patterns[0].rows;
    EXPECT_EQ(rows[1][0], (CellDesc{0, 0, 0, 0x24, 0}));
    EXPECT_EQ(rows[1][1], CellDesc{});  // setting the volume does not tick
    EXPECT_EQ(rows[2][0], (CellDesc{0, 0, 0xB3, 0, 0}));
    EXPECT_EQ(rows[3][0], (CellDesc{0, 0, 0, 0x24, 0}));
    EXPECT_EQ(rows[0][0], (CellDesc{0, 0, 0x65, 0, 0}));
}

TEST(XmVolumeColumn, JumpsIntoEmptyRowsEndTheCommandToo) {
    // For the written rules: a break into a later row and a loop back onto
    // an empty row enter rows that file order does not reach from the slide.
    XmSongFixture fixture;
    fixture.orders = {0, 1};
    fixture.patterns.resize(2);
    fixture.patterns[0].rows = 4;
    // The slide and the break share row 0. Parameter 0x02 sends play to row 2 of the next order,
    // so the slide would run on there, not just in the row below.
    fixture.patterns[0].cells = {{{0, 0, 0x65, 0x0D, 0x02}}};
    fixture.patterns[1].rows = 4;
    // Row 3 slides and loops back in the same cell. The loop start in row 1 is skipped when the
    // break enters at row 2, which is why row 0, the default start, has to be covered as well.
    fixture.patterns[1].cells = {{}, {{0, 0, 0, 0x0E, 0x60}}, {}, {{0, 0, 0x61, 0x0E, 0x61}}};
    const SongDesc song = Mapped(fixture, nullptr, kPlain);
    const CellDesc reset{0, 0, 0, 0x24, 0};
    EXPECT_EQ(song.patterns[1].rows[2][0], reset);  // the break's target
    EXPECT_EQ(song.patterns[1].rows[0][0], reset);  // reached by the end of pattern 0 and the loop's default start
    // The loop start's own command stays in place: the closing entry goes into empty cells and
    // never replaces an effect.
    EXPECT_EQ(song.patterns[1].rows[1][0], (CellDesc{0, 0, 0, 0x2A, 0}));
    EXPECT_EQ(song.patterns[0].rows[2][0], reset);
    EXPECT_EQ(song.patterns[0].rows[3][0], CellDesc{});  // empty, but no way in while a command runs
}

// An envelope as stored and as mapped. `in` holds pairs of absolute tick and value, while `points`
// holds the ticks from each point to the next. Of the flags, 0x01 is on, 0x02 sustain and 0x04
// loop. A count of 0xFF goes with cases that use just the listed points. In the result, 255 as
// sustain or loop end means there is none.
struct EnvelopeCase {
    const char* name;
    std::vector<std::array<uint16_t, 2>> in;
    uint8_t count, sustainIn, loopStartIn, loopEndIn, flags;
    std::vector<EnvelopeDesc::Point> points;
    uint8_t sustain, loopStart, loopEnd;
    bool tracker = false;  // mapped for the tracker's rules, which jump on arriving at the loop end
};

// The sizes are compared first, so the loop can index both lists with one counter.
bool SamePoints(const std::vector<EnvelopeDesc::Point>& a, const std::vector<EnvelopeDesc::Point>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].ticks != b[i].ticks || a[i].value != b[i].value) return false;
    return true;
}

std::string PointsText(const std::vector<EnvelopeDesc::Point>& points) {
    std::ostringstream text;
    for (auto p : points) text << '(' << p.ticks << ',' << p.value << ')';
    return text.str();
}

// Times become distances: points at 0, 4 and 20 give 4, 16 and 0 ticks. Under the written rules a
// loop needs care, since the engine holds when the loop end is the last point and runs past it
// when its segment lasts one tick. So the points behind the loop go, the loop end gets 2 ticks,
// and a copy of its value closes the list. A sustain point on the loop end, or outside the points
// that are left, is dropped. The tracker's rules change none of this.
TEST(XmEnvelopes, VolumeEnvelopeMapping) {
    // Without a tag the case is mapped for the written rules.
    static const std::vector<EnvelopeCase> cases = {
        {"off", {{0, 64}, {10, 0}}, 0xFF, 0, 0, 0, 0x00, {}, 255, 0, 255},
        {"on with no points", {}, 0xFF, 0, 0, 0, 0x01, {}, 255, 0, 255},
        {"sustain", {{0, 64}, {4, 32}, {20, 0}}, 0xFF, 1, 0, 0, 0x03, {{4, 64}, {16, 32}, {0, 0}}, 1, 0, 255},
        {"sustain and loop",
         {{0, 0}, {2, 40}, {4, 20}, {6, 64}, {10, 0}}, 0xFF, 1, 1, 3, 0x07,
         {{2, 0}, {2, 40}, {2, 20}, {2, 64}, {0, 64}},
         1, 1, 3},
        {"loop ending on the last point",
         {{0, 10}, {3, 50}, {5, 20}}, 0xFF, 0, 1, 2, 0x05,
         {{3, 10}, {2, 50}, {2, 20}, {0, 20}},
         255, 1, 2},
        {"one-tick loop-end segment lasts two",
         {{0, 10}, {3, 50}, {5, 20}, {6, 0}}, 0xFF, 0, 0, 2, 0x05,
         {{3, 10}, {2, 50}, {2, 20}, {0, 20}},
         255, 0, 2},
        {"sustain on the loop end is dropped",
         {{0, 10}, {3, 50}, {5, 20}, {9, 0}}, 0xFF, 2, 0, 2, 0x07,
         {{3, 10}, {2, 50}, {2, 20}, {0, 20}},
         255, 0, 2},
        {"loop end before loop start", {{0, 10}, {3, 50}, {5, 20}}, 0xFF, 0, 2, 1, 0x05, {{3, 10}, {2, 50}, {0, 20}}, 255, 0, 255},
        {"loop end beyond the points", {{0, 10}, {3, 50}}, 0xFF, 0, 0, 5, 0x05, {{3, 10}, {0, 50}}, 255, 0, 255},
        {"sustain beyond the points", {{0, 10}, {3, 50}}, 0xFF, 4, 0, 0, 0x03, {{3, 10}, {0, 50}}, 255, 0, 255},
        {"x going back holds there", {{0, 10}, {3, 50}, {2, 20}, {9, 0}}, 0xFF, 3, 0, 0, 0x03, {{3, 10}, {0, 50}}, 255, 0, 255},
        {"values clamped", {{0, 99}, {3, 50}}, 0xFF, 0, 0, 0, 0x01, {{3, 64}, {0, 50}}, 255, 0, 255},
        {"single point", {{0, 40}}, 0xFF, 0, 0, 0, 0x01, {{1, 40}, {0, 40}}, 255, 0, 255},
        {"count above 12 clamped",
         {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 9}, {10, 10}, {11, 11}}, 20, 0, 0, 0, 0x01,
         {{1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {1, 7}, {1, 8}, {1, 9}, {1, 10}, {0, 11}},
         255, 0, 255},
        // The tracker's rules keep the envelope as the file has it.
        {"tracker: sustain and loop, points after the loop kept",
         {{0, 0}, {2, 40}, {4, 20}, {6, 64}, {10, 0}}, 0xFF, 1, 1, 3, 0x07,
         {{2, 0}, {2, 40}, {2, 20}, {4, 64}, {0, 0}},
         1, 1, 3, true},
        {"tracker: loop ending on the last point",
         {{0, 10}, {3, 50}, {5, 20}}, 0xFF, 0, 1, 2, 0x05,
         {{3, 10}, {2, 50}, {0, 20}},
         255, 1, 2, true},
        {"tracker: sustain on and after the loop end kept",
         {{0, 10}, {3, 50}, {5, 20}, {9, 0}}, 0xFF, 3, 0, 2, 0x07,
         {{3, 10}, {2, 50}, {4, 20}, {0, 0}},
         3, 0, 2, true},
        {"tracker: loop ending on point 12",
         {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 9}, {10, 10}, {11, 11}}, 12, 0, 3, 11,
         0x05,
         {{1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {1, 7}, {1, 8}, {1, 9}, {1, 10}, {0, 11}},
         255, 3, 11, true},
    };
    for (const EnvelopeCase& c : cases) {
        XmInstrumentFixture instrument = SimpleInstrument(Ramp(4));
        instrument.volumeEnvelope = {c.in, c.count, c.sustainIn, c.loopStartIn, c.loopEndIn, c.flags};
        XmSongFixture fixture;
        fixture.instruments = {instrument};
        SongDesc song = Mapped(fixture, nullptr, c.tracker ? XmOptions{} : kPlain);
        const EnvelopeDesc& e = song.instruments[0].volumeEnvelope;
        EXPECT_TRUE(SamePoints(e.points, c.points)) << c.name << ": " << PointsText(e.points);
        EXPECT_EQ(e.sustainPoint, c.sustain) << c.name;
        // Without a loop the loop start means nothing, so it is compared only when a loop end is
        // expected.
        if (c.loopEnd != 255) {
            EXPECT_EQ(e.loopStart, c.loopStart) << c.name;
        }
        EXPECT_EQ(e.loopEnd, c.loopEnd) << c.name;
    }
}

// The written rules stop panning values at 63; the tracker's keep 64 (its
// own render: a centred panning moved by 64 wraps to 0).
TEST(XmEnvelopes, PanningValuesStopAt63UnderTheWrittenRules) {
    XmInstrumentFixture instrument = SimpleInstrument(Ramp(4));
    instrument.panningEnvelope = {{{0, 64}, {8, 0}}, 0xFF, 0, 0, 0, 0x01};
    XmSongFixture fixture;
    fixture.instruments = {instrument};
    for (bool tracker : {false, true}) {
        SCOPED_TRACE(tracker ? "tracker" : "written");
        SongDesc song = Mapped(fixture, nullptr, XmOptions{tracker});
        // Only the stored value differs between the two rule sets; the 8 ticks to the next point
        // are the same.
        EXPECT_TRUE(SamePoints(song.instruments[0].panningEnvelope.points, {{8, uint16_t(tracker ? 64 : 63)}, {0, 0}}));
        EXPECT_TRUE(song.instruments[0].volumeEnvelope.points.empty());
    }
}

// A switched-off envelope keeps its points, sustain and loop under the
// tracker's rules, marked off; the written rules drop it.
TEST(XmEnvelopes, SwitchedOffEnvelopesKeepTheirPointsForTheTrackersRules) {
    XmInstrumentFixture instrument = SimpleInstrument(Ramp(4));
    // Flags 0x02 and 0x04 ask for sustain and loop, but the 0x01 that switches the envelope on is
    // missing.
    instrument.volumeEnvelope = {{{0, 64}, {8, 32}, {16, 0}}, 0xFF, 1, 0, 1, 0x02 | 0x04};
    XmSongFixture fixture;
    fixture.instruments = {instrument};
    for (bool tracker : {false, true}) {
        SCOPED_TRACE(tracker ? "tracker" : "written");
        const EnvelopeDesc envelope = Mapped(fixture, nullptr, XmOptions{tracker}).instruments[0].volumeEnvelope;
        // The written rules leave nothing to compare, so this pass ends here. The checks below
        // would otherwise look for points in an empty envelope.
        if (!tracker) {
            EXPECT_TRUE(envelope.points.empty());
            continue;
        }
        // Points at 0, 8 and 16 become two distances of 8 and a final 0, exactly as for an
        // envelope that is on. switchedOff alone tells the two apart.
        EXPECT_TRUE(SamePoints(envelope.points, {{8, 64}, {8, 32}, {0, 0}}));
        EXPECT_TRUE(envelope.switchedOff);
        EXPECT_EQ(envelope.sustainPoint, 1);
        EXPECT_EQ(envelope.loopEnd, 1);
    }
}

// The waveform numbers are not the file's: 1, 2 and 3 become 2, 3 and 1. The unknown type 7 falls
// back to sine rather than being masked to 3, which would give a ramp. The same case holds the
// other values to their limits: sweep 200 to 127, depth 40 to 15 and rate 99 to 63.
TEST(XmInstruments, VibratoFadeoutAndClamps) {
    struct Case {
        uint8_t type, sweep, depth, rate;
        uint8_t waveform, mappedSweep, mappedDepth, mappedRate;
    } cases[] = {
        {0, 10, 8, 40, 0, 10, 8, 40},   // sine
        {1, 0, 15, 63, 2, 0, 15, 63},   // square
        {2, 0, 1, 1, 3, 0, 1, 1},       // ramp down: the period rises, our falling ramp
        {3, 0, 1, 1, 1, 0, 1, 1},       // ramp up
        {7, 200, 40, 99, 0, 127, 15, 63},
    };
    for (const Case& c : cases) {
        XmInstrumentFixture instrument = SimpleInstrument(Ramp(4));
        instrument.vibratoType = c.type;
        instrument.vibratoSweep = c.sweep;
        instrument.vibratoDepth = c.depth;
        instrument.vibratoRate = c.rate;
        instrument.fadeout = 349;
        XmSongFixture fixture;
        fixture.instruments = {instrument};
        SongDesc song = Mapped(fixture);
    const InstrumentDesc& in = song.instruments[0];
        EXPECT_EQ(in.autoVibratoWaveform, c.waveform) << "type " << int(c.type);
        EXPECT_EQ(in.autoVibratoSweep, c.mappedSweep);
        EXPECT_EQ(in.autoVibratoDepth, c.mappedDepth);
        EXPECT_EQ(in.autoVibratoRate, c.mappedRate);
        EXPECT_EQ(in.fadeout, 349);
    }
}

// No note names sample 1, so it is left out and sample 2 moves up to index 1, with the note map
// following. The lengths 4, 5 and 6 tell which samples stayed. A note that named a missing sample
// must still point past the end of the shortened list; if it were renumbered to 0 or 1 it would
// start to sound.
TEST(XmInstruments, NoteMapKeepsOnlySamplesItNames) {
    XmInstrumentFixture instrument;
    instrument.samples = {Ramp(4), Ramp(5), Ramp(6)};
    instrument.noteSample.fill(2);
    instrument.noteSample[0] = 0;
    instrument.noteSample[1] = 7;  // beyond the samples: silent
    XmSongFixture fixture;
    fixture.instruments = {instrument};
    SongDesc song = Mapped(fixture);
    const InstrumentDesc& in = song.instruments[0];
    ASSERT_EQ(in.samples.size(), 2u);
    EXPECT_EQ(in.samples[0].values.size(), 4u);
    EXPECT_EQ(in.samples[1].values.size(), 6u);
    EXPECT_EQ(in.noteSample[0], 0);
    EXPECT_GE(in.noteSample[1], in.samples.size());
    EXPECT_EQ(in.noteSample[2], 1);
    EXPECT_EQ(in.noteSample[95], 1);
}

struct SampleCase {
    const char* name;
    XmSampleFixture in;
    LoopKind loop;
    uint32_t loopStart, loopEnd;
};

// Loop bounds are in frames for both widths, and the end is one past the last looped frame: start
// 4 with length 10 gives 14. A loop that reaches beyond the sample is shortened, 15 + 30 = 45 to
// 20, while one that starts past the end or has no length is removed. With both type bits set,
// ping-pong wins.
TEST(XmSamples, LoopsAndValues) {
    // Takes the sample by value, so each case gets its own copy with a loop added.
    auto with = [](XmSampleFixture s, uint8_t type, uint32_t start, uint32_t length) {
        s.loopType = type;
        s.loopStart = start;
        s.loopLength = length;
        return s;
    };
    const std::vector<SampleCase> cases = {
        {"8-bit forward", with(Ramp(20), 1, 4, 10), LoopKind::Forward, 4, 14},
        {"16-bit forward", with(Ramp(20, true), 1, 3, 5), LoopKind::Forward, 3, 8},
        {"8-bit ping-pong", with(Ramp(20), 2, 0, 20), LoopKind::PingPong, 0, 20},
        {"16-bit ping-pong", with(Ramp(20, true), 2, 10, 2), LoopKind::PingPong, 10, 12},
        {"both loop bits: ping-pong", with(Ramp(20), 3, 1, 2), LoopKind::PingPong, 1, 3},
        {"loop length 0: no loop", with(Ramp(20), 1, 5, 0), LoopKind::None, 0, 0},
        {"loop clipped to the sample", with(Ramp(20), 1, 15, 30), LoopKind::Forward, 15, 20},
        {"loop starting past the end: none", with(Ramp(20), 1, 25, 3), LoopKind::None, 0, 0},
    };
    for (const SampleCase& c : cases) {
        XmSongFixture fixture;
        fixture.instruments = {SimpleInstrument(c.in)};
        SongDesc song = Mapped(fixture);
        const SampleDesc& s = song.instruments[0].samples.at(0);
        EXPECT_EQ(s.values, c.in.values) << c.name;
        EXPECT_EQ(s.is16Bit, c.in.is16Bit) << c.name;
        EXPECT_EQ(s.loop, c.loop) << c.name;
        // For a sample without a loop the table's zeros are only fillers, so the bounds are left
        // unchecked.
        if (c.loop != LoopKind::None) {
            EXPECT_EQ(s.loopStart, c.loopStart) << c.name;
            EXPECT_EQ(s.loopEnd, c.loopEnd) << c.name;
        }
    }
}

// The deltas are summed sixteen bytes at a time: every length around those
// blocks, with values over the whole range so that the sums wrap.
TEST(XmSamples, ValuesOfEveryLengthAroundTheDecodersBlocks) {
    // A fixed seed makes the values the same on every run, so a failing length can be repeated.
    std::mt19937 random(26);
    for (const bool is16Bit : {false, true}) {
        // Forty frames are 40 bytes at 8 bits and 80 at 16, so the lengths cover data shorter than
        // a block, exact multiples of one, and several blocks with a rest.
        for (size_t frames = 1; frames <= 40; ++frames) {
            XmSampleFixture sample;
            sample.is16Bit = is16Bit;
            for (size_t i = 0; i < frames; ++i)
                sample.values.push_back(is16Bit ? int16_t(random()) : int16_t(int8_t(random())));
            XmSongFixture fixture;
            fixture.instruments = {SimpleInstrument(sample)};
            EXPECT_EQ(Mapped(fixture).instruments[0].samples.at(0).values, sample.values)
                << (is16Bit ? "16-bit, " : "8-bit, ") << frames << " frames";
        }
    }
}

// A semitone is 256 units and a finetune step is 2. Relative note -1 with finetune 127 gives -256
// + 254 = -2 in a plain image; the tracker's rules first cut 127 / 8 to 15 sixteenths, so -256 +
// 240 = -16. Rounding goes down for negative values too: finetune -1 is a whole sixteenth lower,
// -16. Relative notes are held to -48 and 71, and the default volume of 80 to 64.
TEST(XmSamples, VolumePanningAndRelativePitch) {
    // Under the tracker's rules the finetune is its whole sixteenths of a
    // semitone, rounded down; a plain image keeps every 1/128.
    struct Case {
        int8_t relativeNote, finetune;
        int16_t relativePitch, plainPitch;
    } cases[] = {{0, 0, 0, 0},          {12, 0, 3072, 3072},   {-1, 127, -16, -2}, {2, -128, 256, 256},
                 {0, 7, 0, 14},         {0, -1, -16, -2},      {0, 8, 16, 16},     {0, -9, -32, -18},
                 {-60, 0, -48 * 256, -48 * 256}, {90, 0, 71 * 256, 71 * 256}};
    for (bool trackerRules : {true, false}) {
        for (const Case& c : cases) {
            XmSampleFixture sample = Ramp(4);
            sample.relativeNote = c.relativeNote;
            sample.finetune = c.finetune;
            sample.volume = 80;
            sample.panning = 33;
            XmSongFixture fixture;
            fixture.instruments = {SimpleInstrument(sample)};
            SongDesc song = Mapped(fixture, nullptr, XmOptions{.trackerRules = trackerRules});
            const SampleDesc& s = song.instruments[0].samples[0];
            EXPECT_EQ(s.relativePitch, trackerRules ? c.relativePitch : c.plainPitch)
                << int(c.relativeNote) << " " << int(c.finetune) << (trackerRules ? "" : " plain");
            EXPECT_EQ(s.defaultVolume, 64);
            EXPECT_EQ(s.defaultPanning, 33);
        }
    }
}

TEST(XmSamples, AdpcmAndStereoData) {
    // Each nibble picks a delta from the 16-byte table and the deltas add up. The bytes 0x21, 0x53
    // and 0x04 give nibbles 1, 2, 3, 5 and 4, so deltas 1, 2, 3, -2 and -1 and the values 1, 3, 6,
    // 4 and 3. The length of 5 counts frames, so the last high nibble is not used.
    XmSampleFixture adpcm;
    adpcm.reserved = 0xAD;
    adpcm.rawLength = 5;
    adpcm.rawData = {0, 1, 2, 3, 0xFF, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // delta table
                     0x21, 0x53, 0x04};                                       // low nibble first
    // The six bytes are three deltas for the left side and then three for the right, whose sum
    // starts again from 0. The importer stores the mean of both: (10 + 30) / 2 = 20, then 25 and
    // 31.
    XmSampleFixture stereo;
    stereo.extraType = 0x20;
    stereo.rawLength = 6;
    stereo.rawData = {10, 10, 10, 30, 0, 2};  // left 10, 20, 30; right 30, 30, 32
    XmSongFixture fixture;
    fixture.instruments = {SimpleInstrument(adpcm), SimpleInstrument(stereo)};
    SongDesc song = Mapped(fixture);
    EXPECT_EQ(song.instruments[0].samples[0].values, (std::vector<int16_t>{1, 3, 6, 4, 3}));
    EXPECT_EQ(song.instruments[1].samples[0].values, (std::vector<int16_t>{20, 25, 31}));
}

// The engine's step for channel 0 after the first row of a converted song,
// in 1/1024 element.
double StepAfterFirstRow(const XmSongFixture& fixture) {
    XmImport converted = ConvertXm(WriteXm(fixture));
    EXPECT_EQ(converted.error, "");
    // A refused song has no image to load. The step of 0 then fails the caller's comparison
    // instead of ending in the loader.
    if (converted.image.empty()) return 0;
    static SongState state;
    // The state is static and shared by all calls, so it is cleared before each load; otherwise
    // channel values of the previous song would carry into this one.
    state = SongState{};
    EXPECT_EQ(LoadModule(state, converted.image.data()), 1u);
    StartSong(state, 0);
    static MixFrame scratch[16];
    // One frame is enough: it starts the first tick, which reads row 0 and sets the increment.
    // Dividing by 2^22 undoes the shift that the voice update applies to a step.
    RenderFrames(state, 1, scratch);
    return double(state.channels[0].increment) / (1 << 22);
}

// Note 49 without offsets is n = 48, so 8363 Hz and a step of 8363 * 1024 / 44100, about 194.2.
// The finetunes are all multiples of 8, which the tracker's rules keep exactly, so their rounding
// to sixteenths does not disturb the comparison. Below a step of about 133 the 2 units are the
// wider tolerance.
TEST(XmPitch, NotesPlayAtTheTrackersFrequencies) {
    struct Case {
        uint8_t note;
        int8_t relativeNote, finetune;
    } cases[] = {{49, 0, 0}, {49, 12, 0}, {37, 0, 64}, {61, -5, -96}, {25, 3, 120}, {73, 0, 0}};
    for (bool linear : {true, false}) {
        for (const Case& c : cases) {
            XmSampleFixture sample = Ramp(200);
            sample.relativeNote = c.relativeNote;
            sample.finetune = c.finetune;
            XmSongFixture fixture = OneCell({c.note, 1, 0, 0, 0});
            fixture.linear = linear;
            fixture.instruments = {SimpleInstrument(sample)};
            // The tracker plays note n (0 = C-0) at 8363 Hz x 2^((n - 48) / 12 + f / 1536).
            int n = c.note - 1 + c.relativeNote;
            double hertz = 8363.0 * std::pow(2.0, (n - 48) / 12.0 + c.finetune / 1536.0);
            double expectedStep = hertz * 1024.0 / 44100.0;
            // Steps are even and truncated: within 1.5% or 2 units.
            double tolerance = std::max(2.0, expectedStep * 0.015);
            EXPECT_NEAR(StepAfterFirstRow(fixture), expectedStep, tolerance)
                << (linear ? "linear" : "Amiga") << " note " << int(c.note) << " relative " << int(c.relativeNote)
                << " finetune " << int(c.finetune);
        }
    }
}

// A dropped command is a warning and not an error: the image must still be made and pass the
// validator.
TEST(XmConvert, ImagePassesTheChecksAndWarningsCarryOver) {
    XmSongFixture fixture = OneCell({49, 1, 0x40, 0x0E, 0x55});
    fixture.linear = false;  // no fine portamento stands in for E5x
    fixture.instruments = {SimpleInstrument(Ramp(64, true))};
    XmImport converted = ConvertXm(WriteXm(fixture));
    ASSERT_EQ(converted.error, "");
    ASSERT_FALSE(converted.image.empty());
    EXPECT_EQ(ValidateModule(converted.image.data(), converted.image.size()), "");
    EXPECT_EQ(converted.warnings.size(), 1u);
}

TEST(XmConvert, ProbeTellsXmFiles) {
    std::vector<uint8_t> xm = WriteXm(XmSongFixture{});
    EXPECT_TRUE(IsXmFile(xm));
    // The identification text is 17 bytes long, so 16 bytes are one too few even though all of
    // them match.
    EXPECT_FALSE(IsXmFile(std::span(xm).first(16)));
    // Byte 9 is the M of "Module"; the comparison depends on case.
    xm[9] = 'm';
    EXPECT_FALSE(IsXmFile(xm));
    EXPECT_FALSE(IsXmFile({}));
}

// A song with a pattern with data and one instrument with a 10-byte sample.
std::vector<uint8_t> RefusalBase() {
    XmSongFixture fixture = OneCell({49, 1, 0, 0, 0});
    fixture.instruments = {SimpleInstrument(Ramp(10))};
    return WriteXm(fixture);
}

TEST(XmRefused, MalformedFilesSayWhatIsWrong) {
    const std::vector<uint8_t> base = RefusalBase();
    // Pattern 0 starts at 336: 9 header bytes, then its packed data (D at 343).
    const size_t patternData = 336 + 9;
    // The packed size is stored low byte first. Reading it from the file keeps the later offsets
    // right if the writer packs the cell differently.
    const size_t packedSize = base[343] | (base[344] << 8);
    const size_t instrument = patternData + packedSize;
    // Takes the bytes by value, so `base` stays whole for the other cases.
    auto set16 = [](std::vector<uint8_t> b, size_t at, uint16_t v) {
        b[at] = uint8_t(v);
        b[at + 1] = uint8_t(v >> 8);
        return b;
    };
    auto cut = [&](size_t size) { return std::vector<uint8_t>(base.begin(), base.begin() + long(size)); };
    // Each damage has one cause, and the number in the message follows from the cut: 336 - 200 =
    // 136 bytes missing before the first pattern, 345 - 340 = 5 in the pattern header, 263 - 100 =
    // 163 in the instrument header, and 40 - 20 = 20 in the sample header. The messages count
    // instruments from 1, but patterns, rows, samples and, in this error, channels from 0.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string error;
    } cases[] = {
        {"empty", {}, "the header ends 60 bytes past the end of the file"},
        {"cut in the header", cut(50), "the header ends 10 bytes past the end of the file"},
        {"not XM", [&] { auto b = base; b[0] = 'X'; return b; }(),
         "not an XM file (it does not begin with \"Extended Module: \")"},
        {"version", set16(base, 58, 0x0105), "format version 1.05 is not one of 1.02 to 1.04"},
        {"old version", set16(base, 58, 0x0101), "format version 1.01 is not one of 1.02 to 1.04"},
        {"no channels", set16(base, 68, 0), "the song has no channels"},
        {"33 channels", set16(base, 68, 33), "the song has 33 channels; 32 at most can be played"},
        {"257 patterns", set16(base, 70, 257), "the song has 257 patterns; an XM file holds 256 at most"},
        {"header size", [&] { auto b = base; b[60] = 19; b[61] = 0; return b; }(), "header size 19 is below 20"},
        {"cut in the order list", cut(200), "the first pattern starts 136 bytes past the end of the file"},
        {"cut in a pattern header", cut(340), "pattern 0: the pattern header ends 5 bytes past the end of the file"},
        {"cut in packed data", cut(patternData + 2),
         "pattern 0: packed data ends " + std::to_string(packedSize - 2) + " bytes past the end of the file"},
        {"packed data cut inside a cell", set16(base, 343, 2),
         "pattern 0: packed data ends inside row 0, channel 0"},
        {"cut in sample data", cut(base.size() - 7),
         "instrument 1: sample 0 ends 7 bytes past the end of the file"},
        {"cut in sample headers", cut(instrument + 263 + 20),
         "instrument 1: the header of sample 0 ends 20 bytes past the end of the file"},
        {"cut in the header of an instrument with samples", cut(instrument + 100),
         "instrument 1: the instrument header ends 163 bytes past the end of the file"},
    };
    for (const Case& c : cases) {
        XmImport result = ConvertXm(c.bytes);
        EXPECT_EQ(result.error, c.error) << c.name;
        // An error and an image exclude each other, so a caller can go by either one.
        EXPECT_TRUE(result.image.empty()) << c.name;
    }
}

// An instrument without samples is less strict than one with them, whose cut header is refused in
// the test above. The song keeps the three instruments its header announces, the first complete
// and the others empty, and a warning tells where the file ended.
TEST(XmRefused, FileEndingInsideAnEmptyInstrumentKeepsWhatWasRead) {
    XmSongFixture fixture = OneCell({49, 1, 0, 0, 0});
    fixture.instruments = {SimpleInstrument(Ramp(10)), XmInstrumentFixture{}, XmInstrumentFixture{}};
    std::vector<uint8_t> bytes = WriteXm(fixture);
    // An empty instrument takes 33 bytes here. Removing them drops the third, and 10 more leave
    // the second with only 23 of its bytes.
    bytes.resize(bytes.size() - 33 - 10);  // the last one gone, the middle one cut
    XmSong result = XmToSong(bytes);
    ASSERT_EQ(result.error, "");
    EXPECT_EQ(result.song.instruments.size(), 3u);
    EXPECT_EQ(result.song.instruments[0].samples.size(), 1u);
    EXPECT_EQ(result.warnings, std::vector<std::string>{"the file ends inside instrument 2; it and the 1 after it are left empty"});
}

}  // namespace
}  // namespace vuq

namespace vuq {
namespace {

// Goes through every shorter length of one file and then puts four values at every byte, one at a
// time. The fixture brings a volume slide, an extended effect, an envelope with sustain and loop,
// and samples of both widths, so damage reaches many parts of the importer. No exact message is
// expected: either there is an error and no image, or there is an image and the validator accepts
// it.
TEST(XmRefused, EveryCutAndCorruptedByteIsHandled) {
    XmSongFixture fixture = OneCell({49, 1, 0x65, 0x0E, 0x91});
    XmInstrumentFixture instrument = SimpleInstrument(Ramp(12, true));
    instrument.volumeEnvelope = {{{0, 64}, {4, 20}, {9, 40}}, 0xFF, 1, 0, 2, 0x07};
    fixture.instruments = {instrument, SimpleInstrument(Ramp(5))};
    const std::vector<uint8_t> whole = WriteXm(fixture);
    // Stops one byte short of the whole file, which is not a cut.
    for (size_t size = 0; size < whole.size(); ++size) {
        std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(size));
        XmImport result = ConvertXm(cut);
        EXPECT_EQ(result.image.empty(), !result.error.empty()) << size;
        if (!result.image.empty()) {
            EXPECT_EQ(ValidateModule(result.image.data(), result.image.size()), "") << size;
        }
    }
    for (size_t at = 0; at < whole.size(); ++at) {
        // These are the ends of the unsigned and the signed byte range, where sizes, counts and
        // offsets become zero, very large or negative.
        for (uint8_t value : {0x00, 0x7F, 0x80, 0xFF}) {
            // A fresh copy for each value, so that just one byte differs from the good file at a
            // time.
            std::vector<uint8_t> bad = whole;
            bad[at] = value;
            XmImport result = ConvertXm(bad);
            EXPECT_EQ(result.image.empty(), !result.error.empty()) << at;
            if (!result.image.empty()) {
                EXPECT_EQ(ValidateModule(result.image.data(), result.image.size()), "") << at;
            }
        }
    }
}

}  // namespace
}  // namespace vuq
