// A tiny XM writer for test fixtures: songs described in code become XM file
// bytes, in the 1.04 layout or the early 1.02 one.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace vuq::test {

struct XmCellFixture {
    uint8_t note = 0, instrument = 0, volume = 0, effect = 0, parameter = 0;
};

struct XmPatternFixture {
    uint16_t rows = 64;  // stored row count
    // cells[r][c]; rows and channels not given are empty.
    std::vector<std::vector<XmCellFixture>> cells;
    bool fullCells = false;  // write every cell in its unpacked 5-byte form
};

struct XmEnvelopeFixture {
    std::vector<std::array<uint16_t, 2>> points;  // x, y
    uint8_t pointCount = 0xFF;                    // 0xFF: points.size()
    uint8_t sustainPoint = 0, loopStart = 0, loopEnd = 0;
    uint8_t flags = 0;  // 1 on, 2 sustain, 4 loop
};

struct XmSampleFixture {
    std::vector<int16_t> values;  // frames; 8-bit samples hold -128..127
    bool is16Bit = false;
    uint8_t loopType = 0;  // 0 none, 1 forward, 2 ping-pong
    uint32_t loopStart = 0, loopLength = 0;  // in frames
    uint8_t volume = 64;
    int8_t finetune = 0;
    uint8_t panning = 128;
    int8_t relativeNote = 0;
    // For data the writer does not code itself (ADPCM, stereo): stored as
    // given, with these type bits, reserved byte and byte length.
    std::vector<uint8_t> rawData;
    uint8_t extraType = 0;
    uint8_t reserved = 0;
    uint32_t rawLength = 0;
};

struct XmInstrumentFixture {
    std::array<uint8_t, 96> noteSample{};
    XmEnvelopeFixture volumeEnvelope, panningEnvelope;
    uint8_t vibratoType = 0, vibratoSweep = 0, vibratoDepth = 0, vibratoRate = 0;
    uint16_t fadeout = 0;
    std::vector<XmSampleFixture> samples;
};

struct XmSongFixture {
    uint16_t version = 0x0104;
    std::vector<uint8_t> orders{0};
    uint16_t restartPosition = 0;
    uint16_t channelCount = 4;
    bool linear = true;
    uint16_t speed = 6, bpm = 125;
    std::vector<XmPatternFixture> patterns{XmPatternFixture{}};
    std::vector<XmInstrumentFixture> instruments;
};

std::vector<uint8_t> WriteXm(const XmSongFixture& song);

// One instrument with one sample on every note.
XmInstrumentFixture SimpleInstrument(XmSampleFixture sample);

}  // namespace vuq::test
