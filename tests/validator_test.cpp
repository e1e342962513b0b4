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
#include "module/image_writer.h"
#include "support/song_fixtures.h"

namespace vuq {
namespace {

using Bytes = std::vector<uint8_t>;

std::string Validate(const Bytes& image) { return ValidateModule(image.data(), image.size()); }

// Four channels, two patterns over three orders, two instruments with
// envelopes and three samples (one 8-bit forward loop, one 16-bit ping-pong
// loop, one 16-bit without loop), delta coded.
SongDesc FullSong() {
    SongDesc song;
    song.channelCount = 4;
    song.orders = {0, 1, 0};
    song.restartOrder = 1;
    song.deltaCoded = true;

    PatternDesc first;
    first.rows.assign(3, std::vector<CellDesc>(4));
    first.rows[0][0] = {49, 1, 0, 0, 0};
    first.rows[0][2] = {61, 2, 0x40, 0x0C, 0x20};
    first.rows[2][1] = {97, 0, 0, 0, 0};
    PatternDesc second;
    second.rows.assign(2, std::vector<CellDesc>(4));
    second.rows[1][3] = {50, 2, 0, 0x0F, 0x03};
    song.patterns = {first, second};

    std::vector<int16_t> ramp8(16), wave16(20), tail16(7);
    for (size_t k = 0; k < ramp8.size(); ++k) ramp8[k] = int16_t(8 * k - 64);
    for (size_t k = 0; k < wave16.size(); ++k) wave16[k] = int16_t(1500 * k - 15000);
    for (size_t k = 0; k < tail16.size(); ++k) tail16[k] = int16_t(-300 * k);

    InstrumentDesc one = test::SingleSampleInstrument(test::MakeSample(ramp8, LoopKind::Forward, 4, 12));
    one.volumeEnvelope.points = {{4, 64}, {8, 32}, {1, 0}};
    one.volumeEnvelope.sustainPoint = 1;
    one.volumeEnvelope.loopStart = 0;
    one.volumeEnvelope.loopEnd = 1;
    one.fadeout = 300;

    InstrumentDesc two;
    two.samples = {test::MakeSample(wave16, LoopKind::PingPong, 2, 18, true),
                   test::MakeSample(tail16, LoopKind::None, 0, 0, true)};
    for (size_t k = 48; k < two.noteSample.size(); ++k) two.noteSample[k] = 1;
    two.panningEnvelope.points = {{10, 0}, {10, 64}};
    song.instruments = {one, two};
    return song;
}

// One pattern that ends the image: no instruments, no sample data. Its first
// row holds what is valid although unusual: an instrument number beyond the
// song's instruments, an ignored effect code and a flags byte alone.
Bytes PatternOnlyImage() {
    SongDesc song = test::SongWithRows(4, {});
    song.patterns[0].rawRows = {{0x21, 49, 200, 0x82, 0x40, 0x00, 0x03, 0x00}, {0x00}};
    return WriteModuleImage(song);
}

// Where the base image keeps what the mutators change.
struct Layout {
    size_t size;
    uint32_t instrument[2];  // instruments 1 and 2
    uint32_t pattern[2];
    uint32_t sampleArea;
};

Layout LayoutOf(const Bytes& image) {
    const uint8_t* b = image.data();
    return {image.size(),
            {ReadU32(b + kInstrumentOffsetsAt), ReadU32(b + kInstrumentOffsetsAt + 4)},
            {ReadU32(b + kPatternOffsetsAt), ReadU32(b + kPatternOffsetsAt + 4)},
            ReadU32(b + offsetof(ModuleHeader, sampleDataOffset))};
}

void Put32(Bytes& b, size_t at, uint32_t value) { WriteU32(b.data() + at, value); }
uint32_t Get32(const Bytes& b, size_t at) { return ReadU32(b.data() + at); }

size_t SampleAt(const Layout& l, int instrument, size_t sample) {
    return l.instrument[instrument - 1] + sizeof(InstrumentRecord) + sizeof(SampleRecord) * sample;
}
size_t VolumeEnvelopeAt(const Layout& l, int instrument) {
    return l.instrument[instrument - 1] + offsetof(InstrumentRecord, volumeEnvelope);
}

struct BrokenCase {
    const char* name;
    std::function<void(Bytes&, const Layout&)> breakIt;
    std::string message;
};

void ExpectRefusals(const Bytes& base, const std::vector<BrokenCase>& cases) {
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
    EXPECT_EQ(ValidateModule(BuiltinSong, BuiltinSongSize), "");
    SongDesc tracker = FullSong();
    tracker.trackerRules = true;
    EXPECT_EQ(Validate(WriteModuleImage(tracker)), "");

    // Without delta coding the sample area may share bytes with a pattern:
    // nothing rewrites them.
    SongDesc plain = FullSong();
    plain.deltaCoded = false;
    Bytes image = WriteModuleImage(plain);
    const Layout l = LayoutOf(image);
    Put32(image, offsetof(ModuleHeader, sampleDataOffset), l.sampleArea - 1);
    Put32(image, offsetof(ModuleHeader, sampleBytes8), Get32(image, offsetof(ModuleHeader, sampleBytes8)) + 1);
    EXPECT_EQ(Validate(image), "");
}

TEST(ValidatorTest, RefusesBrokenHeaderAndTables) {
    const Bytes base = WriteModuleImage(FullSong());
    const Layout l = LayoutOf(base);
    const std::string size = std::to_string(l.size);
    auto header = [](size_t field, uint32_t value) { return [=](Bytes& b, const Layout&) { Put32(b, field, value); }; };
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
            {"flags", [](Bytes& b, const Layout&) { b[offsetof(ModuleHeader, moduleFlags)] |= 0x20; },
             "module flags 0x0025 set unknown bits"},
            {"periods", header(offsetof(ModuleHeader, minPeriod), 40000),
             "minimum period 40000 is above the maximum period 32767"},
            {"sample area past the end",
             [](Bytes& b, const Layout&) {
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
    const Bytes base = WriteModuleImage(FullSong());
    // Row 0 of pattern 0: 20 31 01 (channel 0), E2 3D 02 40 0C 20 (channel 2), 00.
    auto rowByte = [](size_t k, uint8_t value) {
        return [=](Bytes& b, const Layout& l) { b[l.pattern[0] + sizeof(PatternRecord) + k] = value; };
    };
    ExpectRefusals(
        base,
        {
            {"channel beyond the count", rowByte(3, 0xE5),
             "pattern 0, row 0: entry for channel 5, but the song has 4 channels"},
            {"out of order", rowByte(0, 0x23), "pattern 0, row 0: entry for channel 2 after the one for channel 3"},
            {"second entry", rowByte(3, 0xE0), "pattern 0, row 0: a second entry for channel 0"},
            {"note 98", rowByte(1, 98), "pattern 0, row 0, channel 0: note 98 is above 97"},
            {"no rows", [](Bytes& b, const Layout& l) { Put32(b, l.pattern[1], 0); },
             "pattern 1 has 0 rows, outside 1 to 256"},
            {"too many rows", [](Bytes& b, const Layout& l) { Put32(b, l.pattern[1], 257); },
             "pattern 1 has 257 rows, outside 1 to 256"},
            {"record in the tables", [](Bytes& b, const Layout&) { Put32(b, kPatternOffsetsAt + 4, 0x40); },
             "pattern 1 starts at 0x0040, inside the header and tables"},
            {"rows under delta coding",
             [](Bytes& b, const Layout& l) {
                 Put32(b, offsetof(ModuleHeader, sampleDataOffset), l.sampleArea - 1);
                 Put32(b, offsetof(ModuleHeader, sampleBytes8), Get32(b, offsetof(ModuleHeader, sampleBytes8)) + 1);
             },
             "pattern 1 overlaps the delta-coded sample data, which loading rewrites"},
        });

    const Bytes rowsOnly = PatternOnlyImage();
    const uint32_t rowsAt = LayoutOf(rowsOnly).pattern[0] + sizeof(PatternRecord);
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
    auto sampleByte = [](int instrument, size_t sample, size_t field, uint8_t value) {
        return [=](Bytes& b, const Layout& l) { b[SampleAt(l, instrument, sample) + field] = value; };
    };
    auto envelopeByte = [](size_t field, uint8_t value) {
        return [=](Bytes& b, const Layout& l) { b[VolumeEnvelopeAt(l, 1) + field] = value; };
    };
    const size_t samplesAt = l.instrument[1] + sizeof(InstrumentRecord);
    const size_t fitting = (l.size - samplesAt) / sizeof(SampleRecord);
    const size_t past = samplesAt + sizeof(SampleRecord) * (fitting + 1) - l.size;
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
                 WriteU16(b.data() + SampleAt(l, 2, 1) + offsetof(SampleRecord, sampleIndex), 2048);
             },
             "instrument 2, sample 1: sample index 2048 is above 2047"},
            {"8-bit data in the 16-bit region", sampleByte(1, 0, offsetof(SampleRecord, sampleFlags), 0x0C),
             "instrument 1, sample 0: its data at " +
                 [&] {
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

}  // namespace
}  // namespace vuq
