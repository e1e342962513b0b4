// Output paths that only root can set up: device nodes made for the test,
// files of another owner, and an ordinary user writing into a device in a
// folder where it may create nothing (as /dev is). Skipped when not root.
// None of them touches the machine's own device files.
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/paths.h"
#include "support/process.h"

namespace vuq {
namespace {

namespace fs = std::filesystem;

struct User {
    uid_t uid;
    gid_t gid;
};

User Nobody() {
    const passwd* entry = getpwnam("nobody");
    return entry ? User{entry->pw_uid, entry->pw_gid} : User{65534, 65534};
}

test::ProcessResult RenderAs(const fs::path& directory, const std::string& output, const User* user = nullptr) {
    test::ProcessOptions options;
    options.arguments = {(test::BinaryDir() / "vuqplay").string(), "render", "--seconds", "0.2", "-o", output};
    options.directory = directory;
    if (user) {
        options.user = user->uid;
        options.group = user->gid;
    }
    return test::RunProcess(options);
}

std::vector<std::string> FilesIn(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct stat StatOf(const fs::path& path) {
    struct stat info {};
    lstat(path.c_str(), &info);
    return info;
}

class AsRoot : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root, to make device nodes and to switch users";
        // Open to every user, so that an ordinary one can reach what is inside.
        fs::permissions(dir.Path(), fs::perms(0755));
    }

    // A character device node like the machine's own, at `path`, open to all.
    bool MakeNode(const fs::path& path, unsigned major, unsigned minor) {
        if (mknod(path.c_str(), S_IFCHR | 0666, makedev(major, minor)) != 0) return false;
        chmod(path.c_str(), 0666);
        return true;
    }

    test::TempDir dir;
};

// Written directly: the node stays the device it was, and a device that
// takes nothing (as /dev/full) is a failed write with status 2.
TEST_F(AsRoot, DeviceNodeIsWrittenNotReplaced) {
    struct Case {
        const char* name;
        unsigned major, minor;
        int exitCode;
        const char* errors;
    };
    const Case cases[] = {
        {"null", 1, 3, 0, ""},
        {"full", 1, 7, 2, "vuqplay: full: No space left on device\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!MakeNode(dir / c.name, c.major, c.minor)) GTEST_SKIP() << "device nodes cannot be made here";
        test::ProcessResult result = RenderAs(dir.Path(), c.name);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.errors, c.errors);
        struct stat node = StatOf(dir / c.name);
        EXPECT_TRUE(S_ISCHR(node.st_mode));
        EXPECT_EQ(node.st_rdev, makedev(c.major, c.minor));
        EXPECT_EQ(node.st_mode & 07777, 0666u);
        fs::remove(dir / c.name);
        EXPECT_TRUE(fs::is_empty(dir.Path()));
    }
}

// A replaced file keeps its owner and group, not only its mode.
TEST_F(AsRoot, ReplacedFileKeepsItsOwner) {
    const User nobody = Nobody();
    std::ofstream(dir / "take.wav") << "an old take";
    ASSERT_EQ(chown((dir / "take.wav").c_str(), nobody.uid, nobody.gid), 0);
    ASSERT_EQ(chmod((dir / "take.wav").c_str(), 0640), 0);
    test::ProcessResult result = RenderAs(dir.Path(), "take.wav");
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    struct stat file = StatOf(dir / "take.wav");
    EXPECT_TRUE(S_ISREG(file.st_mode));
    EXPECT_GT(file.st_size, 44);
    EXPECT_EQ(file.st_uid, nobody.uid);
    EXPECT_EQ(file.st_gid, nobody.gid);
    EXPECT_EQ(file.st_mode & 07777, 0640u);
}

// An ordinary user: into a device in a folder where it may create nothing,
// as into /dev/null; and not over a file it may not write, even where the
// folder would let it replace the file.
TEST_F(AsRoot, OrdinaryUserWritesWhatItMayAndNothingElse) {
    const User nobody = Nobody();
    fs::create_directory(dir / "dev");
    fs::permissions(dir / "dev", fs::perms(0755));
    if (!MakeNode(dir / "dev" / "null", 1, 3)) GTEST_SKIP() << "device nodes cannot be made here";
    fs::create_directory(dir / "open");
    fs::permissions(dir / "open", fs::perms(0777));
    std::ofstream(dir / "open" / "root.wav") << "root's take";
    fs::permissions(dir / "open" / "root.wav", fs::perms(0644));

    test::ProcessResult intoDevice = RenderAs(dir.Path(), "dev/null", &nobody);
    if (intoDevice.exitCode == 127 || intoDevice.exitCode == 126)
        GTEST_SKIP() << "the build cannot be run as the user nobody";
    EXPECT_EQ(intoDevice.exitCode, 0) << intoDevice.errors;
    EXPECT_EQ(intoDevice.errors, "");
    EXPECT_TRUE(S_ISCHR(StatOf(dir / "dev" / "null").st_mode));
    EXPECT_EQ(FilesIn(dir / "dev"), std::vector<std::string>{"null"});

    test::ProcessResult overFile = RenderAs(dir.Path(), "open/root.wav", &nobody);
    EXPECT_EQ(overFile.exitCode, 2);
    EXPECT_EQ(overFile.errors, "vuqplay: open/root.wav: Permission denied\n");
    EXPECT_EQ(test::ReadFileBytes(dir / "open" / "root.wav"), "root's take");
    EXPECT_EQ(StatOf(dir / "open" / "root.wav").st_uid, 0u);
    EXPECT_EQ(FilesIn(dir / "open"), std::vector<std::string>{"root.wav"});
}

}  // namespace
}  // namespace vuq
