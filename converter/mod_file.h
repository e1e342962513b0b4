// The contents of a MOD file (a 31-sample file with its tag at offset 1080,
// or a 15-sample Soundtracker file), read with every bound checked but not
// yet mapped onto the player: periods, sample numbers and commands as the
// file has them, lengths and loop points in bytes.
//
// ReadModFile throws FormatError with one line naming what is wrong. A file
// that ends inside its patterns or samples is not refused: what is missing
// reads as zero, and the counts of missing bytes say how much was.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vuq {

// How the tracker that wrote the tag used the commands.
enum class ModDialect : uint8_t {
    ProTracker,    // M.K. and every other plain tag
    NoiseTracker,  // N.T.
    HisMaster,     // M&K!, FEST: inverted finetune, junk sample names
    StarTrekker,   // FLT4/8, EXO4/8: E used for macros, no tempo command
    Soundtracker,  // 15 samples, no tag
};

struct ModCell {
    uint16_t period = 0;  // 12 bits, 0 none
    uint8_t sample = 0;   // 8 bits as stored, 0 none
    uint8_t effect = 0;   // 0..15
    uint8_t parameter = 0;
};

struct ModSample {
    std::string name;
    uint32_t length = 0;      // bytes
    uint8_t finetune = 0;     // the byte as stored
    uint8_t volume = 0;       // as stored, may exceed 64
    uint32_t loopStart = 0;   // bytes (stored in words, or in bytes in 15-sample files)
    uint32_t loopLength = 0;  // bytes
    std::vector<int8_t> data; // `length` values; those past the end of the file are 0
};

struct ModFile {
    ModDialect dialect = ModDialect::ProTracker;
    std::string tag;              // the four tag bytes; empty for 15-sample files
    std::string name;
    uint32_t storedChannels = 4;  // per row in the file
    uint8_t songLength = 0;       // 1..128
    uint8_t restartByte = 0;      // restart order, or the 15-sample tempo byte
    std::array<uint8_t, 128> orders{};  // FLT8 entries already halved
    // Patterns of 64 rows, each row min(storedChannels, 32) cells.
    std::vector<std::vector<ModCell>> patterns;
    std::vector<ModSample> samples;  // 31, or 15
    size_t patternBytesMissing = 0;  // pattern bytes past the end of the file
    int firstCutSample = -1;         // the first sample the file ends inside, from 0
};

constexpr uint32_t kModRows = 64;
constexpr uint32_t kModMaxKeptChannels = 32;

// The channel count that a tag at offset 1080 gives, or 0 when the tag is
// not one that a MOD carries.
uint32_t ModTagChannels(const char tag[4]);

// True for a 31-sample file with a known tag, or a file that passes every
// check on a 15-sample file.
bool IsModFile(std::span<const uint8_t> bytes);

ModFile ReadModFile(std::span<const uint8_t> bytes);

}  // namespace vuq
