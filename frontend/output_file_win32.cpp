// Output files on Windows: the same rules as elsewhere (a temporary file
// beside the target, renamed into place when complete; "-" is standard
// output), through the Windows file calls. Bytes go out as they are: no
// newline translation anywhere.
#include "frontend/output_file.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <io.h>

namespace vuq {
namespace {

std::string LastError() {
    const DWORD code = GetLastError();
    char text[256];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                  sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == '.')) --length;
    if (length == 0) return "Windows error " + std::to_string(code);
    return std::string(text, length);
}

HANDLE AsHandle(int fd) { return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

}  // namespace

OutputFile::~OutputFile() {
    if (fd_ >= 0 && !toStdout_) _close(fd_);
    if (!temporaryPath_.empty()) DeleteFileA(temporaryPath_.c_str());
}

std::string OutputFile::Open(const std::string& path) {
    if (path == "-") {
        fd_ = 1;
        toStdout_ = true;
        return {};
    }
    path_ = path;
    const size_t slash = path.find_last_of("/\\");
    const std::string directory = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    char name[MAX_PATH];
    // Makes a new empty file with a name of its own in that folder.
    if (GetTempFileNameA(directory.c_str(), "vqp", 0, name) == 0) return LastError();
    temporaryPath_ = name;
    HANDLE file = CreateFileA(name, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return LastError();
    fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(file), 0);
    if (fd_ < 0) {
        CloseHandle(file);
        return "cannot open the temporary file";
    }
    return {};
}

std::string OutputFile::Write(const void* data, size_t size) {
    HANDLE file = toStdout_ ? GetStdHandle(STD_OUTPUT_HANDLE) : AsHandle(fd_);
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const DWORD piece = size > (1u << 30) ? (1u << 30) : DWORD(size);
        DWORD written = 0;
        if (WriteFile(file, bytes, piece, &written, nullptr) == 0) return LastError();
        if (written == 0) return "nothing could be written";
        bytes += written;
        size -= written;
    }
    return {};
}

std::string OutputFile::Commit() {
    if (toStdout_) return {};
    // On disk before it takes the target's name, so that a crash cannot
    // leave an empty file where the old one was.
    bool flushed = FlushFileBuffers(AsHandle(fd_)) != 0;
    std::string error = flushed ? std::string() : LastError();
    if (_close(fd_) != 0 && error.empty()) error = "cannot close the file";
    fd_ = -1;
    if (!error.empty()) return error;
    if (MoveFileExA(temporaryPath_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0)
        return LastError();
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
