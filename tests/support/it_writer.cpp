/*
 * Builds Impulse Tracker modules in memory from song fixtures, for tests that need a file image.
 * WriteIt appends the header, orders, offset tables, optional blocks, instruments, sample headers,
 * patterns and sample data in that order, and fills in each table entry once its block's position
 * is known. Patterns go through Pack and compressed samples through CompressItSample. Several
 * fixture fields replace a computed count, length or packed block, so a file can state something
 * other than what it holds. The small helpers at the end make cells, a test wave and a minimal
 * song.
 */
#include "support/it_writer.h"

#include <algorithm>
#include <cstring>

#include "support/file_bytes.h"

namespace vuq::test {
namespace {

// Returns an offset and not a pointer, since later growth can move the vector's storage. The new
// bytes are zero, which callers rely on for the fields they leave out.
size_t Grow(std::vector<uint8_t>& out, size_t bytes) {
    size_t at = out.size();
    out.resize(at + bytes);
    return at;
}

void PutEnvelope(std::vector<uint8_t>& out, size_t at, const ItEnvelopeFixture& envelope) {
    out[at] = envelope.flags;
    // A count of zero or more is written as given, even when it disagrees with the nodes stored
    // below.
    out[at + 1] = uint8_t(envelope.nodeCount < 0 ? envelope.nodes.size() : size_t(envelope.nodeCount));
    out[at + 2] = envelope.loopStart;
    out[at + 3] = envelope.loopEnd;
    out[at + 4] = envelope.sustainStart;
    out[at + 5] = envelope.sustainEnd;
    // Nodes take three bytes each, so 25 of them fill bytes 6 to 80. The envelopes stand 82 bytes
    // apart in the instrument; a 26th node would run into the next one.
    for (size_t i = 0; i < envelope.nodes.size() && i < 25; ++i) {
        out[at + 6 + 3 * i] = uint8_t(envelope.nodes[i].value);
        Put16(out, at + 7 + 3 * i, envelope.nodes[i].tick);
    }
}

// `h` is the start of a zeroed block of 554 bytes. Both layouts share the names and the keyboard
// table, but give the bytes from 0x11 on different meanings, so the old one returns before the new
// fields are written.
void PutInstrument(std::vector<uint8_t>& out, size_t h, const ItInstrumentFixture& in, bool oldLayout) {
    PutText(out, h, "IMPI", 4);
    PutText(out, h + 0x04, "file.iti", 12);
    PutText(out, h + 0x20, in.name, 26);
    for (size_t k = 0; k < 120; ++k) {
        out[h + 0x40 + 2 * k] = in.keyboard[k][0];
        out[h + 0x41 + 2 * k] = in.keyboard[k][1];
    }
    if (oldLayout) {
        const ItEnvelopeFixture& e = in.volumeEnvelope;
        out[h + 0x11] = e.flags;
        out[h + 0x12] = e.loopStart;
        out[h + 0x13] = e.loopEnd;
        out[h + 0x14] = e.sustainStart;
        out[h + 0x15] = e.sustainEnd;
        Put16(out, h + 0x18, in.fadeout);
        out[h + 0x1A] = in.newNoteAction;
        out[h + 0x1B] = in.duplicateNoteCheck ? 1 : 0;
        // Room for 25 pairs of tick and value, up to the block's last byte; pairs without a node
        // stay 0xFF. Ticks have one byte here, so only their low 8 bits are kept.
        std::memset(out.data() + h + 0x1F8, 0xFF, 50);
        for (size_t i = 0; i < e.nodes.size() && i < 25; ++i) {
            out[h + 0x1F8 + 2 * i] = uint8_t(e.nodes[i].tick);
            out[h + 0x1F9 + 2 * i] = uint8_t(e.nodes[i].value);
        }
        return;
    }
    out[h + 0x11] = in.newNoteAction;
    out[h + 0x12] = in.duplicateCheck;
    out[h + 0x13] = in.duplicateAction;
    Put16(out, h + 0x14, in.fadeout);
    out[h + 0x16] = uint8_t(in.pitchPanSeparation);
    out[h + 0x17] = in.pitchPanCentre;
    out[h + 0x18] = in.globalVolume;
    out[h + 0x19] = in.defaultPan;
    out[h + 0x1A] = in.randomVolume;
    out[h + 0x1B] = in.randomPan;
    out[h + 0x3A] = in.filterCutoff;
    out[h + 0x3B] = in.filterResonance;
    PutEnvelope(out, h + 0x130, in.volumeEnvelope);
    PutEnvelope(out, h + 0x182, in.panningEnvelope);
    PutEnvelope(out, h + 0x1D4, in.pitchEnvelope);
}

// The tracker's packing: per channel the last mask and the last value of
// each field, reused wherever they repeat.
std::vector<uint8_t> Pack(const ItPatternFixture& pattern) {
    // `masked` and `known` keep the default mask and cell from passing for values already sent: a
    // channel's first entry has to carry its mask, and a field's first use its value.
    struct Last {
        bool masked = false;
        uint8_t mask = 0;
        uint8_t known = 0;  // fields with a last value
        ItCell cell;
    };
    std::array<Last, 64> last{};
    std::vector<uint8_t> packed;
    for (uint16_t row = 0; row < pattern.rows; ++row) {
        // The whole list is searched for each row, so entries may come in any row order; those
        // within one row keep their list order. Entries at or beyond `pattern.rows` are dropped.
        for (const ItEntryFixture& entry : pattern.entries) {
            if (entry.row != row || entry.cell.fields == 0) continue;
            const ItCell& c = entry.cell;
            Last& l = last[entry.channel & 63];
            uint8_t mask = 0;
            std::vector<uint8_t> values;
            // A new value sets the field's own bit and adds its bytes; a repeated one sets the bit
            // four places higher and adds none. Note 60 twice on a channel thus costs one value
            // byte, not two.
            auto field = [&](uint8_t bit, bool same, std::initializer_list<uint8_t> bytes) {
                if (!(c.fields & bit)) return;
                if ((l.known & bit) && same) {
                    mask |= uint8_t(bit << 4);
                    return;
                }
                mask |= bit;
                values.insert(values.end(), bytes);
                l.known |= bit;
            };
            field(kItHasNote, l.cell.note == c.note, {c.note});
            field(kItHasInstrument, l.cell.instrument == c.instrument, {c.instrument});
            field(kItHasVolume, l.cell.volume == c.volume, {c.volume});
            // Effect and parameter share one bit, so a change in either writes both.
            field(kItHasEffect, l.cell.effect == c.effect && l.cell.parameter == c.parameter, {c.effect, c.parameter});
            // Remembered only after the comparisons above, which need the earlier values, and only
            // for fields the cell has, as a missing field does not change what a reader remembers.
            if (c.fields & kItHasNote) l.cell.note = c.note;
            if (c.fields & kItHasInstrument) l.cell.instrument = c.instrument;
            if (c.fields & kItHasVolume) l.cell.volume = c.volume;
            if (c.fields & kItHasEffect) l.cell.effect = c.effect, l.cell.parameter = c.parameter;
            // Channels are stored from 1 because a zero byte ends the row. The top bit announces a
            // mask byte: channel 0 gives 0x81 and the mask, then plain 0x01 while the mask stays
            // the same.
            const uint8_t channel = uint8_t((entry.channel & 63) + 1);
            if (l.masked && l.mask == mask) {
                packed.push_back(channel);
            } else {
                packed.push_back(channel | 0x80);
                packed.push_back(mask);
                l.masked = true;
                l.mask = mask;
            }
            packed.insert(packed.end(), values.begin(), values.end());
        }
        // Written for empty rows too, since a reader counts rows by these zeros.
        packed.push_back(0);
    }
    return packed;
}

// A `convert` of zero or more replaces the flags byte only; the sample data still follows
// `isSigned` and `twoSums`.
uint8_t ConvertByte(const ItSampleFixture& s) {
    if (s.convert >= 0) return uint8_t(s.convert);
    return uint8_t((s.isSigned ? kItConvertSigned : 0) | (s.twoSums ? kItConvertDelta : 0));
}

void PutValues(std::vector<uint8_t>& out, const std::vector<int16_t>& values, const ItSampleFixture& s) {
    if (s.compressed) {
        // Unsigned data has its top bit flipped. In 8 bits this can leave the signed range, as -1
        // becomes -129, but the compressor wraps its differences, so only the low byte counts.
        std::vector<int16_t> stored(values);
        if (!s.isSigned)
            for (int16_t& v : stored) v = int16_t(v ^ (s.is16Bit ? 0x8000 : 0x80));
        std::vector<uint8_t> blocks = CompressItSample(stored, s.is16Bit, s.twoSums);
        out.insert(out.end(), blocks.begin(), blocks.end());
        return;
    }
    for (int16_t v : values) {
        // Moves signed values to the unsigned range: in 8 bits -128 is stored as 0 and 0 as 128.
        const uint16_t stored = uint16_t(v + (s.isSigned ? 0 : (s.is16Bit ? 32768 : 128)));
        out.push_back(uint8_t(stored));
        if (s.is16Bit) out.push_back(uint8_t(stored >> 8));
    }
}

}  // namespace

// Lowest bit first, with a new byte begun at each multiple of eight bits. In a new writer, 5 in
// three bits and then 1 in one bit give 0x0D.
void ItBitWriter::Put(uint32_t value, unsigned bits) {
    for (unsigned i = 0; i < bits; ++i, ++bit_) {
        if ((bit_ & 7) == 0) bytes_.push_back(0);
        bytes_.back() |= uint8_t(((value >> i) & 1) << (bit_ & 7));
    }
}

// Stores each sample as a difference in the narrowest code width that holds it, with a code to
// change width wherever that differs from the width in use. The cost of changing is not weighed,
// so the output is valid but not the smallest. Empty input gives no blocks.
std::vector<uint8_t> CompressItSample(std::span<const int16_t> values, bool is16Bit, bool twoSums) {
    const int sampleBits = is16Bit ? 16 : 8;
    // Widths from 7 up to the sample size give up twice this many codes in the middle of their
    // range to width changes.
    const int halfCodes = is16Bit ? 8 : 4;
    // 0x8000 bytes of unpacked data in either sample size.
    const size_t perBlock = is16Bit ? 0x4000 : 0x8000;
    const uint32_t valueMask = (1u << sampleBits) - 1;
    // Tells whether a difference has a code at width `w` that does not mean a width change. Up to
    // 6 bits only the lowest value is lost, so width 6 holds -31 to 31 and width 1 only 0. For
    // 8-bit samples width 7 holds -60 to 59. One bit more than the sample holds everything, so the
    // search for a width always ends.
    auto fits = [&](int32_t d, int w) {
        if (w > sampleBits) return true;
        const int32_t half = 1 << (w - 1);
        if (w <= 6) return d > -half && d < half;
        return d >= -half + halfCodes && d <= half - 1 - halfCodes;
    };
    // Differences wrap at the sample size and the reader's sum wraps back: from -128 to 127 is
    // 255, stored as -1, and -128 - 1 is 127 again in 8 bits.
    auto wrap = [&](int32_t v) { return is16Bit ? int32_t(int16_t(v)) : int32_t(int8_t(v)); };
    std::vector<uint8_t> out;
    for (size_t start = 0; start < values.size(); start += perBlock) {
        const size_t end = std::min(values.size(), start + perBlock);
        ItBitWriter bits;
        // Width and sums start afresh in each block, because a reader resets them there too.
        int width = sampleBits + 1;
        int32_t previous = 0, previousDelta = 0;
        for (size_t i = start; i < end; ++i) {
            int32_t delta = wrap(values[i] - previous);
            previous = values[i];
            // Takes the difference of the differences: samples 10, 20, 30 give 10, 10, 10 and then
            // 10, 0, 0. The reader has to sum twice.
            if (twoSums) {
                const int32_t first = delta;
                delta = wrap(first - previousDelta);
                previousDelta = first;
            }
            int narrowest = 1;
            while (!fits(delta, narrowest)) ++narrowest;
            if (narrowest != width) {
                const int to = narrowest;
                if (width <= 6) {
                    // The top bit alone marks the change, and the new width follows in 3 or 4
                    // bits. The current width is left out of the numbering so that the others fit:
                    // from 6, width 3 is sent as 2 and width 9 as 7.
                    bits.Put(1u << (width - 1), unsigned(width));
                    bits.Put(uint32_t(to > width ? to - 2 : to - 1), is16Bit ? 4 : 3);
                } else if (width <= sampleBits) {
                    // The new width is part of the code itself, counted from just above the
                    // largest difference. With 8-bit samples at width 7, `below` is 59, so width 3
                    // is sent as 62 and width 9 as 67.
                    const uint32_t below = (1u << (width - 1)) - 1 - uint32_t(halfCodes);
                    bits.Put(below + uint32_t(to > width ? to - 1 : to), unsigned(width));
                } else {
                    // At full width the extra top bit marks the change: for 8-bit samples, going
                    // to width 4 is 0x103.
                    bits.Put((1u << sampleBits) | uint32_t(to - 1), unsigned(width));
                }
                width = to;
            }
            // At full width the mask keeps that top bit clear; without it a negative difference
            // would read as a width change. In 8 bits -1 becomes 0x0FF.
            const uint32_t code = uint32_t(delta) & (width > sampleBits ? valueMask : (1u << width) - 1);
            bits.Put(code, unsigned(width));
        }
        std::vector<uint8_t> block = bits.Bytes();
        // The length stored before a block does not count its own two bytes.
        out.push_back(uint8_t(block.size()));
        out.push_back(uint8_t(block.size() >> 8));
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

// Instrument 0 leaves the instrument field out of the cell.
ItCell ItNote(uint8_t note, uint8_t instrument) {
    return ItCellOf(uint8_t(kItHasNote | (instrument ? kItHasInstrument : 0)), note, instrument, 0, 0, 0);
}

// Values whose bit is not in `fields` are ignored, and the cell keeps its defaults for them.
ItCell ItCellOf(uint8_t fields, uint8_t note, uint8_t instrument, uint8_t volume, uint8_t effect, uint8_t parameter) {
    ItCell cell;
    cell.fields = fields;
    if (fields & kItHasNote) cell.note = note;
    if (fields & kItHasInstrument) cell.instrument = instrument;
    if (fields & kItHasVolume) cell.volume = volume;
    if (fields & kItHasEffect) cell.effect = effect, cell.parameter = parameter;
    return cell;
}

// An item that is not stored still counts in the header and keeps its table entry, with offset 0
// both in the file and in `layout`, so numbering stays in step with the fixture.
std::vector<uint8_t> WriteIt(const ItSongFixture& song, ItLayout* layout) {
    ItLayout where;
    const size_t instruments = song.instruments.size(), samples = song.samples.size(), patterns = song.patterns.size();
    std::vector<uint8_t> out(0xC0, 0);
    PutText(out, 0, "IMPM", 4);
    PutText(out, 0x04, song.name, 26);
    Put16(out, 0x1E, 0x1004);
    Put16(out, 0x20, uint16_t(song.orders.size()));
    Put16(out, 0x22, uint16_t(instruments));
    Put16(out, 0x24, uint16_t(samples));
    Put16(out, 0x26, uint16_t(patterns));
    Put16(out, 0x28, song.trackerVersion);
    Put16(out, 0x2A, song.compatibleVersion);
    Put16(out, 0x2C, song.flags);
    Put16(out, 0x2E, song.extras);
    out[0x30] = song.globalVolume;
    out[0x31] = song.mixVolume;
    out[0x32] = song.speed;
    out[0x33] = song.tempo;
    out[0x34] = song.separation;
    std::copy(song.channelPan.begin(), song.channelPan.end(), out.begin() + 0x40);
    std::copy(song.channelVolume.begin(), song.channelVolume.end(), out.begin() + 0x80);
    // Orders and the three tables have no offsets in the header. A reader finds them from the
    // counts alone, so they must follow one another directly in this order.
    for (uint8_t order : song.orders) out.push_back(order);
    where.instrumentTable = Grow(out, 4 * instruments);
    where.sampleTable = Grow(out, 4 * samples);
    where.patternTable = Grow(out, 4 * patterns);
    // The edit history and the macro block have no offset either, so both must stay right behind
    // the tables. Three history entries take 26 bytes, the count included.
    if (song.extras & kItEditHistory) {
        size_t at = Grow(out, 2 + 8 * size_t(song.editHistoryEntries));
        Put16(out, at, song.editHistoryEntries);
    }
    if ((song.flags & kItMidiConfigRequested) || (song.extras & kItMidiConfigEmbedded)) {
        size_t at = Grow(out, 153 * 32);
        // At most 31 bytes of the 32, so the text keeps its closing NUL.
        for (const auto& [index, text] : song.macros) PutText(out, at + 32 * index, text, 31);
    }
    if (song.extras & kItMessage) {
        // The extra byte is the closing NUL, which the stored length includes.
        size_t at = Grow(out, song.message.size() + 1);
        for (size_t i = 0; i < song.message.size(); ++i) out[at + i] = song.message[i] == '\n' ? 0x0D : uint8_t(song.message[i]);
        Put16(out, 0x36, uint16_t(song.message.size() + 1));
        Put32(out, 0x38, uint32_t(at));
    }
    const bool oldLayout = song.compatibleVersion < 0x0200;
    for (size_t i = 0; i < instruments; ++i) {
        if (!song.instruments[i].stored) {
            where.instruments.push_back(0);
            continue;
        }
        size_t at = Grow(out, 554);
        Put32(out, where.instrumentTable + 4 * i, uint32_t(at));
        PutInstrument(out, at, song.instruments[i], oldLayout);
        where.instruments.push_back(uint32_t(at));
    }
    // Sample data comes after the patterns, so the headers' positions are kept here until the data
    // offsets are known.
    std::vector<size_t> headers(samples, 0);
    for (size_t i = 0; i < samples; ++i) {
        const ItSampleFixture& s = song.samples[i];
        if (!s.stored) {
            where.sampleHeaders.push_back(0);
            continue;
        }
        size_t h = headers[i] = Grow(out, 80);
        Put32(out, where.sampleTable + 4 * i, uint32_t(h));
        where.sampleHeaders.push_back(uint32_t(h));
        PutText(out, h, "IMPS", 4);
        PutText(out, h + 0x04, "file.its", 12);
        out[h + 0x11] = s.globalVolume;
        const bool hasData = !s.values.empty() || !s.rawData.empty();
        out[h + 0x12] = uint8_t((hasData ? kItSampleData : 0) | (s.is16Bit ? kItSample16Bit : 0) |
                                (s.right.empty() ? 0 : kItSampleStereo) | (s.compressed ? kItSampleCompressed : 0) |
                                s.loopFlags);
        out[h + 0x13] = s.volume;
        PutText(out, h + 0x14, s.name, 26);
        out[h + 0x2E] = ConvertByte(s);
        out[h + 0x2F] = s.defaultPan;
        // 0xFFFFFFFF stands for the number of values in one channel, not bytes. A sample with only
        // `rawData` gets length 0 unless the fixture sets one.
        Put32(out, h + 0x30, s.length == 0xFFFFFFFF ? uint32_t(s.values.size()) : s.length);
        Put32(out, h + 0x34, s.loopBegin);
        Put32(out, h + 0x38, s.loopEnd);
        Put32(out, h + 0x3C, s.c5Speed);
        Put32(out, h + 0x40, s.sustainBegin);
        Put32(out, h + 0x44, s.sustainEnd);
        out[h + 0x4C] = s.vibratoSpeed;
        out[h + 0x4D] = s.vibratoDepth;
        out[h + 0x4E] = s.vibratoRate;
        out[h + 0x4F] = s.vibratoWave;
    }
    for (size_t p = 0; p < patterns; ++p) {
        const ItPatternFixture& pattern = song.patterns[p];
        if (!pattern.stored) {
            where.patterns.push_back(0);
            continue;
        }
        // Ready-made packed bytes take the place of the entries. `lengthField` changes only the
        // stated length; the bytes appended stay the same.
        std::vector<uint8_t> packed = pattern.packed.empty() ? Pack(pattern) : pattern.packed;
        size_t at = Grow(out, 8);
        Put32(out, where.patternTable + 4 * p, uint32_t(at));
        where.patterns.push_back(uint32_t(at));
        Put16(out, at, uint16_t(pattern.lengthField < 0 ? packed.size() : size_t(pattern.lengthField)));
        Put16(out, at + 2, pattern.rows);
        out.insert(out.end(), packed.begin(), packed.end());
    }
    for (size_t i = 0; i < samples; ++i) {
        const ItSampleFixture& s = song.samples[i];
        if (!s.stored) {
            where.sampleData.push_back(0);
            continue;
        }
        Put32(out, headers[i] + 0x48, uint32_t(out.size()));
        where.sampleData.push_back(uint32_t(out.size()));
        // Raw data is copied as it stands, and `values` and `right` are then not written.
        if (!s.rawData.empty()) {
            out.insert(out.end(), s.rawData.begin(), s.rawData.end());
            continue;
        }
        PutValues(out, s.values, s);
        // The right channel follows the whole left one and is not interleaved; when compressed it
        // starts its own blocks.
        if (!s.right.empty()) PutValues(out, s.right, s);
    }
    if (layout) *layout = std::move(where);
    return out;
}

// Four samples up and four down, so one period is 8 samples. The level is 80 in 8 bits and 20480
// in 16 bits.
ItSampleFixture ItSquare(size_t length, bool is16Bit) {
    ItSampleFixture sample;
    sample.is16Bit = is16Bit;
    for (size_t i = 0; i < length; ++i) sample.values.push_back(int16_t(((i / 4) % 2 ? -80 : 80) * (is16Bit ? 256 : 1)));
    return sample;
}

// Sets the entries of `patterns[0]` without adding a pattern, so a default ItSongFixture must
// already hold one.
ItSongFixture OneSampleItSong() {
    ItSongFixture song;
    song.samples = {ItSquare()};
    song.patterns[0].entries = {{0, 0, ItNote(60, 1)}};
    return song;
}

}  // namespace vuq::test
