/*
 * Builds small songs in memory for tests, layer by layer from samples to instruments to patterns.
 * LoadSong turns a description into a module image and runs the loader on it, while UnpackRows
 * goes the other way and expands packed pattern data into full rows of cells.
 */
#include "support/song_fixtures.h"

#include <stdexcept>
#include <utility>

#include "engine/loader.h"

namespace vuq::test {

SampleDesc MakeSample(std::vector<int16_t> values, LoopKind loop, uint32_t loopStart, uint32_t loopEnd,
                      bool is16Bit) {
    SampleDesc sample;
    sample.values = std::move(values);
    sample.loop = loop;
    sample.loopStart = loopStart;
    sample.loopEnd = loopEnd;
    sample.is16Bit = is16Bit;
    return sample;
}

InstrumentDesc SingleSampleInstrument(SampleDesc sample) {
    InstrumentDesc instrument;
    instrument.samples.push_back(std::move(sample));
    return instrument;
}

SongDesc SongWithRows(uint32_t channelCount, Rows rows) {
    SongDesc song;
    song.channelCount = channelCount;
    song.patterns.push_back({std::move(rows), {}});
    return song;
}

// One channel, with the note on the first row and the rest empty, so rowCount must be at least 1.
// The ramp climbs by 4 from -64 to 60, and the loop bounds are 8 and 32, the latter being the
// sample's length.
SongDesc LoopedSampleSong(uint8_t note, size_t rowCount) {
    Rows rows(rowCount, std::vector<CellDesc>(1));
    rows[0][0] = {note, 1, 0, 0, 0};
    SongDesc song = SongWithRows(1, std::move(rows));
    std::vector<int16_t> ramp(32);
    for (size_t k = 0; k < ramp.size(); ++k) ramp[k] = int16_t(4 * k - 64);
    song.instruments.push_back(SingleSampleInstrument(MakeSample(std::move(ramp), LoopKind::Forward, 8, 32)));
    return song;
}

std::unique_ptr<LoadedSong> LoadSong(const SongDesc& song) {
    auto loaded = std::make_unique<LoadedSong>();
    // The image is kept beside the state, so its bytes live as long as the state loaded from them.
    loaded->image = WriteModuleImage(song);
    if (LoadModule(loaded->state, loaded->image.data()) != 1) throw std::runtime_error("the loader refused the image");
    return loaded;
}

Rows UnpackRows(const PatternRecord& pattern, uint32_t channelCount, const uint8_t** end) {
    Rows rows(pattern.rowCount, std::vector<CellDesc>(channelCount));
    const uint8_t* p = pattern.Rows();
    for (auto& row : rows) {
        for (uint32_t c = 0; c < channelCount; ++c) {
            const uint8_t flags = *p;
            // Entries must come in ascending channel order. With three channels and an entry only
            // for channel 1, channel 0 finds no match and stays default, channel 1 consumes the
            // entry, and channel 2 meets the zero byte, which is left for the step after the loop.
            if (flags == 0 || (flags & kEntryChannelMask) != c) continue;
            ++p;
            CellDesc& cell = row[c];
            if (flags & kEntryNoteInstrument) { cell.note = *p++; cell.instrument = *p++; }
            if (flags & kEntryVolume) cell.volume = *p++;
            if (flags & kEntryEffect) { cell.effect = *p++; cell.parameter = *p++; }
        }
        ++p;  // the row's zero byte
    }
    // Lets the caller check where the packed rows stop.
    if (end) *end = p;
    return rows;
}

}  // namespace vuq::test
