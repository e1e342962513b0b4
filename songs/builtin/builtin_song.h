// The built-in song: a ModuleImage made by the image writer when the project
// builds, linked into writable static data (the loader decodes it in place).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vuq {

extern uint8_t BuiltinSong[];
extern const size_t BuiltinSongSize;

}  // namespace vuq
