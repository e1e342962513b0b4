#include "module/validator.h"

#include <bitset>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>

#include "module/byte_reader.h"
#include "module/image_format.h"
#include "module/image_limits.h"
#include "module/row_walker.h"

// The player trusts every byte it reads. This walk stands between an
// untrusted file and the player: it checks each obligation of the image
// against the size it was given, in 64-bit arithmetic so that no offset plus
// length can wrap, and names the first fault it meets.
//
// Beyond the bare limits it keeps the loader's writes in view: loading clears
// a flag in the header and decodes delta-coded sample data in place, so the
// records that the player reads live in the data area and never share bytes
// with a delta-coded sample area. What the walk saw is then what plays.

namespace vuq {
namespace {

constexpr uint16_t kKnownModuleFlags = kFlagLinearPeriods | kFlagKeepPanning | kFlagDeltaSamples | kFlagTrackerRules |
                                       kFlagPalClock | kFlagItRules;
// The tracker's rules and their PAL clock are another rule set than IT's.
constexpr uint16_t kNotWithItRules = kFlagTrackerRules | kFlagPalClock;
constexpr uint8_t kKnownSampleFlags = kSample16Bit | kSampleForwardLoop | kSamplePingPongLoop;
constexpr uint64_t kSampleRecordBytes = sizeof(SampleRecord);

// Concatenates words and numbers into a message.
void Append(std::string& out, std::string_view text) { out += text; }
template <typename T>
    requires std::is_integral_v<T>
void Append(std::string& out, T number) {
    out += std::to_string(number);
}
template <typename... Parts>
std::string Say(const Parts&... parts) {
    std::string out;
    (Append(out, parts), ...);
    return out;
}

std::string Hex(uint64_t value, size_t width = 4) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    std::string digits;
    do {
        digits.insert(digits.begin(), kDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return "0x" + digits;
}

std::string BytesPast(uint64_t count, std::string_view end = "the end of the file") {
    return Say(count, count == 1 ? " byte past " : " bytes past ", end);
}

struct Range {
    uint64_t begin = 0;
    uint64_t end = 0;  // exclusive

    bool Empty() const { return begin == end; }
    bool Overlaps(const Range& other) const { return begin < other.end && other.begin < end; }
};

// The image under test, with the parts of its header that the checks share.
struct Image {
    std::span<const uint8_t> bytes;
    ModuleHeader header;
    Range region8;
    Range region16;
    bool deltaCoded;
    bool itRules;   // the IT records and cells
    bool wideRows;  // each entry's channel in a byte of its own

    uint64_t Size() const { return bytes.size(); }
    uint32_t InstrumentOffset(uint32_t number) const {
        return ReadU32(bytes.data() + kInstrumentOffsetsAt + 4 * (number - 1));
    }
    uint32_t PatternOffset(uint32_t pattern) const { return ReadU32(bytes.data() + kPatternOffsetsAt + 4 * pattern); }
    uint32_t SampleOffset(uint32_t index) const { return ReadU32(bytes.data() + kSampleOffsetsAt + 4 * index); }
    Range SampleArea() const { return {region8.begin, region16.end}; }

    // A copy of the record at `offset`, which the caller has placed inside.
    template <typename Record>
    Record Read(uint64_t offset) const {
        Record record;
        std::memcpy(&record, bytes.data() + offset, sizeof(Record));
        return record;
    }
};

// Where a record ("pattern 3", "instrument 7") may lie: in the data area,
// inside the file, and out of the bytes that delta decoding rewrites.
std::string CheckPlacement(const Image& image, std::string_view kind, uint32_t number, Range record) {
    if (record.begin < kDataAreaAt)
        return Say(kind, " ", number, " starts at ", Hex(record.begin), ", inside the header and tables");
    if (record.end > image.Size()) return Say(kind, " ", number, " ends ", BytesPast(record.end - image.Size()));
    if (image.deltaCoded && record.Overlaps(image.SampleArea()))
        return Say(kind, " ", number, " overlaps the delta-coded sample data, which loading rewrites");
    return {};
}

std::string CheckHeader(const ModuleHeader& h) {
    if (auto fault = CheckHeaderValues({.orderCount = h.orderCount,
                                        .restartOrder = h.restartOrder,
                                        .channelCount = h.channelCount,
                                        .instrumentCount = h.instrumentCount,
                                        .initialSpeed = h.initialSpeed,
                                        .initialTempo = h.initialTempo,
                                        .minPeriod = int32_t(h.minPeriod),
                                        .maxPeriod = int32_t(h.maxPeriod),
                                        .itRules = (h.moduleFlags & kFlagItRules) != 0});
        !fault.empty())
        return fault;
    if (h.moduleFlags & ~kKnownModuleFlags) return Say("module flags ", Hex(h.moduleFlags), " set unknown bits");
    if ((h.moduleFlags & kFlagItRules) && (h.moduleFlags & kNotWithItRules))
        return Say("module flags ", Hex(h.moduleFlags), " join IT's rules with the tracker's");
    return {};
}

// An empty area is never read or decoded, wherever it is said to lie.
std::string CheckSampleArea(const Image& image) {
    const Range area = image.SampleArea();
    if (area.Empty()) return {};
    if (area.end > image.Size()) return Say("the sample data area ends ", BytesPast(area.end - image.Size()));
    if (area.begin < kDataAreaAt)
        return Say("the sample data area starts at ", Hex(area.begin), ", inside the header and tables");
    return {};
}

// Entries that nothing uses may hold anything up to the end of the file: the
// loader turns each one into an address inside the image.
std::string CheckOffsetTables(const Image& image) {
    auto check = [&](const char* what, uint32_t number, uint32_t offset) -> std::string {
        if (offset > image.Size()) return Say(what, number, " starts ", BytesPast(offset - image.Size()));
        return {};
    };
    for (uint32_t n = 1; n <= kMaxInstruments; ++n)
        if (auto fault = check("instrument ", n, image.InstrumentOffset(n)); !fault.empty()) return fault;
    for (uint32_t p = 0; p < kMaxPatterns; ++p)
        if (auto fault = check("pattern ", p, image.PatternOffset(p)); !fault.empty()) return fault;
    for (uint32_t i = 0; i < kMaxSampleOffsets; ++i)
        if (auto fault = check("sample offset ", i, image.SampleOffset(i)); !fault.empty()) return fault;
    return {};
}

// One packed row from the walker's position on, by the row reader's rules: entries in
// ascending channel order below the channel count, then the zero byte. In
// wide rows the flags byte leaves the channel to the byte after it.
std::string CheckRow(const Image& image, RowWalker& rows, uint32_t pattern, uint32_t row) {
    const auto where = [&] { return Say("pattern ", pattern, ", row ", row); };
    const uint32_t channelCount = image.header.channelCount;
    int32_t previous = -1;
    RowEntry entry;
    for (;;) {
        switch (rows.Next(&entry)) {
            case RowWalker::Step::kRowEnd:
                return {};
            case RowWalker::Step::kPastEnd:
                return Say(where(), " ends ", BytesPast(rows.PastEnd()));
            case RowWalker::Step::kEntry:
                break;
        }
        // A wide entry names its channel in its own byte alone.
        if (image.wideRows && (entry.flags & kEntryChannelMask) != 0)
            return Say(where(), ": entry flags ", Hex(entry.flags, 2),
                       " name a channel, which in wide rows the byte after them does");
        const uint32_t channel = entry.channel;
        if (channel >= channelCount)
            return Say(where(), ": entry for channel ", channel, ", but the song has ", channelCount,
                       channelCount == 1 ? " channel" : " channels");
        if (int32_t(channel) == previous) return Say(where(), ": a second entry for channel ", channel);
        if (int32_t(channel) < previous)
            return Say(where(), ": entry for channel ", channel, " after the one for channel ", previous);
        previous = int32_t(channel);
        if (!CellValuesFit(image.itRules, entry.note, entry.volume, entry.effect))
            return Say(where(), ", channel ", channel, ": ",
                       CheckCellValues(image.itRules, entry.note, entry.volume, entry.effect));
    }
}

std::string CheckPattern(const Image& image, uint32_t number) {
    const uint64_t offset = image.PatternOffset(number);
    if (auto fault = CheckPlacement(image, "pattern", number, {offset, offset + sizeof(PatternRecord)});
        !fault.empty())
        return fault;
    const uint32_t rowCount = image.Read<PatternRecord>(offset).rowCount;
    if (rowCount < 1 || rowCount > kMaxRows)
        return Say("pattern ", number, " has ", rowCount, " rows, outside 1 to 256");

    // The record lies inside, so its rows start inside too.
    ByteReader reader(image.bytes);
    reader.MoveTo(offset + sizeof(PatternRecord));
    RowWalker rows(reader, image.wideRows);
    for (uint32_t row = 0; row != rowCount; ++row) {
        if (auto fault = CheckRow(image, rows, number, row); !fault.empty()) return fault;
    }
    return CheckPlacement(image, "pattern", number, {offset, reader.Position()});
}

// Every order names a pattern with a record; each named pattern is walked
// once. Patterns that no order names are never played.
std::string CheckOrders(const Image& image) {
    const uint32_t orderCount = image.header.orderCount;
    std::bitset<kMaxPatterns> walked;
    for (uint32_t order = 0; order != orderCount; ++order) {
        const uint8_t pattern = image.header.orderTable[order];
        if (image.PatternOffset(pattern) == 0)
            return Say("order ", order, " names pattern ", pattern, ", which has no record");
        if (walked[pattern]) continue;
        walked[pattern] = true;
        if (auto fault = CheckPattern(image, pattern); !fault.empty()) return fault;
    }
    return {};
}

// The voice update reads points up to lastPoint and steps through each
// segment before it; a loop that starts beyond the last point would send it
// outside the points.
std::string CheckEnvelope(const Envelope& envelope, uint32_t instrument, std::string_view kind) {
    const auto where = [&] { return Say("instrument ", instrument, ": ", kind, " envelope"); };
    const uint32_t last = envelope.lastPoint;
    if (last >= kEnvelopePoints) return Say(where(), ": last point ", last, " is above 11");
    for (uint32_t p = 0; p != last; ++p) {
        if (envelope.points[p].ticks == 0) return Say(where(), ": point ", p, " starts a segment of 0 ticks");
    }
    if (envelope.loopEnd <= last && envelope.loopStart > last)
        return Say(where(), ": loop start ", envelope.loopStart, " lies beyond the last point ", last);
    return {};
}

// `count` values with the guard element after them, at sample offset
// `index`, lie in the region of their element size: "ends ..." or "at ...
// lies outside ...", or nothing.
std::string CheckValues(const Image& image, uint8_t sampleFlags, uint32_t index, uint32_t count) {
    const bool wide = (sampleFlags & kSample16Bit) != 0;
    const Range region = wide ? image.region16 : image.region8;
    const char* regionName = wide ? "the 16-bit sample region" : "the 8-bit sample region";
    const uint64_t begin = image.SampleOffset(index);
    const uint64_t end = begin + (uint64_t(count) + 1) * (wide ? 2 : 1);
    if (begin < region.begin || begin >= region.end) return Say("at ", Hex(begin), " lies outside ", regionName);
    if (end > region.end) return Say("ends ", BytesPast(end - region.end, regionName));
    return {};
}

// A sample's values with the guard element after them lie in the region of
// their element size.
std::string CheckSample(const Image& image, const SampleRecord& sample, uint32_t instrument, uint32_t number) {
    const auto where = [&] { return Say("instrument ", instrument, ", sample ", number); };
    const uint8_t flags = sample.sampleFlags;
    if (flags & ~kKnownSampleFlags) return Say(where(), ": flags ", Hex(flags, 2), " set unknown bits");
    const uint32_t loopStart = sample.loopStart;
    const uint32_t loopEnd = sample.loopEnd;
    if ((flags & (kSampleForwardLoop | kSamplePingPongLoop)) && loopStart >= loopEnd)
        return Say(where(), ": loop start ", loopStart, " is not below loop end ", loopEnd);
    const uint32_t index = sample.sampleIndex;
    if (index >= kMaxSampleOffsets) return Say(where(), ": sample index ", index, " is above 2047");

    if (auto fault = CheckValues(image, flags, index, loopEnd); !fault.empty())
        return Say(where(), fault.front() == 'e' ? " " : ": its data ", fault);
    return {};
}

// The IT part of a sample: its values, and with a sustain loop the copy of
// its values up to the sustain loop's end.
std::string CheckItSample(const Image& image, const SampleRecord& sample, const ItSampleRecord& it,
                          uint32_t instrument, uint32_t number) {
    const auto where = [&] { return Say("instrument ", instrument, ", sample ", number, ": "); };
    if (auto fault = CheckItSampleValues(sample, it); !fault.empty()) return where() + fault;
    if (!(it.itSampleFlags & kItSustainLoop)) return {};
    if (auto fault = CheckValues(image, sample.sampleFlags, it.sustainSampleIndex, it.sustainEnd);
        !fault.empty())
        return Say(where(), "its sustain copy ", fault);
    return {};
}

std::string CheckInstrument(const Image& image, uint32_t number) {
    const uint64_t offset = image.InstrumentOffset(number);
    if (offset == 0) return Say("instrument ", number, " has no record");
    // An IT instrument is a record of its own, each sample record followed by
    // its IT part.
    const uint64_t recordBytes = image.itRules ? sizeof(ItInstrumentRecord) : sizeof(InstrumentRecord);
    const uint64_t stride = image.itRules ? kItSampleStride : kSampleRecordBytes;
    if (auto fault = CheckPlacement(image, "instrument", number, {offset, offset + recordBytes}); !fault.empty())
        return fault;

    // 64-bit ends: a count of up to 2^32 records cannot wrap them. Both
    // records open with the sample count.
    const uint32_t sampleCount = image.Read<InstrumentRecord>(offset).sampleCount;
    const uint64_t samplesAt = offset + recordBytes;
    const uint64_t end = samplesAt + stride * sampleCount;
    if (end > image.Size()) {
        const uint64_t fitting = (image.Size() - samplesAt) / stride;
        const uint64_t past = samplesAt + stride * (fitting + 1) - image.Size();
        return Say("instrument ", number, ": sample record ", fitting, " ends ", BytesPast(past));
    }
    if (auto fault = CheckPlacement(image, "instrument", number, {offset, end}); !fault.empty()) return fault;

    if (image.itRules) {
        if (auto fault = CheckItInstrumentValues(image.Read<ItInstrumentRecord>(offset)); !fault.empty())
            return Say("instrument ", number, ": ", fault);
    } else {
        const InstrumentRecord instrument = image.Read<InstrumentRecord>(offset);
        if (auto fault = CheckEnvelope(instrument.volumeEnvelope, number, "volume"); !fault.empty()) return fault;
        if (auto fault = CheckEnvelope(instrument.panningEnvelope, number, "panning"); !fault.empty()) return fault;
    }
    for (uint32_t s = 0; s != sampleCount; ++s) {
        const uint64_t at = samplesAt + stride * s;
        const SampleRecord sample = image.Read<SampleRecord>(at);
        if (auto fault = CheckSample(image, sample, number, s); !fault.empty()) return fault;
        if (!image.itRules) continue;
        const ItSampleRecord it = image.Read<ItSampleRecord>(at + sizeof(SampleRecord));
        if (auto fault = CheckItSample(image, sample, it, number, s); !fault.empty()) return fault;
    }
    return {};
}

// The song record that opens the data area of an IT image.
std::string CheckItSong(const Image& image) {
    const Range record{kDataAreaAt, kDataAreaAt + sizeof(ItSongRecord)};
    if (record.end > image.Size()) return Say("the IT song record ends ", BytesPast(record.end - image.Size()));
    if (image.deltaCoded && record.Overlaps(image.SampleArea()))
        return "the IT song record overlaps the delta-coded sample data, which loading rewrites";
    if (auto fault = CheckItSongValues(image.Read<ItSongRecord>(record.begin)); !fault.empty())
        return "the IT song record: " + fault;
    return {};
}

}  // namespace

std::string ValidateModule(const uint8_t* bytes, size_t size) {
    if (bytes == nullptr || size < kDataAreaAt)
        return Say("the file is ", uint64_t(bytes ? size : 0), " bytes long, shorter than the ", kDataAreaAt,
                   " bytes of header and tables");
    if (ReadU32(bytes) != kModuleMagic) return "no module image: the file does not begin with \"VUQ\" and a zero byte";

    Image image{.bytes = {bytes, size}, .header = {}, .region8 = {}, .region16 = {}, .deltaCoded = false,
                .itRules = false, .wideRows = false};
    std::memcpy(&image.header, bytes, sizeof(ModuleHeader));
    const ModuleHeader& h = image.header;
    const uint64_t areaAt = h.sampleDataOffset;
    image.region8 = {areaAt, areaAt + uint32_t(h.sampleBytes8)};
    image.region16 = {image.region8.end, image.region8.end + 2 * uint64_t(uint32_t(h.sampleWords16))};
    image.deltaCoded = (h.moduleFlags & kFlagDeltaSamples) != 0;
    image.itRules = (h.moduleFlags & kFlagItRules) != 0;
    image.wideRows = HasWideRows(h.moduleFlags, h.channelCount);

    if (auto fault = CheckHeader(h); !fault.empty()) return fault;
    if (auto fault = CheckSampleArea(image); !fault.empty()) return fault;
    if (image.itRules) {
        if (auto fault = CheckItSong(image); !fault.empty()) return fault;
    }
    if (auto fault = CheckOffsetTables(image); !fault.empty()) return fault;
    if (auto fault = CheckOrders(image); !fault.empty()) return fault;
    for (uint32_t n = 1; n <= h.instrumentCount; ++n) {
        if (auto fault = CheckInstrument(image, n); !fault.empty()) return fault;
    }
    return {};
}

}  // namespace vuq
