// Writes the built-in song at build time: as a C++ source holding the image
// in a writable array (the loader decodes it in place), and as a plain image
// file for tools and tests.
//
// usage: vuq_make_builtin_song SOURCE.cpp IMAGE.vuq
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

std::string SourceText(const std::vector<uint8_t>& image) {
    std::string text =
        "// Written by vuq_make_builtin_song when the project builds; do not edit.\n"
        "#include \"songs/builtin/builtin_song.h\"\n\n"
        "namespace vuq {\n\n"
        "uint8_t BuiltinSong[] = {";
    char number[16];
    for (size_t i = 0; i < image.size(); ++i) {
        std::snprintf(number, sizeof number, "%s%u,", i % 24 == 0 ? "\n    " : "", unsigned(image[i]));
        text += number;
    }
    text += "\n};\nconst size_t BuiltinSongSize = sizeof(BuiltinSong);\n\n}  // namespace vuq\n";
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vuq_make_builtin_song SOURCE.cpp IMAGE.vuq\n");
        return 2;
    }
    try {
        const std::vector<uint8_t> image = vuq::WriteModuleImage(vuq::MakeBuiltinSong());
        if (image.empty()) {
            std::fprintf(stderr, "vuq_make_builtin_song: the image writer produced nothing\n");
            return 1;
        }
        if (!WriteFile(argv[1], SourceText(image)) ||
            !WriteFile(argv[2], std::string(image.begin(), image.end()))) {
            std::fprintf(stderr, "vuq_make_builtin_song: cannot write %s or %s\n", argv[1], argv[2]);
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vuq_make_builtin_song: %s\n", e.what());
        return 1;
    }
    return 0;
}
