/*
 * Turns a song fixture into XM bytes, written strictly front to back. WriteXm picks the block
 * order by version: from 0x0104 on, patterns come first and each instrument's headers are followed
 * by its sample data; earlier versions store all instrument headers, then the patterns, then all
 * sample data. Nothing is filled in afterwards, so each size must be known before the data it
 * describes, which is why cells are packed into a buffer of their own.
 */
#include "support/xm_writer.h"

#include <cstring>
#include <string>

namespace vuq::test {
namespace {

// An append-only buffer that writes numbers low byte first, whatever the host's byte order.
class Bytes {
public:
    void U8(uint8_t v) { out_.push_back(v); }
    void U16(uint16_t v) { U8(uint8_t(v)), U8(uint8_t(v >> 8)); }
    void U32(uint32_t v) { U16(uint16_t(v)), U16(uint16_t(v >> 16)); }
    // Writes exactly `size` bytes: longer text is cut, shorter text is padded with zeros. Text
    // that fills its field gets no terminator.
    void Text(const char* text, size_t size) {
        size_t n = std::strlen(text);
        for (size_t i = 0; i < size; ++i) U8(i < n ? uint8_t(text[i]) : 0);
    }
    void Append(const std::vector<uint8_t>& more) { out_.insert(out_.end(), more.begin(), more.end()); }
    std::vector<uint8_t>& Out() { return out_; }

private:
    std::vector<uint8_t> out_;
};

// Emits rows * channelCount cells whatever the fixture lists; missing ones become empty cells, and
// cells beyond those bounds are dropped.
std::vector<uint8_t> PackCells(const XmSongFixture& song, const XmPatternFixture& pattern) {
    Bytes packed;
    for (size_t r = 0; r < pattern.rows; ++r) {
        for (size_t c = 0; c < song.channelCount; ++c) {
            XmCellFixture cell;
            if (r < pattern.cells.size() && c < pattern.cells[r].size()) cell = pattern.cells[r][c];
            // The unpacked form has no mask byte, so the note must stay below 0x80: a set top bit
            // marks a packed cell.
            if (pattern.fullCells) {
                for (uint8_t v : {cell.note, cell.instrument, cell.volume, cell.effect, cell.parameter}) packed.U8(v);
                continue;
            }
            uint8_t fields[5] = {cell.note, cell.instrument, cell.volume, cell.effect, cell.parameter};
            // Bit 7 marks the packed form and bits 0 to 4 name the nonzero fields that follow.
            // Note 49 with instrument 1 becomes 0x83, 49, 1; an empty cell is the single byte
            // 0x80.
            uint8_t mask = 0x80;
            for (int f = 0; f < 5; ++f)
                if (fields[f]) mask |= uint8_t(1 << f);
            packed.U8(mask);
            for (int f = 0; f < 5; ++f)
                if (fields[f]) packed.U8(fields[f]);
        }
    }
    return packed.Out();
}

void WritePattern(Bytes& out, const XmSongFixture& song, const XmPatternFixture& pattern) {
    std::vector<uint8_t> packed = PackCells(song, pattern);
    // The early layout keeps the row count in one byte, less one, so 64 rows are stored as 63. The
    // header length includes its own four bytes: 4 + 1 + 1 + 2 = 8, or 9 with a two-byte row
    // count.
    if (song.version == 0x0102) {
        out.U32(8);
        out.U8(0);
        out.U8(uint8_t(pattern.rows - 1));
    } else {
        out.U32(9);
        out.U8(0);
        out.U16(pattern.rows);
    }
    out.U16(uint16_t(packed.size()));
    out.Append(packed);
}

size_t BytesPerFrame(const XmSampleFixture& s) { return s.is16Bit ? 2 : 1; }

// Twelve slots are stored whatever the point count; unused ones are zero.
void WriteEnvelopePoints(Bytes& out, const XmEnvelopeFixture& envelope) {
    for (size_t i = 0; i < 12; ++i) {
        auto point = i < envelope.points.size() ? envelope.points[i] : std::array<uint16_t, 2>{0, 0};
        out.U16(point[0]);
        out.U16(point[1]);
    }
}

// Any count but 0xFF is stored as given, even when it disagrees with the points listed.
uint8_t PointCount(const XmEnvelopeFixture& envelope) {
    return envelope.pointCount == 0xFF ? uint8_t(envelope.points.size()) : envelope.pointCount;
}

void WriteInstrumentHeaders(Bytes& out, const XmInstrumentFixture& in) {
    bool hasSamples = !in.samples.empty();
    // The size counts from this field on: 33 bytes end after the sample header size. With samples,
    // 230 more follow: note map 96, points 96, other settings 16 and padding 22.
    out.U32(hasSamples ? 263 : 33);
    out.Text("instrument", 22);
    out.U8(0);
    out.U16(uint16_t(in.samples.size()));
    out.U32(40);
    if (hasSamples) {
        for (uint8_t s : in.noteSample) out.U8(s);
        WriteEnvelopePoints(out, in.volumeEnvelope);
        WriteEnvelopePoints(out, in.panningEnvelope);
        out.U8(PointCount(in.volumeEnvelope));
        out.U8(PointCount(in.panningEnvelope));
        for (const XmEnvelopeFixture* e : {&in.volumeEnvelope, &in.panningEnvelope}) {
            out.U8(e->sustainPoint);
            out.U8(e->loopStart);
            out.U8(e->loopEnd);
        }
        out.U8(in.volumeEnvelope.flags);
        out.U8(in.panningEnvelope.flags);
        out.U8(in.vibratoType);
        out.U8(in.vibratoSweep);
        out.U8(in.vibratoDepth);
        out.U8(in.vibratoRate);
        out.U16(in.fadeout);
        for (int i = 0; i < 22; ++i) out.U8(0);
    }
    for (const XmSampleFixture& s : in.samples) {
        size_t bytes = BytesPerFrame(s);
        // Fixtures count frames but the file counts bytes, so 32 frames of 16 bits are stored as
        // 64. Raw data brings its own length, which need not match its size.
        out.U32(s.rawData.empty() ? uint32_t(s.values.size() * bytes) : s.rawLength);
        out.U32(uint32_t(s.loopStart * bytes));
        out.U32(uint32_t(s.loopLength * bytes));
        out.U8(s.volume);
        out.U8(uint8_t(s.finetune));
        out.U8(uint8_t(s.loopType | (s.is16Bit ? 0x10 : 0) | s.extraType));
        out.U8(s.panning);
        out.U8(uint8_t(s.relativeNote));
        out.U8(s.reserved);
        out.Text("sample", 22);
    }
}

void WriteSampleData(Bytes& out, const XmInstrumentFixture& in) {
    for (const XmSampleFixture& s : in.samples) {
        out.Append(s.rawData);
        if (!s.rawData.empty()) continue;
        // Each sample starts its differences from 0.
        int16_t previous = 0;
        for (int16_t v : s.values) {
            // Differences wrap at the sample's width: 8-bit values 10, 30, 20 are stored as 10,
            // 20, 246, and adding them up modulo 256 gives the values back.
            uint16_t delta = uint16_t(v - previous);
            previous = v;
            if (s.is16Bit)
                out.U16(delta);
            else
                out.U8(uint8_t(delta));
        }
    }
}

}  // namespace

std::vector<uint8_t> WriteXm(const XmSongFixture& song) {
    Bytes out;
    out.Text("Extended Module: ", 17);
    out.Text("fixture", 20);
    out.U8(0x1A);
    out.Text("vuq test writer", 20);
    out.U16(song.version);
    // Header size counted from this field: 4 + 8 words (16) + 256 orders = 276.
    out.U32(276);
    out.U16(uint16_t(song.orders.size()));
    out.U16(song.restartPosition);
    out.U16(song.channelCount);
    out.U16(uint16_t(song.patterns.size()));
    out.U16(uint16_t(song.instruments.size()));
    out.U16(song.linear ? 1 : 0);
    out.U16(song.speed);
    out.U16(song.bpm);
    for (size_t i = 0; i < 256; ++i) out.U8(i < song.orders.size() ? song.orders[i] : 0);

    if (song.version >= 0x0104) {
        for (const XmPatternFixture& p : song.patterns) WritePattern(out, song, p);
        for (const XmInstrumentFixture& in : song.instruments) {
            WriteInstrumentHeaders(out, in);
            WriteSampleData(out, in);
        }
    } else {
        for (const XmInstrumentFixture& in : song.instruments) WriteInstrumentHeaders(out, in);
        for (const XmPatternFixture& p : song.patterns) WritePattern(out, song, p);
        for (const XmInstrumentFixture& in : song.instruments) WriteSampleData(out, in);
    }
    return out.Out();
}

XmInstrumentFixture SimpleInstrument(XmSampleFixture sample) {
    XmInstrumentFixture instrument;
    instrument.samples.push_back(std::move(sample));
    return instrument;
}

}  // namespace vuq::test
