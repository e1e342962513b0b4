/*
 * Checks what LoadModule does to its two arguments, the song state and the image, by comparing
 * both byte for byte with values the tests work out themselves. Images are built by hand on a bare
 * header, or by WriteModuleImage where real samples are wanted. The usual path is to build an
 * image, keep a copy or an expected version, load, then compare the return value, the state and
 * the image. The image matters as much as the state, because delta-coded samples are decoded in
 * place and relocated pointers lead into it.
 */
#include "engine/loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "module/image_format.h"
#include "support/song_fixtures.h"

namespace vuq {
namespace {

// Differs from 0 and 64, the values ExpectClearedFields looks for, so a byte the loader skipped
// cannot pass as cleared.
constexpr uint8_t kFill = 0xA5;
constexpr size_t kClearedBytes = offsetof(SongState, channels);

// A state whose every byte holds kFill, so that a test sees which fields the
// loader wrote.
std::unique_ptr<SongState> FilledState() {
    auto state = std::make_unique<SongState>();
    // This fills padding as well, and the checks below read raw bytes, so clearing the state
    // member by member could leave padding that fails them.
    std::memset(static_cast<void*>(state.get()), kFill, sizeof(SongState));
    return state;
}

const uint8_t* Bytes(const SongState& state) { return reinterpret_cast<const uint8_t*>(&state); }

// Header and tables with the magic and zeros, then `dataBytes` bytes of 0xEE.
std::vector<uint8_t> BareImage(size_t dataBytes = 0) {
    // The 0xEE bytes make stray writes into the data area show up. The zeroed part leaves flags,
    // counts and table offsets at 0, so a test sets only the fields it needs.
    std::vector<uint8_t> image(kDataAreaAt + dataBytes, 0xEE);
    std::fill_n(image.begin(), kDataAreaAt, uint8_t(0));
    WriteU32(image.data(), kModuleMagic);
    return image;
}

// Fields from the first one up to the channel records are zero, except
// amplification, which is 64.
void ExpectClearedFields(const SongState& state, size_t upTo) {
    for (size_t i = 0; i < upTo; ++i) {
        const uint8_t want = i == offsetof(SongState, amplification) ? 64 : 0;
        // A fatal assertion in a helper leaves only the helper. It reports the first wrong byte
        // instead of thousands, and the calling test goes on.
        ASSERT_EQ(Bytes(state)[i], want) << "state byte " << i;
    }
}

void ExpectUntouched(const SongState& state, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
        ASSERT_EQ(Bytes(state)[i], kFill) << "state byte " << i;
}

TEST(Loader, WrongMagicIsRejectedAndChangesOnlyTheStatedFields) {
    // The first two rows have the right letters and differ in the last byte alone, so comparing
    // just three bytes would not be enough. The others change case, position or order.
    const uint8_t magics[][4] = {{'V', 'U', 'Q', 1}, {'V', 'U', 'Q', 0xFF}, {'v', 'u', 'q', 0}, {0, 'V', 'U', 'Q'},
                                 {'Q', 'U', 'V', 0}, {0, 0, 0, 0}};
    for (const auto& magic : magics) {
        SCOPED_TRACE(testing::Message() << "magic " << int(magic[0]) << " " << int(magic[1]) << " "
                                        << int(magic[2]) << " " << int(magic[3]));
        // Otherwise a delta-coded image, whose samples must stay as they are.
        std::vector<uint8_t> image = BareImage(64);
        std::memcpy(image.data(), magic, 4);
        WriteU16(&image[offsetof(ModuleHeader, moduleFlags)], kFlagLinearPeriods | kFlagDeltaSamples);
        WriteU32(&image[offsetof(ModuleHeader, sampleDataOffset)], kDataAreaAt);
        // 16 bytes and 8 words fill 32 of the 64 data bytes. Decoding before the magic check would
        // turn 0xEE, 0xEE into 0xEE, 0xDC and fail the image comparison below.
        WriteU32(&image[offsetof(ModuleHeader, sampleBytes8)], 16);
        WriteU32(&image[offsetof(ModuleHeader, sampleWords16)], 8);
        WriteU32(&image[offsetof(ModuleHeader, orderCount)], 1);
        WriteU32(&image[offsetof(ModuleHeader, channelCount)], 4);
        const std::vector<uint8_t> before = image;
        auto state = FilledState();

        EXPECT_EQ(LoadModule(*state, image.data()), 0u);
        ExpectClearedFields(*state, kClearedBytes);
        ExpectUntouched(*state, kClearedBytes, offsetof(SongState, playing));  // channels, wave tables, counters
        // This field lies behind the untouched range, yet must be written: a rejected load still
        // leaves the song stopped.
        EXPECT_EQ(state->playing, 0);
        EXPECT_EQ(image, before);
    }
}

// Every one of the 2432 entries becomes image start + offset, zero included.
TEST(Loader, RelocatesEveryTableEntry) {
    std::vector<uint8_t> image = BareImage(0x100);
    // Entries 0 to 127 are instruments, 128 to 383 patterns, the rest samples. Entry 1 holds 14
    // and entry 2 holds 27, so a table read one entry off is noticed; the modulo keeps offsets
    // inside the image.
    for (size_t e = 0; e < 2432; ++e) WriteU32(&image[kInstrumentOffsetsAt + 4 * e], uint32_t(e % 7 == 0 ? 0 : (13 * e + 1) % image.size()));
    // Makes the header comparison below cover more than the magic.
    image[offsetof(ModuleHeader, initialSpeed)] = 5;
    const std::vector<uint8_t> before = image;
    auto state = FilledState();

    ASSERT_EQ(LoadModule(*state, image.data()), 1u);
    // Offsets come from the copy, so the expectation holds even if the loader were to write into
    // the image.
    auto expected = [&](size_t e) { return image.data() + ReadU32(&before[kInstrumentOffsetsAt + 4 * e]); };
    for (size_t i = 0; i < kMaxInstruments; ++i)
        ASSERT_EQ(reinterpret_cast<const uint8_t*>(state->instruments[i]), expected(i)) << "instrument entry " << i;
    for (size_t p = 0; p < kMaxPatterns; ++p)
        ASSERT_EQ(reinterpret_cast<const uint8_t*>(state->patterns[p]), expected(128 + p)) << "pattern entry " << p;
    for (size_t s = 0; s < kMaxSampleOffsets; ++s)
        ASSERT_EQ(SampleData(*state, uint32_t(s)), expected(384 + s)) << "sample entry " << s;
    // Sample entry 1 is table entry 385, which is 7 * 55 and so holds 0. It must give the image
    // start, not a null pointer.
    EXPECT_EQ(SampleData(*state, 1), image.data());  // an entry that holds 0

    EXPECT_EQ(std::memcmp(&state->header, before.data(), sizeof(ModuleHeader)), 0);
    ExpectClearedFields(*state, offsetof(SongState, header));
    // The channel records stay for the start to clear.
    ExpectUntouched(*state, kClearedBytes, offsetof(SongState, waveTables));
    // A successful load does not start playback either.
    EXPECT_EQ(state->playing, 0);
    EXPECT_EQ(image, before);  // without delta coding the image is never changed
}

TEST(Loader, DecodesBothDeltaRegionsInPlace) {
    struct Case {
        const char* name;
        uint32_t at;  // sampleDataOffset
        std::vector<uint8_t> stored8;
        std::vector<uint16_t> stored16;
        std::vector<uint8_t> want8;
        std::vector<uint16_t> want16;
    };
    // In the first case the bytes sum to 5, 6 and 0x105, kept as 5; the words give 0x0010, then
    // 0x1000F, kept as 0x000F. The last case has nothing to decode but must still lose its flag.
    const Case cases[] = {
        // Three 8-bit bytes put the 16-bit region at an odd offset; its sum starts again at 0.
        {"odd 8-bit count", kDataAreaAt, {0x05, 0x01, 0xFF}, {0x0010, 0xFFFF}, {5, 6, 5}, {0x0010, 0x000F}},
        {"odd area start, 16-bit only", kDataAreaAt + 1, {}, {0x8000, 0x8001, 0x0002}, {}, {0x8000, 0x0001, 0x0003}},
        {"8-bit sums wrap", kDataAreaAt + 2, {0x7F, 0x01, 0x80, 0x80}, {}, {0x7F, 0x80, 0x00, 0x80}, {}},
        {"both counts 0", kDataAreaAt, {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image = BareImage(32);
        // Every flag but the IT rules' in a build that refuses IT images.
        const uint16_t flags = VUQ_IT ? 0xFFFF : uint16_t(0xFFFF & ~kFlagItRules);
        WriteU16(&image[offsetof(ModuleHeader, moduleFlags)], flags);
        WriteU32(&image[offsetof(ModuleHeader, sampleDataOffset)], c.at);
        WriteU32(&image[offsetof(ModuleHeader, sampleBytes8)], uint32_t(c.stored8.size()));
        WriteU32(&image[offsetof(ModuleHeader, sampleWords16)], uint32_t(c.stored16.size()));
        // The words follow the bytes without alignment padding, so three bytes put them at
        // kDataAreaAt + 3.
        const size_t at16 = c.at + c.stored8.size();
        std::copy(c.stored8.begin(), c.stored8.end(), image.begin() + c.at);
        for (size_t i = 0; i < c.stored16.size(); ++i) WriteU16(&image[at16 + 2 * i], c.stored16[i]);
        // Copied after the stored values are in place, so the 0xEE bytes around the regions are
        // part of the comparison.
        std::vector<uint8_t> want = image;
        WriteU16(&want[offsetof(ModuleHeader, moduleFlags)], uint16_t(flags & ~kFlagDeltaSamples));  // only bit 2 goes
        std::copy(c.want8.begin(), c.want8.end(), want.begin() + c.at);
        for (size_t i = 0; i < c.want16.size(); ++i) WriteU16(&want[at16 + 2 * i], c.want16[i]);
        auto state = std::make_unique<SongState>();

        ASSERT_EQ(LoadModule(*state, image.data()), 1u);
        EXPECT_EQ(image, want);
        // The state's copy must therefore be taken before the flag is cleared in the image.
        EXPECT_EQ(state->header.moduleFlags, flags) << "the header copy keeps the flags as stored";
    }
}

// Regions of every length up to a few blocks of 16 bytes, either width
// first at an odd offset: the decoded bytes are the running sums, block or
// not, and nothing behind the regions changes.
TEST(Loader, DecodesRegionsOfEveryLengthAsRunningSums) {
    std::mt19937 random(4711);
    // The stride grows with the length: 0 to 8 one by one, then 10, 12, 14, 16, 19 and so on to
    // 49. Both parities occur, so the words start at odd and even offsets.
    for (uint32_t bytes8 = 0; bytes8 <= 50; bytes8 += 1 + bytes8 / 8) {
        for (uint32_t words16 = 0; words16 <= 40; ++words16) {
            SCOPED_TRACE(testing::Message() << bytes8 << " bytes, " << words16 << " words");
            // One extra byte makes the start odd, and 16 remain behind the regions, so a decoder
            // that runs one block too far changes bytes the comparison sees.
            std::vector<uint8_t> image = BareImage(bytes8 + 2 * words16 + 17);
            const uint32_t at = kDataAreaAt + 1;
            WriteU16(&image[offsetof(ModuleHeader, moduleFlags)], kFlagDeltaSamples);
            WriteU32(&image[offsetof(ModuleHeader, sampleDataOffset)], at);
            WriteU32(&image[offsetof(ModuleHeader, sampleBytes8)], bytes8);
            WriteU32(&image[offsetof(ModuleHeader, sampleWords16)], words16);
            for (size_t i = at; i < image.size(); ++i) image[i] = uint8_t(random());
            std::vector<uint8_t> want = image;
            WriteU16(&want[offsetof(ModuleHeader, moduleFlags)], 0);
            uint8_t sum8 = 0;
            // The stored delta is read before its place is overwritten, which lets the sum run in
            // place.
            for (uint32_t i = 0; i < bytes8; ++i) want[at + i] = sum8 = uint8_t(sum8 + want[at + i]);
            uint16_t sum16 = 0;
            for (uint32_t i = 0; i < words16; ++i) {
                uint8_t* word = &want[at + bytes8 + 2 * i];
                sum16 = uint16_t(sum16 + ReadU16(word));
                WriteU16(word, sum16);
            }
            auto state = std::make_unique<SongState>();
            ASSERT_EQ(LoadModule(*state, image.data()), 1u);
            ASSERT_EQ(image, want);
        }
    }
}

// Several samples of both widths, odd lengths, all loop kinds: a delta-coded
// image decodes to exactly the plain one, and a second load changes nothing.
TEST(Loader, DeltaCodedImageDecodesToThePlainOneOnce) {
    SongDesc song = test::SongWithRows(1, test::Rows(1));
    InstrumentDesc instrument;
    // Neighbouring values jump across the whole range, so deltas must wrap: 100 to -100 is stored
    // as 56, and 100 + 56 = 156 reads back as -100 in 8 bits.
    instrument.samples = {
        test::MakeSample({100, -100, 127, -128, 0}),
        test::MakeSample({-32768, 32767, -1, 0, 1}, LoopKind::Forward, 1, 4, true),
        test::MakeSample({3, 2, 1, 0, -1, -2}, LoopKind::PingPong, 2, 6),
        test::MakeSample({1000, -1000, 30000}, LoopKind::None, 0, 0, true),
    };
    song.instruments = {instrument, instrument};
    song.instruments[1].samples.resize(2);
    const std::vector<uint8_t> plain = WriteModuleImage(song);
    song.deltaCoded = true;
    std::vector<uint8_t> image = WriteModuleImage(song);
    // These two assertions guard the test itself: the byte count must be odd, and the coded image
    // must really differ from the plain one.
    ASSERT_EQ(ReadU32(&image[offsetof(ModuleHeader, sampleBytes8)]) % 2, 1u);
    ASSERT_NE(image, plain);

    auto state = std::make_unique<SongState>();
    ASSERT_EQ(LoadModule(*state, image.data()), 1u);
    EXPECT_EQ(image, plain);
    // The first load cleared the delta flag in the image. Were it still set, this load would sum
    // the decoded samples again.
    ASSERT_EQ(LoadModule(*state, image.data()), 1u);
    EXPECT_EQ(image, plain);
    // The second load copied a header whose delta flag was already gone, so only the linear period
    // flag is left.
    EXPECT_EQ(state->header.moduleFlags, kFlagLinearPeriods);
}

TEST(Loader, WaveTablesHoldTheirTellingValues) {
    struct Entry {
        int table;
        int k;
        int value;
    };
    // Picked where rounding or a sign change could slip: sine entry 58 is 63 and 59 is 64, the
    // ramp goes from 64 at 128 to -63 at 129, and the square is still -64 at entry 0.
    const Entry entries[] = {
        {0, 0, 0},    {0, 1, 2},    {0, 2, 3},    {0, 3, 5},     {0, 4, 6},     {0, 5, 8},   {0, 6, 9},
        {0, 7, 11},   {0, 8, 12},   {0, 32, 45},  {0, 58, 63},   {0, 59, 64},   {0, 64, 64}, {0, 69, 64},
        {0, 70, 63},  {0, 128, 0},  {0, 186, -63}, {0, 187, -64}, {0, 192, -64}, {0, 197, -64},
        {0, 198, -63}, {1, 0, 0},   {1, 1, 1},    {1, 127, 64},  {1, 128, 64},  {1, 129, -63}, {1, 255, 0},
        {2, 0, -64},  {2, 1, 64},   {2, 128, 64}, {2, 129, -64}, {2, 255, -64}, {3, 127, -64}, {3, 128, -64},
        {3, 129, 63}, {3, 255, 0},
    };
    auto state = std::make_unique<SongState>();
    std::vector<uint8_t> image = BareImage();
    // The tables are filled only by a load that succeeds, but need no song data, so the bare image
    // will do.
    ASSERT_EQ(LoadModule(*state, image.data()), 1u);
    for (const Entry& e : entries)
        EXPECT_EQ(state->waveTables[e.table][e.k], e.value) << "table " << e.table << " entry " << e.k;

    // The whole shapes, from their closed forms.
    for (int k = 0; k < 256; ++k) {
        SCOPED_TRACE(testing::Message() << "entry " << k);
        // Both halves divide before the sign is applied, so they round toward zero: entry 127
        // gives 64, 129 gives -(127 / 2) = -63, and 255 gives 0.
        const int ramp = k <= 128 ? (k + 1) / 2 : -((256 - k) / 2);
        EXPECT_EQ(state->waveTables[0][k], int(std::lround(64 * std::sin(2 * std::numbers::pi * k / 256))));
        EXPECT_EQ(state->waveTables[1][k], ramp);
        EXPECT_EQ(state->waveTables[2][k], k >= 1 && k <= 128 ? 64 : -64);
        EXPECT_EQ(state->waveTables[3][k], -ramp);
    }
}

}  // namespace
}  // namespace vuq
