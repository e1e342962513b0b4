// The packed rows of a pattern, walked in one place.
//
// A row is a run of entries and a zero byte. An entry is a flags byte (its
// channel in the low five bits; which data follow in the top three) and its
// data bytes: note and instrument, volume byte, effect and parameter, each
// pair or byte present where its flag is set. In wide rows the flags byte's
// low five bits are zero and the channel comes in the byte after it, before
// the data. A valid row lists its entries in ascending channel order, each
// below the song's channel count.
#pragma once

#include <cstddef>
#include <cstdint>

#include "module/byte_reader.h"
#include "module/image_format.h"

namespace vuq {

// The data bytes behind a flags byte, by its top three bits.
inline constexpr uint8_t kEntryDataBytes[8] = {0, 2, 1, 3, 2, 4, 3, 5};
static_assert(kEntryNoteInstrument == 0x20 && kEntryVolume == 0x40 && kEntryEffect == 0x80);

constexpr uint32_t EntryDataBytes(uint8_t flags) { return kEntryDataBytes[flags >> 5]; }

// One entry; a field whose flag is clear is 0.
struct RowEntry {
    uint8_t flags;
    uint8_t channel;
    uint8_t note;        // 0 none, 1..96, 97 key release
    uint8_t instrument;
    uint8_t volume;
    uint8_t effect;
    uint8_t parameter;
};

// The bytes before an entry's data: the flags byte, and the channel byte of
// wide rows.
constexpr uint32_t EntryHeadBytes(bool wide) { return wide ? 2 : 1; }

// The entry whose flags byte is at p, which the caller has made sure lies
// inside with all its data; returns the byte after it.
inline const uint8_t* ReadEntry(const uint8_t* p, RowEntry* entry, bool wide) {
    const uint8_t flags = *p++;
    *entry = RowEntry{flags, wide ? *p++ : uint8_t(flags & kEntryChannelMask), 0, 0, 0, 0, 0};
    if (flags & kEntryNoteInstrument) {
        entry->note = *p++;
        entry->instrument = *p++;
    }
    if (flags & kEntryVolume) entry->volume = *p++;
    if (flags & kEntryEffect) {
        entry->effect = *p++;
        entry->parameter = *p++;
    }
    return p;
}

// Steps over one row of an image that has passed validation, its zero byte
// included; channelBytes is 1 for wide rows, else 0. The player's path: no
// check, no branch on the flags.
inline const uint8_t* SkipRow(const uint8_t* p, uint32_t channelBytes = 0) {
    for (uint8_t flags = *p++; flags != 0; flags = *p++) p += channelBytes + EntryDataBytes(flags);
    return p;
}

// Walks the rows of untrusted bytes from the reader's position on, never
// reading past their end.
class RowWalker {
public:
    enum class Step : uint8_t {
        kEntry,    // *entry holds the next entry of the row
        kRowEnd,   // the row's zero byte was stepped over; the next row follows
        kPastEnd,  // the bytes end inside the row, PastEnd() bytes short
    };

    // `wide`: the rows are wide rows (HasWideRows).
    RowWalker(ByteReader& reader, bool wide) : reader_(reader), wide_(wide) {}

    Step Next(RowEntry* entry) {
        const std::span<const uint8_t> rest = reader_.Rest();
        const size_t size = rest.empty() || rest[0] == 0 ? 1 : EntryHeadBytes(wide_) + EntryDataBytes(rest[0]);
        if (size > rest.size()) {
            pastEnd_ = size - rest.size();
            reader_.MoveTo(reader_.Size());
            return Step::kPastEnd;
        }
        reader_.Skip(size);
        if (rest[0] == 0) return Step::kRowEnd;
        ReadEntry(rest.data(), entry, wide_);
        return Step::kEntry;
    }

    // Steps over `rows` whole rows; false where the bytes end first.
    bool SkipRows(uint32_t rows) {
        RowEntry entry;
        for (uint32_t row = 0; row != rows; ++row) {
            Step step;
            while ((step = Next(&entry)) == Step::kEntry) {
            }
            if (step == Step::kPastEnd) return false;
        }
        return true;
    }

    // How far the last kPastEnd reached beyond the bytes.
    size_t PastEnd() const { return pastEnd_; }

private:
    ByteReader& reader_;
    bool wide_;
    size_t pastEnd_ = 0;
};

}  // namespace vuq
