#include "sequencer/song_state.h"

namespace vuq {

SongState* songState = nullptr;

}  // namespace vuq
