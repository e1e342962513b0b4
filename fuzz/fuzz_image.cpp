// Raw bytes as a module image: the checks must hold up against anything, and
// whatever they accept must play without a read or write outside the image
// and the player's own state.
#include <cstddef>
#include <cstdint>

#include "fuzz/play_song.h"
#include "module/validator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (vuq::ValidateModule(data, size).empty()) vuq::fuzz::PlayValidatedImage(data, size);
    return 0;
}
