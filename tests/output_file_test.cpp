// Where render and convert write: into what the output path names. Plain
// files appear whole and keep their mode, links keep being links, and FIFOs,
// sockets and the standard output are written directly, in order.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/paths.h"
#include "support/process.h"
#include "support/xm_writer.h"

namespace vuq {
namespace {

namespace fs = std::filesystem;

test::ProcessResult Vuqplay(std::vector<std::string> arguments, const fs::path& directory) {
    test::ProcessOptions options;
    options.arguments = {(test::BinaryDir() / "vuqplay").string()};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.directory = directory;
    return test::RunProcess(options);
}

// A fifth of a second of the built-in song, as render writes it.
const std::vector<std::string> kRender = {"render", "--seconds", "0.2", "-o"};

std::vector<std::string> Render(const std::string& output) {
    std::vector<std::string> arguments = kRender;
    arguments.push_back(output);
    return arguments;
}

const std::string& ExpectedWav() {
    static const std::string wav = [] {
        test::TempDir dir;
        return Vuqplay(Render("-"), dir.Path()).output;
    }();
    return wav;
}

std::vector<std::string> FilesIn(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

void WriteFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string ReadAll(int fd, size_t limit = SIZE_MAX) {
    std::string bytes;
    char buffer[65536];
    while (bytes.size() < limit) {
        ssize_t got = read(fd, buffer, std::min(sizeof buffer, limit - bytes.size()));
        if (got <= 0) break;
        bytes.append(buffer, size_t(got));
    }
    return bytes;
}

TEST(OutputFile, ExpectedWavIsAWav) {
    ASSERT_GT(ExpectedWav().size(), 44u);
    EXPECT_EQ(ExpectedWav().compare(0, 4, "RIFF"), 0);
}

// A FIFO is opened and written, not replaced: its reader gets the whole WAV.
// A reader that leaves early is a failed write, reported with status 2.
TEST(OutputFile, FifoIsWrittenInOrderToItsReader) {
    struct Case {
        const char* seconds;
        size_t readerTakes;  // bytes, then the reader closes
        int exitCode;
    };
    for (const Case& c : {Case{"0.2", SIZE_MAX, 0}, Case{"5", 1000, 2}}) {
        SCOPED_TRACE(c.seconds);
        test::TempDir dir;
        const fs::path fifo = dir / "song.wav";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // A second name, out of vuqplay's sight, that reaches the FIFO even
        // if its first name were replaced.
        test::TempDir aside;
        ASSERT_EQ(link(fifo.c_str(), (aside / "fifo").c_str()), 0);
        std::string received;
        std::thread reader([&] {
            int fd = open(fifo.c_str(), O_RDONLY);
            received = ReadAll(fd, c.readerTakes);
            close(fd);
        });
        test::ProcessResult result = Vuqplay({"render", "--seconds", c.seconds, "-o", "song.wav"}, dir.Path());
        // A writer of our own lets the reader go should vuqplay never have opened the FIFO.
        int unblock = open((aside / "fifo").c_str(), O_WRONLY | O_NONBLOCK);
        if (unblock >= 0) close(unblock);
        reader.join();

        EXPECT_EQ(result.exitCode, c.exitCode) << result.errors;
        if (c.exitCode == 0) {
            EXPECT_EQ(result.errors, "");
            EXPECT_EQ(received, ExpectedWav());
        } else {
            EXPECT_EQ(result.errors, "vuqplay: song.wav: Broken pipe\n");
        }
        EXPECT_TRUE(fs::is_fifo(fifo));
        EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"song.wav"});
    }
}

// A listening Unix socket gets a connection that carries the WAV.
TEST(OutputFile, SocketIsConnectedAndWritten) {
    test::TempDir dir;
    const fs::path path = dir / "sound.sock";
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    std::string received;
    std::thread reader([&] {
        int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        received = ReadAll(fd);
        close(fd);
    });
    test::ProcessResult result = Vuqplay(Render("sound.sock"), dir.Path());
    shutdown(listener, SHUT_RDWR);  // ends the accept, should vuqplay never have connected
    reader.join();
    close(listener);

    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(received, ExpectedWav());
    EXPECT_TRUE(fs::is_socket(path));
}

// The process's own standard output under its /proc name, on a pipe and on a
// file the caller opened: written through the stream, not replaced.
TEST(OutputFile, OwnStandardOutputIsWrittenThroughTheStream) {
    for (bool toFile : {false, true}) {
        SCOPED_TRACE(toFile ? "a file" : "a pipe");
        test::TempDir dir;
        test::ProcessOptions options;
        options.arguments = {(test::BinaryDir() / "vuqplay").string()};
        for (const std::string& argument : Render("/proc/self/fd/1")) options.arguments.push_back(argument);
        options.directory = dir.Path();
        options.pipeOutput = !toFile;
        if (toFile) options.outputFile = dir / "captured.wav";
        test::ProcessResult result = test::RunProcess(options);

        EXPECT_EQ(result.exitCode, 0) << result.errors;
        EXPECT_EQ(toFile ? test::ReadFileBytes(dir / "captured.wav") : result.output, ExpectedWav());
        EXPECT_EQ(FilesIn(dir.Path()), toFile ? std::vector<std::string>{"captured.wav"} : std::vector<std::string>{});
    }
}

// Links are followed to the file they name, which is replaced whole or
// created; the links themselves stay as they were.
TEST(OutputFile, LinksLeadToTheFileTheyName) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> links;  // link, what it holds ('@': the folder)
        const char* output;
        const char* target;  // the file that gets the WAV
        bool targetExists;
    };
    const Case cases[] = {
        {"to a file in a folder", {{"song.wav", "takes/song.wav"}}, "song.wav", "takes/song.wav", true},
        {"dangling", {{"song.wav", "takes/new.wav"}}, "song.wav", "takes/new.wav", false},
        {"absolute, through another link",
         {{"song.wav", "hop.wav"}, {"hop.wav", "@/takes/song.wav"}},
         "song.wav",
         "takes/song.wav",
         true},
        {"into a linked folder", {{"linked", "takes"}}, "linked/song.wav", "takes/song.wav", true},
    };
    const mode_t umaskNow = umask(0);
    umask(umaskNow);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        fs::create_directory(dir / "takes");
        if (c.targetExists) {
            WriteFile(dir / c.target, "an old take");
            fs::permissions(dir / c.target, fs::perms(0640));
        }
        for (const auto& [link, holds] : c.links) {
            std::string text = holds;
            if (text.starts_with('@')) text = dir.Path().string() + text.substr(1);
            fs::create_symlink(text, dir / link);
        }
        test::ProcessResult result = Vuqplay(Render(c.output), dir.Path());

        EXPECT_EQ(result.exitCode, 0) << result.errors;
        EXPECT_EQ(test::ReadFileBytes(dir / c.target), ExpectedWav());
        EXPECT_EQ(ModeOf(dir / c.target), c.targetExists ? 0640u : 0666u & ~umaskNow);
        for (const auto& [link, holds] : c.links) {
            EXPECT_TRUE(fs::is_symlink(dir / link)) << link;
            std::string text = holds;
            if (text.starts_with('@')) text = dir.Path().string() + text.substr(1);
            EXPECT_EQ(fs::read_symlink(dir / link).string(), text);
        }
        EXPECT_EQ(FilesIn(dir / "takes"), std::vector<std::string>{fs::path(c.target).filename().string()});
    }
}

// A plain file is replaced whole and keeps its mode, for both commands.
TEST(OutputFile, ReplacedFileKeepsItsMode) {
    test::XmSongFixture song;
    std::vector<uint8_t> xm = test::WriteXm(song);
    for (mode_t mode : {0640u, 0600u, 0664u}) {
        SCOPED_TRACE(mode);
        test::TempDir dir;
        WriteFile(dir / "song.xm", std::string(xm.begin(), xm.end()));
        for (const char* name : {"out.wav", "out.vuq"}) {
            WriteFile(dir / name, "old contents");
            fs::permissions(dir / name, fs::perms(mode));
        }
        test::ProcessResult rendered = Vuqplay(Render("out.wav"), dir.Path());
        test::ProcessResult converted = Vuqplay({"convert", "song.xm", "out.vuq"}, dir.Path());

        EXPECT_EQ(rendered.exitCode, 0) << rendered.errors;
        EXPECT_EQ(converted.exitCode, 0) << converted.errors;
        EXPECT_EQ(test::ReadFileBytes(dir / "out.wav"), ExpectedWav());
        EXPECT_EQ(test::ReadFileBytes(dir / "out.vuq").compare(0, 4, std::string("VUQ\0", 4)), 0);
        EXPECT_EQ(ModeOf(dir / "out.wav"), mode);
        EXPECT_EQ(ModeOf(dir / "out.vuq"), mode);
        EXPECT_EQ(FilesIn(dir.Path()), (std::vector<std::string>{"out.vuq", "out.wav", "song.xm"}));
    }
}

// A folder that is not there: one line that says so, status 2, and nothing
// created, whether the path names the folder or a link leads into it.
TEST(OutputFile, MissingFolderIsNamedAndNothingIsCreated) {
    test::TempDir dir;
    WriteFile(dir / "song.xm", [] {
        std::vector<uint8_t> xm = test::WriteXm(test::XmSongFixture{});
        return std::string(xm.begin(), xm.end());
    }());
    fs::create_symlink("gone/song.wav", dir / "link.wav");
    struct Case {
        std::vector<std::string> arguments;
        const char* errors;
    };
    const Case cases[] = {
        {Render("nowhere/song.wav"), "vuqplay: nowhere/song.wav: the folder nowhere does not exist\n"},
        {Render("nowhere/deeper/song.wav"),
         "vuqplay: nowhere/deeper/song.wav: the folder nowhere/deeper does not exist\n"},
        {{"convert", "song.xm", "nowhere/song.vuq"}, "vuqplay: nowhere/song.vuq: the folder nowhere does not exist\n"},
        {Render("link.wav"), "vuqplay: link.wav: the folder gone does not exist\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        test::ProcessResult result = Vuqplay(c.arguments, dir.Path());
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.errors, c.errors);
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(FilesIn(dir.Path()), (std::vector<std::string>{"link.wav", "song.xm"}));
    }
}

}  // namespace
}  // namespace vuq
