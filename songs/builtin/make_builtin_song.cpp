// Writes the built-in song's image file at build time; vuq_add_song links it
// into the program, and the install carries it for tools and tests.
//
// usage: vuq_make_builtin_song IMAGE.vuq
#include <cstdio>
#include <exception>
#include <string>

#include "songs/builtin/song_desc.h"

namespace {

bool WriteFile(const char* path, const std::string& bytes) {
    std::FILE* file = std::fopen(path, "wb");
    if (!file) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vuq_make_builtin_song IMAGE.vuq\n");
        return 2;
    }
    try {
        const std::vector<uint8_t> image = vuq::WriteModuleImage(vuq::MakeBuiltinSong());
        if (image.empty()) {
            std::fprintf(stderr, "vuq_make_builtin_song: the image writer produced nothing\n");
            return 1;
        }
        if (!WriteFile(argv[1], std::string(image.begin(), image.end()))) {
            std::fprintf(stderr, "vuq_make_builtin_song: cannot write %s\n", argv[1]);
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vuq_make_builtin_song: %s\n", e.what());
        return 1;
    }
    return 0;
}
