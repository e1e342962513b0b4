// Writes the fuzz targets' seed inputs: module images for fuzz_image and
// tracker songs for fuzz_song. Seeds are made afresh at every run, under the
// build tree; none is kept in the repository.
//
//   vuq_fuzz_seeds IMAGE_DIR SONG_DIR IT_DIR [BUILTIN_IMAGE] [SONG_FOLDER]
//
// Images: small songs from the image writer that between them use every
// effect code, every volume-column command, both pitch modes, all loop kinds
// and both element sizes; the built-in song; and every song of the song
// folder and IT seed below, converted (the IT ones hold every IT record and
// wide rows).
// Songs: a few small XM, MOD, S3M and IT ones from the tests' writers and
// the songs of the folder as they are. IT files, for the IT reader's own
// target: the same few from the tests' IT writer (both instrument layouts,
// compressed samples of each kind) and the IT songs of the folder.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "converter/song_import.h"
#include "module/image_writer.h"
#include "converter/it_file.h"
#include "support/it_writer.h"
#include "support/tracker_writer.h"
#include "support/xm_writer.h"

namespace fs = std::filesystem;

namespace {

using vuq::CellDesc;
using vuq::InstrumentDesc;
using vuq::LoopKind;
using vuq::SampleDesc;
using vuq::SongDesc;

// If the open fails the stream is already in a failed state, the write does nothing and the result
// is false.
bool WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

// A file that cannot be opened gives an empty vector rather than an error.
std::vector<uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

SampleDesc Sample(size_t length, bool is16Bit, LoopKind loop, uint32_t loopStart, uint32_t loopEnd) {
    SampleDesc sample;
    sample.is16Bit = is16Bit;
    sample.loop = loop;
    sample.loopStart = loopStart;
    sample.loopEnd = loopEnd;
    for (size_t k = 0; k < length; ++k) {
        // A ramp that repeats every 32 values: k = 0 gives -128, 16 gives 0 and 31 gives 120.
        // Times 256 for 16-bit samples it runs from -32768 to 30720, still within int16_t.
        const int value = int(k % 32) * 8 - 128;
        sample.values.push_back(int16_t(is16Bit ? value * 256 : value));
    }
    return sample;
}

// Without envelopes, the instrument keeps the defaults of InstrumentDesc for everything but its
// one sample.
InstrumentDesc Instrument(SampleDesc sample, bool envelopes) {
    InstrumentDesc instrument;
    instrument.samples.push_back(std::move(sample));
    if (envelopes) {
        instrument.volumeEnvelope.points = {{3, 64}, {5, 20}, {4, 48}, {1, 0}};
        // The sustain point and the loop, 1 to 2, must stay within the four points above, numbered
        // from 0.
        instrument.volumeEnvelope.sustainPoint = 1;
        instrument.volumeEnvelope.loopStart = 1;
        instrument.volumeEnvelope.loopEnd = 2;
        instrument.panningEnvelope.points = {{6, 0}, {6, 64}};
        instrument.fadeout = 2000;
        instrument.autoVibratoDepth = 12;
        instrument.autoVibratoRate = 30;
        instrument.autoVibratoSweep = 8;
    }
    return instrument;
}

// Every effect code 0x00..0x33 and every volume-column command on a row of
// its own, over four channels, with notes that start the four samples.
SongDesc CommandSong(bool linear, bool delta) {
    SongDesc song;
    song.channelCount = 4;
    // Main sets both flags or neither, so its two songs cover both values of each flag but not the
    // mixed pairs.
    song.linearPeriods = linear;
    song.deltaCoded = delta;
    // Pattern 0 holds the effects and pattern 1 the volume commands, so the order list plays
    // effects, volumes, effects. A restart goes to order 1, the volumes.
    song.orders = {0, 1, 0};
    song.restartOrder = 1;
    song.initialSpeed = 3;
    // Between them the four samples have a loop that ends at the sample's length, a two-way loop
    // inside the sample, no loop at all, and a loop from 1 to 2 in a long sample.
    song.instruments = {Instrument(Sample(40, false, LoopKind::Forward, 8, 40), true),
                        Instrument(Sample(50, true, LoopKind::PingPong, 10, 30), false),
                        Instrument(Sample(12, false, LoopKind::None, 0, 0), true),
                        Instrument(Sample(3000, true, LoopKind::Forward, 1, 2), false)};
    vuq::PatternDesc commands, volumes;
    for (uint8_t effect = 0; effect < 0x34; ++effect) {
        std::vector<CellDesc> row(4);
        // Channel and instrument step together, so channel 0 always starts instrument 1. Notes run
        // from 25 to 76. The parameter is never zero: effect 0 gets 0x01, 14 gets 0xEF, 15 starts
        // again at 0x01 and 0x33 gets 0x67.
        row[effect % 4] = {uint8_t(25 + effect), uint8_t(1 + effect % 4), 0, effect, uint8_t(0x11 * (effect % 15) + 1)};
        commands.rows.push_back(row);
    }
    for (uint8_t command = 1; command < 16; ++command) {
        std::vector<CellDesc> row(4);
        // The command fills the high four bits and a fixed 3 the low ones: command 1 gives 0x13
        // and 15 gives 0xF3.
        row[command % 4] = {uint8_t(40 + command), uint8_t(1 + command % 4), uint8_t(command << 4 | 3), 0, 0};
        // 97 is the key-off note of XM. It lands on the channel where the next row, if there is
        // one, starts a new note: command 3 plays on channel 3 and releases channel 0, which
        // command 4 then uses.
        row[(command + 1) % 4] = {97, 0, 0, 0, 0};
        volumes.rows.push_back(row);
    }
    song.patterns = {commands, volumes};
    return song;
}

}  // namespace

// Small IT files: a sample-mode song with compressed samples of every kind
// and commands in both columns, and instrument-mode songs in both layouts
// with envelopes, a keyboard and the tables that follow the offsets.
std::vector<std::pair<std::string, vuq::test::ItSongFixture>> ItSeeds() {
    using vuq::test::ItCellOf;
    vuq::test::ItSongFixture plain;
    for (int kind = 0; kind < 5; ++kind) {
        vuq::test::ItSampleFixture sample;
        sample.is16Bit = kind % 2 == 1;
        sample.compressed = kind < 4;
        sample.twoSums = kind >= 2 && kind < 4;
        for (int k = 0; k < 300; ++k) sample.values.push_back(int16_t((k * 37 % 200 - 100) * (sample.is16Bit ? 300 : 1)));
        if (kind == 3) sample.right = sample.values;
        sample.loopFlags = vuq::kItSampleLoop | (kind == 4 ? vuq::kItSampleSustainLoop : 0);
        sample.loopEnd = sample.sustainEnd = 300;
        sample.sustainBegin = 100;
        plain.samples.push_back(sample);
    }
    plain.patterns[0].rows = 32;
    plain.patterns[0].entries = {{0, 0, ItCellOf(0x0F, 60, 1, 64, 8, 0x44)}, {0, 1, ItCellOf(0x0F, 72, 2, 150, 19, 0x91)},
                                 {1, 0, ItCellOf(0x0C, 0, 0, 90, 4, 0)},     {2, 40, ItCellOf(0x03, 48, 3, 0, 0, 0)},
                                 {4, 0, ItCellOf(0x01, 255, 0, 0, 0, 0)},     {5, 1, ItCellOf(0x01, 254, 0, 0, 0, 0)},
                                 {8, 2, ItCellOf(0x0B, 50, 5, 0, 15, 0x7F)}};
    plain.orders = {0, vuq::kItOrderSkip, 0, vuq::kItOrderEnd};

    vuq::test::ItSongFixture instruments = plain;
    instruments.flags |= vuq::kItInstrumentMode | vuq::kItLinearSlides;
    instruments.extras = vuq::kItEditHistory | vuq::kItMidiConfigEmbedded | vuq::kItMessage;
    instruments.editHistoryEntries = 2;
    instruments.macros = {{9, "F0F000z"}, {25, "F0F00140"}};
    instruments.message = "seed\nsong";
    vuq::test::ItInstrumentFixture instrument;
    instrument.newNoteAction = vuq::kItNnaFade;
    instrument.duplicateCheck = vuq::kItDctNote;
    instrument.fadeout = 64;
    instrument.volumeEnvelope = {vuq::kItEnvelopeOn | vuq::kItEnvelopeSustainLoop, {{64, 0}, {40, 5}, {0, 20}}, -1, 0, 0, 1, 1};
    instrument.pitchEnvelope = {vuq::kItEnvelopeOn | vuq::kItEnvelopeFilter, {{-32, 0}, {32, 10}}, -1, 0, 1, 0, 0};
    for (uint8_t k = 0; k < 120; ++k) instrument.keyboard[k] = {uint8_t(119 - k), uint8_t(1 + k % 5)};
    instruments.instruments = {instrument, instrument};

    vuq::test::ItSongFixture old = instruments;
    old.compatibleVersion = 0x0100;
    old.instruments[1].duplicateNoteCheck = true;

    // All 64 channels, whose image has wide rows: notes that send voices to
    // the background on the high channels.
    vuq::test::ItSongFixture wide = instruments;
    wide.patterns[0].entries.push_back({0, 63, ItCellOf(0x0F, 40, 2, 30, 7, 0x20)});
    wide.patterns[0].entries.push_back({3, 33, ItCellOf(0x03, 50, 1, 0, 0, 0)});
    wide.patterns[0].entries.push_back({6, 33, ItCellOf(0x0B, 52, 1, 0, 19, 0x71)});
    return {{"samples.it", plain}, {"instruments.it", instruments}, {"old-instruments.it", old}, {"wide.it", wide}};
}

int main(int argc, char** argv) {
    if (argc < 4 || argc > 6) {
        std::fprintf(stderr, "usage: vuq_fuzz_seeds IMAGE_DIR SONG_DIR IT_DIR [BUILTIN_IMAGE] [SONG_FOLDER]\n");
        return 2;
    }
    const fs::path imageDir = argv[1], songDir = argv[2], itDir = argv[3];
    fs::create_directories(imageDir);
    fs::create_directories(songDir);
    fs::create_directories(itDir);
    size_t images = 0, songs = 0, its = 0;
    auto image = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        images += WriteFile(imageDir / (name + ".vuq"), bytes);
    };
    auto tracker = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        songs += WriteFile(songDir / name, bytes);
    };
    auto it = [&](const std::string& name, const std::vector<uint8_t>& bytes) { its += WriteFile(itDir / name, bytes); };

    try {
        image("commands-linear", vuq::WriteModuleImage(CommandSong(true, true)));
        image("commands-amiga", vuq::WriteModuleImage(CommandSong(false, false)));

        vuq::test::XmSongFixture song;
        vuq::test::XmSampleFixture wave;
        wave.values = {0, 40, 80, 40, 0, -40, -80, -40};
        wave.loopType = 1;
        wave.loopLength = 8;
        song.instruments.push_back(vuq::test::SimpleInstrument(wave));
        song.patterns[0].cells = {{{49, 1, 0x40, 0x04, 0x44}}, {}, {{0, 0, 0, 0x0E, 0x62}}, {{61, 1, 0, 0x0D, 0x01}}};
        tracker("simple-104.xm", vuq::test::WriteXm(song));
        song.version = 0x0102;
        song.linear = false;
        tracker("simple-102.xm", vuq::test::WriteXm(song));

        vuq::test::ModSongFixture mod;
        mod.tag = "8CHN";
        mod.channels = 8;
        mod.songLength = 2;
        mod.orders[1] = 1;
        mod.samples = {{"wave", vuq::test::ModSquare(64), 2, 50, 8, 24}, {"hit", vuq::test::ModSquare(300), 0, 64, 0, 1}};
        mod.patterns = {{{{428, 1, 0x0, 0x47}, {856, 2, 0x9, 0x01}}, {{0, 0, 0xE, 0x60}}, {{214, 1, 0x3, 0x10}},
                         {{0, 0, 0xE, 0x61}}},
                        {{{453, 2, 0xE, 0x92}, {0, 0, 0xF, 0x40}}, {{0, 0, 0xD, 0x10}}}};
        tracker("simple.mod", vuq::test::WriteMod(mod));
        mod.tag = "";
        mod.channels = 4;
        mod.samples[0].finetune = 0;
        mod.patterns = {{{{428, 1, 0x1, 0x37}}, {{856, 2, 0xC, 0x20}}}, {{{214, 1}}}};
        tracker("fifteen.mod", vuq::test::WriteMod(mod));

        vuq::test::S3mSongFixture s3m;
        s3m.defaultPan = 252;
        s3m.panTable[2] = 0x25;
        vuq::test::S3mInstrumentFixture narrow, wide;
        narrow.values = {0, 60, 120, 60, 0, -60, -120, -60};
        narrow.loop = true;
        narrow.loopEnd = 8;
        wide.values = {0, 9000, 18000, 9000, 0, -9000};
        wide.right = {0, -9000, -18000, -9000, 0, 9000};
        wide.is16Bit = true;
        wide.c2spd = 22050;
        s3m.instruments = {narrow, wide};
        s3m.orders = {0, 254, 1, 0, 255};
        s3m.patterns = {{{{0x40, 1, 30, 4, 0x0F}, {0x52, 2, 255, 8, 0x44}}, {{255, 0, 255, 4, 0}, {254}}},
                        {{{0x40, 2, 255, 19, 0xB0}}, {{255, 0, 255, 11, 0xF2}}, {{255, 0, 255, 19, 0xB1}}}};
        tracker("simple.s3m", vuq::test::WriteS3m(s3m));

        // The IT seeds serve the song target too, and their images the image
        // target: shared sample values, sustain copies, all three envelopes.
        for (const auto& [name, song] : ItSeeds()) {
            const std::vector<uint8_t> bytes = vuq::test::WriteIt(song);
            it(name, bytes);
            tracker(name, bytes);
            const vuq::SongImport converted = vuq::ImportSong(bytes);
            if (!converted.image.empty()) image(name, converted.image);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vuq_fuzz_seeds: %s\n", e.what());
        return 1;
    }

    if (argc >= 5) image("builtin", ReadFile(argv[4]));
    if (argc == 6 && fs::is_directory(argv[5])) {
        for (const auto& entry : fs::directory_iterator(argv[5])) {
            const std::vector<uint8_t> bytes = ReadFile(entry.path());
            if (vuq::IsItFile(bytes)) it(entry.path().filename().string(), bytes);
            const vuq::SongFormat format = vuq::ProbeSongFormat(bytes);
            if (format == vuq::SongFormat::Unknown || format == vuq::SongFormat::Image) continue;
            const std::string name = entry.path().filename().string();
            tracker(name, bytes);
            const vuq::SongImport converted = vuq::ImportSong(bytes);
            if (!converted.image.empty()) image(name, converted.image);
        }
    }
    std::printf("%zu image seeds in %s, %zu song seeds in %s, %zu IT seeds in %s\n", images, imageDir.c_str(), songs,
                songDir.c_str(), its, itDir.c_str());
    return 0;
}
