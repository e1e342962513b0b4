// The built-in song through a real sound stack: what the device is handed
// must be, sample for sample, what the offline renderer writes.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
// however it ends.
class PulseRecording {
public:
    explicit PulseRecording(const fs::path& dir) : dir_(dir) {}

    // False (with the reason in skipReason) when the programs are missing.
    bool Start() {
        std::string pulseaudio = FindProgram("pulseaudio"), parec = FindProgram("parec"),
                    pactl = FindProgram("pactl");
        if (pulseaudio.empty() || parec.empty() || pactl.empty()) {
            skipReason = "pulseaudio, parec and pactl (packages pulseaudio, pulseaudio-utils) are not installed";
            return false;
        }
        fs::create_directory(dir_ / "home");
        fs::create_directory(dir_ / "run");
        chmod((dir_ / "run").c_str(), 0700);
        std::string socket = (dir_ / "native").string();
        environment = {"HOME=" + (dir_ / "home").string(),       "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
                       "PULSE_RUNTIME_PATH=" + (dir_ / "run").string(), "PULSE_SERVER=unix:" + socket,
                       "DBUS_SESSION_BUS_ADDRESS=",                "PULSE_SINK=vuqtest"};
        test::ProcessOptions serverOptions;
        serverOptions.arguments = {pulseaudio, "-n", "--daemonize=no", "--system=no", "--exit-idle-time=-1",
                                   "--use-pid-file=no", "--disallow-exit", "--realtime=no", "--high-priority=no",
                                   "--log-target=stderr",
                                   "-L", "module-null-sink sink_name=vuqtest rate=44100 format=s16le channels=2 norewinds=1",
                                   "-L", "module-native-protocol-unix socket=" + socket + " auth-anonymous=1"};
        serverOptions.environment = environment;
        serverOptions.pipeOutput = serverOptions.pipeErrors = false;
        server_.emplace(serverOptions);

        test::ProcessOptions probe;
        probe.arguments = {pactl, "info"};
        probe.environment = environment;
        bool ready = false;
        for (int i = 0; i < 100 && !ready; ++i) {
            std::this_thread::sleep_for(100ms);
            ready = fs::exists(socket) && test::RunProcess(probe).exitCode == 0;
        }
        EXPECT_TRUE(ready) << "the private PulseAudio server did not come up";
        if (!ready) return false;

        test::ProcessOptions recorderOptions;
        recorderOptions.arguments = {parec,         "--server=unix:" + socket, "--device=vuqtest.monitor",
                                     "--format=s16le", "--rate=44100", "--channels=2", "--raw"};
        recorderOptions.environment = environment;
        recorderOptions.pipeOutput = false;
        recorderOptions.outputFile = dir_ / "monitor.raw";
        recorder_.emplace(recorderOptions);
        std::this_thread::sleep_for(500ms);
        return true;
    }

    // Stops recording and the server; the samples recorded.
    std::vector<int16_t> Finish() {
        std::this_thread::sleep_for(500ms);
        recorder_->Signal(SIGTERM);
        recorder_->Finish(5s);
        server_->Signal(SIGTERM);
        server_->Finish(5s);
        return Samples(test::ReadFileBytes(dir_ / "monitor.raw"));
    }

    std::vector<std::string> environment;
    std::string skipReason;

private:
    fs::path dir_;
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

// The Windows program under wine: DirectSound, wine's sound layer, then the
// same private server. VUQ_WINDOWS_BUILD names the Windows build folder
// (scripts/test.sh sets it after building there); its wine prefix is used.
TEST_F(SoundEndToEnd, WindowsProgramUnderWineThroughDirectSoundRecordsTheOfflineRender) {
    const char* windowsBuild = std::getenv("VUQ_WINDOWS_BUILD");
    if (windowsBuild == nullptr || *windowsBuild == 0)
        GTEST_SKIP() << "VUQ_WINDOWS_BUILD does not name a Windows build (scripts/build-windows.sh)";
    const fs::path build = windowsBuild;
    ASSERT_TRUE(fs::exists(build / "vuqplay.exe")) << build;
    PulseRecording pulse(dir.Path());
    if (!pulse.Start()) {
        if (!pulse.skipReason.empty()) GTEST_SKIP() << pulse.skipReason;
        return;
    }
    std::vector<std::string> playerEnvironment = pulse.environment;
    // A deeper server-side buffer than wine asks for, so that a busy machine
    // does not starve the stream between wine's mixing passes.
    playerEnvironment.push_back("PULSE_LATENCY_MSEC=150");
    PlayBuiltinSong({(test::SourceDir() / "scripts" / "wine-run.sh").string(), (build / "wineprefix").string(),
                     (build / "vuqplay.exe").string()},
                    playerEnvironment);
    ExpectRenderAfterSilence(pulse.Finish(), render, 3);
}

}  // namespace
}  // namespace vuq
