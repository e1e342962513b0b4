// Tiny MOD and S3M writers for test fixtures: songs described in code become
// file bytes, with every field where the tests can reach it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vuq::test {

struct ModCellFixture {
    uint16_t period = 0;
    uint8_t sample = 0, effect = 0, parameter = 0;
};

struct ModSampleFixture {
    std::string name;
    std::vector<int8_t> data;  // an even number of values; its length is stored in words
    uint8_t finetune = 0, volume = 64;
    uint16_t loopStart = 0;   // as stored: words, bytes in a 15-sample file
    uint16_t loopLength = 1;  // words
};

struct ModSongFixture {
    std::string tag = "M.K.";  // empty: a 15-sample file
    uint32_t channels = 4;     // cells per stored row (FLT8 and EXO8 store two halves of 4)
    std::string name = "fixture";
    uint8_t songLength = 1;
    uint8_t restart = 127;  // the tempo byte in a 15-sample file
    std::array<uint8_t, 128> orders{};
    // cells[pattern][row][channel]; every listed pattern is stored, 64 rows each.
    std::vector<std::vector<std::vector<ModCellFixture>>> patterns{{}};
    std::vector<ModSampleFixture> samples;  // the first of 31 (or 15) slots
};

std::vector<uint8_t> WriteMod(const ModSongFixture& song);

// A looped square wave of `length` values, 8 bits.
std::vector<int8_t> ModSquare(size_t length, int8_t level = 80);

struct S3mCellFixture {
    uint8_t note = 255, instrument = 0, volume = 255, effect = 0, parameter = 0;
};

struct S3mInstrumentFixture {
    uint8_t type = 1;  // 0 empty, 1 sample, 2.. AdLib
    std::vector<int16_t> values;  // 8-bit samples hold -128..127; signed, the writer stores them in the song's format
    std::vector<int16_t> right;   // stereo: the right values (flag 2)
    bool is16Bit = false, loop = false;
    uint32_t loopBegin = 0, loopEnd = 0;
    uint32_t length = 0xFFFFFFFF;  // stored length; all of `values` by default
    uint8_t volume = 64, pack = 0, extraFlags = 0;
    uint32_t c2spd = 8363;
};

struct S3mSongFixture {
    std::vector<uint8_t> orders{0};
    // cells[pattern][row][channel], channel by its stored index.
    std::vector<std::vector<std::vector<S3mCellFixture>>> patterns{{}};
    std::vector<S3mInstrumentFixture> instruments;
    uint8_t type = 16;
    uint16_t flags = 0, trackerVersion = 0x1320, sampleFormat = 2;
    uint8_t globalVolume = 64, speed = 6, tempo = 125, masterVolume = 0xB0, defaultPan = 0;
    std::array<uint8_t, 32> channelSettings = [] {
        std::array<uint8_t, 32> settings{};
        settings.fill(255);
        for (uint8_t c = 0; c < 8; ++c) settings[c] = uint8_t(c % 2 ? 8 + c / 2 : c / 2);
        return settings;
    }();
    std::array<uint8_t, 32> panTable{};  // written when defaultPan is 252
};

std::vector<uint8_t> WriteS3m(const S3mSongFixture& song);

}  // namespace vuq::test
