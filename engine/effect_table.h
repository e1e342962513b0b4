// The one table of command handlers, called by index.
#pragma once

#include <array>
#include <cstddef>

#include "engine/song_state.h"

namespace vuq {

using Handler = void (*)(SongState& state, ChannelState& channel);

constexpr size_t kEffectRowBase = 0;          // effect row handler of code c: c
constexpr size_t kEffectTickBase = 52;        // effect tick handler of code c: 52 + c
constexpr size_t kVolumeRowBase = 104;        // volume-column row handler of command v: 104 + v
constexpr size_t kVolumeTickBase = 120;       // volume-column tick handler of command v: 120 + v
// Impulse Tracker songs: the letters, the S commands by their high nibble,
// and IT's volume-column commands.
constexpr size_t kItEffectRowBase = 136;      // row handler of letter L: 136 + (L - 'A')
constexpr size_t kItEffectTickBase = 162;     // tick handler of letter L: 162 + (L - 'A')
constexpr size_t kItExtendedRowBase = 188;    // row handler of Sxy: 188 + x
constexpr size_t kItExtendedTickBase = 204;   // tick handler of Sxy: 204 + x
constexpr size_t kItVolumeRowBase = 220;      // volume-column row handler of IT command v: 220 + v
constexpr size_t kItVolumeTickBase = 231;     // volume-column tick handler of IT command v: 231 + v
constexpr size_t kItFilterRowBase = 242;     // row handler of IT's filter setting cell code k: 242 + k - kItCellSetCutoff
constexpr size_t kEffectTableSize = 245;

// IT's volume-column commands, from the byte as the image stores it.
constexpr uint8_t kItColumnNone = 0;
constexpr uint8_t kItColumnSetVolume = 1;
constexpr uint8_t kItColumnFineUp = 2;         // a
constexpr uint8_t kItColumnFineDown = 3;       // b
constexpr uint8_t kItColumnSlideUp = 4;        // c
constexpr uint8_t kItColumnSlideDown = 5;      // d
constexpr uint8_t kItColumnPitchDown = 6;      // e
constexpr uint8_t kItColumnPitchUp = 7;        // f
constexpr uint8_t kItColumnSetPanning = 8;     // p
constexpr uint8_t kItColumnTonePorta = 9;      // g
constexpr uint8_t kItColumnVibrato = 10;       // h
constexpr uint8_t kItColumnCommands = 11;

extern const std::array<Handler, kEffectTableSize> EffectTable;

}  // namespace vuq
