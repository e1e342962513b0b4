// The fuzz targets' common last step: a validated image played for a
// bounded stretch of song time, as the player would play it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vuq::fuzz {

// Copies the image into a buffer of its exact size (so that any read past
// its end is caught), loads it into a fresh state and renders three seconds
// in pieces of varying size: two from order 0, then, after a stop, one from
// a second start order chosen by the image's size (out-of-range ones
// included). Aborts when the loader refuses an image that passed the checks.
void PlayValidatedImage(const uint8_t* image, size_t size);

}  // namespace vuq::fuzz
