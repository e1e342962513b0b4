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
constexpr size_t kEffectTableSize = 136;

extern const std::array<Handler, kEffectTableSize> EffectTable;

}  // namespace vuq
