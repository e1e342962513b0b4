// The console player: its loop against a scripted console, and the built
// program on a pseudo-terminal and on plain pipes.
#include <algorithm>
#include <csignal>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <sys/wait.h>
#include <gtest/gtest.h>

#include "frontend/console_loop.h"
#include "support/paths.h"
#include "support/process.h"
#include "support/pty.h"

namespace vuq {
namespace {

using namespace std::chrono_literals;

// A console whose key arrives after a given number of polls.
class ScriptedConsole final : public Console {
public:
    explicit ScriptedConsole(int pollsBeforeKey) : pollsLeft_(pollsBeforeKey) {}
    bool KeyWaiting() override {
        events.push_back("key?");
        return pollsLeft_-- <= 0;
    }
    void ReadKey() override { events.push_back("read key"); }
    void Write(std::string_view text) override { output += text; }
    void WriteError(std::string_view text) override { errors += text; }

    std::string output;
    std::string errors;
    std::vector<std::string> events;

private:
    int pollsLeft_;
};

// The player operations, recorded; positions come from a script.
struct FakePlayer {
    static inline std::vector<std::string>* events;
    static inline std::vector<uint16_t> positions;
    static inline size_t nextPosition;
    static inline void* image;

    static PlayerCalls Calls() {
        PlayerCalls calls;
        calls.init = [](void* window, void* songImage) -> uint32_t {
            events->push_back(window ? "init with a window" : "init");
            image = songImage;
            return 0;  // a failed init changes nothing in the loop
        };
        calls.start = [](uint32_t order) { events->push_back("start " + std::to_string(order)); };
        calls.getPosition = []() -> uint16_t {
            return nextPosition < positions.size() ? positions[nextPosition++] : 0;
        };
        calls.stop = [] { events->push_back("stop"); };
        calls.close = [] { events->push_back("close"); };
        return calls;
    }
};

struct LoopCase {
    const char* name;
    std::vector<uint16_t> positions;  // one per poll before the key
    const char* expected;
};

TEST(ConsolePlayerLoop, WritesEveryPollAndClosesAfterTheKey) {
    const LoopCase cases[] = {
        {"key waiting at once", {}, "playing...\nwe are very good.\n"},
        {"first positions", {0x0000, 0x0000, 0x0001}, "playing...\n0x0000\r0x0000\r0x0001\rwe are very good.\n"},
        {"upper-case, zero-padded", {0x0A05, 0x00FF, 0xFFFF}, "playing...\n0x0A05\r0x00FF\r0xFFFF\rwe are very good.\n"},
    };
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedConsole console(int(c.positions.size()));
        FakePlayer::events = &console.events;
        FakePlayer::positions = c.positions;
        FakePlayer::nextPosition = 0;
        uint8_t image[4] = {'V', 'U', 'Q', 0};
        RunConsolePlayer(console, image, FakePlayer::Calls());

        EXPECT_EQ(console.output, c.expected);
        EXPECT_EQ(FakePlayer::image, image);
        EXPECT_EQ(FakePlayer::nextPosition, c.positions.size());
        std::vector<std::string> expected = {"init", "start 0"};
        for (size_t i = 0; i < c.positions.size(); ++i) expected.push_back("key?");
        expected.insert(expected.end(), {"key?", "read key", "stop", "close"});
        EXPECT_EQ(console.events, expected);
        EXPECT_EQ(console.errors, "");
    }
}

// The player's count of losses and returns of the sound device, read at
// every poll: one line for each, in order, also for two that fell between
// two polls.
TEST(ConsolePlayerLoop, SaysOnceWhenTheSoundDeviceGoesAwayAndWhenItIsBack) {
    static std::vector<uint32_t> changes;
    static size_t nextChange;
    const std::string away = kDeviceGoneNotice, back = kDeviceBackNotice;
    struct Case {
        const char* name;
        std::vector<uint32_t> changes;  // one per poll before the key
        std::string errors;
    };
    const Case cases[] = {
        {"the device stays", {0, 0, 0}, ""},
        {"away, and back later", {0, 1, 1, 1, 2, 2}, away + back},
        {"away and back between two polls", {0, 2, 2}, away + back},
        {"away for good", {1, 1, 1}, away},
        {"away, back, away again", {1, 2, 3}, away + back + away},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedConsole console(int(c.changes.size()));
        FakePlayer::events = &console.events;
        FakePlayer::positions = std::vector<uint16_t>(c.changes.size(), 0x0102);
        FakePlayer::nextPosition = 0;
        changes = c.changes;
        nextChange = 0;
        PlayerCalls calls = FakePlayer::Calls();
        calls.soundDeviceChanges = [] { return nextChange < changes.size() ? changes[nextChange++] : 0u; };
        uint8_t image[4] = {'V', 'U', 'Q', 0};
        RunConsolePlayer(console, image, calls);
        EXPECT_EQ(console.errors, c.errors);
        EXPECT_EQ(nextChange, c.changes.size());
        EXPECT_TRUE(console.output.ends_with("0x0102\rwe are very good.\n")) << console.output;
    }
}

// The built program, on a terminal or on pipes, with no sound device needed.
const std::vector<std::string> kQuietSound = {"SDL_AUDIODRIVER=dummy"};

std::string Vuqplay() { return (test::BinaryDir() / "vuqplay").string(); }

// Positions read from the "0x%04X\r" lines, each run of one value kept once.
class PositionReader {
public:
    void Feed(const std::string& text) {
        for (char c : text) {
            if (c == '\r' || c == '\n') {
                if (line_.size() == 6 && line_.starts_with("0x")) {
                    unsigned value = std::stoul(line_.substr(2), nullptr, 16);
                    if (positions.empty() || positions.back() != value) positions.push_back(value);
                }
                line_.clear();
            } else {
                line_ += c;
            }
        }
    }
    // Whether every position of `expected` shows, each first seen after the
    // one before. Between two ticks the order and the row byte may come from
    // different ticks, so a passing mixed value is no fault.
    bool ShowsInOrder(const std::vector<unsigned>& expected) const {
        auto at = positions.begin();
        for (unsigned value : expected) {
            at = std::find(at, positions.end(), value);
            if (at == positions.end()) return false;
        }
        return true;
    }
    std::vector<unsigned> positions;

private:
    std::string line_;
};

std::vector<unsigned> FirstPositions() {
    std::vector<unsigned> expected;
    for (unsigned row = 0; row < 16; ++row) expected.push_back(row);
    expected.push_back(0x0100);
    expected.push_back(0x0101);
    return expected;
}

bool RawMode(const termios& settings) { return (settings.c_lflag & (ECHO | ICANON)) == 0; }
bool CookedMode(const termios& settings) { return (settings.c_lflag & (ECHO | ICANON)) == (ECHO | ICANON); }

TEST(ConsolePlayerOnTerminal, ShowsThePositionUntilAKeyAndRestoresTheTerminal) {
    test::PtyChild child({Vuqplay()}, kQuietSound);
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(CookedMode(child.Settings()));

    std::string head;
    PositionReader reader;
    bool raw = false;
    child.Read(15s, [&](const std::string& text) {
        if (head.size() < 64) head += text;
        reader.Feed(text);
        raw = raw || RawMode(child.Settings());
        return !reader.ShowsInOrder(FirstPositions());
    });
    EXPECT_TRUE(head.starts_with("playing...\r\n0x0000\r")) << head.substr(0, 40);
    EXPECT_TRUE(reader.ShowsInOrder(FirstPositions()));
    EXPECT_TRUE(raw) << "echo and line editing stay on while playing";

    child.Type("q");
    std::string tail;
    child.Read(10s, [&](const std::string& text) {
        tail += text;
        if (tail.size() > 4096) tail.erase(0, tail.size() - 4096);
        return true;
    });
    EXPECT_TRUE(tail.ends_with("\rwe are very good.\r\n")) << tail.substr(tail.size() > 40 ? tail.size() - 40 : 0);
    EXPECT_EQ(tail.find('q'), std::string::npos) << "the key is not echoed";
    int status = child.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(CookedMode(child.Settings()));
}

TEST(ConsolePlayerOnTerminal, RestoresTheTerminalWhenKilledBySignal) {
    for (int signalNumber : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signalNumber);
        test::PtyChild child({Vuqplay()}, kQuietSound);
        ASSERT_TRUE(child.Started());
        bool raw = false;
        child.Read(15s, [&](const std::string&) {
            raw = RawMode(child.Settings());
            return !raw;
        });
        ASSERT_TRUE(raw);
        kill(child.Pid(), signalNumber);
        int status = child.Wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << status;
        EXPECT_TRUE(CookedMode(child.Settings()));
    }
}

TEST(ConsolePlayerOnPipes, EndOfInputIsAKeyWaitingAtOnce) {
    test::ProcessOptions options;
    options.arguments = {Vuqplay()};
    options.environment = kQuietSound;
    options.pipeErrors = false;
    test::ProcessResult result = test::RunProcess(options);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "playing...\nwe are very good.\n");
}

// Without a sound device: one line on standard error that says so, and
// nothing from the sound libraries unless VUQ_SOUND_MESSAGES asks for it. An
// empty ALSA configuration stands in for a machine without sound cards.
TEST(ConsolePlayerOnPipes, WithoutASoundDeviceOneLineSaysSo) {
    test::TempDir dir;
    std::ofstream(dir / "asound.conf").flush();
    const std::string noCards = "ALSA_CONFIG_PATH=" + (dir / "asound.conf").string();
    struct Case {
        const char* name;
        std::vector<std::string> environment;
        bool libraryMessages;  // the sound libraries' own lines come first
        const char* notice;
    };
    const Case cases[] = {
        {"a device", kQuietSound, false, ""},
        {"no device", {"SDL_AUDIODRIVER=alsa", noCards}, false, kSilentNotice},
        {"no device, asked to be told", {"SDL_AUDIODRIVER=alsa", noCards, "VUQ_SOUND_MESSAGES=1"}, true, kSilentNotice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ProcessOptions options;
        options.arguments = {Vuqplay()};
        // The caller's own choice is put aside first.
        options.environment = {"VUQ_SOUND_MESSAGES="};
        options.environment.insert(options.environment.end(), c.environment.begin(), c.environment.end());
        test::ProcessResult result = test::RunProcess(options);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.output, "playing...\nwe are very good.\n");
        if (!c.libraryMessages) {
            EXPECT_EQ(result.errors, c.notice);
        } else if (void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL)) {
            dlclose(alsa);
            EXPECT_TRUE(result.errors.starts_with("ALSA lib ")) << result.errors;
            EXPECT_TRUE(result.errors.ends_with(std::string("\n") + c.notice)) << result.errors;
        }
    }
}

TEST(ConsolePlayerOnPipes, AByteOnTheInputEndsThePlay) {
    test::ProcessOptions options;
    options.arguments = {Vuqplay()};
    options.environment = kQuietSound;
    options.pipeInput = true;
    options.pipeErrors = false;
    test::ChildProcess child(options);

    // Read until order 1 shows, then press the key and collect the rest.
    PositionReader reader;
    std::string output;
    std::string lastRead;
    char buffer[65536];
    while (!reader.ShowsInOrder(FirstPositions())) {
        ssize_t got = read(child.OutputFd(), buffer, sizeof buffer);
        ASSERT_GT(got, 0);
        lastRead.assign(buffer, size_t(got));
        if (output.size() < 64) output += lastRead;
        reader.Feed(lastRead);
    }
    ASSERT_TRUE(child.WriteInput("x"));
    test::ProcessResult result = child.Finish(20s);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(output.starts_with("playing...\n0x0000\r"));
    // A player that sees the key before its next poll writes no position
    // after what was read: the carriage return may be in the last read.
    EXPECT_TRUE((lastRead + result.output).ends_with("\rwe are very good.\n"));
}

}  // namespace
}  // namespace vuq
