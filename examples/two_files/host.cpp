// A host of the player's two-file form, built with nothing but a compiler:
//
//   c++ -std=c++20 -O2 host.cpp vuq_player.cpp -o host
//
// (vuq_player.h and vuq_player.cpp from scripts/amalgamate.sh beside it; add
// -DVUQ_PLAYER_NO_DEVICE to leave the sound device and its thread out.)
//
//   host SONG.vuq OUT.raw [SECONDS]
//
// Checks the image, then renders SECONDS seconds (by default 10) of it
// through the pull API as 16-bit stereo at 44100 Hz into OUT.raw.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vuq_player.h"

int main(int argc, char** argv) {
    const double seconds = argc > 3 ? std::atof(argv[3]) : 10;
    if (argc < 3 || argc > 4 || !(seconds > 0 && seconds <= 3600)) {
        std::fprintf(stderr, "usage: host SONG.vuq OUT.raw [SECONDS], SECONDS above 0, at most 3600\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<uint8_t> image;
    uint8_t block[65536];
    for (size_t got; (got = std::fread(block, 1, sizeof block, in)) > 0;) image.insert(image.end(), block, block + got);
    std::fclose(in);
    // The player trusts its image: one from outside is checked first.
    const std::string fault = vuq::ValidateModule(image.data(), image.size());
    if (!fault.empty()) {
        std::fprintf(stderr, "host: %s: %s\n", argv[1], fault.c_str());
        return 1;
    }
    if (PlayerLoad(image.data()) == 0) {
        std::fprintf(stderr, "host: %s: the player refused the image\n", argv[1]);
        return 1;
    }
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    PlayerStart(0);
    constexpr uint32_t kPiece = 1000;  // any count renders the same samples
    static int16_t samples[2 * kPiece];
    for (auto left = long(seconds * 44100); left > 0; left -= kPiece) {
        const uint32_t frames = left < long(kPiece) ? uint32_t(left) : kPiece;
        PlayerRender(samples, frames);
        std::fwrite(samples, 4, frames, out);
    }
    if (std::fclose(out) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
