// The IT reader: header and tables, both instrument layouts, the pattern
// packing with its masks and last values, plain and compressed samples,
// damaged files read as far as they go, and the real songs of the corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "converter/it_file.h"
#include "converter/it_samples.h"
#include "module/byte_cursor.h"
#include "support/it_writer.h"
#include "support/paths.h"

namespace vuq {
namespace {

using test::ItBitWriter;
using test::ItCellOf;
using test::ItEntryFixture;
using test::ItInstrumentFixture;
using test::ItLayout;
using test::ItNote;
using test::ItPatternFixture;
using test::ItSampleFixture;
using test::ItSongFixture;

// The four field flags a cell can carry. Cells compare with their flags as well as their values,
// so an expected cell has to name the fields it holds, even where a value is 0.
constexpr uint8_t kAll = kItHasNote | kItHasInstrument | kItHasVolume | kItHasEffect;

// Expectations further down count on the default of 64 values: a file cut by 10 bytes leaves 54
// values of an 8-bit wave. Changing the default changes those numbers too.
ItSampleFixture Wave(size_t length = 64, bool is16Bit = false) { return test::ItSquare(length, is16Bit); }

// The starting point that tests alter field by field. RefusedFiles depends on its exact shape, two
// orders and one sample, because it cuts the written file at fixed offsets.
ItSongFixture Song() { return test::OneSampleItSong(); }

// A refusal becomes a test failure that carries the reader's message. ADD_FAILURE does not return
// from the function, unlike the ASSERT macros, which need a void function, so an empty song can be
// handed back to the caller.
ItFile Read(const std::vector<uint8_t>& bytes) {
    try {
        return ReadItFile(bytes);
    } catch (const FormatError& e) {
        ADD_FAILURE() << "refused: " << e.what();
        return {};
    }
}

// The empty string stands for a file that was accepted. An exception of another type than
// FormatError is not caught and fails the test by itself.
std::string Refusal(const std::vector<uint8_t>& bytes) {
    try {
        ReadItFile(bytes);
    } catch (const FormatError& e) {
        return e.what();
    }
    return "";
}

// Joins the damage lines with " | ", so that one string comparison checks their number, order and
// wording. An empty result means that the reader reported nothing.
std::string Damage(const ItFile& it) {
    std::string lines;
    for (const std::string& line : it.damage) lines += (lines.empty() ? "" : " | ") + line;
    return lines;
}

TEST(ItFile, ProbeAndHeader) {
    EXPECT_TRUE(IsItFile(test::WriteIt(Song())));
    // Nothing at all, a signature cut short, a different fourth letter and the wrong case: the
    // probe has to answer no for input shorter than the signature as well as for wrong letters.
    for (const std::string start : {"", "IMP", "IMPI....", "impm...."})
        EXPECT_FALSE(IsItFile(std::vector<uint8_t>(start.begin(), start.end()))) << start;

    ItSongFixture song = Song();
    // The length 17 is passed because a plain literal would end at its first zero byte: 6 letters,
    // 2 zeros and 9 more characters. The zeros inside the name are expected back as spaces, while
    // the padding up to 26 bytes is expected to vanish.
    song.name = std::string("A Song\0\0with text", 17);
    song.name.resize(26, '\0');
    song.trackerVersion = 0x0217;
    song.compatibleVersion = 0x0200;
    song.flags = kItStereo | kItInstrumentMode | kItLinearSlides | kItOldEffects | kItCompatibleGxx;
    song.globalVolume = 100;
    song.mixVolume = 80;
    song.speed = 3;
    song.tempo = 150;
    song.separation = 64;
    // A stored pan of 100 is read as surround, whereas 0x80 is a flag on top of an ordinary pan:
    // channel 2 must come back disabled with its position 16 still there. Channel 0 is left as the
    // fixture has it and reads as 32.
    song.channelPan[1] = 100;
    song.channelPan[2] = 0x80 | 16;
    song.channelVolume[3] = 20;
    song.orders = {0, kItOrderSkip, 0, kItOrderEnd};
    song.instruments = {ItInstrumentFixture{}};
    ItFile it = Read(test::WriteIt(song));
    EXPECT_EQ(it.name, "A Song  with text");
    EXPECT_EQ(it.trackerVersion, 0x0217);
    EXPECT_EQ(it.compatibleVersion, 0x0200);
    EXPECT_TRUE(it.InstrumentMode());
    EXPECT_FALSE(it.OldInstruments());
    EXPECT_EQ(it.flags, song.flags);
    EXPECT_EQ(it.globalVolume, 100);
    EXPECT_EQ(it.mixVolume, 80);
    EXPECT_EQ(it.speed, 3);
    EXPECT_EQ(it.tempo, 150);
    EXPECT_EQ(it.separation, 64);
    EXPECT_EQ(it.channelPan[0], 32);
    EXPECT_EQ(it.channelPan[1], kItSurround);
    EXPECT_EQ(it.channelPan[2], kItChannelDisabled | 16);
    EXPECT_EQ(it.channelVolume[3], 20);
    EXPECT_EQ(it.orders, song.orders);  // markers kept for the mapping
    EXPECT_EQ(it.instruments.size(), 1u);
    EXPECT_EQ(it.damage, std::vector<std::string>{});

    // In sample mode the instruments are not read.
    song.flags = kItStereo;
    // The fixture still holds its instrument here; the flag without kItInstrumentMode is what
    // makes the list come back empty.
    EXPECT_TRUE(Read(test::WriteIt(song)).instruments.empty());
}

// Checks that the reader goes by the header's flags when it looks for the edit history, the MIDI
// configuration and the song message. History entries come before the configuration, so a wrong
// step over them would take macros from the wrong bytes.
TEST(ItFile, WhatFollowsTheTablesIsReadOnlyWhereTheHeaderSaysSo) {
    struct Case {
        const char* name;
        uint16_t flags, extras, history;
        bool embedded;
    };
    // The configuration can be announced in two ways, by a song flag or by a bit of the extras.
    // The history cases use three entries, none and two, since the configuration has to be found
    // behind a list of whatever length, and must not be looked for when history is alone.
    const Case cases[] = {
        {"nothing", kItStereo, 0, 0, false},
        {"configuration asked for", kItStereo | kItMidiConfigRequested, 0, 0, true},
        {"configuration embedded", kItStereo, kItMidiConfigEmbedded, 0, true},
        {"history, then configuration", kItStereo, kItEditHistory | kItMidiConfigEmbedded, 3, true},
        {"empty history", kItStereo, kItEditHistory | kItMidiConfigEmbedded, 0, true},
        {"history alone", kItStereo, kItEditHistory, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ItSongFixture song = Song();
        song.flags = c.flags;
        song.extras = c.extras;
        song.editHistoryEntries = c.history;
        // The number is the macro's place in the whole configuration: 0 is the first global one, 9
        // and 10 are parameterised 0 and 1, and 25 + 127 is the last fixed one. They are set in
        // the cases without a configuration too, where parameterised 1 must still read as empty.
        song.macros = {{0, "FF"}, {9, "F0F000z"}, {10, "F0F001z"}, {25 + 127, "FC"}};
        ItFile it = Read(test::WriteIt(song));
        EXPECT_EQ(it.editHistoryEntries, c.history);
        EXPECT_EQ(it.midiConfigEmbedded, c.embedded);
        const ItMidiConfig& m = it.midiConfig;
        if (c.embedded) {
            EXPECT_EQ(m.global[0], "FF");
            EXPECT_EQ(m.parameterised[1], "F0F001z");
            // An embedded configuration replaces the defaults completely. Fixed macro 0 was not
            // given, so it is empty here rather than the default F0F00100.
            EXPECT_EQ(m.fixed[0], "");
            EXPECT_EQ(m.fixed[127], "FC");
        } else {
            EXPECT_EQ(m.parameterised[0], "F0F000z");
            EXPECT_EQ(m.parameterised[1], "");
            // The default fixed macros cover 16 places in steps of 8: place 1 ends in 08 and place
            // 15 in 78, which is 15 * 8 = 120 in hexadecimal. From place 16 on they are empty.
            EXPECT_EQ(m.fixed[0], "F0F00100");
            EXPECT_EQ(m.fixed[1], "F0F00108");
            EXPECT_EQ(m.fixed[15], "F0F00178");
            EXPECT_EQ(m.fixed[16], "");
        }
        EXPECT_EQ(it.damage, std::vector<std::string>{});
    }

    ItSongFixture song = Song();
    song.extras = kItMessage;
    song.message = "first line\nsecond";
    EXPECT_EQ(Read(test::WriteIt(song)).message, "first line\nsecond");
    // The text stays in the fixture while its bit is cleared, so the reader must not report a
    // message that the header does not announce.
    song.extras = 0;
    EXPECT_EQ(Read(test::WriteIt(song)).message, "");
}

TEST(ItFile, RefusedFiles) {
    const std::vector<uint8_t> whole = test::WriteIt(Song());
    // Returns a copy of the whole file with one 16-bit count overwritten, low byte first. The song
    // itself is untouched, so the tables no longer match the count.
    auto counts = [&](size_t at, uint16_t count) {
        std::vector<uint8_t> bytes = whole;
        bytes[at] = uint8_t(count);
        bytes[at + 1] = uint8_t(count >> 8);
        return bytes;
    };
    struct Case {
        std::vector<uint8_t> bytes;
        std::string refusal;
    };
    // The header takes 0xC0 bytes, so a cut at 0x80 lacks 64. Two orders fill 0xC0 and 0xC1, and a
    // cut at 0xC1 lacks one of them. The sample table's single 4-byte offset runs to 0xC6, and a
    // cut at 0xC4 lacks 2 bytes. The counts lie at 0x20 for orders, 0x22 for instruments, 0x24 for
    // samples and 0x26 for patterns; the last three are refused for the number itself.
    const Case cases[] = {
        {{'M', 'T', 'h', 'd', 0, 0}, "not an IT file (no \"IMPM\" signature)"},
        {std::vector<uint8_t>(whole.begin(), whole.begin() + 0x80), "the header ends 64 bytes past the end of the file"},
        {std::vector<uint8_t>(whole.begin(), whole.begin() + 0xC1),
         "the order list ends 1 byte past the end of the file"},
        {std::vector<uint8_t>(whole.begin(), whole.begin() + 0xC4),
         "the sample offset table ends 2 bytes past the end of the file"},
        {counts(0x20, 60000),
         "the order list ends " + std::to_string(60000 - (whole.size() - 0xC0)) + " bytes past the end of the file"},
        {counts(0x22, 256), "the song has 256 instruments; 255 at most"},
        {counts(0x24, 300), "the song has 300 samples; 255 at most"},
        {counts(0x26, 257), "the song has 257 patterns; 256 at most"},
    };
    for (const Case& c : cases) EXPECT_EQ(Refusal(c.bytes), c.refusal);
}

// Writes one instrument in the newer layout and again in the old one, and checks which fields
// survive. The fixture is the same, so a field missing from the old layout must come back as a
// neutral value and not as what the fixture says.
TEST(ItFile, InstrumentsOfBothLayouts) {
    ItInstrumentFixture in;
    in.name = "strings";
    in.newNoteAction = kItNnaFade;
    in.duplicateCheck = kItDctSample;
    in.duplicateAction = kItDcaNoteOff;
    in.fadeout = 100;
    in.pitchPanSeparation = -8;
    in.pitchPanCentre = 48;
    in.globalVolume = 90;
    in.defaultPan = 20;
    in.randomVolume = 25;
    in.randomPan = 10;
    in.filterCutoff = 0x80 | 60;
    in.filterResonance = 0x80 | 30;
    // After the flags and the nodes, which are pairs of value and tick, come the node count, the
    // loop's start and end and the sustain loop's start and end. A count of -1 has the writer
    // store the real number of nodes, here 3. Start and end are node numbers, not ticks, and both
    // ends are included: 1 to 1 holds on the node {32, 10}.
    in.volumeEnvelope = {kItEnvelopeOn | kItEnvelopeSustainLoop, {{64, 0}, {32, 10}, {0, 30}}, -1, 0, 0, 1, 1};
    in.panningEnvelope = {kItEnvelopeOn | kItEnvelopeLoop, {{-32, 0}, {32, 8}}, -1, 0, 1, 0, 0};
    in.pitchEnvelope = {kItEnvelopeOn | kItEnvelopeFilter | kItEnvelopeCarry, {{-10, 0}, {10, 4}}, -1, 0, 0, 0, 0};
    in.duplicateNoteCheck = true;

    ItSongFixture song = Song();
    song.flags |= kItInstrumentMode;
    song.samples = {Wave(), Wave()};
    song.instruments = {in};

    // This version, not a flag, selects the instrument layout. ProbeAndHeader shows that 0x0200
    // already counts as the newer one; 0x0100 below gives the old one.
    song.compatibleVersion = 0x0214;
    ItFile it = Read(test::WriteIt(song));
    ASSERT_EQ(it.instruments.size(), 1u);
    const ItFileInstrument& now = it.instruments[0];
    EXPECT_TRUE(now.present);
    EXPECT_EQ(now.name, "strings");
    EXPECT_EQ(now.newNoteAction, kItNnaFade);
    EXPECT_EQ(now.duplicateCheck, kItDctSample);
    EXPECT_EQ(now.duplicateAction, kItDcaNoteOff);
    EXPECT_EQ(now.fadeout, 100);
    EXPECT_EQ(now.pitchPanSeparation, -8);
    EXPECT_EQ(now.pitchPanCentre, 48);
    EXPECT_EQ(now.globalVolume, 90);
    EXPECT_EQ(now.defaultPan, 20);
    EXPECT_EQ(now.randomVolume, 25);
    EXPECT_EQ(now.randomPan, 10);
    EXPECT_EQ(now.filterCutoff, 0x80 | 60);
    EXPECT_EQ(now.filterResonance, 0x80 | 30);
    EXPECT_EQ(now.volumeEnvelope.flags, kItEnvelopeOn | kItEnvelopeSustainLoop);
    EXPECT_EQ(now.volumeEnvelope.nodeCount, 3);
    EXPECT_EQ(now.volumeEnvelope.nodes[1], (ItEnvelope::Node{32, 10}));
    EXPECT_EQ(now.volumeEnvelope.sustainStart, 1);
    EXPECT_EQ(now.volumeEnvelope.sustainEnd, 1);
    EXPECT_EQ(now.panningEnvelope.nodes[0], (ItEnvelope::Node{-32, 0}));
    EXPECT_EQ(now.panningEnvelope.loopEnd, 1);
    EXPECT_EQ(now.pitchEnvelope.flags, kItEnvelopeOn | kItEnvelopeFilter | kItEnvelopeCarry);
    EXPECT_EQ(now.pitchEnvelope.nodes[1], (ItEnvelope::Node{10, 4}));

    // The first trackers' layout: the volume envelope from byte pairs that
    // end at tick 255, the fade on half the scale, the duplicate check a
    // switch; the rest at its neutral values.
    song.compatibleVersion = 0x0100;
    in.volumeEnvelope.nodes.push_back({50, 255});  // behind the end marker
    // Tick 255 turns the third node into the end marker, so two nodes are left and the one pushed
    // behind it must not be read. The sustain loop on node 1 still lies inside the shortened
    // envelope.
    in.volumeEnvelope.nodes[2].tick = 255;
    song.instruments = {in};
    it = Read(test::WriteIt(song));
    const ItFileInstrument& old = it.instruments[0];
    EXPECT_TRUE(it.OldInstruments());
    EXPECT_EQ(old.name, "strings");
    EXPECT_EQ(old.newNoteAction, kItNnaFade);
    // The old layout has a switch in place of the kind of check, so the fixture's sample check
    // comes back as a note check and its note-off action as a cut.
    EXPECT_EQ(old.duplicateCheck, kItDctNote);
    EXPECT_EQ(old.duplicateAction, kItDcaCut);
    // The stored 100 is doubled on reading, which puts both layouts on one fade scale and spares
    // later code from asking which layout the file had.
    EXPECT_EQ(old.fadeout, 200);
    EXPECT_EQ(old.globalVolume, 128);
    // Compares the top bit alone; the position in the lower bits is left open by this test. The
    // fixture's own pan of 20 has that bit clear, so it cannot have come through.
    EXPECT_EQ(old.defaultPan & 0x80, 0x80);
    EXPECT_EQ(old.randomVolume, 0);
    EXPECT_EQ(old.volumeEnvelope.flags, kItEnvelopeOn | kItEnvelopeSustainLoop);
    EXPECT_EQ(old.volumeEnvelope.nodeCount, 2);
    EXPECT_EQ(old.volumeEnvelope.nodes[1], (ItEnvelope::Node{32, 10}));
    EXPECT_EQ(old.volumeEnvelope.sustainEnd, 1);
    EXPECT_EQ(old.panningEnvelope.flags, 0);
    EXPECT_EQ(old.pitchEnvelope.flags, 0);
    in.duplicateNoteCheck = false;
    song.instruments = {in};
    EXPECT_EQ(Read(test::WriteIt(song)).instruments[0].duplicateCheck, kItDctOff);
}

// The stored pair is a note and a sample number, one pair for each key. Checks what is kept as
// stored and what is made silent.
TEST(ItFile, Keyboard) {
    struct Case {
        uint8_t key;
        std::array<uint8_t, 2> stored;
        uint8_t note, sample;
    };
    // Sample 0 means no sample. A pair with a note above 119 or a sample above the song's two
    // gives the key its own number and sample 0: key 64 with {120, 1} reads as 64 and 0. An empty
    // slot is different, because {60, 0} on key 63 is a legal pair and keeps its note 60. Key 0
    // holds the highest legal note, 119.
    const Case cases[] = {
        {60, {60, 1}, 60, 1},   // as played
        {61, {48, 2}, 48, 2},   // transposed, another sample
        {62, {48, 2}, 48, 2},   // two keys on one note and sample
        {63, {60, 0}, 60, 0},   // an empty slot
        {64, {120, 1}, 64, 0},  // a note past B-9: silent
        {65, {60, 3}, 65, 0},   // a sample past the song's: silent
        {0, {119, 2}, 119, 2},
    };
    ItInstrumentFixture in;
    for (const Case& c : cases) in.keyboard[c.key] = c.stored;
    ItSongFixture song = Song();
    song.flags |= kItInstrumentMode;
    song.samples = {Wave(), Wave()};
    song.instruments = {in};
    const ItFileInstrument read = Read(test::WriteIt(song)).instruments[0];
    for (const Case& c : cases) {
        EXPECT_EQ(read.keyNote[c.key], c.note) << int(c.key);
        EXPECT_EQ(read.keySample[c.key], c.sample) << int(c.key);
    }
}

// Code that plays an envelope indexes its nodes by the loop bounds and moves along the ticks. The
// reader therefore has to hand out bounds inside the node count, ends not before starts and ticks
// that do not fall, whatever the file holds.
TEST(ItFile, EnvelopesAreMadeSafe) {
    struct Case {
        const char* name;
        test::ItEnvelopeFixture stored;
        uint8_t nodeCount, loopStart, loopEnd, sustainStart, sustainEnd;
        std::vector<ItEnvelope::Node> nodes;  // the first ones, as read
    };
    const std::vector<ItEnvelope::Node> three = {{10, 0}, {20, 5}, {30, 9}};
    // Takes the node count apart from the nodes, so that a case can store a count that does not
    // match them.
    auto stored = [](std::vector<ItEnvelope::Node> nodes, int count, uint8_t loopStart, uint8_t loopEnd,
                     uint8_t sustainStart, uint8_t sustainEnd) {
        test::ItEnvelopeFixture envelope;
        envelope.flags = kItEnvelopeOn;
        envelope.nodes = std::move(nodes);
        envelope.nodeCount = count;
        envelope.loopStart = loopStart, envelope.loopEnd = loopEnd;
        envelope.sustainStart = sustainStart, envelope.sustainEnd = sustainEnd;
        return envelope;
    };
    // The count is held to 25 and the bounds to the last node, so a loop end of 30 becomes 24. An
    // end before its start is raised to it: 2 to 1 becomes 2 to 2. With no nodes the bounds are 0.
    // A tick that falls takes the one before it, as 8, 4 becomes 8, 8. Volume bytes are unsigned:
    // -5 is stored as 251 and is cut to 64, not raised to 0.
    const Case cases[] = {
        {"whole", stored(three, -1, 0, 2, 1, 1), 3, 0, 2, 1, 1, three},
        {"more than 25 nodes", stored(three, 40, 0, 30, 0, 0), 25, 0, 24, 0, 0, three},
        {"loop past the nodes", stored(three, -1, 7, 9, 5, 200), 3, 2, 2, 2, 2, three},
        {"loop ends before it starts", stored(three, -1, 2, 1, 1, 0), 3, 2, 2, 1, 1, three},
        {"no nodes", stored({}, 0, 3, 4, 0, 0), 0, 0, 0, 0, 0, {}},
        {"falling ticks", stored({{10, 8}, {20, 4}, {30, 12}}, -1, 0, 0, 0, 0), 3, 0, 0, 0, 0, {{10, 8}, {20, 8}, {30, 12}}},
        {"volume past 64", stored({{100, 0}, {-5, 3}}, -1, 0, 0, 0, 0), 2, 0, 0, 0, 0, {{64, 0}, {64, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ItInstrumentFixture in;
        in.volumeEnvelope = c.stored;
        in.panningEnvelope = c.stored;
        ItSongFixture song = Song();
        song.flags |= kItInstrumentMode;
        song.instruments = {in};
        const ItFileInstrument read = Read(test::WriteIt(song)).instruments[0];
        const ItEnvelope& e = read.volumeEnvelope;
        EXPECT_EQ(e.nodeCount, c.nodeCount);
        EXPECT_EQ(e.loopStart, c.loopStart);
        EXPECT_EQ(e.loopEnd, c.loopEnd);
        EXPECT_EQ(e.sustainStart, c.sustainStart);
        EXPECT_EQ(e.sustainEnd, c.sustainEnd);
        for (size_t i = 0; i < c.nodes.size(); ++i) EXPECT_EQ(e.nodes[i], c.nodes[i]) << i;
    }
    // Panning values hold -32..32 (a stored byte is signed).
    ItInstrumentFixture in;
    // The same kind of byte is signed here, so -100 is held at -32. Read like a volume it would be
    // 156 and would end at the upper limit instead.
    in.panningEnvelope = {1, {{-100, 0}, {100, 2}, {-32, 3}}, -1, 0, 0, 0, 0};
    ItSongFixture song = Song();
    song.flags |= kItInstrumentMode;
    song.instruments = {in};
    const ItEnvelope pan = Read(test::WriteIt(song)).instruments[0].panningEnvelope;
    EXPECT_EQ(pan.nodes[0].value, -32);
    EXPECT_EQ(pan.nodes[1].value, 32);
    EXPECT_EQ(pan.nodes[2].value, -32);
}

// A pattern of packed bytes as they stand (with empty rows after them, so
// that no row is missing), read back.
ItPattern Unpacked(std::vector<uint8_t> packed, uint16_t rows, std::string* damage) {
    ItSongFixture song = Song();
    // A zero byte ends a row, so as many zeros as there are rows suffice whatever the given bytes
    // hold. The surplus lies behind the last row and must be left alone without a damage line.
    packed.insert(packed.end(), rows, 0);
    song.patterns[0].packed = std::move(packed);
    song.patterns[0].rows = rows;
    ItFile it = Read(test::WriteIt(song));
    if (damage) *damage = Damage(it);
    // Checked access matters when Read met a refusal and returned a song without patterns: at()
    // throws, and the test fails cleanly.
    return it.patterns.at(0);
}

TEST(ItFile, PackedPatterns) {
    struct Cell {
        uint32_t row, channel;
        ItCell cell;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> packed;
        std::vector<Cell> cells;  // every cell with data
    };
    const ItCell full = ItCellOf(kAll, 60, 1, 32, 4, 0x21);
    // An entry opens with the channel plus one: 0xA1 is 0x80 + 33 and means channel 32. The 0x80
    // says that a new mask follows; without it the channel's last mask holds. Mask bits 0x01 to
    // 0x08 announce a new note, instrument, volume and effect, the effect with its parameter, and
    // 0x10 to 0x80 repeat the last value of the same field. So 0x21 followed by 62 is note 62 with
    // the instrument used before. A zero ends the row.
    const Case cases[] = {
        {"a mask with every field", {0x81, 0x0F, 60, 1, 32, 4, 0x21, 0}, {{0, 0, full}}},
        {"the mask reused", {0x81, 0x0F, 60, 1, 32, 4, 0x21, 0, 0x01, 61, 2, 33, 5, 0x22, 0},
         {{0, 0, full}, {1, 0, ItCellOf(kAll, 61, 2, 33, 5, 0x22)}}},
        {"last values, each on its own",
         {0x81, 0x0F, 60, 1, 32, 4, 0x21, 0, 0x81, 0x10, 0, 0x81, 0x20, 0, 0x81, 0x40, 0, 0x81, 0x80, 0},
         {{0, 0, full},
          {1, 0, ItCellOf(kItHasNote, 60, 0, 0, 0, 0)},
          {2, 0, ItCellOf(kItHasInstrument, 0, 1, 0, 0, 0)},
          {3, 0, ItCellOf(kItHasVolume, 0, 0, 32, 0, 0)},
          {4, 0, ItCellOf(kItHasEffect, 0, 0, 0, 4, 0x21)}}},
        {"last values beside new ones", {0x81, 0x03, 60, 1, 0, 0x81, 0x21, 62, 0},
         {{0, 0, ItNote(60, 1)}, {1, 0, ItNote(62, 1)}}},
        {"memories per channel", {0x81, 0x01, 60, 0x82, 0x01, 70, 0, 0x82, 0x10, 0x01, 61, 0},
         {{0, 0, ItCellOf(kItHasNote, 60, 0, 0, 0, 0)},
          {0, 1, ItCellOf(kItHasNote, 70, 0, 0, 0, 0)},
          {1, 1, ItCellOf(kItHasNote, 70, 0, 0, 0, 0)},
          {1, 0, ItCellOf(kItHasNote, 61, 0, 0, 0, 0)}}},
        {"channels 33 to 64", {0xA1, 0x01, 60, 0xC0, 0x01, 61, 0}, {{0, 32, ItCellOf(kItHasNote, 60, 0, 0, 0, 0)},
                                                                     {0, 63, ItCellOf(kItHasNote, 61, 0, 0, 0, 0)}}},
        {"a channel named twice in a row", {0x81, 0x01, 60, 0x81, 0x06, 3, 40, 0},
         {{0, 0, ItCellOf(kItHasNote | kItHasInstrument | kItHasVolume, 60, 3, 40, 0, 0)}}},
        {"an entry without fields", {0x83, 0x00, 0, 0x81, 0x01, 254, 0}, {{1, 0, ItCellOf(kItHasNote, 254, 0, 0, 0, 0)}}},
        {"empty rows", {0, 0, 0, 0x81, 0x01, 255, 0}, {{3, 0, ItCellOf(kItHasNote, 255, 0, 0, 0, 0)}}},
        {"data past the last row", {0, 0, 0, 0, 0, 0, 0, 0, 0x81, 0x01, 60, 0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string damage;
        const ItPattern pattern = Unpacked(c.packed, 8, &damage);
        EXPECT_EQ(damage, "");
        // The pattern's channel count is one more than the highest channel with data, so it is 0
        // for a pattern without cells. Channel 2's entry with an empty mask must not raise it.
        uint32_t channels = 0;
        for (const Cell& cell : c.cells) {
            EXPECT_EQ(pattern.Cell(cell.row, cell.channel), cell.cell) << cell.row << ", " << cell.channel;
            channels = std::max(channels, cell.channel + 1);
        }
        EXPECT_EQ(pattern.channels, channels);
        // Counts the filled cells over the full grid. The loop above looks at the places named in
        // the table; this finds a cell that was unpacked to some other place.
        size_t withData = 0;
        for (uint32_t r = 0; r < pattern.rows; ++r)
            for (uint32_t ch = 0; ch < kItChannels; ++ch) withData += !pattern.Cell(r, ch).Empty();
        EXPECT_EQ(withData, c.cells.size());
    }
}

// Masks and last values belong to one pattern. Carrying them over would make a pattern's content
// depend on which one was read before it.
TEST(ItFile, PackingStartsAfreshInEveryPattern) {
    ItSongFixture song = Song();
    song.patterns = {ItPatternFixture{}, ItPatternFixture{}};
    song.patterns[0].packed = {0x81, 0x0F, 60, 1, 32, 4, 0x21, 0};
    song.patterns[0].rows = 1;
    // The second pattern's first entry reuses a mask and values it never set.
    song.patterns[1].packed = {0x01, 0, 0x81, 0xF0, 0};
    song.patterns[1].rows = 2;
    song.orders = {0, 1, kItOrderEnd};
    ItFile it = Read(test::WriteIt(song));
    EXPECT_EQ(it.patterns[1].Cell(0, 0), ItCell{});
    // Mask 0xF0 repeats four values that this pattern has not set, so the cell has its four flags
    // and zeros for values. If the memory were carried over, it would hold the first pattern's 60,
    // 1, 32, 4 and 0x21. The entry before it has no mask to reuse, counts as mask 0 and leaves its
    // cell empty.
    EXPECT_EQ(it.patterns[1].Cell(1, 0), ItCellOf(kAll, 0, 0, 0, 0, 0));
    EXPECT_EQ(it.channelCount, 1u);
}

TEST(ItFile, PatternsRoundTripThroughThePacker) {
    // A fixed seed gives the same pattern in each run, so a failure can be repeated.
    std::mt19937 random(7);
    ItSongFixture song = Song();
    ItPatternFixture& pattern = song.patterns[0];
    pattern.rows = 200;
    std::map<std::pair<uint32_t, uint32_t>, ItCell> expected;
    for (int i = 0; i < 900; ++i) {
        const uint16_t row = uint16_t(random() % 200);
        const uint8_t channel = uint8_t(random() % 40);
        // Few distinct values, so that the packer reuses masks and values.
        const ItCell cell = ItCellOf(uint8_t(1 + random() % 15), uint8_t(60 + random() % 3), uint8_t(1 + random() % 2),
                                     uint8_t(random() % 3 * 10), uint8_t(random() % 2 + 1), uint8_t(random() % 2));
        // A place drawn twice keeps its first cell, in the map and in the fixture alike. Two
        // entries for one channel in one row would be merged field by field on reading and would
        // no longer match the map. The mask is 1 to 15, so an expected cell has at least one
        // field.
        if (expected.emplace(std::make_pair(row, channel), cell).second) pattern.entries.push_back({row, channel, cell});
    }
    const ItPattern read = Read(test::WriteIt(song)).patterns[0];
    EXPECT_EQ(read.rows, 200u);
    uint32_t highest = 0;
    for (const auto& [where, cell] : expected) {
        EXPECT_EQ(read.Cell(where.first, where.second), cell) << where.first << ", " << where.second;
        highest = std::max(highest, where.second);
    }
    EXPECT_EQ(read.channels, highest + 1);
}

TEST(ItFile, PatternOffsetZeroIsSixtyFourEmptyRows) {
    ItSongFixture song = Song();
    song.patterns = {ItPatternFixture{}, ItPatternFixture{}};
    // The writer puts offset 0 in the pattern table for it. The reader must treat that as an empty
    // pattern of the default length and go on, so the pattern after it is still read.
    song.patterns[0].stored = false;
    song.patterns[1].rows = 1;
    song.patterns[1].entries = {{0, 5, ItNote(60, 1)}};
    ItFile it = Read(test::WriteIt(song));
    EXPECT_EQ(it.patterns[0].rows, kItEmptyPatternRows);
    EXPECT_EQ(it.patterns[0].channels, 0u);
    EXPECT_EQ(it.patterns[1].rows, 1u);
    // The song's channel count follows the widest pattern: channel 5 in the second one makes 6,
    // although the first has none.
    EXPECT_EQ(it.channelCount, 6u);
}

TEST(ItFile, PlainSamples) {
    const std::vector<int16_t> eight = {0, 1, -1, 127, -128, 64};
    const std::vector<int16_t> sixteen = {0, 1, -1, 32767, -32768, 1000};
    struct Case {
        const char* name;
        ItSampleFixture sample;
        std::vector<int16_t> values;
    };
    auto sample = [](std::vector<int16_t> values, bool is16Bit, bool isSigned) {
        ItSampleFixture s;
        s.values = std::move(values);
        s.is16Bit = is16Bit;
        s.isSigned = isSigned;
        return s;
    };
    // Stereo is mixed to one channel with the halves added and shifted right by one: 100 and 0
    // give 50, -100 and -50 give -75, and 30 and 31 give 61 >> 1 = 30.
    ItSampleFixture stereo = sample({100, -100, 30}, false, true);
    stereo.right = {0, -50, 31};
    // The raw bytes are given by hand and there are no values to count, so the length is stated
    // separately, in values and not in bytes: four bytes make two 16-bit values.
    ItSampleFixture bigEndian;
    bigEndian.is16Bit = true;
    bigEndian.length = 2;
    bigEndian.convert = kItConvertSigned | kItConvertBigEndian;
    bigEndian.rawData = {0x12, 0x34, 0xFF, 0xFE};
    ItSampleFixture delta;
    delta.length = 4;
    delta.convert = kItConvertSigned | kItConvertDelta;
    // The bytes are signed differences, each added to the value before: 0xF6 is -10 and takes 20
    // back to 10, then 0x80 is -128 and gives -118.
    delta.rawData = {10, 10, 0xF6, 0x80};  // 10, 20, 10, -118
    ItSampleFixture adpcm;
    adpcm.length = 5;
    adpcm.convert = kItConvertAdpcm;
    // The first 16 bytes are a table of differences, 0 to 7 and then -8 to -1. After it come two
    // codes per byte, the low half first: 0x31 adds 1 and 3 for 1 and 4, 0xF2 adds 2 and -1 for 6
    // and 5, and 0x08 adds -8 for -3. Five values use five codes, so the last high half is
    // ignored.
    adpcm.rawData = {0, 1, 2, 3, 4, 5, 6, 7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF, 0x31, 0xF2, 0x08};
    const Case cases[] = {
        {"8-bit signed", sample(eight, false, true), eight},
        {"8-bit unsigned", sample(eight, false, false), eight},
        {"16-bit signed", sample(sixteen, true, true), sixteen},
        {"16-bit unsigned", sample(sixteen, true, false), sixteen},
        {"stereo, mixed down", stereo, {50, -75, 30}},
        {"16-bit big-endian", bigEndian, {0x1234, -2}},
        {"delta-coded", delta, {10, 20, 10, -118}},
        {"4-bit deltas through a table", adpcm, {1, 4, 6, 5, -3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ItSongFixture song = Song();
        song.samples = {c.sample};
        ItFile it = Read(test::WriteIt(song));
        EXPECT_EQ(it.samples[0].values, c.values);
        EXPECT_EQ(Damage(it), "");
    }
}

TEST(ItFile, SampleHeaders) {
    ItSongFixture song = Song();
    ItSampleFixture s = Wave(100);
    s.name = "lead";
    s.globalVolume = 90;  // clamped to 64
    s.volume = 40;
    s.defaultPan = 0x80 | 10;
    s.c5Speed = 22050;
    s.vibratoSpeed = 8, s.vibratoDepth = 16, s.vibratoRate = 32, s.vibratoWave = 3;
    ItSampleFixture unused;
    unused.stored = false;
    ItSampleFixture silent;
    // A speed of 0 cannot be played and is read as 8363. This sample has a header but no values
    // and counts as present, unlike the one above, which is not stored at all.
    silent.c5Speed = 0;
    song.samples = {s, unused, silent};
    ItFile it = Read(test::WriteIt(song));
    const ItSample& read = it.samples[0];
    EXPECT_TRUE(read.present);
    EXPECT_EQ(read.name, "lead");
    EXPECT_EQ(read.globalVolume, 64);
    EXPECT_EQ(read.volume, 40);
    EXPECT_EQ(read.defaultPan, 0x80 | 10);
    EXPECT_EQ(read.c5Speed, 22050u);
    EXPECT_EQ(read.length, 100u);
    EXPECT_EQ(read.values.size(), 100u);
    EXPECT_EQ(read.vibratoSpeed, 8);
    EXPECT_EQ(read.vibratoDepth, 16);
    EXPECT_EQ(read.vibratoRate, 32);
    EXPECT_EQ(read.vibratoWave, 3);
    EXPECT_FALSE(it.samples[1].present);
    EXPECT_TRUE(it.samples[2].present);
    EXPECT_EQ(it.samples[2].c5Speed, 8363u);
    EXPECT_TRUE(it.samples[2].values.empty());

    // Each loop is kept or dropped on its own.
    struct Loop {
        uint32_t begin, end;
        bool kept;
    };
    // The wave has 100 values and a loop's end is exclusive, so 0 to 100 is the longest that fits
    // and 101 is one too many. An empty loop and a reversed one are dropped as well.
    const Loop loops[] = {{0, 100, true}, {10, 20, true}, {0, 101, false}, {20, 20, false}, {30, 10, false}};
    for (const Loop& loop : loops) {
        for (uint8_t flag : {kItSampleLoop, kItSampleSustainLoop}) {
            ItSampleFixture looped = Wave(100);
            looped.loopFlags = uint8_t(kItSampleLoop | kItSampleSustainLoop | kItSamplePingPong);
            // Both loops start out valid at 10 to 50, then the bounds under test replace those of
            // one of them. That the other's flag survives shows that a bad loop does not take its
            // neighbour along, nor the ping-pong flag.
            looped.loopBegin = looped.sustainBegin = 10;
            looped.loopEnd = looped.sustainEnd = 50;
            (flag == kItSampleLoop ? looped.loopBegin : looped.sustainBegin) = loop.begin;
            (flag == kItSampleLoop ? looped.loopEnd : looped.sustainEnd) = loop.end;
            song.samples = {looped};
            const uint8_t flags = Read(test::WriteIt(song)).samples[0].flags;
            const uint8_t other = flag == kItSampleLoop ? kItSampleSustainLoop : kItSampleLoop;
            EXPECT_EQ((flags & flag) != 0, loop.kept) << loop.begin << ".." << loop.end;
            EXPECT_TRUE(flags & other);
            EXPECT_TRUE(flags & kItSamplePingPong);
        }
    }
}

// A signal that needs every width: silence, small, middling and full-range
// values, up and down again.
std::vector<int16_t> EveryWidth(size_t length, bool is16Bit, uint32_t seed) {
    // Seeded by the caller, so the same arguments give the same signal; the stereo case takes two
    // seeds to get halves that differ.
    std::mt19937 random(seed);
    std::vector<int16_t> values(length);
    const int full = is16Bit ? 32768 : 128;
    const int ranges[] = {0, 2, 5, 40, full, 1, full / 3, 3, full, 0, 20};
    for (size_t i = 0; i < length; ++i) {
        // The range changes after 37 values, and the 11 ranges repeat after 407. Each run is long
        // enough to make a narrower or wider code worthwhile, and the jumps between quiet and full
        // range call for width changes in both directions.
        const int range = ranges[(i / 37) % std::size(ranges)];
        const int v = range == 0 ? 0 : int(random() % uint32_t(2 * range)) - range;
        values[i] = int16_t(std::clamp(v, -full, full - 1));
    }
    return values;
}

TEST(ItFile, CompressedSamplesRoundTrip) {
    struct Case {
        const char* name;
        size_t length;
        bool is16Bit, twoSums, stereo, isSigned;
    };
    // A block holds 0x8000 values at 8 bits and 0x4000 at 16 bits. Five values more force a second
    // block, which starts over with its own width and sums; an exact block must not be followed by
    // a search for another one.
    const Case cases[] = {
        {"8-bit", 3000, false, false, false, true},
        {"8-bit, two sums", 3000, false, true, false, true},
        {"16-bit", 3000, true, false, false, true},
        {"16-bit, two sums", 3000, true, true, false, true},
        {"8-bit over a block boundary", 0x8000 + 5, false, false, false, true},
        {"8-bit, exactly one block", 0x8000, false, true, false, true},
        {"16-bit over a block boundary", 0x4000 + 5, true, true, false, true},
        {"stereo", 2000, false, false, true, true},
        {"16-bit stereo over a block boundary", 0x4000 + 100, true, true, true, true},
        {"unsigned", 500, false, false, false, false},
        {"one value", 1, true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ItSampleFixture sample;
        sample.is16Bit = c.is16Bit;
        sample.compressed = true;
        sample.twoSums = c.twoSums;
        sample.isSigned = c.isSigned;
        sample.values = EveryWidth(c.length, c.is16Bit, 1);
        std::vector<int16_t> expected = sample.values;
        if (c.stereo) {
            sample.right = EveryWidth(c.length, c.is16Bit, 2);
            // Built the way the reader mixes, with a shift that rounds down: -3 >> 1 is -2, where
            // a division by 2 would give -1. The sum is formed as an int, so two full-range values
            // do not overflow.
            for (size_t i = 0; i < c.length; ++i) expected[i] = int16_t((expected[i] + sample.right[i]) >> 1);
        }
        ItSongFixture song = Song();
        // The second sample lies behind the compressed one, so it shows that what was read there
        // did not disturb its neighbour.
        song.samples = {sample, Wave()};  // data after it, read from where the blocks end
        ItFile it = Read(test::WriteIt(song));
        EXPECT_EQ(Damage(it), "");
        EXPECT_EQ(it.samples[0].values, expected);
        EXPECT_EQ(it.samples[1].values, Wave().values);
    }
}

// One code of a hand-written bit stream: the lowest `width` bits of `bits`, which may be a
// difference, a change of width or the new width that follows such a change.
struct Op {
    uint32_t bits;
    unsigned width;
};

std::vector<int16_t> DecodeOps(const std::vector<Op>& ops, size_t count, bool is16Bit, bool twoSums,
                               ItBlockFault* fault = nullptr) {
    ItBitWriter writer;
    for (const Op& op : ops) writer.Put(op.bits, op.width);
    const std::vector<uint8_t> bytes = writer.Bytes();
    // Filled with 99, which the expected lists do not contain. A decoder that counts a value it
    // has not written leaves the 99 in the result and fails the comparison.
    std::vector<int16_t> out(count, 99);
    const ItBlockResult result = DecodeItBlock(bytes, out, is16Bit, twoSums);
    if (fault) *fault = result.fault;
    out.resize(result.values);
    return out;
}

// Bit streams written by hand, one width change of each kind.
TEST(ItFile, CompressedBlockWidthChanges) {
    // A block starts at full width, 9 bits for 8-bit values and 17 for 16-bit ones. There the top
    // bit marks a change and the low bits plus one give the new width: 0x107 leads to 8. Without
    // the top bit the code is a signed difference: 5 and then 0xFE, which is -2, give 5 and 3.
    // With two sums, the running sum is summed again: 1, 1, 1, -1 becomes 1, 2, 3, 2 and then 1,
    // 3, 6, 8.
    struct Case {
        const char* name;
        bool is16Bit, twoSums;
        std::vector<Op> ops;
        std::vector<int16_t> values;
    };
    // Up to 6 bits, the code with just its top bit set announces a change, and 3 more bits hold
    // the new width minus one. From 7 bits on, a band of codes names it directly: at 7 bits 0x3B
    // is still a value, and 0x3B + 3 means width 3. The present width is left out of the
    // numbering, so a named width that reaches it moves up by one: at width 2 the bits 3 name 4
    // and mean 5.
    const Case cases[] = {
        {"9 bits hold 8-bit values", false, false, {{5, 9}, {0x0FE, 9}}, {5, 3}},
        {"from 9 to 8, then 8-bit values", false, false, {{0x100 | 7, 9}, {0x7B, 8}, {0xFC, 8}}, {0x7B, 0x77}},
        // At 8 bits 0x7C..0x83 change the width; 0x83 names 8, which is
        // the width itself, so it means 9.
        {"the skip rule at 8 bits", false, false, {{0x107, 9}, {0x83, 8}, {0x7F, 9}}, {127}},
        {"from 8 down to 1", false, false, {{0x107, 9}, {0x7C, 8}, {0, 1}, {0, 1}}, {0, 0}},
        {"from 7, with 0x3B below the codes", false, false, {{0x106, 9}, {0x3B, 7}, {0x3B + 3, 7}, {1, 3}}, {0x3B, 0x3C}},
        {"from 3 to 2 and to 5", false, false, {{0x102, 9}, {3, 3}, {4, 3}, {1, 3}, {1, 2}, {2, 2}, {3, 3}, {0x1F, 5}},
         {3, 4, 3}},
        {"from 1 to 9", false, false, {{0x100, 9}, {1, 1}, {7, 3}, {0x80, 9}}, {-128}},
        {"two sums", false, true, {{1, 9}, {1, 9}, {1, 9}, {0xFF, 9}}, {1, 3, 6, 8}},
        {"sums wrap in 8 bits", false, false, {{0x7F, 9}, {1, 9}}, {127, -128}},
        {"17 bits hold 16-bit values", true, false, {{0x8000, 17}, {0xFFFF, 17}}, {-32768, 32767}},
        {"from 17 to 16 and to 1", true, false, {{0x1000F, 17}, {0x7FF8, 16}, {0, 1}}, {0}},
        {"the skip rule at 16 bits", true, false, {{0x1000F, 17}, {0x7FF7 + 16, 16}, {0x0FFFF, 17}}, {-1}},
        // Small widths read 4 bits for the new width in a 16-bit sample.
        {"from 4 to 12", true, false, {{0x10003, 17}, {8, 4}, {10, 4}, {0x100, 12}}, {0x100}},
        {"16-bit two sums", true, true, {{1000, 17}, {0x0FFFF, 17}}, {1000, 1999}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The count handed to the decoder is the number of expected values, so decoding stops when
        // they are there and the padding behind the last code is not read as data.
        ItBlockFault fault = ItBlockFault::None;
        EXPECT_EQ(DecodeOps(c.ops, c.values.size(), c.is16Bit, c.twoSums, &fault), c.values);
        EXPECT_EQ(fault, ItBlockFault::None);
    }
}

TEST(ItFile, CompressedBlockFaults) {
    ItBlockFault fault = ItBlockFault::None;
    // The bits end before the block's values are all there.
    EXPECT_EQ(DecodeOps({{5, 9}, {1, 9}}, 5, false, false, &fault), (std::vector<int16_t>{5, 6}));
    // Two codes of 9 bits fill 18 of 24 bits. The 6 left over cannot make a third code, so the two
    // finished values stand and the block counts as short.
    EXPECT_EQ(fault, ItBlockFault::Short);
    // A width change to more than 9 (or 17) bits.
    EXPECT_EQ(DecodeOps({{5, 9}, {0x100 | 9, 9}}, 3, false, false, &fault), (std::vector<int16_t>{5}));
    EXPECT_EQ(fault, ItBlockFault::BadWidth);
    // Low bits of 17 name a width beyond 17. It is the first code of the block, so no value comes
    // out, while the case before keeps the 5 it had decoded.
    EXPECT_EQ(DecodeOps({{0x10000 | 17, 17}}, 3, true, false, &fault), (std::vector<int16_t>{}));
    EXPECT_EQ(fault, ItBlockFault::BadWidth);
    // The small widths' change needs its bits too.
    EXPECT_EQ(DecodeOps({{0x100, 9}, {0, 6}, {1, 1}}, 8, false, false, &fault), (std::vector<int16_t>(6, 0)));
    // The first code goes to width 1, six bits give six zeros, and the next bit announces a
    // change. That makes 9 + 6 + 1 = 16 bits, two full bytes, so the 3 bits for the new width are
    // missing.
    EXPECT_EQ(fault, ItBlockFault::Short);
}

TEST(ItFile, DamagedCompressedSamples) {
    // One full 8-bit block and a second one of 3000 values, 35768 in total, so that damage to one
    // block can be told from damage to the other.
    const size_t length = 0x8000 + 3000;
    ItSampleFixture sample;
    sample.compressed = true;
    sample.values = EveryWidth(length, false, 3);
    const std::vector<uint8_t> blocks = test::CompressItSample(sample.values, false, false);
    // A block begins with the size of its packed bytes in two bytes, low byte first; the size does
    // not count those two themselves.
    const size_t firstBlock = 2 + size_t(blocks[0] | blocks[1] << 8);
    // The sample's data comes last in the written file, so its start is the file's size less the
    // size of the blocks. A song with more samples, or a writer that puts something behind them,
    // would make this offset wrong.
    const size_t blocksAt = [&] {
        ItSongFixture song = Song();
        song.samples = {sample};
        return test::WriteIt(song).size() - blocks.size();
    }();
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        // Matched as a prefix, because some lines end with the value where the data gave out,
        // which depends on the packing.
        std::string line;  // how the damage line starts
        std::function<void(const std::vector<int16_t>&)> check;
    };
    auto asWritten = [&](const std::vector<int16_t>& values) {
        EXPECT_TRUE(std::equal(values.begin(), values.end(), sample.values.begin()));
    };
    const Case cases[] = {
        {"the file ends inside the second block", [&](std::vector<uint8_t>& b) { b.resize(b.size() - 10); },
         "sample 1: a compressed block ends 10 bytes past the end of the file, at value ",
         [&](const std::vector<int16_t>& values) {
             EXPECT_GT(values.size(), 0x8000u);
             EXPECT_LT(values.size(), length);
             asWritten(values);
         }},
        {"the file ends after the first block", [&](std::vector<uint8_t>& b) { b.resize(blocksAt + firstBlock); },
         "sample 1: compressed data ends at value 32768 of 35768",
         [&](const std::vector<int16_t>& values) {
             EXPECT_EQ(values.size(), 0x8000u);
             asWritten(values);
         }},
        {"a block's bits end early",
         [&](std::vector<uint8_t>& b) {
             // The size field now says 20 bytes, far too few for the first block's 32768 values.
             // The bits run out within the block and the sample ends there; what was decoded
             // before is kept.
             b[blocksAt] = 20;
             b[blocksAt + 1] = 0;
         },
         "sample 1: a compressed block's bits end at value ",
         [&](const std::vector<int16_t>& values) {
             EXPECT_GT(values.size(), 0u);
             EXPECT_LT(values.size(), 0x8000u);
             asWritten(values);
         }},
        {"an impossible width",
         [&](std::vector<uint8_t>& b) {
             // The first block opens with a change of width: made one to 201.
             b[blocksAt + 2] = 199;
             // Codes are read from the lowest bit up, so the first 9 bits are the byte 199 and
             // this bit above it, which marks a change of width. 199 plus one is 200, and leaving
             // out the present width 9 makes it 201.
             b[blocksAt + 3] |= 1;
         },
         "sample 1: a compressed block changes to width 201 at value 0 of 35768",
         [&](const std::vector<int16_t>& values) {
             // Stops here if the size is wrong, since the ranges below reach to 0x8000 and beyond.
             // The size field of the damaged block is intact, which is how the next block is still
             // found.
             ASSERT_EQ(values.size(), length);
             // The damaged block reads as silence; the next one is whole.
             EXPECT_TRUE(std::all_of(values.begin(), values.begin() + 0x8000, [](int16_t v) { return v == 0; }));
             EXPECT_TRUE(std::equal(values.begin() + 0x8000, values.end(), sample.values.begin() + 0x8000));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ItSongFixture song = Song();
        song.samples = {sample};
        std::vector<uint8_t> bytes = test::WriteIt(song);
        c.damage(bytes);
        const ItFile it = Read(bytes);
        // The checks below take the first line, so a missing one has to end the test here.
        ASSERT_EQ(it.damage.size(), 1u);
        EXPECT_EQ(it.damage[0].rfind(c.line, 0), 0u) << it.damage[0];
        c.check(it.samples[0].values);
    }
}

// Blocks that fail at once each stand for 0x8000 values of silence, and
// samples may share their data: the song's samples hold no more than 8
// values for each byte of the file, the first that would pass it is named.
TEST(ItFile, SamplesHoldNoMoreThanTheFileCan) {
    ItSongFixture song = Song();
    ItSampleFixture silence;
    silence.compressed = true;
    silence.length = 0x800000;
    // Four bytes per block: a size of 2 and a code that fails at once. The 64 blocks, 256 bytes in
    // total, would stand for 64 * 0x8000 = 2097152 values of silence, far more than eight for each
    // byte of this file.
    for (int b = 0; b < 64; ++b) silence.rawData.insert(silence.rawData.end(), {2, 0, 0xFF, 0x01});  // width 257
    song.samples = {silence, silence, silence};
    test::ItLayout layout;
    std::vector<uint8_t> bytes = test::WriteIt(song, &layout);
    // Offset 0x48 of a sample header holds the position of its data. Samples 2 and 3 are pointed
    // at sample 1's blocks, so the limit must hold over the song and not for one sample at a time:
    // the first uses it up and the others stay empty.
    for (size_t s : {1, 2}) WriteU32(bytes.data() + layout.sampleHeaders[s] + 0x48, layout.sampleData[0]);
    const ItFile it = Read(bytes);
    const size_t budget = 8 * bytes.size();
    EXPECT_EQ(it.samples[0].values.size(), budget);
    EXPECT_TRUE(it.samples[1].values.empty());
    EXPECT_TRUE(it.samples[2].values.empty());
    EXPECT_NE(Damage(it).find("sample 1: its 8388608 values pass what a file of this size can hold; the rest is "
                              "left out"),
              std::string::npos)
        << Damage(it);

    // A whole file stays inside: every value of a plain sample is there.
    song = Song();
    // Plain data takes one byte per 8-bit value and two per 16-bit value: 12000 values from at
    // least 19000 bytes, well below eight per byte.
    song.samples = {Wave(5000), Wave(7000, true)};
    const ItFile whole = Read(test::WriteIt(song));
    EXPECT_EQ(whole.samples[0].values.size(), 5000u);
    EXPECT_EQ(whole.samples[1].values.size(), 7000u);
    EXPECT_EQ(Damage(whole), "");
}

TEST(ItFile, TheDecoderStaysInsideItsBuffers) {
    std::mt19937 random(11);
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> data(random() % 300);
        for (uint8_t& b : data) b = uint8_t(random());
        // In odd rounds the size field is made to match the data exactly, so the random bits get
        // decoded; a random size would mostly point past the end and stop the decoder early.
        if (data.size() >= 2 && round % 2) data[0] = uint8_t(data.size() - 2), data[1] = 0;  // a plausible count
        const size_t length = random() % 5000;
        std::vector<int16_t> out;
        // The two switches change with periods of 4 and 3 rounds and the size field with 2, so 12
        // rounds go through their eight combinations.
        const ItSampleResult result = DecodeItSample(data, length, round % 4 < 2, round % 3 == 0, out);
        EXPECT_LE(result.values, length);
        EXPECT_EQ(out.size(), result.values);
        EXPECT_LE(result.bytesRead, data.size());
    }
    // A length far beyond the data grows memory with the blocks alone.
    std::vector<int16_t> out;
    const std::vector<uint8_t> one = test::CompressItSample(std::vector<int16_t>(100, 1), false, false);
    // Asks for about four thousand million values from one small block. The output must grow with
    // what is decoded; room reserved for the stated length would take gigabytes.
    const ItSampleResult result = DecodeItSample(one, 0xFFFFFFFF, false, false, out);
    EXPECT_EQ(result.fault, ItSampleFault::Short);
    EXPECT_GE(out.size(), 100u);  // and the values of the last byte's padding
    // At width 1 each of the up to 7 padding bits in the last byte can read as another value,
    // hence 100 to 107.
    EXPECT_LE(out.size(), 107u);
}

TEST(ItFile, DamagedFilesReadAsFarAsTheyGo) {
    // Overwrites a 32-bit file offset, low byte first, which is how a case sends a header or its
    // data past the end.
    auto patch32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    };
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&, const ItLayout&)> damage;
        std::string lines;
        std::function<void(const ItFile&)> check;
    };
    // Lines come samples before patterns, and of several faults of one kind the first is named.
    // Row 0 of the pattern packs into 5 bytes, row 1 into 5 and the 62 empty rows into one each,
    // 72 bytes in total. Cut to 8 bytes it lacks 64, and with its size set to 10 it ends as row 2
    // begins. The message of 5 letters takes 6 bytes with its end mark, so an offset 3 before the
    // end runs 3 past it.
    const Case cases[] = {
        {"the last sample cut short", [](std::vector<uint8_t>& b, const ItLayout&) { b.resize(b.size() - 10); },
         "sample 2: data ends 10 bytes past the end of the file",
         [](const ItFile& it) { EXPECT_EQ(it.samples[1].values.size(), 54u); }},
        {"a 16-bit stereo sample without its right half",
         [](std::vector<uint8_t>& b, const ItLayout&) { b.resize(b.size() - 64 - 2 * 30); },
         "sample 2: data ends 124 bytes past the end of the file",
         [](const ItFile& it) {
             EXPECT_EQ(it.samples[1].values.size(), 64u);
             // The right half takes 128 bytes and 124 are cut off, so two of its values remain.
             // They are 0, which halves the first left value; from the third value on the left
             // half stands unmixed.
             EXPECT_EQ(it.samples[1].values[0], 80 * 256 / 2);   // mixed with the right half
             EXPECT_EQ(it.samples[1].values[44], -80 * 256);     // the left half alone
         }},
        {"sample data past the end",
         [&](std::vector<uint8_t>& b, const ItLayout& l) { patch32(b, l.sampleHeaders[0] + 0x48, uint32_t(b.size() + 5)); },
         "sample 1: data starts 5 bytes past the end of the file",
         [](const ItFile& it) {
             EXPECT_TRUE(it.samples[0].present);
             EXPECT_TRUE(it.samples[0].values.empty());
         }},
        {"a sample header past the end",
         [&](std::vector<uint8_t>& b, const ItLayout& l) { patch32(b, l.sampleTable, uint32_t(b.size() - 40)); },
         "sample 1: the header ends 40 bytes past the end of the file",
         [](const ItFile& it) { EXPECT_FALSE(it.samples[0].present); }},
        {"an instrument past the end",
         [&](std::vector<uint8_t>& b, const ItLayout& l) { patch32(b, l.instrumentTable, uint32_t(b.size() + 1)); },
         "instrument 1: the header starts 1 byte past the end of the file",
         [](const ItFile& it) { EXPECT_FALSE(it.instruments[0].present); }},
        {"a pattern past the end",
         [&](std::vector<uint8_t>& b, const ItLayout& l) { patch32(b, l.patternTable, uint32_t(b.size() + 100)); },
         "pattern 0: the header starts 100 bytes past the end of the file",
         [](const ItFile& it) {
             EXPECT_EQ(it.patterns[0].rows, 64u);
             // A pattern that cannot be reached reads like one with offset 0, 64 empty rows, so
             // the order list still finds a pattern under its number.
             EXPECT_EQ(it.patterns[0].channels, 0u);
         }},
        {"a pattern longer than the file",
         [&](std::vector<uint8_t>& b, const ItLayout& l) { b.resize(l.patterns[0] + 8 + 8); },
         "sample 1: data starts 64 bytes past the end of the file | pattern 0: data ends 64 bytes past the end of the "
         "file",
         [](const ItFile& it) {
             EXPECT_EQ(it.patterns[0].Cell(0, 0), ItNote(60, 1));
             // The 8 bytes left are row 0 and the channel, mask and note of row 1. The instrument
             // is missing, and an entry that is not complete must leave no half-filled cell.
             EXPECT_EQ(it.patterns[0].Cell(1, 1), ItCell{});
         }},
        {"packed data that ends before the last row",
         [&](std::vector<uint8_t>& b, const ItLayout& l) { b[l.patterns[0]] = 10; },
         "pattern 0: the packed data ends in row 2 of 64",
         [](const ItFile& it) { EXPECT_EQ(it.patterns[0].Cell(0, 0), ItNote(60, 1)); }},
        {"a pattern of 0 rows",
         [&](std::vector<uint8_t>& b, const ItLayout& l) { b[l.patterns[0] + 2] = 0; },
         "pattern 0: the header says 0 rows; 1 to 1024 are possible",
         [](const ItFile& it) { EXPECT_EQ(it.patterns[0].channels, 0u); }},
        {"the message past the end",
         [&](std::vector<uint8_t>& b, const ItLayout&) { patch32(b, 0x38, uint32_t(b.size() - 3)); },
         "the song message ends 3 bytes past the end of the file", [](const ItFile&) {}},
        {"the first of a kind alone",
         [&](std::vector<uint8_t>& b, const ItLayout& l) {
             patch32(b, l.sampleTable, uint32_t(b.size() + 7));
             patch32(b, l.sampleTable + 4, uint32_t(b.size() + 9));
         },
         "sample 1: the header starts 7 bytes past the end of the file", [](const ItFile&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ItSongFixture song = Song();
        song.flags |= kItInstrumentMode;
        song.extras = kItMessage;
        song.message = "hello";
        song.instruments = {ItInstrumentFixture{}};
        // The case's name decides the format: one that contains "stereo" gets a 16-bit sample with
        // a right half. Renaming a case can therefore change the file it damages.
        ItSampleFixture second = Wave(64, std::string(c.name).find("stereo") != std::string::npos);
        if (second.is16Bit) second.right = std::vector<int16_t>(64, 0);
        song.samples = {Wave(), second};
        song.patterns[0].entries = {{0, 0, ItNote(60, 1)}, {1, 1, ItNote(62, 2)}};
        ItLayout layout;
        std::vector<uint8_t> bytes = test::WriteIt(song, &layout);
        c.damage(bytes, layout);
        const ItFile it = Read(bytes);
        EXPECT_EQ(Damage(it), c.lines);
        c.check(it);
    }
}

// The channels column of the corpus manifest, by file name.
std::map<std::string, uint32_t> ManifestChannels(const std::filesystem::path& dir) {
    std::map<std::string, uint32_t> channels;
    std::ifstream manifest(dir / "MANIFEST.tsv");
    std::string line;
    while (std::getline(manifest, line)) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        // The file name is in the first column and the channel count in the fifth. A heading or a
        // row for another format does not end in ".it" and is passed over, and a short row is
        // skipped before the fifth field is touched.
        if (fields.size() > 4 && fields[0].ends_with(".it")) channels[fields[0]] = uint32_t(std::stoul(fields[4]));
    }
    return channels;
}

TEST(ItFile, CorpusSongsReadWhole) {
    auto dir = test::CorpusDir();
    std::error_code error;
    // The form with an error code returns false for a missing folder instead of throwing, so a
    // machine without the corpus skips the test and does not fail it.
    if (!dir || !std::filesystem::is_directory(*dir, error)) GTEST_SKIP() << "the song corpus is not there";
    const std::map<std::string, uint32_t> expected = ManifestChannels(*dir);
    size_t songs = 0, compressed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(*dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        // Files are picked by their content, which passes over the manifest and songs in other
        // formats in the same folder.
        if (!IsItFile(bytes)) continue;
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        ++songs;
        const ItFile it = Read(bytes);
        EXPECT_EQ(Damage(it), "");
        EXPECT_FALSE(it.orders.empty());
        EXPECT_FALSE(it.samples.empty());
        for (const ItSample& sample : it.samples) {
            // A header may state a length without having data, so the comparison is limited to
            // samples whose flag says that data is there.
            if (sample.flags & kItSampleData) {
                EXPECT_EQ(sample.values.size(), sample.length) << sample.name;
            }
            compressed += (sample.flags & kItSampleCompressed) != 0;
        }
        // The manifest counts the channels that carry data; the song's
        // channel count reaches the highest of them.
        std::set<uint32_t> used;
        for (const ItPattern& pattern : it.patterns)
            for (uint32_t r = 0; r < pattern.rows; ++r)
                for (uint32_t c = 0; c < pattern.channels; ++c)
                    if (!pattern.Cell(r, c).Empty()) used.insert(c);
        // Has to come before expected.at() below, which throws for a name that the manifest lacks.
        ASSERT_TRUE(expected.count(name)) << "not in the manifest";
        EXPECT_EQ(used.size(), expected.at(name));
        ASSERT_FALSE(used.empty());
        // The set is ordered, so its last element is the highest channel. This differs from the
        // manifest's count when a channel in between is unused: data on channels 0 and 3 counts as
        // 2 but needs 4 channels.
        EXPECT_EQ(it.channelCount, *used.rbegin() + 1);
    }
    // Each song found was looked up in the manifest, so equal totals mean that no listed song is
    // missing from the folder.
    EXPECT_EQ(songs, expected.size());
    // Without a compressed sample in the corpus, this test would say nothing about the decoder on
    // real songs.
    EXPECT_GT(compressed, 0u);
}

}  // namespace
}  // namespace vuq
