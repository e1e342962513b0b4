// The song converter's stand-in for the built-in song, which it is itself
// to convert: an image of no bytes, which every command refuses.
#include "songs/builtin/builtin_song.h"

extern "C" {
uint8_t vuq_builtin_song[1] = {};
const size_t vuq_builtin_song_size = 0;
}
