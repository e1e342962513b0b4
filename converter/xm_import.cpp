#include "converter/xm_import.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "module/byte_cursor.h"
#include "converter/song_import.h"
#include "converter/xm_file.h"
#include "module/image_format.h"

namespace vuq {
namespace {

// Period limits. The tracker keeps every slid period within 1..31999 of its
// own units, in both modes. Our Amiga periods are four times the tracker's
// (C-4: 6848 = 4 x 1712). Our linear periods count 1/256 semitone from C-4,
// the tracker's 1/64 semitone from a C-4 of 4608, so ours = 4 x (P - 4608).
// In linear mode the top is held to 32767, where the pitch conversion would
// wrap (everything above 20224 is already silent); -18428 lies well above
// -25803, the lowest period whose step fits 16 bits.
constexpr int32_t kXmLowestPeriod = 1;
constexpr int32_t kXmHighestPeriod = 31999;
constexpr int32_t kXmLinearC4 = 4608;
constexpr int32_t kLinearPeriodCeiling = 32767;
constexpr int32_t kLinearPeriodFloor = -25803;

constexpr uint32_t kMissingPatternRows = 64;
constexpr uint32_t kMaxPatternRows = 256;
constexpr uint8_t kSilentNote = 255;  // noteSample entry beyond every sample count
constexpr uint8_t kEffectE = 0x0E;
constexpr uint8_t kFirstExtendedCode = 0x24;  // Exy becomes 0x24 + x
constexpr uint8_t kLastXmEffect = 0x23;
constexpr uint8_t kTonePorta = 0x03;
constexpr uint8_t kSetVolume = 0x0C;
constexpr uint8_t kFinePortaUp = 0x25;
constexpr uint8_t kFinePortaDown = 0x26;
constexpr int kLowestSteadyNote = 12;  // C-1, counting from C-0
// An effect code without action: an entry carrying it closes the channel's
// volume-column command, which the tracker applies to its own row only.
constexpr uint8_t kVolumeCommandReset = 0x24;

// Where a cell stands: the first order that plays its pattern (or, for a
// pattern no order plays, the pattern), its row and its channel.
struct Place {
    int order = -1;
    size_t pattern = 0;
    uint32_t row = 0;
    uint32_t channel = 0;

    std::string Text() const {
        std::string where = order >= 0 ? "order " + std::to_string(order) : "pattern " + std::to_string(pattern);
        return where + ", row " + std::to_string(row) + ", channel " + std::to_string(channel + 1);
    }
};

class Warnings {
public:
    void Add(const std::string& kind, const std::string& text) {
        if (seen_.insert(kind).second) list_.push_back(text);
    }
    void Add(const std::string& kind, const std::string& text, const Place& place) {
        if (seen_.insert(kind).second) list_.push_back(text + " (first at " + place.Text() + ")");
    }
    std::vector<std::string> Take() { return std::move(list_); }

private:
    std::set<std::string> seen_;
    std::vector<std::string> list_;
};

char EffectLetter(uint8_t type) { return char(type < 10 ? '0' + type : 'A' + (type - 10)); }

// The tracker's letters that it leaves without action; our codes for them
// are no-ops too, except S and W, which set the sync value and stay.
bool IsUnusedLetter(uint8_t type) {
    switch (type) {
        case 0x12: case 0x13: case 0x16: case 0x17: case 0x18:
        case 0x1A: case 0x1E: case 0x1F: case 0x22: case 0x23:
            return true;
        default:
            return false;
    }
}

// The finetune that the cell's note and instrument start, in 1/128
// semitone; false when the cell does not fix a sample.
bool CellFinetune(const XmFile& xm, const XmCell& in, int& finetune) {
    if (in.note == 0 || in.note > 96 || in.instrument == 0 || in.instrument > xm.instruments.size()) return false;
    const XmInstrument& instrument = xm.instruments[in.instrument - 1];
    const uint8_t s = instrument.noteSample[in.note - 1];
    if (s >= instrument.samples.size()) return false;
    finetune = instrument.samples[s].finetune;
    return true;
}

// E5x sets the tracker's finetune x * 16 - 128 for the cell's note: in linear
// mode a fine portamento by the difference, where it is whole sixteenths of
// a semitone, gives the same pitch.
bool MapFinetune(const XmFile& xm, const XmCell& in, uint8_t x, CellDesc& cell, Warnings& warnings,
                 const Place& place) {
    int finetune = 0;
    const int difference = CellFinetune(xm, in, finetune) ? x * 16 - 128 - finetune : 1;
    if ((xm.flags & 1) == 0 || difference % 8 != 0) {
        warnings.Add("E5x",
                     "dropped E5x (set finetune) where no fine portamento gives its pitch: Amiga frequencies, a cell "
                     "without note and instrument, or a step finer than 1/16 semitone",
                     place);
        return false;
    }
    if (difference == 0) return false;
    cell.effect = difference > 0 ? kFinePortaUp : kFinePortaDown;
    cell.parameter = uint8_t(std::abs(difference) / 8);
    return true;
}

// The effect column of one cell; false when the command is dropped.
bool MapEffect(const XmFile& xm, const XmCell& in, CellDesc& cell, Warnings& warnings, const Place& place) {
    const uint8_t type = in.effect, parameter = in.parameter;
    uint8_t x = parameter >> 4, y = parameter & 0x0F;
    if (type > kLastXmEffect) {
        char kind[32];
        std::snprintf(kind, sizeof kind, "effect type 0x%02X", type);
        warnings.Add(kind, std::string("dropped ") + kind + ": not a command of XM songs", place);
        return false;
    }
    if (IsUnusedLetter(type)) {
        std::string kind = std::string("effect ") + EffectLetter(type);
        warnings.Add(kind, "dropped " + kind + ": not a command of XM songs", place);
        return false;
    }
    if (type == kEffectE && x == 0) {
        warnings.Add("E0x", "dropped E0x (Amiga filter): it does nothing in XM songs", place);
        return false;
    }
    if (type == kEffectE && x == 5) return MapFinetune(xm, in, y, cell, warnings, place);
    if (type == 0x0F && parameter == 0) {
        warnings.Add("F00", "dropped F00 (stop the song): the player does not stop songs", place);
        return false;
    }
    if (type == 0x21 && x != 1 && x != 2) {
        warnings.Add("Xxy", "dropped X commands other than X1y and X2y: they do nothing in XM songs", place);
        return false;
    }
    // The tracker cuts at once with EC0, on the row tick: a volume of 0.
    if (type == kEffectE && x == 0xC && y == 0) {
        cell.effect = kSetVolume;
        cell.parameter = 0;
        return true;
    }
    // Beside a column portamento the tracker keeps only the column's speed.
    if (type == kTonePorta && in.volume >= 0xF0) {
        cell.effect = type;
        cell.parameter = 0;
        return true;
    }
    if (type == kEffectE) {
        cell.effect = uint8_t(kFirstExtendedCode + x);
        cell.parameter = y;
    } else {
        cell.effect = type;
        cell.parameter = parameter;
    }
    return true;
}

uint8_t MapVolumeByte(uint8_t volume) {
    if (volume < 0x10) return 0;  // no command
    // The tracker's slide left by 0 sets the panning to 0.
    if (volume == 0xD0) return 0xC0;
    return volume;
}

// Volume-column commands that act on later ticks as well: slides, vibrato,
// tone portamento.
bool VolumeCommandTicks(uint8_t volume) {
    switch (volume >> 4) {
        case 0x6: case 0x7: case 0xB: case 0xD: case 0xE: case 0xF:
            return true;
        default:
            return false;
    }
}

bool IsJump(const XmCell& cell) { return cell.effect == 0x0B || cell.effect == 0x0D; }

// Channels whose volume-column command may still be running when a pattern
// starts: those with a ticking command on a row that can lead to another pattern.
std::vector<bool> ChannelsEnteringPatterns(const XmFile& xm) {
    std::vector<bool> channels(xm.channelCount, false);
    for (const XmPattern& pattern : xm.patterns) {
        for (uint32_t r = 0; r < pattern.rowCount; ++r) {
            const XmCell* row = &pattern.cells[size_t(r) * xm.channelCount];
            bool leaves = r + 1 == pattern.rowCount ||
                          std::any_of(row, row + xm.channelCount, [](const XmCell& c) { return IsJump(c); });
            if (!leaves) continue;
            for (uint32_t c = 0; c < xm.channelCount; ++c)
                if (VolumeCommandTicks(MapVolumeByte(row[c].volume))) channels[c] = true;
        }
    }
    return channels;
}

// Rows that the song can enter other than from the row before: the targets
// of pattern breaks (in whichever pattern follows) and, in a pattern with a
// loop, its start rows (an E60 row, row 0, and the row after a loop's end,
// where the written rules move the start once a loop is done).
struct EntryRows {
    std::vector<bool> channelTicks;  // the channel has a ticking column command somewhere
    std::vector<bool> breakTargets;  // by row number, in every pattern
};

EntryRows FindEntryRows(const XmFile& xm) {
    EntryRows entries{std::vector<bool>(xm.channelCount, false), std::vector<bool>(kMaxPatternRows, false)};
    for (const XmPattern& pattern : xm.patterns) {
        for (size_t i = 0; i < pattern.cells.size(); ++i) {
            const XmCell& cell = pattern.cells[i];
            if (VolumeCommandTicks(MapVolumeByte(cell.volume))) entries.channelTicks[i % xm.channelCount] = true;
            if (cell.effect == 0x0D) {
                const uint32_t row = 10u * (cell.parameter >> 4) + (cell.parameter & 0x0F);
                if (row < kMaxPatternRows) entries.breakTargets[row] = true;
            }
        }
    }
    return entries;
}

std::vector<bool> LoopStarts(const XmFile& xm, const XmPattern& pattern) {
    std::vector<bool> starts(pattern.rowCount + 1, false);
    for (size_t i = 0; i < pattern.cells.size(); ++i) {
        const XmCell& cell = pattern.cells[i];
        if (cell.effect != kEffectE || (cell.parameter >> 4) != 6) continue;
        const size_t row = i / xm.channelCount;
        if ((cell.parameter & 0x0F) == 0) {
            starts[row] = true;
        } else {
            starts[0] = true;
            starts[row + 1] = true;
        }
    }
    return starts;
}

// Below C-1 (after the sample's relative note) one unit of the voice's step
// is more than a semitone, so such notes come out flat under either rules.
// A pattern that no order plays is never heard.
void WarnOfLowNotes(const XmFile& xm, uint8_t note, uint8_t instrumentNumber, Warnings& warnings, const Place& place) {
    if (place.order < 0 || note == 0 || note > 96 || instrumentNumber == 0 ||
        instrumentNumber > xm.instruments.size())
        return;
    const XmInstrument& instrument = xm.instruments[instrumentNumber - 1];
    const uint8_t s = instrument.noteSample[note - 1];
    if (s >= instrument.samples.size()) return;
    if (note - 1 + std::clamp<int>(instrument.samples[s].relativeNote, -48, 71) < kLowestSteadyNote)
        warnings.Add("low notes",
                     "notes below C-1 play up to 3 semitones flat: the player's pitch steps are too coarse there",
                     place);
}

// Under the tracker's rules the player itself ends a column command with its
// row, so no reset entries are written.
PatternDesc MapPattern(const XmFile& xm, const XmPattern& pattern, const std::vector<bool>& entering,
                       const EntryRows& entries, Warnings& warnings, Place place, bool trackerRules) {
    PatternDesc out;
    const std::vector<bool> loopStarts = LoopStarts(xm, pattern);
    out.rows.resize(pattern.rowCount);
    std::vector<bool> ticking = entering;
    std::vector<uint8_t> instruments(xm.channelCount, 0);  // the last instrument named in the pattern
    for (uint32_t r = 0; r < pattern.rowCount; ++r) {
        auto& row = out.rows[r];
        row.resize(xm.channelCount);
        for (uint32_t c = 0; c < xm.channelCount; ++c) {
            const XmCell& in = pattern.cells[size_t(r) * xm.channelCount + c];
            CellDesc& cell = row[c];
            cell.note = in.note;
            cell.instrument = in.instrument;
            cell.volume = MapVolumeByte(in.volume);
            place.row = r;
            place.channel = c;
            if (in.effect != 0 || in.parameter != 0) MapEffect(xm, in, cell, warnings, place);
            if (in.instrument != 0) instruments[c] = in.instrument;
            WarnOfLowNotes(xm, in.note, instruments[c], warnings, place);
            bool empty = cell.note == 0 && cell.instrument == 0 && cell.volume == 0 && cell.effect == 0 &&
                         cell.parameter == 0;
            const bool entered = entries.breakTargets[r] || loopStarts[r];
            if (empty && !trackerRules && (ticking[c] || (entered && entries.channelTicks[c])))
                cell.effect = kVolumeCommandReset;
            ticking[c] = VolumeCommandTicks(cell.volume);
        }
    }
    return out;
}

PatternDesc EmptyPattern(uint32_t rows) {
    PatternDesc out;
    out.rows.resize(rows);
    return out;
}

// Envelope points become segment lengths. Where the tracker would stall (a
// point that does not lie after the one before it: its tick counter would
// have to wrap first) the envelope ends and holds. A loop ending on the last
// point jumps there in the tracker; here the jump needs a point after the
// loop end, so one is added, and the loop end's segment lasts two ticks, as
// a one-tick segment would be passed without the jump.
//
// Under the tracker's rules the player jumps on arriving at the loop end, so
// the envelope is written as the file has it: every point, the loop's end
// point itself, and a sustain point after the loop, which a set envelope
// position can reach.
EnvelopeDesc MapEnvelope(const XmEnvelope& xm, uint16_t highestValue, bool& loopLost, bool trackerRules) {
    EnvelopeDesc out;
    size_t count = std::min<size_t>(xm.pointCount, kEnvelopePoints);
    // The tracker's rules keep a switched-off envelope's points, sustain and
    // loop: the tracker still reads them (a key off, `Lxx`).
    if (count == 0 || !(trackerRules || (xm.flags & kXmEnvelopeOn))) return out;
    out.switchedOff = !(xm.flags & kXmEnvelopeOn);

    size_t last = count - 1;
    for (size_t i = 0; i < last; ++i) {
        if (xm.points[i + 1].x <= xm.points[i].x) {
            last = i;
            break;
        }
    }
    bool loop = (xm.flags & kXmEnvelopeLoop) && xm.loopStart < xm.loopEnd && xm.loopEnd <= last;
    bool sustain = (xm.flags & kXmEnvelopeSustain) && xm.sustainPoint <= last;
    auto value = [&](size_t i) { return std::min(xm.points[i].y, highestValue); };
    if (trackerRules) {
        for (size_t i = 0; i <= last; ++i) {
            uint16_t ticks = i < last ? uint16_t(xm.points[i + 1].x - xm.points[i].x) : 0;
            out.points.push_back({ticks, value(i)});
        }
        if (loop) {
            out.loopStart = xm.loopStart;
            out.loopEnd = xm.loopEnd;
        }
        if (out.points.size() == 1) out.points = {{1, out.points[0].value}, {0, out.points[0].value}};
        if (sustain) out.sustainPoint = xm.sustainPoint;
        return out;
    }
    if (loop && size_t(xm.loopEnd) + 1 >= kEnvelopePoints) {
        loop = false;
        loopLost = true;
    }
    if (loop) {
        last = xm.loopEnd + 1;
        // The envelope never gets past the loop end, so a sustain point beyond it
        // never holds; one on the loop end would stop the loop while the key is held,
        // where the tracker goes on looping.
        if (sustain && xm.sustainPoint >= xm.loopEnd) sustain = false;
    }

    for (size_t i = 0; i <= last; ++i) {
        uint16_t ticks = i < last ? uint16_t(xm.points[i + 1].x - xm.points[i].x) : 0;
        out.points.push_back({ticks, value(i)});
    }
    if (loop) {
        out.points[xm.loopEnd].ticks = 2;
        out.points[last] = {0, value(xm.loopEnd)};
        out.loopStart = xm.loopStart;
        out.loopEnd = xm.loopEnd;
    }
    // A single point still counts as an envelope, so that a key off fades
    // instead of cutting.
    if (out.points.size() == 1) out.points = {{1, out.points[0].value}, {0, out.points[0].value}};
    if (sustain) out.sustainPoint = xm.sustainPoint;
    return out;
}

SampleDesc MapSample(const XmSample& xm, bool trackerRules) {
    SampleDesc out;
    out.values = xm.values;
    out.is16Bit = xm.Is16Bit();
    uint32_t length = uint32_t(xm.values.size());
    uint32_t loopStart = std::min(xm.loopStart, length);
    uint32_t loopLength = std::min(xm.loopLength, length - loopStart);
    uint8_t loopType = xm.type & 3;
    if (loopType != 0 && loopLength > 0) {
        out.loop = loopType == 1 ? LoopKind::Forward : LoopKind::PingPong;
        out.loopStart = loopStart;
        out.loopEnd = loopStart + loopLength;
    }
    out.defaultVolume = std::min<uint8_t>(xm.volume, 64);
    out.defaultPanning = xm.panning;
    // The tracker holds relative notes within -48..71; finetune counts 1/128
    // semitone, of which the tracker plays whole sixteenths of a semitone
    // (rounded down).
    int relativeNote = std::clamp<int>(xm.relativeNote, -48, 71);
    const int finetune = trackerRules ? (xm.finetune >> 3) * 8 : xm.finetune;
    out.relativePitch = int16_t(relativeNote * 256 + finetune * 2);
    return out;
}

// The tracker numbers its vibrato shapes sine, square, ramp down, ramp up;
// "ramp down" raises the period, which is our falling ramp (a positive table
// value lowers the period).
uint8_t MapVibratoWaveform(uint8_t type) {
    static constexpr uint8_t kTable[4] = {0, 2, 3, 1};
    return type < 4 ? kTable[type] : 0;
}

InstrumentDesc MapInstrument(const XmInstrument& xm, size_t number, Warnings& warnings, bool trackerRules) {
    InstrumentDesc out;
    // Only samples that the note map names can sound; the others are left out.
    std::vector<uint8_t> kept(xm.samples.size(), kSilentNote);
    for (uint8_t s : xm.noteSample) {
        if (s < xm.samples.size() && kept[s] == kSilentNote) {
            kept[s] = uint8_t(out.samples.size());
            out.samples.push_back(MapSample(xm.samples[s], trackerRules));
        }
    }
    if (xm.samples.empty()) return out;
    for (size_t n = 0; n < out.noteSample.size(); ++n)
        out.noteSample[n] = xm.noteSample[n] < xm.samples.size() ? kept[xm.noteSample[n]] : kSilentNote;
    out.fadeout = xm.fadeout;
    out.autoVibratoWaveform = MapVibratoWaveform(xm.vibratoType);
    out.autoVibratoSweep = std::min<uint8_t>(xm.vibratoSweep, 127);
    out.autoVibratoDepth = std::min<uint8_t>(xm.vibratoDepth, 15);
    out.autoVibratoRate = std::min<uint8_t>(xm.vibratoRate, 63);
    bool loopLost = false;
    out.volumeEnvelope = MapEnvelope(xm.volumeEnvelope, 64, loopLost, trackerRules);
    // The written rules hold the panning envelope below 64; the tracker's
    // take its full range.
    out.panningEnvelope = MapEnvelope(xm.panningEnvelope, trackerRules ? 64 : 63, loopLost, trackerRules);
    if (loopLost)
        warnings.Add("loop on point 12",
                     "instrument " + std::to_string(number) +
                         ": an envelope loop ending on point 12 plays as a hold on that point");
    return out;
}

// The tracker's own limits in our units. The written rules keep linear
// periods within what their step reaches; the tracker's rules go to the
// tracker's lowest period, beyond which its arithmetic wraps the pitch.
void MapPeriodLimits(bool linear, bool trackerRules, SongDesc& song) {
    if (linear) {
        song.minPeriod = std::max(4 * (kXmLowestPeriod - kXmLinearC4), kLinearPeriodFloor);
        song.maxPeriod = 4 * (kXmHighestPeriod - kXmLinearC4);
        if (!trackerRules) song.maxPeriod = std::min(song.maxPeriod, kLinearPeriodCeiling);
    } else {
        song.minPeriod = 4 * kXmLowestPeriod;
        song.maxPeriod = 4 * kXmHighestPeriod;
    }
}

std::vector<uint8_t> MapOrders(const XmFile& xm) {
    std::vector<uint8_t> orders = xm.orders;
    // Padding entries of 0xFF are not part of the song unless pattern 255 exists.
    if (xm.patterns.size() <= 0xFF)
        while (!orders.empty() && orders.back() == 0xFF) orders.pop_back();
    if (orders.size() > kMaxOrders) orders.resize(kMaxOrders);
    // A song without orders plays pattern 0 once, as in the tracker.
    if (orders.empty()) orders.push_back(0);
    return orders;
}

// The first order that plays each pattern, -1 for none.
std::vector<int> FirstOrders(const std::vector<uint8_t>& orders, size_t patternCount) {
    std::vector<int> first(patternCount, -1);
    for (size_t o = orders.size(); o-- > 0;)
        if (orders[o] < patternCount) first[orders[o]] = int(o);
    return first;
}

SongDesc MapSong(const XmFile& xm, Warnings& warnings, const XmOptions& options) {
    SongDesc song;
    song.trackerRules = options.trackerRules;
    song.orders = MapOrders(xm);
    song.restartOrder = xm.restartPosition < song.orders.size() ? xm.restartPosition : 0;
    song.channelCount = xm.channelCount;
    song.initialSpeed = uint8_t(std::clamp<uint16_t>(xm.speed, 1, 31));
    song.initialTempo = uint8_t(std::clamp<uint16_t>(xm.bpm, 32, 255));
    song.linearPeriods = (xm.flags & 1) != 0;
    song.keepPanning = false;
    song.deltaCoded = true;
    MapPeriodLimits(song.linearPeriods, options.trackerRules, song);

    // Patterns that orders name but the file lacks play as 64 empty rows.
    size_t patternCount = std::max<size_t>(xm.patterns.size(), *std::max_element(song.orders.begin(), song.orders.end()) + 1u);
    std::vector<bool> entering = ChannelsEnteringPatterns(xm);
    const EntryRows entries = FindEntryRows(xm);
    const std::vector<int> firstOrders = FirstOrders(song.orders, xm.patterns.size());
    // Patterns are mapped in the order the song plays them first, so that
    // each warning names the first place the musician will hear.
    std::vector<size_t> byFirstOrder(xm.patterns.size());
    for (size_t p = 0; p < byFirstOrder.size(); ++p) byFirstOrder[p] = p;
    std::stable_sort(byFirstOrder.begin(), byFirstOrder.end(), [&](size_t a, size_t b) {
        return unsigned(firstOrders[a]) < unsigned(firstOrders[b]);
    });
    song.patterns.resize(patternCount);
    for (size_t p : byFirstOrder) {
        Place place;
        place.order = firstOrders[p];
        place.pattern = p;
        song.patterns[p] = MapPattern(xm, xm.patterns[p], entering, entries, warnings, place, options.trackerRules);
    }
    for (size_t p = xm.patterns.size(); p < patternCount; ++p) song.patterns[p] = EmptyPattern(kMissingPatternRows);

    // Cells may name instruments that the file does not hold; they exist, empty,
    // in the tracker, so they are written as instruments without samples.
    size_t instrumentCount = std::min<size_t>(xm.instruments.size(), kMaxInstruments);
    for (const XmPattern& pattern : xm.patterns)
        for (const XmCell& cell : pattern.cells) instrumentCount = std::max<size_t>(instrumentCount, cell.instrument);
    size_t sampleTotal = 0;
    for (size_t i = 0; i < instrumentCount; ++i) {
        song.instruments.push_back(i < xm.instruments.size()
                                       ? MapInstrument(xm.instruments[i], i + 1, warnings, options.trackerRules)
                                       : InstrumentDesc{});
        sampleTotal += song.instruments.back().samples.size();
    }
    if (xm.instrumentsCut > 0)
        warnings.Add("cut", "the file ends inside instrument " +
                                std::to_string(xm.instruments.size() - xm.instrumentsCut + 1) + "; it and the " +
                                std::to_string(xm.instrumentsCut - 1) + " after it are left empty");
    if (xm.instruments.size() > kMaxInstruments)
        warnings.Add("instruments", "instruments above 128 are left out: the tracker plays 128 at most");
    if (sampleTotal > kMaxSampleOffsets)
        throw FormatError("the song plays " + std::to_string(sampleTotal) + " samples; 2048 at most fit an image");
    return song;
}

}  // namespace

bool IsXmFile(std::span<const uint8_t> bytes) {
    return bytes.size() >= kXmIdLength && std::memcmp(bytes.data(), kXmIdText, kXmIdLength) == 0;
}

XmSong XmToSong(std::span<const uint8_t> bytes, const XmOptions& options) {
    XmSong result;
    try {
        Warnings warnings;
        XmFile xm = ReadXmFile(bytes);
        result.song = MapSong(xm, warnings, options);
        result.warnings = warnings.Take();
    } catch (const FormatError& e) {
        result = XmSong{};
        result.error = e.what();
    } catch (const std::bad_alloc&) {
        result = XmSong{};
        result.error = "out of memory";
    }
    return result;
}

XmImport ConvertXm(std::span<const uint8_t> bytes, const XmOptions& options) {
    XmSong xm = XmToSong(bytes, options);
    SongImport written = WriteCheckedImage({std::move(xm.song), {}, std::move(xm.error), std::move(xm.warnings)});
    return {std::move(written.image), std::move(written.error), std::move(written.warnings)};
}

}  // namespace vuq
