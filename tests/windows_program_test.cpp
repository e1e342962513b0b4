// The Windows program, run under wine from the Linux side: it must write the
// same bytes as the Linux program and drive its console alike. VUQ_WINDOWS_BUILD
// names the Windows build folder (scripts/test.sh sets it after building
// there); without it the tests skip.
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <gtest/gtest.h>

#include "support/paths.h"
#include "support/process.h"
#include "support/pty.h"

namespace vuq {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> WindowsBuild() {
    const char* dir = std::getenv("VUQ_WINDOWS_BUILD");
    if (dir == nullptr || *dir == 0) return std::nullopt;
    return fs::path(dir);
}

#define REQUIRE_WINDOWS_BUILD(build)                                                               \
    const std::optional<fs::path> build = WindowsBuild();                                          \
    if (!build) GTEST_SKIP() << "VUQ_WINDOWS_BUILD does not name a Windows build (scripts/build-windows.sh)"

// The Linux program, or with `build` the Windows one under wine; run in
// `directory`, with no sound device to be had.
test::ProcessOptions Command(const std::optional<fs::path>& build, const std::vector<std::string>& arguments,
                             const fs::path& directory) {
    test::ProcessOptions options;
    if (build)
        options.arguments = {(test::SourceDir() / "scripts" / "wine-run.sh").string(), (*build / "wineprefix").string(),
                             (*build / "vuqplay.exe").string()};
    else
        options.arguments = {(test::BinaryDir() / "vuqplay").string()};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.environment = {"SDL_AUDIODRIVER=dummy"};
    options.directory = directory;
    return options;
}

std::optional<fs::path> CorpusXm() {
    std::optional<fs::path> corpus = test::CorpusDir();
    if (!corpus) return std::nullopt;
    fs::path song = *corpus / "milky_sv_ttt.xm";
    return fs::exists(song) ? std::optional<fs::path>(song) : std::nullopt;
}

// Both programs run the same command line, each in a folder of its own; the
// named output file and standard output must be the same bytes.
void ExpectSameOutput(const fs::path& build, const std::vector<std::string>& arguments, const std::string& output) {
    test::TempDir linuxDir, windowsDir;
    test::ProcessResult linux = test::RunProcess(Command(std::nullopt, arguments, linuxDir.Path()));
    test::ProcessResult windows = test::RunProcess(Command(build, arguments, windowsDir.Path()));
    ASSERT_EQ(linux.exitCode, 0) << linux.errors;
    ASSERT_EQ(windows.exitCode, 0) << windows.errors;
    EXPECT_TRUE(linux.output == windows.output) << "standard output differs: " << linux.output.size() << " and "
                                                << windows.output.size() << " bytes";
    if (output.empty()) return;
    const std::string linuxBytes = test::ReadFileBytes(linuxDir / output);
    const std::string windowsBytes = test::ReadFileBytes(windowsDir / output);
    EXPECT_GT(linuxBytes.size(), 44u);
    EXPECT_TRUE(linuxBytes == windowsBytes) << output << " differs: " << linuxBytes.size() << " and "
                                            << windowsBytes.size() << " bytes";
}

TEST(WindowsProgram, RendersAndConvertsTheSameBytesAsLinux) {
    REQUIRE_WINDOWS_BUILD(build);
    struct Case {
        std::vector<std::string> arguments;
        std::string output;  // the file that the command writes, or none
        bool needsCorpus;
    };
    const std::optional<fs::path> xm = CorpusXm();
    const std::string song = xm ? xm->string() : std::string();
    const Case cases[] = {
        {{"render", "--seconds", "20", "-o", "x.wav"}, "x.wav", false},
        {{"render", "--seconds", "3", "--amplification", "200", "-o", "-"}, "", false},
        {{"render", "--seconds", "20", "-o", "x.wav", song}, "x.wav", true},
        {{"convert", song, "song.vuq"}, "song.vuq", true},
        {{"info", song}, "", true},
        {{"trace", "--ticks", "300", song}, "", true},
    };
    for (const Case& c : cases) {
        if (c.needsCorpus && !xm) continue;
        SCOPED_TRACE(c.arguments[0] + " " + c.output);
        ExpectSameOutput(*build, c.arguments, c.output);
    }
    if (!xm) GTEST_SKIP() << "no song corpus beside the checkout: the built-in song only";
}

// An output that cannot be written: the same status as on Linux, a message
// that names the file, and no file left behind, temporary or other.
TEST(WindowsProgram, RefusesWhatItCannotWriteAndLeavesNothing) {
    REQUIRE_WINDOWS_BUILD(build);
    test::TempDir dir;
    const std::vector<std::string> arguments = {"render", "--seconds", "1", "-o", "missing/x.wav"};
    test::ProcessResult linux = test::RunProcess(Command(std::nullopt, arguments, dir.Path()));
    test::ProcessResult windows = test::RunProcess(Command(build, arguments, dir.Path()));
    EXPECT_NE(linux.exitCode, 0);
    EXPECT_EQ(windows.exitCode, linux.exitCode) << windows.errors;
    EXPECT_NE(windows.errors.find("missing/x.wav"), std::string::npos) << windows.errors;
    EXPECT_TRUE(fs::is_empty(dir.Path()));
}

TEST(WindowsProgram, PlaysFromAPipeUntilItCloses) {
    REQUIRE_WINDOWS_BUILD(build);
    test::TempDir dir;
    test::ProcessOptions options = Command(build, {}, dir.Path());
    options.pipeInput = true;
    test::ChildProcess player(options);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    player.CloseInput();
    test::ProcessResult result = player.Finish(std::chrono::seconds(30));
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    const std::string& out = result.output;
    ASSERT_EQ(out.rfind("playing...\n", 0), 0u) << out.substr(0, 40);
    const std::string closing = "we are very good.\n";
    ASSERT_GE(out.size(), closing.size());
    EXPECT_EQ(out.substr(out.size() - closing.size()), closing);
    // Between them only position lines, "0x" with four upper-case digits.
    const std::string positions = out.substr(11, out.size() - 11 - closing.size());
    ASSERT_FALSE(positions.empty());
    ASSERT_EQ(positions.size() % 7, 0u);
    for (size_t at = 0; at < positions.size(); at += 7) {
        const std::string line = positions.substr(at, 7);
        ASSERT_EQ(line.substr(0, 2), "0x");
        ASSERT_EQ(line[6], '\r');
        for (char c : line.substr(2, 4)) ASSERT_TRUE(std::isdigit(c) || (c >= 'A' && c <= 'F')) << line;
    }
}

// What reaches the terminal, without the escape sequences that wine's
// console adds around its writes (cursor hiding, line clearing).
std::string WithoutEscapes(const std::string& text) {
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\x1b') {
            plain += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '[') {
            i += 2;
            while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7E)) ++i;
        }
    }
    return plain;
}

// On a terminal, wine gives the program a Windows console: a key, an arrow
// key (several bytes) and Ctrl-C each end the play cleanly, and the key is
// not echoed.
TEST(WindowsProgram, EndsOnAKeyFromItsConsole) {
    REQUIRE_WINDOWS_BUILD(build);
    for (const std::string keys : {"q", "\x1b[A", "\x03"}) {
        SCOPED_TRACE(int(keys[0]));
        test::TempDir dir;
        test::PtyChild child(Command(build, {}, dir.Path()).arguments, {"SDL_AUDIODRIVER=dummy"});
        ASSERT_TRUE(child.Started());
        std::string head;
        child.Read(std::chrono::seconds(20), [&](const std::string& text) {
            head += text;
            return WithoutEscapes(head).find("0x0001\r") == std::string::npos;
        });
        ASSERT_NE(WithoutEscapes(head).find("playing..."), std::string::npos) << head.substr(0, 60);
        child.Type(keys);
        std::string tail;
        child.Read(std::chrono::seconds(15), [&](const std::string& text) {
            tail += text;
            if (tail.size() > 4096) tail.erase(0, tail.size() - 4096);
            return true;
        });
        const std::string plain = WithoutEscapes(tail);
        EXPECT_NE(plain.find("we are very good."), std::string::npos) << plain.substr(plain.size() > 60 ? plain.size() - 60 : 0);
        EXPECT_EQ(plain.find('q'), std::string::npos) << "the key is not echoed";
        const int status = child.Wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

}  // namespace
}  // namespace vuq
