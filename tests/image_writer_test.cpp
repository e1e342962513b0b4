/*
 * Turns song descriptions into module images with WriteModuleImage and checks them by loading an
 * image and comparing it with its description, by comparing stored bytes with bytes worked out by
 * hand, and by spoiling a valid description to see it refused. The round trip walks patterns,
 * instruments and samples in image order and keeps running totals, so its checks depend on the
 * order of its loops. The byte-level tests find their data through the offset tables at fixed
 * places in the image, then read it directly or through ValueAt, StoredValues and RecordAt. The
 * refusal tests hand a base song and a table of cases to ExpectRefusals, which spoils a fresh copy
 * for each case, so no case affects the next.
 */
#include "module/image_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "module/image_format.h"
#include "engine/loader.h"
#include "support/song_fixtures.h"

namespace vuq {
namespace {

using test::MakeSample;
using test::Rows;

// Three channels, two patterns, three instruments (the last without samples)
// and six samples of both widths and all loop kinds, several of odd length so
// that the 16-bit region and its samples start at odd offsets.
SongDesc RichSong(bool deltaCoded) {
    SongDesc song;
    // Pattern 1 comes first and is used twice, so a writer that stored patterns in playing order,
    // or once per order, would fail the pattern checks.
    song.orders = {1, 0, 1};
    song.restartOrder = 1;
    song.channelCount = 3;
    song.initialSpeed = 5;
    song.initialTempo = 118;
    song.linearPeriods = false;
    song.keepPanning = true;
    song.deltaCoded = deltaCoded;
    song.minPeriod = -18432;
    song.maxPeriod = 24576;
    // Each channel gets a value of its own; the largest is 7 * 31 = 217, which still fits a byte.
    for (size_t c = 0; c < 32; ++c) song.initialPanning[c] = uint8_t(7 * c);

    // Cells list note, instrument, volume, effect and effect parameter. Row 1 is left with three
    // empty cells, and row 2 has an empty cell between two filled ones.
    Rows rows0(3, std::vector<CellDesc>(3));
    rows0[0] = {{61, 1, 0, 0, 0}, {61, 2, 0x20, 0x0F, 0x06}, {56, 1, 0, 0, 0}};
    rows0[2] = {{97, 0, 0, 0, 0}, {}, {0, 0, 0, 0, 0x13}};
    // Rows here may hold fewer cells than there are channels, down to none in row 2; the round
    // trip has to pad them before it compares.
    Rows rows1 = {{{}, {}, {0, 3, 0, 0, 0}}, {{0, 0, 0x45}}, {}, {{1, 0, 0, 0x33, 0xFF}, {0, 0, 0, 0x40, 0}}};
    song.patterns = {{rows0, {}}, {rows1, {}}};

    InstrumentDesc first;
    // The map repeats 0, 1, 2, 3, so a table written one entry too early or too late does not
    // match.
    for (size_t n = 0; n < 96; ++n) first.noteSample[n] = uint8_t(n % 4);
    first.fadeout = 349;
    first.autoVibratoWaveform = 2;
    first.autoVibratoSweep = 28;
    first.autoVibratoDepth = 15;
    first.autoVibratoRate = 40;
    // The last point may have 0 ticks because no segment starts there; an earlier point with 0
    // ticks is refused. The numbers after the points are the sustain point, the loop start and the
    // loop end.
    first.volumeEnvelope = {{{4, 52}, {10, 14}, {0, 64}}, 1, 0, 2};
    // The 8-bit samples of the song take 6, 8 and 5 bytes with their guard values, 19 in all, so
    // the 16-bit region starts an odd distance into the sample area. The 16-bit ones take 7, 4 and
    // 3 words.
    first.samples.push_back(MakeSample({5, -128, 127, 0, 33}));
    // The loop ends at 6 but there are seven values: the last one, 4, lies past the loop end and
    // is not stored.
    first.samples.push_back(MakeSample({-3000, 32767, -32768, 1, 2, 3, 4}, LoopKind::PingPong, 2, 6, true));
    first.samples.push_back(MakeSample({1, 2, 3, 4, 5, 6, 7, 8, 9}, LoopKind::Forward, 3, 7));
    first.samples.back().defaultVolume = 40;
    first.samples.back().defaultPanning = 17;
    first.samples.back().relativePitch = -1224;

    InstrumentDesc second;
    second.panningEnvelope = {{{2, 0}, {3, 64}}, 255, 0, 1};
    second.samples.push_back(MakeSample({100, -100, 7000}, LoopKind::Forward, 0, 3, true));
    second.samples.push_back(MakeSample({-1, -2, -3, -4}, LoopKind::PingPong, 1, 4));
    second.samples.push_back(MakeSample({12345, -12345}, LoopKind::None, 0, 0, true));

    song.instruments = {first, second, InstrumentDesc{}};
    return song;
}

// Compares a loaded envelope with its description. An empty description must have become a single
// point of 1 tick at the neutral value, with 255 in both the sustain point and the loop end; the
// loop start and the later points are not looked at then. The neutral value is the caller's: 64
// for volume, 32 for panning.
void ExpectEnvelope(const Envelope& got, const EnvelopeDesc& want, uint16_t neutral, const std::string& what) {
    SCOPED_TRACE(what);
    if (want.points.empty()) {
        EXPECT_EQ(got.lastPoint, 0);
        EXPECT_EQ(got.sustainPoint, 255);
        EXPECT_EQ(got.loopEnd, 255);
        EXPECT_EQ(got.points[0].ticks, 1);
        EXPECT_EQ(got.points[0].value, neutral);
        return;
    }
    // The record keeps the index of the last point, not the number of points: three points give 2.
    EXPECT_EQ(got.lastPoint, want.points.size() - 1);
    EXPECT_EQ(got.sustainPoint, want.sustainPoint);
    EXPECT_EQ(got.loopStart, want.loopStart);
    EXPECT_EQ(got.loopEnd, want.loopEnd);
    // The loop covers the whole fixed table, so entries after the last described point must be 0
    // and not leftovers.
    for (size_t p = 0; p < kEnvelopePoints; ++p) {
        const bool used = p < want.points.size();
        EXPECT_EQ(got.points[p].ticks, used ? want.points[p].ticks : 0) << "point " << p;
        EXPECT_EQ(got.points[p].value, used ? want.points[p].value : 0) << "point " << p;
    }
}

// Reads element k, counted in elements and not in bytes, and extends its sign: the byte 0xFE and
// the word 0xFFFE both give -2. It takes the stored number as it is, so on a delta-coded image it
// gives the value only after the loader has undone the differences.
int32_t ValueAt(const uint8_t* data, bool is16Bit, uint32_t k) {
    return is16Bit ? int16_t(ReadU16(data + 2 * k)) : int8_t(data[k]);
}

// The parameter says whether the samples are delta coded. Both runs expect the same sample values,
// since the coding must not be visible once the image is loaded.
class WriterRoundTrip : public testing::TestWithParam<bool> {};

TEST_P(WriterRoundTrip, LoadedImageGivesBackTheDescribedSong) {
    const SongDesc song = RichSong(GetParam());
    const auto loaded = test::LoadSong(song);
    const SongState& state = loaded->state;
    const ModuleHeader& header = state.header;

    EXPECT_EQ(header.orderCount, 3u);
    EXPECT_EQ(header.restartOrder, 1u);
    EXPECT_EQ(header.channelCount, 3u);
    EXPECT_EQ(header.patternCount, 2u);
    EXPECT_EQ(header.instrumentCount, 3u);
    EXPECT_EQ(header.initialSpeed, 5);
    EXPECT_EQ(header.initialTempo, 118);
    // The runs differ only in deltaCoded, which accounts for 0x0004. The 0x0002 in both comes with
    // keepPanning on and linearPeriods off.
    EXPECT_EQ(header.moduleFlags, GetParam() ? 0x0006 : 0x0002);
    EXPECT_EQ(header.minPeriod, -18432);
    EXPECT_EQ(header.maxPeriod, 24576);
    for (size_t c = 0; c < 32; ++c) EXPECT_EQ(header.initialPanning[c], song.initialPanning[c]);
    for (size_t i = 0; i < 256; ++i) EXPECT_EQ(header.orderTable[i], i < 3 ? song.orders[i] : 0) << i;

    const uint8_t* sampleArea = loaded->image.data() + header.sampleDataOffset;
    for (size_t p = 0; p < song.patterns.size(); ++p) {
        // The unpacked rows have a cell for every channel, while a described row may be shorter.
        // The expected rows start as three empty cells each and take over the described ones, so a
        // row given as {} is compared with three empty cells.
        Rows want(song.patterns[p].rows.size(), std::vector<CellDesc>(3));
        for (size_t r = 0; r < want.size(); ++r)
            std::copy(song.patterns[p].rows[r].begin(), song.patterns[p].rows[r].end(), want[r].begin());
        // UnpackRows reports where it stopped reading, which is compared with the start of
        // whatever comes next. A gap or an overlap between patterns shows up here even when the
        // cells are right.
        const uint8_t* end = nullptr;
        EXPECT_EQ(test::UnpackRows(loaded->image, *state.patterns[p], 3, &end), want) << "pattern " << p;
        // The patterns lie one after the other, the sample area right behind them.
        const uint8_t* next = p + 1 < song.patterns.size() ? reinterpret_cast<const uint8_t*>(state.patterns[p + 1])
                                                          : sampleArea;
        EXPECT_EQ(end, next) << "pattern " << p;
    }

    // Counts samples across all instruments, not within one, and must therefore be declared
    // outside the instrument loop.
    uint16_t nextIndex = 0;
    // Running sizes of the two regions, guard values included. Each is the position of the next
    // sample of its width, so it may be raised only after that sample's address has been checked.
    uint32_t bytes8 = 0, words16 = 0;
    for (size_t i = 0; i < song.instruments.size(); ++i) {
        SCOPED_TRACE("instrument " + std::to_string(i + 1));
        const InstrumentDesc& want = song.instruments[i];
        const InstrumentRecord& got = *state.instruments[i];
        ASSERT_EQ(got.sampleCount, want.samples.size());
        for (size_t n = 0; n < 96; ++n) EXPECT_EQ(got.noteSample[n], want.noteSample[n]);
        EXPECT_EQ(got.fadeout, want.fadeout);
        EXPECT_EQ(got.autoVibratoWaveform, want.autoVibratoWaveform);
        EXPECT_EQ(got.autoVibratoSweep, want.autoVibratoSweep);
        EXPECT_EQ(got.autoVibratoDepth, want.autoVibratoDepth);
        EXPECT_EQ(got.autoVibratoRate, want.autoVibratoRate);
        ExpectEnvelope(got.volumeEnvelope, want.volumeEnvelope, 64, "volume envelope");
        ExpectEnvelope(got.panningEnvelope, want.panningEnvelope, 32, "panning envelope");

        for (size_t s = 0; s < want.samples.size(); ++s) {
            SCOPED_TRACE("sample " + std::to_string(s));
            const SampleDesc& ws = want.samples[s];
            const SampleRecord& gs = got.Samples()[s];
            const bool looped = ws.loop != LoopKind::None;
            // A sample without a loop is stored with its number of values as the loop end, so this
            // field gives the length of the playable data for every loop kind.
            const uint32_t loopEnd = looped ? ws.loopEnd : uint32_t(ws.values.size());
            EXPECT_EQ(gs.loopStart, looped ? ws.loopStart : 0);
            EXPECT_EQ(gs.loopEnd, loopEnd);
            // Indexed by the numeric value of LoopKind, so the order must stay None, Forward,
            // PingPong.
            const uint8_t loopFlags[] = {0, kSampleForwardLoop, kSamplePingPongLoop};
            EXPECT_EQ(gs.sampleFlags, (ws.is16Bit ? kSample16Bit : 0) | loopFlags[size_t(ws.loop)]);
            EXPECT_EQ(gs.defaultVolume, ws.defaultVolume);
            EXPECT_EQ(gs.defaultPanning, ws.defaultPanning);
            EXPECT_EQ(gs.relativePitch, ws.relativePitch);
            EXPECT_EQ(gs.sampleIndex, nextIndex++);
            EXPECT_EQ(gs.reserved, 0);

            const uint8_t* data = SampleData(state, gs.sampleIndex);
            // The 16-bit region begins right after the last 8-bit byte, with no padding to an even
            // offset.
            const uint8_t* region = ws.is16Bit ? sampleArea + header.sampleBytes8 : sampleArea;
            EXPECT_EQ(data, region + (ws.is16Bit ? 2 * words16 : bytes8)) << "samples lie in order in their region";
            // Stops before the guard element at loopEnd, whose value depends on the loop kind and
            // has a test of its own. The totals below still count it, hence their loopEnd + 1.
            for (uint32_t k = 0; k < loopEnd; ++k) EXPECT_EQ(ValueAt(data, ws.is16Bit, k), ws.values[k]) << k;
            (ws.is16Bit ? words16 : bytes8) += loopEnd + 1;
        }
    }
    // After all samples the totals are 19 bytes and 14 words, and the image must end exactly 19 +
    // 28 bytes into the sample area.
    EXPECT_EQ(header.sampleBytes8, bytes8);
    EXPECT_EQ(header.sampleWords16, words16);
    EXPECT_EQ(loaded->image.size(), header.sampleDataOffset + bytes8 + 2 * words16);

    // Unused entries hold 0 and so address the image's first byte.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(state.instruments[3]), loaded->image.data());
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(state.patterns[2]), loaded->image.data());
    // By now nextIndex is 6, one past the last sample, so it names the first unused entry.
    EXPECT_EQ(SampleData(state, nextIndex), loaded->image.data());
    // With no IT song record in front, the first instrument opens the data area.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(state.instruments[0]), loaded->image.data() + kDataAreaAt);
}

INSTANTIATE_TEST_SUITE_P(DeltaCoding, WriterRoundTrip, testing::Bool(),
                         [](const auto& info) { return info.param ? "DeltaCoded" : "Plain"; });

TEST(ImageWriter, PacksEntriesInChannelOrderWithTheirFlags) {
    Rows rows(4, std::vector<CellDesc>(4));
    // The channel with nothing to say is left out of a row, but here all four speak. Each gives
    // flags, note and instrument: channel 1 becomes 0x21 0x3D 0x04, where 0x20 announces note and
    // instrument and the low five bits hold the channel.
    rows[0] = {{61, 1}, {61, 4}, {61, 2}, {56, 3}};
    rows[1][3] = {58, 3};
    // A note without an instrument still writes both bytes, as in 0x20 0x61 0x00. Channel 1 adds a
    // volume, so its flags are 0x20 + 0x40 + 1 = 0x61. The empty channel 2 writes nothing.
    rows[2] = {{97, 0}, {61, 4, 0x20}, {}, {65, 3}};
    // Effect and parameter also travel as a pair and are written when either is not 0: 0x80 0x00
    // 0x05 and 0x81 0x0F 0x00. Channel 3 has all three groups, 0x20 + 0x40 + 0x80 + 3 = 0xE3, and
    // keeps a 0 for its missing note.
    rows[3] = {{0, 0, 0, 0, 0x05}, {0, 0, 0, 0x0F, 0}, {}, {0, 7, 0x10, 0x33, 0x01}};
    const std::vector<uint8_t> image = WriteModuleImage(test::SongWithRows(4, rows));

    // Four bytes of row count come first, then the rows, each closed by a 0 byte. A flags byte of
    // an entry is never 0 because at least one group bit is set, so the closing byte cannot be
    // mistaken for channel 0.
    const std::vector<uint8_t> want = {
        0x04, 0x00, 0x00, 0x00,
        0x20, 0x3D, 0x01, 0x21, 0x3D, 0x04, 0x22, 0x3D, 0x02, 0x23, 0x38, 0x03, 0x00,
        0x23, 0x3A, 0x03, 0x00,
        0x20, 0x61, 0x00, 0x61, 0x3D, 0x04, 0x20, 0x23, 0x41, 0x03, 0x00,
        0x80, 0x00, 0x05, 0x81, 0x0F, 0x00, 0xE3, 0x00, 0x07, 0x10, 0x33, 0x01, 0x00,
    };
    const uint32_t at = ReadU32(&image[kPatternOffsetsAt]);
    // The song has no sample data after its only pattern, so the image must end with the last row.
    // The size is asserted first because the comparison below takes everything from the pattern to
    // the end.
    ASSERT_EQ(image.size(), at + want.size());
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + at, image.end()), want);
}

// An IT song of more than 32 channels gives each entry's channel a byte of
// its own after the flags; one of 32 keeps the channel in the flags byte.
TEST(ImageWriter, WideItSongsWriteAChannelByteInEachEntry) {
    struct Case {
        uint32_t channels;
        std::vector<uint8_t> row;  // row 0: cells on channels 0 and 1 and the last one
    };
    // With 32 channels the last entry's flags are 0x80 + 31 = 0x9F. With 33 they are 0x80 alone,
    // followed by the channel byte 0x20, which is 32. Volume 123 is stored as 0x7B and 'N' as
    // 0x4E.
    const Case cases[] = {
        {32, {0x20, 0x3D, 0x01, 0x41, 0x7B, 0x9F, 0x4E, 0x00, 0x00}},
        {33, {0x20, 0x00, 0x3D, 0x01, 0x40, 0x01, 0x7B, 0x80, 0x20, 0x4E, 0x00, 0x00}},
        {64, {0x20, 0x00, 0x3D, 0x01, 0x40, 0x01, 0x7B, 0x80, 0x3F, 0x4E, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        SongDesc song = test::ItInstrumentSong();
        song.channelCount = c.channels;
        Rows rows(2, std::vector<CellDesc>(c.channels));
        rows[0][0] = {61, 1};
        rows[0][1].volume = 123;
        rows[0][c.channels - 1] = {0, 0, 0, 'N', 0};
        song.patterns[0].rows = rows;
        const std::vector<uint8_t> image = WriteModuleImage(song);
        const auto* pattern = reinterpret_cast<const PatternRecord*>(image.data() + ReadU32(&image[kPatternOffsetsAt]));
        std::vector<uint8_t> want = c.row;
        want.push_back(0x00);  // row 1, empty
        // Only as many bytes as expected are compared, because more data follows the pattern in
        // this song. Unpacking then confirms that the channel bytes are read back to the right
        // cells.
        EXPECT_EQ(std::vector<uint8_t>(pattern->Rows(), pattern->Rows() + want.size()), want);
        EXPECT_EQ(test::UnpackRows(image, *pattern, c.channels), rows);
    }
}

TEST(ImageWriter, EmptyRowsAreOneZeroByteAndRawRowsAreCopied) {
    SongDesc song = test::SongWithRows(2, Rows(64));
    song.patterns.push_back({{}, {{0x03, 0x00}, {0x21, 0x01}}});  // a row, then one left unclosed
    const std::vector<uint8_t> image = WriteModuleImage(song);
    const uint32_t first = ReadU32(&image[kPatternOffsetsAt]);
    const uint32_t second = ReadU32(&image[kPatternOffsetsAt + 4]);
    // The first pattern takes its 4-byte row count and one 0 byte for each of its 64 empty rows.
    EXPECT_EQ(second - first, 4u + 64u);
    // The row count is the number of raw rows, 2, and their bytes follow unchanged: no closing 0
    // is added after 0x21 0x01.
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + second, image.end()),
              (std::vector<uint8_t>{0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x21, 0x01}));
}

// The value at loopEnd is read only as the interpolation's right-hand neighbour.
TEST(ImageWriter, GuardElementFollowsTheLoopKind) {
    struct Case {
        LoopKind loop;
        std::vector<int32_t> stored;
    };
    // All cases ask for a loop from 1 to 4 over 10 20 30 40 50. Without a loop those bounds are
    // ignored and all five values are kept. With one, the guard takes the place of the 50 at index
    // 4: the value at index 1 for a forward loop, the one at index 3 for a ping-pong loop.
    const Case cases[] = {
        {LoopKind::None, {10, 20, 30, 40, 50, 0}},     // fades toward silence
        {LoopKind::Forward, {10, 20, 30, 40, 20}},     // the value the loop wraps to
        {LoopKind::PingPong, {10, 20, 30, 40, 40}},    // the mirror value at loopEnd - 1
    };
    for (const Case& c : cases) {
        for (bool is16Bit : {false, true}) {
            SCOPED_TRACE(testing::Message() << "loop kind " << int(c.loop) << (is16Bit ? ", 16-bit" : ", 8-bit"));
            SongDesc song = test::SongWithRows(1, Rows(1));
            song.instruments.push_back(test::SingleSampleInstrument(MakeSample({10, 20, 30, 40, 50}, c.loop, 1, 4, is16Bit)));
            const std::vector<uint8_t> image = WriteModuleImage(song);
            const uint8_t* data = image.data() + ReadU32(&image[kSampleOffsetsAt]);
            std::vector<int32_t> stored;
            for (uint32_t k = 0; k < c.stored.size(); ++k) stored.push_back(ValueAt(data, is16Bit, k));
            EXPECT_EQ(stored, c.stored);
            // The sample is the only one, so the image must end right behind its guard element; a
            // value kept past the loop would make it longer.
            EXPECT_EQ(image.data() + image.size(), data + (is16Bit ? 2 : 1) * c.stored.size());
        }
    }
}

// Each region is one difference stream over all its samples, guard values
// included, and the 16-bit stream starts again from 0 at an odd offset.
TEST(ImageWriter, DeltaCodesEachRegionAsOneStream) {
    SongDesc song = test::SongWithRows(1, Rows(1));
    song.deltaCoded = true;
    InstrumentDesc instrument;
    // The widths alternate, so the writer has to sort the samples into two regions while keeping
    // their order within each. In the 8-bit stream the third sample starts from the guard 0 of the
    // first and so stores -1 - 0 = 0xFF.
    instrument.samples = {MakeSample({5, 6}), MakeSample({0x10, 0x0F}, LoopKind::None, 0, 0, true),
                          MakeSample({-1, 3}, LoopKind::Forward, 0, 2), MakeSample({-2}, LoopKind::None, 0, 0, true)};
    song.instruments.push_back(instrument);
    const std::vector<uint8_t> image = WriteModuleImage(song);
    const ModuleHeader& header = *reinterpret_cast<const ModuleHeader*>(image.data());
    EXPECT_EQ(header.moduleFlags, kFlagLinearPeriods | kFlagDeltaSamples);
    // Each sample counts its guard value: 3 + 3 bytes here, and 3 + 2 words in the other region.
    EXPECT_EQ(header.sampleBytes8, 6u);
    EXPECT_EQ(header.sampleWords16, 5u);
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + header.sampleDataOffset, image.end()),
              (std::vector<uint8_t>{0x05, 0x01, 0xFA, 0xFF, 0x04, 0xFC,           // 5 6 0 | -1 3 -1
                                    0x10, 0x00, 0xFF, 0xFF, 0xF1, 0xFF,           // 0x10 0x0F 0
                                    0xFE, 0xFF, 0x02, 0x00}));                    // -2 0
}

// A description spoilt in one way each, and a part of the refusal it gets.
struct RefusalCase {
    const char* name;
    // Changes the copy it is given in place; everything else stays as in the base song.
    std::function<void(SongDesc&)> spoil;
    // Searched for anywhere in the exception's text, so a case that runs into a different refusal
    // first fails.
    const char* message;
};

// The base song must be accepted before anything is spoilt; otherwise a refusal would not show
// that the spoilt part caused it. Only std::invalid_argument counts as a refusal: another
// exception type leaves the function and fails the test.
void ExpectRefusals(const SongDesc& base, const std::vector<RefusalCase>& cases) {
    EXPECT_NO_THROW(WriteModuleImage(base));
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        SongDesc song = base;
        c.spoil(song);
        try {
            WriteModuleImage(song);
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// Copies the bytes into a record of its own, so the offset needs no alignment and the result does
// not depend on the image staying alive. Record must be trivially copyable, and the whole record
// must lie within the image.
template <typename Record>
Record RecordAt(const std::vector<uint8_t>& image, size_t at) {
    Record record;
    std::memcpy(&record, image.data() + at, sizeof record);
    return record;
}

// Looks up the sample by its index in the image-wide table of 4-byte offsets, not by its place in
// an instrument. A count one above the loop end includes the guard value.
std::vector<int32_t> StoredValues(const std::vector<uint8_t>& image, uint32_t index, bool is16Bit, size_t count) {
    const uint8_t* data = image.data() + ReadU32(&image[kSampleOffsetsAt + 4 * index]);
    std::vector<int32_t> values;
    for (uint32_t k = 0; k < count; ++k) values.push_back(ValueAt(data, is16Bit, k));
    return values;
}

// The song record opens the data area; each instrument is an IT record with
// its samples at the IT stride; a sustain loop gets a copy of its own with
// its own guard value, and a sample that shares another's values points at
// them.
TEST(ImageWriter, WritesTheItRecords) {
    SongDesc song = test::ItInstrumentSong();
    // StoredValues does not undo differences, so the samples must be stored plainly for the
    // comparisons further down.
    song.deltaCoded = false;
    song.it->globalVolume = 100;
    song.it->mixVolume = 80;
    song.it->separation = 64;
    song.it->voiceCount = 48;
    song.it->randomSeed = 0x12345678;
    song.it->channelVolume[0] = 40;
    const std::vector<uint8_t> image = WriteModuleImage(song);

    const ModuleHeader header = RecordAt<ModuleHeader>(image, 0);
    EXPECT_EQ(header.moduleFlags, kFlagLinearPeriods | kFlagItRules);
    const ItSongRecord record = RecordAt<ItSongRecord>(image, kDataAreaAt);
    EXPECT_EQ(record.itFlags, kItSongInstrumentMode | kItSongStereo);
    EXPECT_EQ(record.globalVolume, 100);
    EXPECT_EQ(record.mixVolume, 80);
    EXPECT_EQ(record.separation, 64);
    EXPECT_EQ(record.voiceCount, 48);
    EXPECT_EQ(record.randomSeed, 0x12345678u);
    EXPECT_EQ(record.channelVolume[0], 40);
    // Only channel 0 was given another volume, so the last of the 64 entries must still hold 64.
    EXPECT_EQ(record.channelVolume[63], 64);
    EXPECT_EQ(record.channelPanning[0], 32);
    EXPECT_EQ(record.channelPanning[1], kItSurround | kItChannelDisabled);

    const uint32_t first = ReadU32(&image[kInstrumentOffsetsAt]);
    const uint32_t second = ReadU32(&image[kInstrumentOffsetsAt + 4]);
    // The offsets form a chain: song record, first instrument with its two samples, second
    // instrument with its one, then the patterns. A wrong record size or sample stride moves
    // everything after it.
    EXPECT_EQ(first, kDataAreaAt + sizeof(ItSongRecord));
    EXPECT_EQ(second, first + sizeof(ItInstrumentRecord) + 2 * kItSampleStride);
    EXPECT_EQ(ReadU32(&image[kPatternOffsetsAt]), second + sizeof(ItInstrumentRecord) + kItSampleStride);

    const ItInstrumentRecord one = RecordAt<ItInstrumentRecord>(image, first);
    EXPECT_EQ(one.sampleCount, 2u);
    // Keys count from 0 and sample numbers in the key table from 1. The pairs of neighbours, 3 and
    // 4 for notes, 59 and 60 for samples, sit on the places where the tables change.
    EXPECT_EQ(one.keyNote[3], 119);
    EXPECT_EQ(one.keyNote[4], 4);
    EXPECT_EQ(one.keySample[59], 1);
    EXPECT_EQ(one.keySample[60], 2);
    EXPECT_EQ(one.globalVolume, 128);
    EXPECT_EQ(one.defaultPanning, kItNoPanning);
    EXPECT_EQ(one.filterCutoff, 127);
    EXPECT_EQ(one.volumeEnvelope.flags, kItEnvelopeOn | kItEnvelopeSustainLoop);
    EXPECT_EQ(one.volumeEnvelope.nodeCount, 3);
    EXPECT_EQ(one.volumeEnvelope.sustainStart, 1);
    EXPECT_EQ(one.volumeEnvelope.sustainEnd, 1);
    EXPECT_EQ(one.volumeEnvelope.nodes[1].value, 32);
    // IT nodes carry the tick they stand at, so they must rise from node to node. The points of
    // the tracker's envelopes carry the length of the segment that starts there instead.
    EXPECT_EQ(one.volumeEnvelope.nodes[2].tick, 30);
    // Envelopes given without nodes hold one node at tick 0 with the neutral value.
    EXPECT_EQ(one.panningEnvelope.nodeCount, 1);
    // The neutral panning value is 0 here, not the 32 of the tracker's envelopes; for volume it is
    // 64 in both.
    EXPECT_EQ(one.panningEnvelope.nodes[0].value, 0);
    EXPECT_EQ(one.panningEnvelope.flags, 0);
    const ItInstrumentRecord two = RecordAt<ItInstrumentRecord>(image, second);
    EXPECT_EQ(two.fadeout, 1024);
    EXPECT_EQ(two.newNoteAction, kNnaNoteFade);
    EXPECT_EQ(two.duplicateCheck, kDuplicateSample);
    EXPECT_EQ(two.duplicateAction, kNnaNoteOff);
    EXPECT_EQ(two.volumeEnvelope.nodeCount, 1);
    EXPECT_EQ(two.volumeEnvelope.nodes[0].value, 64);
    EXPECT_EQ(two.panningEnvelope.nodes[1].tick, 9999);
    EXPECT_EQ(two.pitchEnvelope.flags, kItEnvelopeOn | kItEnvelopeFilter);

    // Each sample takes one stride behind its instrument record, with the common SampleRecord
    // first and the IT part directly after it.
    const auto sample = [&](uint32_t instrument, uint32_t s) {
        return RecordAt<SampleRecord>(image, instrument + sizeof(ItInstrumentRecord) + kItSampleStride * s);
    };
    const auto itPart = [&](uint32_t instrument, uint32_t s) {
        return RecordAt<ItSampleRecord>(image, instrument + sizeof(ItInstrumentRecord) + kItSampleStride * s +
                                                    sizeof(SampleRecord));
    };
    const SampleRecord looped = sample(first, 0);
    const ItSampleRecord loopedIt = itPart(first, 0);
    EXPECT_EQ(looped.sampleFlags, kSampleForwardLoop);
    EXPECT_EQ(looped.loopEnd, 8u);
    EXPECT_EQ(looped.defaultPanning, 64);
    // This sample uses two table entries, 0 for the normal loop and 1 for the sustain loop, so the
    // next sample gets index 2 although it is the second one.
    EXPECT_EQ(looped.sampleIndex, 0);
    EXPECT_EQ(loopedIt.itSampleFlags, kItSustainLoop | kItSustainPingPong | kItSamplePanning);
    EXPECT_EQ(loopedIt.sustainStart, 12u);
    EXPECT_EQ(loopedIt.sustainEnd, 20u);
    EXPECT_EQ(loopedIt.sustainSampleIndex, 1);
    EXPECT_EQ(loopedIt.c5Speed, 8363u);
    EXPECT_EQ(loopedIt.globalVolume, 64);
    const SampleRecord plain = sample(first, 1);
    EXPECT_EQ(plain.sampleIndex, 2);
    EXPECT_EQ(itPart(first, 1).c5Speed, 22050u);
    EXPECT_EQ(itPart(first, 1).itSampleFlags, 0);
    const SampleRecord shared = sample(second, 0);
    // The same index as the plain sample of the first instrument, so no values were written for
    // this one. The loop end and width are still filled in, as each record has to be playable
    // without looking at the other.
    EXPECT_EQ(shared.sampleIndex, 2);
    EXPECT_EQ(shared.loopEnd, 10u);
    EXPECT_EQ(shared.sampleFlags, kSample16Bit);

    // Each copy ends in the guard value of its own loop (IT's ping-pong turn
    // hears the value before the last one); the 16-bit values are stored once.
    const std::vector<int16_t>& ramp = song.instruments[0].samples[0].values;
    // The normal loop ends at 8 and the sustain loop at 20, so both copies start at the first
    // value and differ in length. The forward guard is the value at the loop start. The ping-pong
    // guard is ramp[18], not ramp[19], which the tracker's rule would give.
    std::vector<int32_t> loopCopy(ramp.begin(), ramp.begin() + 8), sustainCopy(ramp.begin(), ramp.begin() + 20);
    loopCopy.push_back(ramp[2]);
    sustainCopy.push_back(ramp[18]);
    EXPECT_EQ(StoredValues(image, 0, false, 9), loopCopy);
    EXPECT_EQ(StoredValues(image, 1, false, 21), sustainCopy);
    const std::vector<int16_t>& wave = song.instruments[0].samples[1].values;
    std::vector<int32_t> waveCopy(wave.begin(), wave.end());
    waveCopy.push_back(0);
    EXPECT_EQ(StoredValues(image, 2, true, 11), waveCopy);
    // Byte 12 is table entry 3. Three samples and one extra sustain copy, less the shared one, use
    // entries 0 to 2, so this one stays 0.
    EXPECT_EQ(ReadU32(&image[kSampleOffsetsAt + 12]), 0u);
    EXPECT_EQ(header.sampleBytes8, 9u + 21u);
    EXPECT_EQ(header.sampleWords16, 11u);
    EXPECT_EQ(image.size(), header.sampleDataOffset + 30u + 22u);

    // IT's cell codes are stored as they are.
    const auto& pattern = *reinterpret_cast<const PatternRecord*>(image.data() + ReadU32(&image[kPatternOffsetsAt]));
    const auto rows = test::UnpackRows(image, pattern, 2);
    // Volume byte 213 is the highest one accepted; 214 is refused.
    EXPECT_EQ(rows[0][1], (CellDesc{kItCellNoteFade, 2, 213, 'Z', 0x7F}));
}

TEST(ImageWriter, RefusesItDescriptionsThatGiveABrokenImage) {
    auto looped = [](SongDesc& s) -> SampleDesc& { return s.instruments[0].samples[0]; };
    // In the base song this sample shares the values of sample 1. That number counts the samples
    // of the whole song from 0, so it is not the index in the image, which is 2. This sample is
    // itself number 2, which is why sharing with 2 is refused.
    auto shared = [](SongDesc& s) -> SampleDesc& { return s.instruments[1].samples[0]; };
    // Messages count instruments from 1, but samples, patterns, rows, channels and nodes from 0.
    // Where a limit is tested, the value is often just one past it, such as 129 against 128, so a
    // limit that is too loose by one is caught.
    const std::vector<RefusalCase> cases = {
        {"tracker rules too", [](SongDesc& s) { s.trackerRules = true; }, "plays by IT's rules, not the tracker's"},
        {"song volume", [](SongDesc& s) { s.it->globalVolume = 129; }, "the IT song: global volume 129 is above 128"},
        {"voices", [](SongDesc& s) { s.it->voiceCount = 65; }, "voice count 65 is above 64"},
        {"65 channels", [](SongDesc& s) { s.channelCount = 65; }, "channel count 65 is outside 1 to 64"},
        {"macro kind", [](SongDesc& s) { s.it->macroKinds[2] = 4; }, "the IT song: macro SF2: kind 4 is none of 0 to 3"},
        {"note 124", [](SongDesc& s) { s.patterns[0].rows[1][1].note = 124; }, "row 1, channel 1: note 124 is above 123"},
        {"volume byte 214", [](SongDesc& s) { s.patterns[0].rows[1][1].volume = 214; }, "volume byte 214 is above 213"},
        {"effect 27", [](SongDesc& s) { s.patterns[0].rows[1][1].effect = 27; }, "effect 0x1B is neither a letter A to Z nor a filter setting"},
        {"key sample", [](SongDesc& s) { s.instruments[1].it.keySample[0] = 2; }, "instrument 2: key 0 plays sample 2 of 1"},
        {"26 nodes", [](SongDesc& s) { s.instruments[0].it.pitchEnvelope.nodes.resize(26); },
         "instrument 1 pitch envelope has 26 nodes, at most 25"},
        {"nodes at one tick", [](SongDesc& s) { s.instruments[0].it.volumeEnvelope.nodes[2].tick = 10; },
         "instrument 1: volume envelope: node 2 at tick 10 does not come after node 1 at tick 10"},
        {"sustain past the values", [&](SongDesc& s) { looped(s).it.sustainEnd = 25; },
         "instrument 1, sample 0: sustain loop end 25 lies past its 24 values"},
        {"empty sustain loop", [&](SongDesc& s) { looped(s).it.sustainStart = 20; },
         "sustain loop start 20 is not below sustain loop end 20"},
        {"C-5 speed 0", [&](SongDesc& s) { looped(s).it.c5Speed = 0; }, "C-5 speed 0 is outside 1 to 9999999"},
        {"relative pitch", [&](SongDesc& s) { looped(s).relativePitch = 5; }, "relative pitch 5 is not 0"},
        {"panning 65", [&](SongDesc& s) { looped(s).defaultPanning = 65; }, "default panning 65 is above 64"},
        {"vibrato waveform", [&](SongDesc& s) { looped(s).it.vibratoWaveform = 4; }, "vibrato waveform 4 is above 3"},
        {"sharing a later sample", [&](SongDesc& s) { shared(s).it.sharedData = 2; },
         "instrument 2, sample 0 shares the values of sample 2, which does not come before it"},
        {"sharing with another loop",
         [&](SongDesc& s) {
             // A stored copy ends in a guard value that depends on its loop, so samples with
             // different loops cannot use the same copy. The new loop is valid by itself, which
             // leaves the sharing as the only reason to refuse.
             shared(s).loop = LoopKind::Forward;
             shared(s).loopEnd = 4;
         },
         "instrument 2, sample 0 shares the values of sample 1 but not their width, loop and sustain loop"},
    };
    ExpectRefusals(test::ItInstrumentSong(), cases);
}

TEST(ImageWriter, RefusesDescriptionsThatGiveABrokenImage) {
    // The base sample has 32 values and a loop that ends at 32, so raising the end to 33 or the
    // start to 32 is enough to break it.
    auto sample = [](SongDesc& s) -> SampleDesc& { return s.instruments[0].samples[0]; };
    // A case that goes over a count fills the list with entries where it needs them: the 257
    // patterns are copies of a valid one and the 257 orders all name pattern 0, so that the count
    // is what is wrong.
    const std::vector<RefusalCase> cases = {
        {"no orders", [](SongDesc& s) { s.orders.clear(); }, "order count 0 is outside 1 to 256"},
        {"257 orders", [](SongDesc& s) { s.orders.assign(257, 0); }, "order count 257"},
        {"restart past the end", [](SongDesc& s) { s.restartOrder = 1; }, "restart order 1"},
        {"order without pattern", [](SongDesc& s) { s.orders = {0, 1}; }, "order 1 names pattern 1"},
        {"no channels", [](SongDesc& s) { s.channelCount = 0; }, "channel count 0"},
        {"33 channels", [](SongDesc& s) { s.channelCount = 33; }, "channel count 33 is outside 1 to 32"},
        {"257 patterns", [](SongDesc& s) { s.patterns.resize(257, s.patterns[0]); }, "257 patterns"},
        {"129 instruments", [](SongDesc& s) { s.instruments.resize(129); }, "instrument count 129 is above 128"},
        {"tempo 0", [](SongDesc& s) { s.initialTempo = 0; }, "initial tempo is 0"},
        {"speed 0", [](SongDesc& s) { s.initialSpeed = 0; }, "initial speed is 0"},
        {"periods crossed", [](SongDesc& s) { s.minPeriod = s.maxPeriod + 1; }, "minimum period"},
        {"cell beyond the channels", [](SongDesc& s) { s.patterns[0].rows[1] = std::vector<CellDesc>(2); }, "pattern 0, row 1 holds 2 cells"},
        {"note 98", [](SongDesc& s) { s.patterns[0].rows[2][0].note = 98; }, "row 2, channel 0: note 98"},
        {"no rows", [](SongDesc& s) { s.patterns[0].rows.clear(); }, "pattern 0 has 0 rows"},
        {"257 rows", [](SongDesc& s) { s.patterns[0].rows.resize(257); }, "257 rows"},
        {"loop end past the values", [&](SongDesc& s) { sample(s).loopEnd = 33; }, "sample 0: loop end 33"},
        {"empty loop", [&](SongDesc& s) { sample(s).loopStart = 32; }, "loop start 32 is not below loop end 32"},
        {"8-bit value too big", [&](SongDesc& s) { sample(s).values[3] = 128; }, "value 3 (128)"},
        {"volume above 64", [&](SongDesc& s) { sample(s).defaultVolume = 65; }, "default volume 65"},
        {"2049 samples", [](SongDesc& s) { s.instruments[0].samples.resize(2049); }, "more than 2048 samples"},
        {"13 envelope points", [](SongDesc& s) { s.instruments[0].volumeEnvelope.points.resize(13, {1, 0}); },
         "instrument 1 volume envelope has 13 points"},
        {"envelope value 65", [](SongDesc& s) { s.instruments[0].panningEnvelope.points = {{1, 65}}; },
         "panning envelope: point 0 has value 65"},
        {"segment of 0 ticks", [](SongDesc& s) { s.instruments[0].volumeEnvelope.points = {{0, 1}, {1, 2}}; },
         "point 0 starts a segment of 0 ticks"},
        {"vibrato waveform 4", [](SongDesc& s) { s.instruments[0].autoVibratoWaveform = 4; }, "waveform above 3"},
    };
    ExpectRefusals(test::LoopedSampleSong(), cases);
}

}  // namespace
}  // namespace vuq
