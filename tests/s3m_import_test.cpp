// S3M import: orders, channels and their panning, sample rates and data, the
// effect mapping with the shared parameter memory, and refusals; each on a
// small file written here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converter/s3m_import.h"
#include "converter/song_import.h"
#include "module/image_format.h"
#include "support/tracker_writer.h"
#include "support/tracker_play.h"

namespace vuq {
namespace {

using test::S3mCellFixture;
using test::S3mInstrumentFixture;
using test::S3mSongFixture;

// The high nibble is the octave and the low nibble the semitone. The tests expect this value as
// image note 49, which is 4 * 12 + 0 + 1, and 0x42 as 51.
constexpr uint8_t kC4 = 0x40;  // octave 4, semitone 0

// Builds a square wave with a period of eight values: 80 for i = 0 to 3, -80 for i = 4 to 7, and
// so on. The loop covers the whole sample, so a caller that wants a partial or invalid loop sets
// loopBegin and loopEnd afterwards. The default length of 64 holds eight whole periods.
S3mInstrumentFixture Square(size_t length = 64) {
    S3mInstrumentFixture instrument;
    for (size_t i = 0; i < length; ++i) instrument.values.push_back((i / 4) % 2 ? -80 : 80);
    instrument.loop = true;
    instrument.loopEnd = uint32_t(length);
    return instrument;
}

// The smallest song the tests start from: one looped instrument and, in pattern 0, one row with
// one note. Each test changes just the fields it is about, so everything else keeps the fixture's
// defaults.
S3mSongFixture Song() {
    S3mSongFixture song;
    song.instruments = {Square()};
    song.patterns[0] = {{{kC4, 1}}};
    return song;
}

// Writes the fixture as S3M bytes and maps them, expecting no error. The check does not stop the
// test, so after a failure the caller still goes on with whatever song came back. Tests that
// expect an error call MapSongFile or ImportSong themselves.
MappedSong Map(const S3mSongFixture& song) {
    MappedSong mapped = MapSongFile(test::WriteS3m(song));
    EXPECT_EQ(mapped.error, "");
    return mapped;
}

// Letters as stored: A = 1.
constexpr uint8_t Letter(char c) { return uint8_t(c - 'A' + 1); }

// The marker 254 is skipped and 255 ends the list, so {0, 254, 1, 255, 0} plays {0, 1}. A 255 in
// first place is different: it stays as a pattern number and the orders after it are kept. A list
// of nothing but markers still gives one order, pattern 0.
TEST(S3mImport, OrdersWithoutMarkersAndJumpsThatFollowThem) {
    struct Case {
        std::vector<uint8_t> stored;
        std::vector<uint8_t> played;
    };
    const Case cases[] = {
        {{0, 254, 1, 255, 0}, {0, 1}},
        {{255, 0, 1}, {255, 0, 1}},
        {{254, 254}, {0}},
        {{0, 1, 255, 255}, {0, 1}},
    };
    for (const Case& c : cases) {
        S3mSongFixture song = Song();
        song.orders = c.stored;
        song.patterns.resize(2);
        MappedSong mapped = Map(song);
        EXPECT_EQ(mapped.song.orders, c.played);
        // Two patterns are stored, yet an order may name 255, so the mapping has to add patterns
        // until there are at least 256. Otherwise the order would index past the end of the
        // pattern list.
        EXPECT_GT(mapped.song.patterns.size(), size_t(*std::max_element(c.played.begin(), c.played.end())));
    }
    // B3 names the stored order 3, which lands at 1 once the markers are gone.
    S3mSongFixture song = Song();
    song.orders = {0, 254, 254, 1, 0};
    // The cell's fields are note, instrument, volume, command letter and parameter. Volume 255
    // stands for no volume and becomes 0 in the volume column.
    song.patterns = {{{{kC4, 1, 255, Letter('B'), 3}}}, {}};
    EXPECT_EQ(Map(song).song.patterns[0].rows[0][0], (CellDesc{49, 1, 0, 0x0B, 1}));
}

// The channel count follows the highest channel with a cell, rounded up to an even number: a last
// cell on channel 5 gives 6, and one on channel 4 needs five channels and gives 6 as well.
TEST(S3mImport, ChannelsThatSoundAndTheirPanning) {
    S3mSongFixture song = Song();
    song.patterns[0] = {{{kC4, 1}, {}, {}, {}, {}, {kC4, 1}}};
    EXPECT_EQ(Map(song).song.channelCount, 6u);
    song.patterns[0] = {{{kC4, 1}, {}, {}, {}, {kC4, 1}}};
    EXPECT_EQ(Map(song).song.channelCount, 6u);

    // Settings 0, 8, 1, 9, ...: left and right at the tracker's default 3 and 12 of 15.
    MappedSong mapped = Map(song);
    // The 15 steps of tracker panning spread over 0 to 255 by a factor of 17: 3 * 17 = 51 and 12 *
    // 17 = 204.
    for (size_t c = 0; c < 8; ++c) EXPECT_EQ(mapped.song.initialPanning[c], c % 2 ? 204 : 51) << c;
    EXPECT_TRUE(mapped.song.keepPanning);
    EXPECT_TRUE(mapped.song.trackerRules);
    EXPECT_FALSE(mapped.song.linearPeriods);

    // This value makes the importer read the panning table. In an entry, bit 0x20 says that the
    // panning is set and the low nibble holds it, so 0x2F gives 15 * 17 = 255 and 0x27 gives 7 *
    // 17 = 119.
    song.defaultPan = 252;
    song.panTable[0] = 0x2F;  // set: 15 of 15
    song.panTable[1] = 0x0F;  // not set: the channel's default
    song.panTable[2] = 0x27;
    mapped = Map(song);
    EXPECT_EQ(mapped.song.initialPanning[0], 255);
    EXPECT_EQ(mapped.song.initialPanning[1], 204);
    EXPECT_EQ(mapped.song.initialPanning[2], 119);

    // The mono setting overrides the panning table, which is still in the song here: channel 0
    // goes from 255 to the centre like the rest.
    song.masterVolume = 0x30;  // mono
    mapped = Map(song);
    for (size_t c = 0; c < 8; ++c) EXPECT_EQ(mapped.song.initialPanning[c], 128) << c;
}

// A cell on a silent channel loses its note, volume and channel effects, but a tempo or speed
// command acts on the whole song and must survive. The first half has room to move such commands;
// the second half takes that room away.
TEST(S3mImport, CellsOnChannelsThatDoNotSoundAreDropped) {
    S3mSongFixture song = Song();
    song.channelSettings[3] = 3 | 0x80;  // muted
    song.channelSettings[5] = 20;        // AdLib
    // Channel 15 is unused (255) but carries data, as real files do.
    std::vector<S3mCellFixture> row(16);
    row[0] = {kC4, 1};
    row[3] = {kC4, 1, 30, Letter('H'), 0x44};
    row[5] = {kC4, 1};
    row[15] = {kC4, 1, 20, Letter('T'), 0x50};
    // Every channel gets a vibrato in row 1, so the effect columns free for another command are
    // those of the silent channels 3 and 5. The speed command from channel 15 therefore lands on
    // channel 3, the first of them.
    song.patterns[0] = {row, std::vector<S3mCellFixture>(16, S3mCellFixture{kC4, 1, 255, Letter('H'), 0x11})};
    song.patterns[0][1][15] = {kC4, 1, 255, Letter('A'), 3};
    MappedSong mapped = Map(song);
    EXPECT_EQ(mapped.song.channelCount, 8u);
    const auto& rows = mapped.song.patterns[0].rows;
    EXPECT_EQ(rows[0][3], CellDesc{});
    EXPECT_EQ(rows[0][5], CellDesc{});
    // The song-wide commands of silent channels move to the first free
    // effect column of their row.
    EXPECT_EQ(rows[0][0], (CellDesc{49, 1, 0, 0x0F, 0x50}));
    EXPECT_EQ(rows[1][3], (CellDesc{0, 0, 0, 0x0F, 0x03}));
    EXPECT_EQ(mapped.warnings, std::vector<std::string>{});

    // Where every column of the row is taken, the command is dropped, with a warning.
    song.channelSettings[3] = 3;
    // Setting 10 is a sampled channel on the right, so with channel 3 unmuted all eight channels
    // sound and keep their vibrato. Row 1 has no free column left, while row 0 still has one for
    // its tempo command, hence a single warning.
    song.channelSettings[5] = 10;
    mapped = Map(song);
    for (size_t c = 0; c < 8; ++c) EXPECT_EQ(mapped.song.patterns[0].rows[1][c].effect, 0x04) << c;
    ASSERT_EQ(mapped.warnings.size(), 1u);
    EXPECT_TRUE(mapped.warnings[0].starts_with("order 0, row 1, channel 15: dropped A")) << mapped.warnings[0];
}

// Pitch counts 256 steps to a semitone, 3072 to an octave, from 0 at 8363 Hz.
TEST(S3mImport, RatesBecomeExactPitches) {
    struct Case {
        uint32_t rate;
        int16_t pitch;
    };
    // 16726 is twice 8363, one octave up. 8860 comes to about 255.86 and 4181 to about -3072.5, so
    // the result is rounded to the nearest step. Rates above 65535 count as 65535, which is why
    // 70000 gives the same 9124. At the low end the pitch stops four octaves down: 1 Hz would be
    // near -40000 and gives -12288.
    for (Case c : {Case{8363, 0}, {16726, 3072}, {8860, 256}, {4181, -3073}, {70000, 9124}, {65535, 9124},
                   {1, -12288}})
        EXPECT_EQ(S3mRateToPitch(c.rate), c.pitch) << c.rate;

    S3mSongFixture song = Song();
    song.instruments[0].c2spd = 16726;
    song.instruments.push_back(Square());
    // A rate of zero has no logarithm to turn into a pitch, so the instrument is silenced through
    // its default volume and reported once. Warnings number instruments from 1, so index 1 is
    // instrument 2.
    song.instruments[1].c2spd = 0;
    MappedSong mapped = Map(song);
    EXPECT_EQ(mapped.song.instruments[0].samples[0].relativePitch, 3072);
    EXPECT_EQ(mapped.song.instruments[1].samples[0].defaultVolume, 0);
    ASSERT_EQ(mapped.warnings.size(), 1u);
    EXPECT_EQ(mapped.warnings[0], "instrument 2 plays at 0 Hz: it and any other such are silent, as in the tracker");
}

// Six instruments cover the sample variants, and both sample formats must give the same values,
// since signed and unsigned are just two ways to store them.
TEST(S3mImport, SampleData) {
    S3mSongFixture song = Song();
    S3mInstrumentFixture wide;
    wide.is16Bit = true;
    wide.values = {-32768, -1, 0, 32767};
    S3mInstrumentFixture stereo;
    stereo.values = {100, -100, 20, 0};
    stereo.right = {0, -50, 40, 1};
    S3mInstrumentFixture adlib;
    adlib.type = 2;
    S3mInstrumentFixture loopPast = Square(16);
    loopPast.loopBegin = 4;
    // One past the 16 values, so the loop is invalid and the sample plays without one.
    loopPast.loopEnd = 17;
    S3mInstrumentFixture loud = Square(16);
    loud.volume = 99;
    loud.loopBegin = 4;
    loud.loopEnd = 12;
    S3mInstrumentFixture empty;
    empty.type = 0;
    song.instruments = {wide, stereo, adlib, loopPast, loud, empty};
    for (uint16_t format : {1, 2}) {
        SCOPED_TRACE(format);
        song.sampleFormat = format;
        MappedSong mapped = Map(song);
        ASSERT_EQ(mapped.song.instruments.size(), 6u);
        const auto& in = mapped.song.instruments;
        EXPECT_TRUE(in[0].samples[0].is16Bit);
        EXPECT_EQ(in[0].samples[0].values, (std::vector<int16_t>{-32768, -1, 0, 32767}));
        // Stereo is mixed to mono by averaging each pair: (100 + 0) / 2 = 50, (-100 - 50) / 2 =
        // -75, and (0 + 1) / 2 becomes 0.
        EXPECT_EQ(in[1].samples[0].values, (std::vector<int16_t>{50, -75, 30, 0}));
        EXPECT_EQ(in[2].samples[0].defaultVolume, 0);  // AdLib: silent
        EXPECT_EQ(in[3].samples[0].loop, LoopKind::None);
        EXPECT_EQ(in[4].samples[0].loop, LoopKind::Forward);
        EXPECT_EQ(in[4].samples[0].loopStart, 4u);
        EXPECT_EQ(in[4].samples[0].loopEnd, 12u);
        // The stored volume of 99 is limited to 64, without a warning.
        EXPECT_EQ(in[4].samples[0].defaultVolume, 64);
        EXPECT_EQ(in[5].samples[0].defaultVolume, 0);  // empty
        ASSERT_EQ(mapped.warnings.size(), 1u);
        EXPECT_TRUE(mapped.warnings[0].starts_with("instrument 3 is an AdLib instrument")) << mapped.warnings[0];
        // The AdLib and the empty instrument hold no sample data and are not counted, though they
        // keep their places so that the instrument numbers in cells still fit.
        EXPECT_EQ(mapped.source.samples, 4u);
    }
}

// Each case spoils one field of a song that would import, and the whole message is compared. The
// flags come out as 9 because the loop flag 1 of the square wave joins the unknown 8. Type 17
// fails earlier, when the format is recognised, so its message is the general one.
TEST(S3mImport, RefusedFiles) {
    struct Case {
        const char* what;
        void (*change)(S3mSongFixture&);
        const char* error;
    };
    const Case cases[] = {
        {"sample format 0", [](S3mSongFixture& s) { s.sampleFormat = 0; },
         "sample format 0 is neither 1 (signed) nor 2 (unsigned)"},
        {"sample format 3", [](S3mSongFixture& s) { s.sampleFormat = 3; },
         "sample format 3 is neither 1 (signed) nor 2 (unsigned)"},
        {"packed samples", [](S3mSongFixture& s) { s.instruments[0].pack = 1; },
         "instrument 1: packed sample data (pack 1) is not supported"},
        {"unknown sample flag", [](S3mSongFixture& s) { s.instruments[0].extraFlags = 8; },
         "instrument 1: sample flags 9 name unknown features"},
        {"type 17", [](S3mSongFixture& s) { s.type = 17; }, "neither a module image nor an XM, MOD, S3M or IT song"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        S3mSongFixture song = Song();
        c.change(song);
        EXPECT_EQ(ImportSong(test::WriteS3m(song)).error, c.error);
    }
}

struct EffectCase {
    char letter;
    uint8_t parameter;
    uint8_t code, mapped;  // 0 and 0: no command
    uint8_t volume = 0;    // the volume column after mapping
};

TEST(S3mImport, EveryCommandMapped) {
    // Effect 0x0F takes values below 0x20 as speed and the rest as tempo, so A40 is capped at
    // 0x1F. D34 sets both nibbles and slides down by 4. KF2 and LF1 need two effects at once, so
    // the fine slide goes to the volume column. S84 repeats its nibble to 0x44. U45 has a quarter
    // of the depth, rounded up: 5 / 4 gives 2. X40 doubles to 0x80, and X80 would reach 0x100 and
    // stops at 0xFF.
    const EffectCase cases[] = {
        {'A', 0x05, 0x0F, 0x05}, {'A', 0x40, 0x0F, 0x1F}, {'A', 0x00, 0, 0},
        {'C', 0x12, 0x0D, 0x12},
        {'D', 0x30, 0x0A, 0x30}, {'D', 0x03, 0x0A, 0x03}, {'D', 0x34, 0x0A, 0x04},
        {'D', 0xF3, 0x2F, 0x03}, {'D', 0x3F, 0x2E, 0x03}, {'D', 0xFF, 0x2F, 0x0F},
        {'D', 0x0F, 0x0A, 0x0F}, {'D', 0xF0, 0x0A, 0xF0},
        {'E', 0x12, 0x02, 0x12}, {'E', 0xF3, 0x26, 0x03}, {'E', 0xE3, 0x21, 0x23}, {'E', 0xF0, 0, 0},
        {'F', 0x12, 0x01, 0x12}, {'F', 0xF3, 0x25, 0x03}, {'F', 0xE3, 0x21, 0x13},
        {'G', 0x20, 0x03, 0x20}, {'G', 0x00, 0x03, 0x00},
        {'H', 0x46, 0x04, 0x46}, {'I', 0x23, 0x1D, 0x23}, {'J', 0x37, 0x00, 0x37},
        {'K', 0x02, 0x06, 0x02}, {'K', 0xF2, 0x04, 0x00, 0x82}, {'K', 0x2F, 0x04, 0x00, 0x92},
        {'L', 0x20, 0x05, 0x20}, {'L', 0xF1, 0x03, 0x00, 0x81},
        {'O', 0x08, 0x09, 0x08}, {'Q', 0x13, 0x1B, 0x13}, {'R', 0x24, 0x07, 0x24},
        {'S', 0x11, 0x27, 0x01}, {'S', 0x32, 0x28, 0x02}, {'S', 0x41, 0x2B, 0x01}, {'S', 0x8F, 0x08, 0xFF},
        {'S', 0x84, 0x08, 0x44}, {'S', 0xB2, 0x2A, 0x02}, {'S', 0xC2, 0x30, 0x02}, {'S', 0xC0, 0, 0},
        {'S', 0xD2, 0x31, 0x02}, {'S', 0xE3, 0x32, 0x03}, {'S', 0xF1, 0x33, 0x01},
        {'T', 0x80, 0x0F, 0x80}, {'T', 0x21, 0x0F, 0x21}, {'T', 0x20, 0, 0},
        {'U', 0x45, 0x04, 0x42}, {'V', 0x30, 0x10, 0x30}, {'V', 0x41, 0, 0},
        {'X', 0x40, 0x08, 0x80}, {'X', 0x80, 0x08, 0xFF},
    };
    for (const EffectCase& c : cases) {
        SCOPED_TRACE(std::string(1, c.letter) + " " + std::to_string(c.parameter));
        // A new song for each case keeps the shared parameter memory of one command from reaching
        // the next.
        S3mSongFixture song = Song();
        song.patterns[0] = {{{kC4, 1, 255, Letter(c.letter), c.parameter}}};
        MappedSong mapped = Map(song);
        EXPECT_EQ(mapped.song.patterns[0].rows[0][0], (CellDesc{49, 1, c.volume, c.code, c.mapped}));
    }
}

TEST(S3mImport, CommandsThatTheImageCannotHoldAreDroppedWithAWarning) {
    struct Case {
        char letter;
        uint8_t parameter;
        const char* warning;
    };
    const Case cases[] = {
        {'M', 0x20, "dropped Mxx (channel volume"}, {'N', 0x20, "dropped Nxx (channel volume"},
        {'P', 0x20, "dropped Pxx (panning slide"},  {'W', 0x20, "dropped Wxx (global volume slide"},
        {'Y', 0x20, "dropped Yxx (panbrello"},      {'Z', 0x20, "dropped Zxx (MIDI"},
        {'X', 0xA4, "dropped Xxx (surround"},       {'S', 0x25, "dropped S2x (set finetune"},
        {'S', 0x01, "dropped S0x (filter"},         {'S', 0xA1, "dropped SAx (stereo control"},
        {'S', 0x61, "dropped S6x (not a command"},  {'U', 0x11, "fine vibrato Uxy plays as vibrato"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.letter) + " " + std::to_string(c.parameter));
        S3mSongFixture song = Song();
        // The command sits in row 2 on channel 2, away from the first cell, so that the position
        // in the warning, counted from 0, is tested too.
        song.patterns[0] = {{}, {}, {{}, {}, {kC4, 1, 255, Letter(c.letter), c.parameter}}};
        MappedSong mapped = Map(song);
        ASSERT_EQ(mapped.warnings.size(), 1u);
        // The expected text borrows its tail from the warning itself, so this compares the
        // position prefix alone; the next check looks at the wording.
        EXPECT_EQ(mapped.warnings[0], "order 0, row 2, channel 2: " +
                                          mapped.warnings[0].substr(std::string("order 0, row 2, channel 2: ").size()));
        EXPECT_NE(mapped.warnings[0].find(c.warning), std::string::npos) << mapped.warnings[0];
    }
}

// Row 1 relies on row 0: the ignored SD0 cell must not count as having set an instrument, or the
// portamento cell would not keep its own instrument 2.
TEST(S3mImport, NoteDelayCutAndToneportamentoOnTheTrackersTerms) {
    S3mSongFixture song = Song();
    song.instruments.push_back(Square());
    song.patterns[0] = {
        {{kC4, 1, 40, Letter('S'), 0xD0}, {255, 0, 255, Letter('S'), 0xD2}, {254, 0, 255, Letter('S'), 0xD2}},
        {{0x42, 2, 255, Letter('G'), 0x10}, {0x99, 0, 255}, {0x4C}},
        {{kC4, 2, 70}},
    };
    MappedSong mapped = Map(song);
    const auto& rows = mapped.song.patterns[0].rows;
    EXPECT_EQ(rows[0][0], CellDesc{});                          // SD0: the whole cell is ignored
    EXPECT_EQ(rows[0][1], CellDesc{});                          // a delay without a note does nothing
    EXPECT_EQ(rows[0][2], (CellDesc{kNoteKeyOff, 0, 0, 0, 0}));  // nor one with a note cut
    EXPECT_EQ(rows[1][0], (CellDesc{51, 2, 0, 0x03, 0x10}));    // no earlier instrument: kept
    // It would be note 9 * 12 + 9 + 1 = 118, and B-7 is 96.
    EXPECT_EQ(rows[1][1].note, 0);                              // octave 9, semitone 9: past B-7
    EXPECT_EQ(rows[1][2].note, 0);                              // semitone 12
    EXPECT_EQ(rows[2][0], (CellDesc{49, 2, 0, 0, 0}));          // volume above 64: none

    song.patterns[0] = {{{kC4, 1}}, {{0x42, 2, 255, Letter('G'), 0x10}}};
    // Here instrument 1 is already playing, and a portamento to a cell naming instrument 2 stays
    // with it.
    EXPECT_EQ(Map(song).song.patterns[0].rows[1][0].instrument, 1);
}

// The one memory of D, E, F, I, J, K, L, Q, R and S, and the vibrato memory
// of H and U, resolved in play order: patterns along the order list.
TEST(S3mImport, SharedMemoryInPlayOrder) {
    S3mSongFixture song = Song();
    // Pattern 1 plays first, so the empty parameters in pattern 0 find the values it left.
    // Resolving the patterns by number would leave them without any. Each channel has its own
    // memories: column 0 carries D05 and column 1 carries H37.
    song.orders = {1, 0, 1};
    song.patterns = {
        {{{255, 0, 255, Letter('D'), 0x00}, {255, 0, 255, Letter('H'), 0x00}}},
        {{{255, 0, 255, Letter('D'), 0x05}, {255, 0, 255, Letter('H'), 0x37}}, {{255, 0, 255, Letter('D'), 0x00}},
         {{255, 0, 255, Letter('E'), 0x00}, {255, 0, 255, Letter('U'), 0x00}}, {{255, 0, 255, Letter('K'), 0x00}},
         {{255, 0, 255, Letter('J'), 0x00}, {255, 0, 255, Letter('G'), 0x00}}},
    };
    MappedSong mapped = Map(song);
    const auto& first = mapped.song.patterns[1].rows;
    EXPECT_EQ(first[1][0], (CellDesc{0, 0, 0, 0x0A, 0x05}));
    EXPECT_EQ(first[2][0], (CellDesc{0, 0, 0, 0x02, 0x05}));
    EXPECT_EQ(first[2][1], (CellDesc{0, 0, 0, 0x04, 0x32}));  // U with H's memory, a quarter deep
    EXPECT_EQ(first[3][0], (CellDesc{0, 0, 0, 0x06, 0x05}));
    EXPECT_EQ(first[4][0], (CellDesc{0, 0, 0, 0x00, 0x05}));
    EXPECT_EQ(first[4][1], (CellDesc{0, 0, 0, 0x03, 0x00}));  // G keeps its own memory
    // Pattern 0 plays after pattern 1: the memories carry over.
    const auto& second = mapped.song.patterns[0].rows;
    EXPECT_EQ(second[0][0], (CellDesc{0, 0, 0, 0x0A, 0x05}));
    EXPECT_EQ(second[0][1], (CellDesc{0, 0, 0, 0x04, 0x37}));
}

// Speed 0 becomes 1 and tempo 20 becomes 32, the lowest tempo that effect 0x0F can tell from a
// speed; neither change warns. The global volume and the slide flag have no place in the image, so
// they are reported instead.
TEST(S3mImport, HeaderValuesAndWhatTheImageCannotStart) {
    S3mSongFixture song = Song();
    song.speed = 0;
    song.tempo = 20;
    song.globalVolume = 48;
    song.flags = 0x40;
    MappedSong mapped = Map(song);
    EXPECT_EQ(mapped.song.initialSpeed, 1);
    EXPECT_EQ(mapped.song.initialTempo, 32);
    EXPECT_EQ(mapped.warnings,
              (std::vector<std::string>{"the song starts at global volume 48 of 64; the image starts at 64",
                                        "the song slides volumes on the first tick of a row too; the image slides "
                                        "them on the later ticks only"}));
    EXPECT_EQ(mapped.source.format, "S3M");
    EXPECT_EQ(mapped.source.tag, "Scream Tracker 3.20");
    EXPECT_EQ(mapped.source.channels, 8u);
}

TEST(S3mImport, FilesCutShortPlayWhatIsThere) {
    S3mSongFixture song = Song();
    song.patterns[0] = {{{kC4, 1}}, {{kC4, 1}}, {{kC4, 1}}};
    std::vector<uint8_t> whole = test::WriteS3m(song);
    // The sample data is last: cut half of it.
    std::vector<uint8_t> bytes(whole.begin(), whole.end() - 32);
    MappedSong mapped = MapSongFile(bytes);
    ASSERT_EQ(mapped.error, "");
    EXPECT_EQ(mapped.song.instruments[0].samples[0].values.size(), 32u);
    // The loop still ends at 64, which now lies past the 32 values left, so it is dropped as any
    // loop past the end is.
    EXPECT_EQ(mapped.song.instruments[0].samples[0].loop, LoopKind::None);
    EXPECT_EQ(mapped.warnings,
              std::vector<std::string>{"the file ends inside the data of instrument 1: it plays what is there"});
    auto played = test::StartTrackerSong(bytes);
    ASSERT_TRUE(played);
    test::RunTicks(*played, 6);
    EXPECT_GT(played->peak, 1000);

    // Cut inside the header of the instrument.
    bytes.assign(whole.begin(), whole.begin() + 0x70 + 29);
    EXPECT_EQ(MapSongFile(bytes).error, "instrument 1: the header ends 51 bytes past the end of the file");
}

// A stated length that ends inside the last row: that row is dropped whole
// (its first cell too, though that one is there), and the warning names the
// short pattern, not the end of the file, which lies further on.
TEST(S3mImport, AShortPatternDropsTheRowItsLengthCutsOff) {
    S3mSongFixture song = Song();
    // Filling all 64 rows puts the row to be cut at the very end of the packed pattern.
    song.patterns[0].assign(64, {});
    song.patterns[0][0] = {{kC4, 1}};
    song.patterns[0][63] = {{kC4, 1}, {kC4, 1, 255, Letter('A'), 3}};
    std::vector<uint8_t> bytes = test::WriteS3m(song);
    auto u16 = [&](size_t at) { return size_t(bytes[at] | bytes[at + 1] << 8); };
    // The order list starts at 0x60 with one byte an order, then come two-byte instrument
    // pointers, then the pattern pointers. The counts of orders and instruments are read from 0x20
    // and 0x22, so this finds the first pattern's pointer.
    const size_t patternPointerAt = 0x60 + u16(0x20) + 2 * u16(0x22);
    // Pointers count in units of 16 bytes. The pattern begins with its own two-byte length, which
    // is what gets changed below; the data itself stays in place.
    const size_t patternAt = u16(patternPointerAt) * 16;
    // Three bytes short: the row's closing zero and the second cell's
    // effect are outside the length.
    const size_t shortLength = u16(patternAt) - 3;
    bytes[patternAt] = uint8_t(shortLength), bytes[patternAt + 1] = uint8_t(shortLength >> 8);
    MappedSong mapped = MapSongFile(bytes);
    ASSERT_EQ(mapped.error, "");
    const auto& rows = mapped.song.patterns[0].rows;
    EXPECT_EQ(rows[0][0].note, 49);  // C-4
    // The first cell lies wholly inside the length, but a row is taken over when all of it could
    // be read, so it must be empty as well.
    EXPECT_EQ(rows[63][0], CellDesc{});
    EXPECT_EQ(rows[63][1], CellDesc{});
    EXPECT_EQ(mapped.warnings,
              std::vector<std::string>{"pattern 0 ends before row 63: that row and the rows after it are empty, and "
                                       "so in any later short pattern"});
}

TEST(S3mImport, NotesPlayAtTheirPitchAndPanning) {
    S3mSongFixture song = Song();
    song.patterns[0] = {{{kC4, 1, 255, Letter('S'), 0x8F}}, {{kC4, 1}}};
    auto played = test::StartTrackerSong(test::WriteS3m(song));
    ASSERT_TRUE(played);
    test::RunTicks(*played, 7);
    // Channel 0 starts at 51 by default, so a second note that reset the panning would show here.
    EXPECT_EQ(played->state.channels[0].panning, 255);  // the note after S8F keeps it
    EXPECT_GT(played->peak, 1000);
}

}  // namespace
}  // namespace vuq
