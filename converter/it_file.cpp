/*
 * Reads an IT song held in memory into an ItFile. The header, order list and offset tables must be
 * whole, since every later position comes from them, and a failed read there ends the whole call.
 * Each instrument, sample and pattern is then read at its own offset inside ReadItem, so a damaged
 * one goes back to its default state while the rest still load. One ByteCursor is shared
 * throughout: the tables and the blocks after them are read in sequence before the first seek. A
 * DamageLog collects the damage lines into the result, and a budget of values shared by all
 * samples bounds the memory they take.
 */
#include "converter/it_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "converter/it_samples.h"
#include "module/byte_cursor.h"
#include "module/image_format.h"

namespace vuq {
namespace {

// The order list starts directly after these bytes, because ReadItFile takes them in one read and
// the cursor stays at their end.
constexpr size_t kHeaderBytes = 0xC0;
constexpr size_t kInstrumentBytes = 554;
constexpr size_t kSampleHeaderBytes = 80;
constexpr size_t kPatternHeaderBytes = 8;
constexpr size_t kEditEntryBytes = 8;
constexpr size_t kMacroBytes = 32;
// The three counts are the slots of the global, parameterised and fixed macros, in file order: 153
// slots of 32 bytes make 4896 bytes. ReadMidiConfig walks the same number of slots, so the arrays
// in ItMidiConfig have to add up to 153.
constexpr size_t kMidiConfigBytes = (9 + 16 + 128) * kMacroBytes;
// Stands where a node's tick would be and ends the node list of an old instrument, so such a list
// cannot hold a node at tick 255.
constexpr uint8_t kOldNodesEnd = 0xFF;

// Kinds of damage; the reader words the first of each.
enum DamageKind : uint8_t {
    // Each value is also a bit position in DamageLog's 32-bit mask, so there can be at most 32
    // kinds.
    kDamageTables,
    kDamageMessage,
    kDamageInstrument,
    kDamageSampleHeader,
    kDamageSampleData,
    kDamageSampleValues,
    kDamagePattern,
    kDamageKindCount,
};
// The header states the number of kinds separately; a kind added to the enum has to be counted
// there too or the build stops here.
static_assert(kDamageKindCount == kItDamageKinds);

// Keeps the first line noted for each kind and drops later ones, so a file with a hundred broken
// patterns yields one pattern line. The lines go straight into the caller's vector, which is held
// by reference and has to outlive the log.
class DamageLog {
public:
    explicit DamageLog(std::vector<std::string>& lines) : lines_(lines) {}
    void Note(DamageKind kind, const std::string& line) {
        // kDamagePattern is 6, so its bit is 0x40; once that is set, further pattern lines are
        // ignored while other kinds still get through.
        if (seen_ & (1u << kind)) return;
        seen_ |= 1u << kind;
        lines_.push_back(line);
    }

private:
    std::vector<std::string>& lines_;
    uint32_t seen_ = 0;
};

std::string Bytes(size_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

// Names are NUL-padded, and some hold NULs before their text: control bytes
// read as spaces and the padding goes.
std::string Text(const uint8_t* text, size_t size) {
    std::string out(reinterpret_cast<const char*>(text), size);
    for (char& c : out)
        if (uint8_t(c) < 32) c = ' ';
    // For a text of spaces alone the search gives npos, and npos + 1 wraps to 0, so the whole
    // string is erased. Spaces that were typed at the end go along with the padding.
    out.erase(out.find_last_not_of(' ') + 1);
    return out;
}

// Reads one item through the cursor in the item's own context; a read past
// the end of the file leaves the item as it was and notes the damage.
template <typename Read>
bool ReadItem(ByteCursor& in, DamageLog& damage, DamageKind kind, std::string context, Read read) {
    // The context is cleared on both ways out, so that a later failure is not worded as belonging
    // to this item. Only FormatError is caught; other exceptions, such as a failed allocation,
    // pass through to the caller.
    in.SetContext(std::move(context));
    try {
        read();
    } catch (const FormatError& e) {
        damage.Note(kind, e.what());
        in.SetContext("");
        return false;
    }
    in.SetContext("");
    return true;
}

// Node numbers inside the nodes, loops that do not end before they start,
// ticks that never fall and values inside their range.
void MakeSafe(ItEnvelope& envelope, int lowest, int highest) {
    // An envelope without nodes gets 0 here, which still indexes a slot of the fixed node array.
    const uint8_t last = uint8_t(envelope.nodeCount == 0 ? 0 : envelope.nodeCount - 1);
    for (uint8_t* node : {&envelope.loopStart, &envelope.loopEnd, &envelope.sustainStart, &envelope.sustainEnd})
        *node = std::min(*node, last);
    // Runs after the clamp above: both ends are already at most the last node, so raising an end
    // to its start cannot push it out again. A loop from 5 to 2 becomes 5 to 5.
    envelope.loopEnd = std::max(envelope.loopEnd, envelope.loopStart);
    envelope.sustainEnd = std::max(envelope.sustainEnd, envelope.sustainStart);
    // Goes over every slot, those past nodeCount included, so the whole array holds to the rules.
    for (size_t i = 0; i < kItEnvelopeNodes; ++i) {
        ItEnvelope::Node& node = envelope.nodes[i];
        node.value = int8_t(std::clamp<int>(node.value, lowest, highest));
        // Compares with the neighbour already corrected in the previous round, so a raise carries
        // on: ticks 0, 20, 10, 15 become 0, 20, 20, 20.
        if (i > 0) node.tick = std::max(node.tick, envelope.nodes[i - 1].tick);
    }
}

// Takes six bytes of flags, count and loop nodes, then three bytes a node: the value first and its
// 16-bit tick after it. The count is capped before MakeSafe derives the last valid node from it.
ItEnvelope ReadEnvelope(const uint8_t* e, bool isVolume) {
    ItEnvelope envelope;
    envelope.flags = e[0];
    envelope.nodeCount = std::min<uint8_t>(e[1], kItEnvelopeNodes);
    envelope.loopStart = e[2];
    envelope.loopEnd = e[3];
    envelope.sustainStart = e[4];
    envelope.sustainEnd = e[5];
    for (size_t i = 0; i < kItEnvelopeNodes; ++i) {
        const uint8_t* n = e + 6 + 3 * i;
        // A volume is capped while still unsigned: a byte of 200 becomes 64, whereas as a signed
        // value it would be -56 and MakeSafe would turn it into 0. The other envelopes are signed,
        // so 0xE0 is -32.
        envelope.nodes[i].value = isVolume ? int8_t(std::min<uint8_t>(n[0], 64)) : int8_t(n[0]);
        envelope.nodes[i].tick = ReadU16(n + 1);
    }
    MakeSafe(envelope, isVolume ? 0 : -32, isVolume ? 64 : 32);
    return envelope;
}

// The table holds a note and a sample number for each key. Sample numbers count from 1 and 0 means
// no sample, so a number equal to sampleCount is still valid. A pair with either half out of range
// makes the key silent: it maps to its own note with sample 0, and later code need not check the
// index.
void ReadKeyboard(const uint8_t* keys, size_t sampleCount, ItFileInstrument& instrument) {
    for (size_t k = 0; k < kItKeys; ++k) {
        const uint8_t note = keys[2 * k], sample = keys[2 * k + 1];
        const bool silent = note > kItLastNote || sample > sampleCount;
        instrument.keyNote[k] = silent ? uint8_t(k) : note;
        instrument.keySample[k] = silent ? 0 : sample;
    }
}

// Fields with a numeric range are clamped here; the action, check, pan, filter and MIDI fields are
// kept as stored, so their users have to cope with unexpected values. The three envelopes lie 0x52
// bytes apart and share one layout.
void ReadNewInstrument(const uint8_t* h, ItFileInstrument& instrument) {
    instrument.newNoteAction = h[0x11];
    instrument.duplicateCheck = h[0x12];
    instrument.duplicateAction = h[0x13];
    instrument.fadeout = ReadU16(h + 0x14);
    // The byte is made signed before the clamp: 0xF0 is -16 and stays, while 0x80 is -128 and
    // becomes -32.
    instrument.pitchPanSeparation = int8_t(std::clamp<int>(int8_t(h[0x16]), -32, 32));
    instrument.pitchPanCentre = std::min<uint8_t>(h[0x17], kItLastNote);
    instrument.globalVolume = std::min<uint8_t>(h[0x18], 128);
    instrument.defaultPan = h[0x19];
    instrument.randomVolume = std::min<uint8_t>(h[0x1A], 100);
    instrument.randomPan = std::min<uint8_t>(h[0x1B], 64);
    instrument.filterCutoff = h[0x3A];
    instrument.filterResonance = h[0x3B];
    instrument.midiChannel = h[0x3C];
    instrument.midiProgram = h[0x3D];
    instrument.midiBank = ReadU16(h + 0x3E);
    instrument.volumeEnvelope = ReadEnvelope(h + 0x130, true);
    instrument.panningEnvelope = ReadEnvelope(h + 0x182, false);
    instrument.pitchEnvelope = ReadEnvelope(h + 0x1D4, false);
}

// The first trackers' layout: a volume envelope alone, its nodes as byte
// pairs after a table the editor kept, and a fade against half the level.
void ReadOldInstrument(const uint8_t* h, ItFileInstrument& instrument) {
    ItEnvelope& envelope = instrument.volumeEnvelope;
    // Bits other than these three are masked off, so nothing else in the old flag byte can be
    // taken for a newer envelope flag.
    envelope.flags = h[0x11] & (kItEnvelopeOn | kItEnvelopeLoop | kItEnvelopeSustainLoop);
    envelope.loopStart = h[0x12];
    envelope.loopEnd = h[0x13];
    envelope.sustainStart = h[0x14];
    envelope.sustainEnd = h[0x15];
    // Doubled to match the scale of the newer layout: a stored 32 becomes 64, and players can
    // treat both layouts alike.
    instrument.fadeout = uint16_t(2 * ReadU16(h + 0x18));
    instrument.newNoteAction = h[0x1A];
    // The old layout has a single on/off byte here, which is expressed in the newer terms as a
    // check for the same note with a cut.
    if (h[0x1B] != 0) {
        instrument.duplicateCheck = kItDctNote;
        instrument.duplicateAction = kItDcaCut;
    }
    const uint8_t* nodes = h + 0x1F8;
    // The count test has to come first. From 0x1F8 the block has 50 bytes left, room for 25 pairs,
    // and a full list need not have an end mark. nodeCount serves as both index and result, so it
    // relies on starting at zero.
    while (envelope.nodeCount < kItEnvelopeNodes && nodes[2 * envelope.nodeCount] != kOldNodesEnd) {
        ItEnvelope::Node& node = envelope.nodes[envelope.nodeCount];
        node.tick = nodes[2 * envelope.nodeCount];
        node.value = int8_t(std::min<uint8_t>(nodes[2 * envelope.nodeCount + 1], 64));
        ++envelope.nodeCount;
    }
    MakeSafe(envelope, 0, 64);
}

void ReadInstrument(ByteCursor& in, ItFile& it, ItFileInstrument& instrument, uint32_t offset) {
    in.Seek(offset, "the header");
    // The whole block is fetched before any field is set, so a header cut short by the end of the
    // file leaves the instrument untouched.
    auto h = in.Bytes(kInstrumentBytes, "the header");
    instrument.present = true;
    instrument.fileName = Text(h.data() + 0x04, 12);
    instrument.name = Text(h.data() + 0x20, 26);
    // Relies on it.samples already having its final size, since the keys are checked against it.
    ReadKeyboard(h.data() + 0x40, it.samples.size(), instrument);
    // The names and the key table sit at the same offsets in both layouts; only the remaining
    // fields differ.
    if (it.OldInstruments()) ReadOldInstrument(h.data(), instrument);
    else ReadNewInstrument(h.data(), instrument);
}

// A loop that the sample cannot hold is dropped.
void DropBadLoop(ItSample& sample, uint8_t flag, uint32_t begin, uint32_t end) {
    // The end is exclusive. With a length of 100, a loop from 20 to 100 stays, while 20 to 101 and
    // 50 to 50 are dropped. Only the flag is cleared; the begin and end fields keep their stored
    // values, so users must test the flag first.
    if ((sample.flags & flag) && (end > sample.length || begin >= end)) sample.flags &= uint8_t(~flag);
}

void ReadSampleHeader(ByteCursor& in, ItSample& sample, uint32_t offset) {
    in.Seek(offset, "the header");
    auto h = in.Bytes(kSampleHeaderBytes, "the header");
    sample.present = true;
    sample.fileName = Text(h.data() + 0x04, 12);
    sample.globalVolume = std::min<uint8_t>(h[0x11], 64);
    sample.flags = h[0x12];
    sample.volume = std::min<uint8_t>(h[0x13], 64);
    sample.name = Text(h.data() + 0x14, 26);
    sample.convert = h[0x2E];
    sample.defaultPan = h[0x2F];
    sample.length = ReadU32(h.data() + 0x30);
    sample.loopBegin = ReadU32(h.data() + 0x34);
    sample.loopEnd = ReadU32(h.data() + 0x38);
    sample.c5Speed = ReadU32(h.data() + 0x3C);
    // Keeps a zero rate away from later code that may divide by it or scale with it.
    if (sample.c5Speed == 0) sample.c5Speed = 8363;
    sample.sustainBegin = ReadU32(h.data() + 0x40);
    sample.sustainEnd = ReadU32(h.data() + 0x44);
    // Only noted here; ReadSampleData checks it against the file size before use.
    sample.dataOffset = ReadU32(h.data() + 0x48);
    sample.vibratoSpeed = h[0x4C];
    sample.vibratoDepth = h[0x4D];
    sample.vibratoRate = h[0x4E];
    sample.vibratoWave = h[0x4F];
    // Both checks need the flags and the length, so they come after those fields are read.
    DropBadLoop(sample, kItSampleLoop, sample.loopBegin, sample.loopEnd);
    DropBadLoop(sample, kItSampleSustainLoop, sample.sustainBegin, sample.sustainEnd);
}

// Stored values as signed ones: an unsigned value is offset by half the range.
int16_t Signed(int16_t stored, bool is16Bit, bool isSigned) {
    if (isSigned) return stored;
    // Flipping the top bit is the same as subtracting half the range: 8-bit 0x80 becomes 0 and
    // 0x00 becomes -128, 16-bit 0x8000 becomes 0. The 8-bit case works on the low byte alone and
    // extends its sign afterwards.
    return is16Bit ? int16_t(uint16_t(stored) ^ 0x8000) : int16_t(int8_t(uint8_t(stored) ^ 0x80));
}

// Mixes the right values onto the left ones; where the right ones are cut
// short, the left ones play alone.
void MixDown(std::vector<int16_t>& left, const std::vector<int16_t>& right) {
    const size_t both = std::min(left.size(), right.size());
    // The sum is made in int, so two values of 32767 average to 32767 without overflow. The shift
    // rounds down: -3 becomes -2.
    for (size_t i = 0; i < both; ++i) left[i] = int16_t((left[i] + right[i]) >> 1);
}

// Words a decoder's result for the damage log. The total given is the sample's full length, even
// where the budget made the decoder stop sooner.
std::string CompressionFault(const ItSampleResult& result, size_t length, const char* channel) {
    const std::string where = std::string(channel) + "value " + std::to_string(result.faultValue) + " of " +
                              std::to_string(length);
    switch (result.fault) {
    case ItSampleFault::BlockPastEnd:
        return "a compressed block ends " + Bytes(result.overrun) + " past the end of the file, at " + where;
    case ItSampleFault::NoBlock: return "compressed data ends at " + where;
    case ItSampleFault::Short: return "a compressed block's bits end at " + where;
    case ItSampleFault::BadWidth:
        return "a compressed block changes to width " + std::to_string(result.badWidth) + " at " + where;
    case ItSampleFault::None: break;
    }
    return "";
}

// The decoders produce at most `limit` values of each channel: the sample's
// length, or less where the song's samples have used up what a file of its
// size can hold.
void ReadCompressed(std::span<const uint8_t> data, ItSample& sample, size_t limit, std::string& fault) {
    const bool is16Bit = sample.flags & kItSample16Bit;
    // In compressed data the delta bit selects a second summing in the decoder, not the plain
    // running sum it stands for in ReadPlain.
    const bool twoSums = sample.convert & kItConvertDelta;
    const bool isSigned = sample.convert & kItConvertSigned;
    auto channel = [&](std::span<const uint8_t> from, std::vector<int16_t>& out, const char* which) {
        const ItSampleResult result = DecodeItSample(from, limit, is16Bit, twoSums, out);
        // The first fault is kept, so one in the left channel is not replaced by one in the right
        // channel that may merely follow from it.
        if (fault.empty() && result.fault != ItSampleFault::None) fault = CompressionFault(result, sample.length, which);
        for (int16_t& v : out) v = Signed(v, is16Bit, isSigned);
        return result.bytesRead;
    };
    const size_t leftBytes = channel(data, sample.values, "");
    // The right channel's blocks follow all of the left channel's.
    if ((sample.flags & kItSampleStereo) && limit == sample.length) {
        std::vector<int16_t> right;
        channel(data.subspan(leftBytes), right, "right channel ");
        MixDown(sample.values, right);
    }
}

// Values as stored one after the other: 8-bit, 16-bit (in either byte
// order) or 4-bit deltas through a 16-entry table; deltas summed where the
// convert byte says so.
void ReadPlain(std::span<const uint8_t> data, ItSample& sample, size_t limit, std::string& fault) {
    const bool is16Bit = sample.flags & kItSample16Bit;
    const bool isSigned = sample.convert & kItConvertSigned;
    // The whole convert byte has to equal this value. It is not a flag to be tested alongside the
    // others, so this case comes before the bits are looked at singly.
    if (sample.convert == kItConvertAdpcm && !is16Bit) {
        // The table takes 16 bytes and each pair of values one more, rounded up: a length of 5
        // needs 16 + 3 = 19 bytes.
        const size_t needed = 16 + (size_t(sample.length) + 1) / 2;
        // Data no longer than the table gives no values at all, which also keeps the subtraction
        // from wrapping. With 20 bytes there are 4 packed ones, enough for 8 values.
        const size_t values = data.size() <= 16 ? 0 : std::min<size_t>(limit, 2 * (data.size() - 16));
        if (data.size() < needed) fault = "data ends " + Bytes(needed - data.size()) + " past the end of the file";
        sample.values.resize(values);
        uint8_t sum = 0;
        for (size_t i = 0; i < values; ++i) {
            const uint8_t packed = data[16 + i / 2];
            // The table entry is added modulo 256, and the sum is read as a signed byte: a sum of
            // 0x7F plus an entry of 2 gives 0x81, or -127.
            sum = uint8_t(sum + data[(i & 1) ? packed >> 4 : packed & 0x0F]);  // the low nibble first
            sample.values[i] = int8_t(sum);
        }
        return;
    }
    const bool bigEndian = sample.convert & kItConvertBigEndian;
    const bool delta = sample.convert & kItConvertDelta;
    const size_t valueBytes = is16Bit ? 2 : 1;
    // Widened to 64 bits because a 32-bit length times two bytes and two channels can pass the
    // 32-bit range.
    const uint64_t channelBytes = uint64_t(sample.length) * valueBytes;
    const uint64_t needed = channelBytes * ((sample.flags & kItSampleStereo) ? 2 : 1);
    if (data.size() < needed) fault = "data ends " + Bytes(size_t(needed - data.size())) + " past the end of the file";
    auto channel = [&](uint64_t from, std::vector<int16_t>& out) {
        // A channel that would start past the end of the data has nothing there and comes out
        // empty.
        const uint64_t there = from < data.size() ? data.size() - from : 0;
        // Only whole values count: 7 bytes of 16-bit data give 3 values, and the odd byte is
        // ignored.
        out.resize(size_t(std::min<uint64_t>(limit, there / valueBytes)));
        uint16_t sum = 0;
        for (size_t i = 0; i < out.size(); ++i) {
            const uint8_t* v = data.data() + from + i * valueBytes;
            const uint16_t stored = is16Bit ? uint16_t(bigEndian ? (v[0] << 8) | v[1] : v[0] | (v[1] << 8)) : v[0];
            // One 16-bit sum serves both widths, because the low byte of a wrapped sum is the same
            // as an 8-bit sum. Deltas are summed as stored and offset to signed only afterwards;
            // turning each delta signed first would add the offset again at every step.
            sum = delta ? uint16_t(sum + stored) : stored;
            out[i] = Signed(is16Bit ? int16_t(sum) : int16_t(int8_t(uint8_t(sum))), is16Bit, isSigned);
        }
    };
    channel(0, sample.values);
    if (sample.flags & kItSampleStereo) {
        std::vector<int16_t> right;
        // The start comes from the sample's stated length, not from the number of left values
        // kept, so a channel shortened by the budget does not shift the other one.
        channel(channelBytes, right);
        MixDown(sample.values, right);
    }
}

// `budget` is what the song's samples may still hold: no true file holds
// more than 8 values a byte (a compressed stream spends at least one bit on
// each), and a damaged one would otherwise ask for far more memory than it
// has bytes, through blocks that fail early or samples that share their data.
void ReadSampleData(std::span<const uint8_t> bytes, ItSample& sample, size_t number, DamageLog& damage,
                    uint64_t& budget) {
    if (!(sample.flags & kItSampleData) || sample.length == 0) return;
    const std::string context = "sample " + std::to_string(number) + ": ";
    // An offset equal to the file size passes this test: subspan accepts it and gives empty data,
    // which the readers then handle as a cut.
    if (sample.dataOffset > bytes.size()) {
        damage.Note(kDamageSampleData,
                    context + "data starts " + Bytes(sample.dataOffset - bytes.size()) + " past the end of the file");
        return;
    }
    std::string fault;
    const auto data = bytes.subspan(sample.dataOffset);
    // In a file of 1000 bytes the budget starts at 8000 values. A first sample of 5000 leaves
    // 3000, so a second of 5000 is read up to 3000 and noted.
    const size_t limit = size_t(std::min<uint64_t>(sample.length, budget));
    if (sample.flags & kItSampleCompressed) ReadCompressed(data, sample, limit, fault);
    else ReadPlain(data, sample, limit, fault);
    // Charges what was really produced, not the stated length, so a sample cut off by the end of
    // the file does not take room from later ones. The min keeps the unsigned budget from wrapping
    // below zero.
    budget -= std::min<uint64_t>(budget, sample.values.size());
    if (!fault.empty()) damage.Note(kDamageSampleData, context + fault);
    if (limit < sample.length)
        damage.Note(kDamageSampleValues, context + "its " + std::to_string(sample.length) +
                                             " values pass what a file of this size can hold; the rest is left out");
}

// The packing keeps, per channel, the last mask and the last value of each
// field; a mask bit of the upper four repeats a value without bytes.
struct Packing {
    // Used again when a channel byte comes without its top bit.
    uint8_t mask = 0;
    ItCell last;
};

// Works in two passes. The number of channels is known only once all the data has been read, so
// cells are first collected as entries and then placed in a grid just wide enough for them.
void UnpackPattern(std::span<const uint8_t> packed, ItPattern& pattern, std::string& fault) {
    struct Entry {
        uint32_t row;
        uint8_t channel;
        ItCell cell;
    };
    std::vector<Entry> entries;
    // Lives for the whole pattern, not for one row, since a mask or value may be repeated from
    // many rows earlier.
    std::array<Packing, kItChannels> state{};
    size_t at = 0;
    auto next = [&](uint8_t& value) {
        if (at >= packed.size()) return false;
        value = packed[at++];
        return true;
    };
    uint32_t row = 0;
    while (row < pattern.rows) {
        uint8_t what = 0;
        if (!next(what)) break;
        if (what == 0) {
            ++row;
            continue;
        }
        // The low bits hold the channel plus one: 0x81 is channel 0 with a new mask byte after it,
        // 0x01 is channel 0 with its old mask, and 0x40 is channel 63. The mask keeps the index
        // below 64, which state has to cover.
        const uint8_t channel = uint8_t((what - 1) & 63);
        Packing& p = state[channel];
        if ((what & 0x80) && !next(p.mask)) break;
        ItCell cell;
        bool whole = true;
        // The fields follow in this fixed order, and only those with a low mask bit have bytes.
        // Each read goes into the channel's memory first, so that later repeats find it there.
        if (whole && (p.mask & kItHasNote)) whole = next(p.last.note);
        if (whole && (p.mask & kItHasInstrument)) whole = next(p.last.instrument);
        if (whole && (p.mask & kItHasVolume)) whole = next(p.last.volume);
        if (whole && (p.mask & kItHasEffect)) whole = next(p.last.effect) && next(p.last.parameter);
        // A cell cut off in the middle is discarded, while the cells before it, even in the same
        // row, are kept.
        if (!whole) break;
        // Folds the repeat bits onto the read bits: a mask of 0x21 gives 0x03, the first field
        // read just now and the second repeated from memory.
        const uint8_t fields = uint8_t((p.mask | p.mask >> 4) & 0x0F);
        cell.fields = fields;
        if (fields & kItHasNote) cell.note = p.last.note;
        if (fields & kItHasInstrument) cell.instrument = p.last.instrument;
        if (fields & kItHasVolume) cell.volume = p.last.volume;
        if (fields & kItHasEffect) cell.effect = p.last.effect, cell.parameter = p.last.parameter;
        // A channel entry with no fields adds nothing, so it does not widen the grid.
        if (fields != 0) entries.push_back({row, channel, cell});
    }
    if (row < pattern.rows)
        fault = "the packed data ends in row " + std::to_string(row) + " of " + std::to_string(pattern.rows);

    // The highest channel used sets the width: if only channel 5 has cells, the grid is 6 wide.
    for (const Entry& e : entries) pattern.channels = std::max<uint32_t>(pattern.channels, e.channel + 1u);
    pattern.cells.assign(size_t(pattern.rows) * pattern.channels, ItCell{});
    // A channel named twice in one row keeps the fields of both, the later
    // winning where both have one.
    for (const Entry& e : entries) {
        // Cells are stored row by row, so the width must be final before the first one is placed.
        ItCell& cell = pattern.cells[size_t(e.row) * pattern.channels + e.channel];
        if (e.cell.fields & kItHasNote) cell.note = e.cell.note;
        if (e.cell.fields & kItHasInstrument) cell.instrument = e.cell.instrument;
        if (e.cell.fields & kItHasVolume) cell.volume = e.cell.volume;
        if (e.cell.fields & kItHasEffect) cell.effect = e.cell.effect, cell.parameter = e.cell.parameter;
        cell.fields |= e.cell.fields;
    }
}

void ReadPattern(ByteCursor& in, ItPattern& pattern, uint32_t offset, DamageLog& damage) {
    in.Seek(offset, "the header");
    auto h = in.Bytes(kPatternHeaderBytes, "the header");
    const uint16_t packedBytes = ReadU16(h.data());
    const uint16_t rows = ReadU16(h.data() + 2);
    // Checked before unpacking because the row count sizes the grid.
    if (rows == 0 || rows > kItMaxRows)
        in.Refuse("the header says " + std::to_string(rows) + " rows; 1 to " + std::to_string(kItMaxRows) + " are possible");
    pattern.rows = rows;
    std::string fault;
    if (packedBytes > in.Remaining())
        fault = "data ends " + Bytes(packedBytes - in.Remaining()) + " past the end of the file";
    std::string unpackFault;
    // Takes what the file still has instead of failing, so the rows before the cut survive.
    UnpackPattern(in.Bytes(std::min<size_t>(packedBytes, in.Remaining()), "data"), pattern, unpackFault);
    // When the data runs past the file, the unpacker's early end is only a consequence, so the
    // overrun is the one reported.
    if (fault.empty()) fault = unpackFault;
    // The pattern is kept and the function returns normally; a line noted here does not make
    // ReadItem fail.
    if (!fault.empty()) damage.Note(kDamagePattern, in.Context() + ": " + fault);
}

void ReadMidiConfig(std::span<const uint8_t> bytes, ItMidiConfig& config) {
    auto macro = [&](size_t index) {
        const char* text = reinterpret_cast<const char*>(bytes.data() + index * kMacroBytes);
        // A macro ends at its first NUL, or fills all 32 bytes when it has none.
        return std::string(text, std::find(text, text + kMacroBytes, '\0'));
    };
    // Runs on across the three groups, so the order of the loops has to match the file.
    size_t index = 0;
    for (std::string& m : config.global) m = macro(index++);
    for (std::string& m : config.parameterised) m = macro(index++);
    for (std::string& m : config.fixed) m = macro(index++);
}

// The edit history and the MIDI configuration follow the tables, in this
// order, where the header says they are there.
void ReadAfterTables(ByteCursor& in, ItFile& it, DamageLog& damage) {
    if (it.extras & kItEditHistory) {
        // Without the length of the history the place of the MIDI configuration is unknown, so a
        // failure here skips both.
        if (!ReadItem(in, damage, kDamageTables, "", [&] {
                const uint16_t count = in.U16("the edit history");
                in.Require(size_t(count) * kEditEntryBytes, "the edit history");
                in.Skip(size_t(count) * kEditEntryBytes);
                // Set last, so the count is recorded only when all its entries are in the file.
                it.editHistoryEntries = count;
            }))
            return;
    }
    if ((it.flags & kItMidiConfigRequested) || (it.extras & kItMidiConfigEmbedded)) {
        ReadItem(in, damage, kDamageTables, "", [&] {
            // The bytes are fetched before the call, so if they are cut short the default macros
            // set earlier stay whole.
            ReadMidiConfig(in.Bytes(kMidiConfigBytes, "the MIDI configuration"), it.midiConfig);
            it.midiConfigEmbedded = true;
        });
    }
}

void ReadMessage(std::span<const uint8_t> bytes, ItFile& it, uint16_t length, uint32_t offset, DamageLog& damage) {
    // An offset at or past the end leaves nothing to read, and testing it first keeps the
    // subtraction from wrapping.
    const size_t there = offset < bytes.size() ? std::min<size_t>(length, bytes.size() - offset) : 0;
    if (there < length)
        damage.Note(kDamageMessage, "the song message ends " + Bytes(length - there) + " past the end of the file");
    // A NUL ends the message even when the stated length goes on.
    for (size_t i = 0; i < there && bytes[offset + i] != 0; ++i) {
        const char c = char(bytes[offset + i]);
        it.message.push_back(c == '\r' ? '\n' : c);
    }
}

}  // namespace

// The macros in force when a file brings none of its own. Slots not set here stay empty strings.
ItMidiConfig DefaultItMidiConfig() {
    ItMidiConfig config;
    config.parameterised[0] = "F0F000z";
    for (size_t i = 0; i < 16; ++i) {
        char text[16];
        // Steps of 8 in hexadecimal: slot 1 ends in 08 and slot 15 in 78.
        std::snprintf(text, sizeof text, "F0F001%02X", unsigned(8 * i));
        config.fixed[i] = text;
    }
    return config;
}

bool IsItFile(std::span<const uint8_t> bytes) {
    // The size is tested first so that a shorter input is not read past its end.
    return bytes.size() >= 4 && std::memcmp(bytes.data(), "IMPM", 4) == 0;
}

ItFile ReadItFile(std::span<const uint8_t> bytes) {
    ByteCursor in(bytes);
    ItFile it;
    DamageLog damage(it.damage);
    // Comes before the header is read, so a short file of another kind is refused for its
    // signature and not for its length.
    if (!IsItFile(bytes)) in.Refuse("not an IT file (no \"IMPM\" signature)");
    auto h = in.Bytes(kHeaderBytes, "the header");
    it.name = Text(h.data() + 0x04, 26);
    it.highlight = ReadU16(h.data() + 0x1E);
    const uint16_t orderCount = ReadU16(h.data() + 0x20);
    const uint16_t instrumentCount = ReadU16(h.data() + 0x22);
    const uint16_t sampleCount = ReadU16(h.data() + 0x24);
    const uint16_t patternCount = ReadU16(h.data() + 0x26);
    it.trackerVersion = ReadU16(h.data() + 0x28);
    it.compatibleVersion = ReadU16(h.data() + 0x2A);
    it.flags = ReadU16(h.data() + 0x2C);
    it.extras = ReadU16(h.data() + 0x2E);
    it.globalVolume = h[0x30];
    it.mixVolume = h[0x31];
    it.speed = h[0x32];
    it.tempo = h[0x33];
    it.separation = h[0x34];
    it.pitchWheelDepth = h[0x35];
    const uint16_t messageLength = ReadU16(h.data() + 0x36);
    const uint32_t messageOffset = ReadU32(h.data() + 0x38);
    // The pans run from 0x40 and the volumes from 0x80 up to the header's end at 0xC0, which
    // leaves 64 bytes for each.
    std::memcpy(it.channelPan.data(), h.data() + 0x40, kItChannels);
    std::memcpy(it.channelVolume.data(), h.data() + 0x80, kItChannels);
    auto atMost = [&](uint32_t count, uint32_t most, const char* what) {
        if (count > most)
            in.Refuse("the song has " + std::to_string(count) + " " + what + "; " + std::to_string(most) + " at most");
    };
    // The limits are checked before any table or item list is sized by these counts.
    atMost(instrumentCount, kItMaxInstruments, "instruments");
    atMost(sampleCount, kItMaxSamples, "samples");
    atMost(patternCount, kItMaxPatterns, "patterns");

    auto orders = in.Bytes(orderCount, "the order list");
    it.orders.assign(orders.begin(), orders.end());
    auto offsets = [&](size_t count, const char* what) {
        std::vector<uint32_t> table(count);
        for (uint32_t& offset : table) offset = in.U32(what);
        return table;
    };
    // The three tables lie one after the other, so their order here is fixed. The instrument table
    // is read even when the song does not use instruments, because the sample table starts after
    // it.
    const std::vector<uint32_t> instrumentOffsets = offsets(instrumentCount, "the instrument offset table");
    const std::vector<uint32_t> sampleOffsets = offsets(sampleCount, "the sample offset table");
    const std::vector<uint32_t> patternOffsets = offsets(patternCount, "the pattern offset table");
    // The defaults go in first, and an embedded configuration then replaces them.
    it.midiConfig = DefaultItMidiConfig();
    // Continues from the end of the pattern table, so it has to run before any item moves the
    // cursor.
    ReadAfterTables(in, it, damage);
    if (it.extras & kItMessage) ReadMessage(bytes, it, messageLength, messageOffset, damage);

    // Sized before the instruments are read, since their keys are checked against this count.
    it.samples.resize(sampleCount);
    uint64_t valueBudget = 8 * uint64_t(bytes.size());
    if (it.InstrumentMode()) {
        it.instruments.resize(instrumentCount);
        for (size_t i = 0; i < instrumentCount; ++i) {
            // An offset of zero marks an empty slot. It stays in the list in its default state, so
            // the numbers of the items after it do not shift.
            if (instrumentOffsets[i] == 0) continue;
            if (!ReadItem(in, damage, kDamageInstrument, "instrument " + std::to_string(i + 1),
                          [&] { ReadInstrument(in, it, it.instruments[i], instrumentOffsets[i]); }))
                it.instruments[i] = ItFileInstrument{};
        }
    }
    for (size_t s = 0; s < sampleCount; ++s) {
        ItSample& sample = it.samples[s];
        if (sampleOffsets[s] == 0) continue;
        if (!ReadItem(in, damage, kDamageSampleHeader, "sample " + std::to_string(s + 1),
                      [&] { ReadSampleHeader(in, sample, sampleOffsets[s]); })) {
            // Continuing matters as well as resetting: the length and data offset of a failed
            // header must not be used to read data.
            sample = ItSample{};
            continue;
        }
        // Runs outside ReadItem because it works on the raw bytes and does its own checks against
        // their end, so damaged data still leaves the header and the values read so far.
        ReadSampleData(bytes, sample, s + 1, damage, valueBudget);
    }
    it.patterns.resize(patternCount);
    for (size_t p = 0; p < patternCount; ++p) {
        if (patternOffsets[p] == 0) continue;
        if (!ReadItem(in, damage, kDamagePattern, "pattern " + std::to_string(p),
                      [&] { ReadPattern(in, it.patterns[p], patternOffsets[p], damage); }))
            it.patterns[p] = ItPattern{};
        // The song is as wide as its widest pattern. This follows the reset above, so a pattern
        // that failed counts only with its default width.
        it.channelCount = std::max(it.channelCount, it.patterns[p].channels);
    }
    return it;
}

}  // namespace vuq
