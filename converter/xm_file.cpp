#include "converter/xm_file.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>

#include "module/byte_cursor.h"
#include "module/image_format.h"
#include "module/running_sums.h"

namespace vuq {
namespace {

constexpr size_t kFixedHeaderBytes = 60;  // up to and including the version
constexpr size_t kFullInstrumentHeader = 263;
constexpr size_t kSampleHeaderBytes = 40;  // whatever the instrument header claims
constexpr uint32_t kMaxXmPatterns = 256;
constexpr uint32_t kMaxXmChannels = 32;
constexpr uint32_t kMaxPatternRows = 256;
constexpr uint32_t kEmptyPatternRows = 64;

std::string VersionText(uint16_t version) {
    char text[16];
    std::snprintf(text, sizeof text, "%x.%02x", version >> 8, version & 0xFF);
    return text;
}

void ReadHeader(ByteCursor& in, XmFile& xm) {
    in.Require(kFixedHeaderBytes, "the header");
    auto id = in.Bytes(kXmIdLength, "the header");
    if (std::memcmp(id.data(), kXmIdText, kXmIdLength) != 0)
        in.Refuse("not an XM file (it does not begin with \"Extended Module: \")");
    in.Seek(58, "the version");
    xm.version = in.U16("the version");
    if (xm.version < 0x0102 || xm.version > 0x0104)
        in.Refuse("format version " + VersionText(xm.version) + " is not one of 1.02 to 1.04");

    // The size counts from its own first byte at offset 60: 4 bytes for itself and 16 for the
    // eight fields below. A size of 276 therefore leaves 256 bytes for orders.
    uint32_t headerSize = in.U32("the header");
    // The fields up to the order list take 20 bytes of the counted size.
    if (headerSize < 20) in.Refuse("header size " + std::to_string(headerSize) + " is below 20");
    xm.songLength = in.U16("the header");
    xm.restartPosition = in.U16("the header");
    xm.channelCount = in.U16("the header");
    uint16_t patternCount = in.U16("the header");
    uint16_t instrumentCount = in.U16("the header");
    xm.flags = in.U16("the header");
    xm.speed = in.U16("the header");
    xm.bpm = in.U16("the header");

    if (xm.channelCount == 0) in.Refuse("the song has no channels");
    if (xm.channelCount > kMaxXmChannels)
        in.Refuse("the song has " + std::to_string(xm.channelCount) + " channels; 32 at most can be played");
    if (patternCount > kMaxXmPatterns)
        in.Refuse("the song has " + std::to_string(patternCount) + " patterns; an XM file holds 256 at most");

    // Writers that store fewer order bytes than 256 shrink the header size.
    auto orders = in.Bytes(std::min<size_t>(xm.songLength, headerSize - 20), "the order list");
    // The list can be shorter than songLength when the header holds fewer bytes, so its own size
    // is the bound for indexing it.
    xm.orders.assign(orders.begin(), orders.end());
    // Jumps by the stated size, which skips order bytes beyond the song length.
    in.Seek(kFixedHeaderBytes + size_t(headerSize), "the first pattern");
    xm.patterns.resize(patternCount);
    xm.instruments.resize(instrumentCount);
}

// Cells start out empty, so data that ends between two cells leaves the rest blank, while data
// that ends inside a cell is refused. Bytes left over after the last cell are ignored.
void UnpackCells(ByteCursor& in, uint32_t channels, XmPattern& pattern) {
    pattern.cells.assign(size_t(pattern.rowCount) * channels, XmCell{});
    for (size_t i = 0; i < pattern.cells.size() && in.Remaining() > 0; ++i) {
        uint8_t fields[5] = {};
        uint8_t first = in.U8("packed data");
        // Bits 0 to 4 stand for note, instrument, volume, effect and parameter. A first byte of
        // 0x83 gives mask 0x03, so note and instrument follow; 0x80 alone is an empty cell.
        // Without the top bit the byte is itself the note and the other four fields follow, hence
        // 0x1E.
        uint8_t mask = 0x1F;
        if (first & 0x80) {
            mask = first & 0x1F;
        } else {
            fields[0] = first;
            mask = 0x1E;
        }
        for (int f = 0; f < 5; ++f) {
            if (!(mask & (1 << f))) continue;
            if (in.Remaining() == 0)
                in.Refuse("packed data ends inside row " + std::to_string(i / channels) + ", channel " +
                          std::to_string(i % channels));
            fields[f] = in.U8("packed data");
        }
        XmCell& cell = pattern.cells[i];
        // Notes above key off and instruments above 128 mean nothing in the tracker.
        cell.note = fields[0] <= 97 ? fields[0] : 0;
        cell.instrument = fields[1] <= 128 ? fields[1] : 0;
        cell.volume = fields[2];
        cell.effect = fields[3];
        cell.parameter = fields[4];
    }
}

void ReadPattern(ByteCursor& in, XmFile& xm, size_t index) {
    in.SetContext("pattern " + std::to_string(index));
    size_t start = in.Position();
    in.Require(xm.version == 0x0102 ? 8 : 9, "the pattern header");
    uint32_t headerLength = in.U32("the pattern header");
    in.U8("the pattern header");  // packing type, always 0
    uint32_t rows = 0;
    size_t minimumHeader = 9;
    if (xm.version == 0x0102) {
        // Version 1.02 stores the row count less one in a single byte, so 63 means 64 rows and the
        // header is one byte shorter.
        rows = uint32_t(in.U8("the pattern header")) + 1;
        minimumHeader = 8;
    } else {
        rows = in.U16("the pattern header");
    }
    uint16_t packedBytes = in.U16("the pattern header");
    // The stated length counts from the pattern's start. The minimum keeps a too small value, such
    // as 0, from moving the cursor back into the fields just read.
    in.Seek(start + std::max<size_t>(headerLength, minimumHeader), "packed data");
    auto packed = in.Bytes(packedBytes, "packed data");

    XmPattern& pattern = xm.patterns[index];
    // Rows beyond 256 are dropped, and their packed cells stay unread. That does not disturb the
    // next pattern, because the main cursor has already passed the packed bytes.
    pattern.rowCount = rows == 0 ? kEmptyPatternRows : std::min(rows, kMaxPatternRows);
    ByteCursor data(packed);
    data.SetContext(in.Context());
    UnpackCells(data, xm.channelCount, pattern);
    // The tracker plays every pattern without a single note or command as 64 rows.
    if (std::all_of(pattern.cells.begin(), pattern.cells.end(), [](const XmCell& c) { return c.Empty(); })) {
        pattern.rowCount = kEmptyPatternRows;
        pattern.cells.assign(size_t(kEmptyPatternRows) * xm.channelCount, XmCell{});
    }
}

// The four offsets count from the start of the instrument header, where both envelopes' fields lie
// interleaved. The sustain point, loop start and loop end are three bytes in a row at indexesAt.
XmEnvelope EnvelopeAt(const uint8_t* header, size_t pointsAt, size_t countAt, size_t indexesAt, size_t flagsAt) {
    XmEnvelope envelope;
    for (size_t i = 0; i < envelope.points.size(); ++i) {
        const uint8_t* p = header + pointsAt + 4 * i;
        envelope.points[i] = {ReadU16(p), ReadU16(p + 2)};
    }
    envelope.pointCount = header[countAt];
    envelope.sustainPoint = header[indexesAt];
    envelope.loopStart = header[indexesAt + 1];
    envelope.loopEnd = header[indexesAt + 2];
    envelope.flags = header[flagsAt];
    return envelope;
}

// Reads the instrument header and its sample headers; the sample data comes
// after them in version 1.04 and after all patterns in the older layout.
// Returns false when the file ends inside the header of an instrument without
// samples: that one and all later ones stay empty, as in the tracker.
bool ReadInstrumentHeaders(ByteCursor& in, XmInstrument& instrument) {
    size_t start = in.Position();
    uint8_t header[kFullInstrumentHeader] = {};
    if (in.Remaining() < 4) return false;
    uint32_t size = in.U32("the instrument header");
    if (size == 0) size = kFullInstrumentHeader;
    if (size < 4) in.Refuse("instrument header size " + std::to_string(size) + " is below 4");
    // Short headers leave their missing fields zero.
    size_t stored = std::min<size_t>(size, kFullInstrumentHeader);
    in.Seek(start, "the instrument header");
    if (in.Remaining() < stored) {
        auto cut = in.Bytes(in.Remaining(), "the instrument header");
        std::memcpy(header, cut.data(), cut.size());
        if ((header[27] | header[28]) == 0) return false;
        in.Seek(start, "the instrument header");
    }
    auto bytes = in.Bytes(stored, "the instrument header");
    std::memcpy(header, bytes.data(), bytes.size());
    in.Seek(start + size, "the sample headers");

    uint16_t sampleCount = ReadU16(header + 27);
    if (sampleCount == 0) return true;
    std::memcpy(instrument.noteSample.data(), header + 33, 96);
    instrument.volumeEnvelope = EnvelopeAt(header, 129, 225, 227, 233);
    instrument.panningEnvelope = EnvelopeAt(header, 177, 226, 230, 234);
    instrument.vibratoType = header[235];
    instrument.vibratoSweep = header[236];
    instrument.vibratoDepth = header[237];
    instrument.vibratoRate = header[238];
    instrument.fadeout = ReadU16(header + 239);

    instrument.samples.resize(sampleCount);
    for (size_t s = 0; s < sampleCount; ++s) {
        auto h = in.Bytes(kSampleHeaderBytes, ("the header of sample " + std::to_string(s)).c_str());
        XmSample& sample = instrument.samples[s];
        sample.lengthBytes = ReadU32(h.data());
        sample.loopStartBytes = ReadU32(h.data() + 4);
        sample.loopLengthBytes = ReadU32(h.data() + 8);
        sample.volume = h[12];
        sample.finetune = int8_t(h[13]);
        sample.type = h[14];
        sample.panning = h[15];
        sample.relativeNote = int8_t(h[16]);
        sample.reserved = h[17];
    }
    return true;
}

#if defined(__SSE2__)
// The running sums of 16 deltas of 8 bits, or 8 of 16, at a time. Returns
// how many of the frames it decoded, and the last sum in `last`.
template <bool kIs16Bit>
size_t DecodeDeltaBlocks(const uint8_t* data, size_t frames, int16_t* out, int32_t& last) {
    constexpr size_t kFrames = kIs16Bit ? 8 : 16;
    __m128i carry = _mm_setzero_si128();
    size_t i = 0;
    for (; frames - i >= kFrames; i += kFrames) {
        constexpr int kLaneBytes = kIs16Bit ? 2 : 1;
        const __m128i x = RunningSums<kLaneBytes>(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + kLaneBytes * i)), carry);
        carry = LastSum<kLaneBytes>(x);
        if constexpr (kIs16Bit) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), x);
        } else {
            // Each byte to its 16-bit value, sign and all.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_srai_epi16(_mm_unpacklo_epi8(x, x), 8));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_srai_epi16(_mm_unpackhi_epi8(x, x), 8));
        }
    }
    last = i == 0 ? 0 : out[i - 1];
    return i;
}
#endif

// Delta-decodes `frames` values of 8 or 16 bits starting at `data`.
void DecodeDeltas(const uint8_t* data, size_t frames, bool is16Bit, int16_t* out) {
    size_t done = 0;
    int32_t last = 0;
#if defined(__SSE2__)
    if constexpr (std::endian::native == std::endian::little) {
        done = is16Bit ? DecodeDeltaBlocks<true>(data, frames, out, last)
                       : DecodeDeltaBlocks<false>(data, frames, out, last);
    }
#endif
    if (is16Bit) {
        auto sum = uint16_t(last);
        for (size_t i = done; i < frames; ++i) {
            sum = uint16_t(sum + ReadU16(data + 2 * i));
            out[i] = int16_t(sum);
        }
        return;
    }
    auto sum = uint8_t(last);
    for (size_t i = done; i < frames; ++i) {
        sum = uint8_t(sum + data[i]);
        out[i] = int8_t(sum);
    }
}

// The first 16 bytes are a table of deltas, and each following byte holds two indexes into it. The
// data must hold the table plus half the length rounded up: 5 values need 16 + 3 bytes.
void DecodeAdpcm(std::span<const uint8_t> data, size_t length, std::vector<int16_t>& values) {
    const uint8_t* table = data.data();
    values.resize(length);
    uint8_t sum = 0;
    for (size_t i = 0; i < length; ++i) {
        uint8_t packed = data[16 + i / 2];
        uint8_t nibble = (i & 1) ? packed >> 4 : packed & 0x0F;  // low nibble first
        sum = uint8_t(sum + table[nibble]);
        values[i] = int8_t(sum);
    }
}

void ReadSampleData(ByteCursor& in, XmSample& sample, size_t index) {
    auto data = in.Bytes(sample.StoredBytes(), ("sample " + std::to_string(index)).c_str());
    if (sample.IsAdpcm()) {
        DecodeAdpcm(data, sample.lengthBytes, sample.values);
        // Here lengthBytes counts decoded values, one per nibble, so the loop is taken over
        // without scaling.
        sample.loopStart = sample.loopStartBytes;
        sample.loopLength = sample.loopLengthBytes;
        return;
    }
    // A 16-bit sample's odd trailing byte is stored but belongs to no value.
    size_t frameBytes = (sample.Is16Bit() ? 2 : 1) * (sample.IsStereo() ? 2 : 1);
    // Lengths and loops turn from bytes into frames. A 16-bit stereo sample of 1000 bytes has 4
    // bytes per frame and so 250 frames.
    size_t frames = sample.lengthBytes / frameBytes;
    sample.loopStart = uint32_t(sample.loopStartBytes / frameBytes);
    sample.loopLength = uint32_t(sample.loopLengthBytes / frameBytes);
    sample.values.resize(frames);
    DecodeDeltas(data.data(), frames, sample.Is16Bit(), sample.values.data());
    if (sample.IsStereo()) {
        // Left frames first, then right ones, each half its own delta stream;
        // the tracker plays the two mixed down to one.
        std::vector<int16_t> right(frames);
        // Half a frame's bytes is the size of one channel's value, so with 250 frames of 16-bit
        // stereo the right half starts at byte 500.
        DecodeDeltas(data.data() + frames * (frameBytes / 2), frames, sample.Is16Bit(), right.data());
        // The addition is done in int, so two values of 32767 do not overflow before they are
        // halved.
        for (size_t i = 0; i < frames; ++i) sample.values[i] = int16_t((sample.values[i] + right[i]) >> 1);
    }
}

void ReadInstrumentData(ByteCursor& in, XmInstrument& instrument) {
    for (size_t s = 0; s < instrument.samples.size(); ++s) ReadSampleData(in, instrument.samples[s], s);
}

// The headers of instrument `index`; false when the file ended inside them,
// which leaves this instrument and all later ones empty.
bool ReadHeadersOfInstrument(ByteCursor& in, XmFile& xm, size_t index) {
    in.SetContext("instrument " + std::to_string(index + 1));
    if (ReadInstrumentHeaders(in, xm.instruments[index])) return true;
    // Counts this instrument too: with 10 instruments and the end met at index 7, three are cut.
    xm.instrumentsCut = xm.instruments.size() - index;
    return false;
}

void ReadDataOfInstrument(ByteCursor& in, XmFile& xm, size_t index) {
    // Set again because in the early layout the patterns have changed the context since the
    // headers were read.
    in.SetContext("instrument " + std::to_string(index + 1));
    ReadInstrumentData(in, xm.instruments[index]);
}

}  // namespace

XmFile ReadXmFile(std::span<const uint8_t> bytes) {
    ByteCursor in(bytes);
    XmFile xm;
    ReadHeader(in, xm);
    if (xm.version >= 0x0104) {
        for (size_t p = 0; p < xm.patterns.size(); ++p) ReadPattern(in, xm, p);
        // The headers are read in the loop condition, so a cut file ends the loop before sample
        // data is sought for that instrument.
        for (size_t i = 0; i < xm.instruments.size() && ReadHeadersOfInstrument(in, xm, i); ++i)
            ReadDataOfInstrument(in, xm, i);
    } else {
        // The early layout: instrument and sample headers, patterns, then all sample data.
        size_t read = 0;
        while (read < xm.instruments.size() && ReadHeadersOfInstrument(in, xm, read)) ++read;
        for (size_t p = 0; p < xm.patterns.size(); ++p) ReadPattern(in, xm, p);
        // Stops at the number of instruments whose headers were complete, and keeps their order,
        // since the sample data is stored in the same sequence without offsets.
        for (size_t i = 0; i < read; ++i) ReadDataOfInstrument(in, xm, i);
    }
    return xm;
}

}  // namespace vuq
