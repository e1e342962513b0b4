#include "frontend/output_file.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vuq {
namespace {

// As the kernel allows when it follows links itself.
constexpr int kMaxLinkHops = 40;

std::string ErrorText(int error) { return std::strerror(error); }
std::string LastError() { return ErrorText(errno); }

// The folder part of a path with its slash ("a/b/" of "a/b/c"), or "".
std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The standard stream (1 or 2) that is the file `info` describes, else -1:
// /dev/stdout and the like name the stream, whatever it is connected to.
int StandardStreamOf(const struct stat& info) {
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat stream;
        if (fstat(fd, &stream) == 0 && SameFile(stream, info)) return fd;
    }
    return -1;
}

// Follows the symbolic links that `path` ends in, to the path of the file
// they name (which need not exist). "" or the fault.
std::string FollowLinks(const std::string& path, std::string& target) {
    target = path;
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        struct stat info;
        if (lstat(target.c_str(), &info) != 0) return errno == ENOENT ? std::string() : LastError();
        if (!S_ISLNK(info.st_mode)) return {};
        char link[PATH_MAX];
        ssize_t length = readlink(target.c_str(), link, sizeof link);
        if (length < 0) return LastError();
        if (size_t(length) == sizeof link) return ErrorText(ENAMETOOLONG);
        std::string next(link, size_t(length));
        target = next.starts_with('/') ? next : FolderOf(target) + next;
    }
    return ErrorText(ELOOP);
}

int ConnectToSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

mode_t CurrentUmask() {
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

}  // namespace

OutputFile::~OutputFile() {
    if (fd_ >= 0) close(fd_);
    if (!temporaryPath_.empty()) unlink(temporaryPath_.c_str());
    if (pipeSignalIgnored_) sigaction(SIGPIPE, &savedPipeAction_, nullptr);
}

std::string OutputFile::Open(const std::string& path) {
    struct stat info;
    if (path == "-") {
        if (fstat(STDOUT_FILENO, &info) != 0) return LastError();
        return OpenDirectly("/dev/stdout", info);
    }
    const bool exists = stat(path.c_str(), &info) == 0;
    if (!exists && errno != ENOENT) return LastError();
    if (exists && S_ISDIR(info.st_mode)) return "is a folder";
    if (exists && (!S_ISREG(info.st_mode) || StandardStreamOf(info) >= 0)) return OpenDirectly(path, info);

    std::string target;
    std::string error = FollowLinks(path, target);
    if (!error.empty()) return error;
    if (!exists) return OpenReplacement(target, nullptr);
    // A link that names a plain file under another name than its own (the
    // links of /proc/self/fd) cannot be renamed onto: such a file is written
    // in place.
    struct stat found;
    if (stat(target.c_str(), &found) != 0 || !SameFile(found, info)) return OpenDirectly(path, info);
    return OpenReplacement(target, &info);
}

std::string OutputFile::OpenDirectly(const std::string& path, const struct stat& info) {
    const int stream = StandardStreamOf(info);
    if (stream >= 0) {
        fd_ = fcntl(stream, F_DUPFD_CLOEXEC, 0);
    } else if (S_ISSOCK(info.st_mode)) {
        fd_ = ConnectToSocket(path);
    } else {
        const int truncate = S_ISREG(info.st_mode) ? O_TRUNC : 0;
        fd_ = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | truncate);
        // Replaced by a plain file since it was looked at: written in place
        // it would keep the old file's tail.
        struct stat opened;
        if (fd_ >= 0 && !S_ISREG(info.st_mode) && (fstat(fd_, &opened) != 0 || S_ISREG(opened.st_mode))) {
            close(fd_);
            fd_ = -1;
            return "changed while it was being opened";
        }
    }
    if (fd_ < 0) return LastError();
    IgnoreBrokenPipes();
    return {};
}

std::string OutputFile::OpenReplacement(const std::string& target, const struct stat* existing) {
    // Renaming over a file needs only the folder's permission; a file that
    // the user may not write is left as it is.
    if (existing && access(target.c_str(), W_OK) != 0) return LastError();
    const std::string folder = FolderOf(target);
    std::string pattern = folder + ".vuqplay-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    fd_ = mkstemp(name.data());
    if (fd_ < 0) {
        if (errno == ENOENT && !folder.empty())
            return "the folder " + folder.substr(0, folder.size() - 1) + " does not exist";
        return LastError();
    }
    temporaryPath_ = name.data();
    path_ = target;
    replaces_ = existing != nullptr;

    // mkstemp creates the file private. A new file looks like any other that
    // the user creates; a replaced one like the file it replaces, its set-id
    // bits only where its owner and group could be kept.
    mode_t mode = 0666 & ~CurrentUmask();
    if (existing) {
        bool kept = fchown(fd_, existing->st_uid, existing->st_gid) == 0;
        if (!kept) {
            (void)fchown(fd_, uid_t(-1), existing->st_gid);
            struct stat made;
            kept = fstat(fd_, &made) == 0 && made.st_uid == existing->st_uid && made.st_gid == existing->st_gid;
        }
        mode = existing->st_mode & (kept ? 07777 : 0777);
    }
    if (fchmod(fd_, mode) != 0) return LastError();
    return {};
}

void OutputFile::IgnoreBrokenPipes() {
    // A reader that goes away is a failed write to report, not the end of
    // the process.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    pipeSignalIgnored_ = sigaction(SIGPIPE, &ignore, &savedPipeAction_) == 0;
}

std::string OutputFile::Reserve(uint64_t size) {
#if defined(__linux__)
    // The file keeps the size its bytes give it: room set aside beyond them
    // is given back when the file closes.
    if (!path_.empty() && size != 0 && fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, off_t(size)) != 0 &&
        (errno == ENOSPC || errno == EDQUOT || errno == EFBIG))
        return LastError();
#else
    (void)size;
#endif
    return {};
}

std::string OutputFile::Write(const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t written = write(fd_, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return LastError();
        }
        bytes += written;
        size -= size_t(written);
    }
    return {};
}

std::string OutputFile::Commit() {
    int result = 0;
    // On disk before it takes the target's name, so that a crash cannot
    // leave an empty file where the old one was. A new file loses nothing
    // that was there before, and is left to the system to write when it
    // will, which spares a minute's render some 6 % of its time.
    if (replaces_) result = fsync(fd_);
    if (close(fd_) != 0) result = -1;
    fd_ = -1;
    if (result != 0) return LastError();
    if (path_.empty()) return {};
    if (rename(temporaryPath_.c_str(), path_.c_str()) != 0) return LastError();
    temporaryPath_.clear();
    return {};
}

}  // namespace vuq
