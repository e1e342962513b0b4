// The built-in song through a real sound stack: what the device is handed
// must be, sample for sample, what the offline renderer writes.
#include <chrono>
#include <csignal>
#include <filesystem>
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

// Plays the built-in song for kPlayTime with the given environment, then
// presses a key.
void PlayBuiltinSong(const std::vector<std::string>& environment) {
    test::ProcessOptions options;
    options.arguments = {Vuqplay()};
    options.environment = environment;
    options.pipeInput = true;
    options.pipeOutput = false;
    test::ChildProcess player(options);
    std::this_thread::sleep_for(kPlayTime);
    EXPECT_TRUE(player.WriteInput("x"));
    test::ProcessResult result = player.Finish(20s);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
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
    PlayBuiltinSong({"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + file.string()});
    ExpectRenderAfterSilence(Samples(test::ReadFileBytes(file)), render, 3);
}

std::string FindProgram(const std::string& name) {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        fs::path path = fs::path(dir) / name;
        if (access(path.c_str(), X_OK) == 0) return path.string();
    }
    return {};
}

TEST_F(SoundEndToEnd, PulseAudioNullSinkRecordsTheOfflineRender) {
    std::string pulseaudio = FindProgram("pulseaudio"), parec = FindProgram("parec"), pactl = FindProgram("pactl");
    if (pulseaudio.empty() || parec.empty() || pactl.empty())
        GTEST_SKIP() << "pulseaudio, parec and pactl (packages pulseaudio, pulseaudio-utils) are not installed";

    // A private server: its own runtime directory, home and socket, so that
    // no other server is ever touched.
    fs::create_directory(dir / "home");
    fs::create_directory(dir / "run");
    chmod((dir / "run").c_str(), 0700);
    std::string socket = (dir / "native").string();
    const std::vector<std::string> environment = {
        "HOME=" + (dir / "home").string(),   "XDG_RUNTIME_DIR=" + (dir / "run").string(),
        "PULSE_RUNTIME_PATH=" + (dir / "run").string(), "PULSE_SERVER=unix:" + socket,
        "DBUS_SESSION_BUS_ADDRESS=",          "PULSE_SINK=vuqtest"};
    test::ProcessOptions serverOptions;
    serverOptions.arguments = {pulseaudio, "-n", "--daemonize=no", "--system=no", "--exit-idle-time=-1",
                               "--use-pid-file=no", "--disallow-exit", "--realtime=no", "--high-priority=no",
                               "--log-target=stderr",
                               "-L", "module-null-sink sink_name=vuqtest rate=44100 format=s16le channels=2 norewinds=1",
                               "-L", "module-native-protocol-unix socket=" + socket + " auth-anonymous=1"};
    serverOptions.environment = environment;
    serverOptions.pipeOutput = serverOptions.pipeErrors = false;
    test::ChildProcess server(serverOptions);  // killed by its pid when the test ends, however it ends

    test::ProcessOptions probe;
    probe.arguments = {pactl, "info"};
    probe.environment = environment;
    bool ready = false;
    for (int i = 0; i < 100 && !ready; ++i) {
        std::this_thread::sleep_for(100ms);
        ready = fs::exists(socket) && test::RunProcess(probe).exitCode == 0;
    }
    ASSERT_TRUE(ready) << "the private PulseAudio server did not come up";

    fs::path recording = dir / "monitor.raw";
    test::ProcessOptions recorderOptions;
    recorderOptions.arguments = {parec,         "--server=unix:" + socket, "--device=vuqtest.monitor",
                                 "--format=s16le", "--rate=44100", "--channels=2", "--raw"};
    recorderOptions.environment = environment;
    recorderOptions.pipeOutput = false;
    recorderOptions.outputFile = recording;
    test::ChildProcess recorder(recorderOptions);
    std::this_thread::sleep_for(500ms);

    std::vector<std::string> playerEnvironment = environment;
    playerEnvironment.push_back("SDL_AUDIODRIVER=pulseaudio");
    PlayBuiltinSong(playerEnvironment);
    std::this_thread::sleep_for(500ms);
    recorder.Signal(SIGTERM);
    recorder.Finish(5s);
    server.Signal(SIGTERM);
    server.Finish(5s);

    ExpectRenderAfterSilence(Samples(test::ReadFileBytes(recording)), render, 3);
}

}  // namespace
}  // namespace vuq
