// Bounds-checked reads over untrusted bytes, without exceptions: a reader
// asks first whether what it wants is there, and never moves past the end.
// The validator and the row walker read through it; the converters' cursor
// (byte_cursor.h) builds its refusals on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vuq {

class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    size_t Position() const { return position_; }
    size_t Size() const { return bytes_.size(); }
    size_t Remaining() const { return bytes_.size() - position_; }
    // The bytes from the position on, read without moving.
    std::span<const uint8_t> Rest() const { return bytes_.subspan(position_); }

    // How far a read of `count` more bytes would reach past the end; 0 when
    // they are there.
    size_t Overrun(size_t count) const { return count > Remaining() ? count - Remaining() : 0; }

    // Moves to `offset`; false, without moving, where it lies past the end.
    bool MoveTo(size_t offset) {
        if (offset > bytes_.size()) return false;
        position_ = offset;
        return true;
    }
    // Moves over `count` bytes; false, without moving, where they are not all there.
    bool Skip(size_t count) { return Overrun(count) == 0 && MoveTo(position_ + count); }

private:
    std::span<const uint8_t> bytes_;
    size_t position_ = 0;
};

}  // namespace vuq
