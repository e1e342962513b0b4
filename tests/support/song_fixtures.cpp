/*
 * Builds small songs as plain descriptions, turns a description into a loaded song, and decodes
 * packed patterns back into cells. The smaller builders feed the larger ones: a sample goes into
 * an instrument, rows go into a song, and a test may alter the result before it is written.
 * Loading writes the image first and then points the state at it. Decoding goes the other way,
 * from image bytes to rows, so a test can compare what was written with what it described.
 */
#include "support/song_fixtures.h"

#include <stdexcept>
#include <utility>

#include "engine/loader.h"
#include "module/byte_reader.h"
#include "module/image_format.h"
#include "module/row_walker.h"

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

// `rowCount` must be at least 1, since row 0 is indexed without a check.
SongDesc LoopedSampleSong(uint8_t note, size_t rowCount) {
    Rows rows(rowCount, std::vector<CellDesc>(1));
    rows[0][0] = {note, 1, 0, 0, 0};
    SongDesc song = SongWithRows(1, std::move(rows));
    std::vector<int16_t> ramp(32);
    // The index is unsigned, so the subtraction wraps for k below 16 and the cast brings back the
    // negative value: k = 0 gives -64, k = 31 gives 60, all within 8 bits.
    for (size_t k = 0; k < ramp.size(); ++k) ramp[k] = int16_t(4 * k - 64);
    song.instruments.push_back(SingleSampleInstrument(MakeSample(std::move(ramp), LoopKind::Forward, 8, 32)));
    return song;
}

SongDesc SoundingRowPerTickSong() {
    Rows rows(64);
    for (uint8_t r = 0; r < 64; ++r) rows[r] = {CellDesc{0, 0, 0, 0x1C, r}};
    // Only note and instrument are set, so row 0 keeps its 0x1C command with parameter 0.
    rows[0][0].note = 49;
    rows[0][0].instrument = 1;
    SongDesc song = SongWithRows(1, rows);
    song.initialSpeed = 1;
    song.instruments = LoopedSampleSong().instruments;
    return song;
}

std::unique_ptr<LoadedSong> LoadSong(const SongDesc& song) {
    auto loaded = std::make_unique<LoadedSong>();
    // The image goes into its final place before loading, because the state keeps pointers into
    // this buffer; changing the vector afterwards could leave them dangling.
    loaded->image = WriteModuleImage(song);
    if (LoadModule(loaded->state, loaded->image.data()) != 1) throw std::runtime_error("the loader refused the image");
    return loaded;
}

// `pattern` must belong to `image`, as its offset is found by subtracting the two addresses. Cells
// without an entry stay zero, and if a channel occurs twice in a row the later entry wins.
Rows UnpackRows(std::span<const uint8_t> image, const PatternRecord& pattern, uint32_t channelCount,
                const uint8_t** end) {
    Rows rows(pattern.rowCount, std::vector<CellDesc>(channelCount));
    const bool wide = HasWideRows(ReadU16(image.data() + offsetof(ModuleHeader, moduleFlags)),
                                  ReadU32(image.data() + offsetof(ModuleHeader, channelCount)));
    ByteReader reader(image);
    if (!reader.MoveTo(size_t(pattern.Rows() - image.data()))) throw std::runtime_error("a pattern outside the image");
    RowWalker walker(reader, wide);
    for (auto& row : rows) {
        RowEntry entry;
        RowWalker::Step step;
        // Entries for channels beyond `channelCount` are still decoded, which keeps the reader in
        // step with the packed bytes, but they are dropped instead of written outside the row.
        while ((step = walker.Next(&entry)) == RowWalker::Step::kEntry) {
            // The row reader sounds only the song's channels.
            if (entry.channel < channelCount)
                row[entry.channel] = {entry.note, entry.instrument, entry.volume, entry.effect, entry.parameter};
        }
        if (step == RowWalker::Step::kPastEnd) throw std::runtime_error("a pattern runs past the image");
    }
    // The walker advances this same reader, so after the last row its position is the end of the
    // packed data. `end` is left untouched when an exception is thrown.
    if (end) *end = image.data() + reader.Position();
    return rows;
}

SongDesc ItInstrumentSong() {
    SongDesc song;
    song.channelCount = 2;
    song.orders = {0};
    song.deltaCoded = true;
    song.it.emplace();
    song.it->itFlags = kItSongInstrumentMode | kItSongStereo;
    song.it->channelPanning[1] = kItSurround | kItChannelDisabled;

    PatternDesc pattern;
    pattern.rows.assign(2, std::vector<CellDesc>(2));
    pattern.rows[0][0] = {61, 1, 65, 'S', 0x73};
    pattern.rows[0][1] = {kItCellNoteFade, 2, 213, 'Z', 0x7F};
    pattern.rows[1][0] = {kItCellNoteOff, 0, 0, 0, 0};
    song.patterns = {pattern};

    std::vector<int16_t> ramp8(24), wave16(10);
    for (size_t k = 0; k < ramp8.size(); ++k) ramp8[k] = int16_t(5 * k - 60);
    for (size_t k = 0; k < wave16.size(); ++k) wave16[k] = int16_t(3000 * k - 15000);

    InstrumentDesc one;
    one.samples = {MakeSample(ramp8, LoopKind::Forward, 2, 8), MakeSample(wave16, LoopKind::None, 0, 0, true)};
    one.samples[0].it.sustainLoop = LoopKind::PingPong;
    one.samples[0].it.sustainStart = 12;
    one.samples[0].it.sustainEnd = 20;
    one.samples[0].defaultPanning = 64;
    one.samples[0].it.panningUsed = true;
    one.samples[1].it.c5Speed = 22050;
    // Sample numbers count from 1 within the instrument: keys 0 to 59 take the 8-bit sample, 60 to
    // 119 the 16-bit one.
    for (size_t k = 0; k < 120; ++k) one.it.keySample[k] = k < 60 ? 1 : 2;
    one.it.keyNote[3] = 119;
    // Nodes are value and tick, followed by the loop and sustain bounds as node indices. Sustain
    // 1..1 therefore holds on the node of value 32 at tick 10.
    one.it.volumeEnvelope = {kItEnvelopeOn | kItEnvelopeSustainLoop, {{64, 0}, {32, 10}, {0, 30}}, 0, 0, 1, 1};

    InstrumentDesc two;
    two.samples = {MakeSample({}, LoopKind::None, 0, 0, true)};
    // The sample has no values of its own and borrows stored data through this number, so
    // reordering the first instrument's samples would change what it plays.
    two.samples[0].it.sharedData = 1;
    two.it.keySample.fill(1);
    two.it.newNoteAction = kNnaNoteFade;
    two.it.duplicateCheck = kDuplicateSample;
    two.it.duplicateAction = kNnaNoteOff;
    two.it.fadeout = 1024;
    two.it.panningEnvelope = {kItEnvelopeOn | kItEnvelopeLoop, {{-32, 0}, {32, 9999}}, 0, 1, 0, 0};
    two.it.pitchEnvelope = {kItEnvelopeOn | kItEnvelopeFilter, {{0, 0}, {-32, 4}}, 0, 0, 0, 0};
    song.instruments = {one, two};
    return song;
}

}  // namespace vuq::test
