// The built-in song's instruments: every sample is synthesised here, with
// integer arithmetic only, so that the image comes out byte for byte the same
// on every machine. Tuning constants are worked out once and written down.
#include <algorithm>
#include <array>
#include <cstdlib>

#include "songs/builtin/song_desc.h"

namespace vuq {
namespace {

// sin(2 pi phase / 2^32) in Q30, from the odd Taylor series up to u^9 on a
// quarter wave; the error stays within about 2e-6 of full scale.
int64_t Sine(uint32_t phase) {
    const uint32_t quadrant = phase >> 30;
    int64_t t = phase & 0x3FFFFFFF;                 // Q30, 0 .. 1 within the quadrant
    if (quadrant & 1) t = (int64_t(1) << 30) - t;  // falling quarters mirror the rising ones
    const int64_t u = (t * 1686629713) >> 30;       // t x pi/2, Q30
    const int64_t u2 = (u * u) >> 30;
    constexpr int64_t kOne = int64_t(1) << 30;
    int64_t s = kOne - u2 / 72;                     // Horner: 1 - u^2/(8x9) ...
    s = kOne - ((u2 * s) >> 30) / 42;
    s = kOne - ((u2 * s) >> 30) / 20;
    s = kOne - ((u2 * s) >> 30) / 6;
    s = (u * s) >> 30;
    return quadrant >= 2 ? -s : s;
}

constexpr uint32_t kQuarterTurn = 0x40000000;

struct Partial {
    uint32_t harmonic;
    int32_t amplitude;   // relative; the sign flips the partial
    uint32_t phase = 0;  // kQuarterTurn turns a sine into a cosine
};

// One cycle of `length` values (a power of two) of the sum of partials,
// scaled so that its largest magnitude is `peak`.
std::vector<int16_t> Additive(uint32_t length, const std::vector<Partial>& partials, int32_t peak) {
    std::vector<int64_t> sum(length);
    const uint32_t turnPerValue = uint32_t((uint64_t(1) << 32) / length);
    for (uint32_t i = 0; i < length; ++i)
        for (const Partial& p : partials)
            sum[i] += (p.amplitude * Sine(p.harmonic * i * turnPerValue + p.phase)) >> 16;
    int64_t largest = 1;
    for (int64_t v : sum) largest = std::max(largest, std::abs(v));
    std::vector<int16_t> values(length);
    for (uint32_t i = 0; i < length; ++i) {
        const int64_t scaled = sum[i] * peak;
        // round half away from zero, so that the wave stays symmetric
        values[i] = int16_t((scaled + (scaled < 0 ? -largest / 2 : largest / 2)) / largest);
    }
    return values;
}

// A 16-bit Galois LFSR (taps 16, 14, 13, 11), stepped a byte at a time so that
// successive values are independent.
struct NoiseSource {
    uint16_t state = 0xACE1;
    int32_t Next() {
        for (int bit = 0; bit < 8; ++bit) state = uint16_t((state >> 1) ^ (-(state & 1u) & 0xB400u));
        return int32_t(state >> 8) - 128;
    }
};

// Q16 exponential decay, one multiplication per value.
struct Decay {
    int64_t level = 65536;
    int64_t factor;  // Q16 multiplier per value
    int64_t Next() {
        const int64_t now = level;
        level = (level * factor) >> 16;
        return now;
    }
};

// A short linear fade over the last values of an unlooped sample, so that
// its end lands on silence.
void FadeTail(std::vector<int16_t>& values, size_t length) {
    const size_t n = values.size();
    for (size_t i = 0; i < length && i < n; ++i)
        values[n - 1 - i] = int16_t(values[n - 1 - i] * int32_t(i) / int32_t(length));
}

EnvelopeDesc Envelope(std::vector<EnvelopeDesc::Point> points, uint8_t sustain = 255,
                      uint8_t loopStart = 0, uint8_t loopEnd = 255) {
    EnvelopeDesc e;
    e.points = std::move(points);
    e.sustainPoint = sustain;
    e.loopStart = loopStart;
    e.loopEnd = loopEnd;
    return e;
}

struct SampleLayout {
    bool is16Bit;
    LoopKind loop;  // a loop runs over all the values
    uint8_t defaultVolume;
    uint8_t defaultPanning;
    int16_t relativePitch;
};

// An instrument whose every note plays its one sample.
InstrumentDesc OneSample(std::vector<int16_t> values, const SampleLayout& layout) {
    SampleDesc s;
    s.loopEnd = uint32_t(values.size());
    s.values = std::move(values);
    s.is16Bit = layout.is16Bit;
    s.loop = layout.loop;
    s.defaultVolume = layout.defaultVolume;
    s.defaultPanning = layout.defaultPanning;
    s.relativePitch = layout.relativePitch;
    InstrumentDesc instrument;
    instrument.samples.push_back(std::move(s));
    return instrument;
}

// Cycle lengths of the pitched samples. The pad's stored half-cycle plays
// back and forth (a ping-pong loop), so its full cycle is twice as long, and
// its chord root is the fourth harmonic of that cycle.
constexpr uint32_t kBassCycle = 512;
constexpr uint32_t kPadHalfCycle = 256;
constexpr uint32_t kPadRootCycle = 2 * kPadHalfCycle / 4;
constexpr uint32_t kLeadCycle = 64;

// relativePitch of the pitched samples: note 49 plays 8354.88 values a second
// with pitch 0, and middle C is 261.626 Hz, so a cycle of N values is in tune
// with round(3072 x log2(261.626 x N / 8354.88)); each value below adds about
// 3072 x log2(1 + 1/s) more, which makes up on average for the truncated,
// even mixer step s (about 650 around each instrument's middle register).
//   bass, N = 512 (s = 654 at A-1):   12297 + 7 = 12304
//   pad,  N = 128 (s = 654 at A-3):    6153 + 7 =  6160
//   lead, N = 64  (s = 654 at A-4):    3081 + 7 =  3088
constexpr int16_t kBassPitch = 12304;
constexpr int16_t kPadPitch = 6160;
constexpr int16_t kLeadPitch = 3088;

// The drums play at note 49 (C-4): pitch 0 gives 8354.88 values a second,
// and each 3072 doubles it.
constexpr int16_t kKickPitch = 0;      // 8354.88 Hz
constexpr int16_t kSnarePitch = 3072;  // 16709.77 Hz
constexpr int16_t kHatPitch = 6144;    // 33419.53 Hz

// A warm saw: harmonics 1/k with a gentle low-pass, the fundamental raised.
InstrumentDesc Bass() {
    std::vector<Partial> partials;
    for (uint32_t k = 1; k <= 64; ++k) {
        int32_t amplitude = int32_t(100000000 / (k * (144 + k * k)));
        if (k == 1) amplitude = amplitude * 3 / 2;
        partials.push_back({k, amplitude});
    }
    InstrumentDesc bass =
        OneSample(Additive(kBassCycle, partials, 26000), {true, LoopKind::Forward, 46, 128, kBassPitch});
    // a pluck that settles, then fades quickly once the key is let go
    bass.volumeEnvelope = Envelope({{3, 64}, {12, 46}, {40, 32}, {0, 26}});
    bass.fadeout = 2048;
    return bass;
}

// An open chord on one root: root, fifth, octave and ninth (harmonics 4, 6, 8
// and 9 of the cycle) with a few soft overtones. Neither major nor minor, so
// one sample voices every chord of the song. Cosines only: the wave is
// symmetric about its half-cycle, which a ping-pong loop over the first half
// plays back in full.
InstrumentDesc Pad() {
    const std::vector<Partial> partials = {
        {4, 100, kQuarterTurn}, {6, -70, kQuarterTurn},  {8, 45, kQuarterTurn},
        {9, -32, kQuarterTurn}, {12, 22, kQuarterTurn},  {16, -12, kQuarterTurn},
        {18, 9, kQuarterTurn},  {24, -5, kQuarterTurn},
    };
    std::vector<int16_t> cycle = Additive(2 * kPadHalfCycle, partials, 24000);
    cycle.resize(kPadHalfCycle);
    InstrumentDesc pad = OneSample(std::move(cycle), {true, LoopKind::PingPong, 40, 128, kPadPitch});
    pad.volumeEnvelope = Envelope({{6, 16}, {18, 60}, {40, 52}, {0, 48}});
    pad.fadeout = 900;
    // a slow sway between left and right, about 1.7 s a turn
    pad.panningEnvelope = Envelope({{20, 32}, {40, 46}, {40, 18}, {40, 46}, {0, 32}}, 255, 1, 3);
    pad.autoVibratoWaveform = 0;
    pad.autoVibratoSweep = 60;
    pad.autoVibratoDepth = 3;
    pad.autoVibratoRate = 12;
    return pad;
}

// A hollow, reedy lead: odd harmonics for the square's body, a little of the
// even ones for bite; few enough harmonics that the high notes do not alias.
InstrumentDesc Lead() {
    const std::vector<Partial> partials = {
        {1, 100}, {2, 22}, {3, 34}, {4, 10}, {5, 20}, {6, 5}, {7, 13}, {9, 9}, {11, 6}, {13, 4},
    };
    InstrumentDesc lead =
        OneSample(Additive(kLeadCycle, partials, 112), {false, LoopKind::Forward, 40, 112, kLeadPitch});
    // a quick swell to a held level, then a tail after the release
    lead.volumeEnvelope = Envelope({{2, 36}, {6, 64}, {20, 50}, {40, 40}, {0, 0}}, 2);
    lead.fadeout = 1024;
    // a singer's vibrato that grows in over the first 0.7 s of a note
    lead.autoVibratoWaveform = 0;
    lead.autoVibratoSweep = 32;
    lead.autoVibratoDepth = 8;
    lead.autoVibratoRate = 26;
    return lead;
}

// A sine burst whose pitch falls from about 180 Hz to 48 Hz.
InstrumentDesc Kick() {
    constexpr uint32_t kRate = 8355;
    constexpr size_t kLength = 1500;
    std::vector<int16_t> values(kLength);
    Decay sweep{130 << 16, 65275};     // Hz above the floor, time constant 30 ms
    Decay level{65536, 65405};        // time constant 60 ms after the attack
    uint32_t phase = 0;
    for (size_t i = 0; i < kLength; ++i) {
        const int64_t hz = (int64_t(48) << 16) + sweep.Next();  // Q16
        const int64_t gain = i < 40 ? 65536 : level.Next();
        values[i] = int16_t((Sine(phase) * 30000 >> 30) * gain >> 16);
        phase += uint32_t((hz << 16) / kRate);
    }
    FadeTail(values, 64);
    return OneSample(std::move(values), {true, LoopKind::None, 64, 128, kKickPitch});
}

// A short tone body under a burst of noise.
InstrumentDesc Snare() {
    constexpr uint32_t kRate = 16710;
    constexpr size_t kLength = 2600;
    std::vector<int16_t> values(kLength);
    NoiseSource noise;
    Decay body{65536, 65379};   // 25 ms
    Decay hiss{65536, 65458};   // 50 ms
    Decay drop{40 << 16, 65339};
    uint32_t phase = 0;
    for (size_t i = 0; i < kLength; ++i) {
        const int64_t tone = (Sine(phase) * 60 >> 30) * body.Next() >> 16;
        const int64_t grain = noise.Next() * 70 * hiss.Next() >> 23;
        values[i] = int16_t(std::clamp<int64_t>(tone + grain, -127, 127));
        phase += uint32_t((((int64_t(160) << 16) + drop.Next()) << 16) / kRate);
    }
    FadeTail(values, 64);
    InstrumentDesc snare = OneSample(std::move(values), {false, LoopKind::None, 52, 120, kSnarePitch});
    snare.volumeEnvelope = Envelope({{4, 64}, {10, 40}, {0, 0}});
    return snare;
}

// Bright noise: the difference of successive noise values keeps the highs.
InstrumentDesc Hat() {
    constexpr size_t kLength = 1500;
    std::vector<int16_t> values(kLength);
    NoiseSource noise;
    Decay level{65536, 65408};  // 15 ms at 33.4 kHz
    int32_t previous = 0;
    for (size_t i = 0; i < kLength; ++i) {
        const int32_t now = noise.Next();
        values[i] = int16_t(std::clamp<int64_t>(int64_t(now - previous) * level.Next() >> 17, -127, 127));
        previous = now;
    }
    FadeTail(values, 32);
    InstrumentDesc hat = OneSample(std::move(values), {false, LoopKind::None, 34, 160, kHatPitch});
    hat.volumeEnvelope = Envelope({{2, 64}, {6, 24}, {0, 0}});
    return hat;
}

}  // namespace

std::vector<InstrumentDesc> MakeBuiltinInstruments() {
    return {Bass(), Pad(), Lead(), Kick(), Snare(), Hat()};
}

uint32_t BuiltinCycleValues(uint8_t instrument) {
    switch (instrument) {
        case builtin::kBass: return kBassCycle;
        case builtin::kPad: return kPadRootCycle;
        case builtin::kLead: return kLeadCycle;
        default: return 0;
    }
}

}  // namespace vuq
