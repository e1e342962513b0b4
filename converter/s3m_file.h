// The contents of an S3M file, read with every bound checked but not yet
// mapped onto the player: notes, effect letters and parameters as stored.
//
// ReadS3mFile throws FormatError with one line naming what is wrong. Pattern
// and sample data that the file cuts short keep what is there; the counts
// below say what was missing.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vuq {

constexpr uint8_t kS3mNoNote = 255;
constexpr uint8_t kS3mNoteCut = 254;
constexpr uint8_t kS3mNoVolume = 255;
constexpr uint8_t kS3mOrderSkip = 254;  // "+++"
constexpr uint8_t kS3mOrderEnd = 255;   // "---"
constexpr uint32_t kS3mRows = 64;
constexpr uint32_t kS3mChannels = 32;

struct S3mCell {
    uint8_t note = kS3mNoNote;  // octave << 4 | semitone, 254 cut, 255 none
    uint8_t instrument = 0;
    uint8_t volume = kS3mNoVolume;
    uint8_t effect = 0;  // letter: 1 = A .. 26 = Z, 0 none
    uint8_t parameter = 0;

    bool Empty() const { return note == kS3mNoNote && instrument == 0 && volume == kS3mNoVolume && effect == 0; }
};

struct S3mPattern {
    std::vector<S3mCell> cells;  // 64 rows x 32 channels, row by row
};

enum S3mInstrumentType : uint8_t { kS3mEmpty = 0, kS3mSample = 1 };  // 2..7: AdLib

constexpr uint8_t kS3mLoop = 1, kS3mStereo = 2, kS3m16Bit = 4;

struct S3mInstrument {
    uint8_t type = kS3mEmpty;
    std::string name;
    uint32_t length = 0;  // frames, as stored
    uint32_t loopBegin = 0;
    uint32_t loopEnd = 0;  // exclusive
    uint8_t volume = 0;
    uint8_t flags = 0;  // kS3mLoop, kS3mStereo, kS3m16Bit
    uint32_t c2spd = 8363;
    // Signed values, stereo mixed to mono; 8-bit ones hold -128..127. Fewer
    // than `length` when the file ends inside the data (or before it).
    std::vector<int16_t> values;
};

struct S3mFile {
    std::string name;
    uint16_t flags = 0;
    uint16_t trackerVersion = 0;
    uint16_t sampleFormat = 0;  // 1 signed, 2 unsigned
    uint8_t globalVolume = 64;
    uint8_t speed = 6;
    uint8_t tempo = 125;
    uint8_t masterVolume = 0;  // bit 7: stereo
    uint8_t defaultPan = 0;    // 252: the pan table is there
    std::array<uint8_t, 32> channelSettings{};
    std::array<uint8_t, 32> panTable{};  // zero when the file has none
    std::vector<uint8_t> orders;         // as stored, markers included
    std::vector<S3mPattern> patterns;
    std::vector<S3mInstrument> instruments;
    int firstCutPattern = -1;  // the first pattern whose data the file cuts short
    int firstShortPattern = -1;  // the first pattern whose stated length ends before its last row
    int firstShortRow = -1;      // the row of it that the length cuts off
    int firstCutSample = -1;   // the first instrument whose sample data it cuts short
};

// True when the bytes carry the S3M signature and type.
bool IsS3mFile(std::span<const uint8_t> bytes);

S3mFile ReadS3mFile(std::span<const uint8_t> bytes);

}  // namespace vuq
