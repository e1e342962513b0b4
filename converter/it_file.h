// The contents of an IT file, read with every bound checked but not yet
// mapped onto the player: notes, volume bytes, effect letters and
// parameters as stored, instruments of both layouts in one record, sample
// values decoded (compressed ones included).
//
// ReadItFile throws FormatError with one line naming what is wrong when the
// file cannot be read at all: not IT, the header or its tables cut short,
// more instruments, samples or patterns than a cell can name. Damage past
// the tables is read as far as it goes: an instrument, sample header or
// pattern that lies past the end of the file is left empty, sample data and
// packed patterns that the file cuts short keep what is there, and
// `damage` says, per kind, where the first of them was.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "module/image_format.h"  // the channel, key and envelope counts, which the image shares

namespace vuq {

constexpr uint32_t kItEmptyPatternRows = 64;  // a pattern whose offset is 0
constexpr uint32_t kItMaxRows = 1024;
constexpr uint32_t kItMaxPatterns = 256;
constexpr uint32_t kItMaxInstruments = 255;  // what a cell's instrument byte can name
constexpr uint32_t kItMaxSamples = 255;
constexpr size_t kItDamageKinds = 7;  // the kinds of damage the reader words, one line each

// Header flags (the image's IT song record has flags of its own, kItSong...).
constexpr uint16_t kItStereo = 0x01;
constexpr uint16_t kItInstrumentMode = 0x04;
constexpr uint16_t kItLinearSlides = 0x08;
constexpr uint16_t kItOldEffects = 0x10;
constexpr uint16_t kItCompatibleGxx = 0x20;
constexpr uint16_t kItMidiConfigRequested = 0x80;
constexpr uint16_t kItExtendedFilterRange = 0x1000;
// Header extras.
constexpr uint16_t kItMessage = 0x01;
constexpr uint16_t kItEditHistory = 0x02;
constexpr uint16_t kItMidiConfigEmbedded = 0x08;

// Note bytes.
constexpr uint8_t kItLastNote = 119;  // B-9; C-5 is 60
constexpr uint8_t kItNoteCut = 254;
constexpr uint8_t kItNoteOff = 255;   // 120..253 fade the note
// Orders.
constexpr uint8_t kItOrderSkip = 254;  // "+++"
constexpr uint8_t kItOrderEnd = 255;   // "---"
// Channel pan: 0..64, kItSurround, + kItChannelDisabled, as the image keeps it.

// What a cell holds, as the packing's mask bits name it.
constexpr uint8_t kItHasNote = 0x01;
constexpr uint8_t kItHasInstrument = 0x02;
constexpr uint8_t kItHasVolume = 0x04;
constexpr uint8_t kItHasEffect = 0x08;

struct ItCell {
    uint8_t fields = 0;  // kItHasNote | kItHasInstrument | kItHasVolume | kItHasEffect
    uint8_t note = 0;    // 0..119, 254 cut, 255 off, others fade
    uint8_t instrument = 0;  // an instrument, or a sample in sample mode; 1-based
    uint8_t volume = 0;      // the volume column byte, 0..212 meaningful
    uint8_t effect = 0;      // letter: 1 = A .. 26 = Z; 0 none, 27.. later editors'
    uint8_t parameter = 0;

    bool Empty() const { return fields == 0; }
    bool operator==(const ItCell&) const = default;
};

struct ItPattern {
    uint32_t rows = kItEmptyPatternRows;  // 1..1024
    // rows x channels, row by row; `channels` is one past the highest
    // channel with data in this pattern (0 for an empty one).
    uint32_t channels = 0;
    std::vector<ItCell> cells;

    ItCell Cell(uint32_t row, uint32_t channel) const {
        return row < rows && channel < channels ? cells[size_t(row) * channels + channel] : ItCell{};
    }
};

// Envelope flags.

struct ItEnvelope {
    struct Node {
        int8_t value = 0;    // volume 0..64; panning, pitch, filter -32..32
        uint16_t tick = 0;   // ticks from the note's start, never falling
        bool operator==(const Node&) const = default;
    };
    uint8_t flags = 0;
    // As stored, at most 25; the node numbers below lie inside the nodes,
    // a loop's end at or after its start, values inside their range.
    uint8_t nodeCount = 0;
    uint8_t loopStart = 0, loopEnd = 0;
    uint8_t sustainStart = 0, sustainEnd = 0;
    std::array<Node, kItEnvelopeNodes> nodes{};
};

// New note actions, duplicate checks and their actions.
enum ItNewNoteAction : uint8_t { kItNnaCut = 0, kItNnaContinue = 1, kItNnaNoteOff = 2, kItNnaFade = 3 };
enum ItDuplicateCheck : uint8_t { kItDctOff = 0, kItDctNote = 1, kItDctSample = 2, kItDctInstrument = 3 };
enum ItDuplicateAction : uint8_t { kItDcaCut = 0, kItDcaNoteOff = 1, kItDcaFade = 2 };

// An instrument as the file holds it (the image keeps its own record).
struct ItFileInstrument {
    bool present = false;  // false: offset 0, or the header lies past the end of the file
    std::string name, fileName;
    uint8_t newNoteAction = kItNnaCut;  // as stored
    uint8_t duplicateCheck = kItDctOff;
    uint8_t duplicateAction = kItDcaCut;
    uint16_t fadeout = 0;  // against a fade level of 1024 (the old layout's doubled)
    int8_t pitchPanSeparation = 0;  // -32..32
    uint8_t pitchPanCentre = 60;    // a note
    uint8_t globalVolume = 128;     // 0..128
    uint8_t defaultPan = 0x80;      // 0..64; bit 7 set: not used
    uint8_t randomVolume = 0;       // percent
    uint8_t randomPan = 0;          // 0..64
    uint8_t filterCutoff = 0;       // 0..127; bit 7: set on every new note
    uint8_t filterResonance = 0;    // 0..127; bit 7: set
    uint8_t midiChannel = 0, midiProgram = 0;
    uint16_t midiBank = 0;
    // Per key C-0..B-9: the note to play and the sample (1-based, 0 silent).
    // Keys with a note past B-9 or a sample past the song's are silent.
    std::array<uint8_t, kItKeys> keyNote{};
    std::array<uint8_t, kItKeys> keySample{};
    ItEnvelope volumeEnvelope, panningEnvelope, pitchEnvelope;
};

// Sample flags.
constexpr uint8_t kItSampleData = 0x01;
constexpr uint8_t kItSample16Bit = 0x02;
constexpr uint8_t kItSampleStereo = 0x04;
constexpr uint8_t kItSampleCompressed = 0x08;
constexpr uint8_t kItSampleLoop = 0x10;
constexpr uint8_t kItSampleSustainLoop = 0x20;
constexpr uint8_t kItSamplePingPong = 0x40;
constexpr uint8_t kItSampleSustainPingPong = 0x80;
// Convert byte.
constexpr uint8_t kItConvertSigned = 0x01;
constexpr uint8_t kItConvertBigEndian = 0x02;
constexpr uint8_t kItConvertDelta = 0x04;  // with compression: two sums
constexpr uint8_t kItConvertAdpcm = 0xFF;  // the whole byte: 4-bit deltas through a table

struct ItSample {
    bool present = false;  // false: offset 0, or the header lies past the end of the file
    std::string name, fileName;
    uint8_t globalVolume = 64;  // 0..64
    // As stored, except that a loop (or sustain loop) that ends past the
    // sample or does not end after its start is dropped.
    uint8_t flags = 0;
    uint8_t volume = 64;        // 0..64
    uint8_t convert = kItConvertSigned;
    uint8_t defaultPan = 0;     // 0..64; bit 7 set: used
    uint32_t length = 0;        // values, as stored
    uint32_t loopBegin = 0, loopEnd = 0;        // loopEnd exclusive
    uint32_t sustainBegin = 0, sustainEnd = 0;  // sustainEnd exclusive
    uint32_t c5Speed = 8363;    // Hz at C-5; a stored 0 reads as 8363
    uint32_t dataOffset = 0;
    uint8_t vibratoSpeed = 0, vibratoDepth = 0, vibratoRate = 0, vibratoWave = 0;
    // Signed values, stereo mixed to mono; 8-bit ones hold -128..127. Fewer
    // than `length` when the file cuts the data short.
    std::vector<int16_t> values;
};

// The MIDI macros that the filter commands run, as text.
struct ItMidiConfig {
    std::array<std::string, 9> global;          // start, stop, tick, note on, note off, volume, pan, bank, program
    std::array<std::string, 16> parameterised;  // SF0..SFF
    std::array<std::string, 128> fixed;         // Z80..ZFF
};

// The configuration that applies when a file embeds none.
ItMidiConfig DefaultItMidiConfig();

struct ItFile {
    std::string name;
    uint16_t highlight = 0;
    uint16_t trackerVersion = 0;     // Cwt
    uint16_t compatibleVersion = 0;  // Cmwt; below 0x0200 the old instrument layout
    uint16_t flags = 0;
    uint16_t extras = 0;
    uint8_t globalVolume = 128;  // 0..128, as stored
    uint8_t mixVolume = 48;      // 0..128
    uint8_t speed = 6;
    uint8_t tempo = 125;
    uint8_t separation = 128;    // 0..128
    uint8_t pitchWheelDepth = 0;
    std::array<uint8_t, kItChannels> channelPan{};     // 0..64, 100 surround, +128 disabled
    std::array<uint8_t, kItChannels> channelVolume{};  // 0..64
    std::string message;       // lines end in '\n'
    uint16_t editHistoryEntries = 0;
    bool midiConfigEmbedded = false;
    ItMidiConfig midiConfig;   // the default when none is embedded
    std::vector<uint8_t> orders;  // as stored, markers included
    // Read in instrument mode only; in sample mode cells name samples.
    std::vector<ItFileInstrument> instruments;
    std::vector<ItSample> samples;
    std::vector<ItPattern> patterns;
    uint32_t channelCount = 0;  // one past the highest channel with data in any pattern
    // The first fault of each kind that the reader stepped over, one line
    // each, in the order found ("sample 3: data ends 310 bytes past the end
    // of the file"); empty for a whole file. At most kItDamageKinds lines.
    std::vector<std::string> damage;

    bool InstrumentMode() const { return (flags & kItInstrumentMode) != 0; }
    bool OldInstruments() const { return compatibleVersion < 0x0200; }
};

// True when the bytes start with "IMPM".
bool IsItFile(std::span<const uint8_t> bytes);

ItFile ReadItFile(std::span<const uint8_t> bytes);

}  // namespace vuq
