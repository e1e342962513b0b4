// The console player's loop: start the song, show its position at every poll
// until a key is pressed, stop, close, say goodbye.
#pragma once

#include <cstdint>
#include <cstdio>

#include "frontend/console.h"
#include "player/sound_device.h"
#include "player/vuq.h"

namespace vuq {

// The player operations that the loop calls; tests put their own in.
struct PlayerCalls {
    uint32_t (*init)(void* window, void* image) = PlayerInit;
    void (*start)(uint32_t startOrder) = PlayerStart;
    uint16_t (*getPosition)() = PlayerGetPosition;
    void (*stop)() = PlayerStop;
    void (*close)() = PlayerClose;
    bool (*playingSilently)() = PlayingSilently;
    uint32_t (*soundDeviceChanges)() = SoundDeviceChanges;
};

constexpr const char* kSilentNotice = "vuqplay: no sound device was found; the song plays silently\n";
constexpr const char* kDeviceGoneNotice = "vuqplay: the sound device went away; the song plays on silently\n";
constexpr const char* kDeviceBackNotice = "vuqplay: sound is back\n";

// One line for each loss and each return of the sound device that the
// player has counted since the previous poll, in their order.
inline void TellSoundDeviceChanges(Console& console, uint32_t changes, uint32_t* told) {
    for (; *told != changes; ++*told) console.WriteError(*told % 2 == 0 ? kDeviceGoneNotice : kDeviceBackNotice);
}

inline void RunConsolePlayer(Console& console, void* image, const PlayerCalls& player = {}) {
    // Whatever the result, the loop runs: after a failed device set-up the
    // position simply stays at 0x0000.
    player.init(ForegroundWindow(), image);
    if (player.playingSilently()) console.WriteError(kSilentNotice);
    player.start(0);
    console.Write("playing...\n");
    char line[16];
    uint32_t changesTold = 0;
    while (!console.KeyWaiting()) {
        TellSoundDeviceChanges(console, player.soundDeviceChanges(), &changesTold);
        int length = std::snprintf(line, sizeof line, "0x%04X\r", unsigned(player.getPosition()));
        console.Write({line, size_t(length)});
    }
    console.ReadKey();
    player.stop();
    player.close();
    // The carriage return left the cursor at the start of the position line,
    // so this line covers it.
    console.Write("we are very good.\n");
}

}  // namespace vuq
