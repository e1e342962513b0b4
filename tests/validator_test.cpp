// The image checks: valid images pass, and each obligation broken once in an
// otherwise valid writer-made image is refused with its own message.
#include "module/validator.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "songs/builtin/builtin_song.h"
#include "module/image_format.h"
#include "module/image_limits.h"
#include "module/image_writer.h"
#include "support/song_fixtures.h"

namespace vuq {
namespace {

using Bytes = std::vector<uint8_t>;
using test::Rows;

// Returns the empty string for an accepted image and the refusal message otherwise. The size
// passed on is the vector's own, so a case that calls resize or pop_back presents a file cut at
// that length.
std::string Validate(const Bytes& image) { return ValidateModule(image.data(), image.size()); }

// Four channels, two patterns over three orders, two instruments with
// envelopes and three samples (one 8-bit forward loop, one 16-bit ping-pong
// loop, one 16-bit without loop), delta coded.
SongDesc FullSong() {
    SongDesc song;
    song.channelCount = 4;
    // Three orders with restart 1 set the numbers the header cases rely on: restart order 3 is the
    // first value not below the count, and order entry 2 is the last one in use.
    song.orders = {0, 1, 0};
    song.restartOrder = 1;
    // Delta coding makes loading rewrite the sample data in place, so overlaps with that area are
    // refused. The overlap case in RefusesBrokenPatterns needs this flag; ValidImagesPass clears
    // it to show the same overlap accepted.
    song.deltaCoded = true;

    PatternDesc first;
    // Three rows of four cells. Cells left at their defaults take no bytes in the packed rows, so
    // row 0 stores just the entries for channels 0 and 2.
    first.rows.assign(3, std::vector<CellDesc>(4));
    // Cell values run note, instrument, volume, effect, parameter. This one packs to 20 31 01:
    // 0x31 is note 49, and with no volume or effect set those bytes are left out.
    first.rows[0][0] = {49, 1, 0, 0, 0};
    first.rows[0][2] = {61, 2, 0x40, 0x0C, 0x20};
    first.rows[2][1] = {97, 0, 0, 0, 0};
    PatternDesc second;
    second.rows.assign(2, std::vector<CellDesc>(4));
    second.rows[1][3] = {50, 2, 0, 0x0F, 0x03};
    song.patterns = {first, second};

    std::vector<int16_t> ramp8(16), wave16(20), tail16(7);
    // k is unsigned, so 8 * k - 64 wraps for small k and the cast to int16_t brings back the
    // negative value. The ramp runs from -64 at k = 0 to 56 at k = 15, which stays within 8 bits.
    for (size_t k = 0; k < ramp8.size(); ++k) ramp8[k] = int16_t(8 * k - 64);
    // Runs from -15000 to 13500, values that need 16 bits. The unsigned wrap is undone by the
    // cast, as for the ramp above.
    for (size_t k = 0; k < wave16.size(); ++k) wave16[k] = int16_t(1500 * k - 15000);
    for (size_t k = 0; k < tail16.size(); ++k) tail16[k] = int16_t(-300 * k);

    // Loop end 12 fixes where the stored 8-bit data end. With its guard the sample fills the 8-bit
    // region exactly, so the guard case needs to raise the loop end just to 13 to pass the region
    // by one byte.
    InstrumentDesc one = test::SingleSampleInstrument(test::MakeSample(ramp8, LoopKind::Forward, 4, 12));
    // Each point is a segment length in ticks and a value. Three points make 2 the last point,
    // which is why a loop start of 5 is refused as beyond it.
    one.volumeEnvelope.points = {{4, 64}, {8, 32}, {1, 0}};
    one.volumeEnvelope.sustainPoint = 1;
    one.volumeEnvelope.loopStart = 0;
    one.volumeEnvelope.loopEnd = 1;
    one.fadeout = 300;

    InstrumentDesc two;
    // Both samples go to the 16-bit region. The second has no loop, and its record's loop end then
    // holds its length of 7 values; a later case sets 8 there and the sample ends one 16-bit
    // value, or 2 bytes, past the region.
    two.samples = {test::MakeSample(wave16, LoopKind::PingPong, 2, 18, true),
                   test::MakeSample(tail16, LoopKind::None, 0, 0, true)};
    // Entries from 48 up select the second sample, sample 1 counted from 0. Lower entries keep
    // their default.
    for (size_t k = 48; k < two.noteSample.size(); ++k) two.noteSample[k] = 1;
    // Instrument 2 carries the panning envelope and instrument 1 the volume envelope, so the
    // messages of the broken cases show that both kinds of envelope are checked.
    two.panningEnvelope.points = {{10, 0}, {10, 64}};
    song.instruments = {one, two};
    return song;
}

// One pattern that ends the image: no instruments, no sample data. Its first
// row holds what is valid although unusual: an instrument number beyond the
// song's instruments, an ignored effect code and a flags byte alone.
Bytes PatternOnlyImage() {
    SongDesc song = test::SongWithRows(4, {});
    // Raw rows spell out the packed bytes. 21 49 200 is channel 1 with note and instrument 200; 82
    // 40 00 is channel 2 with effect 0x40 and parameter 0; 03 is channel 3 with no fields; 00 ends
    // the row. The second row is just its end byte, so the rows take 9 bytes, the last 9 of the
    // image.
    song.patterns[0].rawRows = {{0x21, 49, 200, 0x82, 0x40, 0x00, 0x03, 0x00}, {0x00}};
    return WriteModuleImage(song);
}

// Where the base image keeps what the mutators change.
struct Layout {
    // Size of the unbroken image, from which the expected "bytes past the end" figures are worked
    // out.
    size_t size;
    uint32_t instrument[2];  // instruments 1 and 2
    // Offsets of the records of patterns 0 and 1. In an image with a single pattern the second
    // entry is just what the table holds there and must not be used as a record.
    uint32_t pattern[2];
    uint32_t sampleArea;
};

// Reads the offsets back from the image's own tables, whose entries are 4 bytes apart. The image
// must hold the whole header and tables, since nothing here checks its length; the helpers
// therefore call this on unbroken images and not on mutated ones.
Layout LayoutOf(const Bytes& image) {
    const uint8_t* b = image.data();
    return {image.size(),
            {ReadU32(b + kInstrumentOffsetsAt), ReadU32(b + kInstrumentOffsetsAt + 4)},
            {ReadU32(b + kPatternOffsetsAt), ReadU32(b + kPatternOffsetsAt + 4)},
            ReadU32(b + offsetof(ModuleHeader, sampleDataOffset))};
}

// There is no bounds check: all four bytes from at on must lie inside the image. Cases that both
// write and shorten an image write first.
void Put32(Bytes& b, size_t at, uint32_t value) { WriteU32(b.data() + at, value); }
uint32_t Get32(const Bytes& b, size_t at) { return ReadU32(b.data() + at); }

// Instruments count from 1, as in the messages, while samples count from 0. The sample records
// follow the instrument record without a gap, so sample 1 of instrument 2 lies one SampleRecord
// beyond the end of that instrument's record.
size_t SampleAt(const Layout& l, int instrument, size_t sample) {
    return l.instrument[instrument - 1] + sizeof(InstrumentRecord) + sizeof(SampleRecord) * sample;
}
// The offset of the envelope inside the file; callers add the offset of a field within Envelope.
size_t VolumeEnvelopeAt(const Layout& l, int instrument) {
    return l.instrument[instrument - 1] + offsetof(InstrumentRecord, volumeEnvelope);
}

// Sets byte k of pattern 0's rows.
auto RowByte(size_t k, uint8_t value) {
    // k counts from the first byte after the pattern record. The offset and value are captured by
    // copy, because the mutator runs later than the call that builds it; the pattern's place comes
    // from the layout handed in then.
    return [=](Bytes& b, const Layout& l) { b[l.pattern[0] + sizeof(PatternRecord) + k] = value; };
}

// One refusal to provoke: breakIt changes a copy of the base image, possibly its length too, and
// message is the complete text the validator must return. The name appears just in the output of a
// failing case.
struct BrokenCase {
    const char* name;
    std::function<void(Bytes&, const Layout&)> breakIt;
    std::string message;
};

// Runs each case on its own copy of the base, so one broken field never carries over into the next
// case. Messages are compared whole, so a case fails as well if another obligation is reported
// before the intended one. The layout is taken once from the base and stays usable for each copy,
// since the mutators receive it after the copy is made.
void ExpectRefusals(const Bytes& base, const std::vector<BrokenCase>& cases) {
    // The base must pass first; otherwise a refusal below could come from the base and not from
    // the mutation. A failure here leaves this helper before any case runs.
    ASSERT_EQ(Validate(base), "");
    const Layout layout = LayoutOf(base);
    for (const BrokenCase& c : cases) {
        Bytes image = base;
        c.breakIt(image, layout);
        EXPECT_EQ(Validate(image), c.message) << c.name;
    }
}

TEST(ValidatorTest, ValidImagesPass) {
    EXPECT_EQ(Validate(WriteModuleImage(FullSong())), "");
    EXPECT_EQ(Validate(PatternOnlyImage()), "");
    EXPECT_EQ(Validate(WriteModuleImage(test::LoopedSampleSong())), "");
    // The built-in song is an array with a separate size, so it goes to the validator directly
    // instead of through the vector helper.
    EXPECT_EQ(ValidateModule(BuiltinSong, BuiltinSongSize), "");
    SongDesc tracker = FullSong();
    // The same song must also pass with the tracker's rules on, which shows that nothing in it
    // depends on the flag being off.
    tracker.trackerRules = true;
    EXPECT_EQ(Validate(WriteModuleImage(tracker)), "");

    // Without delta coding the sample area may share bytes with a pattern:
    // nothing rewrites them.
    SongDesc plain = FullSong();
    plain.deltaCoded = false;
    Bytes image = WriteModuleImage(plain);
    const Layout l = LayoutOf(image);
    // Moves the start of the sample area back by one byte, onto the last byte of pattern 1. The
    // next line lengthens the 8-bit region by one, so its end and the whole 16-bit region stay
    // where they were and the samples still lie inside their regions.
    Put32(image, offsetof(ModuleHeader, sampleDataOffset), l.sampleArea - 1);
    Put32(image, offsetof(ModuleHeader, sampleBytes8), Get32(image, offsetof(ModuleHeader, sampleBytes8)) + 1);
    EXPECT_EQ(Validate(image), "");
}

TEST(ValidatorTest, RefusesBrokenHeaderAndTables) {
    const Bytes base = WriteModuleImage(FullSong());
    const Layout l = LayoutOf(base);
    const std::string size = std::to_string(l.size);
    // Makes a mutator that overwrites one 32-bit value at an absolute file offset. The offset
    // tables lie in the same leading area, so the cases use it for table entries as well as for
    // header fields.
    auto header = [](size_t field, uint32_t value) { return [=](Bytes& b, const Layout&) { Put32(b, field, value); }; };
    // Counts are tried just outside both ends of their range, such as 0 and 257 orders for 1 to
    // 256. Offset table entries are checked even when the song does not use them: entry 99 is
    // instrument 100, since instruments count from 1, while patterns and sample offsets count from
    // 0. The flags case sets bit 0x40 on top of the song's 0x05 and so reads 0x0045.
    ExpectRefusals(
        base,
        {
            {"short", [](Bytes& b, const Layout&) { b.resize(kDataAreaAt - 1); },
             "the file is 10063 bytes long, shorter than the 10064 bytes of header and tables"},
            {"magic", [](Bytes& b, const Layout&) { b[3] = 1; },
             "no module image: the file does not begin with \"VUQ\" and a zero byte"},
            {"no orders", header(offsetof(ModuleHeader, orderCount), 0), "order count 0 is outside 1 to 256"},
            {"too many orders", header(offsetof(ModuleHeader, orderCount), 257), "order count 257 is outside 1 to 256"},
            {"restart", header(offsetof(ModuleHeader, restartOrder), 3),
             "restart order 3 is not below the order count 3"},
            {"no channels", header(offsetof(ModuleHeader, channelCount), 0), "channel count 0 is outside 1 to 32"},
            {"too many channels", header(offsetof(ModuleHeader, channelCount), 33),
             "channel count 33 is outside 1 to 32"},
            {"instruments", header(offsetof(ModuleHeader, instrumentCount), 129), "instrument count 129 is above 128"},
            {"speed", [](Bytes& b, const Layout&) { b[offsetof(ModuleHeader, initialSpeed)] = 0; },
             "initial speed is 0"},
            {"tempo", [](Bytes& b, const Layout&) { b[offsetof(ModuleHeader, initialTempo)] = 0; },
             "initial tempo is 0"},
            {"flags", [](Bytes& b, const Layout&) { b[offsetof(ModuleHeader, moduleFlags)] |= 0x40; },
             "module flags 0x0045 set unknown bits"},
            {"periods", header(offsetof(ModuleHeader, minPeriod), 40000),
             "minimum period 40000 is above the maximum period 32767"},
            {"sample area past the end",
             [](Bytes& b, const Layout&) {
                 // The base's sample area ends exactly at the end of the file, so 1000 further
                 // 16-bit words put its end 2000 bytes beyond it.
                 Put32(b, offsetof(ModuleHeader, sampleWords16),
                       Get32(b, offsetof(ModuleHeader, sampleWords16)) + 1000);
             },
             "the sample data area ends 2000 bytes past the end of the file"},
            {"sample area in the tables", header(offsetof(ModuleHeader, sampleDataOffset), 0x100),
             "the sample data area starts at 0x0100, inside the header and tables"},
            {"unused instrument offset", header(kInstrumentOffsetsAt + 4 * 99, uint32_t(l.size + 10)),
             "instrument 100 starts 10 bytes past the end of the file"},
            {"unused pattern offset", header(kPatternOffsetsAt + 4 * 255, uint32_t(l.size + 1)),
             "pattern 255 starts 1 byte past the end of the file"},
            {"unused sample offset", header(kSampleOffsetsAt + 4 * 2047, 0xFFFFFFFF),
             "sample offset 2047 starts " + std::to_string(0xFFFFFFFFull - l.size) + " bytes past the end of the file"},
            {"order without pattern", [](Bytes& b, const Layout&) { b[offsetof(ModuleHeader, orderTable) + 2] = 5; },
             "order 2 names pattern 5, which has no record"},
        });
}

TEST(ValidatorTest, RefusesBrokenPatterns) {
    // An entry's low five bits name the channel; 0x20 announces note and instrument, 0x40 the
    // volume, 0x80 effect and parameter. In the row below, byte 0 opens the first entry and byte 3
    // the second. Writing 0x23 to byte 0 makes the order 3 then 2, writing 0xE0 to byte 3 repeats
    // channel 0, and 0xE5 names channel 5 of 4. The field bits stay unchanged, so the rest of the
    // row still parses.
    const Bytes base = WriteModuleImage(FullSong());
    // Row 0 of pattern 0: 20 31 01 (channel 0), E2 3D 02 40 0C 20 (channel 2), 00.
    ExpectRefusals(
        base,
        {
            {"channel beyond the count", RowByte(3, 0xE5),
             "pattern 0, row 0: entry for channel 5, but the song has 4 channels"},
            {"out of order", RowByte(0, 0x23), "pattern 0, row 0: entry for channel 2 after the one for channel 3"},
            {"second entry", RowByte(3, 0xE0), "pattern 0, row 0: a second entry for channel 0"},
            {"note 98", RowByte(1, 98), "pattern 0, row 0, channel 0: note 98 is above 97"},
            {"no rows", [](Bytes& b, const Layout& l) { Put32(b, l.pattern[1], 0); },
             "pattern 1 has 0 rows, outside 1 to 256"},
            {"too many rows", [](Bytes& b, const Layout& l) { Put32(b, l.pattern[1], 257); },
             "pattern 1 has 257 rows, outside 1 to 256"},
            {"record in the tables", [](Bytes& b, const Layout&) { Put32(b, kPatternOffsetsAt + 4, 0x40); },
             "pattern 1 starts at 0x0040, inside the header and tables"},
            {"rows under delta coding",
             [](Bytes& b, const Layout& l) {
                 // The same one-byte shift that ValidImagesPass accepts without delta coding. The
                 // shared byte belongs to pattern 1, and undoing the delta coding would change it,
                 // so here the image is refused.
                 Put32(b, offsetof(ModuleHeader, sampleDataOffset), l.sampleArea - 1);
                 Put32(b, offsetof(ModuleHeader, sampleBytes8), Get32(b, offsetof(ModuleHeader, sampleBytes8)) + 1);
             },
             "pattern 1 overlaps the delta-coded sample data, which loading rewrites"},
        });

    // Cutting bytes off FullSong's image would hit the sample data first. With the rows at the
    // very end, each missing byte is missing from the pattern.
    const Bytes rowsOnly = PatternOnlyImage();
    // Computed outside the mutator so that the length can be captured by value. Five bytes of rows
    // leave 21 49 200 82 40: the effect code is there but its parameter is not, hence 1 byte past
    // the end.
    const uint32_t rowsAt = LayoutOf(rowsOnly).pattern[0] + sizeof(PatternRecord);
    // Raising the row count to 3 makes the reader look for a row where the file has already ended,
    // and even an empty row needs its end byte. Keeping 2 bytes of the 4-byte pattern record gives
    // the 2 bytes in the last message.
    ExpectRefusals(rowsOnly, {
                                 {"more rows than stored", [](Bytes& b, const Layout& l) { Put32(b, l.pattern[0], 3); },
                                  "pattern 0, row 2 ends 1 byte past the end of the file"},
                                 {"last zero byte cut", [](Bytes& b, const Layout&) { b.pop_back(); },
                                  "pattern 0, row 1 ends 1 byte past the end of the file"},
                                 {"entry cut", [=](Bytes& b, const Layout&) { b.resize(rowsAt + 5); },
                                  "pattern 0, row 0 ends 1 byte past the end of the file"},
                                 {"record cut", [](Bytes& b, const Layout& l) { b.resize(l.pattern[0] + 2); },
                                  "pattern 0 ends 2 bytes past the end of the file"},
                             });
}

TEST(ValidatorTest, RefusesBrokenInstrumentsAndSamples) {
    const Bytes base = WriteModuleImage(FullSong());
    const Layout l = LayoutOf(base);
    // Overwrites one byte of a sample record. The layout is the mutator's own parameter, not the
    // variable of the same name in the test.
    auto sampleByte = [](int instrument, size_t sample, size_t field, uint8_t value) {
        return [=](Bytes& b, const Layout& l) { b[SampleAt(l, instrument, sample) + field] = value; };
    };
    // Works on instrument 1's volume envelope, the one with three points. A point takes 4 bytes
    // with its ticks first, so offset 4 within the points is the length of point 1.
    auto envelopeByte = [](size_t field, uint8_t value) {
        return [=](Bytes& b, const Layout& l) { b[VolumeEnvelopeAt(l, 1) + field] = value; };
    };
    // Expected figures for a sample count of 0xFFFFFFFF. The message names the first record that
    // does not fit whole, which is numbered by how many do fit. With 100 bytes left and records of
    // 40, two fit, and record 2 would end at 120, 20 bytes past the end.
    const size_t samplesAt = l.instrument[1] + sizeof(InstrumentRecord);
    const size_t fitting = (l.size - samplesAt) / sizeof(SampleRecord);
    const size_t past = samplesAt + sizeof(SampleRecord) * (fitting + 1) - l.size;
    // Most cases move a value one step past its limit. The record placed 0x80 bytes before the end
    // of the file ends 128 bytes past it, because an instrument record takes 256 bytes. In the
    // flags case 0x0C marks the 8-bit sample as 16-bit while its data stay put, so the check
    // against the 16-bit region refuses them.
    ExpectRefusals(
        base,
        {
            {"missing record", [](Bytes& b, const Layout&) { Put32(b, offsetof(ModuleHeader, instrumentCount), 3); },
             "instrument 3 has no record"},
            {"record in the tables", [](Bytes& b, const Layout&) { Put32(b, kInstrumentOffsetsAt + 4, 0x2000); },
             "instrument 2 starts at 0x2000, inside the header and tables"},
            {"record past the end",
             [](Bytes& b, const Layout& l) { Put32(b, kInstrumentOffsetsAt + 4, uint32_t(l.size - 0x80)); },
             "instrument 2 ends 128 bytes past the end of the file"},
            {"sample count", [](Bytes& b, const Layout& l) { Put32(b, l.instrument[1], 0xFFFFFFFF); },
             "instrument 2: sample record " + std::to_string(fitting) + " ends " + std::to_string(past) +
                 " bytes past the end of the file"},
            {"last point", envelopeByte(offsetof(Envelope, lastPoint), 12),
             "instrument 1: volume envelope: last point 12 is above 11"},
            {"empty segment", envelopeByte(offsetof(Envelope, points) + 4, 0),
             "instrument 1: volume envelope: point 1 starts a segment of 0 ticks"},
            {"loop start beyond the points", envelopeByte(offsetof(Envelope, loopStart), 5),
             "instrument 1: volume envelope: loop start 5 lies beyond the last point 2"},
            {"panning segment",
             [](Bytes& b, const Layout& l) {
                 // The first byte of point 0 is its segment length, so this turns the 10 ticks set
                 // in FullSong into 0.
                 b[l.instrument[1] + offsetof(InstrumentRecord, panningEnvelope) + offsetof(Envelope, points)] = 0;
             },
             "instrument 2: panning envelope: point 0 starts a segment of 0 ticks"},
            {"sample flags", sampleByte(1, 0, offsetof(SampleRecord, sampleFlags), 0x28),
             "instrument 1, sample 0: flags 0x28 set unknown bits"},
            {"loop bounds",
             [](Bytes& b, const Layout& l) { Put32(b, SampleAt(l, 2, 0) + offsetof(SampleRecord, loopStart), 18); },
             "instrument 2, sample 0: loop start 18 is not below loop end 18"},
            {"sample index",
             [](Bytes& b, const Layout& l) {
                 // The sample index is a 16-bit field. 2048 is one past the last entry of the
                 // sample offset table, and following it would read beyond that table.
                 WriteU16(b.data() + SampleAt(l, 2, 1) + offsetof(SampleRecord, sampleIndex), 2048);
             },
             "instrument 2, sample 1: sample index 2048 is above 2047"},
            {"8-bit data in the 16-bit region", sampleByte(1, 0, offsetof(SampleRecord, sampleFlags), 0x0C),
             "instrument 1, sample 0: its data at " +
                 [&] {
                     // Formats the address as the validator's message does. The 8-bit region comes
                     // first in the sample area, so the first 8-bit sample starts at the area's
                     // own offset. The buffer has room for 0x, eight digits and the terminator.
                     char text[16];
                     std::snprintf(text, sizeof text, "0x%04X", l.sampleArea);
                     return std::string(text);
                 }() +
                 " lies outside the 16-bit sample region"},
            {"8-bit guard missing",
             [](Bytes& b, const Layout& l) { Put32(b, SampleAt(l, 1, 0) + offsetof(SampleRecord, loopEnd), 13); },
             "instrument 1, sample 0 ends 1 byte past the 8-bit sample region"},
            {"16-bit guard missing",
             [](Bytes& b, const Layout& l) { Put32(b, SampleAt(l, 2, 1) + offsetof(SampleRecord, loopEnd), 8); },
             "instrument 2, sample 1 ends 2 bytes past the 16-bit sample region"},
        });
}

// Declared ahead because ValidItImagesPass uses it, while its definition stands beside the tests
// of wide rows, where the row bytes are explained.
SongDesc WideItSong();

TEST(ValidatorTest, ValidItImagesPass) {
    EXPECT_EQ(Validate(WriteModuleImage(test::ItInstrumentSong())), "");
    EXPECT_EQ(Validate(WriteModuleImage(WideItSong())), "");
    // A variant without delta coding whose IT flags are replaced by these two alone. It also shows
    // that a voice count of 0 is accepted: the field has an upper limit of 64 and no lower one.
    SongDesc sampleMode = test::ItInstrumentSong();
    sampleMode.deltaCoded = false;
    sampleMode.it->itFlags = kItSongOldEffects | kItSongCompatibleGxx;
    sampleMode.it->voiceCount = 0;
    EXPECT_EQ(Validate(WriteModuleImage(sampleMode)), "");
}

// Where test::ItInstrumentSong's image keeps its IT records.
size_t ItSampleAt(const Layout& l, int instrument, size_t sample) {
    // IT images use a larger instrument record and a stride that covers two parts per sample, so
    // SampleAt gives wrong places for them.
    return l.instrument[instrument - 1] + sizeof(ItInstrumentRecord) + kItSampleStride * sample;
}
// The IT part of a sample follows directly after its plain SampleRecord.
size_t ItPartAt(const Layout& l, int instrument, size_t sample) {
    return ItSampleAt(l, instrument, sample) + sizeof(SampleRecord);
}

TEST(ValidatorTest, RefusesBrokenItRecords) {
    // Written with delta coding, which the case of the overlapping song record needs.
    const Bytes base = WriteModuleImage(test::ItInstrumentSong());
    const Layout l = LayoutOf(base);
    // The IT song record sits at the start of the data area, right after the header and tables, so
    // its fields need no layout.
    auto songByte = [](size_t field, uint8_t value) {
        return [=](Bytes& b, const Layout&) { b[kDataAreaAt + field] = value; };
    };
    // Instrument numbers count from 1. A single byte is enough for small values in wider fields,
    // since the low byte is stored first.
    auto instrumentByte = [](int instrument, size_t field, uint8_t value) {
        return [=](Bytes& b, const Layout& l) { b[l.instrument[instrument - 1] + field] = value; };
    };
    // The envelope argument is the offset of one of the three envelopes inside the instrument
    // record, and field is counted from the start of that envelope.
    auto envelopeByte = [](int instrument, size_t envelope, size_t field, uint8_t value) {
        return [=](Bytes& b, const Layout& l) { b[l.instrument[instrument - 1] + envelope + field] = value; };
    };
    // Fixed to the first sample of instrument 1, which has a sustain loop ending at 20 and a
    // separate sustain copy in the 8-bit region.
    auto itSampleByte = [](size_t field, uint8_t value) {
        return [=](Bytes& b, const Layout& l) { b[ItPartAt(l, 1, 0) + field] = value; };
    };
    // For the 32-bit fields of the same sample part. Raising its sustain end from 20 to 22 puts
    // the end of the 8-bit sustain copy 2 bytes past its region.
    auto itSample32 = [](size_t field, uint32_t value) {
        return [=](Bytes& b, const Layout& l) { Put32(b, ItPartAt(l, 1, 0) + field, value); };
    };
    constexpr size_t kVolume = offsetof(ItInstrumentRecord, volumeEnvelope);
    constexpr size_t kPanning = offsetof(ItInstrumentRecord, panningEnvelope);
    constexpr size_t kPitch = offsetof(ItInstrumentRecord, pitchEnvelope);
    // Offset of node 1 within an envelope. A node stores its value in byte 0 and its 16-bit tick
    // from byte 1, so kNode1 alone addresses the value and kNode1 + 1 the tick.
    constexpr size_t kNode1 = offsetof(ItEnvelopeRecord, nodes) + sizeof(ItEnvelopeNode);
    // The same reckoning as for plain instruments, with the IT record size and stride: the first
    // sample record that does not fit whole, and how far it would reach past the end.
    const size_t samplesAt = l.instrument[1] + sizeof(ItInstrumentRecord);
    const size_t fitting = (l.size - samplesAt) / kItSampleStride;
    const size_t past = samplesAt + kItSampleStride * (fitting + 1) - l.size;
    // Row 0 of the pattern: E0 3D 01 41 53 73 (channel 0), E1 7B 02 D5 5A 7F (channel 1), 00.
    ExpectRefusals(
        base,
        {
            {"tracker rules too", [](Bytes& b, const Layout&) { b[offsetof(ModuleHeader, moduleFlags)] |= 0x08; },
             "module flags 0x002D join IT's rules with the tracker's"},
            {"song record cut",
             [](Bytes& b, const Layout&) {
                 // Both sample regions are emptied before the cut, so that the song record and not
                 // the sample area is reported as passing the new end. The record takes 256 bytes
                 // and 100 remain, which gives the 156 in the message.
                 Put32(b, offsetof(ModuleHeader, sampleBytes8), 0);
                 Put32(b, offsetof(ModuleHeader, sampleWords16), 0);
                 b.resize(kDataAreaAt + 100);
             },
             "the IT song record ends 156 bytes past the end of the file"},
            {"song record under delta coding",
             [](Bytes& b, const Layout&) { Put32(b, offsetof(ModuleHeader, sampleDataOffset), kDataAreaAt + 8); },
             "the IT song record overlaps the delta-coded sample data, which loading rewrites"},
            {"song flags", songByte(offsetof(ItSongRecord, itFlags), 0x28),
             "the IT song record: IT flags 0x28 set unknown bits"},
            {"global volume", songByte(offsetof(ItSongRecord, globalVolume), 129),
             "the IT song record: global volume 129 is above 128"},
            {"mix volume", songByte(offsetof(ItSongRecord, mixVolume), 200),
             "the IT song record: mix volume 200 is above 128"},
            {"separation", songByte(offsetof(ItSongRecord, separation), 129),
             "the IT song record: separation 129 is above 128"},
            {"voices", songByte(offsetof(ItSongRecord, voiceCount), 65),
             "the IT song record: voice count 65 is above 64"},
            {"seed", [](Bytes& b, const Layout&) { Put32(b, kDataAreaAt + offsetof(ItSongRecord, randomSeed), 0); },
             "the IT song record: the random seed is 0"},
            {"macro kind", songByte(offsetof(ItSongRecord, macroKinds) + 15, 4),
             "the IT song record: macro SFF: kind 4 is none of 0 to 3"},
            {"channel volume", songByte(offsetof(ItSongRecord, channelVolume) + 63, 65),
             "the IT song record: channel 63: volume 65 is above 64"},
            {"channel panning", songByte(offsetof(ItSongRecord, channelPanning) + 5, 0x80 | 65),
             "the IT song record: channel 5: panning 65 is neither 0 to 64 nor surround (100)"},

            {"sample count", [](Bytes& b, const Layout& l) { Put32(b, l.instrument[1], 0xFFFFFFFF); },
             "instrument 2: sample record " + std::to_string(fitting) + " ends " + std::to_string(past) +
                 " bytes past the end of the file"},
            {"key note", instrumentByte(1, offsetof(ItInstrumentRecord, keyNote) + 7, 120),
             "instrument 1: key 7 plays note 120, above 119"},
            {"key sample", instrumentByte(1, offsetof(ItInstrumentRecord, keySample) + 119, 3),
             "instrument 1: key 119 plays sample 3 of 2"},
            {"fadeout",
             [](Bytes& b, const Layout& l) {
                 // Fadeout is a 16-bit field and 1025 does not fit in one byte, so instrumentByte
                 // cannot set it.
                 WriteU16(b.data() + l.instrument[1] + offsetof(ItInstrumentRecord, fadeout), 1025);
             },
             "instrument 2: fadeout 1025 is above 1024"},
            {"new note action", instrumentByte(1, offsetof(ItInstrumentRecord, newNoteAction), 4),
             "instrument 1: new note action 4 is above 3"},
            {"duplicate check", instrumentByte(1, offsetof(ItInstrumentRecord, duplicateCheck), 4),
             "instrument 1: duplicate check 4 is above 3"},
            {"duplicate action", instrumentByte(2, offsetof(ItInstrumentRecord, duplicateAction), kNnaContinue),
             "instrument 2: duplicate check action 1 is not cut (0), note off (2) or note fade (3)"},
            {"instrument volume", instrumentByte(1, offsetof(ItInstrumentRecord, globalVolume), 129),
             "instrument 1: global volume 129 is above 128"},
            {"instrument panning", instrumentByte(1, offsetof(ItInstrumentRecord, defaultPanning), 65),
             "instrument 1: default panning 65 is neither 0 to 64 nor none (255)"},
            {"random volume", instrumentByte(1, offsetof(ItInstrumentRecord, randomVolume), 101),
             "instrument 1: random volume 101 is above 100"},
            {"random panning", instrumentByte(1, offsetof(ItInstrumentRecord, randomPanning), 65),
             "instrument 1: random panning 65 is above 64"},
            {"pitch-pan separation", instrumentByte(1, offsetof(ItInstrumentRecord, pitchPanSeparation), 0xDF),
             "instrument 1: pitch-pan separation -33 is outside -32 to 32"},
            {"pitch-pan centre", instrumentByte(1, offsetof(ItInstrumentRecord, pitchPanCenter), 120),
             "instrument 1: pitch-pan centre 120 is above 119"},

            {"filter bit on the volume envelope", envelopeByte(1, kVolume, offsetof(ItEnvelopeRecord, flags), 0x81),
             "instrument 1: volume envelope: flags 0x81 set unknown bits"},
            {"no nodes", envelopeByte(1, kVolume, offsetof(ItEnvelopeRecord, nodeCount), 0),
             "instrument 1: volume envelope: node count 0 is outside 1 to 25"},
            {"26 nodes", envelopeByte(2, kPitch, offsetof(ItEnvelopeRecord, nodeCount), 26),
             "instrument 2: pitch envelope: node count 26 is outside 1 to 25"},
            {"loop backwards", envelopeByte(2, kPanning, offsetof(ItEnvelopeRecord, loopStart), 2),
             "instrument 2: panning envelope: loop start 2 is above its end 1"},
            {"loop past the nodes", envelopeByte(2, kPanning, offsetof(ItEnvelopeRecord, loopEnd), 2),
             "instrument 2: panning envelope: loop end 2 is not below the node count 2"},
            {"sustain past the nodes", envelopeByte(1, kVolume, offsetof(ItEnvelopeRecord, sustainEnd), 3),
             "instrument 1: volume envelope: sustain loop end 3 is not below the node count 3"},
            {"first node late", envelopeByte(1, kVolume, offsetof(ItEnvelopeRecord, nodes) + 1, 1),
             "instrument 1: volume envelope: node 0 lies at tick 1, not at 0"},
            {"ticks not rising", envelopeByte(1, kVolume, kNode1 + 1, 30),
             "instrument 1: volume envelope: node 2 at tick 30 does not come after node 1 at tick 30"},
            {"tick 10000",
             [=](Bytes& b, const Layout& l) { WriteU16(b.data() + l.instrument[1] + kPanning + kNode1 + 1, 10000); },
             "instrument 2: panning envelope: node 1: tick 10000 is above 9999"},
            {"volume node 65", envelopeByte(1, kVolume, kNode1, 65),
             "instrument 1: volume envelope: node 1: value 65 is outside 0 to 64"},
            {"panning node 33", envelopeByte(2, kPanning, kNode1, 33),
             "instrument 2: panning envelope: node 1: value 33 is outside -32 to 32"},

            {"sample panning", [](Bytes& b, const Layout& l) { b[ItSampleAt(l, 1, 0) + offsetof(SampleRecord, defaultPanning)] = 65; },
             "instrument 1, sample 0: default panning 65 is above 64"},
            {"relative pitch",
             [](Bytes& b, const Layout& l) { b[ItSampleAt(l, 1, 1) + offsetof(SampleRecord, relativePitch)] = 1; },
             "instrument 1, sample 1: relative pitch 1 is not 0 (the C-5 speed gives the rate)"},
            {"IT sample flags", itSampleByte(offsetof(ItSampleRecord, itSampleFlags), 0x0B),
             "instrument 1, sample 0: IT flags 0x0B set unknown bits"},
            {"ping-pong without sustain", itSampleByte(offsetof(ItSampleRecord, itSampleFlags), 0x02),
             "instrument 1, sample 0: a ping-pong sustain loop without a sustain loop"},
            {"empty sustain loop", itSample32(offsetof(ItSampleRecord, sustainStart), 20),
             "instrument 1, sample 0: sustain loop start 20 is not below sustain loop end 20"},
            {"sustain past an unlooped sample",
             [](Bytes& b, const Layout& l) {
                 // Sample 1 has no loop, so its 10 values bound the sustain loop. The flag must be
                 // set as well, because an end of 11 matters just when the sample has a sustain
                 // loop.
                 b[ItPartAt(l, 1, 1) + offsetof(ItSampleRecord, itSampleFlags)] = kItSustainLoop;
                 Put32(b, ItPartAt(l, 1, 1) + offsetof(ItSampleRecord, sustainEnd), 11);
             },
             "instrument 1, sample 1: sustain loop end 11 lies past its 10 values"},
            {"sustain index",
             [](Bytes& b, const Layout& l) {
                 WriteU16(b.data() + ItPartAt(l, 1, 0) + offsetof(ItSampleRecord, sustainSampleIndex), 2048);
             },
             "instrument 1, sample 0: sustain sample index 2048 is above 2047"},
            {"sustain copy in the wrong region",
             [](Bytes& b, const Layout& l) {
                 // Entry 2 of the sample offset table is in range but points to data outside the
                 // 8-bit region. That separates this check from the one on the index itself.
                 WriteU16(b.data() + ItPartAt(l, 1, 0) + offsetof(ItSampleRecord, sustainSampleIndex), 2);
             },
             "instrument 1, sample 0: its sustain copy at " +
                 [&] {
                     // The message gives the address held in entry 2 of the sample offset table.
                     // Entries are 4 bytes wide, hence the 8, and the mutation leaves the table
                     // alone, so the base supplies the value.
                     char text[16];
                     std::snprintf(text, sizeof text, "0x%04X", Get32(base, kSampleOffsetsAt + 8));
                     return std::string(text);
                 }() +
                 " lies outside the 8-bit sample region"},
            {"sustain copy short", itSample32(offsetof(ItSampleRecord, sustainEnd), 22),
             "instrument 1, sample 0: its sustain copy ends 2 bytes past the 8-bit sample region"},
            {"C-5 speed 0", itSample32(offsetof(ItSampleRecord, c5Speed), 0),
             "instrument 1, sample 0: C-5 speed 0 is outside 1 to 9999999"},
            {"sample volume", itSampleByte(offsetof(ItSampleRecord, globalVolume), 65),
             "instrument 1, sample 0: global volume 65 is above 64"},
            {"vibrato speed", itSampleByte(offsetof(ItSampleRecord, vibratoSpeed), 65),
             "instrument 1, sample 0: vibrato speed 65 is above 64"},
            {"vibrato depth", itSampleByte(offsetof(ItSampleRecord, vibratoDepth), 65),
             "instrument 1, sample 0: vibrato depth 65 is above 64"},
            {"vibrato rate", itSampleByte(offsetof(ItSampleRecord, vibratoRate), 65),
             "instrument 1, sample 0: vibrato rate 65 is above 64"},
            {"vibrato waveform", itSampleByte(offsetof(ItSampleRecord, vibratoWaveform), 4),
             "instrument 1, sample 0: vibrato waveform 4 is above 3"},

            {"note 124", RowByte(1, 124), "pattern 0, row 0, channel 0: note 124 is above 123"},
            {"volume byte 214", RowByte(9, 214), "pattern 0, row 0, channel 1: volume byte 214 is above 213"},
            {"effect code 27", RowByte(4, 27), "pattern 0, row 0, channel 0: effect 0x1B is neither a letter A to Z nor a filter setting"},
            {"beyond the filter settings", RowByte(4, kItCellResetFilters + 1),
             "pattern 0, row 0, channel 0: effect 0x5E is neither a letter A to Z nor a filter setting"},
            {"small letter", RowByte(10, 'z'), "pattern 0, row 0, channel 1: effect 0x7A is neither a letter A to Z nor a filter setting"},
        });
}

// The IT instrument song on 40 channels, whose rows are wide: row 0 holds
// 20 00 3D 01 (channel 0), 20 21 7B 02 (channel 33), 40 27 1E (channel 39), 00.
SongDesc WideItSong() {
    SongDesc song = test::ItInstrumentSong();
    // More than 32 channels do not fit in the five channel bits of a narrow entry, so rows turn
    // wide: the flags byte is followed by a byte of its own for the channel.
    song.channelCount = 40;
    Rows rows(2, std::vector<CellDesc>(40));
    // Packed, channel 0 takes bytes 0 to 3, channel 33 bytes 4 to 7 and channel 39 bytes 8 to 10.
    // The cases on wide rows address byte 4 as the flags of the second entry and byte 9 as the
    // channel of the third.
    rows[0][0] = {61, 1};
    rows[0][33] = {kItCellNoteFade, 2};
    // A cell with nothing but a volume: its flags are 0x40 and a single data byte, 1E, follows the
    // channel.
    rows[0][39].volume = 30;
    // Uses the last channel, 39, in the second row too; 40 would be the first channel out of
    // range.
    rows[1][39] = {kItCellNoteOff, 0};
    song.patterns[0].rows = rows;
    return song;
}

TEST(ValidatorTest, RefusesBrokenWideRows) {
    const Bytes base = WriteModuleImage(WideItSong());
    // Byte 9 holds channel 39 and is changed to 40, 20 and 33: beyond the count, lower than the
    // entry before it, and equal to it. In the case lowered to 32 channels, 20 takes 00 and 3D as
    // note and instrument, 01 is an empty entry for channel 1, and the next 20 names channel 0
    // again, which breaks the rising order.
    ExpectRefusals(
        base,
        {
            {"65 channels", [](Bytes& b, const Layout&) { Put32(b, offsetof(ModuleHeader, channelCount), 65); },
             "channel count 65 is outside 1 to 64"},
            {"33 channels without IT's rules",
             [](Bytes& b, const Layout&) { b[offsetof(ModuleHeader, moduleFlags)] &= uint8_t(~kFlagItRules); },
             "channel count 40 is outside 1 to 32"},
            {"channel byte beyond the count", RowByte(9, 40),
             "pattern 0, row 0: entry for channel 40, but the song has 40 channels"},
            {"channel bytes out of order", RowByte(9, 20),
             "pattern 0, row 0: entry for channel 20 after the one for channel 33"},
            {"channel byte twice", RowByte(9, 33), "pattern 0, row 0: a second entry for channel 33"},
            {"channel in the flags", RowByte(4, 0x21),
             "pattern 0, row 0: entry flags 0x21 name a channel, which in wide rows the byte after them does"},
            // At 32 channels the same bytes read as narrow entries: 20 00 3D, 01, 20 ...
            {"count lowered to 32", [](Bytes& b, const Layout&) { Put32(b, offsetof(ModuleHeader, channelCount), 32); },
             "pattern 0, row 0: entry for channel 0 after the one for channel 1"},
        });

    // The channel byte and the data are missing where the rows end the image.
    SongDesc rowsOnly = WideItSong();
    // Without instruments there is no sample data, so the rows are the last bytes of the image and
    // a cut falls into them.
    rowsOnly.instruments.clear();
    // One entry for channel 0x22, which is 34, with effect A and parameter 3, then the end of the
    // row. The entry takes four bytes; after the cut just its flags byte is left, so it ends 3
    // bytes past the end.
    rowsOnly.patterns[0].rawRows = {{0x80, 0x22, 'A', 3, 0x00}};
    const Bytes cut = WriteModuleImage(rowsOnly);
    const uint32_t rowsAt = LayoutOf(cut).pattern[0] + sizeof(PatternRecord);
    ExpectRefusals(cut, {{"channel byte missing", [=](Bytes& b, const Layout&) { b.resize(rowsAt + 1); },
                          "pattern 0, row 0 ends 3 bytes past the end of the file"}});
}

// The quick test that the writer and the validator ask of every cell agrees
// with the worded one on every value of both kinds of image.
TEST(ValidatorTest, TheQuickCellTestAgreesWithTheWordedOne) {
    // Goes through 2 * 256 * 256 * 256 combinations, about 33.5 million. Instrument and effect
    // parameter are not among them, as neither test takes them.
    for (const bool itRules : {false, true})
        for (int note = 0; note < 256; ++note)
            for (int volume = 0; volume < 256; ++volume)
                for (int effect = 0; effect < 256; ++effect) {
                    const bool fits = CellValuesFit(itRules, uint8_t(note), uint8_t(volume), uint8_t(effect));
                    // The worded check returns a message for a refused cell, so an empty string
                    // corresponds to true from the quick one.
                    const bool worded = CheckCellValues(itRules, uint8_t(note), uint8_t(volume), uint8_t(effect)).empty();
                    // A plain comparison keeps the test framework out of the inner loop. FAIL
                    // leaves the test at the first disagreement, so one wrong rule prints a single
                    // set of values instead of flooding the output.
                    if (fits != worded) FAIL() << itRules << " note " << note << " volume " << volume << " effect " << effect;
                }
}

}  // namespace
}  // namespace vuq
