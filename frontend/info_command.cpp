/*
 * Prints a text description of a song, working from the module image that LoadSong yields, even
 * when the file was a tracker song. RunInfo prints the header and the order and pattern lists,
 * then lets the kFlagItRules bit choose between two record layouts, each with its own instrument,
 * envelope and sample printers. Records are found through ImageView, and a pattern or instrument
 * that does not fit in the image gets a line saying so while the listing goes on. The header must
 * be looked up first over kDataAreaAt bytes, because ImageView::Offset reads its tables unchecked.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "frontend/cli.h"
#include "frontend/commands.h"
#include "frontend/song_file.h"
#include "module/byte_reader.h"
#include "module/image_format.h"
#include "module/row_walker.h"

namespace vuq {
namespace {

constexpr const char* kInfoUsage = "vuqplay info [FILE]";
constexpr const char* kInfoHelp =
    "Describes a song: its header, the order list, the size of each pattern, and\n"
    "the instruments with their samples and envelopes.\n"
    "\n"
    "  FILE    a module image, or an XM, MOD, S3M or IT song (default: the built-in song)\n";

// The records of an image, each looked up only where it lies wholly inside.
class ImageView {
public:
    explicit ImageView(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

    // The size may exceed the record, to prove that what follows it is present too: RunInfo asks
    // for the header with its tables, and the instrument printers ask for an instrument with all
    // its samples. The pointer leads into the image itself, with no copy made.
    template <typename Record>
    const Record* At(uint64_t offset, uint64_t size = sizeof(Record)) const {
        // Subtracting after the first test avoids the sum offset + size, which could wrap. In an
        // image of 100 bytes, offset 90 with size 16 fails because only 10 bytes are left.
        if (offset > bytes_.size() || size > bytes_.size() - offset) return nullptr;
        return reinterpret_cast<const Record*>(bytes_.data() + offset);
    }
    // The table is a byte position in the image and its entries are four bytes each, counted from
    // 0. Nothing is checked here: the caller must have proved the table present and must keep the
    // index below the table's limit.
    uint32_t Offset(size_t table, uint32_t index) const { return ReadU32(bytes_.data() + table + 4 * index); }
    size_t Size() const { return bytes_.size(); }

    // The bytes of a pattern's rows, or -1 when they run past the image.
    int64_t PatternBytes(uint32_t offset, uint32_t rowCount, bool wideRows) const {
        // Steps over the pattern's record, walks rowCount rows and takes the difference of
        // positions. That difference starts at the record, so its size is included: a record at
        // 1000 whose rows end at 1300 gives 300. wideRows must match the image, or the walk
        // misjudges the length of the entries.
        ByteReader reader(bytes_);
        if (!reader.MoveTo(size_t(offset) + sizeof(PatternRecord))) return -1;
        RowWalker rows(reader, wideRows);
        if (!rows.SkipRows(rowCount)) return -1;
        return int64_t(reader.Position() - offset);
    }

private:
    // Held by reference, so the image must outlive the view and must not be resized while the view
    // or a pointer from At is in use.
    const std::vector<uint8_t>& bytes_;
};

// Notes count from 1: note 1 is C-0, and note 61 gives 60 % 12 = 0 and 60 / 12 = 5, so C-5. Zero
// must not be passed, since note - 1 would wrap round.
std::string NoteName(unsigned note) {
    static constexpr const char* kNames[] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
    return kNames[(note - 1) % 12] + std::to_string((note - 1) / 12);
}

void PrintEnvelope(const char* what, const Envelope& envelope, unsigned neutral, bool switchedOff) {
    std::printf("      %s envelope:", what);
    // With a single point the value never changes, so one number is enough. The neutral value, 64
    // for volume and 32 for panning, is marked as no envelope at all. This return also skips the
    // switched-off note.
    if (envelope.lastPoint == 0) {
        std::printf(" constant %u%s\n", unsigned(envelope.points[0].value),
                    envelope.points[0].value == neutral ? " (none)" : "");
        return;
    }
    unsigned tick = 0;
    // lastPoint comes from the image and may exceed the array, so the walk is capped at the final
    // element.
    unsigned last = envelope.lastPoint < kEnvelopePoints ? envelope.lastPoint : kEnvelopePoints - 1;
    for (unsigned i = 0; i <= last; ++i) {
        std::printf(" %u:%u", tick, unsigned(envelope.points[i].value));
        // A point stores how long it lasts, not when it starts, so the starts are summed up.
        // Values 64, 32 and 0 with ticks 10 and 20 on the first two print as 0:64 10:32 30:0.
        tick += envelope.points[i].ticks;
    }
    // A sustain point or loop end beyond the last printed point is left out, so the line never
    // refers to a point it does not show.
    if (envelope.sustainPoint <= last) std::printf(", sustain at point %u", unsigned(envelope.sustainPoint));
    if (envelope.loopEnd <= last)
        std::printf(", loop points %u to %u", unsigned(envelope.loopStart), unsigned(envelope.loopEnd));
    if (switchedOff) std::printf(", switched off");
    std::printf("\n");
}

// "C-0..B-7" style ranges of the notes that play sample `sample`.
std::string NotesOf(const InstrumentRecord& instrument, unsigned sample) {
    // Grows each run as far as it goes, then continues behind it. Notes count from 1 but the array
    // from 0, so noteSample[end] belongs to the note after end. If only the first two entries hold
    // the sample, end stops at 2 and the result is C-0..C#0.
    std::string ranges;
    for (unsigned note = 1; note <= kNotesPerInstrument; ++note) {
        if (instrument.noteSample[note - 1] != sample) continue;
        unsigned end = note;
        while (end < kNotesPerInstrument && instrument.noteSample[end] == sample) ++end;
        if (!ranges.empty()) ranges += ", ";
        ranges += end == note ? NoteName(note) : NoteName(note) + ".." + NoteName(end);
        note = end;
    }
    return ranges.empty() ? "none" : ranges;
}

void PrintSample(const SampleRecord& sample, unsigned number, const InstrumentRecord& instrument) {
    static constexpr const char* kLoops[] = {"no loop", "forward loop", "ping-pong loop", "ping-pong loop"};
    // Ping-pong is tested first, so it wins when both loop bits are set.
    unsigned loop = (sample.sampleFlags & kSamplePingPongLoop) ? 2 : (sample.sampleFlags & kSampleForwardLoop) ? 1 : 0;
    // loopEnd is printed as the sample's length even when there is no loop.
    std::printf("      sample %u: %s, %u values, %s", number, (sample.sampleFlags & kSample16Bit) ? "16-bit" : "8-bit",
                unsigned(sample.loopEnd), kLoops[loop]);
    if (loop) std::printf(" %u..%u", unsigned(sample.loopStart), unsigned(sample.loopEnd));
    // relativePitch is reinterpreted as signed and counts 1/256 semitones: a stored 0xFF80 is -128
    // and prints as -0.50.
    std::printf(", volume %u, panning %u, pitch %+.2f semitones, data %u; notes %s\n", unsigned(sample.defaultVolume),
                unsigned(sample.defaultPanning), int16_t(sample.relativePitch) / 256.0, unsigned(sample.sampleIndex),
                NotesOf(instrument, number).c_str());
}

void PrintInstrument(const ImageView& image, uint32_t number) {
    static constexpr const char* kWaves[] = {"sine", "rising ramp", "square", "falling ramp"};
    // Instruments are numbered from 1, but the offset table starts at 0.
    uint32_t offset = image.Offset(kInstrumentOffsetsAt, number - 1);
    const InstrumentRecord* instrument = image.At<InstrumentRecord>(offset);
    const uint64_t samples = instrument ? uint32_t(instrument->sampleCount) : 0;
    // The check takes two steps: the fixed part must be inside the image before sampleCount can be
    // read, and only then is the full length known. The product is formed in 64 bits, so a huge
    // count cannot wrap into a small size that passes.
    if (!instrument || !image.At<uint8_t>(offset, sizeof(InstrumentRecord) + samples * sizeof(SampleRecord))) {
        std::printf("  %u: no record in the image\n", number);
        return;
    }
    std::printf("  %u: %u sample%s, fade-out %u", number, unsigned(samples), samples == 1 ? "" : "s",
                unsigned(instrument->fadeout));
    if (instrument->autoVibratoDepth != 0)
        std::printf(", auto vibrato %s sweep %u depth %u rate %u", kWaves[instrument->autoVibratoWaveform & 3],
                    unsigned(instrument->autoVibratoSweep), unsigned(instrument->autoVibratoDepth),
                    unsigned(instrument->autoVibratoRate));
    std::printf("\n");
    // Only images for the tracker's rules mark envelopes off; they keep the
    // points of one that the song has switched off.
    const uint8_t bits = instrument->envelopeFlags;
    // Without kEnvelopeBitsGiven the two on bits are ignored, so an image whose flags are all zero
    // reports nothing as switched off. With that bit set, a clear on bit does count.
    const bool marked = (bits & kEnvelopeBitsGiven) != 0;
    PrintEnvelope("volume", instrument->volumeEnvelope, 64, marked && !(bits & kVolumeEnvelopeOn));
    PrintEnvelope("panning", instrument->panningEnvelope, 32, marked && !(bits & kPanningEnvelopeOn));
    for (unsigned s = 0; s < samples; ++s) PrintSample(instrument->Samples()[s], s, *instrument);
}

void PrintItSong(const ImageView& image, uint32_t channelCount) {
    // The IT song record sits at the start of the data area, right behind the part that RunInfo
    // has already checked, so it needs a lookup of its own.
    const ItSongRecord* song = image.At<ItSongRecord>(kDataAreaAt);
    if (!song) {
        std::printf("IT song record: none in the image\n");
        return;
    }
    const uint8_t f = song->itFlags;
    std::printf("IT %s%s%s%s%s, global volume %u, mix volume %u, separation %u, background voices %u\n",
                (f & kItSongInstrumentMode) ? "instrument mode" : "sample mode", (f & kItSongOldEffects) ? ", old effects" : "",
                (f & kItSongCompatibleGxx) ? ", compatible Gxx" : "", (f & kItSongStereo) ? ", stereo" : ", mono",
                (f & kItSongWideFilter) ? ", wide filter range" : "", unsigned(song->globalVolume),
                unsigned(song->mixVolume), unsigned(song->separation), unsigned(song->voiceCount));
    static constexpr const char* kMacroKinds[] = {"-", "cutoff", "resonance", "reset"};
    std::printf("macros SF0..SFF:");
    // A kind beyond the names in the table prints as a question mark instead of indexing past it.
    for (uint32_t m = 0; m < kItMacros; ++m)
        std::printf(" %s", song->macroKinds[m] <= kItMacroReset ? kMacroKinds[song->macroKinds[m]] : "?");
    std::printf("\n");
    std::printf("channel volume and panning:");
    for (uint32_t c = 0; c < channelCount && c < kItChannels; ++c) {
        // One byte holds both the panning and the disabled bit. The bit is removed before the
        // comparison with kItSurround, so a disabled surround channel still prints as surround,
        // followed by (off).
        const uint8_t pan = song->channelPanning[c] & ~kItChannelDisabled;
        std::printf(" %u/", unsigned(song->channelVolume[c]));
        if (pan == kItSurround)
            std::printf("surround");
        else
            std::printf("%u", unsigned(pan));
        if (song->channelPanning[c] & kItChannelDisabled) std::printf(" (off)");
    }
    std::printf("\n");
}

// Unlike PrintEnvelope, this needs no running sum, as each node carries its own tick, and its
// values are signed. The nodes are listed even when the envelope is off, and the loops are shown
// by their flags, not by comparing positions.
void PrintItEnvelope(const char* what, const ItEnvelopeRecord& envelope) {
    std::printf("      %s envelope:", what);
    const unsigned count = envelope.nodeCount < kItEnvelopeNodes ? envelope.nodeCount : kItEnvelopeNodes;
    for (unsigned n = 0; n < count; ++n)
        std::printf(" %u:%d", unsigned(envelope.nodes[n].tick), int(envelope.nodes[n].value));
    const uint8_t f = envelope.flags;
    if (f & kItEnvelopeLoop)
        std::printf(", loop nodes %u to %u", unsigned(envelope.loopStart), unsigned(envelope.loopEnd));
    if (f & kItEnvelopeSustainLoop)
        std::printf(", sustain loop nodes %u to %u", unsigned(envelope.sustainStart), unsigned(envelope.sustainEnd));
    std::printf("%s%s%s\n", (f & kItEnvelopeCarry) ? ", carried" : "", (f & kItEnvelopeFilter) ? ", drives the filter" : "",
                (f & kItEnvelopeOn) ? "" : ", off");
}

// "C-0..B-4" style ranges of the keys that play sample `number` (1-based).
std::string KeysOf(const ItInstrumentRecord& instrument, unsigned number) {
    // Works like NotesOf, but keys count from 0 and samples from 1, since a keySample of 0 stands
    // for no sample. Here end is the last matching key, so both ends get 1 added for NoteName:
    // keys 60 to 71 print as C-5..B-5.
    std::string ranges;
    for (unsigned key = 0; key < kItKeys; ++key) {
        if (instrument.keySample[key] != number) continue;
        unsigned end = key;
        while (end + 1 < kItKeys && instrument.keySample[end + 1] == number) ++end;
        if (!ranges.empty()) ranges += ", ";
        ranges += end == key ? NoteName(key + 1) : NoteName(key + 1) + ".." + NoteName(end + 1);
        key = end;
    }
    return ranges.empty() ? "none" : ranges;
}

void PrintItSample(const SampleRecord& sample, unsigned number, const ItInstrumentRecord& instrument) {
    static constexpr const char* kLoops[] = {"no loop", "forward loop", "ping-pong loop", "ping-pong loop"};
    // The order differs from the table in PrintInstrument: waveform 1 is a falling ramp here and a
    // rising one there, so the two tables cannot be shared.
    static constexpr const char* kWaves[] = {"sine", "falling ramp", "square", "random"};
    // ItPart starts from the sample's address, so the caller must pass the record inside the image
    // and not a copy of it.
    const ItSampleRecord& it = *ItPart(&sample);
    unsigned loop = (sample.sampleFlags & kSamplePingPongLoop) ? 2 : (sample.sampleFlags & kSampleForwardLoop) ? 1 : 0;
    std::printf("      sample %u: %s, %u values, %s", number, (sample.sampleFlags & kSample16Bit) ? "16-bit" : "8-bit",
                unsigned(sample.loopEnd), kLoops[loop]);
    if (loop) std::printf(" %u..%u", unsigned(sample.loopStart), unsigned(sample.loopEnd));
    if (it.itSampleFlags & kItSustainLoop)
        std::printf(", %s sustain loop %u..%u (data %u)", (it.itSampleFlags & kItSustainPingPong) ? "ping-pong" : "forward",
                    unsigned(it.sustainStart), unsigned(it.sustainEnd), unsigned(it.sustainSampleIndex));
    std::printf(", volume %u, global volume %u", unsigned(sample.defaultVolume), unsigned(it.globalVolume));
    // The default panning is shown only when the sample's flag says that it applies.
    if (it.itSampleFlags & kItSamplePanning) std::printf(", panning %u", unsigned(sample.defaultPanning));
    std::printf(", C-5 at %u Hz", unsigned(it.c5Speed));
    if (it.vibratoDepth != 0)
        std::printf(", vibrato %s speed %u depth %u rate %u", kWaves[it.vibratoWaveform & 3], unsigned(it.vibratoSpeed),
                    unsigned(it.vibratoDepth), unsigned(it.vibratoRate));
    // The number counts from 0 as printed, while the key table counts samples from 1: sample 0 is
    // searched for as 1.
    std::printf(", data %u; keys %s\n", unsigned(sample.sampleIndex), KeysOf(instrument, number + 1).c_str());
}

void PrintItInstrument(const ImageView& image, uint32_t number) {
    // These names serve both the new note action and the duplicate action. Like the other tables
    // here, it has four entries, and masking the stored value with 3 keeps the index inside.
    static constexpr const char* kActions[] = {"cut", "continue", "note off", "fade"};
    static constexpr const char* kChecks[] = {"off", "note", "sample", "instrument"};
    uint32_t offset = image.Offset(kInstrumentOffsetsAt, number - 1);
    const ItInstrumentRecord* instrument = image.At<ItInstrumentRecord>(offset);
    const uint64_t samples = instrument ? uint32_t(instrument->sampleCount) : 0;
    // IT samples lie kItSampleStride bytes apart, so the length must be worked out with that
    // stride rather than the size of SampleRecord. Once this passes, the sample loop at the end
    // stays within the image.
    if (!instrument || !image.At<uint8_t>(offset, sizeof(ItInstrumentRecord) + samples * kItSampleStride)) {
        std::printf("  %u: no record in the image\n", number);
        return;
    }
    const ItInstrumentRecord& in = *instrument;
    std::printf("  %u: %u sample%s, fade-out %u, new note action %s, duplicate check %s", number, unsigned(samples),
                samples == 1 ? "" : "s", unsigned(in.fadeout), kActions[in.newNoteAction & 3],
                kChecks[in.duplicateCheck & 3]);
    if (in.duplicateCheck != kDuplicateOff) std::printf(" (%s)", kActions[in.duplicateAction & 3]);
    std::printf(", global volume %u", unsigned(in.globalVolume));
    if (in.defaultPanning != kItNoPanning) std::printf(", panning %u", unsigned(in.defaultPanning));
    if (in.randomVolume != 0 || in.randomPanning != 0)
        std::printf(", random volume %u%% panning %u", unsigned(in.randomVolume), unsigned(in.randomPanning));
    // pitchPanCenter is a key counted from 0, hence the 1 added for NoteName: 60 prints as C-5.
    if (in.pitchPanSeparation != 0)
        std::printf(", pitch-pan separation %d around %s", int(in.pitchPanSeparation),
                    NoteName(in.pitchPanCenter + 1u).c_str());
    // Either set bit brings out both numbers, so a value whose own bit is clear can appear next to
    // one that is set. The mask keeps the low seven bits as the value.
    if ((in.filterCutoff & kItFilterSet) || (in.filterResonance & kItFilterSet))
        std::printf(", filter cutoff %u resonance %u", unsigned(in.filterCutoff & 0x7F), unsigned(in.filterResonance & 0x7F));
    std::printf("\n");
    unsigned transposed = 0;
    // Keys without a sample are not counted, whatever note they hold. Each comparison adds 0 or 1.
    for (unsigned key = 0; key < kItKeys; ++key) transposed += in.keySample[key] != 0 && in.keyNote[key] != key;
    if (transposed != 0) std::printf("      %u keys play another note\n", transposed);
    PrintItEnvelope("volume", in.volumeEnvelope);
    PrintItEnvelope("panning", in.panningEnvelope);
    PrintItEnvelope("pitch", in.pitchEnvelope);
    for (unsigned s = 0; s < samples; ++s) PrintItSample(*in.Sample(s), s, in);
}

}  // namespace

int RunInfo(int count, char** arguments) {
    // Stays null when no file is named, which selects the built-in song.
    const char* path = nullptr;
    ArgumentReader reader(count, arguments);
    std::string_view argument;
    while (reader.Next(argument)) {
        if (reader.IsOption(argument)) {
            if (IsHelp(argument)) return ShowHelp(kInfoUsage, kInfoHelp);
            return UsageError("unknown option " + std::string(argument), kInfoUsage);
        }
        if (path) return UsageError("info takes one song", kInfoUsage);
        path = argument.data();
    }
    std::string name = SongName(path);
    SongFile song = LoadSong(path);
    if (!song.error.empty()) return Refuse(name, song.error);
    PrintWarnings(name, song.warnings);

    ImageView image(song.image);
    // The size covers everything before the data area, not just the header record, and this is
    // what the later calls to Offset rely on.
    const ModuleHeader* header = image.At<ModuleHeader>(0, kDataAreaAt);
    if (!header) return Refuse(name, "too short for a module image");
    uint16_t flags = header->moduleFlags;
    uint32_t orders = header->orderCount;
    // A source format is present when the image was made from a tracker song. Such a song gets two
    // descriptions: first the song as it was, then the image.
    if (!song.source.format.empty()) {
        const SongSource& source = song.source;
        std::printf("%s: %s song", name.c_str(), source.format.c_str());
        // The quoted tag is a temporary string, which lives until the end of this printf
        // statement, so its c_str may be used here but not stored.
        if (source.format == "MOD")
            std::printf(", tag %s", source.tag.empty() ? "none (15 samples)" : ("\"" + source.tag + "\"").c_str());
        else if (!source.tag.empty())
            std::printf(", %s %s", source.format == "XM" ? "version" : "saved by", source.tag.c_str());
        if (!source.mode.empty()) std::printf(", %s", source.mode.c_str());
        std::printf(", %u channels, %u orders, %u patterns, ", unsigned(source.channels), unsigned(source.orders),
                    unsigned(source.patterns));
        if (source.mode == "instrument mode") std::printf("%u instruments, ", unsigned(source.instruments));
        std::printf("%u samples\n", unsigned(source.samples));
    }
    std::printf("%s: module image of %zu bytes\n", name.c_str(), image.Size());
    std::printf("channels %u, patterns %u, instruments %u\n", unsigned(header->channelCount),
                unsigned(header->patternCount), unsigned(header->instrumentCount));
    std::printf("speed %u, tempo %u\n", unsigned(header->initialSpeed), unsigned(header->initialTempo));
    std::printf("%s frequencies, periods %d to %d%s%s%s%s%s\n", (flags & kFlagLinearPeriods) ? "linear" : "Amiga",
                int(int32_t(header->minPeriod)), int(int32_t(header->maxPeriod)),
                (flags & kFlagKeepPanning) ? ", notes keep the channel's panning" : "",
                (flags & kFlagDeltaSamples) ? ", delta-coded samples" : "",
                (flags & kFlagTrackerRules) ? ", the tracker's playing rules" : "",
                (flags & kFlagPalClock) ? ", Amiga periods at the PAL clock" : "",
                (flags & kFlagItRules) ? ", IT's playing rules" : "");
    const bool itRules = (flags & kFlagItRules) != 0;
    // Taken from the flags and the channel count together, and needed by PatternBytes to step
    // through the rows correctly.
    const bool wideRows = HasWideRows(flags, header->channelCount);
    if (itRules) PrintItSong(image, header->channelCount);
    std::printf("sample data at %u: %u bytes of 8-bit values, %u 16-bit values\n", unsigned(header->sampleDataOffset),
                unsigned(header->sampleBytes8), unsigned(header->sampleWords16));

    std::printf("initial panning:");
    // Prints all kMaxChannels entries, including those beyond the song's own channel count.
    for (unsigned c = 0; c < kMaxChannels; ++c) std::printf(" %u", unsigned(header->initialPanning[c]));
    std::printf("\norders %u, restart at %u:", unsigned(orders), unsigned(header->restartOrder));
    // The count above is printed as stored, but the listing stops at kMaxOrders so that an
    // oversized count does not read past the order table.
    for (uint32_t i = 0; i < orders && i < kMaxOrders; ++i) std::printf(" %u", unsigned(header->orderTable[i]));

    std::printf("\npatterns%s:\n", wideRows ? " (wide rows: a channel byte in each entry)" : "");
    for (uint32_t p = 0; p < header->patternCount && p < kMaxPatterns; ++p) {
        uint32_t offset = image.Offset(kPatternOffsetsAt, p);
        const PatternRecord* pattern = image.At<PatternRecord>(offset);
        // An offset of 0 would point at the header itself, so it counts as no pattern. The -1 thus
        // stands for a zero offset, a record outside the image or rows that run past its end.
        int64_t bytes = pattern && offset != 0 ? image.PatternBytes(offset, pattern->rowCount, wideRows) : -1;
        if (bytes < 0)
            std::printf("  %u: no record in the image\n", unsigned(p));
        else
            std::printf("  %u: %u rows, %lld bytes\n", unsigned(p), unsigned(pattern->rowCount),
                        static_cast<long long>(bytes));
    }
    std::printf("instruments:\n");
    // Counts from 1, as both printers subtract 1 to index the table. The second limit keeps a
    // large instrumentCount within it.
    for (uint32_t i = 1; i <= header->instrumentCount && i <= kMaxInstruments; ++i) {
        if (itRules)
            PrintItInstrument(image, i);
        else
            PrintInstrument(image, i);
    }
    // Missing patterns or instruments do not change the exit status: once the header could be
    // read, the command ends with 0.
    return 0;
}

}  // namespace vuq
