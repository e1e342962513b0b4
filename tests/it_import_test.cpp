// IT import: orders and jumps, patterns and cells in IT's codes, channels,
// the song record, instruments with their keyboards in instrument mode and
// one per sample in sample mode, the old instrument layout, envelopes and
// loops made safe, the warnings for what the image cannot hold, damaged
// files, and the real songs of the corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "converter/it_import.h"
#include "converter/song_import.h"
#include "module/image_format.h"
#include "module/validator.h"
#include "support/it_writer.h"
#include "support/paths.h"

namespace vuq {
namespace {

using test::ItCellOf;
using test::ItInstrumentFixture;
using test::ItNote;
using test::ItSampleFixture;
using test::ItSongFixture;

// The default is 8-bit values, one byte each in the file, which the truncation test relies on when
// it counts missing bytes.
ItSampleFixture Wave(size_t length, bool is16Bit = false) { return test::ItSquare(length, is16Bit); }

ItSongFixture Song() { return test::OneSampleItSong(); }

// The same in instrument mode, with one instrument on the sample.
ItSongFixture InstrumentSong() {
    // Starts from the sample-mode song, so the sample and the pattern are the same in both modes.
    // Setting the flag and giving the instrument belong together: tests then change instruments[0]
    // in place and need it to exist.
    ItSongFixture song = Song();
    song.flags |= kItInstrumentMode;
    song.instruments = {ItInstrumentFixture{}};
    return song;
}

// Maps the file; the image written from it must pass its checks.
MappedSong Map(const ItSongFixture& fixture) {
    // Writes the fixture to bytes, maps them and then writes the image, so a test that looks at
    // one field also checks that the whole song is storable. The checks are EXPECT and not ASSERT,
    // so the mapped song comes back even after a failure and the caller must still guard its own
    // indexing. Damaged files do not go through here, since those tests handle the bytes
    // themselves.
    const std::vector<uint8_t> bytes = test::WriteIt(fixture);
    MappedSong mapped = MapSongFile(bytes);
    EXPECT_EQ(mapped.error, "");
    const SongImport imported = WriteCheckedImage(mapped);
    EXPECT_EQ(imported.error, "");
    return mapped;
}

// Joins the lines in the order they were raised, with " | " between them. An empty result means no
// warning at all, so comparing with "" also catches unexpected ones, and comparing with a joined
// text pins both their number and their order.
std::string Warnings(const MappedSong& mapped) {
    std::string lines;
    for (const std::string& line : mapped.warnings) lines += (lines.empty() ? "" : " | ") + line;
    return lines;
}

TEST(ItImport, ProbedByItsSignature) {
    EXPECT_EQ(ProbeSongFormat(test::WriteIt(Song())), SongFormat::It);
    // The header of a single IT sample file shares its first three letters with a song, so the
    // probe has to compare all four. Mapping such bytes must return the error and not a partly
    // filled song.
    const std::vector<uint8_t> other = {'I', 'M', 'P', 'S', 0, 0, 0, 0};
    EXPECT_EQ(ProbeSongFormat(other), SongFormat::Unknown);
    EXPECT_EQ(MapSongFile(other).error, "neither a module image nor an XM, MOD, S3M or IT song");
}

// "+++" entries leave the list and jumps land where their order now is; the
// first "---" ends the song, which restarts at order 0.
TEST(ItImport, OrdersLoseSkipsAndJumpsFollow) {
    // The jump is an index into the list as stored, the target an index into the list as played.
    // They differ by the number of skips before the jump's order.
    struct Case {
        const char* name;
        std::vector<uint8_t> stored;
        uint8_t jump;  // a Bxx parameter as stored
        std::vector<uint8_t> played;
        uint8_t target;
    };
    // In {0, 254, 1, 255} a jump to 2 means pattern 1, which moves to index 1 once the 254 is
    // gone. A jump onto a skip goes to the next order that plays: from stored 1 over two skips to
    // stored 3, which is played index 1. A target past the stored list has no order to follow, so
    // 9 stays 9.
    const Case cases[] = {
        {"plain", {0, 1, 255}, 1, {0, 1}, 1},
        {"skip before the target", {0, 254, 1, 255}, 2, {0, 1}, 1},
        {"jump onto a skip", {0, 254, 254, 1, 255}, 1, {0, 1}, 1},
        {"skip first", {254, 1, 0, 255, 1}, 2, {1, 0}, 1},
        {"orders after the end", {1, 255, 0, 0}, 0, {1}, 0},
        {"no end", {0, 1}, 1, {0, 1}, 1},
        {"past the stored list", {0, 255}, 9, {0}, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ItSongFixture song = Song();
        song.orders = c.stored;
        // The second pattern must exist even where the orders do not name it, because the jump
        // cell sits there. In the last case no order plays it, and its cell is converted all the
        // same.
        song.patterns.resize(2);
        song.patterns[1].entries = {{3, 0, ItCellOf(kItHasEffect, 0, 0, 0, 2, c.jump)}};
        const MappedSong mapped = Map(song);
        EXPECT_EQ(mapped.song.orders, c.played);
        // The restart is checked in each case, so removing a skip at the front must not shift it
        // either.
        EXPECT_EQ(mapped.song.restartOrder, 0u);
        EXPECT_EQ(mapped.song.patterns[1].rows[3][0], (CellDesc{0, 0, 0, 'B', c.target}));
    }
}

// A pattern stored at offset 0 and one that only an order names are 64
// empty rows; a pattern keeps its rows, up to 256.
TEST(ItImport, PatternsKeepTheirRows) {
    ItSongFixture song = Song();
    // Order 5 names a pattern beyond the three in the file. The mapped list therefore grows to
    // six, and patterns 3 and 4 are filled in between so that pattern numbers remain valid
    // indices.
    song.orders = {0, 1, 5, 2, 255};
    song.patterns.resize(3);
    song.patterns[1].stored = false;
    song.patterns[2].rows = 200;
    // The note is in the last of the 200 rows, so a reader that stops early, at 64 rows for
    // instance, loses it. Note 61 is kept as 62, because 0 stands for no note in a cell.
    song.patterns[2].entries = {{199, 0, ItNote(61, 1)}};
    MappedSong mapped = Map(song);
    ASSERT_EQ(mapped.song.patterns.size(), 6u);
    for (size_t p : {1, 3, 4, 5}) {
        SCOPED_TRACE(p);
        ASSERT_EQ(mapped.song.patterns[p].rows.size(), 64u);
        for (const auto& row : mapped.song.patterns[p].rows)
            for (const CellDesc& cell : row) EXPECT_EQ(cell, CellDesc{});
    }
    ASSERT_EQ(mapped.song.patterns[2].rows.size(), 200u);
    EXPECT_EQ(mapped.song.patterns[2].rows[199][0].note, 62);
    // The source figures describe the file: it lists three patterns, even though the mapped song
    // has six and one of the three has no data.
    EXPECT_EQ(mapped.source.patterns, 3u);

    // 300 rows are cut to 256, so the rows numbered 256 to 299 go, and the note in row 299 with
    // them.
    song.patterns[2].rows = 300;
    song.patterns[2].entries = {{299, 0, ItNote(61, 1)}};
    mapped = Map(song);
    EXPECT_EQ(mapped.song.patterns[2].rows.size(), 256u);
    // The place is given by order and not by pattern: pattern 2 is at index 3 of the orders 0, 1,
    // 5, 2.
    EXPECT_EQ(Warnings(mapped), "order 3, row 256, channel 0: dropped rows 256 to 299: the image holds 256 rows a pattern");
}

// IT's codes as the image keeps them: notes + 1 and the three note actions,
// the volume byte + 1 where IT reads it, effect letters as ASCII.
TEST(ItImport, CellsKeepItsCodes) {
    // An entry carries its own row and channel, so the check after mapping can find the cell again
    // without a second table.
    struct Case {
        test::ItEntryFixture entry;
        CellDesc cell;
    };
    const uint8_t kAll = kItHasNote | kItHasInstrument | kItHasVolume | kItHasEffect;
    // Volume bytes are stored one higher so that 0 can mean none: 0 becomes 1, 124 becomes 125 and
    // 212 becomes 213. The bytes 125 to 127 and 213 lie outside the ranges that are read and leave
    // the cell empty. Effect 1 becomes 'A' and 26 becomes 'Z', while effect 0 drops its parameter
    // too. Note values past 119 that are neither off nor cut, such as 120 and 253, are all fades.
    const Case cases[] = {
        {{0, 0, ItNote(0, 1)}, {1, 1, 0, 0, 0}},
        {{1, 0, ItNote(60)}, {61, 0, 0, 0, 0}},
        {{2, 0, ItNote(119, 7)}, {120, 7, 0, 0, 0}},
        {{3, 0, ItNote(kItNoteOff)}, {kItCellNoteOff, 0, 0, 0, 0}},
        {{4, 0, ItNote(kItNoteCut)}, {kItCellNoteCut, 0, 0, 0, 0}},
        {{5, 0, ItNote(120)}, {kItCellNoteFade, 0, 0, 0, 0}},
        {{6, 0, ItNote(253)}, {kItCellNoteFade, 0, 0, 0, 0}},
        {{7, 0, ItCellOf(kItHasInstrument, 0, 3, 0, 0, 0)}, {0, 3, 0, 0, 0}},
        {{8, 0, ItCellOf(kItHasVolume, 0, 0, 0, 0, 0)}, {0, 0, 1, 0, 0}},
        {{9, 0, ItCellOf(kItHasVolume, 0, 0, 124, 0, 0)}, {0, 0, 125, 0, 0}},
        {{10, 0, ItCellOf(kItHasVolume, 0, 0, 125, 0, 0)}, {}},
        {{11, 0, ItCellOf(kItHasVolume, 0, 0, 127, 0, 0)}, {}},
        {{12, 0, ItCellOf(kItHasVolume, 0, 0, 128, 0, 0)}, {0, 0, 129, 0, 0}},
        {{13, 0, ItCellOf(kItHasVolume, 0, 0, 212, 0, 0)}, {0, 0, 213, 0, 0}},
        {{14, 0, ItCellOf(kItHasVolume, 0, 0, 213, 0, 0)}, {}},
        {{15, 0, ItCellOf(kItHasEffect, 0, 0, 0, 1, 0x03)}, {0, 0, 0, 'A', 0x03}},
        {{16, 0, ItCellOf(kItHasEffect, 0, 0, 0, 3, 0x10)}, {0, 0, 0, 'C', 0x10}},
        {{17, 0, ItCellOf(kItHasEffect, 0, 0, 0, 19, 0x73)}, {0, 0, 0, 'S', 0x73}},
        {{18, 0, ItCellOf(kItHasEffect, 0, 0, 0, 26, 0x10)}, {0, 0, 0, 'Z', 0x10}},
        {{19, 0, ItCellOf(kItHasEffect, 0, 0, 0, 0, 0x44)}, {}},
        {{20, 0, ItCellOf(kAll, 61, 2, 64, 4, 0x44)}, {62, 2, 65, 'D', 0x44}},
        // The packing repeats this channel's last values without bytes.
        {{21, 0, ItCellOf(kAll, 61, 2, 64, 4, 0x44)}, {62, 2, 65, 'D', 0x44}},
        {{22, 1, ItCellOf(kItHasNote | kItHasEffect, 61, 0, 0, 4, 0x44)}, {62, 0, 0, 'D', 0x44}},
    };
    ItSongFixture song = Song();
    // Emptied first, so that a cell the fixture brings along cannot share a row with a case or
    // alter what the packing remembers for the channel.
    song.patterns[0].entries.clear();
    for (const Case& c : cases) song.patterns[0].entries.push_back(c.entry);
    const MappedSong mapped = Map(song);
    // The last entry is on channel 1, so two channels are in use. That entry has the note and
    // effect of the rows before it but no instrument or volume, which shows that values remembered
    // for channel 0 do not leak into channel 1.
    EXPECT_EQ(mapped.song.channelCount, 2u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.row);
        EXPECT_EQ(mapped.song.patterns[0].rows[c.entry.row][c.entry.channel], c.cell);
    }
    // The unread volume bytes and the parameter without an effect are dropped without a warning:
    // nothing audible is lost with them.
    EXPECT_EQ(Warnings(mapped), "");
}

// Channels up to the highest with data, all 64 of them; disabled ones keep
// their cells and the mark.
TEST(ItImport, ChannelsAndTheSongRecord) {
    ItSongFixture song = Song();
    // The linear slides bit ends up in linearPeriods and is not repeated in the record's own
    // flags, which is why the expected itFlags below list three bits and not four.
    song.flags = kItStereo | kItLinearSlides | kItOldEffects | kItCompatibleGxx;
    // Several values here are out of range on purpose, to show what replaces them. Volume 200 is
    // held to 128, speed 0 becomes 6, tempo 20 is raised to 32, pan 90 is held to 64 and channel
    // volume 70 to 64.
    song.globalVolume = 200;
    song.mixVolume = 100;
    song.separation = 70;
    song.speed = 0;
    song.tempo = 20;
    song.channelPan[0] = 0;
    song.channelPan[1] = 64 | kItChannelDisabled;
    song.channelPan[2] = kItSurround;
    song.channelPan[3] = 90;
    song.channelVolume[1] = 70;
    song.channelVolume[2] = 12;
    // Channel 5 is the highest with data, which makes six channels. The note added next is on the
    // disabled channel 1 and must survive the mapping.
    song.patterns[0].entries.push_back({1, 5, ItNote(60, 1)});
    song.patterns[0].entries.push_back({2, 1, ItNote(62, 1)});
    MappedSong mapped = Map(song);
    const SongDesc& s = mapped.song;
    ASSERT_TRUE(s.it.has_value());
    EXPECT_FALSE(s.trackerRules);
    EXPECT_TRUE(s.linearPeriods);
    EXPECT_EQ(s.channelCount, 6u);
    EXPECT_EQ(s.initialSpeed, 6);
    EXPECT_EQ(s.initialTempo, 32);
    EXPECT_EQ(s.it->itFlags, kItSongStereo | kItSongOldEffects | kItSongCompatibleGxx);
    EXPECT_EQ(s.it->globalVolume, 128);
    EXPECT_EQ(s.it->mixVolume, 100);
    EXPECT_EQ(s.it->separation, 70);
    EXPECT_EQ(s.it->voiceCount, 0) << "sample mode sends no voice to the background";
    EXPECT_EQ(s.it->channelPanning[0], 0);
    EXPECT_EQ(s.it->channelPanning[1], 64 | kItChannelDisabled);
    EXPECT_EQ(s.it->channelPanning[2], kItSurround);
    EXPECT_EQ(s.it->channelPanning[3], 64);
    EXPECT_EQ(s.it->channelVolume[1], 64);
    EXPECT_EQ(s.it->channelVolume[2], 12);
    // The same pans on a scale of 0 to 255: 0 stays 0, 64 becomes 255 and surround becomes the
    // middle, 128. The disabled mark must not reach this value, or channel 1 would not come out as
    // 255.
    EXPECT_EQ(s.initialPanning[0], 0);
    EXPECT_EQ(s.initialPanning[1], 255);
    EXPECT_EQ(s.initialPanning[2], 128);
    EXPECT_EQ(s.patterns[0].rows[2][1].note, 63) << "a disabled channel keeps its cells";
    EXPECT_EQ(mapped.source.channels, 6u);

    // Every channel of the 64 carries over, its pans and volume with it; the
    // header pans the first 32.
    song.patterns[0].entries.push_back({3, 40, ItNote(60, 1)});
    // Channel 63 is the last there is, so the count becomes 64. The channels between the used ones
    // are kept although they are empty, because a channel's number is its index.
    song.patterns[0].entries.push_back({4, 63, ItNote(61, 1)});
    song.channelPan[40] = 0;
    song.channelPan[63] = kItSurround | kItChannelDisabled;
    song.channelVolume[40] = 20;
    mapped = Map(song);
    EXPECT_EQ(mapped.song.channelCount, 64u);
    EXPECT_EQ(mapped.source.channels, 64u);
    EXPECT_EQ(Warnings(mapped), "");
    EXPECT_EQ(mapped.song.patterns[0].rows[3][40].note, 61);
    EXPECT_EQ(mapped.song.patterns[0].rows[4][63].note, 62);
    EXPECT_EQ(mapped.song.it->channelPanning[40], 0);
    EXPECT_EQ(mapped.song.it->channelPanning[63], kItSurround | kItChannelDisabled);
    EXPECT_EQ(mapped.song.it->channelVolume[40], 20);
}

// The filter's macros: each parameterised one becomes its kind in the song
// record, each fixed one the cell that sets what it sets; the default ones
// unless the file has its own. The start, stop and reset messages (FA, FC,
// FF) reset the filters. Other MIDI messages make no sound and go.
TEST(ItImport, MacrosBecomeFilterSettings) {
    // The kinds cover SF0 to SF2. The cells pair a Zxx value with the cell expected in its place,
    // and an empty cell means that the effect is gone.
    struct Case {
        const char* name;
        std::vector<std::pair<uint16_t, std::string>> macros;  // none: IT's default configuration
        std::array<uint8_t, 3> kinds;                          // SF0..SF2
        std::vector<std::pair<uint8_t, CellDesc>> cells;       // Zxx and what it becomes
    };
    // Builds a cell that has an effect and nothing else, so a stray note or volume would fail the
    // comparison.
    const auto z = [](uint8_t effect, uint8_t parameter) { return CellDesc{0, 0, 0, effect, parameter}; };
    // Slot 9 + n holds SFn and slot 9 + 16 + n holds the fixed macro Z80 + n. With the defaults
    // Z8F sets resonance 15 * 8 = 0x78, and Z90 has no macro and leaves nothing. "F0F000FF" asks
    // for 0xFF and is held to 0x7F. In the fixed macro "F0F001z" the letter takes the value's low
    // bits, so Z82 gives 0x02. Spaces between the bytes change nothing.
    const Case cases[] = {
        {"default",
         {},
         {kItMacroCutoff, kItMacroNone, kItMacroNone},
         {{0x20, z('Z', 0x20)}, {0x80, z(kItCellSetResonance, 0)}, {0x8F, z(kItCellSetResonance, 0x78)},
          {0x90, {}}}},
        {"the song's own",
         {{9, "F0F001z"}, {10, "F0 F0 00 z"}, {11, "F0F002z"}, {9 + 16 + 1, "F0F00040"}, {9 + 16 + 2, "F0F001z"},
          {9 + 16 + 3, "F0F000FF"}, {9 + 16 + 4, "90 64 7F"}},
         {kItMacroResonance, kItMacroCutoff, kItMacroNone},
         {{0x80, {}}, {0x81, z(kItCellSetCutoff, 0x40)}, {0x82, z(kItCellSetResonance, 0x02)},
          {0x83, z(kItCellSetCutoff, 0x7F)}, {0x84, {}}}},
        {"resets",
         {{9, "FF"}, {10, "F0F000z"}, {11, "FA"}, {9 + 16, "FC"}, {9 + 16 + 1, "FF"}, {9 + 16 + 2, "F0 F0 00 FF"}},
         {kItMacroReset, kItMacroCutoff, kItMacroReset},
         {{0x80, z(kItCellResetFilters, 0)}, {0x81, z(kItCellResetFilters, 0)}, {0x82, z(kItCellSetCutoff, 0x7F)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ItSongFixture song = Song();
        // The flag tells the reader that the file brings its own macros. Without it the default
        // configuration applies, which is what the first case, with no macros, checks.
        if (!c.macros.empty()) song.extras |= kItMidiConfigEmbedded;
        song.macros = c.macros;
        // One row for each cell, counted from 1. The loop after mapping restarts the count at the
        // same number and must walk the cells in the same order, or it compares the wrong rows.
        uint16_t row = 1;
        for (const auto& [parameter, cell] : c.cells)
            song.patterns[0].entries.push_back({row++, 0, ItCellOf(kItHasEffect, 0, 0, 0, 26, parameter)});
        const MappedSong mapped = Map(song);
        ASSERT_TRUE(mapped.song.it.has_value());
        for (size_t m = 0; m < c.kinds.size(); ++m) EXPECT_EQ(mapped.song.it->macroKinds[m], c.kinds[m]) << m;
        row = 1;
        for (const auto& [parameter, cell] : c.cells) EXPECT_EQ(mapped.song.patterns[0].rows[row++][0], cell) << row;
        EXPECT_EQ(Warnings(mapped), "");
    }
}

// OpenMPT's extended filter range reaches the song record.
TEST(ItImport, TheWideFilterRangeIsKept) {
    ItSongFixture song = Song();
    song.flags |= kItExtendedFilterRange;
    const MappedSong mapped = Map(song);
    ASSERT_TRUE(mapped.song.it.has_value());
    // Masked with the one bit, so other song flags can change without touching this test.
    EXPECT_EQ(mapped.song.it->itFlags & kItSongWideFilter, kItSongWideFilter);
    EXPECT_EQ(Warnings(mapped), "");
}

// Sample mode: one instrument per sample (and per number a cell names
// beyond them), every key on it as it stands; an empty one plays silence.
TEST(ItImport, SampleModeMakesAnInstrumentPerSample) {
    ItSongFixture song = Song();
    song.samples.push_back(Wave(10, true));
    song.samples.push_back(ItSampleFixture{});
    // For a sample the top bit says that the pan is used, so 0x80 | 50 is a pan of 50 that counts.
    // An instrument's pan has it the other way round: there the top bit switches the pan off.
    song.samples[1].defaultPan = 0x80 | 50;
    song.samples[1].c5Speed = 22050;
    // The song has three samples, but this cell names number 5, so instruments 4 and 5 are made as
    // well. Otherwise the number would point past the list.
    song.patterns[0].entries.push_back({1, 0, ItNote(60, 5)});
    const MappedSong mapped = Map(song);
    ASSERT_EQ(mapped.song.instruments.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const InstrumentDesc& instrument = mapped.song.instruments[i];
        ASSERT_EQ(instrument.samples.size(), 1u);
        // keySample counts from 1, with 0 for a silent key, so 1 is the instrument's single
        // sample. keyNote maps each key to itself, and the cell's note reaches the sample
        // untransposed.
        for (size_t k = 0; k < 120; ++k) {
            EXPECT_EQ(instrument.it.keySample[k], 1);
            EXPECT_EQ(instrument.it.keyNote[k], k);
        }
        EXPECT_EQ(instrument.it.newNoteAction, kNnaCut);
        EXPECT_EQ(instrument.it.globalVolume, 128);
        EXPECT_EQ(instrument.it.defaultPanning, kItNoPanning);
        EXPECT_TRUE(instrument.it.volumeEnvelope.nodes.empty());
    }
    EXPECT_EQ(mapped.song.instruments[0].samples[0].values, Song().samples[0].values);
    const SampleDesc& wide = mapped.song.instruments[1].samples[0];
    EXPECT_TRUE(wide.is16Bit);
    EXPECT_EQ(wide.it.c5Speed, 22050u);
    EXPECT_TRUE(wide.it.panningUsed);
    EXPECT_EQ(wide.defaultPanning, 50);
    // Silence is two zero values and not an empty list. This holds for the sample without values
    // as well as for the two numbers beyond the samples.
    for (size_t i : {2, 3, 4}) EXPECT_EQ(mapped.song.instruments[i].samples[0].values, (std::vector<int16_t>{0, 0}));
    EXPECT_EQ(mapped.source.mode, "sample mode");
    // Counts the samples of the file that have values: neither the empty third one nor the two
    // made for cell numbers add to it.
    EXPECT_EQ(mapped.source.samples, 2u);
}

// Instrument mode: each instrument holds the samples its keyboard plays,
// numbered in the order of the keys; a sample that an earlier instrument
// stores is shared; keys on a sample without values are silent.
TEST(ItImport, KeyboardsPlayTheirOwnSamples) {
    ItSongFixture song = InstrumentSong();
    // In the file's numbering, sample 1 has 16 values, sample 2 has none and sample 3 has 24 of 16
    // bits. The keyboards below use these numbers, counted from 1.
    song.samples = {Wave(16), ItSampleFixture{}, Wave(24, true)};
    song.samples[1].values.clear();
    ItInstrumentFixture first, second;
    // The first keyboard plays sample 3 on keys 0 to 59 at their own notes, then sample 1 with the
    // notes running down from 59 to 0. The second always plays note 60 and changes its sample
    // every key: 3, then the empty 2, then 4, which the song does not have.
    for (uint8_t k = 0; k < 120; ++k) {
        first.keyboard[k] = {uint8_t(k < 60 ? k : 119 - k), uint8_t(k < 60 ? 3 : 1)};
        second.keyboard[k] = {60, uint8_t(k % 3 == 0 ? 3 : k % 3 == 1 ? 2 : 4)};
    }
    // Sample number 0 means that the key has no sample. It lies among the keys of sample 3, so the
    // keys around it show that the gap stays a gap.
    first.keyboard[10] = {10, 0};
    song.instruments = {first, second, ItInstrumentFixture{}};
    // An instrument whose data is absent still takes its place in the list, so that the numbers in
    // cells keep their meaning. The source figure at the end counts two, the stored ones.
    song.instruments[2].stored = false;
    song.patterns[0].entries.push_back({1, 0, ItNote(60, 3)});
    song.patterns[0].entries.push_back({2, 0, ItNote(60, 2)});
    const MappedSong mapped = Map(song);
    ASSERT_EQ(mapped.song.instruments.size(), 3u);
    // Instrument mode leaves the voice count at the record's default, unlike sample mode, which
    // sets it to 0.
    EXPECT_EQ(mapped.song.it->voiceCount, ItSongDesc{}.voiceCount);

    const InstrumentDesc& one = mapped.song.instruments[0];
    ASSERT_EQ(one.samples.size(), 2u);
    EXPECT_TRUE(one.samples[0].is16Bit) << "sample 3 comes first, on key 0";
    EXPECT_EQ(one.samples[0].values.size(), 24u);
    // -1 marks a sample that stores its own values.
    EXPECT_EQ(one.samples[0].it.sharedData, -1);
    EXPECT_EQ(one.samples[1].values.size(), 16u);
    EXPECT_EQ(one.it.keySample[0], 1);
    EXPECT_EQ(one.it.keySample[10], 0);
    // Sample 1 of the file is met second, at key 60, and so has number 2 within this instrument.
    // The first key of each sample decides this, not the number in the file.
    EXPECT_EQ(one.it.keySample[60], 2);
    EXPECT_EQ(one.it.keyNote[59], 59);
    EXPECT_EQ(one.it.keyNote[60], 59);
    EXPECT_EQ(one.it.keyNote[119], 0);

    const InstrumentDesc& two = mapped.song.instruments[1];
    ASSERT_EQ(two.samples.size(), 1u);
    // A shared sample leaves its values empty and points to the earlier one by its index, counted
    // from 0 over the whole song. Its other fields, such as the width, are still filled in.
    EXPECT_TRUE(two.samples[0].values.empty());
    EXPECT_EQ(two.samples[0].it.sharedData, 0) << "the song's first sample holds the values of IT sample 3";
    EXPECT_TRUE(two.samples[0].is16Bit);
    for (size_t k = 0; k < 120; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(two.it.keySample[k], k % 3 == 0 ? 1 : 0) << "samples 2 (empty) and 4 (past the song's) are silent";
        // Both kinds of silent key have sample 0 but differ in the note: a key on the empty sample
        // 2 keeps the stored 60, while one on the missing sample 4 falls back to its own number.
        EXPECT_EQ(two.it.keyNote[k], k % 3 == 2 ? k : 60);
    }
    EXPECT_TRUE(mapped.song.instruments[2].samples.empty());
    EXPECT_EQ(mapped.song.instruments[2].it.keySample, (std::array<uint8_t, 120>{}));
    EXPECT_EQ(mapped.source.mode, "instrument mode");
    EXPECT_EQ(mapped.source.instruments, 2u);
}

// The new layout's fields as the image counts them.
TEST(ItImport, InstrumentFields) {
    // Each case changes the fixture with one function and checks the mapped instrument with the
    // other, so the stored numbers stand next to what they become.
    struct Case {
        const char* name;
        std::function<void(ItInstrumentFixture&)> set;
        std::function<void(const ItInstrumentDesc&)> check;
    };
    // A duplicate action is stored with its own numbering but mapped to the constants of the new
    // note actions. Stored 1 is a note off and 2 a fade for the duplicate action, while 3 is the
    // fade for a new note. Numbers past the known ones fall back to cut, and for the check to off.
    const Case cases[] = {
        {"actions",
         [](ItInstrumentFixture& i) { i.newNoteAction = 3, i.duplicateCheck = 2, i.duplicateAction = 1; },
         [](const ItInstrumentDesc& d) {
             EXPECT_EQ(d.newNoteAction, kNnaNoteFade);
             EXPECT_EQ(d.duplicateCheck, kDuplicateSample);
             EXPECT_EQ(d.duplicateAction, kNnaNoteOff);
         }},
        {"fade action", [](ItInstrumentFixture& i) { i.duplicateCheck = 1, i.duplicateAction = 2; },
         [](const ItInstrumentDesc& d) { EXPECT_EQ(d.duplicateAction, kNnaNoteFade); }},
        {"out of range",
         [](ItInstrumentFixture& i) { i.newNoteAction = 4, i.duplicateCheck = 4, i.duplicateAction = 3; },
         [](const ItInstrumentDesc& d) {
             EXPECT_EQ(d.newNoteAction, kNnaCut);
             EXPECT_EQ(d.duplicateCheck, kDuplicateOff);
             EXPECT_EQ(d.duplicateAction, kNnaCut);
         }},
        {"volumes and pans",
         [](ItInstrumentFixture& i) {
             // A fadeout of 2000 is held to 1024. The rest is in range and must pass unchanged.
             i.fadeout = 2000, i.globalVolume = 90, i.defaultPan = 40, i.randomVolume = 25, i.randomPan = 8;
             // The cutoff and the resonance keep their top bit through the mapping, so the image
             // can tell a value of 0 from one that is not set.
             i.pitchPanSeparation = -20, i.pitchPanCentre = 48, i.filterCutoff = 0x80 | 60, i.filterResonance = 0x85;
         },
         [](const ItInstrumentDesc& d) {
             EXPECT_EQ(d.fadeout, 1024);
             EXPECT_EQ(d.globalVolume, 90);
             EXPECT_EQ(d.defaultPanning, 40);
             EXPECT_EQ(d.randomVolume, 25);
             EXPECT_EQ(d.randomPanning, 8);
             EXPECT_EQ(d.pitchPanSeparation, -20);
             EXPECT_EQ(d.pitchPanCenter, 48);
             EXPECT_EQ(d.filterCutoff, 0x80 | 60);
             EXPECT_EQ(d.filterResonance, 0x85);
         }},
        {"pan not used", [](ItInstrumentFixture& i) { i.defaultPan = 0x80 | 20; },
         [](const ItInstrumentDesc& d) { EXPECT_EQ(d.defaultPanning, kItNoPanning); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ItSongFixture song = InstrumentSong();
        c.set(song.instruments[0]);
        // The checked reference points into the temporary song, which lives until the end of this
        // statement, so the check has to run inside it.
        c.check(Map(song).song.instruments[0].it);
    }
}

// The first trackers' layout: the volume envelope alone, the fade against
// half the level, a duplicate note check that cuts.
TEST(ItImport, OldInstrumentLayout) {
    ItSongFixture song = InstrumentSong();
    // This version, the one the file claims to be compatible with, selects the old instrument
    // layout. The tracker version set next gives the name in the source tag.
    song.compatibleVersion = 0x0100;
    song.trackerVersion = 0x0104;
    ItInstrumentFixture& old = song.instruments[0];
    // The old fade runs against half the level, so 48 is doubled to 96.
    old.fadeout = 48;
    old.newNoteAction = 1;
    // In this layout the check is a plain yes or no. It becomes a check on the note with a cut as
    // its action.
    old.duplicateNoteCheck = true;
    // Nodes are written as value, then tick. After them come the node count, where -1 takes the
    // number of nodes given, then the loop's start and end and the sustain loop's start and end.
    old.volumeEnvelope = {kItEnvelopeOn | kItEnvelopeSustainLoop, {{64, 0}, {30, 6}, {0, 20}}, -1, 0, 0, 1, 1};
    const MappedSong mapped = Map(song);
    const ItInstrumentDesc& d = mapped.song.instruments[0].it;
    EXPECT_EQ(d.fadeout, 96);
    EXPECT_EQ(d.newNoteAction, kNnaContinue);
    EXPECT_EQ(d.duplicateCheck, kDuplicateNote);
    EXPECT_EQ(d.duplicateAction, kNnaCut);
    // The old layout gives no global volume or pan that the mapping uses, so full volume and no
    // panning stand in for them.
    EXPECT_EQ(d.globalVolume, 128);
    EXPECT_EQ(d.defaultPanning, kItNoPanning);
    EXPECT_EQ(d.volumeEnvelope.flags, kItEnvelopeOn | kItEnvelopeSustainLoop);
    ASSERT_EQ(d.volumeEnvelope.nodes.size(), 3u);
    EXPECT_EQ(d.volumeEnvelope.nodes[1].tick, 6);
    EXPECT_EQ(d.volumeEnvelope.nodes[1].value, 30);
    EXPECT_EQ(d.volumeEnvelope.sustainStart, 1);
    EXPECT_TRUE(d.panningEnvelope.nodes.empty());
    EXPECT_EQ(mapped.source.tag, "Impulse Tracker 1.04");
}

// Envelopes as the image wants them: node 0 at tick 0, each node after the
// one before, up to tick 9999, the loops inside the nodes kept.
TEST(ItImport, EnvelopesAreMadeSafe) {
    using Node = ItEnvelope::Node;
    // Both node lists have the value before the tick. The expected loop bounds are node indices,
    // as stored.
    struct Case {
        const char* name;
        test::ItEnvelopeFixture stored;
        std::vector<Node> nodes;  // value, tick
        uint8_t flags, loopStart, loopEnd, sustainStart, sustainEnd;
    };
    // Nodes on ticks 4, 4 and 2 are pushed to 4, 5 and 6, each at least one past the node before.
    // After a node at 9999 the next would need tick 10000, so it and the rest are dropped, and
    // bounds 1 to 3 shrink to the last node, 1. Values are held to -32 and 32. An envelope without
    // nodes is switched off, and 0x79 keeps the known bits 0x09.
    const Case cases[] = {
        {"as stored", {0x07, {{0, 0}, {20, 5}, {-20, 9}}, -1, 0, 2, 1, 1}, {{0, 0}, {20, 5}, {-20, 9}}, 0x07, 0, 2, 1, 1},
        {"first node late", {0x01, {{5, 3}, {6, 8}}, -1, 0, 0, 0, 0}, {{5, 0}, {6, 8}}, 0x01, 0, 0, 0, 0},
        {"nodes on one tick", {0x01, {{0, 0}, {1, 4}, {2, 4}, {3, 2}}, -1, 0, 0, 0, 0},
         {{0, 0}, {1, 4}, {2, 5}, {3, 6}}, 0x01, 0, 0, 0, 0},
        {"past tick 9999", {0x03, {{0, 0}, {4, 9999}, {8, 9999}, {9, 20000}}, -1, 1, 3, 2, 3},
         {{0, 0}, {4, 9999}}, 0x03, 1, 1, 1, 1},
        {"values clamped", {0x01, {{-40, 0}, {40, 1}}, -1, 0, 0, 0, 0}, {{-32, 0}, {32, 1}}, 0x01, 0, 0, 0, 0},
        {"loops past the nodes", {0x06, {{0, 0}, {1, 1}}, -1, 3, 7, 5, 2}, {{0, 0}, {1, 1}}, 0x06, 1, 1, 1, 1},
        {"more than 25 nodes", {0x01, {{0, 0}, {1, 1}}, 40, 0, 0, 0, 0}, {}, 0x01, 0, 0, 0, 0},
        {"no nodes", {0x01, {}, 0, 0, 0, 0, 0}, {}, 0x00, 0, 0, 0, 0},
        {"unknown flags", {0x79, {{0, 0}}, -1, 0, 0, 0, 0}, {{0, 0}}, 0x09, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ItSongFixture song = InstrumentSong();
        // The panning envelope is used because its values are signed, which lets the cases test
        // both limits.
        song.instruments[0].panningEnvelope = c.stored;
        // Copied by value: the mapped song is a temporary and is gone after this statement, so a
        // reference into its instruments would dangle.
        const ItEnvelopeDesc got = Map(song).song.instruments[0].it.panningEnvelope;
        // The stored count of 40 is held to 25. Two nodes are given at ticks 0 and 1, and the
        // other 23 are pushed on to ticks 2 to 24. This case ends here, so its remaining expected
        // values are not compared.
        if (c.stored.nodeCount == 40) {
            // 25 nodes, all but the two given at tick 0 and value 0: moved one tick on each.
            ASSERT_EQ(got.nodes.size(), 25u);
            EXPECT_EQ(got.nodes[24].tick, 24);
            continue;
        }
        ASSERT_EQ(got.nodes.size(), c.nodes.size());
        for (size_t n = 0; n < c.nodes.size(); ++n) {
            EXPECT_EQ(got.nodes[n].value, c.nodes[n].value) << n;
            EXPECT_EQ(got.nodes[n].tick, c.nodes[n].tick) << n;
        }
        EXPECT_EQ(got.flags, c.flags);
        EXPECT_EQ(got.loopStart, c.loopStart);
        EXPECT_EQ(got.loopEnd, c.loopEnd);
        EXPECT_EQ(got.sustainStart, c.sustainStart);
        EXPECT_EQ(got.sustainEnd, c.sustainEnd);
    }

    // The filter bit belongs to the pitch envelope alone.
    ItSongFixture song = InstrumentSong();
    // The same flags go into both envelopes: 0x81 survives in the pitch envelope and shrinks to
    // 0x01 in the volume envelope.
    song.instruments[0].pitchEnvelope = {0x81, {{0, 0}}, -1, 0, 0, 0, 0};
    song.instruments[0].volumeEnvelope = {0x81, {{64, 0}}, -1, 0, 0, 0, 0};
    const ItInstrumentDesc d = Map(song).song.instruments[0].it;
    EXPECT_EQ(d.pitchEnvelope.flags, 0x81);
    EXPECT_EQ(d.volumeEnvelope.flags, 0x01);
}

// Loops that the values do not hold are dropped, each on its own; the rest
// of a sample's header as the image counts it.
TEST(ItImport, SampleLoopsAndFields) {
    // The two expected kinds are separate so that a case can lose one loop and keep the other.
    struct Case {
        const char* name;
        std::function<void(ItSampleFixture&)> set;
        LoopKind loop, sustain;
    };
    // With 32 values an end of 32 is still inside, as the end is one past the last value, but 33
    // is not. A sustain loop from 16 to 16 holds nothing and goes. In the last case the header
    // claims 64 values and the file has 32: the loop from 40 to 64 fits the claim but not the
    // values that are there, so it is dropped.
    const Case cases[] = {
        {"both kept",
         [](ItSampleFixture& s) {
             s.loopFlags = kItSampleLoop | kItSampleSustainLoop | kItSampleSustainPingPong;
             s.loopBegin = 4, s.loopEnd = 32, s.sustainBegin = 8, s.sustainEnd = 16;
         },
         LoopKind::Forward, LoopKind::PingPong},
        {"loop past the end",
         [](ItSampleFixture& s) {
             s.loopFlags = kItSampleLoop | kItSamplePingPong | kItSampleSustainLoop;
             s.loopBegin = 4, s.loopEnd = 33, s.sustainBegin = 8, s.sustainEnd = 16;
         },
         LoopKind::None, LoopKind::Forward},
        {"sustain backwards",
         [](ItSampleFixture& s) {
             s.loopFlags = kItSampleLoop | kItSamplePingPong | kItSampleSustainLoop;
             s.loopBegin = 4, s.loopEnd = 30, s.sustainBegin = 16, s.sustainEnd = 16;
         },
         LoopKind::PingPong, LoopKind::None},
        {"loops in the values the file cuts off",
         [](ItSampleFixture& s) {
             s.length = 64;
             s.loopFlags = kItSampleLoop | kItSampleSustainLoop;
             s.loopBegin = 40, s.loopEnd = 64, s.sustainBegin = 8, s.sustainEnd = 16;
         },
         LoopKind::None, LoopKind::Forward},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ItSongFixture song = Song();
        song.samples[0] = Wave(32);
        c.set(song.samples[0]);
        const MappedSong mapped = Map(song);
        const SampleDesc& got = mapped.song.instruments[0].samples[0];
        EXPECT_EQ(got.loop, c.loop);
        EXPECT_EQ(got.it.sustainLoop, c.sustain);
        EXPECT_EQ(got.values.size(), 32u);
        // One warning is expected where the header claims 64 values, for the data that is not
        // there. A dropped loop raises none by itself.
        EXPECT_EQ(mapped.warnings.size(), song.samples[0].length == 64 ? 1u : 0u) << Warnings(mapped);
    }

    ItSongFixture song = Song();
    song.samples[0] = Wave(32);
    ItSampleFixture& s = song.samples[0];
    // A speed of 0 is replaced by 8363.
    s.c5Speed = 0;
    s.globalVolume = 40;
    s.volume = 33;
    // Without the top bit the pan is kept as a number but marked as not used.
    s.defaultPan = 20;
    // The speed of 70 is held to 64, depth and rate are in range, and the unknown waveform 5 falls
    // back to 0.
    s.vibratoSpeed = 70, s.vibratoDepth = 12, s.vibratoRate = 30, s.vibratoWave = 5;
    s.right = s.values;
    // The right channel differs from the left in sign and size, so a mix cannot be mistaken for
    // either channel alone.
    for (int16_t& v : s.right) v = int16_t(-v / 2);
    const MappedSong mapped = Map(song);
    const SampleDesc& got = mapped.song.instruments[0].samples[0];
    EXPECT_EQ(got.it.c5Speed, 8363u);
    EXPECT_EQ(got.it.globalVolume, 40);
    EXPECT_EQ(got.defaultVolume, 33);
    EXPECT_FALSE(got.it.panningUsed);
    EXPECT_EQ(got.defaultPanning, 20);
    EXPECT_EQ(got.it.vibratoSpeed, 64);
    EXPECT_EQ(got.it.vibratoDepth, 12);
    EXPECT_EQ(got.it.vibratoRate, 30);
    EXPECT_EQ(got.it.vibratoWaveform, 0);
    // The pitch of an IT sample is carried by c5Speed, so the relative pitch must stay 0 or the
    // sample would be transposed twice.
    EXPECT_EQ(got.relativePitch, 0);
    ASSERT_EQ(got.values.size(), 32u);
    // The first left value is 80 and the right one -80 / 2 = -40. Their sum, 40, is halved to 20.
    EXPECT_EQ(got.values[0], (80 - 40) >> 1);
    EXPECT_EQ(Warnings(mapped), "sample 1 is stereo: its two channels are mixed into one");
}

// One line per kind of loss, naming the first place.
TEST(ItImport, WarnsOncePerKindOfLoss) {
    // The expected text is the whole joined list, so a case also fails on a warning too many.
    struct Case {
        const char* name;
        std::function<void(ItSongFixture&)> spoil;
        std::string warnings;
    };
    // Effect 27 appears in rows 2 and 3 but is named once, for row 2, while 40 is a loss of
    // another kind and gets its own line. Instrument 200 is past the 128 that fit. Where no order
    // plays the pattern, the place is given by the pattern's number instead.
    const Case cases[] = {
        {"later editors' effects",
         [](ItSongFixture& s) {
             s.patterns[0].entries.push_back({2, 0, ItCellOf(kItHasEffect, 0, 0, 0, 27, 1)});
             s.patterns[0].entries.push_back({3, 0, ItCellOf(kItHasEffect, 0, 0, 0, 27, 1)});
             s.patterns[0].entries.push_back({4, 0, ItCellOf(kItHasEffect, 0, 0, 0, 40, 1)});
         },
         "order 0, row 2, channel 0: dropped effect code 27 (a later editor's command) | "
         "order 0, row 4, channel 0: dropped effect code 40 (no command of IT songs)"},
        {"instrument numbers",
         [](ItSongFixture& s) { s.patterns[0].entries.push_back({2, 0, ItCellOf(kItHasInstrument, 0, 200, 0, 0, 0)}); },
         "order 0, row 2, channel 0: dropped instrument number 200: the image holds 128"},
        {"a pattern no order plays",
         [](ItSongFixture& s) {
             s.patterns.resize(2);
             s.patterns[1].entries = {{7, 3, ItCellOf(kItHasEffect, 0, 0, 0, 28, 1)}};
         },
         "pattern 1, row 7, channel 3: dropped effect code 28 (a later editor's command)"},
        {"macros with more than one filter setting",
         [](ItSongFixture& s) {
             s.extras |= kItMidiConfigEmbedded;
             s.macros = {{10, "F0F000z F0F001z"}, {9 + 16 + 2, "F0F00010F0F00120"}};
             // Row 2 still plays under SF0 and loses nothing. S with 0xF1 in row 3 selects SF1, so
             // the same Z10 in row 4 now runs the macro with two settings and is the first place
             // of the loss. Z82 in row 5 has two settings as well but is the same kind, so it adds
             // no line.
             s.patterns[0].entries.push_back({2, 0, ItCellOf(kItHasEffect, 0, 0, 0, 26, 0x10)});
             s.patterns[0].entries.push_back({3, 0, ItCellOf(kItHasEffect, 0, 0, 0, 19, 0xF1)});
             s.patterns[0].entries.push_back({4, 0, ItCellOf(kItHasEffect, 0, 0, 0, 26, 0x10)});
             s.patterns[0].entries.push_back({5, 0, ItCellOf(kItHasEffect, 0, 0, 0, 26, 0x82)});
         },
         "order 0, row 4, channel 0: macro SF1 \"F0F000z F0F001z\" is dropped: the image keeps one filter "
         "setting by Zxx's value"},
        {"such macros unused",
         [](ItSongFixture& s) {
             s.extras |= kItMidiConfigEmbedded;
             // The same macros without a cell that runs them: the warning comes from use, not from
             // the macro being in the file.
             s.macros = {{10, "F0F000z F0F001z"}, {9 + 16 + 2, "F0F00010F0F00120"}};
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ItSongFixture song = Song();
        c.spoil(song);
        EXPECT_EQ(Warnings(Map(song)), c.warnings);
    }
}

// A damaged file plays what is there, each kind of damage named once; one
// that cannot be read at all is refused with the fault.
TEST(ItImport, DamagedFilesPlayWhatIsThere) {
    ItSongFixture song = Song();
    song.samples[0] = Wave(400);
    std::vector<uint8_t> bytes = test::WriteIt(song);
    // The sample's values end the file and take one byte each, so cutting 100 bytes leaves 300 of
    // the 400.
    bytes.resize(bytes.size() - 100);
    MappedSong mapped = MapSongFile(bytes);
    ASSERT_EQ(mapped.error, "");
    EXPECT_EQ(Warnings(mapped), "damaged: sample 1: data ends 100 bytes past the end of the file; what is there plays");
    EXPECT_EQ(mapped.song.instruments[0].samples[0].values.size(), 300u);
    EXPECT_EQ(WriteCheckedImage(mapped).error, "");

    test::ItLayout layout;
    song = Song();
    song.patterns.resize(2);
    song.patterns[1].entries = {{10, 0, ItNote(60, 1)}, {40, 0, ItNote(62, 1)}};
    // The writer reports where it put each part, so the damage can be aimed at one pattern without
    // fixed offsets.
    bytes = test::WriteIt(song, &layout);
    // A pattern begins with its packed length in two bytes, low byte first. Both set to 0xFF claim
    // 65535 bytes, more than the file has.
    bytes[layout.patterns[1]] = 0xFF;  // a packed length past the end
    bytes[layout.patterns[1] + 1] = 0xFF;
    mapped = MapSongFile(bytes);
    ASSERT_EQ(mapped.error, "");
    // Searches for the start of the message, since the number of missing bytes depends on the size
    // of the whole file.
    EXPECT_NE(Warnings(mapped).find("damaged: pattern 1: data ends "), std::string::npos) << Warnings(mapped);
    EXPECT_EQ(WriteCheckedImage(mapped).error, "");

    bytes = test::WriteIt(Song());
    // 0x50 leaves 80 bytes of a fixed header of 192, hence the 112 in the message. Without a whole
    // header there is nothing to play, so this is an error and not a warning.
    bytes.resize(0x50);
    EXPECT_EQ(ImportSong(bytes).error, "the header ends 112 bytes past the end of the file");
}

TEST(ItImport, NamesTheTrackerThatSavedIt) {
    // The digits are read as hexadecimal: 0x0214 is 2.14, and 0x5123 is OpenMPT by its first
    // digit, then 1.23. 0x0217 and 0x0888 look like Impulse Tracker versions but belong to another
    // program. A number that fits no known tracker is shown as it stands.
    const std::pair<uint16_t, const char*> cases[] = {
        {0x0100, "Impulse Tracker 1.00"}, {0x0214, "Impulse Tracker 2.14"}, {0x0215, "Impulse Tracker 2.15"},
        {0x0217, "ModPlug Tracker"},      {0x0888, "ModPlug Tracker"},      {0x1050, "Schism Tracker, version 0x1050"},
        {0x5123, "OpenMPT 1.23"},         {0x5130, "OpenMPT 1.30"},         {0x7001, "tracker 0x7001"},
    };
    for (const auto& [version, name] : cases) EXPECT_EQ(ItTrackerName(version), name) << std::hex << version;
    ItSongFixture song = Song();
    song.trackerVersion = 0x5123;
    const MappedSong mapped = Map(song);
    EXPECT_EQ(mapped.source.format, "IT");
    EXPECT_EQ(mapped.source.tag, "OpenMPT 1.23");
    EXPECT_EQ(mapped.source.orders, 1u);
}

// The real IT songs of the corpus convert in their mode and pass the image
// checks (tests/tracker_corpus_test.cpp checks their trackers and channels
// and plays them).
TEST(ItCorpus, EveryItSongConverts) {
    const auto dir = test::CorpusDir();
    if (!dir) GTEST_SKIP() << "the song corpus is not there";
    // Pins the mode of each known song. The count at the end is compared with the size of this
    // map, so an IT song added to the corpus needs an entry here.
    const std::map<std::string, std::string> modes = {
        {"biniax_common00.it", "instrument mode"}, {"cuyo_cuyo.it", "instrument mode"},
        {"gltron_song_revenge_of_cats.it", "sample mode"}, {"madbomber_bizjung.it", "instrument mode"},
        {"pingus_gd-cancn.it", "instrument mode"}, {"pingus_gd-matth.it", "sample mode"},
        {"pingus_pingus-3.it", "instrument mode"}, {"pingus_rough_journey.it", "instrument mode"},
    };
    size_t found = 0;
    for (const auto& entry : std::filesystem::directory_iterator(*dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        // The braces read the file from the first iterator to the default one, which marks the end
        // of the stream.
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        // Files are picked by their content and not by their extension, so the other formats in
        // the same folder are passed over.
        if (ProbeSongFormat(bytes) != SongFormat::It) continue;
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        ++found;
        const SongImport imported = ImportSong(bytes);
        // This must stop the test on failure, because the lines below read the image at fixed
        // offsets.
        ASSERT_EQ(imported.error, "");
        EXPECT_EQ(ValidateModule(imported.image.data(), imported.image.size()), "");
        // Read from the raw bytes at the field's offset, which avoids casting the buffer to a
        // header it may not be aligned for.
        EXPECT_NE(ReadU16(imported.image.data() + offsetof(ModuleHeader, moduleFlags)) & kFlagItRules, 0);
        // The song record stands at the start of the data area, so its flags can be read without
        // following an offset. The mode in the source text must agree with this bit, which the
        // image itself carries.
        const bool instrumentMode = (imported.image[kDataAreaAt + offsetof(ItSongRecord, itFlags)] & kItSongInstrumentMode) != 0;
        EXPECT_EQ(imported.source.mode, instrumentMode ? "instrument mode" : "sample mode");
        EXPECT_GT(imported.source.samples, 0u);
        const auto mode = modes.find(name);
        // The braces keep the macro's own if and else apart from this if.
        if (mode != modes.end()) { EXPECT_EQ(imported.source.mode, mode->second); }
    }
    // Comes before the count, so a corpus without IT songs skips the test, while one with some of
    // them missing fails it.
    if (found == 0) GTEST_SKIP() << "no IT song in the corpus";
    EXPECT_EQ(found, modes.size());
}

}  // namespace
}  // namespace vuq
