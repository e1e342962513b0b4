// A demo's way of following its music: the player plays the song on its own
// thread and device, and the demo reads the heard position and sync value
// once per video frame to drive its visuals.
//
//   demo_sync [SONG.vuq] [SECONDS]
//
// Plays the song (by default the built-in song) for SECONDS seconds (by
// default 10) and prints the position and sync value heard whenever they
// change, beside those rendered, which run ahead by the device's buffering.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <vuq/vuq.h>

#include "image_check.h"

#ifndef VUQ_EXAMPLE_SONG
#define VUQ_EXAMPLE_SONG "builtin.vuq"
#endif

namespace {

constexpr auto kVideoFrame = std::chrono::microseconds(16667);  // 60 frames a second

}  // namespace

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : VUQ_EXAMPLE_SONG;
    double seconds = 10;
    if (argc > 2) {
        char* end = nullptr;
        seconds = std::strtod(argv[2], &end);
        if (end == argv[2] || *end != '\0' || !(seconds > 0 && seconds <= 3600)) {
            std::fprintf(stderr, "usage: demo_sync [SONG.vuq] [SECONDS], SECONDS above 0, at most 3600\n");
            return 2;
        }
    }

    // The image stays ours, writable and untouched until PlayerClose returns.
    void* image = LoadSongFile("demo_sync", path);
    if (image == nullptr) return 1;
    // No window: the player plays through the default device, or silently
    // (the song clock still running) where there is none.
    if (PlayerInit(nullptr, image) == 0) {
        std::fprintf(stderr, "demo_sync: %s: the player refused the image\n", path);
        std::free(image);
        return 1;
    }
    PlayerStart(0);

    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const auto length = std::chrono::duration<double>(seconds);
    uint32_t shown = 0xFFFFFFFF;
    for (Clock::time_point frame = start; frame - start < length; frame += kVideoFrame) {
        uint16_t heard = 0;
        uint8_t heardSync = 0;
        PlayerGetHeard(&heard, &heardSync);
        const uint32_t now = uint32_t(heard) << 8 | heardSync;
        if (now != shown) {
            const uint16_t rendered = PlayerGetPosition();
            std::printf("%8.3f s  heard %02X:%02X sync %02X  rendered %02X:%02X sync %02X\n",
                        std::chrono::duration<double>(Clock::now() - start).count(), heard >> 8, heard & 0xFF,
                        heardSync, rendered >> 8, rendered & 0xFF, PlayerGetSync());
            std::fflush(stdout);
            shown = now;
        }
        std::this_thread::sleep_until(frame + kVideoFrame);
    }

    PlayerStop();
    PlayerClose();
    std::free(image);
    return 0;
}
