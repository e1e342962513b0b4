// The contents of an XM file, read with every bound checked but not yet
// mapped onto the player: values keep the tracker's own units and numbering.
//
// ReadXmFile throws FormatError with one line naming what is wrong. Patterns
// are numbered from 0 and samples within an instrument from 0, as the order
// list and the note map count them; instruments from 1, as pattern cells do.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace vuq {

constexpr uint16_t kXmEnvelopeOn = 0x01;
constexpr uint16_t kXmEnvelopeSustain = 0x02;
constexpr uint16_t kXmEnvelopeLoop = 0x04;

struct XmCell {
    uint8_t note;        // 0 none, 1..96, 97 key off; other values cleared
    uint8_t instrument;  // 0 none, 1..128; other values cleared
    uint8_t volume;      // volume column byte
    uint8_t effect;      // effect type, as stored
    uint8_t parameter;

    bool Empty() const { return (note | instrument | volume | effect | parameter) == 0; }
};

struct XmPattern {
    uint32_t rowCount;           // 1..256
    std::vector<XmCell> cells;   // rowCount x channels, row by row
};

struct XmEnvelope {
    struct Point {
        uint16_t x;  // ticks since the envelope started
        uint16_t y;
    };
    std::array<Point, 12> points{};
    uint8_t pointCount = 0;  // as stored; may exceed 12
    uint8_t sustainPoint = 0;
    uint8_t loopStart = 0;
    uint8_t loopEnd = 0;
    uint8_t flags = 0;  // kXmEnvelopeOn, kXmEnvelopeSustain, kXmEnvelopeLoop
};

struct XmSample {
    uint32_t lengthBytes = 0;  // as stored
    uint32_t loopStartBytes = 0;
    uint32_t loopLengthBytes = 0;
    uint8_t volume = 0;
    int8_t finetune = 0;  // 1/128 semitone
    uint8_t type = 0;     // loop bits 0..1, 0x10 16-bit, 0x20 stereo
    uint8_t panning = 128;
    int8_t relativeNote = 0;
    uint8_t reserved = 0;  // 0xAD: 4-bit ADPCM data

    // Decoded values, mono: 8-bit samples hold -128..127. Loop points below
    // count in these values (frames), not bytes.
    std::vector<int16_t> values;
    uint32_t loopStart = 0;
    uint32_t loopLength = 0;

    bool Is16Bit() const { return (type & 0x10) != 0; }
    bool IsStereo() const { return (type & 0x20) != 0; }
    bool IsAdpcm() const { return reserved == 0xAD && !Is16Bit() && !IsStereo(); }
    size_t StoredBytes() const { return IsAdpcm() ? 16 + (size_t(lengthBytes) + 1) / 2 : lengthBytes; }
};

struct XmInstrument {
    std::array<uint8_t, 96> noteSample{};
    XmEnvelope volumeEnvelope;
    XmEnvelope panningEnvelope;
    uint8_t vibratoType = 0;
    uint8_t vibratoSweep = 0;
    uint8_t vibratoDepth = 0;
    uint8_t vibratoRate = 0;
    uint16_t fadeout = 0;
    std::vector<XmSample> samples;
};

struct XmFile {
    uint16_t version = 0;
    uint16_t songLength = 0;  // as stored
    uint16_t restartPosition = 0;
    uint16_t channelCount = 0;
    uint16_t flags = 0;  // bit 0: linear frequencies
    uint16_t speed = 0;
    uint16_t bpm = 0;
    std::vector<uint8_t> orders;  // the first min(songLength, stored) entries
    std::vector<XmPattern> patterns;
    std::vector<XmInstrument> instruments;
    // Instruments left empty because the file ends inside their headers.
    size_t instrumentsCut = 0;
};

inline constexpr char kXmIdText[] = "Extended Module: ";
constexpr size_t kXmIdLength = 17;

XmFile ReadXmFile(std::span<const uint8_t> bytes);

}  // namespace vuq
