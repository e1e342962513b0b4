/*
 * Holds the values of a module image to their limits and reports the first one outside them as
 * words, or as an empty string when all fit. Above, Outside and UnknownBits each word one
 * comparison, and First chains them so that a later check runs only while no fault has been found.
 * The Check functions combine these chains with loops over tables and arrays. No state is kept
 * between calls, and a fault is reported only through the returned string; the caller adds where
 * it lies and decides what follows.
 */
#include "module/image_limits.h"

#include "module/image_format.h"

namespace vuq {
namespace {

// Both bounds are inclusive. The value is a pointer to member, so one loop can read any of the
// listed fields of a HeaderValues.
struct Limit {
    const char* name;
    uint64_t HeaderValues::*value;
    uint64_t least;
    uint64_t most;
    uint64_t itMost;  // in IT images
};

// The rows' order is the order in which faults are reported. Rows that end at UINT8_MAX get their
// own wording for 0 in CheckHeaderValues.
constexpr Limit kLimits[] = {
    {"order count", &HeaderValues::orderCount, 1, kMaxOrders, kMaxOrders},
    {"channel count", &HeaderValues::channelCount, 1, kMaxChannels, kItChannels},
    {"instrument count", &HeaderValues::instrumentCount, 0, kMaxInstruments, kMaxInstruments},
    {"initial speed", &HeaderValues::initialSpeed, 1, UINT8_MAX, UINT8_MAX},  // ticks per row
    {"initial tempo", &HeaderValues::initialTempo, 1, UINT8_MAX, UINT8_MAX},  // beats per minute
};

// The signed 64-bit parameter takes negative values such as -32 as well as any uint32_t unchanged;
// uint64_t values are cast by the caller.
std::string Number(int64_t value) { return std::to_string(value); }

// Prints the low eight bits only: 27 gives 27 >> 4 = 1 and 27 & 15 = 11, so "0x1B". Higher bits
// would be dropped.
std::string Hex2(uint32_t value) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    return std::string("0x") + kDigits[(value >> 4) & 0xF] + kDigits[value & 0xF];
}

// "name value is above most", or nothing.
std::string Above(const char* name, int64_t value, int64_t most) {
    // The limit itself passes. There is no lower bound here, so a value that may be negative goes
    // through Outside instead.
    if (value <= most) return {};
    return std::string(name) + " " + Number(value) + " is above " + Number(most);
}
std::string Outside(const char* name, int64_t value, int64_t least, int64_t most) {
    if (value >= least && value <= most) return {};
    return std::string(name) + " " + Number(value) + " is outside " + Number(least) + " to " + Number(most);
}
// The words show the whole value, not just the bits at fault: with known bits 0x07, a value of
// 0x0A leaves 0x08 and is reported as 0x0A.
std::string UnknownBits(const char* name, uint32_t value, uint32_t known) {
    if ((value & ~known) == 0) return {};
    return std::string(name) + " " + Hex2(value) + " set unknown bits";
}

// The first fault of a list, each computed only until one is found.
template <typename... Checks>
std::string First(Checks&&... checks) {
    // The fold runs the checks from left to right, so a later one may rely on what an earlier one
    // has established.
    std::string fault;
    ((fault.empty() ? void(fault = checks()) : void()), ...);
    return fault;
}

// Node numbers of one loop: start <= end < count.
std::string CheckNodeLoop(const char* kind, uint32_t start, uint32_t end, uint32_t count) {
    // Once start is no higher than end, testing end alone against the count covers both. A loop of
    // one node passes: 0 to 0 fits a count of 1, which is also what a zeroed record holds.
    if (start > end) return std::string(kind) + " start " + Number(start) + " is above its end " + Number(end);
    if (end >= count)
        return std::string(kind) + " end " + Number(end) + " is not below the node count " + Number(count);
    return {};
}

// Values of a volume envelope count 0..64, the others -32..32.
std::string CheckItEnvelope(const ItEnvelopeRecord& envelope, const char* kind, bool volume, bool pitch) {
    const std::string where = std::string(kind) + " envelope: ";
    // The filter bit is known in a pitch envelope only; in the other two it is reported as an
    // unknown bit.
    const uint8_t known = kItEnvelopeOn | kItEnvelopeLoop | kItEnvelopeSustainLoop | kItEnvelopeCarry |
                          (pitch ? kItEnvelopeFilter : 0);
    const uint32_t count = envelope.nodeCount;
    // The count must be checked before the walk below, which reads that many entries of the fixed
    // node array. Both loops are held to the count even when their flags are off, so unused loop
    // numbers must fit too.
    std::string fault = First([&] { return UnknownBits("flags", envelope.flags, known); },
                              [&] { return Outside("node count", count, 1, kItEnvelopeNodes); },
                              [&] { return CheckNodeLoop("loop", envelope.loopStart, envelope.loopEnd, count); },
                              [&] { return CheckNodeLoop("sustain loop", envelope.sustainStart, envelope.sustainEnd, count); });
    if (!fault.empty()) return where + fault;
    // Together with the rising ticks demanded below, this makes node 0 the start of the envelope's
    // time.
    if (envelope.nodes[0].tick != 0)
        return where + "node 0 lies at tick " + Number(envelope.nodes[0].tick) + ", not at 0";
    for (uint32_t n = 0; n != count; ++n) {
        const ItEnvelopeNode& node = envelope.nodes[n];
        const uint32_t tick = node.tick;
        const std::string name = "node " + Number(n);
        // Ticks are positions and must rise strictly: 0, 10, 10 fails at node 2. Testing n first
        // keeps node 0 from looking at a node before it.
        if (n > 0 && tick <= envelope.nodes[n - 1].tick)
            return where + name + " at tick " + Number(tick) + " does not come after node " + Number(n - 1) +
                   " at tick " + Number(envelope.nodes[n - 1].tick);
        fault = First([&] { return Above("tick", tick, 9999); },
                      [&] { return volume ? Outside("value", node.value, 0, 64) : Outside("value", node.value, -32, 32); });
        if (!fault.empty()) return where + name + ": " + fault;
    }
    return {};
}

}  // namespace

// The table is checked first, so the comparisons between two values further down can count on at
// least one order.
std::string CheckHeaderValues(const HeaderValues& values) {
    for (const Limit& limit : kLimits) {
        const uint64_t value = values.*limit.value;
        // Only the channel count has a different upper limit in an IT image; the other rows repeat
        // the same one.
        const uint64_t most = values.itRules ? limit.itMost : limit.most;
        if (value >= limit.least && value <= most) continue;
        const std::string name = limit.name;
        // A byte's value can only fall short, and only to 0.
        if (most == UINT8_MAX && value == 0) return name + " is 0";
        // With a lower limit of 0 an unsigned value can only be too high, so the words name just
        // the upper one.
        if (limit.least == 0) return name + " " + Number(int64_t(value)) + " is above " + Number(int64_t(most));
        return name + " " + Number(int64_t(value)) + " is outside " + Number(int64_t(limit.least)) + " to " +
               Number(int64_t(most));
    }
    if (values.restartOrder >= values.orderCount)
        return "restart order " + Number(int64_t(values.restartOrder)) + " is not below the order count " +
               Number(int64_t(values.orderCount));
    // Equal periods pass; only a reversed range is a fault.
    if (values.minPeriod > values.maxPeriod)
        return "minimum period " + Number(values.minPeriod) + " is above the maximum period " +
               Number(values.maxPeriod);
    return {};
}

// Must accept exactly what CellValuesFit accepts. The writer asks that one first and calls this
// only for the words, so if the two drift apart a refusal could come out without a reason. Outside
// IT only the note has a limit here.
std::string CheckCellValues(bool itRules, uint8_t note, uint8_t volume, uint8_t effect) {
    if (!itRules) return Above("note", note, kNoteKeyOff);
    // Effect 0 stands for none and passes, although it lies below the first valid code.
    if (effect != 0 && (effect < kItFirstEffect || effect > kItCellResetFilters))
        return "effect " + Hex2(effect) + " is neither a letter A to Z nor a filter setting";
    return First([&] { return Above("note", note, kItCellNoteFade); }, [&] { return Above("volume byte", volume, 213); });
}

std::string CheckItSongValues(const ItSongRecord& song) {
    constexpr uint8_t kKnown =
        kItSongInstrumentMode | kItSongOldEffects | kItSongCompatibleGxx | kItSongStereo | kItSongWideFilter;
    std::string fault = First([&] { return UnknownBits("IT flags", song.itFlags, kKnown); },
                              [&] { return Above("global volume", song.globalVolume, 128); },
                              [&] { return Above("mix volume", song.mixVolume, 128); },
                              [&] { return Above("separation", song.separation, 128); },
                              [&] { return Above("voice count", song.voiceCount, kMaxBackgroundVoices); });
    if (!fault.empty()) return fault;
    // Every other seed passes.
    if (song.randomSeed == 0) return "the random seed is 0";
    // The index picks one hexadecimal digit for the name, so macro 10 is reported as SFA. The
    // digit string has 16 characters, which kItMacros must not exceed.
    for (uint32_t m = 0; m != kItMacros; ++m) {
        if (song.macroKinds[m] > kItMacroReset)
            return "macro SF" + std::string(1, "0123456789ABCDEF"[m]) + ": kind " + Number(song.macroKinds[m]) +
                   " is none of 0 to 3";
    }
    // The record does not say how many channels the song uses, so all kItChannels entries must be
    // valid, unused ones included.
    for (uint32_t c = 0; c != kItChannels; ++c) {
        const std::string where = "channel " + Number(c) + ": ";
        if (auto volume = Above("volume", song.channelVolume[c], 64); !volume.empty()) return where + volume;
        // The disabled mark shares the byte with the panning and is taken off first, so a disabled
        // channel still needs a valid panning. The number in the words is the one without the
        // mark.
        const uint32_t pan = song.channelPanning[c] & ~kItChannelDisabled;
        if (pan > 64 && pan != kItSurround)
            return where + "panning " + Number(pan) + " is neither 0 to 64 nor surround (100)";
    }
    return {};
}

std::string CheckItInstrumentValues(const ItInstrumentRecord& in) {
    const uint32_t sampleCount = in.sampleCount;
    for (uint32_t key = 0; key != kItKeys; ++key) {
        if (in.keyNote[key] > 119)
            return "key " + Number(key) + " plays note " + Number(in.keyNote[key]) + ", above 119";
        // Both 0 and the count itself pass: with two samples a key may hold 0, 1 or 2. The entries
        // are therefore not plain indices from 0.
        if (in.keySample[key] > sampleCount)
            return "key " + Number(key) + " plays sample " + Number(in.keySample[key]) + " of " + Number(sampleCount);
    }
    const uint8_t action = in.duplicateAction;
    const uint8_t panning = in.defaultPanning;
    // The two flags given to CheckItEnvelope choose the value range and whether the filter bit is
    // known: only the volume envelope uses 0 to 64, and only the pitch envelope may carry the
    // filter bit.
    return First(
        [&] { return Above("fadeout", in.fadeout, 1024); },
        [&] { return Above("new note action", in.newNoteAction, kNnaNoteFade); },
        [&] { return Above("duplicate check", in.duplicateCheck, kDuplicateInstrument); },
        [&]() -> std::string {
            // The accepted codes have a gap at 1, which a plain upper limit would let through.
            if (action == kNnaCut || action == kNnaNoteOff || action == kNnaNoteFade) return {};
            return "duplicate check action " + Number(action) + " is not cut (0), note off (2) or note fade (3)";
        },
        [&] { return Above("global volume", in.globalVolume, 128); },
        [&]() -> std::string {
            if (panning <= 64 || panning == kItNoPanning) return {};
            return "default panning " + Number(panning) + " is neither 0 to 64 nor none (255)";
        },
        [&] { return Above("random volume", in.randomVolume, 100); },
        [&] { return Above("random panning", in.randomPanning, 64); },
        [&] { return Outside("pitch-pan separation", in.pitchPanSeparation, -32, 32); },
        [&] { return Above("pitch-pan centre", in.pitchPanCenter, 119); },
        [&] { return CheckItEnvelope(in.volumeEnvelope, "volume", true, false); },
        [&] { return CheckItEnvelope(in.panningEnvelope, "panning", false, false); },
        [&] { return CheckItEnvelope(in.pitchEnvelope, "pitch", false, true); });
}

std::string CheckItSampleValues(const SampleRecord& sample, const ItSampleRecord& it) {
    constexpr uint8_t kKnown = kItSustainLoop | kItSustainPingPong | kItSamplePanning;
    const uint8_t flags = it.itSampleFlags;
    const bool sustain = (flags & kItSustainLoop) != 0;
    const bool looped = (sample.sampleFlags & (kSampleForwardLoop | kSamplePingPongLoop)) != 0;
    // loopEnd is the sample's full length only when it has no loop; otherwise it is just where the
    // loop ends.
    const uint32_t start = it.sustainStart, end = it.sustainEnd, length = sample.loopEnd;
    return First(
        [&] { return Above("default volume", sample.defaultVolume, 64); },
        [&] { return (flags & kItSamplePanning) ? Above("default panning", sample.defaultPanning, 64) : ""; },
        [&]() -> std::string {
            if (sample.relativePitch == 0) return {};
            return "relative pitch " + Number(sample.relativePitch) + " is not 0 (the C-5 speed gives the rate)";
        },
        [&] { return UnknownBits("IT flags", flags, kKnown); },
        [&]() -> std::string {
            // Without a sustain loop its start, end and sample index are not looked at, but the
            // ping-pong bit must be clear.
            if (!sustain) return (flags & kItSustainPingPong) ? "a ping-pong sustain loop without a sustain loop" : "";
            // The end is exclusive, so start 5 with end 5 would hold no value and is refused.
            if (start >= end)
                return "sustain loop start " + Number(start) + " is not below sustain loop end " + Number(end);
            // Without a loop the sample's values end at loopEnd; the sustain
            // loop lies inside them. With one the sustain copy holds its own.
            if (!looped && end > length)
                return "sustain loop end " + Number(end) + " lies past its " + Number(length) + " values";
            // The index selects an entry of the sample offset table, hence the highest allowed is
            // one below its size. For a looped sample the sustain end is not compared with a
            // length here: a loop end of 100 and a sustain end of 150 pass, and the writer
            // compares the latter with the full sample in PackItSample.
            return Above("sustain sample index", it.sustainSampleIndex, kMaxSampleOffsets - 1);
        },
        [&] { return Outside("C-5 speed", it.c5Speed, 1, 9999999); },
        [&] { return Above("global volume", it.globalVolume, 64); },
        [&] { return Above("vibrato speed", it.vibratoSpeed, 64); },
        [&] { return Above("vibrato depth", it.vibratoDepth, 64); },
        [&] { return Above("vibrato rate", it.vibratoRate, 64); },
        [&] { return Above("vibrato waveform", it.vibratoWaveform, 3); });
}

}  // namespace vuq
