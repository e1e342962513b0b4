// Raw bytes as a tracker song (XM, MOD, S3M or IT, told apart by their content),
// taken the way the converter takes them: the readers refuse or map without
// fault, every image written from a mapped song passes the image checks
// (the converter would otherwise refuse a song it had read), and the image
// plays.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <span>
#include <string>
#include <vector>

#include "converter/song_import.h"
#include "fuzz/play_song.h"
#include "module/image_writer.h"
#include "module/validator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const vuq::MappedSong mapped = vuq::MapSongFile(std::span<const uint8_t>(data, size));
    if (!mapped.error.empty()) return 0;
    std::vector<uint8_t> image;
    try {
        image = vuq::WriteModuleImage(mapped.song);
    } catch (const std::exception&) {
        return 0;  // refused with a message, as the converter refuses it
    }
    const std::string fault = vuq::ValidateModule(image.data(), image.size());
    if (!fault.empty()) {
        std::fprintf(stderr, "a converted image fails its checks: %s\n", fault.c_str());
        std::abort();
    }
    vuq::fuzz::PlayValidatedImage(image.data(), image.size());
    return 0;
}
