// The built-in song through a real sound stack: what the device is handed
// must be, sample for sample, what the offline renderer writes.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include "module/image_format.h"
#include "support/paths.h"
#include "support/process.h"

namespace vuq {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr size_t kSamplesPerSecond = 2 * 44100;
constexpr auto kPlayTime = 5s;

std::string Vuqplay() { return (test::BinaryDir() / "vuqplay").string(); }

std::vector<int16_t> Samples(const std::string& bytes) {
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(ReadU16(reinterpret_cast<const uint8_t*>(bytes.data()) + 2 * i));
    return samples;
}

std::vector<int16_t> OfflineRender() {
    test::ProcessOptions options;
    options.arguments = {Vuqplay(), "render", "-o", "-"};
    test::ProcessResult result = test::RunProcess(options);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    return result.output.size() > 44 ? Samples(result.output.substr(44)) : std::vector<int16_t>{};
}

// Plays the built-in song for kPlayTime with the given command and
// environment, then presses a key.
void PlayBuiltinSong(const std::vector<std::string>& command, const std::vector<std::string>& environment) {
    test::ProcessOptions options;
    options.arguments = command;
    options.environment = environment;
    options.pipeInput = true;
    options.pipeOutput = false;
    test::ChildProcess player(options);
    std::this_thread::sleep_for(kPlayTime);
    EXPECT_TRUE(player.WriteInput("x"));
    test::ProcessResult result = player.Finish(20s);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
}

std::string FindProgram(const std::string& name) {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        fs::path path = fs::path(dir) / name;
        if (access(path.c_str(), X_OK) == 0) return path.string();
    }
    return {};
}

size_t FirstSound(const std::vector<int16_t>& samples) {
    size_t i = 0;
    while (i < samples.size() && samples[i] == 0) ++i;
    return i;
}

// After the leading silence the recording is the offline render, for at
// least `seconds`, until the stop, after which only silence comes.
void ExpectRenderAfterSilence(const std::vector<int16_t>& recorded, const std::vector<int16_t>& render,
                              double seconds) {
    size_t soundAt = FirstSound(recorded), renderSoundAt = FirstSound(render);
    ASSERT_LT(soundAt, recorded.size()) << "nothing but silence was recorded";
    ASSERT_GE(soundAt, renderSoundAt);
    ASSERT_EQ((soundAt - renderSoundAt) % 2, 0u) << "left and right changed places";
    size_t offset = soundAt - renderSoundAt;
    size_t matched = 0;
    while (offset + matched < recorded.size() && matched < render.size() &&
           recorded[offset + matched] == render[matched])
        ++matched;
    EXPECT_GE(matched, size_t(seconds * kSamplesPerSecond))
        << "first difference at frame " << matched / 2 << " of the song (" << double(matched) / kSamplesPerSecond
        << " s): recorded " << (offset + matched < recorded.size() ? recorded[offset + matched] : 0) << ", rendered "
        << (matched < render.size() ? render[matched] : 0);
    size_t stray = offset + matched;
    while (stray < recorded.size() && recorded[stray] == 0) ++stray;
    EXPECT_EQ(stray, recorded.size()) << "sound that is not the song's at recorded sample " << stray << " ("
                                      << double(stray) / kSamplesPerSecond << " s)";
}

class SoundEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        render = OfflineRender();
        ASSERT_GT(render.size(), 10 * kSamplesPerSecond);
    }
    test::TempDir dir;
    std::vector<int16_t> render;
};

TEST_F(SoundEndToEnd, DiskDriverFileIsTheOfflineRender) {
    fs::path file = dir / "sound.raw";
    PlayBuiltinSong({Vuqplay()}, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + file.string()});
    ExpectRenderAfterSilence(Samples(test::ReadFileBytes(file)), render, 3);
}

// A private PulseAudio server with a null sink, and a recorder on its
// monitor: its own runtime directory, home and socket, so that no other
// server is ever touched. Both are killed by their pids when the test ends,
// however it ends. The server can be made to crash and be started again,
// on the same socket, with a new recording.
class PulseRecording {
public:
    explicit PulseRecording(const fs::path& dir) : dir_(dir) {}

    // False (with the reason in skipReason) when the programs are missing.
    bool Start() {
        pulseaudio_ = FindProgram("pulseaudio");
        parec_ = FindProgram("parec");
        pactl_ = FindProgram("pactl");
        if (pulseaudio_.empty() || parec_.empty() || pactl_.empty()) {
            skipReason = "pulseaudio, parec and pactl (packages pulseaudio, pulseaudio-utils) are not installed";
            return false;
        }
        fs::create_directory(dir_ / "home");
        fs::create_directory(dir_ / "run");
        chmod((dir_ / "run").c_str(), 0700);
        environment = {"HOME=" + (dir_ / "home").string(),       "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
                       "PULSE_RUNTIME_PATH=" + (dir_ / "run").string(), "PULSE_SERVER=unix:" + Socket(),
                       "DBUS_SESSION_BUS_ADDRESS=",                "PULSE_SINK=vuqtest"};
        return StartServerAndRecorder();
    }

    // Ends the server as a crash would, with SIGKILL; its recorder goes with it.
    void Crash() {
        server_->Signal(SIGKILL);
        server_->Finish(5s);
        recorder_->Signal(SIGTERM);
        recorder_->Finish(5s);
        server_.reset();
        recorder_.reset();
    }

    // The server once more, on the same socket, recording anew.
    bool Restart() {
        ++recordings_;
        return StartServerAndRecorder();
    }

    // When the latest recording began.
    std::chrono::steady_clock::time_point recordingStarted;

    // Stops recording and the server; the samples of the latest recording.
    std::vector<int16_t> Finish() {
        std::this_thread::sleep_for(500ms);
        recorder_->Signal(SIGTERM);
        recorder_->Finish(5s);
        server_->Signal(SIGTERM);
        server_->Finish(5s);
        return Recording(recordings_);
    }

    // The samples of a recording, counted from 0.
    std::vector<int16_t> Recording(int number) const { return Samples(test::ReadFileBytes(RecordingFile(number))); }

    std::vector<std::string> environment;
    std::string skipReason;

private:
    std::string Socket() const { return (dir_ / "native").string(); }
    fs::path RecordingFile(int number) const {
        return dir_ / (number == 0 ? std::string("monitor.raw") : "monitor" + std::to_string(number) + ".raw");
    }

    bool StartServerAndRecorder() {
        test::ProcessOptions serverOptions;
        serverOptions.arguments = {pulseaudio_, "-n", "--daemonize=no", "--system=no", "--exit-idle-time=-1",
                                   "--use-pid-file=no", "--disallow-exit", "--realtime=no", "--high-priority=no",
                                   "--log-target=stderr",
                                   "-L", "module-null-sink sink_name=vuqtest rate=44100 format=s16le channels=2 norewinds=1",
                                   "-L", "module-native-protocol-unix socket=" + Socket() + " auth-anonymous=1"};
        serverOptions.environment = environment;
        serverOptions.pipeOutput = serverOptions.pipeErrors = false;
        server_.emplace(serverOptions);

        // A crashed server leaves its socket behind: only an answer tells.
        test::ProcessOptions probe;
        probe.arguments = {pactl_, "info"};
        probe.environment = environment;
        bool ready = false;
        for (int i = 0; i < 100 && !ready; ++i) {
            std::this_thread::sleep_for(100ms);
            ready = fs::exists(Socket()) && test::RunProcess(probe).exitCode == 0;
        }
        EXPECT_TRUE(ready) << "the private PulseAudio server did not come up";
        if (!ready) return false;

        test::ProcessOptions recorderOptions;
        recorderOptions.arguments = {parec_,         "--server=unix:" + Socket(), "--device=vuqtest.monitor",
                                     "--format=s16le", "--rate=44100", "--channels=2", "--raw"};
        recorderOptions.environment = environment;
        recorderOptions.pipeOutput = false;
        recorderOptions.outputFile = RecordingFile(recordings_);
        recordingStarted = std::chrono::steady_clock::now();
        recorder_.emplace(recorderOptions);
        std::this_thread::sleep_for(500ms);
        return true;
    }

    fs::path dir_;
    std::string pulseaudio_, parec_, pactl_;
    int recordings_ = 0;
    std::optional<test::ChildProcess> server_, recorder_;
};

TEST_F(SoundEndToEnd, PulseAudioNullSinkRecordsTheOfflineRender) {
    PulseRecording pulse(dir.Path());
    if (!pulse.Start()) {
        if (!pulse.skipReason.empty()) GTEST_SKIP() << pulse.skipReason;
        return;
    }
    std::vector<std::string> playerEnvironment = pulse.environment;
    playerEnvironment.push_back("SDL_AUDIODRIVER=pulseaudio");
    PlayBuiltinSong({Vuqplay()}, playerEnvironment);
    ExpectRenderAfterSilence(pulse.Finish(), render, 3);
}

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The console player's output as it comes: each position shown, with the
// time it first showed, and the lines on standard error.
class ConsoleWatch {
public:
    explicit ConsoleWatch(test::ChildProcess& child) : child_(child) {}

    struct Shown {
        Clock::time_point at;
        unsigned position;
    };

    // Reads what comes for `time`, or until `enough` holds.
    template <typename Enough>
    void Read(std::chrono::milliseconds time, Enough enough) {
        const auto deadline = Clock::now() + time;
        while (!enough() && !Ended() && Clock::now() < deadline) {
            pollfd fds[2] = {{outputEnded_ ? -1 : child_.OutputFd(), POLLIN, 0},
                             {errorsEnded_ ? -1 : child_.ErrorsFd(), POLLIN, 0}};
            if (poll(fds, 2, 20) <= 0) continue;
            char buffer[65536];
            for (int i = 0; i < 2; ++i) {
                if (fds[i].revents == 0) continue;
                const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
                if (got <= 0) {
                    (i == 0 ? outputEnded_ : errorsEnded_) = true;
                } else if (i == 1) {
                    errors.append(buffer, size_t(got));
                    errorsAt_.push_back({Clock::now(), errors.size()});
                } else {
                    Feed(std::string_view(buffer, size_t(got)));
                }
            }
        }
    }
    void Read(std::chrono::milliseconds time) {
        Read(time, [] { return false; });
    }
    bool Ended() const { return outputEnded_ && errorsEnded_; }

    // When standard error first held `text`; the end of time when never.
    Clock::time_point WhenSaid(const std::string& text) const {
        const size_t end = errors.find(text);
        if (end == std::string::npos) return Clock::time_point::max();
        for (const auto& [at, size] : errorsAt_)
            if (size >= end + text.size()) return at;
        return Clock::time_point::max();
    }

    // The first position shown after `at`, and when.
    const Shown* FirstAfter(Clock::time_point at) const {
        for (const Shown& shown : positions)
            if (shown.at > at) return &shown;
        return nullptr;
    }

    std::vector<Shown> positions;
    std::string errors;
    std::string tail;  // the end of standard output

private:
    void Feed(std::string_view text) {
        tail.append(text);
        if (tail.size() > 256) tail.erase(0, tail.size() - 256);
        for (char c : text) {
            if (c != '\r' && c != '\n') {
                line_ += c;
                continue;
            }
            if (line_.size() == 6 && line_.starts_with("0x")) {
                const auto value = unsigned(std::stoul(line_.substr(2), nullptr, 16));
                if (positions.empty() || positions.back().position != value) positions.push_back({Clock::now(), value});
            }
            line_.clear();
        }
    }

    test::ChildProcess& child_;
    bool outputEnded_ = false, errorsEnded_ = false;
    std::string line_;
    std::vector<std::pair<Clock::time_point, size_t>> errorsAt_;  // when standard error had grown to a size
};

// The song frame at which each position of the built-in song's first pass
// begins, from the offline trace.
std::map<unsigned, uint32_t> RowFrames() {
    test::ProcessOptions options;
    options.arguments = {Vuqplay(), "trace"};
    test::ProcessResult result = test::RunProcess(options);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    std::map<unsigned, uint32_t> frames;
    std::istringstream lines(result.output);
    uint32_t frame, order, row, tick, speed, tempo, sync;
    while (lines >> frame >> order >> row >> tick >> speed >> tempo >> sync)
        frames.emplace((order & 0xFF) << 8 | (row & 0xFF), frame);
    return frames;
}

// Where in the render the recording's sound lies: the render's sample that
// the recording's sample `at` is, found by the 4096 samples from there on;
// npos when they are nowhere in the render.
size_t FindInRender(const std::vector<int16_t>& recorded, size_t at, const std::vector<int16_t>& render) {
    const size_t window = std::min<size_t>(4096, recorded.size() - at);
    for (size_t j = at % 2; j + window <= render.size(); j += 2)
        if (std::equal(recorded.begin() + ptrdiff_t(at), recorded.begin() + ptrdiff_t(at + window),
                       render.begin() + ptrdiff_t(j)))
            return j;
    return std::string::npos;
}

// The console player (`command`, with `environment` on top of the sound
// server's) through a sound server that crashes two and a half seconds into
// the song and is started again two seconds later: the song moves on
// through the silence at its own pace, the player says that the device went
// and that it came back, and what it plays after the return is the offline
// render from where the song had come to, sample for sample.
void PlayThroughASoundServerCrash(const fs::path& dir, const std::vector<int16_t>& render,
                                  const std::vector<std::string>& command,
                                  const std::vector<std::string>& environment) {
    PulseRecording pulse(dir);
    if (!pulse.Start()) {
        if (!pulse.skipReason.empty()) GTEST_SKIP() << pulse.skipReason;
        return;
    }
    const std::map<unsigned, uint32_t> rowFrames = RowFrames();
    test::ProcessOptions options;
    options.arguments = command;
    options.environment = pulse.environment;
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    options.pipeInput = true;
    test::ChildProcess player(options);
    ConsoleWatch console(player);
    const std::string away = "vuqplay: the sound device went away; the song plays on silently\n";
    const std::string back = "vuqplay: sound is back\n";

    console.Read(10s, [&] { return !console.positions.empty(); });
    ASSERT_FALSE(console.positions.empty()) << "the player shows no position";
    console.Read(2500ms);
    const unsigned positionAtCrash = console.positions.back().position;
    const auto crashed = Clock::now();
    pulse.Crash();
    console.Read(2000ms);
    // The server comes up while the player's output goes on being read.
    const auto restarted = Clock::now();
    bool serverBack = false;
    std::thread restarting([&] { serverBack = pulse.Restart(); });
    console.Read(5000ms, [&] { return console.errors.find(back) != std::string::npos; });
    restarting.join();
    ASSERT_TRUE(serverBack);
    console.Read(4000ms);
    EXPECT_TRUE(player.WriteInput("x"));
    console.Read(20000ms, [&] { return console.Ended(); });
    test::ProcessResult result = player.Finish(5s);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(console.errors, away + back);
    EXPECT_TRUE(console.tail.ends_with("\rwe are very good.\n")) << console.tail;

    // The song never stands for long: rows of the built-in song last about a
    // tenth of a second, a stalled device is given up after a quarter. The
    // times are those at which this test read the positions, so a busy
    // machine that holds the test up stretches them; the bound leaves room.
    Clock::duration longestStand{};
    for (size_t i = 1; i < console.positions.size(); ++i)
        if (console.positions[i].at > crashed && console.positions[i - 1].at < crashed + 1s)
            longestStand = std::max(longestStand, console.positions[i].at - std::max(crashed, console.positions[i - 1].at));
    std::printf("went away %.3f s after the crash; the position stood at most %.3f s after it\n",
                Seconds(console.WhenSaid(away) - crashed), Seconds(longestStand));
    EXPECT_LT(longestStand, 1s);
    // Through the silence the song keeps the pace of real time: the frames
    // between two positions shown over the time between them.
    const ConsoleWatch::Shown* first = console.FirstAfter(crashed + 300ms);
    ASSERT_NE(first, nullptr);
    const ConsoleWatch::Shown* last = first;
    for (const ConsoleWatch::Shown& shown : console.positions)
        if (shown.at < restarted && rowFrames.contains(shown.position)) last = &shown;
    ASSERT_TRUE(rowFrames.contains(first->position) && rowFrames.contains(last->position));
    ASSERT_GT(last->at - first->at, 1s) << "too few positions shown through the silence";
    const double pace = double(rowFrames.at(last->position) - rowFrames.at(first->position)) /
                        (Seconds(last->at - first->at) * 44100);
    std::printf("through the silence the song ran at %.3f times real time\n", pace);
    EXPECT_GT(pace, 0.85);
    EXPECT_LT(pace, 1.2);
    std::printf("\"sound is back\" %.3f s after the server was started again\n",
                Seconds(console.WhenSaid(back) - restarted));

    // Before the crash: the render from the start.
    ExpectRenderAfterSilence(pulse.Recording(0), render, 1.5);
    // After the return: silence, then the render from a later position,
    // until the stop.
    const std::vector<int16_t> recorded = pulse.Finish();
    const size_t soundAt = FirstSound(recorded);
    ASSERT_LT(soundAt, recorded.size()) << "nothing but silence was recorded after the return";
    std::printf("sound %.3f s after the server was started again\n",
                Seconds(pulse.recordingStarted - restarted) + double(soundAt / 2) / 44100);
    const size_t renderAt = FindInRender(recorded, soundAt, render);
    ASSERT_NE(renderAt, std::string::npos) << "the sound after the return is nowhere in the render";
    ASSERT_TRUE(rowFrames.contains(positionAtCrash));
    EXPECT_GT(renderAt / 2, rowFrames.at(positionAtCrash) + 44100) << "the song did not go on through the silence";
    size_t matched = 0;
    while (soundAt + matched < recorded.size() && renderAt + matched < render.size() &&
           recorded[soundAt + matched] == render[renderAt + matched])
        ++matched;
    std::printf("after the return, %.3f s recorded equal the render from song frame %zu\n",
                double(matched) / kSamplesPerSecond, renderAt / 2);
    EXPECT_GE(matched, 3 * kSamplesPerSecond);
    size_t stray = soundAt + matched;
    while (stray < recorded.size() && recorded[stray] == 0) ++stray;
    EXPECT_EQ(stray, recorded.size()) << "sound that is not the song's at recorded sample " << stray;
}

TEST_F(SoundEndToEnd, PulseAudioServerThatCrashesAndComesBackIsPlayedOnThrough) {
    PlayThroughASoundServerCrash(dir.Path(), render, {Vuqplay()}, {"SDL_AUDIODRIVER=pulseaudio"});
}

// The Windows program under wine: the command that runs it, from the
// Windows build folder that VUQ_WINDOWS_BUILD names (scripts/test.sh sets it
// after building there), in that build's wine prefix; empty without one.
std::vector<std::string> WindowsProgram() {
    const char* windowsBuild = std::getenv("VUQ_WINDOWS_BUILD");
    if (windowsBuild == nullptr || *windowsBuild == 0) return {};
    const fs::path build = windowsBuild;
    EXPECT_TRUE(fs::exists(build / "vuqplay.exe")) << build;
    return {(test::SourceDir() / "scripts" / "wine-run.sh").string(), (build / "wineprefix").string(),
            (build / "vuqplay.exe").string()};
}

constexpr const char* kNoWindowsBuild = "VUQ_WINDOWS_BUILD does not name a Windows build (scripts/build-windows.sh)";

// DirectSound, wine's sound layer, then the same private server.
TEST_F(SoundEndToEnd, WindowsProgramUnderWineThroughDirectSoundRecordsTheOfflineRender) {
    const std::vector<std::string> program = WindowsProgram();
    if (program.empty()) GTEST_SKIP() << kNoWindowsBuild;
    PulseRecording pulse(dir.Path());
    if (!pulse.Start()) {
        if (!pulse.skipReason.empty()) GTEST_SKIP() << pulse.skipReason;
        return;
    }
    std::vector<std::string> playerEnvironment = pulse.environment;
    // A deeper server-side buffer than wine asks for, so that a busy machine
    // does not starve the stream between wine's mixing passes.
    playerEnvironment.push_back("PULSE_LATENCY_MSEC=150");
    PlayBuiltinSong(program, playerEnvironment);
    ExpectRenderAfterSilence(pulse.Finish(), render, 3);
}

// Wine's DirectSound stops taking sound when the server goes: the cursor
// stands, and the player gives the device up all the same.
TEST_F(SoundEndToEnd, WindowsProgramUnderWinePlaysOnThroughASoundServerCrash) {
    const std::vector<std::string> program = WindowsProgram();
    if (program.empty()) GTEST_SKIP() << kNoWindowsBuild;
    PlayThroughASoundServerCrash(dir.Path(), render, program, {"PULSE_LATENCY_MSEC=150"});
}

}  // namespace
}  // namespace vuq
