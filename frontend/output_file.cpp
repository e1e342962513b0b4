#include "frontend/output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace vuq {
namespace {

std::string LastError() { return std::strerror(errno); }

}  // namespace

OutputFile::~OutputFile() {
    if (fd_ >= 0 && !toStdout_) close(fd_);
    if (!temporaryPath_.empty()) unlink(temporaryPath_.c_str());
}

std::string OutputFile::Open(const std::string& path) {
    if (path == "-") {
        fd_ = STDOUT_FILENO;
        toStdout_ = true;
        return {};
    }
    path_ = path;
    size_t slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string pattern = directory + ".vuqplay-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    fd_ = mkstemp(name.data());
    if (fd_ < 0) return LastError();
    temporaryPath_ = name.data();
    // mkstemp creates the file private; the result should look like any file
    // the user creates.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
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
    if (toStdout_) return {};
    // On disk before it takes the target's name, so that a crash cannot
    // leave an empty file where the old one was.
    int result = fsync(fd_);
    if (close(fd_) != 0) result = -1;
    fd_ = -1;
    if (result != 0) return LastError();
    if (rename(temporaryPath_.c_str(), path_.c_str()) != 0) return LastError();
    temporaryPath_.clear();
    return {};
}

std::string WriteWholeFile(const std::string& path, const void* data, size_t size) {
    OutputFile file;
    std::string error = file.Open(path);
    if (error.empty()) error = file.Write(data, size);
    if (error.empty()) error = file.Commit();
    return error;
}

}  // namespace vuq
