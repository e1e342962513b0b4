// A read cursor over untrusted bytes that refuses to read past the end.
//
// Every refusal is a FormatError whose text names the part being read and how
// far it reaches beyond the end of the file ("instrument 7: sample 2 ends 310
// bytes past the end of the file"). The part is the cursor's context, set by
// the reader as it walks the file, plus the name given to each read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#include "module/image_format.h"

namespace vuq {

struct FormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class ByteCursor {
public:
    explicit ByteCursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    size_t Position() const { return position_; }
    size_t Size() const { return bytes_.size(); }
    size_t Remaining() const { return bytes_.size() - position_; }

    // Prefix of every refusal, such as "instrument 7"; empty for none.
    void SetContext(std::string context) { context_ = std::move(context); }
    const std::string& Context() const { return context_; }

    // Refuses with `what` unless `count` more bytes are there.
    void Require(size_t count, const char* what) const {
        if (count > Remaining()) Fail(what, "ends", count - Remaining());
    }

    void Seek(size_t offset, const char* what) {
        if (offset > bytes_.size()) Fail(what, "starts", offset - bytes_.size());
        position_ = offset;
    }

    std::span<const uint8_t> Bytes(size_t count, const char* what) {
        Require(count, what);
        auto part = bytes_.subspan(position_, count);
        position_ += count;
        return part;
    }
    uint8_t U8(const char* what) { return Bytes(1, what)[0]; }
    uint16_t U16(const char* what) { return ReadU16(Bytes(2, what).data()); }
    uint32_t U32(const char* what) { return ReadU32(Bytes(4, what).data()); }

    // A refusal in the cursor's context: "<context>: <message>".
    [[noreturn]] void Refuse(const std::string& message) const {
        throw FormatError(context_.empty() ? message : context_ + ": " + message);
    }

private:
    [[noreturn]] void Fail(const char* what, const char* verb, size_t beyond) const {
        Refuse(std::string(what) + " " + verb + " " + std::to_string(beyond) + (beyond == 1 ? " byte" : " bytes") +
               " past the end of the file");
    }

    std::span<const uint8_t> bytes_;
    size_t position_ = 0;
    std::string context_;
};

}  // namespace vuq
