// The tick engine: counts ticks, moves through rows and orders, decodes
// packed rows and calls the command handlers and the voice update.
#pragma once

#include "engine/song_state.h"

namespace vuq {

void ProcessTick(SongState& state);

}  // namespace vuq
