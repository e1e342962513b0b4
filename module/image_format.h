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
constexpr uint32_t kMaxChannels = 32;  // of an image other than a wide IT one; the header's panning table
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
constexpr uint16_t kFlagItRules = 0x0020;       // an Impulse Tracker song: the IT records below, played by IT's rules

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

// Pattern entry flags byte. In wide rows (HasWideRows below) the channel
// bits are zero and a channel byte follows the flags byte, so an entry there
// always has at least one of the three data bits.
constexpr uint8_t kEntryChannelMask = 0x1F;
constexpr uint8_t kEntryNoteInstrument = 0x20;
constexpr uint8_t kEntryVolume = 0x40;
constexpr uint8_t kEntryEffect = 0x80;
constexpr uint8_t kEntryDataMask = kEntryNoteInstrument | kEntryVolume | kEntryEffect;

// Whether an image's pattern entries carry their channel in a byte of their
// own: an IT image of more channels than the flags byte can name.
constexpr bool HasWideRows(uint16_t moduleFlags, uint32_t channelCount) {
    return (moduleFlags & kFlagItRules) != 0 && channelCount > kMaxChannels;
}

// Cell values
constexpr uint8_t kNoteKeyOff = 97;
constexpr uint8_t kEffectCount = 0x34;    // codes 0x00..0x33; larger codes are ignored
constexpr uint8_t kNoEffect = 0xFF;
constexpr uint8_t kEnvelopeNoPoint = 255;  // sustainPoint / loopEnd that never matches

struct ModuleHeader {
    uint8_t magic[4];
    U32 orderCount;           // 1..256
    U32 restartOrder;         // below orderCount
    U32 channelCount;         // 1..32; 1..kItChannels in IT images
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

// ---------------------------------------------------------------------------
// The records of Impulse Tracker songs, present only in images with
// kFlagItRules. Such an image keeps the header, the tables, the patterns and
// the sample regions above; what differs:
//
// - The data area opens with one ItSongRecord (at kDataAreaAt); the
//   instruments follow it.
// - Each instrument offset points at an ItInstrumentRecord (512 bytes)
//   instead of an InstrumentRecord; its samples follow it, each a
//   SampleRecord directly followed by an ItSampleRecord (kItSampleStride
//   bytes in all). A song in sample mode has one instrument per IT sample,
//   with a keyboard that plays every key on that sample unchanged.
// - Cells: notes 1..120 are IT's C-0..B-9 (C-5 = 61); kItCellNoteOff, kItCellNoteCut
//   and kItCellNoteFade; the volume byte is IT's volume-column byte + 1 (1..213,
//   0 for none); effects are IT's letters as ASCII codes 'A'..'Z' with IT's
//   parameter byte.
// - Up to kItChannels channels; a song of more than kMaxChannels has wide
//   rows, each entry's channel in a byte of its own (HasWideRows). The
//   header's initialPanning covers the first kMaxChannels channels; the song
//   record's tables cover them all.
// - SampleRecord.relativePitch is 0 (ItSampleRecord.c5Speed gives the rate)
//   and SampleRecord.defaultPanning counts 0..64, used only with
//   kItSamplePanning.
// - The filter's macros: Z00..Z7F run the channel's parameterised macro
//   (SF0..SFF), whose kind ItSongRecord.macroKinds gives. The fixed macros
//   Z80..ZFF come resolved into cells of their own: kItCellSetCutoff and
//   kItCellSetResonance with the value 0..127 as the parameter, and
//   kItCellResetFilters (parameter 0) for the MIDI start, stop and reset
//   messages (FA, FC, FF); the engine ignores Z80..ZFF.

constexpr uint32_t kItChannels = 64;            // the song record's channel tables
constexpr uint32_t kItKeys = 120;               // C-0..B-9
constexpr uint32_t kItEnvelopeNodes = 25;
constexpr uint32_t kMaxBackgroundVoices = 64;   // ItSongRecord.voiceCount at most

// Cell values of IT images
constexpr uint8_t kItCellNoteOff = 121;
constexpr uint8_t kItCellNoteCut = 122;
constexpr uint8_t kItCellNoteFade = 123;
constexpr uint8_t kItFirstEffect = 'A';
constexpr uint8_t kItLastEffect = 'Z';
constexpr uint8_t kItCellSetCutoff = kItLastEffect + 1;     // a fixed macro that sets the filter's cutoff
constexpr uint8_t kItCellSetResonance = kItLastEffect + 2;  // one that sets its resonance
constexpr uint8_t kItCellResetFilters = kItLastEffect + 3;  // one that resets every channel's cutoff and resonance

// ItSongRecord.itFlags
constexpr uint8_t kItSongInstrumentMode = 0x01;
constexpr uint8_t kItSongOldEffects = 0x02;
constexpr uint8_t kItSongCompatibleGxx = 0x04;
constexpr uint8_t kItSongStereo = 0x08;  // clear: every voice plays in the centre
constexpr uint8_t kItSongWideFilter = 0x10;  // the filter's cutoff spans 20 steps an octave instead of 24

// ItSongRecord.macroKinds: what a parameterised macro does with Zxx's xx.
constexpr uint8_t kItMacroNone = 0;
constexpr uint8_t kItMacroCutoff = 1;     // sets the filter's cutoff to xx
constexpr uint8_t kItMacroResonance = 2;  // sets its resonance to xx
constexpr uint8_t kItMacroReset = 3;      // resets every channel's cutoff and resonance (127, 0)
constexpr uint32_t kItMacros = 16;

// ItSongRecord.channelPanning
constexpr uint8_t kItSurround = 100;
constexpr uint8_t kItChannelDisabled = 0x80;  // plays no notes but runs its effects

struct ItSongRecord {
    uint8_t itFlags;         // kItSongInstrumentMode, kItSongOldEffects, kItSongCompatibleGxx, kItSongStereo,
                             // kItSongWideFilter
    uint8_t globalVolume;    // initial, 0..128
    uint8_t mixVolume;       // 0..128
    uint8_t separation;      // 0..128, 128 = full width
    uint8_t voiceCount;      // background voices, 0..kMaxBackgroundVoices
    uint8_t reserved0[3];
    U32 randomSeed;          // the random variation's generator starts here; never 0
    uint8_t channelVolume[kItChannels];   // 0..64
    uint8_t channelPanning[kItChannels];  // 0..64 or kItSurround, | kItChannelDisabled
    uint8_t macroKinds[kItMacros];        // SF0..SFF: kItMacroNone..kItMacroReset
    uint8_t reserved[100];
};

// ItEnvelopeRecord.flags
constexpr uint8_t kItEnvelopeOn = 0x01;
constexpr uint8_t kItEnvelopeLoop = 0x02;
constexpr uint8_t kItEnvelopeSustainLoop = 0x04;
constexpr uint8_t kItEnvelopeCarry = 0x08;
constexpr uint8_t kItEnvelopeFilter = 0x80;  // the pitch envelope drives the filter instead

struct ItEnvelopeNode {
    int8_t value;  // volume 0..64; panning, pitch and filter -32..32
    U16 tick;      // the node's position in ticks from the note's start, rising, 0..9999
};

struct ItEnvelopeRecord {
    uint8_t flags;
    uint8_t nodeCount;     // 1..25
    uint8_t loopStart;     // node numbers below nodeCount, start <= end
    uint8_t loopEnd;
    uint8_t sustainStart;
    uint8_t sustainEnd;
    ItEnvelopeNode nodes[kItEnvelopeNodes];
    uint8_t reserved;
};

// ItInstrumentRecord.newNoteAction and the duplicate check's action
constexpr uint8_t kNnaCut = 0;
constexpr uint8_t kNnaContinue = 1;
constexpr uint8_t kNnaNoteOff = 2;
constexpr uint8_t kNnaNoteFade = 3;
// ItInstrumentRecord.duplicateCheck
constexpr uint8_t kDuplicateOff = 0;
constexpr uint8_t kDuplicateNote = 1;
constexpr uint8_t kDuplicateSample = 2;
constexpr uint8_t kDuplicateInstrument = 3;

constexpr uint8_t kItNoPanning = 255;     // ItInstrumentRecord.defaultPanning
constexpr uint8_t kItFilterSet = 0x80;    // filterCutoff, filterResonance: the value is set on every new note

struct ItInstrumentRecord {
    U32 sampleCount;
    uint8_t keyNote[kItKeys];    // the note each key plays, 0..119
    uint8_t keySample[kItKeys];  // the sample each key plays: 1..sampleCount, 0 silent
    U16 fadeout;                 // taken off a fade level of 1024 each tick, 0..1024; 0 never fades
    uint8_t newNoteAction;       // kNnaCut..kNnaNoteFade
    uint8_t duplicateCheck;      // kDuplicateOff..kDuplicateInstrument
    uint8_t duplicateAction;     // kNnaCut, kNnaNoteOff or kNnaNoteFade
    uint8_t globalVolume;        // 0..128
    uint8_t defaultPanning;      // 0..64, kItNoPanning
    uint8_t randomVolume;        // percent, 0..100
    uint8_t randomPanning;       // 0..64
    int8_t pitchPanSeparation;   // -32..32
    uint8_t pitchPanCenter;      // a note, 0..119
    uint8_t filterCutoff;        // 0..127 | kItFilterSet
    uint8_t filterResonance;     // 0..127 | kItFilterSet
    ItEnvelopeRecord volumeEnvelope;
    ItEnvelopeRecord panningEnvelope;
    ItEnvelopeRecord pitchEnvelope;
    uint8_t reserved[9];

    // Each sample: a SampleRecord, then its ItSampleRecord.
    const SampleRecord* Sample(uint32_t index) const;
};

// ItSampleRecord.itSampleFlags
constexpr uint8_t kItSustainLoop = 0x01;
constexpr uint8_t kItSustainPingPong = 0x02;
constexpr uint8_t kItSamplePanning = 0x04;  // SampleRecord.defaultPanning applies

struct ItSampleRecord {
    U32 sustainStart;          // in sample values
    U32 sustainEnd;            // exclusive; within the sample's values
    U32 c5Speed;               // Hz of C-5, 1..9999999
    uint8_t globalVolume;      // 0..64
    uint8_t vibratoSpeed;      // 0..64, phase step per tick, 256 per cycle
    uint8_t vibratoDepth;      // 0..64
    uint8_t vibratoRate;       // 0..64, depth growth per tick in 1/256
    uint8_t vibratoWaveform;   // 0 sine, 1 ramp down, 2 square, 3 random
    uint8_t itSampleFlags;     // kItSustainLoop, kItSustainPingPong, kItSamplePanning
    U16 sustainSampleIndex;    // with kItSustainLoop: into sampleOffsets, the values up to sustainEnd with the
                               // sustain loop's guard value, played while the key is held
    uint8_t reserved[4];
};

constexpr size_t kItSampleStride = 16 + 24;  // SampleRecord + ItSampleRecord

inline const SampleRecord* ItInstrumentRecord::Sample(uint32_t index) const {
    return reinterpret_cast<const SampleRecord*>(reinterpret_cast<const uint8_t*>(this) + sizeof(*this) +
                                                 size_t(index) * kItSampleStride);
}
// The IT part of a sample record of an IT instrument.
inline const ItSampleRecord* ItPart(const SampleRecord* sample) {
    return reinterpret_cast<const ItSampleRecord*>(reinterpret_cast<const uint8_t*>(sample) + 16);
}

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

static_assert(sizeof(ItSongRecord) == 256);
static_assert(offsetof(ItSongRecord, randomSeed) == 8);
static_assert(offsetof(ItSongRecord, channelVolume) == 12);
static_assert(offsetof(ItSongRecord, channelPanning) == 76);
static_assert(offsetof(ItSongRecord, macroKinds) == 140);
static_assert(sizeof(ItEnvelopeNode) == 3);
static_assert(sizeof(ItEnvelopeRecord) == 82);
static_assert(offsetof(ItEnvelopeRecord, nodes) == 6);
static_assert(sizeof(ItInstrumentRecord) == 512);
static_assert(offsetof(ItInstrumentRecord, keyNote) == 4);
static_assert(offsetof(ItInstrumentRecord, keySample) == 124);
static_assert(offsetof(ItInstrumentRecord, fadeout) == 244);
static_assert(offsetof(ItInstrumentRecord, newNoteAction) == 246);
static_assert(offsetof(ItInstrumentRecord, volumeEnvelope) == 257);
static_assert(offsetof(ItInstrumentRecord, panningEnvelope) == 339);
static_assert(offsetof(ItInstrumentRecord, pitchEnvelope) == 421);
static_assert(sizeof(ItSampleRecord) == 24);
static_assert(offsetof(ItSampleRecord, c5Speed) == 8);
static_assert(offsetof(ItSampleRecord, sustainSampleIndex) == 18);
static_assert(sizeof(SampleRecord) + sizeof(ItSampleRecord) == kItSampleStride);

static_assert(sizeof(PatternRecord) == 4);
static_assert(alignof(ModuleHeader) == 1 && alignof(InstrumentRecord) == 1 && alignof(SampleRecord) == 1 &&
              alignof(PatternRecord) == 1);

}  // namespace vuq
