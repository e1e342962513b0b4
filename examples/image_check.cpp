// The check behind LoadSongFile, in C++ because the validator is.
#include "image_check.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <vuq/validator.h>

namespace {

// The file's bytes, or null with size 0 when it cannot be read whole.
unsigned char* ReadWhole(std::FILE* file, long& size) {
    size = 0;
    // The three tests run left to right: go to the end, take the offset there as the length, go
    // back to the start. A length of 0 or -1 ends the chain before the cast to size_t could make
    // -1 huge.
    if (std::fseek(file, 0, SEEK_END) != 0 || (size = std::ftell(file)) <= 0 || std::fseek(file, 0, SEEK_SET) != 0)
        return nullptr;
    auto* bytes = static_cast<unsigned char*>(std::malloc(size_t(size)));
    // With an element size of 1, fread returns a byte count: 900 out of 1000 is a short read and
    // the buffer is freed.
    if (bytes != nullptr && std::fread(bytes, 1, size_t(size), file) == size_t(size)) return bytes;
    std::free(bytes);
    return nullptr;
}

}  // namespace

extern "C" void* LoadSongFile(const char* program, const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "%s: %s: cannot open\n", program, path);
        return nullptr;
    }
    long size = 0;
    unsigned char* bytes = ReadWhole(file, size);
    std::fclose(file);
    if (bytes == nullptr) {
        std::fprintf(stderr, "%s: %s: cannot read\n", program, path);
        return nullptr;
    }
    // An empty string means that the image passed; otherwise the text is the message printed
    // below.
    const std::string fault = vuq::ValidateModule(bytes, size_t(size));
    if (!fault.empty()) {
        std::fprintf(stderr, "%s: %s: %s\n", program, path, fault.c_str());
        std::free(bytes);
        return nullptr;
    }
    return bytes;
}
