// The ModuleImage: one block of bytes holding a whole song, played in place.
//
// Every record below is declared with its exact byte layout. Multi-byte fields
// are little-endian byte arrays (`U16`, `S32`, ...) that convert to and from
// native integers, so a record can sit at any byte offset of the image and be
// read or written without alignment or byte-order trouble.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vuq {

// A little-endian integer stored as plain bytes: alignment 1, no padding. A
// little-endian host reads and writes one as a single unaligned access.
template <typename T>
struct LittleEndian {
    uint8_t bytes[sizeof(T)];

    constexpr operator T() const {
        if (std::endian::native == std::endian::little && !std::is_constant_evaluated()) {
            T value;
            std::memcpy(&value, bytes, sizeof(T));
            return value;
        }
        using U = std::make_unsigned_t<T>;
        U value = 0;
        for (size_t i = 0; i < sizeof(T); ++i) value |= U(U(bytes[i]) << (8 * i));
        return T(value);
    }
    constexpr LittleEndian& operator=(T value) {
        if (std::endian::native == std::endian::little && !std::is_constant_evaluated()) {
            std::memcpy(bytes, &value, sizeof(T));
            return *this;
        }
        using U = std::make_unsigned_t<T>;
        for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = uint8_t(U(value) >> (8 * i));
        return *this;
    }
};

using U16 = LittleEndian<uint16_t>;
using S16 = LittleEndian<int16_t>;
using U32 = LittleEndian<uint32_t>;
using S32 = LittleEndian<int32_t>;

inline uint16_t ReadU16(const uint8_t* p) {
    U16 field;
    std::memcpy(&field, p, sizeof(field));
    return field;
}
inline uint32_t ReadU32(const uint8_t* p) {
    U32 field;
    std::memcpy(&field, p, sizeof(field));
    return field;
}
inline void WriteU16(uint8_t* p, uint16_t v) {
    U16 field;
    field = v;
    std::memcpy(p, &field, sizeof(field));
}
inline void WriteU32(uint8_t* p, uint32_t v) {
    U32 field;
    field = v;
    std::memcpy(p, &field, sizeof(field));
}

// "VUQ" and a zero byte, compared as one little-endian word.
constexpr uint32_t kModuleMagic = 0x00515556;

constexpr uint32_t kMaxOrders = 256;
constexpr uint32_t kMaxChannels = 32;
constexpr uint32_t kMaxInstruments = 128;
constexpr uint32_t kMaxPatterns = 256;
constexpr uint32_t kMaxRows = 256;  // in one pattern
constexpr uint32_t kMaxSampleOffsets = 2048;
constexpr uint32_t kNotesPerInstrument = 96;
constexpr uint32_t kEnvelopePoints = 12;

// moduleFlags
constexpr uint16_t kFlagLinearPeriods = 0x0001;
constexpr uint16_t kFlagKeepPanning = 0x0002;
constexpr uint16_t kFlagDeltaSamples = 0x0004;
constexpr uint16_t kFlagTrackerRules = 0x0008;  // play by the tracker's rules rather than the written ones
constexpr uint16_t kFlagPalClock = 0x0010;      // under the tracker's rules, Amiga periods count at the PAL clock

// sampleFlags, and voiceFlags of a playing voice
constexpr uint8_t kSample16Bit = 0x04;
constexpr uint8_t kSampleForwardLoop = 0x08;
constexpr uint8_t kSamplePingPongLoop = 0x10;
constexpr uint8_t kVoiceBackward = 0x20;

// envelopeFlags of an instrument, read only in images that play by the
// tracker's rules; elsewhere the byte is zero and a neutral envelope is off.
// Without kEnvelopeBitsGiven an envelope counts as on when it has more than
// one point, as in images written before the bits existed.
constexpr uint8_t kVolumeEnvelopeOn = 0x01;
constexpr uint8_t kPanningEnvelopeOn = 0x02;
constexpr uint8_t kEnvelopeBitsGiven = 0x80;

// Pattern entry flags byte
constexpr uint8_t kEntryChannelMask = 0x1F;
constexpr uint8_t kEntryNoteInstrument = 0x20;
constexpr uint8_t kEntryVolume = 0x40;
constexpr uint8_t kEntryEffect = 0x80;

// Cell values
constexpr uint8_t kNoteKeyOff = 97;
constexpr uint8_t kEffectCount = 0x34;    // codes 0x00..0x33; larger codes are ignored
constexpr uint8_t kNoEffect = 0xFF;
constexpr uint8_t kEnvelopeNoPoint = 255;  // sustainPoint / loopEnd that never matches

struct ModuleHeader {
    uint8_t magic[4];
    U32 orderCount;           // 1..256
    U32 restartOrder;         // below orderCount
    U32 channelCount;         // 1..32
    U32 patternCount;         // not read by the player
    U32 instrumentCount;      // 0..128
    uint8_t initialSpeed;     // ticks per row, 1..255
    uint8_t initialTempo;     // beats per minute, 1..255
    U16 moduleFlags;
    U32 sampleDataOffset;     // image offset of the sample data area
    U32 sampleBytes8;         // bytes in the 8-bit region
    U32 sampleWords16;        // values in the 16-bit region, which follows unaligned
    S32 minPeriod;
    S32 maxPeriod;
    uint8_t initialPanning[32];
    uint8_t orderTable[256];
};

struct EnvelopePoint {
    U16 ticks;  // length of the segment to the next point
    U16 value;  // 0..64
};

struct Envelope {
    uint8_t lastPoint;     // 0..11
    uint8_t sustainPoint;  // 255: no sustain
    uint8_t loopStart;
    uint8_t loopEnd;       // 255: no loop
    EnvelopePoint points[kEnvelopePoints];
};

struct SampleRecord {
    U32 loopStart;          // in sample values
    U32 loopEnd;            // exclusive; the sample's length when unlooped
    uint8_t sampleFlags;    // kSample16Bit, kSampleForwardLoop, kSamplePingPongLoop
    uint8_t defaultVolume;  // 0..64
    uint8_t defaultPanning; // 0 left .. 255 right
    S16 relativePitch;      // 1/256 semitone
    U16 sampleIndex;        // into sampleOffsets, 0..2047
    uint8_t reserved;
};

struct InstrumentRecord {
    U32 sampleCount;
    uint8_t noteSample[kNotesPerInstrument];
    U16 fadeout;
    uint8_t autoVibratoWaveform;  // 0..3
    uint8_t autoVibratoSweep;     // ticks to full depth, 0..127
    uint8_t autoVibratoDepth;     // 0..31
    uint8_t autoVibratoRate;      // phase step per tick, 256 per cycle
    Envelope volumeEnvelope;
    Envelope panningEnvelope;
    uint8_t envelopeFlags;  // kVolumeEnvelopeOn, kPanningEnvelopeOn, kEnvelopeBitsGiven
    uint8_t reserved[45];

    // The SampleRecords follow the 256-byte header directly.
    const SampleRecord* Samples() const {
        return reinterpret_cast<const SampleRecord*>(reinterpret_cast<const uint8_t*>(this) + sizeof(*this));
    }
};

struct PatternRecord {
    U32 rowCount;  // 1..256
    // Packed rows follow.
    const uint8_t* Rows() const { return reinterpret_cast<const uint8_t*>(this) + sizeof(*this); }
};

// Byte offsets of the image's parts.
constexpr size_t kInstrumentOffsetsAt = 0x150;
constexpr size_t kPatternOffsetsAt = 0x350;
constexpr size_t kSampleOffsetsAt = 0x750;
constexpr size_t kDataAreaAt = 0x2750;  // header and tables, the part the loader copies

static_assert(sizeof(ModuleHeader) == 0x150);
static_assert(offsetof(ModuleHeader, orderCount) == 0x04);
static_assert(offsetof(ModuleHeader, restartOrder) == 0x08);
static_assert(offsetof(ModuleHeader, channelCount) == 0x0C);
static_assert(offsetof(ModuleHeader, patternCount) == 0x10);
static_assert(offsetof(ModuleHeader, instrumentCount) == 0x14);
static_assert(offsetof(ModuleHeader, initialSpeed) == 0x18);
static_assert(offsetof(ModuleHeader, initialTempo) == 0x19);
static_assert(offsetof(ModuleHeader, moduleFlags) == 0x1A);
static_assert(offsetof(ModuleHeader, sampleDataOffset) == 0x1C);
static_assert(offsetof(ModuleHeader, sampleBytes8) == 0x20);
static_assert(offsetof(ModuleHeader, sampleWords16) == 0x24);
static_assert(offsetof(ModuleHeader, minPeriod) == 0x28);
static_assert(offsetof(ModuleHeader, maxPeriod) == 0x2C);
static_assert(offsetof(ModuleHeader, initialPanning) == 0x30);
static_assert(offsetof(ModuleHeader, orderTable) == 0x50);

static_assert(sizeof(EnvelopePoint) == 4);
static_assert(offsetof(EnvelopePoint, value) == 2);
static_assert(sizeof(Envelope) == 52);
static_assert(offsetof(Envelope, sustainPoint) == 1);
static_assert(offsetof(Envelope, loopStart) == 2);
static_assert(offsetof(Envelope, loopEnd) == 3);
static_assert(offsetof(Envelope, points) == 4);

static_assert(sizeof(SampleRecord) == 16);
static_assert(offsetof(SampleRecord, loopEnd) == 0x04);
static_assert(offsetof(SampleRecord, sampleFlags) == 0x08);
static_assert(offsetof(SampleRecord, defaultVolume) == 0x09);
static_assert(offsetof(SampleRecord, defaultPanning) == 0x0A);
static_assert(offsetof(SampleRecord, relativePitch) == 0x0B);
static_assert(offsetof(SampleRecord, sampleIndex) == 0x0D);
static_assert(offsetof(SampleRecord, reserved) == 0x0F);

static_assert(sizeof(InstrumentRecord) == 0x100);
static_assert(offsetof(InstrumentRecord, noteSample) == 0x04);
static_assert(offsetof(InstrumentRecord, fadeout) == 0x64);
static_assert(offsetof(InstrumentRecord, autoVibratoWaveform) == 0x66);
static_assert(offsetof(InstrumentRecord, autoVibratoSweep) == 0x67);
static_assert(offsetof(InstrumentRecord, autoVibratoDepth) == 0x68);
static_assert(offsetof(InstrumentRecord, autoVibratoRate) == 0x69);
static_assert(offsetof(InstrumentRecord, volumeEnvelope) == 0x6A);
static_assert(offsetof(InstrumentRecord, panningEnvelope) == 0x9E);
static_assert(offsetof(InstrumentRecord, envelopeFlags) == 0xD2);
static_assert(offsetof(InstrumentRecord, reserved) == 0xD3);

static_assert(sizeof(PatternRecord) == 4);
static_assert(alignof(ModuleHeader) == 1 && alignof(InstrumentRecord) == 1 && alignof(SampleRecord) == 1 &&
              alignof(PatternRecord) == 1);

}  // namespace vuq
