/*
 * Builds a module image in memory from a song description and throws std::invalid_argument at the
 * first thing that does not fit. WriteModuleImage checks the header values, leaves room for the
 * header and offset tables, and appends the instruments with their sample records, then the
 * patterns, then the sample values. While the instruments are written the values are only
 * collected as views into the description, because they are stored later, sorted by width. Offsets
 * count from the start of the image and are noted just before the thing they point to is appended.
 * The header and tables are filled in last, when sizes and offsets are known.
 */
#include "module/image_writer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>
#include <stdexcept>
#include <tuple>

#include "module/image_format.h"
#include "module/image_limits.h"

namespace vuq {

namespace {

// Each refusal leaves through this one throw. The image under construction is a local of
// WriteModuleImage, so a caller never receives a partial one.
[[noreturn]] void Fail(const std::string& what) { throw std::invalid_argument("module image: " + what); }

// Instruments are counted from 1 in messages, so index 0 is "instrument 1"; samples, patterns,
// rows and channels are named by their index from 0.
std::string InstrumentName(size_t i) { return "instrument " + std::to_string(i + 1); }

template <typename Record>
void Append(std::vector<uint8_t>& image, const Record& record) {
    // The record's bytes go into the image as they lie in memory, so a record type has to be a
    // plain struct whose layout and byte order are those of the image. Records are
    // value-initialised before they are filled, so that fields left alone are stored as zero.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    image.insert(image.end(), bytes, bytes + sizeof(record));
}

// The current end of the image is where the next append lands, so this has to be called before the
// append it describes. The limit is tested before the cast, which would otherwise silently wrap.
uint32_t Offset(const std::vector<uint8_t>& image) {
    if (image.size() > std::numeric_limits<uint32_t>::max()) Fail("the image outgrows 32-bit offsets");
    return uint32_t(image.size());
}

// Has to run before anything is built: the fixed offset arrays and the copy of the order table in
// WriteModuleImage rely on the counts accepted here.
void CheckHeader(const SongDesc& song) {
    if (song.it && (song.trackerRules || song.palClock)) Fail("an IT song plays by IT's rules, not the tracker's");
    // The fields are 64 bits wide, so an oversized order or instrument list is compared at its
    // real size, not after being cut to a narrower type.
    if (auto fault = CheckHeaderValues({.orderCount = song.orders.size(),
                                        .restartOrder = song.restartOrder,
                                        .channelCount = song.channelCount,
                                        .instrumentCount = song.instruments.size(),
                                        .initialSpeed = song.initialSpeed,
                                        .initialTempo = song.initialTempo,
                                        .minPeriod = song.minPeriod,
                                        .maxPeriod = song.maxPeriod,
                                        .itRules = song.it.has_value()});
        !fault.empty())
        Fail(fault);
    if (song.patterns.size() > kMaxPatterns) Fail(std::to_string(song.patterns.size()) + " patterns, at most 256");
    // A song without patterns fails here, since it must have at least one order and that order can
    // name nothing.
    for (size_t i = 0; i < song.orders.size(); ++i) {
        if (song.orders[i] >= song.patterns.size())
            Fail("order " + std::to_string(i) + " names pattern " + std::to_string(song.orders[i]) +
                 ", which does not exist");
    }
}

// The neutral value comes from the caller and is used only for an envelope without points.
Envelope PackEnvelope(const EnvelopeDesc& desc, uint16_t neutralValue, const std::string& where) {
    Envelope envelope{};
    if (desc.points.empty()) {
        // A constant envelope at the neutral value. Its one point lasts one
        // tick, as in the converted songs; the length of the last point is
        // never used.
        envelope.sustainPoint = kEnvelopeNoPoint;
        // lastPoint and loopStart stay 0 from the initialisation, so the envelope consists of
        // point 0 alone, with neither loop nor sustain.
        envelope.loopEnd = kEnvelopeNoPoint;
        envelope.points[0].ticks = uint16_t(1);
        envelope.points[0].value = neutralValue;
        return envelope;
    }
    if (desc.points.size() > kEnvelopePoints)
        Fail(where + " has " + std::to_string(desc.points.size()) + " points, at most 12");
    // This is the index of the last point, not the number of points: 12 points give 11. The empty
    // case has returned already, so the subtraction cannot wrap.
    envelope.lastPoint = uint8_t(desc.points.size() - 1);
    envelope.sustainPoint = desc.sustainPoint;
    envelope.loopStart = desc.loopStart;
    envelope.loopEnd = desc.loopEnd;
    for (size_t p = 0; p < desc.points.size(); ++p) {
        const EnvelopeDesc::Point& point = desc.points[p];
        if (point.value > 64) Fail(where + ": point " + std::to_string(p) + " has value " +
                                   std::to_string(point.value) + ", above 64");
        // A point's ticks are the length of the segment it starts, not a position as in IT
        // envelopes. Only the last point starts no segment: lengths 10, 5, 0 pass, while 10, 0, 5
        // fail at point 1.
        if (point.ticks == 0 && p + 1 < desc.points.size())
            Fail(where + ": point " + std::to_string(p) + " starts a segment of 0 ticks");
        envelope.points[p].ticks = point.ticks;
        envelope.points[p].value = point.value;
    }
    return envelope;
}

// The loop end as stored: the sample's length when it has no loop.
uint32_t StoredLoopEnd(const SampleDesc& sample, const std::string& where) {
    // The bound also makes sure that the casts to uint32_t keep the length.
    if (sample.values.size() > std::numeric_limits<int32_t>::max()) Fail(where + " is too long");
    // A sample without a loop returns before its loop fields are read, so leftovers in them do no
    // harm.
    if (sample.loop == LoopKind::None) return uint32_t(sample.values.size());
    // The end is exclusive: 100 values allow an end of 100, with value 99 the last one played.
    if (sample.loopEnd > sample.values.size())
        Fail(where + ": loop end " + std::to_string(sample.loopEnd) + " lies past its " +
             std::to_string(sample.values.size()) + " values");
    // After this test start < end <= size holds, which GuardValue needs to index the values
    // without leaving them.
    if (sample.loopStart >= sample.loopEnd)
        Fail(where + ": loop start " + std::to_string(sample.loopStart) + " is not below loop end " +
             std::to_string(sample.loopEnd));
    // Also the number of values that get stored, since the rest of a looped sample is dropped.
    return sample.loopEnd;
}

// The value after the last played one, which the mixer reads only as the
// right-hand neighbour of its interpolation.
int16_t GuardValue(const std::vector<int16_t>& values, LoopKind loop, uint32_t loopStart, uint32_t loopEnd,
                   bool itRules) {
    // For a looped sample the caller must have made sure that loopStart < loopEnd <=
    // values.size(). With a forward loop from 4 to 10 the guard is value 4.
    switch (loop) {
        case LoopKind::Forward:
            // The voice wraps to loopStart, so that is the true next value.
            return values[loopStart];
        // With a loop from 4 to 10 the guard is value 9, or value 8 under IT's rules. A loop of
        // one value, 4 to 5, has no value before its last one: loopEnd - 2 would be 3, outside the
        // loop, so IT also takes value 4 there.
        case LoopKind::PingPong:
            // The voice turns around loopEnd and comes back over loopEnd - 1;
            // a turn that lands exactly on loopEnd then hears the mirror value,
            // not one from outside the loop. IT turns half a value earlier and
            // hears the value before the last one on the way to the turn, as a
            // peer that follows IT renders it.
            return values[itRules && loopEnd - loopStart >= 2 ? loopEnd - 2 : loopEnd - 1];
        case LoopKind::None:
            break;
    }
    // The voice stops at its end: the last stretch fades toward silence.
    return 0;
}

void CheckSample(const SampleDesc& sample, const std::string& where) {
    if (sample.defaultVolume > 64)
        Fail(where + ": default volume " + std::to_string(sample.defaultVolume) + ", above 64");
    // The values are held as int16_t, so a 16-bit sample has nothing more to check.
    if (sample.is16Bit) return;
    // One pass the compiler can widen; the value at fault is searched for
    // only in a sample that holds one.
    int16_t lowest = 0, highest = 0;
    for (const int16_t value : sample.values) {
        lowest = std::min(lowest, value);
        highest = std::max(highest, value);
    }
    // Both extremes start at 0, which fits, so an empty sample passes.
    if (lowest >= -128 && highest <= 127) return;
    for (size_t k = 0; k < sample.values.size(); ++k) {
        if (sample.values[k] < -128 || sample.values[k] > 127)
            Fail(where + ": value " + std::to_string(k) + " (" + std::to_string(sample.values[k]) +
                 ") does not fit 8 bits");
    }
}

// `pattern` names the pattern in a refusal; the row's own name is made only
// then. Wide rows write each entry's channel in a byte after its flags.
void PackRow(std::vector<uint8_t>& out, const std::vector<CellDesc>& cells, uint32_t channelCount, bool itRules,
             bool wideRows, const std::string& pattern, size_t row) {
    const auto where = [&] { return pattern + ", row " + std::to_string(row); };
    // Fewer cells than channels are fine: the missing ones are simply not written, just like empty
    // cells.
    if (cells.size() > channelCount)
        Fail(where() + " holds " + std::to_string(cells.size()) + " cells for " + std::to_string(channelCount) +
             " channels");
    for (size_t c = 0; c < cells.size(); ++c) {
        const CellDesc& cell = cells[c];
        // The cheap test runs for every cell; the words are built only once it has failed.
        if (!CellValuesFit(itRules, cell.note, cell.volume, cell.effect))
            Fail(where() + ", channel " + std::to_string(c) + ": " +
                 CheckCellValues(itRules, cell.note, cell.volume, cell.effect));
        uint8_t flags = 0;
        // Note and instrument travel as a pair, as do effect and parameter: if either is set, both
        // bytes are written, the other one as 0.
        if (cell.note != 0 || cell.instrument != 0) flags |= kEntryNoteInstrument;
        if (cell.volume != 0) flags |= kEntryVolume;
        if (cell.effect != 0 || cell.parameter != 0) flags |= kEntryEffect;
        // An empty cell leaves no trace in the row, which is why each entry has to carry its
        // channel number.
        if (flags == 0) continue;
        // In narrow rows flags and channel share one byte, so the channel must stay below the flag
        // bits. Note 49 with instrument 2 on channel 3 becomes the byte kEntryNoteInstrument | 3,
        // then 49, then 2. In wide rows the channel gets its own byte after the flags.
        if (wideRows)
            out.insert(out.end(), {flags, uint8_t(c)});
        else
            out.push_back(uint8_t(flags | c));
        // The order of these parts is fixed by the format, as nothing but the flags tells a reader
        // which bytes follow.
        if (flags & kEntryNoteInstrument) out.insert(out.end(), {cell.note, cell.instrument});
        if (flags & kEntryVolume) out.push_back(cell.volume);
        if (flags & kEntryEffect) out.insert(out.end(), {cell.effect, cell.parameter});
    }
    // Ends the row. An entry begins with a byte that has at least one flag set, so 0 cannot be
    // mistaken for one. An empty row is this single byte.
    out.push_back(0);
}

void AppendPattern(std::vector<uint8_t>& image, const PatternDesc& pattern, uint32_t channelCount, bool itRules,
                   bool wideRows, const std::string& where) {
    // Raw rows win when both forms are given; the cell rows are then ignored.
    const size_t rowCount = pattern.rawRows.empty() ? pattern.rows.size() : pattern.rawRows.size();
    if (rowCount < 1 || rowCount > kMaxRows) Fail(where + " has " + std::to_string(rowCount) + " rows, 1 to 256 allowed");
    PatternRecord record{};
    record.rowCount = uint32_t(rowCount);
    Append(image, record);
    if (!pattern.rawRows.empty()) {
        // Raw rows are copied byte for byte, so they must already have the form PackRow would give
        // them in this song, with the same entry width and the closing 0.
        for (const auto& raw : pattern.rawRows) image.insert(image.end(), raw.begin(), raw.end());
        return;
    }
    for (size_t r = 0; r < rowCount; ++r) PackRow(image, pattern.rows[r], channelCount, itRules, wideRows, where, r);
}

// Writes a sample's played values, then its guard value, 8 or 16 bits each.
// In a delta-coded image each region is one running difference stream,
// restarting from 0 where the 16-bit region begins: a value is stored as its
// difference from the one before it, `previous` for the sample's first, and
// `previous` becomes the guard value for the next sample.
template <bool Wide>
void PlaceValues(uint8_t* out, std::span<const int16_t> played, int16_t guard, bool deltaCoded, int16_t& previous) {
    // k counts values, not bytes, and the caller provides room for the played values plus the
    // guard. The cast keeps the low bits, so differences wrap: from 100 to -100 is -200, stored in
    // 8 bits as 56, and 100 + 56 = 156 is -100 again as a signed byte.
    const auto store = [out](size_t k, int value) {
        if constexpr (Wide)
            WriteU16(out + 2 * k, uint16_t(value));
        else
            out[k] = uint8_t(value);
    };
    const size_t n = played.size();
    if (!deltaCoded) {
        for (size_t k = 0; k < n; ++k) store(k, played[k]);
        store(n, guard);
        return;
    }
    // With previous 0, played values 10 and 12 and guard 10, the stored differences are 10, 2 and
    // -2. previous is then 10, so a next sample that begins with 15 stores 5.
    if (n > 0) store(0, played[0] - previous);
    for (size_t k = 1; k < n; ++k) store(k, played[k] - played[k - 1]);
    // With no played value the guard itself is the first of the sample and is taken against
    // previous.
    store(n, guard - (n > 0 ? played[n - 1] : previous));
    // This makes the order of the calls part of the data: samples of one width have to be written
    // in the order in which they are to be decoded.
    previous = guard;
}

// One stored run of values: a sample up to its loop end, or the copy of an
// IT sample up to its sustain loop's end; the guard value follows it.
struct PlacedSample {
    // A view into the song description's own vector, not a copy, so the description must stay
    // unchanged until the values are written.
    std::span<const int16_t> played;
    bool is16Bit;
    int16_t guard;
};

// A song's samples in order over all instruments, for the IT samples that
// share another one's values.
struct SongSample {
    // Points to the sample whose values were stored, also when samples share in a chain: a sharing
    // sample takes over the whole entry of the one it names.
    const SampleDesc* data;  // whose values are stored
    uint16_t sampleIndex;
    // Stays 0 when there is no sustain copy. As 0 is also a valid index, only the sustain flag in
    // the sample record tells whether it counts.
    uint16_t sustainIndex;
};

// The XM-style instrument record, under the tracker's rules with its
// envelope bits.
InstrumentRecord PackInstrument(const InstrumentDesc& desc, bool trackerRules, const std::string& where) {
    if (desc.autoVibratoWaveform > 3) Fail(where + ": automatic vibrato waveform above 3");
    if (desc.autoVibratoSweep > 127) Fail(where + ": automatic vibrato sweep above 127");
    if (desc.autoVibratoDepth > 31) Fail(where + ": automatic vibrato depth above 31");

    InstrumentRecord record{};
    record.sampleCount = uint32_t(desc.samples.size());
    std::memcpy(record.noteSample, desc.noteSample.data(), kNotesPerInstrument);
    record.fadeout = desc.fadeout;
    record.autoVibratoWaveform = desc.autoVibratoWaveform;
    record.autoVibratoSweep = desc.autoVibratoSweep;
    record.autoVibratoDepth = desc.autoVibratoDepth;
    record.autoVibratoRate = desc.autoVibratoRate;
    // The neutral values fit the 0 to 64 range of envelope points: 64 is its top for the volume,
    // 32 its middle for the panning.
    record.volumeEnvelope = PackEnvelope(desc.volumeEnvelope, 64, where + " volume envelope");
    record.panningEnvelope = PackEnvelope(desc.panningEnvelope, 32, where + " panning envelope");
    // Under the tracker's rules an envelope given with points is switched
    // on unless it is marked off, and a neutral one is off; the written
    // rules keep the byte zero.
    const auto on = [](const EnvelopeDesc& envelope) { return !envelope.points.empty() && !envelope.switchedOff; };
    // kEnvelopeBitsGiven is set even when both envelopes are off, so that this case differs from a
    // byte left at zero.
    if (trackerRules)
        record.envelopeFlags = uint8_t(kEnvelopeBitsGiven | (on(desc.volumeEnvelope) ? kVolumeEnvelopeOn : 0) |
                                       (on(desc.panningEnvelope) ? kPanningEnvelopeOn : 0));
    return record;
}

ItEnvelopeRecord PackItEnvelope(const ItEnvelopeDesc& desc, int8_t neutralValue, const std::string& where) {
    // Only the node count is checked here, because it guards the copy into the fixed array. The
    // remaining limits are tested on the packed record by CheckItInstrumentValues.
    if (desc.nodes.size() > kItEnvelopeNodes)
        Fail(where + " has " + std::to_string(desc.nodes.size()) + " nodes, at most 25");
    ItEnvelopeRecord envelope{};
    envelope.flags = desc.flags;
    envelope.loopStart = desc.loopStart;
    envelope.loopEnd = desc.loopEnd;
    envelope.sustainStart = desc.sustainStart;
    envelope.sustainEnd = desc.sustainEnd;
    // An envelope without nodes still gets one, at tick 0 from the initialisation, because
    // CheckItEnvelope demands a first node at tick 0. Flags and loop numbers are kept as given, so
    // the loop numbers have to be 0 to pass with a single node.
    if (desc.nodes.empty()) {
        envelope.nodeCount = 1;
        envelope.nodes[0].value = neutralValue;
        return envelope;
    }
    envelope.nodeCount = uint8_t(desc.nodes.size());
    for (size_t n = 0; n < desc.nodes.size(); ++n) {
        envelope.nodes[n].value = desc.nodes[n].value;
        envelope.nodes[n].tick = desc.nodes[n].tick;
    }
    return envelope;
}

ItInstrumentRecord PackItInstrument(const InstrumentDesc& desc, const std::string& where) {
    const ItInstrumentDesc& it = desc.it;
    ItInstrumentRecord record{};
    // Needed before the check at the end, which compares the keyboard's sample numbers with this
    // count.
    record.sampleCount = uint32_t(desc.samples.size());
    std::memcpy(record.keyNote, it.keyNote.data(), kItKeys);
    std::memcpy(record.keySample, it.keySample.data(), kItKeys);
    record.fadeout = it.fadeout;
    record.newNoteAction = it.newNoteAction;
    record.duplicateCheck = it.duplicateCheck;
    record.duplicateAction = it.duplicateAction;
    record.globalVolume = it.globalVolume;
    record.defaultPanning = it.defaultPanning;
    record.randomVolume = it.randomVolume;
    record.randomPanning = it.randomPanning;
    record.pitchPanSeparation = it.pitchPanSeparation;
    record.pitchPanCenter = it.pitchPanCenter;
    record.filterCutoff = it.filterCutoff;
    record.filterResonance = it.filterResonance;
    // The neutral value is full volume here, but 0 for panning and pitch, whose values run from
    // -32 to 32.
    record.volumeEnvelope = PackItEnvelope(it.volumeEnvelope, 64, where + " volume envelope");
    record.panningEnvelope = PackItEnvelope(it.panningEnvelope, 0, where + " panning envelope");
    record.pitchEnvelope = PackItEnvelope(it.pitchEnvelope, 0, where + " pitch envelope");
    // The check reads the finished record, not the description, so it judges exactly the values
    // that go into the image.
    if (auto fault = CheckItInstrumentValues(record); !fault.empty()) Fail(where + ": " + fault);
    return record;
}

ItSongRecord PackItSong(const ItSongDesc& desc) {
    ItSongRecord record{};
    record.itFlags = desc.itFlags;
    record.globalVolume = desc.globalVolume;
    record.mixVolume = desc.mixVolume;
    record.separation = desc.separation;
    record.voiceCount = desc.voiceCount;
    record.randomSeed = desc.randomSeed;
    // The whole arrays are copied whatever the song's channel count, and the check below looks at
    // each entry.
    std::memcpy(record.channelVolume, desc.channelVolume.data(), kItChannels);
    std::memcpy(record.channelPanning, desc.channelPanning.data(), kItChannels);
    std::memcpy(record.macroKinds, desc.macroKinds.data(), kItMacros);
    if (auto fault = CheckItSongValues(record); !fault.empty()) Fail("the IT song: " + fault);
    return record;
}

// A sample that plays another's stored values must read them as that one
// does: the same width, loop and sustain loop.
void CheckSharing(const SampleDesc& sample, const SampleDesc& source, int32_t number, const std::string& where) {
    // Without a loop, start and end mean nothing and are replaced by 0, so two unlooped samples
    // match even if one still holds 5 to 9 and the other 0 to 0.
    const auto loop = [](LoopKind kind, uint32_t start, uint32_t end) {
        return kind == LoopKind::None ? std::tuple(kind, 0u, 0u) : std::tuple(kind, start, end);
    };
    // These settings decide how many values were stored and which guard follows them, so they must
    // agree. Volume, panning and C-5 speed belong to the sample's own record and may differ.
    if (sample.is16Bit != source.is16Bit ||
        loop(sample.loop, sample.loopStart, sample.loopEnd) != loop(source.loop, source.loopStart, source.loopEnd) ||
        loop(sample.it.sustainLoop, sample.it.sustainStart, sample.it.sustainEnd) !=
            loop(source.it.sustainLoop, source.it.sustainStart, source.it.sustainEnd))
        Fail(where + " shares the values of sample " + std::to_string(number) +
             " but not their width, loop and sustain loop");
}

// The IT part of a sample record; the sustain copy's index is the caller's.
ItSampleRecord PackItSample(const SampleDesc& sample, size_t length, const std::string& where) {
    // length is the full number of values in the description, not the stored loop end: the sustain
    // copy may reach past the normal loop.
    const SampleDesc::It& it = sample.it;
    ItSampleRecord record{};
    // Without a sustain loop its start, end and flags stay 0 whatever the description holds. That
    // the start lies below the end is left to CheckItSampleValues.
    if (it.sustainLoop != LoopKind::None) {
        if (it.sustainEnd > length)
            Fail(where + ": sustain loop end " + std::to_string(it.sustainEnd) + " lies past its " +
                 std::to_string(length) + " values");
        record.sustainStart = it.sustainStart;
        record.sustainEnd = it.sustainEnd;
        record.itSampleFlags = uint8_t(kItSustainLoop | (it.sustainLoop == LoopKind::PingPong ? kItSustainPingPong : 0));
    }
    // CheckItSampleValues limits the default panning only when this flag is set.
    if (it.panningUsed) record.itSampleFlags |= kItSamplePanning;
    record.c5Speed = it.c5Speed;
    record.globalVolume = it.globalVolume;
    record.vibratoSpeed = it.vibratoSpeed;
    record.vibratoDepth = it.vibratoDepth;
    record.vibratoRate = it.vibratoRate;
    record.vibratoWaveform = it.vibratoWaveform;
    return record;
}

}  // namespace

// The order of the steps is the order of the data in the image. Any fault on the way throws.
std::vector<uint8_t> WriteModuleImage(const SongDesc& song) {
    CheckHeader(song);
    const bool itRules = song.it.has_value();

    // The zeros reserve the space of the header and the three offset tables, so the copies at the
    // end overwrite bytes that already exist.
    std::vector<uint8_t> image(kDataAreaAt, 0);
    // Entries that are not used stay 0. No real offset can be 0, because everything they point to
    // is appended after the reserved area.
    uint32_t instrumentOffsets[kMaxInstruments] = {};
    uint32_t patternOffsets[kMaxPatterns] = {};
    uint32_t sampleOffsets[kMaxSampleOffsets] = {};
    std::vector<PlacedSample> samples;  // by sampleIndex
    std::vector<SongSample> songSamples;
    // Takes the next index in the sample offset table for a run of values. Sustain copies use up
    // entries too, so an IT sample with a sustain loop normally counts twice toward the limit. The
    // limit also keeps the index within 16 bits.
    const auto place = [&](std::span<const int16_t> played, bool is16Bit, int16_t guard) {
        if (samples.size() == kMaxSampleOffsets) Fail("more than 2048 samples");
        samples.push_back({played, is16Bit, guard});
        return uint16_t(samples.size() - 1);
    };

    // No offset is noted for this record; it is found at the very start of the data area, so
    // nothing may be appended before it.
    if (itRules) Append(image, PackItSong(*song.it));
    for (size_t i = 0; i < song.instruments.size(); ++i) {
        const InstrumentDesc& desc = song.instruments[i];
        const std::string where = InstrumentName(i);
        instrumentOffsets[i] = Offset(image);
        if (itRules)
            Append(image, PackItInstrument(desc, where));
        else
            Append(image, PackInstrument(desc, song.trackerRules, where));

        // Sample records follow their instrument record directly and have no offsets of their own.
        // In an IT image each one is followed at once by its IT part.
        for (size_t s = 0; s < desc.samples.size(); ++s) {
            const SampleDesc& sample = desc.samples[s];
            const std::string sampleWhere = where + ", sample " + std::to_string(s);
            // -1 means that the sample brings its own values. Outside IT the field is ignored.
            const int32_t shared = itRules ? sample.it.sharedData : -1;
            // The number counts samples over the whole song, and only earlier ones are in the
            // list: with three samples listed, 0 to 2 are accepted. This also rules out a sample
            // that shares with itself.
            if (shared != -1 && (shared < 0 || size_t(shared) >= songSamples.size()))
                Fail(sampleWhere + " shares the values of sample " + std::to_string(shared) +
                     ", which does not come before it");
            // Refers to a sample of the description, not to an entry of songSamples, so the
            // push_back below cannot leave it dangling.
            const SampleDesc& data = shared == -1 ? sample : *songSamples[size_t(shared)].data;
            // A sharing sample needs its settings compared instead of its values, which were
            // checked when their owner was handled.
            if (shared == -1)
                CheckSample(sample, sampleWhere);
            else
                CheckSharing(sample, data, shared, sampleWhere);
            const uint32_t loopEnd = StoredLoopEnd(data, sampleWhere);

            SongSample placed{&data, 0, 0};
            if (shared != -1) {
                // Takes over both indexes, so no values are stored a second time.
                placed = songSamples[size_t(shared)];
            } else {
                // Only the values up to the loop end are stored; without a loop that is all of
                // them.
                placed.sampleIndex = place({data.values.data(), loopEnd}, data.is16Bit,
                                           GuardValue(data.values, data.loop, data.loopStart, loopEnd, itRules));
                // The copy is made only if its range is sound, as GuardValue would otherwise read
                // outside the values. An unsound range does not slip by: PackItSample refuses an
                // end past the values and CheckItSampleValues a start that is not below the end.
                // The copy begins at the sample's first value, not at sustainStart, so a position
                // means the same in both runs.
                if (itRules && data.it.sustainLoop != LoopKind::None && data.it.sustainEnd <= data.values.size() &&
                    data.it.sustainStart < data.it.sustainEnd)
                    placed.sustainIndex =
                        place({data.values.data(), data.it.sustainEnd}, data.is16Bit,
                              GuardValue(data.values, data.it.sustainLoop, data.it.sustainStart, data.it.sustainEnd, true));
            }
            // One entry per sample, sharing or not, keeps the list's index equal to the sample's
            // number in the song.
            songSamples.push_back(placed);

            SampleRecord sampleRecord{};
            // An unlooped sample is stored with start 0 and its length as end; only the flags tell
            // that from a loop over the whole sample.
            sampleRecord.loopStart = sample.loop == LoopKind::None ? 0 : sample.loopStart;
            sampleRecord.loopEnd = loopEnd;
            sampleRecord.sampleFlags = uint8_t((sample.is16Bit ? kSample16Bit : 0) |
                                               (sample.loop == LoopKind::Forward ? kSampleForwardLoop : 0) |
                                               (sample.loop == LoopKind::PingPong ? kSamplePingPongLoop : 0));
            sampleRecord.defaultVolume = sample.defaultVolume;
            sampleRecord.defaultPanning = sample.defaultPanning;
            sampleRecord.relativePitch = sample.relativePitch;
            sampleRecord.sampleIndex = placed.sampleIndex;
            Append(image, sampleRecord);
            if (!itRules) continue;
            ItSampleRecord itRecord = PackItSample(sample, data.values.size(), sampleWhere);
            // Has to be set before the check, which also tests this index.
            itRecord.sustainSampleIndex = placed.sustainIndex;
            if (auto fault = CheckItSampleValues(sampleRecord, itRecord); !fault.empty())
                Fail(sampleWhere + ": " + fault);
            Append(image, itRecord);
        }
    }

    // Decided once for all patterns, from the IT flag and the channel count. Both also stand in
    // the header, so a reader can reach the same answer.
    const bool wideRows = HasWideRows(itRules ? kFlagItRules : 0, song.channelCount);
    for (size_t p = 0; p < song.patterns.size(); ++p) {
        patternOffsets[p] = Offset(image);
        AppendPattern(image, song.patterns[p], song.channelCount, itRules, wideRows, "pattern " + std::to_string(p));
    }

    // The 8-bit region, then the 16-bit region right behind it, unaligned.
    // Values past a loop's end are never played and are left out.
    const uint32_t sampleDataOffset = Offset(image);
    size_t sampleDataBytes = 0;
    // The extra one is the guard value: a 16-bit run of 100 played values takes 202 bytes.
    // Reserving the total up front spares the repeated growth in the loop below.
    for (const PlacedSample& placed : samples) sampleDataBytes += (placed.played.size() + 1) * (placed.is16Bit ? 2 : 1);
    image.reserve(image.size() + sampleDataBytes);
    uint32_t regionBytes[2] = {};
    for (bool wide : {false, true}) {
        const uint32_t regionStart = Offset(image);
        // Each region starts its own difference stream, so the 16-bit one does not depend on the
        // last 8-bit guard.
        int16_t previous = 0;
        // Runs stay in index order within their region, while the two widths may alternate in the
        // index itself. Each index therefore needs its own offset.
        for (size_t index = 0; index < samples.size(); ++index) {
            const PlacedSample& placed = samples[index];
            if (placed.is16Bit != wide) continue;
            sampleOffsets[index] = Offset(image);
            const size_t at = image.size();
            // The image is resized before its data pointer is taken, as growing may move the
            // bytes.
            image.resize(at + (placed.played.size() + 1) * (wide ? 2 : 1));
            if (wide)
                PlaceValues<true>(image.data() + at, placed.played, placed.guard, song.deltaCoded, previous);
            else
                PlaceValues<false>(image.data() + at, placed.played, placed.guard, song.deltaCoded, previous);
        }
        // Taking the offset again after the last run also tests that the end of the data still
        // fits 32 bits.
        regionBytes[wide] = Offset(image) - regionStart;
    }
    const uint32_t bytes8 = regionBytes[0];
    // Counts 16-bit values, guards included. The division is exact because each run in this region
    // adds two bytes per value.
    const uint32_t words16 = regionBytes[1] / 2;

    ModuleHeader header{};
    WriteU32(header.magic, kModuleMagic);
    header.orderCount = uint32_t(song.orders.size());
    header.restartOrder = song.restartOrder;
    header.channelCount = song.channelCount;
    header.patternCount = uint32_t(song.patterns.size());
    header.instrumentCount = uint32_t(song.instruments.size());
    header.initialSpeed = song.initialSpeed;
    header.initialTempo = song.initialTempo;
    header.moduleFlags = uint16_t((song.linearPeriods ? kFlagLinearPeriods : 0) |
                                  (song.keepPanning ? kFlagKeepPanning : 0) |
                                  (song.deltaCoded ? kFlagDeltaSamples : 0) |
                                  (song.trackerRules ? kFlagTrackerRules : 0) |
                                  (song.palClock ? kFlagPalClock : 0) | (itRules ? kFlagItRules : 0));
    header.sampleDataOffset = sampleDataOffset;
    header.sampleBytes8 = bytes8;
    header.sampleWords16 = words16;
    header.minPeriod = song.minPeriod;
    header.maxPeriod = song.maxPeriod;
    std::memcpy(header.initialPanning, song.initialPanning.data(), kMaxChannels);
    // Copies only the orders in use; the rest of the table stays zero. CheckHeader has limited
    // their number to the table's size.
    std::memcpy(header.orderTable, song.orders.data(), song.orders.size());
    std::memcpy(image.data(), &header, sizeof(header));

    // The tables are written in full, unused entries included. The sample offsets count from the
    // start of the image like the others, not from sampleDataOffset.
    for (size_t i = 0; i < kMaxInstruments; ++i) WriteU32(&image[kInstrumentOffsetsAt + 4 * i], instrumentOffsets[i]);
    for (size_t i = 0; i < kMaxPatterns; ++i) WriteU32(&image[kPatternOffsetsAt + 4 * i], patternOffsets[i]);
    for (size_t i = 0; i < kMaxSampleOffsets; ++i) WriteU32(&image[kSampleOffsetsAt + 4 * i], sampleOffsets[i]);
    return image;
}

}  // namespace vuq
