/*
 * Parses an S3M file into unpacked pattern cells and signed mono sample values. ReadS3mFile checks
 * the header's counts, takes the order list and pointer tables in the sequence they are stored,
 * and only then lets ReadInstrument and ReadPattern jump to what the pointers name. Unsupported
 * formats are refused through the ByteCursor, while patterns and sample data that the end of the
 * file cuts off are kept as far as they go, with the first of each kind noted.
 */
#include "converter/s3m_file.h"

#include <algorithm>
#include <cstring>

#include "module/byte_cursor.h"
#include "module/image_format.h"

namespace vuq {
namespace {

constexpr size_t kHeaderBytes = 0x60;
constexpr size_t kSignatureAt = 0x2C;
constexpr size_t kTypeAt = 0x1D;
constexpr uint8_t kS3mType = 16;
constexpr size_t kInstrumentBytes = 80;
constexpr uint8_t kPanTableFollows = 252;
// The tracker leaves a pattern larger than this empty.
constexpr uint16_t kMaxPackedBytes = 12288;

// A field filled to its last byte has no closing zero; the copy adds one, so strlen stops in
// bounds. What follows the first zero is dropped.
std::string Text(const uint8_t* text, size_t size) {
    std::string out(reinterpret_cast<const char*>(text), size);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Reads the rows that the packed bytes hold whole. A row that they cut off
// before its closing zero is dropped whole, and the rows after it stay
// empty; returns that row, or kS3mRows when every row is there.
uint32_t ReadCells(std::span<const uint8_t> packed, S3mPattern& pattern) {
    pattern.cells.assign(size_t(kS3mRows) * kS3mChannels, S3mCell{});
    size_t at = 0;
    auto next = [&](uint8_t& value) {
        if (at >= packed.size()) return false;
        value = packed[at++];
        return true;
    };
    for (uint32_t row = 0; row < kS3mRows; ++row) {
        bool whole = true;
        for (;;) {
            uint8_t what = 0;
            if (!next(what)) {
                whole = false;
                break;
            }
            if (what == 0) break;
            // The low five bits pick the channel and the top three say which fields follow: 0x61
            // is channel 1 with note, instrument and volume, so three more bytes.
            S3mCell& cell = pattern.cells[size_t(row) * kS3mChannels + (what & 31)];
            if (what & 32) whole = next(cell.note) && next(cell.instrument);
            if (whole && (what & 64)) whole = next(cell.volume);
            if (whole && (what & 128)) whole = next(cell.effect) && next(cell.parameter);
            if (!whole) break;
        }
        if (!whole) {
            const auto first = pattern.cells.begin() + ptrdiff_t(size_t(row) * kS3mChannels);
            std::fill(first, first + kS3mChannels, S3mCell{});
            return row;
        }
    }
    return kS3mRows;
}

// The stated length counts its own two bytes. A pattern whose rows end
// before the file does is cut by the file; one whose stated length ends
// before its last row is short.
void ReadPattern(ByteCursor& in, S3mFile& s3m, size_t index, uint16_t pointer) {
    S3mPattern& pattern = s3m.patterns[index];
    // Done before any return, so that a pattern has its full grid of empty cells even when nothing
    // can be read.
    pattern.cells.assign(size_t(kS3mRows) * kS3mChannels, S3mCell{});
    if (pointer == 0) return;
    // Pointers count 16-byte units: 0x0012 is offset 0x120.
    size_t offset = size_t(pointer) * 16;
    if (offset + 2 > in.Size()) {
        if (s3m.firstCutPattern < 0) s3m.firstCutPattern = int(index);
        return;
    }
    in.Seek(offset, "the pattern");
    const uint16_t packedBytes = in.U16("the pattern");
    if (packedBytes > kMaxPackedBytes) return;
    // Subtracting 2 from a stated length of 0 or 1 would wrap; it counts as no data, which leaves
    // the pattern short at row 0.
    const size_t stated = packedBytes >= 2 ? packedBytes - 2u : 0;
    const size_t there = std::min<size_t>(stated, in.Remaining());
    const uint32_t cutRow = ReadCells(in.Bytes(there, "the pattern"), pattern);
    // A pattern with all its rows is not noted as cut, even when its stated length runs past the
    // end of the file.
    if (cutRow == kS3mRows) return;
    if (there < stated) {
        if (s3m.firstCutPattern < 0) s3m.firstCutPattern = int(index);
    } else if (s3m.firstShortPattern < 0) {
        s3m.firstShortPattern = int(index);
        s3m.firstShortRow = int(cutRow);
    }
}

void ReadInstrument(ByteCursor& in, std::span<const uint8_t> bytes, S3mFile& s3m, size_t index, uint16_t pointer) {
    S3mInstrument& instrument = s3m.instruments[index];
    if (pointer == 0) return;
    in.SetContext("instrument " + std::to_string(index + 1));
    in.Seek(size_t(pointer) * 16, "the header");
    auto h = in.Bytes(kInstrumentBytes, "the header");
    instrument.type = h[0];
    instrument.name = Text(h.data() + 48, 28);
    if (instrument.type != kS3mSample) return;
    instrument.length = ReadU32(h.data() + 16);
    instrument.loopBegin = ReadU32(h.data() + 20);
    instrument.loopEnd = ReadU32(h.data() + 24);
    instrument.volume = h[28];
    instrument.flags = h[31];
    instrument.c2spd = ReadU32(h.data() + 32);
    if (h[30] != 0) in.Refuse("packed sample data (pack " + std::to_string(h[30]) + ") is not supported");
    if (instrument.flags & ~(kS3mLoop | kS3mStereo | kS3m16Bit))
        in.Refuse("sample flags " + std::to_string(instrument.flags) + " name unknown features");

    // The position is a 24-bit count of 16-byte units with its high byte stored first: high 0x01
    // and low 0x0002 give 0x100000 + 0x20 = 0x100020.
    size_t dataAt = (size_t(h[13]) << 20) + (size_t(ReadU16(h.data() + 14)) << 4);
    const bool is16Bit = instrument.flags & kS3m16Bit, stereo = instrument.flags & kS3mStereo;
    const size_t frameBytes = is16Bit ? 2 : 1;
    const bool unsignedValues = s3m.sampleFormat == 2;
    // Checks no bounds: its callers stay below the counts from framesFrom. Unsigned values are
    // centred, so 0x80 becomes 0 and 0xFF becomes 127.
    auto valueAt = [&](size_t at) {
        if (is16Bit) {
            uint16_t raw = ReadU16(bytes.data() + at);
            return unsignedValues ? int(raw) - 32768 : int(int16_t(raw));
        }
        return unsignedValues ? int(bytes[at]) - 128 : int(int8_t(bytes[at]));
    };
    // Whole frames of what the file holds. A stereo sample stores all its
    // left values, then all its right ones; where the right ones are cut
    // off, the left ones play alone.
    auto framesFrom = [&](uint64_t at) {
        // A start past the end gives no frames, and a leftover byte is not used: 1001 bytes hold
        // 500 16-bit frames.
        uint64_t there = at < bytes.size() ? bytes.size() - at : 0;
        return size_t(std::min<uint64_t>(instrument.length, there / frameBytes));
    };
    // The stated length can use all 32 bits; 64-bit arithmetic keeps a doubled one from wrapping
    // back to a place inside the file.
    const uint64_t rightAt = dataAt + uint64_t(instrument.length) * frameBytes;
    const size_t frames = framesFrom(dataAt);
    // For a mono sample this equals the full length, so the test below depends on its one channel
    // alone.
    const size_t rightFrames = stereo ? framesFrom(rightAt) : instrument.length;
    if ((frames < instrument.length || rightFrames < instrument.length) && s3m.firstCutSample < 0)
        s3m.firstCutSample = int(index);
    // Sized by what the file holds, not by the stated length, so a huge length alone takes no
    // memory.
    instrument.values.resize(frames);
    int16_t* values = instrument.values.data();
    for (size_t i = 0; i < frames; ++i) values[i] = int16_t(valueAt(dataAt + i * frameBytes));
    if (!stereo) return;
    // Averages the two sides. The sum is an int and cannot overflow, and the shift rounds down: -3
    // and 0 give -2. Frames without a right value keep the left one unhalved.
    for (size_t i = 0; i < std::min(frames, rightFrames); ++i)
        values[i] = int16_t((values[i] + valueAt(size_t(rightAt) + i * frameBytes)) >> 1);
}

}  // namespace

bool IsS3mFile(std::span<const uint8_t> bytes) {
    return bytes.size() >= kHeaderBytes && std::memcmp(bytes.data() + kSignatureAt, "SCRM", 4) == 0 &&
           bytes[kTypeAt] == kS3mType;
}

S3mFile ReadS3mFile(std::span<const uint8_t> bytes) {
    ByteCursor in(bytes);
    S3mFile s3m;
    auto h = in.Bytes(kHeaderBytes, "the header");
    if (std::memcmp(h.data() + kSignatureAt, "SCRM", 4) != 0 || h[kTypeAt] != kS3mType)
        in.Refuse("not an S3M file (no \"SCRM\" signature with type 16)");
    s3m.name = Text(h.data(), 28);
    uint16_t orderCount = ReadU16(h.data() + 0x20);
    uint16_t instrumentCount = ReadU16(h.data() + 0x22);
    uint16_t patternCount = ReadU16(h.data() + 0x24);
    s3m.flags = ReadU16(h.data() + 0x26);
    s3m.trackerVersion = ReadU16(h.data() + 0x28);
    s3m.sampleFormat = ReadU16(h.data() + 0x2A);
    s3m.globalVolume = h[0x30];
    s3m.speed = h[0x31];
    s3m.tempo = h[0x32];
    s3m.masterVolume = h[0x33];
    s3m.defaultPan = h[0x35];
    std::memcpy(s3m.channelSettings.data(), h.data() + 0x40, 32);
    if (orderCount > kMaxOrders) in.Refuse("the song has " + std::to_string(orderCount) + " orders; 256 at most");
    if (instrumentCount > kMaxInstruments)
        in.Refuse("the song has " + std::to_string(instrumentCount) + " instruments; 128 at most");
    if (patternCount > kMaxPatterns)
        in.Refuse("the song has " + std::to_string(patternCount) + " patterns; 256 at most");
    // ReadInstrument tests only for 2 and takes everything else as signed, so other formats must
    // stop here.
    if (s3m.sampleFormat != 1 && s3m.sampleFormat != 2)
        in.Refuse("sample format " + std::to_string(s3m.sampleFormat) + " is neither 1 (signed) nor 2 (unsigned)");

    auto orders = in.Bytes(orderCount, "the order list");
    s3m.orders.assign(orders.begin(), orders.end());
    std::vector<uint16_t> instrumentPointers(instrumentCount), patternPointers(patternCount);
    for (uint16_t& pointer : instrumentPointers) pointer = in.U16("the instrument pointers");
    for (uint16_t& pointer : patternPointers) pointer = in.U16("the pattern pointers");
    // The table lies straight after the pointers, so it must be read before an instrument or
    // pattern moves the cursor.
    if (s3m.defaultPan == kPanTableFollows) {
        auto table = in.Bytes(32, "the pan table");
        std::memcpy(s3m.panTable.data(), table.data(), 32);
    }

    s3m.instruments.resize(instrumentCount);
    for (size_t i = 0; i < instrumentCount; ++i) ReadInstrument(in, bytes, s3m, i, instrumentPointers[i]);
    // Clears the last instrument's name, which does not belong in errors about patterns.
    in.SetContext("");
    s3m.patterns.resize(patternCount);
    for (size_t p = 0; p < patternCount; ++p) ReadPattern(in, s3m, p, patternPointers[p]);
    return s3m;
}

}  // namespace vuq
