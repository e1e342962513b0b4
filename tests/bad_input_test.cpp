// Damaged and random files given to every command of the built program:
// each run ends with a clean success or with the one-line refusal (exit 2,
// naming the file), never with a signal or a hang, and a refused run leaves
// no output file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "module/image_writer.h"
#include "engine/loader.h"
#include "module/validator.h"
#include "player/player_core.h"
#include "player/render_clock.h"
#include "support/it_writer.h"
#include "support/paths.h"
#include "support/process.h"
#include "support/song_fixtures.h"
#include "support/tracker_writer.h"
#include "support/xm_writer.h"
#include "mixer/mixer.h"

namespace vuq {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

constexpr auto kChildTimeout = 20s;

struct Input {
    std::string name;
    Bytes bytes;
};

// A small valid image: two instruments with looped 8- and 16-bit samples,
// a volume envelope and a few commands that move the position.
Bytes ImageSong() {
    SongDesc song = test::LoopedSampleSong(49, 8);
    song.orders = {0, 0};
    song.instruments.push_back(test::SingleSampleInstrument(
        test::MakeSample({0, 9000, 18000, 9000, 0, -9000}, LoopKind::PingPong, 1, 5, true)));
    song.instruments[0].volumeEnvelope.points = {{2, 64}, {3, 16}, {1, 40}};
    song.instruments[0].volumeEnvelope.sustainPoint = 1;
    song.patterns[0].rows[2][0] = {61, 2, 0x30, 0x09, 0x02};
    song.patterns[0].rows[5][0] = {0, 0, 0, 0x2A, 0x01};
    song.patterns[0].rows[7][0] = {97, 0, 0, 0x0D, 0x03};
    return WriteModuleImage(song);
}

Bytes XmSong() {
    test::XmSongFixture song;
    test::XmSampleFixture sample;
    sample.values = {0, 50, 100, 50, 0, -50, -100, -50};
    sample.loopType = 2;
    sample.loopStart = 1;
    sample.loopLength = 6;
    song.instruments.push_back(test::SimpleInstrument(sample));
    song.instruments[0].volumeEnvelope = {{{0, 64}, {4, 20}, {10, 50}}, 0xFF, 1, 0, 2, 3};
    song.patterns[0].rows = 8;
    song.patterns[0].cells = {{{49, 1, 0x30, 0x09, 0x01}}, {}, {{0, 0, 0, 0x0E, 0x61}}, {{97, 0, 0, 0x0B, 0x00}}};
    return test::WriteXm(song);
}

// Six channels, two looped samples and commands that jump and loop.
Bytes ModSong() {
    test::ModSongFixture song;
    song.tag = "6CHN";
    song.channels = 6;
    song.songLength = 2;
    song.orders[1] = 1;
    song.samples = {{"one", test::ModSquare(64), 3, 64, 4, 16}, {"two", test::ModSquare(200), 0, 40, 0, 100}};
    song.patterns = {{{{428, 1, 0x0, 0x37}, {856, 2, 0xE, 0x93}}, {{0, 0, 0xE, 0x60}}, {{0, 0, 0xE, 0x62}}},
                     {{{214, 2, 0x9, 0x01}}, {{0, 0, 0xB, 0x00}}}};
    return test::WriteMod(song);
}

// A stereo 16-bit sample and an 8-bit one, panning and commands with memory.
Bytes S3mSong() {
    test::S3mSongFixture song;
    song.defaultPan = 252;
    song.panTable[1] = 0x2A;
    test::S3mInstrumentFixture wide;
    wide.is16Bit = true;
    wide.values = {0, 9000, 18000, 9000, 0, -9000};
    wide.right = {0, -9000, -18000, -9000, 0, 9000};
    wide.loop = true;
    wide.loopEnd = 6;
    test::S3mInstrumentFixture narrow;
    narrow.values = {0, 60, 120, 60, 0, -60, -120, -60};
    narrow.loop = true;
    narrow.loopBegin = 2;
    narrow.loopEnd = 8;
    narrow.c2spd = 16000;
    song.instruments = {wide, narrow};
    song.orders = {0, 254, 1, 255};
    song.patterns = {{{{0x40, 1, 40, 4, 0x05}, {0x52, 2, 255, 8, 0x44}}, {{255, 0, 255, 4, 0}}, {{254}}},
                     {{{0x40, 2, 255, 19, 0xB0}}, {{255, 0, 255, 19, 0xB1}}, {{255, 0, 255, 2, 0}}}};
    return test::WriteS3m(song);
}

// Instrument mode: a keyboard over a compressed 16-bit sample with a
// sustain loop and a plain 8-bit one, envelopes, a new note action, and
// commands in both columns that jump over a "+++".
Bytes ItSong() {
    test::ItSongFixture song;
    song.flags |= kItInstrumentMode | kItLinearSlides;
    test::ItSampleFixture wide, narrow;
    wide.is16Bit = true;
    wide.compressed = true;
    for (int k = 0; k < 200; ++k) wide.values.push_back(int16_t((k % 20 - 10) * 2000));
    wide.loopFlags = kItSampleLoop | kItSampleSustainLoop | kItSampleSustainPingPong;
    wide.loopBegin = 100, wide.loopEnd = 200, wide.sustainBegin = 20, wide.sustainEnd = 60;
    narrow.values = {0, 60, 120, 60, 0, -60, -120, -60};
    narrow.loopFlags = kItSampleLoop;
    narrow.loopEnd = 8;
    song.samples = {wide, narrow};
    test::ItInstrumentFixture instrument;
    for (uint8_t k = 0; k < 120; ++k) instrument.keyboard[k] = {k, uint8_t(k < 60 ? 1 : 2)};
    instrument.newNoteAction = kItNnaNoteOff;
    instrument.fadeout = 32;
    instrument.volumeEnvelope = {kItEnvelopeOn | kItEnvelopeSustainLoop, {{64, 0}, {30, 4}, {0, 12}}, -1, 0, 0, 1, 1};
    instrument.pitchEnvelope = {kItEnvelopeOn, {{0, 0}, {16, 6}}, -1, 0, 0, 0, 0};
    song.instruments = {instrument};
    song.orders = {0, kItOrderSkip, 1, kItOrderEnd};
    song.patterns.resize(2);
    song.patterns[0].rows = 8;
    song.patterns[0].entries = {{0, 0, test::ItCellOf(0x0F, 48, 1, 64, 8, 0x44)},
                                {1, 1, test::ItCellOf(0x0F, 72, 1, 150, 19, 0x74)},
                                {4, 0, test::ItNote(kItNoteOff)},
                                {6, 1, test::ItCellOf(0x09, 60, 0, 0, 4, 0x0F)}};
    song.patterns[1].rows = 4;
    song.patterns[1].entries = {{1, 0, test::ItCellOf(0x0D, 50, 1, 200, 2, 0x02)}};
    return test::WriteIt(song);
}

// Cuts at the places where readers go wrong: inside and at the end of the
// first header bytes, around the end of the header and tables, and near the
// end of the file.
void AddTruncations(std::vector<Input>& inputs, const std::string& name, const Bytes& whole) {
    const std::vector<size_t> cuts = {0,     1,     4,     17,    44,    60,    80,    0x61,
                                      0x90,  336,   600,   1080,  1084,  1100,  2000,  0x2750 - 1,
                                      0x2750, whole.size() / 2, whole.size() - 17, whole.size() - 1};
    for (size_t cut : cuts) {
        if (cut >= whole.size()) continue;
        inputs.push_back({name + "-cut-" + std::to_string(cut), Bytes(whole.begin(), whole.begin() + long(cut))});
    }
}

void AddBitFlips(std::vector<Input>& inputs, const std::string& name, const Bytes& whole, std::mt19937& random) {
    for (int variant = 0; variant < 10; ++variant) {
        Bytes bytes = whole;
        const int flips = 1 + variant % 5;
        for (int f = 0; f < flips; ++f) {
            // Half the flips land in the first 400 bytes, where the headers are.
            const size_t span = f % 2 == 0 ? std::min<size_t>(400, bytes.size()) : bytes.size();
            bytes[random() % span] ^= uint8_t(1u << (random() % 8));
        }
        inputs.push_back({name + "-flip-" + std::to_string(variant), bytes});
    }
}

std::vector<Input> BadInputs() {
    std::mt19937 random(20240611);
    std::vector<Input> inputs;
    const Bytes image = ImageSong();
    const Bytes xm = XmSong();
    const Bytes mod = ModSong();
    const Bytes s3m = S3mSong();
    const Bytes it = ItSong();
    for (const auto& [name, whole] :
         {std::pair{"image", image}, {"xm", xm}, {"mod", mod}, {"s3m", s3m}, {"it", it}}) {
        inputs.push_back({name, whole});
        AddTruncations(inputs, name, whole);
        AddBitFlips(inputs, name, whole, random);
    }

    auto noise = [&](Bytes prefix, size_t size) {
        while (prefix.size() < size) prefix.push_back(uint8_t(random()));
        return prefix;
    };
    inputs.push_back({"random-100", noise({}, 100)});
    inputs.push_back({"random-20000", noise({}, 20000)});
    inputs.push_back({"random-magic", noise({'V', 'U', 'Q', 0}, 20000)});
    const std::string xmId = "Extended Module: ";
    inputs.push_back({"random-xm", noise(Bytes(xmId.begin(), xmId.end()), 4000)});
    inputs.push_back({"random-it", noise({'I', 'M', 'P', 'M'}, 4000)});
    return inputs;
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
}

struct CommandRun {
    std::vector<std::string> arguments;  // after the program's path
    fs::path output;                     // the file the command writes, if any
};

// One child run: a clean end, or exit 2 with one line on standard error that
// names the file; within the time limit.
void ExpectCleanEnd(const Input& input, const fs::path& file, const CommandRun& run) {
    test::ProcessOptions options;
    options.arguments = {(test::BinaryDir() / "vuqplay").string()};
    options.arguments.insert(options.arguments.end(), run.arguments.begin(), run.arguments.end());
    options.environment = {"SDL_AUDIODRIVER=dummy"};

    const std::string what = input.name + ": vuqplay " + run.arguments[0];
    const auto started = std::chrono::steady_clock::now();
    test::ProcessResult result = test::ChildProcess(options).Finish(kChildTimeout);
    const auto took = std::chrono::steady_clock::now() - started;

    ASSERT_LT(took, kChildTimeout) << what << ": no end in time";
    ASSERT_EQ(result.signal, 0) << what << ": ended by signal " << result.signal << "\n" << result.errors;
    ASSERT_TRUE(result.exitCode == 0 || result.exitCode == 2) << what << ": exit " << result.exitCode << "\n"
                                                              << result.errors;
    if (result.exitCode == 2) {
        EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << what << "\n" << result.errors;
        EXPECT_TRUE(result.errors.starts_with("vuqplay: " + file.string() + ": ")) << what << "\n" << result.errors;
        if (!run.output.empty()) {
            EXPECT_FALSE(fs::exists(run.output)) << what << ": output left behind";
        }
    } else if (!run.output.empty()) {
        EXPECT_TRUE(fs::exists(run.output)) << what << ": success without output";
    }
}

TEST(BadInput, EveryCommandEndsCleanly) {
    test::TempDir dir;
    for (const Input& input : BadInputs()) {
        const fs::path file = dir / input.name;
        WriteFile(file, input.bytes);
        const fs::path wav = dir / (input.name + ".wav");
        const fs::path vuq = dir / (input.name + ".vuq");
        const std::vector<CommandRun> runs = {
            {{file.string()}, {}},
            {{"render", "-o", wav.string(), file.string()}, wav},
            {{"trace", "--ticks", "100", file.string()}, {}},
            {{"info", file.string()}, {}},
            {{"convert", file.string(), vuq.string()}, vuq},
        };
        for (const CommandRun& run : runs) {
            ExpectCleanEnd(input, file, run);
            if (HasFatalFailure()) return;
            if (!run.output.empty()) fs::remove(run.output);
        }
    }
}

// The undamaged songs pass every command, so the runs above test the
// commands' full paths and not only their refusals: the player plays (its
// end of input is the key that stops it), the renderer writes sound, the
// trace follows the ticks and info describes the song.
TEST(BadInput, TheUndamagedSongsPlay) {
    test::TempDir dir;
    for (const auto& [name, bytes] : {std::pair{"song.vuq", ImageSong()}, std::pair{"song.xm", XmSong()},
                                      std::pair{"song.mod", ModSong()}, std::pair{"song.s3m", S3mSong()},
                                      std::pair{"song.it", ItSong()}}) {
        const fs::path file = dir / name;
        WriteFile(file, bytes);
        const fs::path wav = dir / (std::string(name) + ".wav");
        const fs::path vuq = dir / (std::string(name) + ".vuq");
        struct Run {
            std::vector<std::string> arguments;
            std::string outputStart;  // what standard output begins with
        };
        const Run runs[] = {
            {{file.string()}, "playing...\n"},
            {{"render", "--seconds", "1", "-o", wav.string(), file.string()}, ""},
            {{"trace", "--ticks", "100", file.string()}, "0 0 0 0 "},
            {{"info", file.string()}, ""},
            {{"convert", file.string(), vuq.string()}, ""},
        };
        for (const Run& run : runs) {
            // An image is no tracker song: convert refuses it, and that is checked above.
            const bool isImage = file.string().ends_with(".vuq");
            if (run.arguments[0] == "convert" && isImage) continue;
            test::ProcessOptions options;
            options.arguments = {(test::BinaryDir() / "vuqplay").string()};
            options.arguments.insert(options.arguments.end(), run.arguments.begin(), run.arguments.end());
            options.environment = {"SDL_AUDIODRIVER=dummy"};
            const std::string what = std::string(name) + ": vuqplay " + run.arguments[0];
            const test::ProcessResult result = test::ChildProcess(options).Finish(kChildTimeout);
            const bool plays = run.arguments[0] != "info" && run.arguments[0] != "convert";
            if (!VUQ_IT && plays && file.string().ends_with(".it")) {
                // A player without IT songs refuses to play one, in one line, and writes nothing.
                EXPECT_EQ(result.exitCode, 2) << what;
                EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << what << result.errors;
                EXPECT_FALSE(fs::exists(wav)) << what;
                continue;
            }
            ASSERT_EQ(result.exitCode, 0) << what << "\n" << result.errors;
            EXPECT_TRUE(result.output.starts_with(run.outputStart)) << what << "\n" << result.output;
            if (run.arguments[0] == "trace") {
                EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 100) << what;
            }
            if (run.arguments[0] == "info") {
                EXPECT_NE(result.output.find("instruments:"), std::string::npos) << what;
            }
        }
        // A second of 16-bit stereo behind the 44-byte header. The image's
        // notes sound; the tracker songs' first notes may start beyond their
        // samples, which the tracker's rules cut.
        if (!VUQ_IT && file.string().ends_with(".it")) continue;
        const std::string sound = test::ReadFileBytes(wav);
        ASSERT_EQ(sound.size(), 44u + 44100u * 4u) << name;
        const bool isImage = file.string().ends_with(".vuq");
        if (isImage) {
            EXPECT_TRUE(std::any_of(sound.begin() + 44, sound.end(), [](char b) { return b != 0; })) << name;
        }
        if (!isImage) {
            const std::string image = test::ReadFileBytes(vuq);
            EXPECT_EQ(ValidateModule(reinterpret_cast<const uint8_t*>(image.data()), image.size()), "") << name;
        }
    }
}

// Bytes placed between two inaccessible pages, either flush against the one
// behind them or against the one before them: a read just outside them stops
// the process.
class GuardedBytes {
public:
    GuardedBytes(const Bytes& bytes, bool againstTheEnd) {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        const size_t inner = (bytes.size() + page - 1) / page * page;
        size_ = inner + 2 * page;
        void* map = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) throw std::runtime_error("no memory for the guarded image");
        map_ = static_cast<uint8_t*>(map);
        mprotect(map_, page, PROT_NONE);
        mprotect(map_ + page + inner, page, PROT_NONE);
        data_ = map_ + page + (againstTheEnd ? inner - bytes.size() : 0);
        std::copy(bytes.begin(), bytes.end(), data_);
    }
    ~GuardedBytes() { munmap(map_, size_); }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    uint8_t* Data() const { return data_; }

private:
    uint8_t* map_;
    size_t size_;
    uint8_t* data_;
};

// Loads and plays the image at `image` for 40 pieces of a few thousand
// frames, then ends the process: status 0 where the song kept to its one
// order, 3 where it did not, 4 where the loader refused it.
[[noreturn]] void PlayAndExit(uint8_t* image) {
    auto state = std::make_unique<SongState>();
    if (LoadModule(*state, image) != 1) std::_Exit(4);
    StartSong(*state, 0);
    std::vector<MixFrame> mix(4096);
    for (int piece = 0; piece < 40; ++piece) RenderFrames(*state, uint32_t(mix.size() - piece), mix.data());
    std::_Exit(LoadRelaxed(state->order) < 1 ? 0 : 3);
}

// Valid images whose commands reach for places outside what they hold:
// rows and orders beyond the song, offsets beyond short samples, loops and
// delays at their limits. Each plays in a process of its own from bytes
// that end, and then start, against an inaccessible page: a read past either
// end stops that process, in every build.
TEST(BadInput, ValidImagesPlayInsideTheirBytes) {
    struct HostileCase {
        const char* name;
        CellDesc cell;
        LoopKind loop;
    };
    const std::vector<HostileCase> cases = {
        {"break beyond the rows", {49, 1, 0, 0x0D, 0x99}, LoopKind::None},
        {"jump beyond the orders", {49, 1, 0, 0x0B, 0xFF}, LoopKind::None},
        {"offset beyond an unlooped sample", {49, 1, 0, 0x09, 0xFF}, LoopKind::None},
        {"offset beyond a forward loop", {49, 1, 0, 0x09, 0xFF}, LoopKind::Forward},
        {"offset beyond a ping-pong loop", {49, 1, 0, 0x09, 0xFF}, LoopKind::PingPong},
        {"highest note on a one-value loop", {96, 1, 0, 0x01, 0xFF}, LoopKind::Forward},
        {"highest note on a ping-pong loop", {96, 1, 0, 0x21, 0x1F}, LoopKind::PingPong},
        {"pattern loop", {49, 1, 0, 0x2A, 0x0F}, LoopKind::Forward},
        {"note delay beyond the row", {49, 1, 0, 0x31, 0xFF}, LoopKind::PingPong},
        {"pattern delay", {49, 1, 0, 0x32, 0xFF}, LoopKind::Forward},
        {"retrigger", {49, 1, 0, 0x2D, 0x01}, LoopKind::None},
        {"envelope position beyond the points", {49, 1, 0, 0x15, 0xFF}, LoopKind::Forward},
        {"speed 0 parameter", {49, 1, 0, 0x0F, 0x00}, LoopKind::Forward},
        {"instrument beyond the song's", {49, 9, 0, 0x00, 0x00}, LoopKind::Forward},
    };
    for (const HostileCase& c : cases) {
        for (bool is16Bit : {false, true}) {
            // An odd count of 8-bit values puts the 16-bit region at an odd offset.
            SongDesc song = test::SongWithRows(2, {{c.cell, {}}, {{}, c.cell}, {}, {{0, 0, 0, 0x0B, 0x00}}});
            const uint32_t loopStart = c.loop == LoopKind::Forward ? 2 : 1;
            song.instruments.push_back(
                test::SingleSampleInstrument(test::MakeSample({5, -7, 9}, c.loop, loopStart, 3, is16Bit)));
            song.instruments.push_back(test::SingleSampleInstrument(test::MakeSample({1, 2, 3}, LoopKind::None)));
            song.instruments[0].volumeEnvelope.points = {{1, 64}, {2, 0}};
            song.instruments[0].volumeEnvelope.loopEnd = 1;
            const Bytes written = WriteModuleImage(song);
            ASSERT_EQ(ValidateModule(written.data(), written.size()), "") << c.name;

            for (bool againstTheEnd : {true, false}) {
                const GuardedBytes image(written, againstTheEnd);
                EXPECT_EXIT(PlayAndExit(image.Data()), ::testing::ExitedWithCode(0), "")
                    << c.name << (is16Bit ? ", 16-bit" : ", 8-bit")
                    << (againstTheEnd ? ", the page behind guarded" : ", the page before guarded");
            }
        }
    }
}

}  // namespace
}  // namespace vuq
