// Where the commands' output goes: into whatever the path names.
//
//   - a path that does not exist, or names a plain file: the file appears
//     whole or not at all. The bytes go to a temporary file in the same
//     folder, which Commit renames into place, flushed to disk first where
//     it replaces a file. An existing file keeps its mode, and its owner
//     and group where the process may keep them;
//   - a symbolic link: the same, for the file that the link names; the link
//     stays a link;
//   - anything else (a character device such as /dev/null, a FIFO, a
//     socket, a terminal, the process's own standard output or error as
//     /dev/stdout names them): opened and written directly, in order;
//   - "-": standard output, written directly.
//
// Every command that writes a file goes through here. On Windows the same
// holds with Windows' kinds of files: a path that names no file or a disk
// file is replaced whole; a device (NUL, CON, a serial port) or a named pipe
// is written directly; links are not followed.
#pragma once

#ifndef _WIN32
#include <sys/stat.h>

#include <csignal>
#endif
#include <cstddef>
#include <cstdint>
#include <string>

namespace vuq {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // removes the temporary file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Each returns an empty string, or the fault in words.
    std::string Open(const std::string& path);
    // Sets aside room for `size` bytes in a file that is replaced whole, so
    // that a full disk stops the work before it is done rather than after,
    // and the file system need not find room a page at a time. Elsewhere,
    // and where the file system cannot set room aside, nothing to do.
    std::string Reserve(uint64_t size);
    std::string Write(const void* data, size_t size);
    std::string Commit();

private:
#ifdef _WIN32
    std::string OpenDirectly(const std::string& path);
    std::string OpenReplacement(const std::string& target, bool exists);
#else
    std::string OpenDirectly(const std::string& path, const struct stat& info);
    std::string OpenReplacement(const std::string& target, const struct stat* existing);
    void IgnoreBrokenPipes();
#endif

    int fd_ = -1;
    std::string path_;           // the file that Commit renames onto; empty when written directly
    bool replaces_ = false;      // an existing file at path_, whose contents Commit must not lose
    std::string temporaryPath_;  // set while the temporary file exists
#ifndef _WIN32
    bool pipeSignalIgnored_ = false;
    struct sigaction savedPipeAction_ {};
#endif
};

// Writes `size` bytes to `path` through an OutputFile; "" or the fault.
inline std::string WriteWholeFile(const std::string& path, const void* data, size_t size) {
    OutputFile file;
    std::string error = file.Open(path);
    if (error.empty()) error = file.Write(data, size);
    if (error.empty()) error = file.Commit();
    return error;
}

}  // namespace vuq
