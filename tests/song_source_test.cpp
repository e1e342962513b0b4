// Songs as C source: vuqplay convert --symbol, its output compiled by the
// build's own compilers into a program that reads the linked image back.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/paths.h"
#include "support/process.h"
#include "support/xm_writer.h"

namespace vuq {
namespace {

namespace fs = std::filesystem;

// The first of the arguments is the program itself. Relative names among the rest resolve against
// the given directory, which is how the tests below can pass bare names such as tune.c and find
// the results in their own temporary folder.
test::ProcessResult RunIn(std::vector<std::string> arguments, const fs::path& directory) {
    test::ProcessOptions options;
    options.arguments = std::move(arguments);
    options.directory = directory;
    return test::RunProcess(options);
}

test::ProcessResult Vuqplay(std::vector<std::string> arguments, const fs::path& directory) {
    // Callers pass only what follows the program name, so its full path goes in front here; a
    // relative one would be looked for from the directory the child runs in.
    arguments.insert(arguments.begin(), (test::BinaryDir() / "vuqplay").string());
    return RunIn(std::move(arguments), directory);
}

using test::FilesIn;
using test::ReadFileBytes;

// A small XM song with two notes, a key-off and one 16-bit sample whose loop length of 8 equals
// its number of values. It gives the conversion a real XM input besides the built-in image.
std::string TuneXm() {
    test::XmSongFixture xm;
    xm.patterns[0].cells = {{{49, 1, 0x40}}, {}, {{53, 1}}, {{97}}};
    test::XmSampleFixture wave;
    wave.values = {0, 400, 800, 400, 0, -400, -800, -400};
    wave.is16Bit = true;
    wave.loopType = 1;
    wave.loopLength = 8;
    xm.instruments.push_back(test::SimpleInstrument(wave));
    const std::vector<uint8_t> bytes = test::WriteXm(xm);
    return std::string(bytes.begin(), bytes.end());
}

// Reads the linked image back: aligned, writable, NAME_size bytes long.
constexpr const char* kDumpProgram = R"(#include <stdio.h>
#include "tune.h"
int main(void) {
    if ((uintptr_t)tune % 16 != 0) return 3;
    tune[0] ^= 0xFF;
    tune[0] ^= 0xFF;
    return fwrite(tune, 1, tune_size, stdout) == tune_size ? 0 : 4;
}
)";

// Each input, compiled in each form as C and as C++, gives back the image
// that vuqplay converts it to, from a folder whose name the assembler must
// be told with care.
TEST(SongSource, LinkedImageIsTheConvertedImageInEveryForm) {
    test::TempDir dir;
    // The name on disk is a "quoted" \folder, so it holds spaces, double quotes and a backslash,
    // each of which needs escaping if the path is written into a quoted string.
    const fs::path out = dir / "a \"quoted\" \\folder";
    fs::create_directory(out);
    test::WriteFileBytes(dir / "tune.xm", TuneXm());
    ASSERT_EQ(Vuqplay({"convert", "tune.xm", "tune.vuq"}, dir.Path()).exitCode, 0);
    const std::string xmImage = test::ReadFileBytes(dir / "tune.vuq");
    // An empty reference would match an empty dump, and the comparisons below would then prove
    // nothing.
    ASSERT_FALSE(xmImage.empty());
    const std::string builtinImage = test::ReadFileBytes(test::BinaryDir() / "builtin.vuq");
    test::WriteFileBytes(out / "dump.c", kDumpProgram);

    // The image member is a reference, so it must be bound to strings that outlive the loop, as
    // the two locals above do.
    const struct {
        fs::path input;
        const std::string& image;
    } inputs[] = {{dir / "tune.xm", xmImage}, {test::BinaryDir() / "builtin.vuq", builtinImage}};
    // The flags come before the file names in the command because -x c++ affects only the inputs
    // after it; without it the .c files would not be compiled as C++ by every driver.
    const struct {
        const char* compiler;
        std::vector<std::string> flags;
    } builds[] = {
        {VUQ_C_COMPILER, {"-std=c11"}},
        {VUQ_C_COMPILER, {"-std=c11", "-DVUQ_SONG_ARRAY"}},
        {VUQ_CXX_COMPILER, {"-x", "c++", "-std=c++20"}},
        {VUQ_CXX_COMPILER, {"-x", "c++", "-std=c++20", "-DVUQ_SONG_ARRAY"}},
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.input.string());
        // Both inputs write to the same names, so the second conversion also has to replace the
        // first one's files.
        test::ProcessResult converted = Vuqplay({"convert", input.input.string(), "tune.c", "--symbol", "tune"}, out);
        ASSERT_EQ(converted.exitCode, 0) << converted.errors;
        // The exact listing also shows that no temporary file stays behind. It holds for the
        // second input only because dump is removed after each build.
        EXPECT_EQ(FilesIn(out), (std::vector<std::string>{"dump.c", "tune.bin", "tune.c", "tune.h"}));
        EXPECT_EQ(test::ReadFileBytes(out / "tune.bin"), input.image);
        for (const auto& build : builds) {
            std::vector<std::string> command = {build.compiler};
            command.insert(command.end(), build.flags.begin(), build.flags.end());
            command.insert(command.end(), {"-Wall", "-Wextra", "-Wpedantic", "-Werror", "dump.c", "tune.c", "-o",
                                           "dump"});
            SCOPED_TRACE(command[1] + " " + command.back());
            test::ProcessResult compiled = RunIn(command, out);
            ASSERT_EQ(compiled.exitCode, 0) << compiled.errors;
            // Exit status 3 means that the array is not on a 16-byte boundary, 4 that fewer than
            // tune_size bytes were written.
            test::ProcessResult dumped = RunIn({(out / "dump").string()}, out);
            EXPECT_EQ(dumped.exitCode, 0);
            // Comparing inside EXPECT_TRUE keeps a failure from printing two whole binary images.
            EXPECT_TRUE(dumped.output == input.image) << "the linked image differs from the converted one";
            // With the old program gone, the next build cannot pass by running it.
            fs::remove(out / "dump");
        }
    }
}

TEST(SongSource, FileNamesFollowTheSource) {
    test::TempDir dir;
    const std::string song = (test::BinaryDir() / "builtin.vuq").string();
    fs::create_directory(dir / "v1.0");
    ASSERT_EQ(Vuqplay({"convert", song, "v1.0/music", "--symbol", "music"}, dir.Path()).exitCode, 0);
    ASSERT_EQ(Vuqplay({"convert", song, "v1.0/song.cpp", "--symbol", "song"}, dir.Path()).exitCode, 0);
    EXPECT_EQ(FilesIn(dir / "v1.0"),
              (std::vector<std::string>{"music", "music.bin", "music.h", "song.bin", "song.cpp", "song.h"}));
    EXPECT_NE(test::ReadFileBytes(dir / "v1.0/song.h").find("extern uint8_t song[];"), std::string::npos);
}

// Refusals: the reason in one line, exit status 1 for usage and 2 for files,
// and nothing written.
TEST(SongSource, RefusalsLeaveNothingBehind) {
    // The arguments leave out the leading convert, which the loop adds. Some refusals follow from
    // the derived names: out.h as the source is also the name of its own header, and song.c would
    // put its data in song.bin, the input.
    const struct {
        std::vector<std::string> arguments;
        int exitCode;
        const char* message;
    } cases[] = {
        {{"song.vuq", "out.c", "--symbol"}, 1, "--symbol needs a name"},
        {{"song.vuq", "out.c", "--symbol", "9lives"}, 1, "--symbol 9lives: not a C identifier"},
        {{"song.vuq", "out.c", "--symbol", "_song"}, 1, "--symbol _song: not a C identifier"},
        {{"song.vuq", "out.c", "--symbol", "a-b"}, 1, "--symbol a-b: not a C identifier"},
        {{"song.vuq", "-", "--symbol", "song"}, 2, "vuqplay: -: C source needs a file name"},
        {{"song.vuq", "out.h", "--symbol", "song"}, 2, "vuqplay: out.h: would be overwritten"},
        {{"song.bin", "song.c", "--symbol", "song"}, 2, "vuqplay: song.bin: is the input itself"},
        {{"song.vuq", "nowhere/out.c", "--symbol", "song"}, 2, "vuqplay: nowhere/out.bin: "},
        {{"song.vuq", "a\"b.c", "--symbol", "song"}, 2, "vuqplay: a\"b.c: its header's name cannot"},
        {{"garbage.xm", "out.c", "--symbol", "song"}, 2, "vuqplay: garbage.xm: "},
    };
    // The message is looked for as a part of the error output, so an entry ending in a colon and a
    // space leaves the reason after it open.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // A fresh folder for each case keeps files left by one failure out of the next case's
        // listing.
        test::TempDir dir;
        fs::copy_file(test::BinaryDir() / "builtin.vuq", dir / "song.vuq");
        fs::copy_file(test::BinaryDir() / "builtin.vuq", dir / "song.bin");
        test::WriteFileBytes(dir / "garbage.xm", "no song at all");
        const std::vector<std::string> before = FilesIn(dir.Path());
        std::vector<std::string> arguments = {"convert"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        test::ProcessResult result = Vuqplay(arguments, dir.Path());
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_NE(result.errors.find(c.message), std::string::npos) << result.errors;
        EXPECT_EQ(FilesIn(dir.Path()), before);
        // The listing compares names only; an input overwritten in place would show up here, as
        // the two files began as copies of the same image.
        EXPECT_EQ(test::ReadFileBytes(dir / "song.bin"), test::ReadFileBytes(dir / "song.vuq"));
    }
}

}  // namespace
}  // namespace vuq
