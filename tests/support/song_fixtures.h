// Small songs built with the image writer, for tests that need a playable
// image without spelling out a whole SongDesc.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "module/image_writer.h"
#include "engine/song_state.h"

namespace vuq::test {

using Rows = std::vector<std::vector<CellDesc>>;

// A sample of the given values; loop bounds matter only with a loop.
SampleDesc MakeSample(std::vector<int16_t> values, LoopKind loop = LoopKind::None, uint32_t loopStart = 0,
                      uint32_t loopEnd = 0, bool is16Bit = false);

// An instrument whose every note plays its one sample, without envelopes.
InstrumentDesc SingleSampleInstrument(SampleDesc sample);

// One pattern of the given rows, played once from order 0; no instruments.
SongDesc SongWithRows(uint32_t channelCount, Rows rows);

// One channel, one instrument with an 8-bit forward-looped ramp of 32 values
// (loop 8..32), and one pattern of `rowCount` rows that plays `note` with
// instrument 1 in row 0.
SongDesc LoopedSampleSong(uint8_t note = 49, size_t rowCount = 4);

// LoopedSampleSong's note sounding through 64 rows of one tick each (882
// frames at tempo 125), whose sync commands set the row number.
SongDesc SoundingRowPerTickSong();

// An IT song in instrument mode, delta coded, two channels (the second
// disabled and in surround) and one pattern of two rows: instrument 1 plays an
// 8-bit sample with a forward loop (2..8) and a ping-pong sustain loop
// (12..20) beyond it on keys below 60 and a 16-bit one without loop at
// 22050 Hz above; instrument 2 plays that 16-bit sample's stored values
// again, with a panning and a filter envelope.
SongDesc ItInstrumentSong();

// A written and loaded song. The image lives as long as the state that points
// into it.
struct LoadedSong {
    std::vector<uint8_t> image;
    SongState state;
};

// Writes and loads `song`; throws std::runtime_error when the loader refuses it.
std::unique_ptr<LoadedSong> LoadSong(const SongDesc& song);

// Reads a pattern's packed rows back into cells, channelCount cells a row,
// by the row reader's rules, wide rows where the image's header asks for
// them. `end`, when given, receives the address after
// the last row's zero byte.
Rows UnpackRows(std::span<const uint8_t> image, const PatternRecord& pattern, uint32_t channelCount,
                const uint8_t** end = nullptr);

}  // namespace vuq::test
