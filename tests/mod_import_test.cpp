// MOD import: tags and channel counts, the 15-sample check, the pattern
// count, periods and finetune, loops, the loader's command clean-up, panning
// and pitch, and files that end early; each on a small file written here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "converter/mod_import.h"
#include "converter/song_import.h"
#include "module/image_format.h"
#include "support/tracker_writer.h"
#include "support/tracker_play.h"

namespace vuq {
namespace {

using test::ModCellFixture;
using test::ModSampleFixture;
using test::ModSongFixture;

// Periods as a MOD cell stores them. They run against the pitch: half the period is one octave up,
// so 856 maps to note 37 and 428 to note 49, the numbers expected throughout these tests.
constexpr uint16_t kC3 = 856, kC4 = 428;

// The loop length counts words of two bytes, so half the byte length makes the loop cover the
// whole sample: 64 bytes give 32 words. Sounding for as long as a test runs is what lets the peak
// checks tell a playing song from a silent one.
ModSampleFixture Square(size_t length = 64) {
    ModSampleFixture sample;
    sample.data = test::ModSquare(length);
    // An odd length would leave its last byte outside the loop, because the halving rounds down.
    sample.loopLength = uint16_t(length / 2);
    return sample;
}

// One looped sample and a note in the first row of every channel.
ModSongFixture Song(const std::string& tag, uint32_t channels) {
    ModSongFixture song;
    song.tag = tag;
    song.channels = channels;
    song.samples = {Square()};
    // One row is enough, since the tests add or replace rows as they need them. Changes made later
    // by index, such as patterns[0][0][0], rely on this row and its cells being there.
    song.patterns[0].resize(1);
    for (uint32_t c = 0; c < channels; ++c) song.patterns[0][0].push_back({kC4, 1, 0, 0});
    return song;
}

// Uses the default of the rules argument, which gives the tracker's rules (palClock and
// trackerRules come out true). Tests that compare with a plain image call MapSongFile directly and
// pass the flag.
MappedSong Map(const ModSongFixture& song) { return MapSongFile(test::WriteMod(song)); }

// The cell of channel 0, row 0 after mapping a song with one command there.
struct Mapped {
    CellDesc cell;
    std::vector<std::string> warnings;
};
// The other three channels keep their plain notes, so a warning in the result can only come from
// the command under test.
Mapped MapCommand(const std::string& tag, uint8_t effect, uint8_t parameter) {
    ModSongFixture song = Song(tag, 4);
    song.patterns[0][0][0] = {kC4, 1, effect, parameter};
    MappedSong mapped = Map(song);
    // ASSERT_EQ can't be used here because it returns without a value and this function has a
    // result. The failure is recorded, and the return below keeps the missing pattern from being
    // indexed.
    EXPECT_EQ(mapped.error, "");
    if (!mapped.error.empty()) return {};
    return {mapped.song.patterns[0].rows[0][0], mapped.warnings};
}

TEST(ModImport, EveryTagGivesItsChannelsAndPlays) {
    struct Case {
        const char* tag;
        uint32_t stored;    // cells per row in the file
        // An odd count is rounded up to the next even one and the image stops at 32 channels: 1
        // becomes 2, 15 becomes 16, 33 becomes 32.
        uint32_t channels;  // in the image
    };
    const Case cases[] = {
        {"M.K.", 4, 4}, {"M!K!", 4, 4}, {"M&K!", 4, 4}, {"FEST", 4, 4}, {"N.T.", 4, 4}, {"NSMS", 4, 4},
        {"LARD", 4, 4}, {"PATT", 4, 4}, {"FLT4", 4, 4}, {"EXO4", 4, 4}, {"FLT8", 8, 8}, {"EXO8", 8, 8},
        {"1CHN", 1, 2}, {"3CHN", 3, 4}, {"6CHN", 6, 6}, {"8CHN", 8, 8}, {"9CHN", 9, 10}, {"10CH", 10, 10},
        {"15CH", 15, 16}, {"32CH", 32, 32}, {"33CH", 33, 32}, {"16CN", 16, 16}, {"CD61", 6, 6}, {"CD81", 8, 8},
        {"FA04", 4, 4}, {"FA06", 6, 6}, {"FA08", 8, 8}, {"OKTA", 8, 8}, {"OCTA", 8, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        ModSongFixture song = Song(c.tag, c.stored);
        std::vector<uint8_t> bytes = test::WriteMod(song);
        // The later steps make no sense if the file isn't recognised, so this stops the whole test
        // at the first tag that fails.
        ASSERT_EQ(ProbeSongFormat(bytes), SongFormat::Mod);
        MappedSong mapped = MapSongFile(bytes);
        ASSERT_EQ(mapped.error, "");
        EXPECT_EQ(mapped.source.format, "MOD");
        EXPECT_EQ(mapped.source.tag, c.tag);
        EXPECT_EQ(mapped.source.channels, c.stored);
        EXPECT_EQ(mapped.song.channelCount, c.channels);
        // The last kept channel carries its note: the cells are where they belong.
        uint32_t last = std::min(c.stored, 32u) - 1;
        EXPECT_EQ(mapped.song.patterns[0].rows[0][last].note, 49);
        // Only 33CH stores more than the image can hold, and losing a channel has to be reported.
        // The empty channel added to an odd count is not worth a warning.
        EXPECT_EQ(mapped.warnings.size(), c.stored > 32 ? 1u : 0u);
        auto played = test::StartTrackerSong(bytes);
        ASSERT_TRUE(played);
        // At the default speed of 6 this is two rows, long enough for the notes of row 0 to be
        // heard.
        test::RunTicks(*played, 12);
        EXPECT_GT(played->peak, 1000) << "silent";
    }
}

TEST(ModImport, UnknownTagsAreNoMod) {
    // Near misses: a channel count of zero, a leading zero, known prefixes with other digits, and
    // a tag of three characters. A file without a known tag could still pass as a 15-sample song,
    // so Unknown shows that this check turned it down as well.
    for (const char* tag : {"0CHN", "04CH", "TDZ4", "FLT6", "ABCD", "M.K"}) {
        SCOPED_TRACE(tag);
        ModSongFixture song = Song(tag, 4);
        std::vector<uint8_t> bytes = test::WriteMod(song);
        EXPECT_EQ(ProbeSongFormat(bytes), SongFormat::Unknown);
        EXPECT_EQ(ImportSong(bytes).error, "neither a module image nor an XM, MOD, S3M or IT song");
    }
}

// A small song that passes every check for files without a tag. The tests below start from it and
// change one thing at a time, so it must stay valid: a value here that fails a check would make
// all the damage cases pass for the wrong reason.
ModSongFixture Soundtracker() {
    ModSongFixture song;
    song.tag = "";
    // In this layout the byte after the song length is a tempo, not a restart position. 120 stands
    // for the normal 125 beats per minute; the timer formula used for other values would give
    // about 121.
    song.restart = 120;
    song.name = "old tune";
    song.samples = {Square()};
    song.samples[0].name = "st-01:bass";
    // One word at the start of the sample means no loop, so this sample plays once.
    song.samples[0].loopLength = 1;
    // The two rows use periods inside the range that the check accepts, and the volume command of
    // 0x20 stays below the limit of 64.
    song.patterns[0] = {{{kC3, 1, 0, 0}}, {{214, 1, 0xC, 0x20}}};
    return song;
}

TEST(ModImport, FifteenSampleFilesPassEveryCheck) {
    ASSERT_EQ(ProbeSongFormat(test::WriteMod(Soundtracker())), SongFormat::Mod);
    MappedSong mapped = Map(Soundtracker());
    ASSERT_EQ(mapped.error, "");
    EXPECT_EQ(mapped.source.tag, "");
    EXPECT_EQ(mapped.song.channelCount, 4u);
    EXPECT_EQ(mapped.song.initialTempo, 125);
    EXPECT_EQ(mapped.song.instruments[0].samples[0].relativePitch, 0);  // the PAL clock gives the pitch
    EXPECT_TRUE(mapped.song.palClock);
    auto played = test::StartTrackerSong(test::WriteMod(Soundtracker()));
    ASSERT_TRUE(played);
    test::RunTicks(*played, 12);
    EXPECT_GT(played->peak, 1000) << "silent";

    struct Case {
        const char* what;
        // Lambdas without captures convert to a plain function pointer, which keeps the table
        // simple. The cases work on the written bytes, because the damage is aimed at exact places
        // in the file.
        void (*damage)(ModSongFixture&, std::vector<uint8_t>&);
    };
    // The offsets follow the 15-sample layout: 20 bytes of song name, 15 sample headers of 30
    // bytes, the song length at 470, the tempo at 471, 128 orders from 472 and the cells from 600.
    // Within a header, finetune is at 24, volume at 25 and the low byte of the loop start at 27.
    // Setting 0x10 in byte 600 turns sample 1 into 17, and byte 605 gives channel 1 the period
    // 100, below the lowest accepted 113.
    const Case cases[] = {
        {"control character in the name", [](ModSongFixture&, std::vector<uint8_t>& b) { b[3] = 7; }},
        {"low byte in a sample name", [](ModSongFixture&, std::vector<uint8_t>& b) { b[20 + 30 * 3 + 2] = 13; }},
        {"high byte in a sample name", [](ModSongFixture&, std::vector<uint8_t>& b) { b[20 + 5] = 200; }},
        {"finetune", [](ModSongFixture&, std::vector<uint8_t>& b) { b[20 + 24] = 1; }},
        {"volume", [](ModSongFixture&, std::vector<uint8_t>& b) { b[20 + 25] = 65; }},
        {"loop start past the sample", [](ModSongFixture&, std::vector<uint8_t>& b) { b[20 + 27] = 65; }},
        {"song length 0", [](ModSongFixture&, std::vector<uint8_t>& b) { b[470] = 0; }},
        {"song length 129", [](ModSongFixture&, std::vector<uint8_t>& b) { b[470] = 129; }},
        {"tempo byte", [](ModSongFixture&, std::vector<uint8_t>& b) { b[471] = 221; }},
        {"order above 127", [](ModSongFixture&, std::vector<uint8_t>& b) { b[472 + 100] = 128; }},
        {"sample 16 in a cell", [](ModSongFixture&, std::vector<uint8_t>& b) { b[600] |= 0x10; }},
        {"period off the scale", [](ModSongFixture&, std::vector<uint8_t>& b) { b[605] = 100; }},
        {"patterns cut short", [](ModSongFixture&, std::vector<uint8_t>& b) { b.resize(1600); }},
        {"an order past the patterns", [](ModSongFixture&, std::vector<uint8_t>& b) { b[473] = 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModSongFixture song = Soundtracker();
        // Written anew for each case, so the damage doesn't add up and each refusal comes from one
        // changed value.
        std::vector<uint8_t> bytes = test::WriteMod(song);
        c.damage(song, bytes);
        EXPECT_EQ(ProbeSongFormat(bytes), SongFormat::Unknown);
    }
}

TEST(ModImport, RandomDataIsNoFifteenSampleFile) {
    // The fixed seed makes every run see the same 2000 inputs, so the number in a failure message
    // is enough to reproduce it.
    std::mt19937 random(1080);
    for (int i = 0; i < 2000; ++i) {
        // 1624 is the 600-byte header plus one pattern of 1024 bytes. With at least that much
        // data, an input can't be refused merely for being too short for a single pattern.
        std::vector<uint8_t> bytes(1624 + random() % 6000);
        for (uint8_t& b : bytes) b = uint8_t(random());
        // Half of them with the text fields plausible, zeros where names end.
        if (i % 2) std::fill(bytes.begin(), bytes.begin() + 470, 0);
        ASSERT_EQ(ProbeSongFormat(bytes), SongFormat::Unknown) << "input " << i;
    }
}

// The same command number means different things in different generations of the tracker, and the
// loader has to infer the generation from the song. Command 2 with 0x30 in an early file slides
// down by 3 and with 0x04 up by 4. Command D with 0x12 is a volume slide in a late file but a
// pattern break in a very late one, where its parameter is cleared.
TEST(ModImport, SoundtrackerCommandsByGeneration) {
    struct Case {
        const char* what;
        std::vector<ModSampleFixture> samples;
        // It sits after the cell being checked, so the loader must have looked through the song
        // before it translates row 0. Translating cell by cell in one pass would treat row 0 as
        // early.
        ModCellFixture extra;  // row 1, channel 1: the evidence of the generation
        uint8_t effect, parameter;
        uint8_t code, mapped;
    };
    // Far longer than the 64 bytes of the other cases, so the length alone marks the song as late,
    // with no telling command in the pattern.
    ModSampleFixture big = Square(10002);
    const Case cases[] = {
        {"early arpeggio", {Square()}, {}, 1, 0x37, 0x00, 0x37},
        {"early slide down", {Square()}, {}, 2, 0x30, 0x02, 0x03},
        {"early slide up", {Square()}, {}, 2, 0x04, 0x01, 0x04},
        {"late, by a long sample", {big}, {}, 0xD, 0x12, 0x0A, 0x12},
        {"late, by a volume", {Square()}, {0, 0, 0xC, 0x10}, 0xD, 0x12, 0x0A, 0x12},
        {"very late", {Square()}, {0, 0, 0xF, 0x03}, 0xD, 0x12, 0x0D, 0x00},
        {"late keeps slides", {Square()}, {0, 0, 0xC, 0x10}, 1, 0x05, 0x01, 0x05},
        {"volume clamped", {Square()}, {}, 0xC, 0x50, 0x0C, 0x40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModSongFixture song = Soundtracker();
        song.samples = c.samples;
        // Square sets a loop over the whole sample; one word at 0 takes it away again and leaves
        // the sample length as the only difference between the songs.
        song.samples[0].loopLength = 1;
        song.patterns[0] = {{{kC3, 1, c.effect, c.parameter}}, {{}, c.extra}};
        MappedSong mapped = Map(song);
        ASSERT_EQ(mapped.error, "");
        EXPECT_EQ(mapped.song.patterns[0].rows[0][0].effect, c.code);
        EXPECT_EQ(mapped.song.patterns[0].rows[0][0].parameter, c.mapped);
    }
}

TEST(ModImport, SoundtrackerTempoAndLoops) {
    ModSongFixture song = Soundtracker();
    // The tempo byte again: 140 x 122 + 1 is 17081, and 709379 / 17081 x 2.5 is 103.8, expected as
    // 104.
    song.restart = 100;
    song.samples[0].data = test::ModSquare(100);
    // Marks the byte where the loop starts. Finding it at index 0 later proves that the front of
    // the sample was dropped and not ten bytes of its end.
    song.samples[0].data[10] = 99;
    song.samples[0].loopStart = 10;  // bytes
    song.samples[0].loopLength = 20;  // words
    MappedSong mapped = Map(song);
    ASSERT_EQ(mapped.error, "");
    // The timer value: 709379 / ((240 - 100) x 122 + 1) x 2.5 beats per minute.
    EXPECT_EQ(mapped.song.initialTempo, 104);
    const SampleDesc& sample = mapped.song.instruments[0].samples[0];
    // Only the loop plays: the bytes before it are skipped.
    EXPECT_EQ(sample.values.size(), 90u);
    EXPECT_EQ(sample.values[0], 99);
    EXPECT_EQ(sample.loop, LoopKind::Forward);
    EXPECT_EQ(sample.loopStart, 0u);
    // 20 words are 40 bytes. Both loop points move down by the 10 skipped bytes, from 10 and 50 to
    // 0 and 40.
    EXPECT_EQ(sample.loopEnd, 40u);
}

TEST(ModImport, PeriodsBecomeNotesOfTheFirstTableEntryNotAbove) {
    struct Case {
        uint16_t period;
        bool soundtracker;
        uint8_t note;
    };
    // 850 lies between the entries 856 and 808, and the first one not above it is 808, hence note
    // 38 although 856 is nearer. 862 still reaches 856 and gives 37. Below the last entry there is
    // no note: 27 gives 0 for tagged files, whose scale ends at 28, and 112 gives 0 for 15-sample
    // files, whose scale ends at 113.
    const Case cases[] = {
        {856, false, 37}, {428, false, 49}, {850, false, 38}, {862, false, 37}, {907, false, 36},
        {4095, false, 10}, {27, false, 0},  {28, false, 96},  {1, false, 0},    {0, false, 0},
        {113, false, 72}, {1712, false, 25}, {900, true, 37}, {856, true, 37},  {113, true, 72},
        {112, true, 0},   {56, true, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ModPeriodToNote(c.period, c.soundtracker), c.note) << c.period << (c.soundtracker ? " (15)" : "");

    // A cell whose period is no note keeps its sample and command; the
    // sample without a note sets its volume (64) through the volume column.
    ModSongFixture song = Song("M.K.", 4);
    song.patterns[0][0][0] = {20, 1, 0xC, 0x20};
    MappedSong mapped = Map(song);
    // 0x50 is 0x10 + 64, the way XM volume columns write a set volume. The command 0x0C with 0x20
    // stays beside it.
    EXPECT_EQ(mapped.song.patterns[0].rows[0][0], (CellDesc{0, 1, 0x50, 0x0C, 0x20}));
}

TEST(ModImport, FinetuneAndPalPitch) {
    // 1/256 semitone: 32 per finetune step. Under the tracker's rules the
    // image plays at the PAL clock; a plain image lowers every sample by 40
    // to the PAL rate instead.
    struct Case {
        const char* tag;
        uint8_t finetune;
        int16_t pitch;
    };
    // For M.K. the low four bits count as a signed number: 7 gives 7 x 32 = 224, 8 means -8 and
    // gives -256, and 0x21 is read as 1. The M&K! and FEST values run the other way in steps of 16
    // and use more than the low four bits: 2 gives -32 and 0x10 gives -256.
    const Case cases[] = {
        {"M.K.", 0x00, 0},   {"M.K.", 0x07, 224}, {"M.K.", 0x08, -256}, {"M.K.", 0x0F, -32},
        {"M.K.", 0x21, 32},  {"M&K!", 0x00, 0},   {"M&K!", 0x02, -32},  {"FEST", 0x10, -256},
    };
    for (bool trackerRules : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.tag) + " " + std::to_string(c.finetune) + (trackerRules ? "" : " plain"));
            ModSongFixture song = Song(c.tag, 4);
            song.samples[0].finetune = c.finetune;
            // Above the maximum on purpose; the mapped volume must be held at 64.
            song.samples[0].volume = 80;
            MappedSong mapped = MapSongFile(test::WriteMod(song), trackerRules);
            ASSERT_EQ(mapped.error, "");
            EXPECT_EQ(mapped.song.palClock, trackerRules);
            const SampleDesc& sample = mapped.song.instruments[0].samples[0];
            // Finetune 7 therefore gives 224 under the tracker's rules and 184 in a plain image.
            EXPECT_EQ(sample.relativePitch, c.pitch - (trackerRules ? 0 : 40));
            EXPECT_EQ(sample.defaultVolume, 64);
            EXPECT_EQ(sample.defaultPanning, 128);
        }
    }
}

// A start of 10 words and a length of 20 give values 20 to 60. A loop that runs past the end is
// first tried with its start read as bytes: 60 with 20 words then ends exactly at 100. If that
// doesn't fit either, the start stays in words and the end is cut, so 10 with 50 words gives 20 to
// 100. A start that still lies past the end, such as 60 words or 120 values, means no loop.
TEST(ModImport, LoopsWithTheTrackersFixes) {
    struct Case {
        const char* what;
        uint16_t start, length;  // words, as stored
        bool loop;
        uint32_t loopStart, loopEnd;  // values
    };
    // A sample of 100 values.
    const Case cases[] = {
        {"inside", 10, 20, true, 20, 60},
        {"start in bytes", 60, 20, true, 60, 100},
        {"too long", 10, 50, true, 20, 100},
        {"start past the end", 60, 60, false, 0, 0},
        {"one word at 0", 0, 1, false, 0, 0},
        {"one word further on", 5, 1, true, 10, 12},
        {"length 0", 5, 0, false, 0, 0},
        {"the whole sample", 0, 50, true, 0, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModSongFixture song = Song("M.K.", 4);
        song.samples[0].data = test::ModSquare(100);
        song.samples[0].loopStart = c.start;
        song.samples[0].loopLength = c.length;
        MappedSong mapped = Map(song);
        ASSERT_EQ(mapped.error, "");
        const SampleDesc& sample = mapped.song.instruments[0].samples[0];
        EXPECT_EQ(sample.values.size(), 100u);
        EXPECT_EQ(sample.loop == LoopKind::Forward, c.loop);
        // Without a loop its points carry no meaning, so the zeros in the table are only fillers
        // and are not compared.
        if (c.loop) {
            EXPECT_EQ(sample.loopStart, c.loopStart);
            EXPECT_EQ(sample.loopEnd, c.loopEnd);
        }
    }
}

// Slides with parameter 0 do nothing in a MOD and are removed, lest the player repeat an earlier
// value. For the same reason 5 and 6 with 0 shrink to the plain portamento 3 and vibrato 4. The E
// commands get codes of their own, 0x24 plus the first digit: E13 becomes 0x25 with 3, E93 becomes
// 0x2D with 3. Some tags have their own rules: FLT files lose E commands and cap F at 0x1F, while
// N.T. and M&K! break to row 0.
TEST(ModImport, TheLoadersCommandCleanUp) {
    struct Case {
        const char* tag;
        uint8_t effect, parameter;
        uint8_t code, mapped;  // code 0 with 0: no command
        const char* warning;   // the start of the one warning, or null
    };
    const Case cases[] = {
        {"M.K.", 0x0, 0x37, 0x00, 0x37, nullptr},  {"M.K.", 0x1, 0x00, 0, 0, nullptr},
        {"M.K.", 0x1, 0x03, 0x01, 0x03, nullptr},  {"M.K.", 0x2, 0x00, 0, 0, nullptr},
        {"M.K.", 0xA, 0x00, 0, 0, nullptr},        {"M.K.", 0xA, 0x0F, 0x0A, 0x0F, nullptr},
        {"M.K.", 0x5, 0x00, 0x03, 0x00, nullptr},  {"M.K.", 0x6, 0x00, 0x04, 0x00, nullptr},
        {"M.K.", 0x5, 0x02, 0x05, 0x02, nullptr},  {"M.K.", 0x3, 0x00, 0x03, 0x00, nullptr},
        {"M.K.", 0x8, 0x80, 0x08, 0x80, nullptr},  {"M.K.", 0x9, 0x00, 0x09, 0x00, nullptr},
        {"M.K.", 0xC, 0x41, 0x0C, 0x40, nullptr},  {"M.K.", 0xD, 0x12, 0x0D, 0x12, nullptr},
        {"N.T.", 0xD, 0x12, 0x0D, 0x00, nullptr},  {"M&K!", 0xD, 0x12, 0x0D, 0x00, nullptr},
        {"M.K.", 0xE, 0x10, 0, 0, nullptr},        {"M.K.", 0xE, 0x20, 0, 0, nullptr},
        {"M.K.", 0xE, 0xA0, 0, 0, nullptr},        {"M.K.", 0xE, 0xB0, 0, 0, nullptr},
        {"M.K.", 0xE, 0x13, 0x25, 0x03, nullptr},  {"M.K.", 0xE, 0x93, 0x2D, 0x03, nullptr},
        {"M.K.", 0xE, 0x60, 0x2A, 0x00, nullptr},  {"M.K.", 0xE, 0xC0, 0x30, 0x00, nullptr},
        {"M.K.", 0xE, 0xF1, 0x33, 0x01, nullptr},  {"FLT4", 0xE, 0x13, 0, 0, nullptr},
        {"FLT8", 0xE, 0x60, 0, 0, nullptr},        {"M.K.", 0xF, 0x1F, 0x0F, 0x1F, nullptr},
        {"M.K.", 0xF, 0x7D, 0x0F, 0x7D, nullptr},  {"FLT4", 0xF, 0x7D, 0x0F, 0x1F, nullptr},
        {"N.T.", 0xF, 0x00, 0, 0, nullptr},        {"FEST", 0xF, 0x00, 0, 0, nullptr},
        {"M.K.", 0xF, 0x00, 0, 0, "order 0, row 0, channel 0: dropped F00"},
        {"M.K.", 0xE, 0x01, 0, 0, "order 0, row 0, channel 0: dropped E0x"},
        {"M.K.", 0xE, 0x5F, 0, 0, "order 0, row 0, channel 0: dropped E5x"},
        {"M.K.", 0xE, 0x84, 0, 0, "order 0, row 0, channel 0: dropped E8x"},
    };
    for (const Case& c : cases) {
        // Indexing the literal gives the command's hex digit, but the parameter is printed in
        // decimal: E93 shows up in a failure as E147.
        SCOPED_TRACE(std::string(c.tag) + " " + "0123456789ABCDEF"[c.effect] + std::to_string(c.parameter));
        Mapped m = MapCommand(c.tag, c.effect, c.parameter);
        // Dropping or changing a command must leave the note beside it alone.
        EXPECT_EQ(m.cell.note, 49);
        EXPECT_EQ(m.cell.effect, c.code);
        EXPECT_EQ(m.cell.parameter, c.mapped);
        if (c.warning) {
            // Stops here on a wrong count, since the next line reads the first warning.
            ASSERT_EQ(m.warnings.size(), 1u);
            EXPECT_TRUE(m.warnings[0].starts_with(c.warning)) << m.warnings[0];
        } else {
            EXPECT_TRUE(m.warnings.empty());
        }
    }
}

TEST(ModImport, WarningsNameTheFirstOrderThatPlaysThePlace) {
    ModSongFixture song = Song("M.K.", 4);
    song.patterns.resize(3);
    // The empty braces are rows and cells to skip, which puts the command at row 2, channel 2.
    song.patterns[1] = {{}, {}, {{}, {}, {0, 0, 0xE, 0x52}}};
    song.patterns[2] = {{{0, 0, 0xE, 0x53}}};
    song.songLength = 3;
    // Pattern 0 is played twice, so pattern 1 first plays at order index 2. A warning that gave
    // the pattern number would say 1 and fail.
    song.orders[0] = 0, song.orders[1] = 0, song.orders[2] = 1, song.orders[100] = 2;
    MappedSong mapped = Map(song);
    // Pattern 2 holds an E5x command too, but nobody hears it, so it must not add a second
    // warning.
    ASSERT_EQ(mapped.warnings.size(), 1u);
    EXPECT_TRUE(mapped.warnings[0].starts_with("order 2, row 2, channel 2: dropped E5x")) << mapped.warnings[0];
    // Pattern 2 is counted from the orders past the song's end, though no order plays it.
    EXPECT_EQ(mapped.song.patterns.size(), 3u);
}

// The pattern count comes from all 128 orders; sample data follows the
// patterns. The first sample value tells whether it was found.
TEST(ModImport, PatternCountFromAllOrders) {
    struct Case {
        const char* what;
        const char* tag;
        uint32_t stored;                    // patterns written
        std::vector<std::pair<int, int>> orders;  // index, value
        uint8_t length;
        size_t patterns;  // in the image
    };
    // An order of 200 can't be trusted as a pattern number, so the file size decides between the
    // highest played order and the highest entry below 128. An FLT8 song stores each 8-channel
    // pattern as two 4-channel halves and its orders count halves, so 0 and 2 become patterns 0
    // and 1.
    const Case cases[] = {
        {"highest order past the song's end", "M.K.", 3, {{0, 0}, {1, 1}, {5, 2}}, 2, 3},
        {"junk past the end, the file fits the played orders", "M.K.", 2, {{0, 0}, {1, 1}, {9, 200}}, 2, 2},
        {"junk past the end, the file fits the entries below 128", "M.K.", 3, {{0, 0}, {1, 1}, {5, 2}, {9, 200}}, 2, 3},
        {"split patterns: orders halved", "FLT8", 2, {{0, 0}, {1, 2}}, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModSongFixture song = Song(c.tag, std::string(c.tag) == "FLT8" ? 8 : 4);
        song.patterns.resize(c.stored);
        // Channel 7 lies in the second half of a split pattern, so its note checks that the halves
        // were joined correctly. The period changes with the pattern number, which sets pattern 0
        // (note 49) apart from the later ones (note 50).
        for (uint32_t p = 0; p < c.stored; ++p) song.patterns[p] = {{{uint16_t(kC4 - p), 1}, {}, {}, {}, {}, {}, {}, {kC3, 1}}};
        song.samples[0].data[0] = 77;
        song.songLength = c.length;
        for (auto [index, value] : c.orders) song.orders[size_t(index)] = uint8_t(value);
        MappedSong mapped = Map(song);
        ASSERT_EQ(mapped.error, "");
        EXPECT_EQ(mapped.song.patterns.size(), c.patterns);
        // Comparing with an empty list, not just testing for emptiness, makes a failure print the
        // warnings.
        EXPECT_EQ(mapped.warnings, std::vector<std::string>{});
        // A wrong count would move the start of the sample data by whole patterns, 1024 bytes each
        // with four channels, and this value would not be 77.
        EXPECT_EQ(mapped.song.instruments[0].samples[0].values[0], 77);
        for (uint32_t p = 0; p < c.stored && p < c.patterns; ++p) {
            EXPECT_EQ(mapped.song.patterns[p].rows[0][0].note, ModPeriodToNote(uint16_t(kC4 - p), false));
            if (mapped.song.channelCount == 8) {
                EXPECT_EQ(mapped.song.patterns[p].rows[0][7].note, 37);
            }
        }
        if (std::string(c.tag) == "FLT8") {
            EXPECT_EQ(mapped.song.orders, (std::vector<uint8_t>{0, 1}));
        }
    }
}

TEST(ModImport, SongHeaderRestartSpeedAndFlags) {
    ModSongFixture song = Song("M.K.", 4);
    song.songLength = 3;
    // Orders 0 to 2 exist, so 3 is the first value outside the song. It and the larger ones fall
    // back to 0.
    for (uint8_t restart : {0, 2, 3, 120, 127}) {
        song.restart = restart;
        MappedSong mapped = Map(song);
        ASSERT_EQ(mapped.error, "");
        EXPECT_EQ(mapped.song.restartOrder, restart < 3 ? restart : 0u);
        EXPECT_EQ(mapped.song.orders.size(), 3u);
        EXPECT_EQ(mapped.song.initialSpeed, 6);
        EXPECT_EQ(mapped.song.initialTempo, 125);
        EXPECT_FALSE(mapped.song.linearPeriods);
        EXPECT_TRUE(mapped.song.keepPanning);
        EXPECT_TRUE(mapped.song.trackerRules);
    }
    song.songLength = 0;
    EXPECT_EQ(Map(song).error, "song length 0 is outside 1 to 128");
    song.songLength = 129;
    EXPECT_EQ(Map(song).error, "");  // one damaged file that the tracker knows
    song.tag = "M!K!";
    EXPECT_EQ(Map(song).error, "song length 129 is outside 1 to 128");
}

TEST(ModImport, HardPanningThatNotesKeepAndEightMoves) {
    for (uint32_t channels : {4u, 6u, 8u}) {
        MappedSong mapped = Map(Song(channels == 4 ? "M.K." : channels == 6 ? "6CHN" : "8CHN", channels));
        for (uint32_t c = 0; c < channels; ++c)
            EXPECT_EQ(mapped.song.initialPanning[c], c % 4 == 0 || c % 4 == 3 ? 0 : 255) << channels << " " << c;
    }
    ModSongFixture song = Song("M.K.", 4);
    // The new note in row 2 comes after the panning command and must not undo it.
    song.patterns[0] = {{{kC4, 1, 0x8, 0x80}, {kC4, 1}}, {}, {{kC4, 1}}};
    auto played = test::StartTrackerSong(test::WriteMod(song));
    ASSERT_TRUE(played);
    // Two whole rows at speed 6, then the first tick of row 2, on which its note starts.
    test::RunTicks(*played, 6 * 2 + 1);
    EXPECT_EQ(played->state.channels[0].panning, 0x80);  // after a new note with its sample
    // The samples carry a centre panning of 128. A player that took it over with each note would
    // have moved this channel away from 255.
    EXPECT_EQ(played->state.channels[1].panning, 255);
}

TEST(ModImport, SpeedAndTempoFromOneCommand) {
    ModSongFixture song = Song("M.K.", 4);
    // 0x1F and 0x20 are the two sides of the limit: up to 0x1F the command sets the speed, from
    // 0x20 on the tempo.
    song.patterns[0] = {{{kC4, 1, 0xF, 0x03}}, {}, {}, {{0, 0, 0xF, 0x20}}, {{0, 0, 0xF, 0x1F}}};
    auto played = test::StartTrackerSong(test::WriteMod(song));
    ASSERT_TRUE(played);
    test::RunTicks(*played, 1);
    EXPECT_EQ(played->state.speed, 3);
    EXPECT_EQ(played->state.tempo, 125u);
    // Rows 0 to 2 take 9 ticks at speed 3, so the tenth tick is the first of row 3. Changing the
    // speed in row 0 changes every tick count that follows.
    test::RunTicks(*played, 3 * 3);
    EXPECT_EQ(played->state.speed, 3);
    EXPECT_EQ(played->state.tempo, 32u);
    test::RunTicks(*played, 3);
    EXPECT_EQ(played->state.speed, 31);
}

TEST(ModImport, EmptySlotsAndHighNumbersAreSilent) {
    ModSongFixture song = Song("M.K.", 4);
    song.samples.resize(3);
    song.samples[2] = Square();
    // In order: an empty slot, a number past the 31 slots of the file, one that is too high to
    // keep, and a real sample.
    song.patterns[0][0] = {{kC4, 2}, {kC4, 40}, {kC4, 200}, {kC4, 3}};
    MappedSong mapped = Map(song);
    ASSERT_EQ(mapped.error, "");
    // The list reaches up to the highest number that a cell keeps, here 40, so every kept number
    // has an instrument to point at.
    ASSERT_EQ(mapped.song.instruments.size(), 40u);
    EXPECT_EQ(mapped.song.patterns[0].rows[0][2].instrument, 0);  // above 128: none
    for (size_t i : {1u, 30u, 39u}) {
        ASSERT_EQ(mapped.song.instruments[i].samples.size(), 1u) << i;
        EXPECT_EQ(mapped.song.instruments[i].samples[0].defaultVolume, 0) << i;
    }
    EXPECT_EQ(mapped.song.instruments[2].samples[0].values.size(), 64u);
    // Only slots that hold data count, not the instruments filled in for the others.
    EXPECT_EQ(mapped.source.samples, 2u);
}

TEST(ModImport, FilesCutShortPlayWhatIsThere) {
    ModSongFixture song = Song("M.K.", 4);
    song.samples.push_back(Square(40));
    // A constant that isn't zero, so that kept bytes and filled-in silence can be told apart.
    song.samples[1].data.assign(40, 9);
    std::vector<uint8_t> whole = test::WriteMod(song);

    // 30 of the last sample's 40 bytes remain: indices 0 to 29 keep their 9, and 30 to 39 are
    // filled with zeros while the length stays as declared.
    std::vector<uint8_t> bytes(whole.begin(), whole.end() - 10);
    MappedSong cutSample = MapSongFile(bytes);
    ASSERT_EQ(cutSample.error, "");
    const auto& values = cutSample.song.instruments[1].samples[0].values;
    ASSERT_EQ(values.size(), 40u);
    EXPECT_EQ(values[29], 9);
    EXPECT_EQ(values[30], 0);
    EXPECT_EQ(cutSample.warnings,
              std::vector<std::string>{"the file ends inside sample 2: its missing part and the samples after it play "
                                       "as silence"});

    // 1084 bytes of header, then 16 bytes a row for four cells of four bytes. Three bytes of a
    // cell are not enough to use, so row 10 must come out empty like the rows after it.
    bytes.assign(whole.begin(), whole.begin() + 1084 + 16 * 10 + 3);  // inside row 10's first cell
    MappedSong cutPattern = MapSongFile(bytes);
    ASSERT_EQ(cutPattern.error, "");
    // The pattern and the samples are each reported, as the cut takes the end of one and all of
    // the other.
    EXPECT_EQ(cutPattern.warnings.size(), 2u);
    EXPECT_EQ(cutPattern.song.patterns[0].rows[0][0].note, 49);
    for (size_t r = 10; r < 64; ++r)
        for (const CellDesc& cell : cutPattern.song.patterns[0].rows[r]) EXPECT_EQ(cell, CellDesc{});
    EXPECT_EQ(cutPattern.song.instruments[0].samples[0].values, std::vector<int16_t>(64, 0));
    EXPECT_EQ(ImportSong(bytes).error, "");
}

// The frequency channel 0 plays at, and how far it is from a frequency.
double PlayedHertz(const test::PlayedSong& song) {
    // The increment is a fixed-point step through the sample per output frame, with 2^32 for one
    // value. At 44100 frames a second, an increment of exactly 2^32 would be 44100 Hz.
    return double(song.state.channels[0].increment) * 44100 / 4294967296.0;
}
// 100 cents are a semitone; a negative result means the song plays flat.
double Cents(double played, double expected) { return 1200 * std::log2(played / expected); }

// Under the tracker's rules a MOD's note plays the period of the tracker's
// table, finetuned, at the PAL clock: 3546895 Hz over the period.
TEST(ModPitch, NotesPlayTheTablesPeriodsAtThePalClock) {
    const struct {
        uint16_t cellPeriod;
        uint8_t finetune;
        uint16_t period;  // ProTracker's units
    } cases[] = {
        {856, 0, 856}, {428, 0, 428}, {508, 0, 508}, {678, 0, 678}, {113, 0, 113}, {1712, 0, 1712},
        {28, 0, 28},   {856, 1, 850}, {856, 7, 814}, {428, 15, 431}, {214, 4, 208},
        {856, 8, 907}, {856, 15, 862}, {28, 14, 28},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "period " << c.cellPeriod << " finetune " << int(c.finetune));
        ModSongFixture song = Song("M.K.", 4);
        song.samples[0].finetune = c.finetune;
        song.patterns[0][0][0] = {c.cellPeriod, 1, 0, 0};
        auto played = test::StartTrackerSong(test::WriteMod(song));
        ASSERT_TRUE(played);
        test::RunTicks(*played, 1);
        // The player counts periods in sixteenths of ProTracker's units, so 428 is held as 6848.
        // Comparing the period as well as the frequency shows whether the table or the clock is at
        // fault.
        EXPECT_EQ(played->state.channels[0].period, 16 * c.period);
        EXPECT_NEAR(Cents(PlayedHertz(*played), 3546895.0 / c.period), 0, 0.01);
    }
}

// A long tone portamento moves in ProTracker's units: from C-3 (856)
// towards C-5 at 32 a tick, 20 ticks bring it to 216, where the Amiga
// plays 3546895 / 216 Hz. A plain image, whose samples carry the PAL pitch
// as an offset, slides 0.9 % too little per unit and ends far flat.
TEST(ModPitch, LongGlideEndsWhereTheAmigaEndsIt) {
    ModSongFixture song = Song("M.K.", 4);
    // The target 214 lies just past the end of the glide, 856 - 20 x 32 = 216, so it doesn't stop
    // the slide early. The rows with parameter 0 go on with the remembered speed and target.
    song.patterns[0] = {{{kC3, 1, 0, 0}}, {{214, 0, 3, 0x20}}, {{0, 0, 3, 0}}, {{0, 0, 3, 0}}, {{0, 0, 3, 0}}};
    const double amiga = 3546895.0 / 216;
    for (bool trackerRules : {true, false}) {
        SCOPED_TRACE(trackerRules ? "tracker's rules" : "plain");
        auto played = test::StartTrackerSong(test::WriteMod(song), trackerRules);
        ASSERT_TRUE(played);
        test::RunTicks(*played, 5 * 6);  // speed 6: five slides a row, four rows
        const double cents = Cents(PlayedHertz(*played), amiga);
        // Puts the measured distance into the test report, so the size of the difference can be
        // read even when the test passes.
        RecordProperty(trackerRules ? "cents" : "plainCents", std::to_string(cents));
        if (trackerRules) {
            EXPECT_EQ(played->state.channels[0].period, 16 * 216);
            EXPECT_NEAR(cents, 0, 0.01);
        } else {
            EXPECT_LT(cents, -20) << "the plain image was expected to end flat";
        }
    }
}

// A sample number without a note gives the channel the new sample's volume
// under the tracker's rules, and says once that the sample swap is lost; a
// plain image restores the playing sample's volume.
TEST(ModImport, SampleWithoutNoteSetsTheNewSamplesVolume) {
    ModSongFixture song = Song("M.K.", 4);
    song.samples.push_back(Square());
    song.samples[1].volume = 20;
    // The same sample change comes twice, which is what shows that the warning is given once and
    // not per row.
    song.patterns[0] = {{{kC4, 1, 0, 0}}, {{0, 2, 0, 0}}, {{0, 2, 0, 0}}};
    for (bool trackerRules : {true, false}) {
        SCOPED_TRACE(trackerRules ? "tracker's rules" : "plain");
        const std::vector<uint8_t> bytes = test::WriteMod(song);
        const SongImport imported = ImportSong(bytes, trackerRules);
        const auto swaps = std::count_if(imported.warnings.begin(), imported.warnings.end(),
                                         [](const std::string& w) { return w.find("sample swap") != std::string::npos; });
        EXPECT_EQ(swaps, trackerRules ? 1 : 0);
        auto played = test::StartTrackerSong(bytes, trackerRules);
        ASSERT_TRUE(played);
        // One row at speed 6 and the first tick of row 1, where the sample number without a note
        // takes effect.
        test::RunTicks(*played, 6 + 1);
        EXPECT_EQ(played->state.channels[0].volume, trackerRules ? 20 : 64);
    }
}

}  // namespace
}  // namespace vuq
