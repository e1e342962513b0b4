// Output files on Windows, by the rules of output_file.h, through the
// Windows file calls. Bytes go out as they are: no newline translation.
#include "frontend/output_file.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>

namespace vuq {
namespace {

std::string ErrorText(DWORD code) {
    char text[256];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                  sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == '.')) --length;
    if (length == 0) return "Windows error " + std::to_string(code);
    return std::string(text, length);
}

std::string LastError() { return ErrorText(GetLastError()); }

// The folder part of a path with its separator ("a\b\" of "a\b\c"), or "".
std::string FolderOf(const std::string& path) {
    size_t separator = path.find_last_of("/\\:");
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

HANDLE HandleOf(int fd) { return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// A descriptor over the handle, which it then owns; -1 (handle closed) on failure.
int Adopt(HANDLE handle) {
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
    if (fd < 0) CloseHandle(handle);
    return fd;
}

}  // namespace

OutputFile::~OutputFile() {
    if (fd_ >= 0) _close(fd_);
    if (!temporaryPath_.empty()) DeleteFileA(temporaryPath_.c_str());
}

std::string OutputFile::Open(const std::string& path) {
    if (path == "-") {
        HANDLE copy = nullptr;
        HANDLE process = GetCurrentProcess();
        if (DuplicateHandle(process, GetStdHandle(STD_OUTPUT_HANDLE), process, &copy, 0, FALSE,
                            DUPLICATE_SAME_ACCESS) == 0)
            return LastError();
        fd_ = Adopt(copy);
        return fd_ < 0 ? "cannot write to standard output" : std::string();
    }
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return "is a folder";
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return ErrorText(ERROR_ACCESS_DENIED);
    // A device or a pipe is written directly; whether the name is one shows
    // once it is open.
    HANDLE existing = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (existing != INVALID_HANDLE_VALUE) {
        const bool disk = GetFileType(existing) == FILE_TYPE_DISK;
        CloseHandle(existing);
        if (!disk) return OpenDirectly(path);
    }
    return OpenReplacement(path, attributes != INVALID_FILE_ATTRIBUTES);
}

std::string OutputFile::OpenDirectly(const std::string& path) {
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastError();
    // Replaced by a disk file since it was looked at: written in place it
    // would keep the old file's tail.
    if (GetFileType(handle) == FILE_TYPE_DISK) {
        CloseHandle(handle);
        return "changed while it was being opened";
    }
    fd_ = Adopt(handle);
    return fd_ < 0 ? "cannot open " + path : std::string();
}

std::string OutputFile::OpenReplacement(const std::string& target, bool exists) {
    const std::string folder = FolderOf(target);
    const DWORD folderAttributes = GetFileAttributesA(folder.empty() ? "." : folder.c_str());
    if (folderAttributes == INVALID_FILE_ATTRIBUTES || (folderAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return "the folder " + folder.substr(0, folder.size() - 1) + " does not exist";
    char name[MAX_PATH];
    // Makes a new empty file with a name of its own in that folder.
    if (GetTempFileNameA(folder.empty() ? "." : folder.c_str(), "vqp", 0, name) == 0) return LastError();
    temporaryPath_ = name;
    HANDLE handle = CreateFileA(name, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastError();
    fd_ = Adopt(handle);
    if (fd_ < 0) return "cannot open the temporary file";
    path_ = target;
    replaces_ = exists;
    return {};
}

std::string OutputFile::Write(const void* data, size_t size) {
    HANDLE handle = HandleOf(fd_);
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const DWORD piece = size > (DWORD(1) << 30) ? (DWORD(1) << 30) : DWORD(size);
        DWORD written = 0;
        if (WriteFile(handle, bytes, piece, &written, nullptr) == 0) return LastError();
        if (written == 0) return "nothing could be written";
        bytes += written;
        size -= written;
    }
    return {};
}

// Windows finds a file's room as it is written.
std::string OutputFile::Reserve(uint64_t) { return {}; }

std::string OutputFile::Commit() {
    std::string error;
    // On disk before it takes the target's name, so that a crash cannot
    // leave an empty file where the old one was; a new file loses nothing.
    if (replaces_ && FlushFileBuffers(HandleOf(fd_)) == 0) error = LastError();
    if (_close(fd_) != 0 && error.empty()) error = "cannot close the file";
    fd_ = -1;
    if (!error.empty() || path_.empty()) return error;
    if (MoveFileExA(temporaryPath_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0)
        return LastError();
    temporaryPath_.clear();
    return {};
}

}  // namespace vuq
