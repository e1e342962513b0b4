// Builds a valid ModuleImage from a plain description of a song.
//
// Used by the built-in song, the XM converter and the tests. The writer
// packs rows, writes each sample's guard element, lays out the tables and the
// sample regions, and can delta-code the sample data.
//
// Layout: header and tables, then the instrument records (each followed by
// its sample records), the patterns in order, the 8-bit sample region and the
// 16-bit region right behind it. An IT song of more than 32 channels gets
// wide rows, each entry's channel in a byte of its own. Samples are numbered (sampleIndex) in the
// order they appear, over all instruments; offsets of unused table entries
// are 0. A sample stores loopEnd + 1 values: its values up to the loop end
// (values past a loop's end are never played and are left out) and a guard
// value, which is the loopStart value for a forward loop, the value at
// loopEnd - 1 for a ping-pong loop and 0 for a sample without loop.
//
// A description that would give a broken image (a limit of the format
// broken, a cell for a channel the song does not have, loop bounds outside
// the sample, ...) throws std::invalid_argument saying where and why.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vuq {

struct CellDesc {
    uint8_t note = 0;        // 0 none, 1..96, 97 key release
    uint8_t instrument = 0;  // 0 none
    uint8_t volume = 0;      // volume byte, 0 none
    uint8_t effect = 0;      // effect 0 with parameter 0 is no effect
    uint8_t parameter = 0;

    friend bool operator==(const CellDesc&, const CellDesc&) = default;
};

struct PatternDesc {
    // rows[r][c]: the cell of channel c in row r. A row may hold fewer cells
    // than the song has channels; missing cells are empty.
    std::vector<std::vector<CellDesc>> rows;
    // When not empty, used instead of rows: each entry is one packed row as
    // it is stored, its closing zero byte included. Copied unchecked, for
    // tests of the row rules.
    std::vector<std::vector<uint8_t>> rawRows;
};

struct EnvelopeDesc {
    struct Point {
        uint16_t ticks;  // length of the segment to the next point
        uint16_t value;  // 0..64
    };
    std::vector<Point> points;  // empty: one point of 1 tick at the neutral value, no sustain, no loop
    uint8_t sustainPoint = 255;
    uint8_t loopStart = 0;
    uint8_t loopEnd = 255;
    bool switchedOff = false;  // points kept but the envelope off (images for the tracker's rules)
};

enum class LoopKind : uint8_t { None, Forward, PingPong };

struct SampleDesc {
    std::vector<int16_t> values;  // 8-bit samples hold -128..127
    bool is16Bit = false;
    LoopKind loop = LoopKind::None;
    uint32_t loopStart = 0;
    uint32_t loopEnd = 0;    // exclusive, at most values.size(); without a loop both are ignored and the length is used
    uint8_t defaultVolume = 64;
    uint8_t defaultPanning = 128;
    int16_t relativePitch = 0;

    // IT songs only (SongDesc::it set); defaultPanning then counts 0..64.
    struct It {
        LoopKind sustainLoop = LoopKind::None;
        uint32_t sustainStart = 0;
        uint32_t sustainEnd = 0;  // exclusive, at most values.size()
        uint32_t c5Speed = 8363;
        uint8_t globalVolume = 64;
        bool panningUsed = false;
        uint8_t vibratoSpeed = 0;
        uint8_t vibratoDepth = 0;
        uint8_t vibratoRate = 0;
        uint8_t vibratoWaveform = 0;
        // When not -1: the sample plays the values of the song's sample number
        // `sharedData` (counted over all instruments in order, from 0), which
        // are stored once; its own values are then ignored.
        int32_t sharedData = -1;
    } it;
};

struct ItEnvelopeDesc {
    struct Node {
        int8_t value;   // volume 0..64; panning, pitch and filter -32..32
        uint16_t tick;  // absolute, rising
    };
    uint8_t flags = 0;        // kItEnvelopeOn, kItEnvelopeLoop, kItEnvelopeSustainLoop, kItEnvelopeCarry, kItEnvelopeFilter
    std::vector<Node> nodes;  // 1..25; empty: one node at tick 0 with the neutral value (64 or 0)
    uint8_t loopStart = 0;
    uint8_t loopEnd = 0;
    uint8_t sustainStart = 0;
    uint8_t sustainEnd = 0;
};

// The IT part of an instrument (SongDesc::it set). noteSample and the
// XM-style fields of InstrumentDesc are then unused.
struct ItInstrumentDesc {
    std::array<uint8_t, 120> keyNote = [] {
        std::array<uint8_t, 120> k{};
        for (size_t i = 0; i < k.size(); ++i) k[i] = uint8_t(i);
        return k;
    }();
    std::array<uint8_t, 120> keySample{};  // 1..samples.size(), 0 silent
    uint16_t fadeout = 0;
    uint8_t newNoteAction = 0;
    uint8_t duplicateCheck = 0;
    uint8_t duplicateAction = 0;
    uint8_t globalVolume = 128;
    uint8_t defaultPanning = 255;  // 0..64, 255 none
    uint8_t randomVolume = 0;
    uint8_t randomPanning = 0;
    int8_t pitchPanSeparation = 0;
    uint8_t pitchPanCenter = 60;
    uint8_t filterCutoff = 127;
    uint8_t filterResonance = 0;
    ItEnvelopeDesc volumeEnvelope;
    ItEnvelopeDesc panningEnvelope;
    ItEnvelopeDesc pitchEnvelope;
};

struct InstrumentDesc {
    std::array<uint8_t, 96> noteSample{};  // sample number per note 1..96
    uint16_t fadeout = 0;
    uint8_t autoVibratoWaveform = 0;
    uint8_t autoVibratoSweep = 0;
    uint8_t autoVibratoDepth = 0;
    uint8_t autoVibratoRate = 0;
    EnvelopeDesc volumeEnvelope;   // neutral value 64
    EnvelopeDesc panningEnvelope;  // neutral value 32
    std::vector<SampleDesc> samples;
    ItInstrumentDesc it;  // IT songs only
};

// What an IT song sets beside the common description. With it the image
// carries kFlagItRules and the IT records, and cells hold IT's codes (see
// module/image_format.h): notes 1..120 and 121..123, the volume byte as IT's
// + 1, effects as the letters 'A'..'Z'.
struct ItSongDesc {
    uint8_t itFlags = 0x08;  // kItSongInstrumentMode, kItSongOldEffects, kItSongCompatibleGxx, kItSongStereo,
                             // kItSongWideFilter
    uint8_t globalVolume = 128;
    uint8_t mixVolume = 48;
    uint8_t separation = 128;
    uint8_t voiceCount = 32;
    uint32_t randomSeed = 1;
    std::array<uint8_t, 64> channelVolume = [] {
        std::array<uint8_t, 64> v{};
        v.fill(64);
        return v;
    }();
    std::array<uint8_t, 64> channelPanning = [] {
        std::array<uint8_t, 64> p{};
        p.fill(32);
        return p;
    }();
    // SF0..SFF, each kItMacroNone, kItMacroCutoff, kItMacroResonance or
    // kItMacroReset; IT's own SF0 sets the cutoff.
    std::array<uint8_t, 16> macroKinds = {1};
};

struct SongDesc {
    std::vector<uint8_t> orders{0};
    uint32_t restartOrder = 0;
    uint32_t channelCount = 4;  // 1..32; 1..64 for an IT song
    uint8_t initialSpeed = 6;
    uint8_t initialTempo = 125;
    bool linearPeriods = true;
    bool keepPanning = false;   // moduleFlags bit 1
    bool deltaCoded = false;    // store the sample data delta coded (moduleFlags bit 2)
    bool trackerRules = false;  // play by the tracker's rules (moduleFlags bit 3)
    bool palClock = false;      // under those rules, Amiga periods count at the PAL clock
    int32_t minPeriod = -25803;
    int32_t maxPeriod = 32767;
    std::array<uint8_t, 32> initialPanning = [] {
        std::array<uint8_t, 32> p{};
        p.fill(128);
        return p;
    }();
    std::vector<PatternDesc> patterns;
    std::vector<InstrumentDesc> instruments;
    std::optional<ItSongDesc> it;  // an IT song: kFlagItRules and the IT records
};

// The image bytes of the described song.
std::vector<uint8_t> WriteModuleImage(const SongDesc& song);

}  // namespace vuq
