// The built-in song: a ModuleImage made by the image writer when the project
// builds and linked into writable static data (the loader decodes it in
// place), as vuq_add_song links any song.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
extern uint8_t vuq_builtin_song[];
extern const size_t vuq_builtin_song_size;
}

namespace vuq {

inline uint8_t* const BuiltinSong = vuq_builtin_song;
inline const size_t& BuiltinSongSize = vuq_builtin_song_size;

}  // namespace vuq
