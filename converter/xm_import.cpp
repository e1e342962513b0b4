#include "converter/xm_import.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "module/byte_cursor.h"
#include "converter/xm_file.h"
#include "module/image_format.h"
#include "module/validator.h"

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
constexpr uint8_t kSilentNote = 255;  // noteSample entry beyond every sample count
constexpr uint8_t kEffectE = 0x0E;
constexpr uint8_t kFirstExtendedCode = 0x24;  // Exy becomes 0x24 + x
constexpr uint8_t kLastXmEffect = 0x23;
// An effect code without action: an entry carrying it closes the channel's
// volume-column command, which the tracker applies to its own row only.
constexpr uint8_t kVolumeCommandReset = 0x24;

class Warnings {
public:
    void Add(const std::string& kind, const std::string& text) {
        if (seen_.insert(kind).second) list_.push_back(text);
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

// The effect column of one cell; false when the command is dropped.
bool MapEffect(uint8_t type, uint8_t parameter, CellDesc& cell, Warnings& warnings) {
    uint8_t x = parameter >> 4, y = parameter & 0x0F;
    if (type > kLastXmEffect) {
        char kind[32];
        std::snprintf(kind, sizeof kind, "effect type 0x%02X", type);
        warnings.Add(kind, std::string("dropped ") + kind + ": not a command of XM songs");
        return false;
    }
    if (IsUnusedLetter(type)) {
        std::string kind = std::string("effect ") + EffectLetter(type);
        warnings.Add(kind, "dropped " + kind + ": not a command of XM songs");
        return false;
    }
    if (type == kEffectE && x == 0) {
        warnings.Add("E0x", "dropped E0x (Amiga filter): it does nothing in XM songs");
        return false;
    }
    if (type == kEffectE && x == 5) {
        warnings.Add("E5x", "dropped E5x (set finetune): the player has no such command");
        return false;
    }
    if (type == 0x0F && parameter == 0) {
        warnings.Add("F00", "dropped F00 (stop the song): the player does not stop songs");
        return false;
    }
    if (type == 0x21 && x != 1 && x != 2) {
        warnings.Add("Xxy", "dropped X commands other than X1y and X2y: they do nothing in XM songs");
        return false;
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

PatternDesc MapPattern(const XmFile& xm, const XmPattern& pattern, const std::vector<bool>& entering,
                       Warnings& warnings) {
    PatternDesc out;
    out.rows.resize(pattern.rowCount);
    std::vector<bool> ticking = entering;
    for (uint32_t r = 0; r < pattern.rowCount; ++r) {
        auto& row = out.rows[r];
        row.resize(xm.channelCount);
        for (uint32_t c = 0; c < xm.channelCount; ++c) {
            const XmCell& in = pattern.cells[size_t(r) * xm.channelCount + c];
            CellDesc& cell = row[c];
            cell.note = in.note;
            cell.instrument = in.instrument;
            cell.volume = MapVolumeByte(in.volume);
            if (in.effect != 0 || in.parameter != 0) MapEffect(in.effect, in.parameter, cell, warnings);
            bool empty = cell.note == 0 && cell.instrument == 0 && cell.volume == 0 && cell.effect == 0 &&
                         cell.parameter == 0;
            if (empty && ticking[c]) cell.effect = kVolumeCommandReset;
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
EnvelopeDesc MapEnvelope(const XmEnvelope& xm, uint16_t highestValue, bool& loopLost) {
    EnvelopeDesc out;
    size_t count = std::min<size_t>(xm.pointCount, kEnvelopePoints);
    if (!(xm.flags & kXmEnvelopeOn) || count == 0) return out;

    size_t last = count - 1;
    for (size_t i = 0; i < last; ++i) {
        if (xm.points[i + 1].x <= xm.points[i].x) {
            last = i;
            break;
        }
    }
    bool loop = (xm.flags & kXmEnvelopeLoop) && xm.loopStart < xm.loopEnd && xm.loopEnd <= last;
    bool sustain = (xm.flags & kXmEnvelopeSustain) && xm.sustainPoint <= last;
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

    auto value = [&](size_t i) { return std::min(xm.points[i].y, highestValue); };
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

SampleDesc MapSample(const XmSample& xm) {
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
    // The tracker holds relative notes within -48..71; finetune counts 1/128 semitone.
    int relativeNote = std::clamp<int>(xm.relativeNote, -48, 71);
    out.relativePitch = int16_t(relativeNote * 256 + xm.finetune * 2);
    return out;
}

// The tracker numbers its vibrato shapes sine, square, ramp down, ramp up;
// "ramp down" raises the period, which is our falling ramp (a positive table
// value lowers the period).
uint8_t MapVibratoWaveform(uint8_t type) {
    static constexpr uint8_t kTable[4] = {0, 2, 3, 1};
    return type < 4 ? kTable[type] : 0;
}

InstrumentDesc MapInstrument(const XmInstrument& xm, size_t number, Warnings& warnings) {
    InstrumentDesc out;
    // Only samples that the note map names can sound; the others are left out.
    std::vector<uint8_t> kept(xm.samples.size(), kSilentNote);
    for (uint8_t s : xm.noteSample) {
        if (s < xm.samples.size() && kept[s] == kSilentNote) {
            kept[s] = uint8_t(out.samples.size());
            out.samples.push_back(MapSample(xm.samples[s]));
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
    out.volumeEnvelope = MapEnvelope(xm.volumeEnvelope, 64, loopLost);
    out.panningEnvelope = MapEnvelope(xm.panningEnvelope, 63, loopLost);
    if (loopLost)
        warnings.Add("loop on point 12",
                     "instrument " + std::to_string(number) +
                         ": an envelope loop ending on point 12 plays as a hold on that point");
    return out;
}

void MapPeriodLimits(bool linear, SongDesc& song) {
    if (linear) {
        song.minPeriod = std::max(4 * (kXmLowestPeriod - kXmLinearC4), kLinearPeriodFloor);
        song.maxPeriod = std::min(4 * (kXmHighestPeriod - kXmLinearC4), kLinearPeriodCeiling);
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

SongDesc MapSong(const XmFile& xm, Warnings& warnings) {
    SongDesc song;
    song.orders = MapOrders(xm);
    song.restartOrder = xm.restartPosition < song.orders.size() ? xm.restartPosition : 0;
    song.channelCount = xm.channelCount;
    song.initialSpeed = uint8_t(std::clamp<uint16_t>(xm.speed, 1, 31));
    song.initialTempo = uint8_t(std::clamp<uint16_t>(xm.bpm, 32, 255));
    song.linearPeriods = (xm.flags & 1) != 0;
    song.keepPanning = false;
    song.deltaCoded = true;
    MapPeriodLimits(song.linearPeriods, song);

    // Patterns that orders name but the file lacks play as 64 empty rows.
    size_t patternCount = std::max<size_t>(xm.patterns.size(), *std::max_element(song.orders.begin(), song.orders.end()) + 1u);
    std::vector<bool> entering = ChannelsEnteringPatterns(xm);
    for (size_t p = 0; p < patternCount; ++p)
        song.patterns.push_back(p < xm.patterns.size() ? MapPattern(xm, xm.patterns[p], entering, warnings)
                                                       : EmptyPattern(kMissingPatternRows));

    // Cells may name instruments that the file does not hold; they exist, empty,
    // in the tracker, so they are written as instruments without samples.
    size_t instrumentCount = std::min<size_t>(xm.instruments.size(), kMaxInstruments);
    for (const XmPattern& pattern : xm.patterns)
        for (const XmCell& cell : pattern.cells) instrumentCount = std::max<size_t>(instrumentCount, cell.instrument);
    size_t sampleTotal = 0;
    for (size_t i = 0; i < instrumentCount; ++i) {
        song.instruments.push_back(i < xm.instruments.size() ? MapInstrument(xm.instruments[i], i + 1, warnings)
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

XmSong XmToSong(std::span<const uint8_t> bytes) {
    XmSong result;
    try {
        Warnings warnings;
        XmFile xm = ReadXmFile(bytes);
        result.song = MapSong(xm, warnings);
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

XmImport ConvertXm(std::span<const uint8_t> bytes) {
    XmImport result;
    XmSong mapped = XmToSong(bytes);
    if (!mapped.error.empty()) {
        result.error = std::move(mapped.error);
        return result;
    }
    try {
        result.image = WriteModuleImage(mapped.song);
    } catch (const std::exception& e) {
        result.error = std::string("the image could not be written: ") + e.what();
        return result;
    }
    // The player trusts its image, so nothing leaves here unchecked.
    std::string fault = result.image.empty() ? "the writer produced nothing"
                                             : ValidateModule(result.image.data(), result.image.size());
    if (!fault.empty()) {
        result.image.clear();
        result.error = "the converted image fails its checks: " + fault;
        return result;
    }
    result.warnings = std::move(mapped.warnings);
    return result;
}

}  // namespace vuq
