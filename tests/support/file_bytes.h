// Little-endian fields and NUL-padded text put into a file being written,
// for the tests' tracker writers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vuq::test {

inline void Put16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
    out[at] = uint8_t(v);
    out[at + 1] = uint8_t(v >> 8);
}
inline void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    Put16(out, at, uint16_t(v));
    Put16(out, at + 2, uint16_t(v >> 16));
}
// The text's first `size` bytes; the rest stays as it was (zero).
inline void PutText(std::vector<uint8_t>& out, size_t at, const std::string& text, size_t size) {
    std::memcpy(out.data() + at, text.data(), std::min(size, text.size()));
}

}  // namespace vuq::test
