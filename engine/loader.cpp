#include "engine/loader.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>

#include "module/running_sums.h"

namespace vuq {

namespace {

// 64 × sin(2πj/256), rounded to the nearest integer, for j = 0..64: the
// first quarter of the sine table and its peak, from which the other three
// quarters are mirrored.
constexpr std::array<int8_t, 65> kQuarterSine = {
    0,  2,  3,  5,  6,  8,  9,  11, 12, 14, 16, 17, 19, 20, 22, 23, 24, 26, 27, 29, 30, 32,
    33, 34, 36, 37, 38, 39, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56,
    56, 57, 58, 59, 59, 60, 60, 61, 61, 62, 62, 62, 63, 63, 63, 64, 64, 64, 64, 64, 64,
};

// Every field up to the channel records belongs to the loaded song and is
// cleared on each load; the channel records are cleared by every start.
static_assert(offsetof(SongState, globalVolume) == 0);
constexpr size_t kLoadedFieldsBytes = offsetof(SongState, channels);

template <typename Record>
void Relocate(uint8_t* image, size_t tableAt, const Record** pointers, size_t count) {
    for (size_t i = 0; i < count; ++i)
        pointers[i] = reinterpret_cast<const Record*>(image + ReadU32(image + tableAt + 4 * i));
}

#if defined(__SSE2__) && !defined(__OPTIMIZE_SIZE__)
// The running sums of 16 bytes at a time, in place, plus the sum carried in
// from before. Returns how many of the count values it summed.
template <int kLaneBytes>
uint32_t PrefixSums(uint8_t* bytes, uint32_t count, __m128i& carry) {
    constexpr uint32_t kLanes = 16 / kLaneBytes;
    uint32_t i = 0;
    for (; count - i >= kLanes; i += kLanes) {
        uint8_t* at = bytes + size_t(i) * kLaneBytes;
        const __m128i x = RunningSums<kLaneBytes>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), carry);
        carry = LastSum<kLaneBytes>(x);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), x);
    }
    return i;
}
#endif

// Each region is one running sum, starting again from 0 where the 16-bit
// region begins; the 16-bit values sit at any alignment.
void DecodeSamples(uint8_t* image, const ModuleHeader& header) {
    uint8_t* region8 = image + header.sampleDataOffset;
    const uint32_t bytes8 = header.sampleBytes8;
    uint8_t sum8 = 0;
    uint32_t i = 0;
#if defined(__SSE2__) && !defined(__OPTIMIZE_SIZE__)
    __m128i carry = _mm_setzero_si128();
    i = PrefixSums<1>(region8, bytes8, carry);
    if (i != 0) sum8 = region8[i - 1];
#endif
    for (; i < bytes8; ++i) {
        sum8 = uint8_t(sum8 + region8[i]);
        region8[i] = sum8;
    }
    uint8_t* region16 = region8 + bytes8;
    const uint32_t words16 = header.sampleWords16;
    uint16_t sum16 = 0;
    uint32_t w = 0;
#if defined(__SSE2__) && !defined(__OPTIMIZE_SIZE__)
    carry = _mm_setzero_si128();
    w = PrefixSums<2>(region16, words16, carry);
    if (w != 0) sum16 = ReadU16(region16 + 2 * (w - 1));
#endif
    for (; w < words16; ++w) {
        sum16 = uint16_t(sum16 + ReadU16(region16 + 2 * w));
        WriteU16(region16 + 2 * w, sum16);
    }
}

}  // namespace

uint32_t LoadModule(SongState& state, uint8_t* image) {
    std::memset(static_cast<void*>(&state), 0, kLoadedFieldsBytes);
    StoreRelaxed(state.amplification, uint8_t(64));
    state.itSong = nullptr;

    uint32_t result = 0;
    // A build without IT's rules has nothing to play an IT image by.
    const bool refused = !VUQ_IT && (ReadU16(image + offsetof(ModuleHeader, moduleFlags)) & kFlagItRules);
    if (ReadU32(image) == kModuleMagic && !refused) {
        std::memcpy(&state.header, image, sizeof(ModuleHeader));
        // An IT image's song record opens its data area; its instrument
        // offsets point at IT instrument records.
        if (ItRules(state)) state.itSong = reinterpret_cast<const ItSongRecord*>(image + kDataAreaAt);
        Relocate(image, kInstrumentOffsetsAt, state.instruments, kMaxInstruments);
        Relocate(image, kPatternOffsetsAt, state.patterns, kMaxPatterns);
        state.image = image;
        for (size_t i = 0; i < kMaxSampleOffsets; ++i) state.sampleOffsets[i] = ReadU32(image + kSampleOffsetsAt + 4 * i);

        // The bit is cleared in the image, so a second load finds the samples
        // decoded and leaves them alone. The header copy keeps the flags as
        // they were stored when the image came in.
        uint8_t* flags = image + offsetof(ModuleHeader, moduleFlags);
        const uint16_t moduleFlags = ReadU16(flags);
        if (moduleFlags & kFlagDeltaSamples) {
            WriteU16(flags, uint16_t(moduleFlags & ~kFlagDeltaSamples));
            DecodeSamples(image, state.header);
        }
        BuildWaveTables(state);
        result = 1;
    }
    std::atomic_ref<uint8_t>(state.playing).store(0, std::memory_order_release);
    return result;
}

void BuildWaveTables(SongState& state) {
    for (int k = 0; k < 256; ++k) {
        // The sine rises to its peak and falls back in the first half and
        // mirrors that below 0 in the second.
        const int q = k & 127;
        const int8_t s = kQuarterSine[size_t(q <= 64 ? q : 128 - q)];
        state.waveTables[0][k] = int8_t(k < 128 ? s : -s);
        const int8_t d = int8_t(uint8_t(-k));  // 0, -1, ..., -128, 127, ..., 1
        state.waveTables[1][k] = int8_t(-(d >> 1));
        state.waveTables[2][k] = d >= 0 ? -64 : 64;
        state.waveTables[3][k] = int8_t(d >> 1);
    }
    if (ItRules(state)) BuildItWaveTables(state);
}

// IT's four waves for vibrato, tremolo and panbrello: the sine, the ramp
// falling from 64 to -63, a square of 64 then 0, and a fixed random
// sequence.
void BuildItWaveTables(SongState& state) {
    uint32_t random = 1;
    for (int k = 0; k < 256; ++k) {
        state.waveTables[1][k] = int8_t(64 - (k >> 1));
        state.waveTables[2][k] = k < 128 ? 64 : 0;
        random = random * 1103515245u + 12345u;
        state.waveTables[3][k] = int8_t(int32_t((random >> 16) % 129) - 64);
    }
}

}  // namespace vuq
