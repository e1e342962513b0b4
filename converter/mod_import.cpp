/*
 * Turns a parsed MOD into a song description for the player. MapModSong reads the bytes and hands
 * the result to MapMod, which settles the song header, runs the cells through one Mapper and then
 * converts the samples. In each cell the period becomes a note, CleanUp rewrites the command by
 * dialect and Soundtracker generation, and certain commands are dropped with a warning. The
 * generation and each pattern's first order must be known before any cell is mapped; the
 * instruments come last, because their number depends on the cells.
 */
#include "converter/mod_import.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>

#include "module/amiga_periods.h"
#include "module/byte_cursor.h"

namespace vuq {
namespace {

// The tracker's eight-octave table, C-0 to B-7.
constexpr const uint16_t (&kPeriods)[96] = kTrackerAmigaPeriods;
constexpr size_t kSoundtrackerFirstNote = 36;  // C-3, the Soundtracker's C-1
constexpr size_t kSoundtrackerNotes = 36;

// The tracker plays C-4 at 8363 Hz, a PAL Amiga at 3546895 / 428 = 8287 Hz:
// 12 x 256 x log2(8287.14 / 8363) = -40.4 in 1/256 semitone. An image that
// plays by the tracker's rules has the PAL clock instead.
constexpr int16_t kPalPitch = -40;
constexpr uint8_t kColumnVolume = 0x10;  // volume-column byte that sets volume 0
constexpr uint8_t kFirstExtendedCode = 0x24;  // Ex becomes 0x24 + x
constexpr uint32_t kLongestEarlySample = 9999;

enum Command : uint8_t {
    kArpeggio = 0x0, kPortaUp = 0x1, kPortaDown = 0x2, kTonePorta = 0x3, kVibrato = 0x4, kTonePortaSlide = 0x5,
    kVibratoSlide = 0x6, kVolumeSlide = 0xA, kSetVolume = 0xC, kBreak = 0xD, kExtended = 0xE, kSpeed = 0xF,
};

// The Soundtracker generation that the commands and sample sizes show.
enum class Generation { Early, Late, VeryLate };

// Evidence only raises the answer: a long sample or a C, D or E command gives Late, and one F
// command settles VeryLate at once. An Early song therefore holds no D command, which is why
// CleanUp has no case for one.
Generation SoundtrackerGeneration(const ModFile& mod) {
    Generation generation = Generation::Early;
    for (const ModSample& sample : mod.samples)
        if (sample.length > kLongestEarlySample) generation = Generation::Late;
    for (const auto& pattern : mod.patterns) {
        for (const ModCell& cell : pattern) {
            if (cell.effect == 0 && cell.parameter == 0) continue;
            if (cell.effect == kSpeed) return Generation::VeryLate;
            if (cell.effect >= 0xC && cell.effect <= 0xE) generation = Generation::Late;
        }
    }
    return generation;
}

// The commands that the tracker's loader rewrites or removes, in its order;
// what is left means what it means in an XM song.
void CleanUp(ModDialect dialect, Generation generation, uint8_t& effect, uint8_t& parameter) {
    uint8_t x = parameter >> 4, y = parameter & 0x0F;
    if (dialect == ModDialect::Soundtracker) {
        if (generation == Generation::Early && effect == 1) {
            effect = kArpeggio;
        } else if (generation == Generation::Early && effect == 2) {
            // One Early command slides both ways: 0x30 stays a slide down, by 3, and 0x03 becomes
            // a slide up by 3. 0x00 becomes an empty slide up, which the switch below removes.
            if (x != 0) parameter = x;
            else effect = kPortaUp, parameter = y;
        } else if (effect == kBreak && generation == Generation::Late) {
            effect = kVolumeSlide;
        } else if (effect == kBreak && generation == Generation::VeryLate) {
            parameter = 0;
        }
    }
    bool noiseTracker = dialect == ModDialect::NoiseTracker || dialect == ModDialect::HisMaster ||
                        dialect == ModDialect::Soundtracker;
    switch (effect) {
        case kPortaUp: case kPortaDown: case kVolumeSlide:
            // These keep a memory in XM songs; a MOD's zero means nothing.
            if (parameter == 0) effect = 0;
            break;
        case kTonePortaSlide: case kVibratoSlide:
            if (parameter == 0) effect = effect == kTonePortaSlide ? kTonePorta : kVibrato;
            break;
        case kSetVolume:
            parameter = std::min<uint8_t>(parameter, 64);
            break;
        case kBreak:
            if (dialect == ModDialect::NoiseTracker || dialect == ModDialect::HisMaster) parameter = 0;
            break;
        case kExtended:
            // StarTrekker songs lose every E command; elsewhere only E10, E20, EA0 and EB0 go,
            // being slides by nothing.
            if (dialect == ModDialect::StarTrekker || ((x == 1 || x == 2 || x == 0xA || x == 0xB) && y == 0))
                effect = 0, parameter = 0;
            break;
        case kSpeed:
            if (parameter == 0 && noiseTracker) effect = 0;
            if (dialect == ModDialect::StarTrekker) parameter = std::min<uint8_t>(parameter, 0x1F);
            break;
        default:
            break;
    }
}

struct Mapper {
    const ModFile& mod;
    Generation generation;
    ImportWarnings& warnings;
    std::vector<int> firstOrder;  // per pattern: the first order that plays it, -1 for none
    bool trackerRules;
    std::vector<uint8_t> lastSample = std::vector<uint8_t>(kMaxChannels);  // per channel, in the order stored

    // A sample number without a note gives the channel that sample's default
    // volume, as on the Amiga. The Amiga also swaps in the new sample at the
    // end of the playing one's loop, which the player cannot do.
    void SampleWithoutNote(CellDesc& cell, uint32_t pattern, uint32_t row, uint32_t channel) {
        if (cell.note != 0) {
            if (cell.instrument != 0) lastSample[channel] = cell.instrument;
            return;
        }
        if (!trackerRules || cell.instrument == 0) return;
        const size_t s = cell.instrument - 1u;
        // A default volume of 48 gives 0x10 + 48 = 0x40; a number past the last sample sets volume
        // 0.
        cell.volume = uint8_t(kColumnVolume + (s < mod.samples.size() ? std::min<uint8_t>(mod.samples[s].volume, 64) : 0));
        // Cells are mapped by pattern number, not along the order list, so the previous sample
        // found here can differ from the one heard in play. The new number is not remembered,
        // because the old sample goes on.
        if (lastSample[channel] != 0 && lastSample[channel] != cell.instrument)
            warnings.Add("sample swap", PlaceText(firstOrder[pattern], pattern, row, channel) +
                                            ": dropped sample swap (a sample number without a note sets that "
                                            "sample's volume, but the playing sample goes on)");
    }

    void Drop(const char* kind, const char* text, uint32_t pattern, uint32_t row, uint32_t channel) {
        warnings.Add(kind, PlaceText(firstOrder[pattern], pattern, row, channel) + ": dropped " + kind + " (" +
                               text + ")");
    }

    // Note, instrument and volume are set before the command is looked at, so each early return
    // loses nothing but the command.
    CellDesc Cell(const ModCell& in, uint32_t pattern, uint32_t row, uint32_t channel) {
        CellDesc cell;
        cell.note = ModPeriodToNote(in.period, mod.dialect == ModDialect::Soundtracker);
        // Sample numbers above 128 name no instrument at all.
        cell.instrument = in.sample <= 128 ? in.sample : 0;
        SampleWithoutNote(cell, pattern, row, channel);
        uint8_t effect = in.effect, parameter = in.parameter;
        if (effect == 0 && parameter == 0) return cell;
        CleanUp(mod.dialect, generation, effect, parameter);
        if (effect == 0 && parameter == 0) return cell;
        uint8_t x = parameter >> 4;
        if (effect == kExtended) {
            if (x == 0) return Drop("E0x", "the Amiga filter: FastTracker 2 ignores it", pattern, row, channel), cell;
            if (x == 5) return Drop("E5x", "set finetune: the player has no such command", pattern, row, channel), cell;
            if (x == 8) return Drop("E8x", "FastTracker 2 ignores it in MOD songs", pattern, row, channel), cell;
            // Each E command that stays gets a code of its own: EC3 becomes effect 0x24 + 0xC =
            // 0x30 with parameter 3.
            cell.effect = uint8_t(kFirstExtendedCode + x);
            cell.parameter = parameter & 0x0F;
            return cell;
        }
        if (effect == kSpeed && parameter == 0)
            return Drop("F00", "stop the song: the player does not stop songs", pattern, row, channel), cell;
        cell.effect = effect;
        cell.parameter = parameter;
        return cell;
    }
};

// The tracker's loop fixes, in bytes; the loop plays forward.
void SetLoop(const ModFile& mod, const ModSample& in, SampleDesc& out) {
    // The loop is checked against the values themselves, one per byte, so MapSample must fill them
    // before it calls this.
    uint32_t length = uint32_t(out.values.size());
    uint32_t start = in.loopStart, loop = in.loopLength;
    if (mod.dialect == ModDialect::Soundtracker) {
        loop = std::max<uint32_t>(loop, 2);
    } else if (loop > 2 && start + loop > length && start / 2 + loop <= length) {
        // With 8000 bytes, a start of 6000 and a loop of 3000 run past the end, while 3000 + 3000
        // fits.
        start /= 2;  // a loop start in bytes, from a Soundtracker file
    }
    if (start + loop > length) {
        if (start >= length) start = loop = 0;
        else loop = length - start;
    }
    if (start + loop <= 2 || loop == 0) return;
    // A 4000-byte sample that loops 2000 bytes from 1000 keeps its last 3000 values and loops from
    // 0 to 2000; the values behind the loop stay.
    if (mod.dialect == ModDialect::Soundtracker && start > 0 && loop < length) {
        // The Soundtracker plays only the loop of a looped sample.
        out.values.erase(out.values.begin(), out.values.begin() + start);
        start = 0;
    }
    out.loop = LoopKind::Forward;
    out.loopStart = start;
    out.loopEnd = start + loop;
}

// Gives -8..7. The plain nibble is two's complement, so 0xF is -1. A HisMaster byte is negated and
// halved first: 2 gives 0x1E, then 0xF, which is -1 too.
int FinetuneNibble(const ModFile& mod, uint8_t byte) {
    if (mod.dialect == ModDialect::Soundtracker) return 0;
    uint8_t nibble = byte & 0x0F;
    if (mod.dialect == ModDialect::HisMaster) nibble = uint8_t(((-byte) & 0x1F) >> 1) & 0x0F;
    return nibble < 8 ? nibble : nibble - 16;
}

SampleDesc MapSample(const ModFile& mod, const ModSample& in, bool trackerRules) {
    SampleDesc out;
    out.values.assign(in.data.begin(), in.data.end());
    SetLoop(mod, in, out);
    out.defaultVolume = std::min<uint8_t>(in.volume, 64);
    out.defaultPanning = 128;
    // A finetune step is an eighth of a semitone, 32 of its 256 parts. Finetune -1 gives -32, or
    // -72 when the sample has to carry the PAL offset because the clock does not.
    out.relativePitch = int16_t(FinetuneNibble(mod, in.finetune) * 32 + (trackerRules ? 0 : kPalPitch));
    return out;
}

// The byte sets a timer whose rate times 2.5 is the tempo: 100 gives 709379 / 17081 = 41.5 Hz, so
// 104. Bytes above 240 make the divisor negative and end at 32; the + 1 keeps it from being zero
// at 240, which ends at 255.
uint8_t SoundtrackerTempo(uint8_t byte) {
    if (byte == 0 || byte == 120) return 125;
    double bpm = std::round(709379.0 / ((240 - byte) * 122 + 1) * 2.5);
    return uint8_t(std::clamp(bpm, 32.0, 255.0));
}

MappedSong MapMod(const ModFile& mod, bool trackerRules) {
    MappedSong mapped;
    ImportWarnings warnings;
    SongDesc& song = mapped.song;
    song.orders.assign(mod.orders.begin(), mod.orders.begin() + mod.songLength);
    bool soundtracker = mod.dialect == ModDialect::Soundtracker;
    // A 15-sample file keeps its tempo in this byte, and another file may hold a value past the
    // song's end; both restart at order 0.
    song.restartOrder = !soundtracker && mod.restartByte < mod.songLength ? mod.restartByte : 0;
    uint32_t kept = std::min(mod.storedChannels, kModMaxKeptChannels);
    // Rounded up to an even count: 5 channels become 6 and a single one becomes 2, with the added
    // column left empty.
    song.channelCount = std::clamp<uint32_t>(kept + (kept & 1), 2, kModMaxKeptChannels);
    song.initialSpeed = 6;
    song.initialTempo = soundtracker ? SoundtrackerTempo(mod.restartByte) : 125;
    SetAmigaSongFlags(song);
    song.trackerRules = trackerRules;
    song.palClock = trackerRules;
    for (uint32_t c = 0; c < kMaxChannels; ++c) song.initialPanning[c] = (c % 4 == 0 || c % 4 == 3) ? 0 : 255;

    if (mod.storedChannels > kModMaxKeptChannels)
        warnings.Add("channels", "the song has " + std::to_string(mod.storedChannels) + " channels; channels 32 to " +
                                     std::to_string(mod.storedChannels - 1) + " are left out");

    size_t patternCount = mod.patterns.size();
    // An order may name a pattern that the file does not store. Counting it keeps the firstOrder
    // index in range and gives the order an empty pattern to play: 10 patterns and an order of 12
    // make 13.
    for (uint8_t order : song.orders) patternCount = std::max<size_t>(patternCount, order + 1u);
    Mapper mapper{mod, soundtracker ? SoundtrackerGeneration(mod) : Generation::Early, warnings,
                  std::vector<int>(patternCount, -1), trackerRules};
    // Walking backwards lets the earliest order that plays a pattern overwrite the later ones.
    for (size_t o = song.orders.size(); o-- > 0;) mapper.firstOrder[song.orders[o]] = int(o);
    uint8_t highestInstrument = 0;
    for (uint32_t p = 0; p < patternCount; ++p) {
        PatternDesc pattern;
        pattern.rows.resize(kModRows);
        if (p < mod.patterns.size()) {
            for (uint32_t r = 0; r < kModRows; ++r) {
                pattern.rows[r].resize(song.channelCount);
                for (uint32_t c = 0; c < kept; ++c) {
                    // Source rows are `kept` cells wide, not channelCount; with an odd count the
                    // wider step would drift by one cell per row.
                    CellDesc cell = mapper.Cell(mod.patterns[p][size_t(r) * kept + c], p, r, c);
                    highestInstrument = std::max(highestInstrument, cell.instrument);
                    pattern.rows[r][c] = cell;
                }
            }
        }
        song.patterns.push_back(std::move(pattern));
    }
    if (mod.patternBytesMissing > 0)
        warnings.Add("cut patterns", "the file ends inside the patterns: their last " +
                                         std::to_string(mod.patternBytesMissing) + " bytes play as empty cells");
    if (mod.firstCutSample >= 0)
        warnings.Add("cut samples", "the file ends inside sample " + std::to_string(mod.firstCutSample + 1) +
                                        ": its missing part and the samples after it play as silence");

    // Cells can name instruments past the sample list, up to 128. Those get silent instruments, as
    // do empty samples, so that each number in a cell still finds its own entry.
    size_t instrumentCount = std::max<size_t>(mod.samples.size(), highestInstrument);
    for (size_t i = 0; i < instrumentCount; ++i) {
        if (i < mod.samples.size() && mod.samples[i].length > 0) {
            InstrumentDesc instrument;
            instrument.samples.push_back(MapSample(mod, mod.samples[i], trackerRules));
            song.instruments.push_back(std::move(instrument));
        } else {
            song.instruments.push_back(SilentInstrument());
        }
    }

    // This describes the file, not the image: channels before limiting and rounding, patterns
    // without the added empty ones, and only samples that have data.
    SongSource& source = mapped.source;
    source.format = "MOD";
    source.tag = mod.tag;
    source.channels = mod.storedChannels;
    source.orders = mod.songLength;
    source.patterns = uint32_t(mod.patterns.size());
    for (const ModSample& sample : mod.samples) source.samples += sample.length > 0;
    mapped.warnings = warnings.Take();
    return mapped;
}

}  // namespace

uint8_t ModPeriodToNote(uint16_t period, bool soundtracker) {
    if (period == 0) return 0;
    size_t first = soundtracker ? kSoundtrackerFirstNote : 0;
    size_t end = soundtracker ? first + kSoundtrackerNotes : std::size(kPeriods);
    // A period above the first entry searched gives the lowest note there: 37 for a Soundtracker,
    // 1 otherwise. One below the last entry gives 0, no note.
    if (soundtracker && period > kPeriods[first]) return uint8_t(first + 1);
    // The periods fall from note to note: the note is the first at or below `period`.
    const uint16_t* at = std::lower_bound(kPeriods + first, kPeriods + end, period, std::greater<>());
    return at == kPeriods + end ? 0 : uint8_t(at - kPeriods + 1);
}

MappedSong MapModSong(std::span<const uint8_t> bytes, bool trackerRules) {
    // Reading and mapping both run inside the wrapper, because ReadModFile throws FormatError and
    // this function must not throw.
    return MapRefusingFaults([&] { return MapMod(ReadModFile(bytes), trackerRules); });
}

}  // namespace vuq
