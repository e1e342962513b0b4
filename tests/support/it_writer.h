// A tiny IT writer for test fixtures: songs described in code become file
// bytes, with every field where the tests can reach it, patterns packed the
// way the tracker packs them (masks and last values reused), and samples
// plain or compressed by an encoder of the tests' own.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "converter/it_file.h"

namespace vuq::test {

// One cell of a pattern fixture, at its row and channel.
struct ItEntryFixture {
    uint16_t row = 0;
    uint8_t channel = 0;
    ItCell cell;
};

struct ItPatternFixture {
    uint16_t rows = 64;
    std::vector<ItEntryFixture> entries;
    std::vector<uint8_t> packed;  // when not empty, written as the packed data instead of `entries`
    bool stored = true;           // false: offset 0
    int32_t lengthField = -1;     // the stored length; the packed size by default
};

struct ItEnvelopeFixture {
    uint8_t flags = 0;
    std::vector<ItEnvelope::Node> nodes;  // value, tick
    int nodeCount = -1;                   // stored count; nodes.size() by default
    uint8_t loopStart = 0, loopEnd = 0, sustainStart = 0, sustainEnd = 0;
};

struct ItInstrumentFixture {
    bool stored = true;
    std::string name = "instrument";
    uint8_t newNoteAction = 0, duplicateCheck = 0, duplicateAction = 0;
    uint16_t fadeout = 0;  // as stored (the old layout's scale is half)
    int8_t pitchPanSeparation = 0;
    uint8_t pitchPanCentre = 60, globalVolume = 128, defaultPan = 0xA0, randomVolume = 0, randomPan = 0;
    uint8_t filterCutoff = 0x7F, filterResonance = 0;
    // (note, sample) per key; by default every key plays itself on sample 1.
    std::array<std::array<uint8_t, 2>, 120> keyboard = [] {
        std::array<std::array<uint8_t, 2>, 120> keys{};
        for (uint8_t k = 0; k < 120; ++k) keys[k] = {k, 1};
        return keys;
    }();
    // The old layout keeps the volume envelope alone (flags, loops, nodes).
    ItEnvelopeFixture volumeEnvelope, panningEnvelope, pitchEnvelope;
    bool duplicateNoteCheck = false;  // the old layout's switch
};

struct ItSampleFixture {
    bool stored = true;
    std::string name = "sample";
    std::vector<int16_t> values;  // signed; 8-bit samples hold -128..127
    std::vector<int16_t> right;   // stereo: the right values
    bool is16Bit = false, compressed = false, twoSums = false, isSigned = true;
    uint8_t loopFlags = 0;  // kItSampleLoop, kItSampleSustainLoop and their ping-pong bits
    uint32_t loopBegin = 0, loopEnd = 0, sustainBegin = 0, sustainEnd = 0;
    uint32_t c5Speed = 8363;
    uint32_t length = 0xFFFFFFFF;  // stored length; all of `values` by default
    uint8_t globalVolume = 64, volume = 64, defaultPan = 0x20;
    uint8_t vibratoSpeed = 0, vibratoDepth = 0, vibratoRate = 0, vibratoWave = 0;
    int convert = -1;              // the convert byte as stored; made from the fields above by default
    std::vector<uint8_t> rawData;  // when not empty, written as the data instead of `values`
};

struct ItSongFixture {
    std::string name = "fixture";
    uint16_t trackerVersion = 0x0214, compatibleVersion = 0x0214;
    uint16_t flags = kItStereo, extras = 0;
    uint8_t globalVolume = 128, mixVolume = 48, speed = 6, tempo = 125, separation = 128;
    std::array<uint8_t, 64> channelPan = [] {
        std::array<uint8_t, 64> pans{};
        pans.fill(32);
        return pans;
    }();
    std::array<uint8_t, 64> channelVolume = [] {
        std::array<uint8_t, 64> volumes{};
        volumes.fill(64);
        return volumes;
    }();
    std::vector<uint8_t> orders{0, kItOrderEnd};
    std::vector<ItPatternFixture> patterns{ItPatternFixture{}};
    std::vector<ItInstrumentFixture> instruments;
    std::vector<ItSampleFixture> samples;
    std::string message;            // written where extras bit 0 is set; '\n' as 0x0D
    uint16_t editHistoryEntries = 0;  // written where extras bit 1 is set
    // Written where flags bit 7 or extras bit 3 is set: (macro index, text),
    // with the index counted over the 9 + 16 + 128 macros.
    std::vector<std::pair<uint16_t, std::string>> macros;
};

// Where the writer put things, for tests that damage the file; 0 for what
// it did not store.
struct ItLayout {
    size_t instrumentTable = 0, sampleTable = 0, patternTable = 0;  // offsets of the tables
    std::vector<uint32_t> instruments, sampleHeaders, sampleData, patterns;
};

std::vector<uint8_t> WriteIt(const ItSongFixture& song, ItLayout* layout = nullptr);

// A square wave of `length` values: 4 at 80, 4 at -80 (times 256 for 16 bits).
ItSampleFixture ItSquare(size_t length = 64, bool is16Bit = false);
// One such sample, and the one pattern playing it at C-5 in row 0, in sample mode.
ItSongFixture OneSampleItSong();

// The note and instrument of a cell, and its other fields.
ItCell ItNote(uint8_t note, uint8_t instrument = 0);
ItCell ItCellOf(uint8_t fields, uint8_t note, uint8_t instrument, uint8_t volume, uint8_t effect, uint8_t parameter);

// Compresses one channel's values (as stored) into IT's blocks: each a byte
// count and a bit stream of deltas, summed once or twice, with the width
// changed to the narrowest that holds each delta.
std::vector<uint8_t> CompressItSample(std::span<const int16_t> values, bool is16Bit, bool twoSums);

// Bits written least significant first, as a compressed block holds them.
class ItBitWriter {
public:
    void Put(uint32_t value, unsigned bits);
    std::vector<uint8_t> Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    size_t bit_ = 0;
};

}  // namespace vuq::test
