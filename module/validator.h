// Validation of untrusted images: every obligation of the format, checked
// against the given size before the player sees the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vuq {

// The first fault in words ("pattern 3, row 12: entry for channel 5, but the
// song has 4 channels"), or an empty string for an image that is safe to play.
std::string ValidateModule(const uint8_t* bytes, size_t size);

}  // namespace vuq
