#include "frontend/builtin_song/builtin_song.h"

namespace vuq {

uint8_t BuiltinSong[4] = {'V', 'U', 'Q', 0};  // stub until the generator lands
const size_t BuiltinSongSize = sizeof(BuiltinSong);

}  // namespace vuq
