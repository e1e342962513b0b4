// The vuqplay command line: render, trace, info and convert, their errors
// and their help, run as the built program.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "songs/builtin/builtin_song.h"
#include "engine/song_state.h"
#include "module/image_format.h"
#include "support/paths.h"
#include "support/process.h"
#include "support/it_writer.h"
#include "support/tracker_writer.h"
#include "support/xm_writer.h"

namespace vuq {
namespace {

namespace fs = std::filesystem;

// Runs vuqplay with `arguments` in `directory`.
test::ProcessResult Vuqplay(std::vector<std::string> arguments, const fs::path& directory = {}) {
    test::ProcessOptions options;
    // The program's own path is the first argument, and the test's arguments follow it. A call
    // with no command word, such as a bare file name, can therefore be tested too.
    options.arguments = {(test::BinaryDir() / "vuqplay").string()};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    // SDL's dummy audio driver stands in for a sound device, so a run that gets as far as playing
    // neither needs one nor makes a noise.
    options.environment = {"SDL_AUDIODRIVER=dummy"};
    options.directory = directory;
    return test::RunProcess(options);
}

void WriteFile(const fs::path& path, const std::string& bytes) { test::WriteFileBytes(path, bytes); }
using test::FilesIn;

// One tick as the trace prints it. The members stand in the order of the printed columns, which
// ParseTrace relies on. The frame counts sample frames from the start of the render, so four times
// the frame is a byte offset into the 16-bit stereo data.
struct TraceLine {
    uint64_t frame;
    unsigned order, row, tick, speed, tempo, sync;
};

// Reads seven numbers at a time until one cannot be read, so a cut-off last line is dropped and an
// error text gives an empty list; callers check the size or an iterator before they use an entry.
// A trace with --channels cannot go through here: its fields hold colons, which would end the loop
// after the first line. Those tests split the lines themselves.
std::vector<TraceLine> ParseTrace(const std::string& text) {
    std::vector<TraceLine> lines;
    std::istringstream in(text);
    TraceLine t;
    while (in >> t.frame >> t.order >> t.row >> t.tick >> t.speed >> t.tempo >> t.sync) lines.push_back(t);
    return lines;
}

// The flag stays false and the data empty when the input is too short to hold a header.
struct Wav {
    bool headerRight = false;
    std::string data;
};

// Expects the plain 44-byte header with nothing between the format and the data: PCM, two
// channels, 16 bits, so 4 bytes a frame. One second at 44100 Hz is 176400 bytes of data, a file of
// 176444 bytes and a RIFF size of 176436. The data is handed back even when the header is wrong,
// so callers must check headerRight themselves.
Wav ParseWav(const std::string& bytes, uint32_t rate = 44100) {
    Wav wav;
    if (bytes.size() < 44) return wav;
    // Neither reader checks its bounds. The size test above covers them, as the last field read
    // ends at byte 44.
    auto u16 = [&](size_t at) { return ReadU16(reinterpret_cast<const uint8_t*>(bytes.data() + at)); };
    auto u32 = [&](size_t at) { return ReadU32(reinterpret_cast<const uint8_t*>(bytes.data() + at)); };
    wav.headerRight = bytes.compare(0, 4, "RIFF") == 0 && u32(4) == bytes.size() - 8 &&
                      bytes.compare(8, 8, "WAVEfmt ") == 0 && u32(16) == 16 && u16(20) == 1 && u16(22) == 2 &&
                      u32(24) == rate && u32(28) == rate * 4 && u16(32) == 4 && u16(34) == 16 &&
                      bytes.compare(36, 4, "data") == 0 && u32(40) == bytes.size() - 44;
    wav.data = bytes.substr(44);
    return wav;
}

// GoogleTest builds a new fixture for each test, so the files that one test writes into the
// directory are not there for the next.
class RenderTest : public ::testing::Test {
protected:
    // Renders to standard output and returns the samples without their header. The command goes in
    // front and the output option at the end, so the options may also hold a song's file name. The
    // checks are EXPECT because ASSERT cannot be used in a function that returns a value; after a
    // failure the test goes on with whatever data came. The header is checked against 44100 Hz, so
    // renders at other rates call Vuqplay directly.
    std::string Render(std::vector<std::string> options) {
        options.insert(options.begin(), "render");
        options.insert(options.end(), {"-o", "-"});
        test::ProcessResult result = Vuqplay(options, dir.Path());
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        Wav wav = ParseWav(result.output);
        EXPECT_TRUE(wav.headerRight);
        return wav.data;
    }
    test::TempDir dir;
};

TEST_F(RenderTest, IsTheSameFromRunToRunToAFileAndToStandardOutput) {
    for (const char* name : {"a.wav", "b.wav"}) ASSERT_EQ(Vuqplay({"render", "-o", name}, dir.Path()).exitCode, 0);
    // Without -o the built-in song goes to builtin.wav.
    ASSERT_EQ(Vuqplay({"render"}, dir.Path()).exitCode, 0);
    // The exact list also shows that the three renders left no other file behind.
    EXPECT_EQ(FilesIn(dir.Path()), (std::vector<std::string>{"a.wav", "b.wav", "builtin.wav"}));

    std::string a = test::ReadFileBytes(dir / "a.wav");
    EXPECT_TRUE(ParseWav(a).headerRight);
    EXPECT_EQ(a, test::ReadFileBytes(dir / "b.wav"));
    EXPECT_EQ(a, test::ReadFileBytes(dir / "builtin.wav"));
    // Render has already cut off its header, so the file's 44 header bytes must go before the two
    // can be compared.
    EXPECT_EQ(a.substr(44), Render({}));
}

TEST_F(RenderTest, EndsWhereTheSongStartsItsSecondPass) {
    // The built-in song plays orders 0 to 8 and goes on at order 1.
    std::vector<TraceLine> ticks = ParseTrace(Vuqplay({"trace", "--ticks", "20000"}).output);
    // Order 1 is also played early in the first pass, so the search goes to order 8 first and
    // looks for order 1 from there. If order 8 is missing, the second search starts at the end and
    // stays there, and the assertion below catches both cases.
    auto second = std::find_if(ticks.begin(), ticks.end(), [](const TraceLine& t) { return t.order == 8; });
    second = std::find_if(second, ticks.end(), [](const TraceLine& t) { return t.order == 1; });
    ASSERT_NE(second, ticks.end());
    EXPECT_EQ(second->row, 0u);
    // Frames count from 0, so the frame on which the second pass starts is the number of frames in
    // the first, at 4 bytes each.
    EXPECT_EQ(Render({}).size(), second->frame * 4);

    std::vector<TraceLine> firstPass = ParseTrace(Vuqplay({"trace"}).output);
    // Without --ticks the trace stops where the default render does. The index of the first tick
    // of the second pass equals the number of ticks before it: 16 + 8 x 64 = 528 rows of five
    // ticks, 2640 in all, well within the 20000 asked for above.
    EXPECT_EQ(firstPass.size(), size_t(second - ticks.begin()));
}

TEST_F(RenderTest, SecondsAmplificationAndStartOrder) {
    std::string whole = Render({});
    std::string two = Render({"--seconds", "2"});
    // Two seconds are 88200 frames or 352800 bytes. A length given in seconds cuts the render at
    // that frame and does not wait for a tick or row to end.
    EXPECT_EQ(two.size(), 2u * 44100 * 4);
    EXPECT_EQ(two, whole.substr(0, two.size()));
    EXPECT_EQ(Render({"--seconds", "0.5"}).size(), 22050u * 4);
    // Longer than the first pass: the song goes on at its restart order.
    EXPECT_GT(Render({"--seconds", "70"}).size(), whole.size());

    std::string silent = Render({"--seconds", "1", "--amplification", "0"});
    // Silence in signed 16-bit samples is all zero bytes, so the output is compared with a string
    // of zeros of its own length.
    EXPECT_EQ(silent, std::string(silent.size(), '\0'));
    // 64 is the default, so naming it must change nothing, while 32 must be heard.
    EXPECT_EQ(Render({"--seconds", "1", "--amplification", "64"}), whole.substr(0, 44100 * 4));
    EXPECT_NE(Render({"--seconds", "1", "--amplification", "32"}), whole.substr(0, 44100 * 4));

    // The trace shows that --start reaches order 1, row 0; the render after it shows that the same
    // option also changes the sound.
    std::vector<TraceLine> fromOne = ParseTrace(Vuqplay({"trace", "--start", "1", "--ticks", "1"}).output);
    ASSERT_EQ(fromOne.size(), 1u);
    EXPECT_EQ(fromOne[0].order, 1u);
    EXPECT_EQ(fromOne[0].row, 0u);
    EXPECT_NE(Render({"--start", "1", "--seconds", "1"}), whole.substr(0, 44100 * 4));
}

TEST_F(RenderTest, TraceShowsThePositionsOfTheConsolePlayer) {
    test::ProcessResult result = Vuqplay({"trace", "--ticks", "90"});
    ASSERT_EQ(result.exitCode, 0);
    std::vector<TraceLine> ticks = ParseTrace(result.output);
    // 90 ticks are 18 rows: the 16 rows of order 0 and the first two of order 1.
    ASSERT_EQ(ticks.size(), 90u);
    // Ticks of 110250 / 118 frames, the fraction carried.
    const uint64_t firstFrames[] = {0, 934, 1868, 2802, 3737, 4671};
    // A tick is about 934.32 frames. Three ticks end at 2802.97 and four at 3737.29, so the starts
    // 2802 and 3737 lie 935 apart where the others lie 934 apart. A tick length rounded once and
    // then added up would give 3736.
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(ticks[i].frame, firstFrames[i]);
    // Order 0 is the 16-row pattern; five ticks a row; then order 1.
    for (size_t i = 0; i < ticks.size(); ++i) {
        SCOPED_TRACE(i);
        // The row counted from the song's start. Tick 83 gives row 16, which is order 1, row 0,
        // tick 3. The remainder by 16 fits order 1 as well only because the trace ends at its
        // second row.
        unsigned row = unsigned(i / 5);
        EXPECT_EQ(ticks[i].order, row < 16 ? 0u : 1u);
        EXPECT_EQ(ticks[i].row, row % 16);
        EXPECT_EQ(ticks[i].tick, i % 5);
        EXPECT_EQ(ticks[i].speed, 5u);
        EXPECT_EQ(ticks[i].tempo, 118u);
        EXPECT_EQ(ticks[i].sync, 0u);
    }
}

TEST_F(RenderTest, ControlsMuteTurnDownSpeedUpAndNarrow) {
    const std::string whole = Render({"--seconds", "3"});
    // Turns the bytes into signed samples, left at the even places and right at the odd ones.
    auto samples = [](const std::string& data) {
        std::vector<int16_t> values(data.size() / 2);
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = int16_t(ReadU16(reinterpret_cast<const uint8_t*>(data.data()) + 2 * i));
        return values;
    };
    // The controls at their defaults change nothing.
    EXPECT_EQ(Render({"--seconds", "3", "--channel-volume", "1=64", "--tempo", "100", "--stereo", "100"}), whole);

    const std::string silent = Render({"--seconds", "3", "--mute", "1,2,3,4"});
    EXPECT_EQ(silent, std::string(silent.size(), '\0'));
    // Repeated --mute options add up, and a channel volume of 0 silences as a mute does. If the
    // second --mute replaced the first, channel 2 would still be heard.
    EXPECT_EQ(Render({"--seconds", "3", "--mute", "2", "--mute", "1,3", "--channel-volume", "4=0"}), silent);
    EXPECT_NE(Render({"--seconds", "3", "--mute", "4"}), whole);
    EXPECT_NE(Render({"--seconds", "3", "--channel-volume", "4=32"}), whole);

    const std::vector<int16_t> mono = samples(Render({"--seconds", "3", "--stereo", "0"}));
    // ASSERT stops at the first frame whose sides differ; EXPECT could report each of the 132300
    // frames.
    for (size_t i = 0; i < mono.size(); i += 2) ASSERT_EQ(mono[i], mono[i + 1]) << "frame " << i / 2;

    // Twice the tempo: half the first pass, within one tick.
    const double normal = double(Render({}).size()) / 4, fast = double(Render({"--tempo", "200"}).size()) / 4;
    // The end falls on a whole tick, so halving is not exact. 934 / 2 = 467 frames is about one
    // tick at twice the tempo.
    EXPECT_NEAR(fast, normal / 2, 934 / 2);
}

TEST_F(RenderTest, AnyRateHasTheSameSongInFramesOfThatRate) {
    const std::string whole = Render({});
    for (uint32_t rate : {8000u, 22050u, 48000u, 96000u}) {
        SCOPED_TRACE(rate);
        // Called directly because Render checks the header against 44100 Hz; ParseWav is given the
        // rate instead.
        test::ProcessResult result = Vuqplay({"render", "--rate", std::to_string(rate), "-o", "-"}, dir.Path());
        ASSERT_EQ(result.exitCode, 0) << result.errors;
        const Wav wav = ParseWav(result.output, rate);
        EXPECT_TRUE(wav.headerRight);
        // The same first pass in seconds, within one tick (2.5 s / 118).
        EXPECT_NEAR(double(wav.data.size()) / 4 / rate, double(whole.size()) / 4 / 44100, 2.5 / 118);
        const Wav two = ParseWav(Vuqplay({"render", "--rate", std::to_string(rate), "--seconds", "2", "-o", "-"},
                                         dir.Path()).output, rate);
        // Unlike the first pass, which ends on a tick, a length in seconds is exact at any of
        // these rates: at 22050 Hz two seconds are 44100 frames or 176400 bytes.
        EXPECT_EQ(two.data.size(), 2u * rate * 4);
    }
    // The default rate and a pitch of 0 cents, when named, must give the very bytes of a render
    // without them.
    EXPECT_EQ(Render({"--rate", "44100"}), whole);
    EXPECT_EQ(Render({"--pitch", "0"}), whole);
    EXPECT_NE(Render({"--seconds", "1", "--pitch", "1200"}), whole.substr(0, 44100 * 4));

    // The tracer counts frames of the rate: ticks of 48000 x 2.5 / 118 frames.
    std::vector<TraceLine> ticks = ParseTrace(Vuqplay({"trace", "--rate", "48000", "--ticks", "4"}).output);
    ASSERT_EQ(ticks.size(), 4u);
    // A tick is 1016.95 frames here. Two make 2033.90 and three 3050.85, and the fraction is cut
    // off only when the start is printed.
    const uint64_t frames[] = {0, 1016, 2033, 3050};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(ticks[i].frame, frames[i]);
}

TEST_F(RenderTest, TraceShowsEachChannel) {
    test::ProcessResult result = Vuqplay({"trace", "--channels", "--ticks", "40"});
    ASSERT_EQ(result.exitCode, 0);
    std::istringstream lines(result.output);
    std::string line;
    size_t count = 0, notes = 0;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string field;
        std::vector<std::string> all;
        while (fields >> field) all.push_back(field);
        // The seven columns of TraceLine come first, then one field for each of the song's four
        // channels.
        ASSERT_EQ(all.size(), 7u + 4) << line;
        for (size_t c = 7; c < all.size(); ++c) {
            unsigned note, instrument, sample, volume, panning, frame;
            // sscanf returns how many numbers it read, so a field with a part missing or not a
            // number gives fewer than 6.
            ASSERT_EQ(std::sscanf(all[c].c_str(), "%u:%u:%u:%u:%u:%u", &note, &instrument, &sample, &volume,
                                  &panning, &frame), 6) << all[c];
            // The last number is a frame of the song's past or present, so it cannot lie beyond
            // the frame that starts the line.
            EXPECT_LE(frame, std::stoull(all[0]));
            // A note of 0 stands for a channel without one. The 40 lines hold 160 fields, and more
            // than 40 of them must have a note, so on average more than one channel is in use.
            if (note != 0) ++notes;
        }
        ++count;
    }
    EXPECT_EQ(count, 40u);
    EXPECT_GT(notes, 40u);
}

// An IT song of 64 channels through every command: its notes on channels
// 40 and 64 show in the trace, and --mute reaches them.
TEST_F(RenderTest, WideItSongsTakeEveryCommand) {
    if (!VUQ_IT) GTEST_SKIP() << "the player is built without Impulse Tracker songs";
    test::ItSongFixture it = test::OneSampleItSong();
    // The loop spans the whole sample, so a note does not run out at the sample's end while the
    // trace and the one-second renders below look at it.
    it.samples[0].loopFlags = kItSampleLoop;
    it.samples[0].loopEnd = uint32_t(it.samples[0].values.size());
    it.patterns[0].rows = 2;
    // Each entry is a row, a channel counted from 0 and a note: 39 and 63 are channels 40 and 64
    // to the command line. The notes count from 0 here and from 1 in the trace, so 60 and 62 are
    // printed as 61 and 63.
    it.patterns[0].entries = {{0, 39, test::ItNote(60, 1)}, {1, 63, test::ItNote(62, 1)}};
    const std::vector<uint8_t> bytes = test::WriteIt(it);
    WriteFile(dir.Path() / "wide.it", std::string(bytes.begin(), bytes.end()));

    test::ProcessResult result = Vuqplay({"info", "wide.it"}, dir.Path());
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(result.errors, "");
    EXPECT_NE(result.output.find("sample mode, 64 channels,"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("patterns (wide rows: a channel byte in each entry):\n  0: 2 rows, 14 bytes\n"),
              std::string::npos)
        << result.output;

    result = Vuqplay({"trace", "--channels", "--ticks", "7", "wide.it"}, dir.Path());
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    std::istringstream lines(result.output);
    std::string line;
    // One line is one tick, so the counter tells on which side of row 1 the line lies.
    for (int tick = 0; std::getline(lines, line); ++tick) {
        std::istringstream fields(line);
        std::vector<std::string> all;
        for (std::string field; fields >> field;) all.push_back(field);
        ASSERT_EQ(all.size(), 7u + 64) << line;
        // Channel 40 plays from row 0 on, channel 64 from row 1 (tick 6) on.
        EXPECT_TRUE(all[7 + 39].starts_with("61:1:1:")) << line;
        // Comparing the two truth values checks both directions: the note must be missing up to
        // tick 5 and present from tick 6 on.
        EXPECT_EQ(all[7 + 63].starts_with("63:1:1:"), tick >= 6) << line;
        // The neighbouring channel must stay empty, which would catch a channel number that is off
        // by one.
        EXPECT_TRUE(all[7 + 38].starts_with("0:0:0:")) << line;
    }

    const std::string whole = Render({"wide.it", "--seconds", "1"});
    // Channels 1 and 2 hold no notes, so muting them changes nothing. Muting 40 and 64 leaves
    // silence, which shows that the two notes are all that sounds.
    EXPECT_EQ(Render({"wide.it", "--seconds", "1", "--mute", "1,2"}), whole);
    const std::string silent = Render({"wide.it", "--seconds", "1", "--mute", "40,64"});
    EXPECT_EQ(silent, std::string(silent.size(), '\0'));
    // The note on channel 64 starts with row 1, well inside the one second rendered, so its
    // absence must show.
    EXPECT_NE(Render({"wide.it", "--seconds", "1", "--mute", "64"}), whole);
    EXPECT_NE(Render({"wide.it", "--seconds", "1", "--channel-volume", "40=10"}), whole);

    ASSERT_EQ(Vuqplay({"convert", "wide.it", "wide.vuq"}, dir.Path()).exitCode, 0);
    EXPECT_EQ(Vuqplay({"trace", "--channels", "wide.vuq"}, dir.Path()).output,
              Vuqplay({"trace", "--channels", "wide.it"}, dir.Path()).output);
    result = Vuqplay({"convert", "wide.it", "wide.c", "--symbol", "wide_song"}, dir.Path());
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_TRUE(fs::exists(dir.Path() / "wide.c"));
}

TEST(CommandLineErrors, ControlValuesOutOfRangeGiveOneLineNamingTheOption) {
    // The channels a song may have: 64 with IT songs in the build, else 32.
    const std::string most = std::to_string(kMaxPlayChannels);
    const std::string range = "from 1 to " + most;
    // Each case pairs the arguments with the start of the expected message. A channel can be
    // refused twice over: against the most that the build plays, and then against the song's own
    // count. Here that is the built-in song with four channels, so 5 and the build's highest
    // number pass the first check and fail the second.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"render", "--mute", "0"}, "--mute takes channels " + range},
        {{"render", "--mute", std::to_string(kMaxPlayChannels + 1)}, "--mute takes channels " + range},
        {{"render", "--mute", "2,"}, "--mute takes channels " + range},
        {{"render", "--mute", "5"}, "--mute takes channels from 1 to 4, the song's channels"},
        {{"render", "--mute", most}, "--mute takes channels from 1 to 4, the song's channels"},
        {{"render", "--mute"}, "--mute takes channels"},
        {{"render", "--channel-volume", "3"}, "--channel-volume takes a channel " + range + " and a volume from 0 to 64"},
        {{"render", "--channel-volume", "3=65"}, "--channel-volume takes a channel " + range + " and a volume"},
        {{"render", "--channel-volume", "9=10"}, "--channel-volume takes a channel from 1 to 4, the song's channels"},
        {{"render", "--tempo", "24"}, "--tempo takes a percent from 25 to 400"},
        {{"render", "--tempo", "401"}, "--tempo takes a percent from 25 to 400"},
        {{"render", "--tempo", "fast"}, "--tempo takes a percent from 25 to 400"},
        {{"render", "--stereo", "201"}, "--stereo takes a percent from 0 to 200"},
        {{"render", "--rate", "7999"}, "--rate takes a rate from 8000 to 192000 Hz"},
        {{"render", "--rate", "192001"}, "--rate takes a rate from 8000 to 192000 Hz"},
        {{"render", "--rate", "48k"}, "--rate takes a rate from 8000 to 192000 Hz"},
        {{"trace", "--rate", "0"}, "--rate takes a rate from 8000 to 192000 Hz"},
        {{"render", "--pitch", "2401"}, "--pitch takes cents from -2400 to 2400"},
        {{"render", "--pitch", "-2401"}, "--pitch takes cents from -2400 to 2400"},
        {{"render", "--pitch", "+-3"}, "--pitch takes cents from -2400 to 2400"},
        {{"render", "--stereo", "-1"}, "--stereo takes a percent from 0 to 200"},
    };
    for (const auto& [arguments, message] : cases) {
        // An option that comes without its value leaves only two arguments, so the third is read
        // only if it is there.
        SCOPED_TRACE(arguments[1] + " " + (arguments.size() > 2 ? arguments[2] : ""));
        test::TempDir dir;
        std::vector<std::string> withOutput = arguments;
        // An output file is named so that a render which creates it before checking its options
        // would show up in the directory listing below. It goes right after the command, which
        // leaves a missing value at the end of the line missing.
        if (arguments[0] == "render") withOutput.insert(withOutput.begin() + 1, {"-o", "out.wav"});
        test::ProcessResult result = Vuqplay(withOutput, dir.Path());
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.output, "");
        EXPECT_TRUE(result.errors.starts_with("vuqplay: " + message)) << result.errors;
        // Exactly one line means that the usage text does not follow, unlike the errors in
        // WrongUsageGivesStatusOneAndTheUsage.
        EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
        EXPECT_TRUE(FilesIn(dir.Path()).empty());
    }
}

TEST_F(RenderTest, FilesAreToldApartByTheirFirstBytes) {
    // An image under an XM name and an XM song under an image name.
    WriteFile(dir / "builtin.xm", std::string(reinterpret_cast<const char*>(BuiltinSong), BuiltinSongSize));
    test::XmSongFixture xm;
    // Three rows: a note with its instrument and volume, an empty row, and 97, which is the
    // key-off in an XM song.
    xm.patterns[0].cells = {{{49, 1, 0x40}}, {}, {{97}}};
    test::XmSampleFixture wave;
    wave.values = {0, 40, 80, 40, 0, -40, -80, -40};
    wave.loopType = 1;
    wave.loopLength = 8;
    xm.instruments.push_back(test::SimpleInstrument(wave));
    std::vector<uint8_t> xmBytes = test::WriteXm(xm);
    WriteFile(dir / "tune.vuq", std::string(xmBytes.begin(), xmBytes.end()));

    EXPECT_EQ(Vuqplay({"trace", "builtin.xm"}, dir.Path()).output, Vuqplay({"trace"}).output);
    ASSERT_EQ(Vuqplay({"render", "builtin.xm"}, dir.Path()).exitCode, 0);
    EXPECT_EQ(test::ReadFileBytes(dir / "builtin.wav").substr(44), Render({}));

    test::ProcessResult converted = Vuqplay({"convert", "tune.vuq", "tune-image.vuq"}, dir.Path());
    ASSERT_EQ(converted.exitCode, 0) << converted.errors;
    test::ProcessResult direct = Vuqplay({"trace", "tune.vuq"}, dir.Path());
    EXPECT_EQ(direct.exitCode, 0);
    // Two empty outputs would also be equal, so the comparison below means something only once
    // this holds.
    EXPECT_FALSE(direct.output.empty());
    EXPECT_EQ(direct.output, Vuqplay({"trace", "tune-image.vuq"}, dir.Path()).output);
    EXPECT_EQ(Vuqplay({"render", "-o", "-", "tune.vuq"}, dir.Path()).output,
              Vuqplay({"render", "-o", "-", "tune-image.vuq"}, dir.Path()).output);

    // The image asks for the tracker's rules unless --plain leaves them out.
    ASSERT_EQ(Vuqplay({"convert", "--plain", "tune.vuq", "plain.vuq"}, dir.Path()).exitCode, 0);
    const std::string rules = "the tracker's playing rules";
    EXPECT_NE(Vuqplay({"info", "tune-image.vuq"}, dir.Path()).output.find(rules), std::string::npos);
    EXPECT_EQ(Vuqplay({"info", "plain.vuq"}, dir.Path()).output.find(rules), std::string::npos);
}

TEST(InfoCommand, DescribesHeaderOrdersPatternsAndInstruments) {
    test::ProcessResult result = Vuqplay({"info"});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    // The parts are looked for one by one, so the text between them is free to change. The order
    // list shows why the song opens with 16 rows: order 0 plays pattern 7, the short one, and the
    // restart at order 1 leaves it out of later passes.
    for (const char* part : {"channels 4, patterns 8, instruments 6", "speed 5, tempo 118", "linear frequencies",
                             "delta-coded samples", "orders 9, restart at 1: 7 0 1 0 2 3 4 5 6\n", "  7: 16 rows, ",
                             "  0: 64 rows, ", "  6: 1 sample", "volume envelope:", "panning envelope:",
                             "sample 0: "})
        EXPECT_NE(result.output.find(part), std::string::npos) << part;
}

// An image for the tracker's rules keeps a switched-off envelope's points
// and says that it is off; the plain image has no such envelope.
TEST(InfoCommand, NamesASwitchedOffEnvelope) {
    test::TempDir dir;
    test::XmSampleFixture sample;
    sample.values.assign(32, 40);
    test::XmSongFixture xm;
    xm.instruments = {test::SimpleInstrument(sample)};
    // Only the points are set and the envelope is not switched on, which is the case under test.
    // The image with the tracker's rules lists them, and the plain one reports a constant 32.
    xm.instruments[0].panningEnvelope.points = {{0, 0}, {8, 64}};
    std::vector<uint8_t> bytes = test::WriteXm(xm);
    WriteFile(dir / "off.xm", std::string(bytes.begin(), bytes.end()));
    ASSERT_EQ(Vuqplay({"convert", "off.xm", "off.vuq"}, dir.Path()).exitCode, 0);
    ASSERT_EQ(Vuqplay({"convert", "--plain", "off.xm", "plain.vuq"}, dir.Path()).exitCode, 0);
    EXPECT_NE(Vuqplay({"info", "off.vuq"}, dir.Path()).output.find("panning envelope: 0:0 8:64, switched off\n"),
              std::string::npos);
    EXPECT_NE(Vuqplay({"info", "plain.vuq"}, dir.Path()).output.find("panning envelope: constant 32 (none)\n"),
              std::string::npos);
}

// MOD, S3M and IT songs are told apart by their content, whatever their names.
TEST(InfoCommand, NamesTheFormatOfTrackerSongs) {
    test::TempDir dir;
    test::ModSongFixture mod;
    mod.samples.push_back({"bass", test::ModSquare(32)});
    mod.patterns[0] = {{{428, 1}}};
    std::vector<uint8_t> modBytes = test::WriteMod(mod);
    // The names are wrong on purpose here and below: a MOD song is called .xm, an S3M song .mod
    // and an IT song .s3m, so a choice by extension would fail.
    WriteFile(dir / "tune.xm", std::string(modBytes.begin(), modBytes.end()));
    test::S3mSongFixture s3m;
    s3m.instruments.resize(2);
    s3m.instruments[0].values.assign(16, 50);
    // Type 0 is an empty instrument slot, so info counts one sample although there are two
    // instruments.
    s3m.instruments[1].type = 0;
    // 254 is a marker that is skipped and 255 ends the list, which leaves the 2 orders that info
    // reports.
    s3m.orders = {0, 254, 0, 255};
    std::vector<uint8_t> s3mBytes = test::WriteS3m(s3m);
    WriteFile(dir / "tune.mod", std::string(s3mBytes.begin(), s3mBytes.end()));
    // The same song is written again with its first instrument marked as packed, for the refusal
    // below; tune.mod already has its bytes and is not affected.
    s3m.instruments[0].pack = 1;
    s3mBytes = test::WriteS3m(s3m);
    WriteFile(dir / "packed.s3m", std::string(s3mBytes.begin(), s3mBytes.end()));

    test::ProcessResult result = Vuqplay({"info", "tune.xm"}, dir.Path());
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_TRUE(result.output.starts_with(
        "tune.xm: MOD song, tag \"M.K.\", 4 channels, 1 orders, 1 patterns, 1 samples\n"))
        << result.output;
    EXPECT_NE(result.output.find("notes keep the channel's panning"), std::string::npos);
    result = Vuqplay({"info", "tune.mod"}, dir.Path());
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_TRUE(result.output.starts_with(
        "tune.mod: S3M song, saved by Scream Tracker 3.20, 8 channels, 2 orders, 1 patterns, 1 samples\n"))
        << result.output;
    for (const char* command : {"info", "trace", "render"}) {
        result = Vuqplay({command, "packed.s3m"}, dir.Path());
        EXPECT_EQ(result.exitCode, 2);
        // The whole text is compared, so the three commands must give the same single line with
        // nothing before or after it.
        EXPECT_EQ(result.errors, "vuqplay: packed.s3m: instrument 1: packed sample data (pack 1) is not supported\n");
    }
    result = Vuqplay({"convert", "tune.xm", "tune.vuq"}, dir.Path());
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(Vuqplay({"trace", "tune.vuq"}, dir.Path()).output, Vuqplay({"trace", "tune.xm"}, dir.Path()).output);
    EXPECT_NE(Vuqplay({"info", "tune.vuq"}, dir.Path()).output.find("the tracker's playing rules"), std::string::npos);
    ASSERT_EQ(Vuqplay({"convert", "--plain", "tune.mod", "plain.vuq"}, dir.Path()).exitCode, 0);
    EXPECT_EQ(Vuqplay({"info", "plain.vuq"}, dir.Path()).output.find("the tracker's playing rules"), std::string::npos);

    test::ItSongFixture it;
    // The flag is added to those that the fixture already sets, so they stay in force.
    it.flags |= kItInstrumentMode;
    it.instruments.resize(1);
    it.samples.resize(1);
    it.samples[0].values.assign(16, 40);
    it.samples[0].c5Speed = 22050;
    // The only note lies on channel 2 counted from 0, and info reports 3 channels: the count
    // reaches up to the highest channel used.
    it.patterns[0].entries = {{0, 2, test::ItNote(60, 1)}};
    std::vector<uint8_t> itBytes = test::WriteIt(it);
    WriteFile(dir / "tune.s3m", std::string(itBytes.begin(), itBytes.end()));
    result = Vuqplay({"info", "tune.s3m"}, dir.Path());
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_TRUE(result.output.starts_with("tune.s3m: IT song, saved by Impulse Tracker 2.14, instrument mode, "
                                          "3 channels, 1 orders, 1 patterns, 1 instruments, 1 samples\n"))
        << result.output;
    EXPECT_NE(result.output.find(", IT's playing rules\n"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("IT instrument mode, stereo, global volume 128, mix volume 48, separation 128, "
                                 "background voices 32\n"),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("      sample 0: 8-bit, 16 values, no loop, volume 64, global volume 64, C-5 at "
                                 "22050 Hz, data 0; keys C-0..B-9\n"),
              std::string::npos)
        << result.output;
    ASSERT_EQ(Vuqplay({"convert", "tune.s3m", "it.vuq"}, dir.Path()).exitCode, 0);
    EXPECT_EQ(Vuqplay({"info", "it.vuq"}, dir.Path()).exitCode, 0);
    WriteFile(dir / "noise.bin", "no song at all, just words");
    result = Vuqplay({"convert", "noise.bin", "out.vuq"}, dir.Path());
    // The two refusals differ in wording: convert names the tracker formats, while info names a
    // module image as well.
    EXPECT_EQ(result.errors, "vuqplay: noise.bin: not an XM, MOD, S3M or IT song\n");
    result = Vuqplay({"info", "noise.bin"}, dir.Path());
    EXPECT_EQ(result.errors, "vuqplay: noise.bin: neither a module image nor an XM, MOD, S3M or IT song\n");
}

TEST(ConvertCommand, ConvertsACorpusSongThatThenPlays) {
    auto corpus = test::CorpusDir();
    if (!corpus) GTEST_SKIP() << "no song corpus beside the checkout";
    fs::path smallest;
    for (const auto& entry : fs::directory_iterator(*corpus))
        if (entry.path().extension() == ".xm" && (smallest.empty() || entry.file_size() < fs::file_size(smallest)))
            smallest = entry.path();
    if (smallest.empty()) GTEST_SKIP() << "no XM song in the corpus at " << corpus->string();
    test::TempDir dir;
    test::ProcessResult result = Vuqplay({"convert", smallest.string(), "song.vuq"}, dir.Path());
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    std::istringstream warnings(result.errors);
    // Warnings are allowed, as a song may use something that does not convert. Each line must then
    // carry the program's name, the file and the word warning, so a stray message still fails.
    for (std::string line; std::getline(warnings, line);)
        EXPECT_TRUE(line.starts_with("vuqplay: " + smallest.string() + ": warning: ")) << line;
    // The image must be the only file in the directory, with nothing temporary left beside it.
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"song.vuq"});
    EXPECT_EQ(Vuqplay({"info", "song.vuq"}, dir.Path()).exitCode, 0);
    EXPECT_EQ(Vuqplay({"trace", "--ticks", "50", "song.vuq"}, dir.Path()).output,
              Vuqplay({"trace", "--ticks", "50", smallest.string()}, dir.Path()).output);
}

// Files that cannot be had: one line naming the file, exit status 2, and no
// file left behind.
TEST(CommandLineErrors, RefusedFilesGiveOneLineAndLeaveNothing) {
    struct Case {
        std::vector<std::string> arguments;
        const char* named;  // the file the message names
    };
    // The cases cover inputs that are missing, unrecognised, cut short or broken, and outputs that
    // cannot be written: a directory that does not exist, a name that is a directory, and an
    // output that is the input itself. The first entry and the lone short.vuq have no command
    // word.
    const Case cases[] = {
        {{"missing.vuq"}, "missing.vuq"},
        {{"render", "missing.vuq"}, "missing.vuq"},
        {{"render", "-o", "out.wav", "garbage.bin"}, "garbage.bin"},
        {{"render", "-o", "out.wav", "short.vuq"}, "short.vuq"},
        {{"render", "-o", "-", "bad.xm"}, "bad.xm"},
        {{"trace", "short.vuq"}, "short.vuq"},
        {{"info", "garbage.bin"}, "garbage.bin"},
        {{"short.vuq"}, "short.vuq"},
        {{"convert", "missing.xm", "out.vuq"}, "missing.xm"},
        {{"convert", "garbage.bin", "out.vuq"}, "garbage.bin"},
        {{"convert", "bad.xm", "out.vuq"}, "bad.xm"},
        {{"render", "-o", "nowhere/out.wav"}, "nowhere/out.wav"},
        {{"render", "-o", "adirectory"}, "adirectory"},
        {{"render", "-o", "garbage.bin", "garbage.bin"}, "garbage.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        // Each case gets its own directory, so a file left by one cannot hide or cause a failure
        // in another.
        test::TempDir dir;
        WriteFile(dir / "garbage.bin", "this is no song at all");
        // The length 8 is needed because the text holds zero bytes; without it the string would
        // end after "VUQ".
        WriteFile(dir / "short.vuq", std::string("VUQ\0\x09\0\0\0", 8));
        // This starts as an XM song does and then turns to nonsense, so it gets past the test of
        // the first bytes and has to be refused later.
        WriteFile(dir / "bad.xm", "Extended Module: broken" + std::string(40, '\x01'));
        fs::create_directory(dir / "adirectory");
        // Taken after the files above are written, so the comparison below shows only what the
        // program itself added or removed.
        std::vector<std::string> before = FilesIn(dir.Path());

        test::ProcessResult result = Vuqplay(c.arguments, dir.Path());
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.output, "");
        EXPECT_TRUE(result.errors.starts_with("vuqplay: " + std::string(c.named) + ": ")) << result.errors;
        EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
        EXPECT_EQ(FilesIn(dir.Path()), before);
        // Looks inside the directory too, where a partly written file could lie without changing
        // the list of names around it.
        EXPECT_TRUE(fs::is_empty(dir / "adirectory"));
    }
}

TEST(CommandLineErrors, WrongUsageGivesStatusOneAndTheUsage) {
    // Several cases name files that do not exist. They must still end with status 1 and not the 2
    // of a missing file, so the arguments have to be checked before a file is opened. The start
    // order 256 is one more than a byte holds.
    const std::vector<std::string> cases[] = {
        {"--bogus"},
        {"a.vuq", "b.vuq"},
        {"render", "--seconds", "0"},
        {"render", "--seconds", "many"},
        {"render", "--seconds"},
        {"render", "--start", "256"},
        {"render", "--amplification", "300"},
        {"render", "-o"},
        {"render", "a.vuq", "b.vuq"},
        {"trace", "--ticks", "-1"},
        {"trace", "--frobnicate"},
        {"info", "a.vuq", "b.vuq"},
        {"convert", "only.xm"},
        {"convert", "a.xm", "b.vuq", "c.vuq"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments.back());
        test::ProcessResult result = Vuqplay(arguments);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.output, "");
        // The line break before the word means that a line with the error itself comes first.
        EXPECT_NE(result.errors.find("\nusage: vuqplay"), std::string::npos) << result.errors;
    }
}

TEST(CommandLineHelp, EveryCommandExplainsItself) {
    // The last case puts --help after another option: help must still win, and nothing is
    // rendered.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"--help"}, "usage: vuqplay [FILE]\n"},
        {{"-h"}, "usage: vuqplay [FILE]\n"},
        {{"render", "--help"}, "usage: vuqplay render ["},
        {{"trace", "--help"}, "usage: vuqplay trace ["},
        {{"info", "--help"}, "usage: vuqplay info ["},
        {{"convert", "--help"}, "usage: vuqplay convert [--plain] IN OUT.vuq\n"},
        {{"render", "--seconds", "2", "--help"}, "usage: vuqplay render ["},
    };
    for (const auto& [arguments, start] : cases) {
        SCOPED_TRACE(start);
        test::ProcessResult result = Vuqplay(arguments);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_TRUE(result.output.starts_with(start)) << result.output;
        // More than three lines are asked for, so a bare usage line would not be enough of an
        // explanation.
        EXPECT_GT(std::count(result.output.begin(), result.output.end(), '\n'), 3);
        EXPECT_EQ(result.errors, "");
    }
    test::ProcessResult version = Vuqplay({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.output.starts_with("vuqplay ") && version.output.ends_with("\n")) << version.output;
    // "vuqplay " is 8 characters long, so index 8 is the first character of the version. The cast
    // is needed because isdigit is not defined for a negative char.
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(version.output[8]))) << version.output;
}

}  // namespace
}  // namespace vuq
