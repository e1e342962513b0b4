/*
 * Turns songs described in code into MOD and S3M file bytes. WriteMod fills a fixed header and
 * then appends patterns and sample data in order. WriteS3m reserves its pointers and instrument
 * headers first and fills them in as the position of each block becomes known. Counts, lengths and
 * loop points are not checked against each other, so a fixture can describe a file whose fields
 * disagree.
 */
#include "support/tracker_writer.h"

#include <algorithm>
#include <cstring>

#include "support/file_bytes.h"

namespace vuq::test {
namespace {

void Put16Be(std::vector<uint8_t>& out, size_t at, uint16_t v) {
    out[at] = uint8_t(v >> 8);
    out[at + 1] = uint8_t(v);
}

// The sample number is split around the 12-bit period: sample 0x12, period 0x1AC, effect 0xC and
// parameter 0x40 become 11 AC 2C 40.
void PutCell(std::vector<uint8_t>& out, const ModCellFixture& cell) {
    out.push_back(uint8_t((cell.sample & 0xF0) | ((cell.period >> 8) & 0x0F)));
    out.push_back(uint8_t(cell.period));
    out.push_back(uint8_t(((cell.sample & 0x0F) << 4) | (cell.effect & 0x0F)));
    out.push_back(cell.parameter);
}

// Rows and channels the fixture leaves out read as empty cells, so a short pattern can still be
// written with all its rows.
ModCellFixture CellAt(const std::vector<std::vector<ModCellFixture>>& pattern, size_t row, size_t channel) {
    if (row < pattern.size() && channel < pattern[row].size()) return pattern[row][channel];
    return {};
}

}  // namespace

// Four values at `level` alternate with four at its negative, so a length that is a multiple of 8
// loops without a seam.
std::vector<int8_t> ModSquare(size_t length, int8_t level) {
    std::vector<int8_t> data(length);
    for (size_t i = 0; i < length; ++i) data[i] = (i / 4) % 2 ? int8_t(-level) : level;
    return data;
}

std::vector<uint8_t> WriteMod(const ModSongFixture& song) {
    const bool fifteen = song.tag.empty();
    const size_t slots = fifteen ? 15 : 31;
    // Both sizes end where the patterns begin: 20 + 15 x 30 + 2 + 128 = 600, and 20 + 31 x 30 + 2
    // + 128 + 4 = 1084 with the tag.
    std::vector<uint8_t> out(fifteen ? 600 : 1084, 0);
    PutText(out, 0, song.name, 20);
    for (size_t s = 0; s < slots && s < song.samples.size(); ++s) {
        const ModSampleFixture& sample = song.samples[s];
        size_t at = 20 + 30 * s;
        PutText(out, at, sample.name, 22);
        // The halving drops an odd last value from the stored length while the data loop still
        // writes it, which would shift the samples after it; hence the even count.
        Put16Be(out, at + 22, uint16_t(sample.data.size() / 2));
        out[at + 24] = sample.finetune;
        out[at + 25] = sample.volume;
        Put16Be(out, at + 26, sample.loopStart);
        Put16Be(out, at + 28, sample.loopLength);
    }
    size_t songAt = 20 + 30 * slots;
    out[songAt] = song.songLength;
    out[songAt + 1] = song.restart;
    std::copy(song.orders.begin(), song.orders.end(), out.begin() + long(songAt + 2));
    if (!fifteen) PutText(out, 1080, song.tag, 4);

    // These two tags store eight channels as two blocks of 64 rows, channels 0 to 3 and then 4 to
    // 7, and `channels` is not used for them.
    const bool split = song.tag == "FLT8" || song.tag == "EXO8";
    for (const auto& pattern : song.patterns) {
        for (size_t half = 0; half < (split ? 2 : 1); ++half)
            for (size_t r = 0; r < 64; ++r)
                for (size_t c = 0; c < (split ? 4 : song.channels); ++c) PutCell(out, CellAt(pattern, r, half * 4 + c));
    }
    for (const ModSampleFixture& sample : song.samples)
        for (int8_t v : sample.data) out.push_back(uint8_t(v));
    return out;
}

std::vector<uint8_t> WriteS3m(const S3mSongFixture& song) {
    const size_t orders = song.orders.size();
    const size_t instruments = song.instruments.size(), patterns = song.patterns.size();
    std::vector<uint8_t> out(0x60, 0);
    PutText(out, 0, "fixture", 28);
    out[0x1C] = 0x1A;
    out[0x1D] = song.type;
    Put16(out, 0x20, uint16_t(orders));
    Put16(out, 0x22, uint16_t(instruments));
    Put16(out, 0x24, uint16_t(patterns));
    Put16(out, 0x26, song.flags);
    Put16(out, 0x28, song.trackerVersion);
    Put16(out, 0x2A, song.sampleFormat);
    PutText(out, 0x2C, "SCRM", 4);
    out[0x30] = song.globalVolume;
    out[0x31] = song.speed;
    out[0x32] = song.tempo;
    out[0x33] = song.masterVolume;
    out[0x35] = song.defaultPan;
    std::copy(song.channelSettings.begin(), song.channelSettings.end(), out.begin() + 0x40);
    for (uint8_t order : song.orders) out.push_back(order);
    const size_t pointersAt = out.size();
    // The pointers stay zero until each header or pattern has been placed; instruments come first,
    // then patterns.
    out.resize(out.size() + 2 * (instruments + patterns));
    if (song.defaultPan == 252) out.insert(out.end(), song.panTable.begin(), song.panTable.end());
    // Pointers count in units of 16 bytes, so every block they name must start on a multiple of
    // 16: a size of 109 grows to 112.
    auto align = [&] { out.resize((out.size() + 15) / 16 * 16); };

    std::vector<size_t> headers;
    for (size_t i = 0; i < instruments; ++i) {
        align();
        Put16(out, pointersAt + 2 * i, uint16_t(out.size() / 16));
        // The byte position is kept because the header can be completed only after the patterns,
        // when its sample data is placed.
        headers.push_back(out.size());
        out.resize(out.size() + 80);
    }
    for (size_t p = 0; p < patterns; ++p) {
        align();
        Put16(out, pointersAt + 2 * (instruments + p), uint16_t(out.size() / 16));
        std::vector<uint8_t> packed;
        const auto& rows = song.patterns[p];
        for (size_t r = 0; r < 64; ++r) {
            for (size_t c = 0; r < rows.size() && c < rows[r].size() && c < 32; ++c) {
                const S3mCellFixture& cell = rows[r][c];
                uint8_t what = uint8_t(c);
                if (cell.note != 255 || cell.instrument != 0) what |= 32;
                if (cell.volume != 255) what |= 64;
                if (cell.effect != 0 || cell.parameter != 0) what |= 128;
                // An empty cell must not be stored: on channel 0 its leading byte would be 0,
                // which ends the row.
                if (what == c) continue;
                packed.push_back(what);
                // The leading byte holds the channel in its low five bits and says what follows:
                // channel 2 with a note and a volume gives 2 + 32 + 64 = 98, then note, instrument
                // and volume.
                if (what & 32) packed.push_back(cell.note), packed.push_back(cell.instrument);
                if (what & 64) packed.push_back(cell.volume);
                if (what & 128) packed.push_back(cell.effect), packed.push_back(cell.parameter);
            }
            packed.push_back(0);
        }
        size_t at = out.size();
        out.resize(at + 2);
        // The stored length includes its own two bytes, so a pattern without cells, 64 row ends,
        // is stored as 66.
        Put16(out, at, uint16_t(packed.size() + 2));
        out.insert(out.end(), packed.begin(), packed.end());
    }
    for (size_t i = 0; i < instruments; ++i) {
        const S3mInstrumentFixture& in = song.instruments[i];
        size_t h = headers[i];
        out[h] = in.type;
        PutText(out, h + 48, "sample", 28);
        PutText(out, h + 76, in.type == 1 ? "SCRS" : "SCRI", 4);
        if (in.type != 1) continue;
        align();
        size_t data = out.size() / 16;
        // The data position has 24 bits in 16-byte units, with the top byte stored apart, before
        // the low 16 bits.
        out[h + 13] = uint8_t(data >> 16);
        Put16(out, h + 14, uint16_t(data));
        Put32(out, h + 16, in.length == 0xFFFFFFFF ? uint32_t(in.values.size()) : in.length);
        Put32(out, h + 20, in.loopBegin);
        Put32(out, h + 24, in.loopEnd);
        out[h + 28] = in.volume;
        out[h + 30] = in.pack;
        out[h + 31] = uint8_t((in.loop ? 1 : 0) | (in.right.empty() ? 0 : 2) | (in.is16Bit ? 4 : 0) | in.extraFlags);
        Put32(out, h + 32, in.c2spd);
        // Format 2 stores unsigned values, so 8-bit -128, 0 and 127 become 0, 128 and 255;
        // otherwise the signed bits go out unchanged.
        const int offset = song.sampleFormat == 2 ? (in.is16Bit ? 32768 : 128) : 0;
        // The blocks are not interleaved: all of the left values come before the right ones, and
        // an empty `right` adds nothing.
        for (const auto* block : {&in.values, &in.right}) {
            for (int16_t v : *block) {
                uint16_t stored = uint16_t(v + offset);
                out.push_back(uint8_t(stored));
                if (in.is16Bit) out.push_back(uint8_t(stored >> 8));
            }
        }
    }
    return out;
}

}  // namespace vuq::test
