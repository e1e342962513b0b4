// Output files that appear whole or not at all: the bytes go to a temporary
// file beside the target, which Commit renames into place. "-" is standard
// output, written directly.
#pragma once

#include <cstddef>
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
    std::string Write(const void* data, size_t size);
    std::string Commit();

private:
    int fd_ = -1;
    bool toStdout_ = false;
    std::string path_;
    std::string temporaryPath_;
};

// Writes `size` bytes to `path` through an OutputFile; "" or the fault.
std::string WriteWholeFile(const std::string& path, const void* data, size_t size);

}  // namespace vuq
