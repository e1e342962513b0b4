#include "engine/filter.h"

#include <algorithm>
#include <array>

#include "engine/effect_handlers.h"
#include "engine/pitch.h"

namespace vuq {
namespace {

constexpr int kFixedShift = 20;        // r, the damping and the terms worked out from them
constexpr int64_t kOne = int64_t(1) << kFixedShift;
constexpr uint32_t kHeardStale = UINT32_MAX;  // filterHeard: no coefficients yet

// 2^x for any x, for the tables: whole octaves, then the fraction.
constexpr double Power2(double x) {
    int whole = int(x);
    if (x < whole) --whole;
    double power = Exp2(x - whole);
    for (; whole > 0; --whole) power *= 2;
    for (; whole < 0; ++whole) power /= 2;
    return power;
}

// r = rate / (2 pi f) for a rate of 1 Hz in 1/2^40, at each 24th of an
// octave of the cutoff: far enough for the wide range's 127 x 24 / 20.
constexpr int kRateSteps = 153;
constexpr auto kInverseFrequency = [] {
    std::array<uint32_t, kRateSteps + 1> table{};
    for (int k = 0; k <= kRateSteps; ++k) {
        const double frequency = 2 * 3.14159265358979323846 * 110 * Power2(0.25 + k / 24.0);
        table[size_t(k)] = uint32_t(double(uint64_t(1) << 40) / frequency + 0.5);
    }
    return table;
}();
// 2^(-j / 384) in 1/2^31: sixteenths of a table step.
constexpr auto kStepFraction = [] {
    std::array<uint32_t, 17> table{};
    for (int j = 0; j <= 16; ++j) table[size_t(j)] = uint32_t(Power2(31 - j / 384.0) + 0.5);
    return table;
}();

// The damping 10^(-resonance x 24 / 2560) of each resonance, in 1/2^20.
constexpr auto kDamping = [] {
    std::array<uint32_t, 128> table{};
    for (int resonance = 0; resonance < 128; ++resonance)
        table[size_t(resonance)] = uint32_t(Power2(20 - resonance * 24 / 2560.0 * 3.321928094887362) + 0.5);
    return table;
}();
static_assert(kDamping[0] == uint32_t(1) << 20);

// r for a rate of 1 Hz at a cutoff in 1/1280 of a table step: the table
// step, its sixteenth, and straight between sixteenths.
constexpr uint32_t kStepUnits = 1280;
uint64_t InverseFrequency(uint32_t step) {
    const uint32_t within = step % kStepUnits;
    const uint64_t base = kInverseFrequency[step / kStepUnits];
    const uint32_t sixteenth = within / (kStepUnits / 16);
    const uint64_t low = (base * kStepFraction[sixteenth]) >> 31;
    const uint64_t high = (base * kStepFraction[sixteenth + 1]) >> 31;
    return low - (low - high) * (within % (kStepUnits / 16)) / (kStepUnits / 16);
}

// Turns the filter on from a cleared history when it is off and the
// channel's values close it, or `always`.
void StartFilter(ChannelState& channel, bool always) {
    const bool closed = channel.filterCutoff < kFilterOpen || channel.filterResonance != 0;
    if (channel.filter.on || !(closed || always)) return;
    channel.filter.on = 1;
    channel.filter.y1 = channel.filter.y2 = 0;
    channel.filterHeard = kHeardStale;
}

}  // namespace

VoiceFilter FilterCoefficients(uint32_t cutoff, uint32_t resonance, uint32_t rate, bool wide) {
    // The cutoff in 1/1280 of a 24th of an octave (the wide range's 20ths
    // are 6/5 of a 24th).
    const uint32_t step = std::min<uint32_t>(cutoff * (wide ? 6 : 5), kRateSteps * kStepUnits - 1);
    // Held to 256, where 2 r^2 x 2^24 keeps within 64 bits: beyond any output
    // rate (131 Hz at 192000 frames a second is 233).
    const int64_t r = std::clamp<int64_t>(int64_t((uint64_t(rate) * InverseFrequency(step)) >> (40 - kFixedShift)),
                                          1, int64_t(1) << (kFixedShift + 8));

    // With D the damping (twice it in the wide range), d = (D - min((1 - D)
    // / r, 2)) r and e = r^2, so that the filter is y = (x + (d + 2e) y1 -
    // e y2) / (1 + d + e); the limit keeps the highest cutoffs stable. (The
    // damping and the doubling as a peer that follows IT renders them.)
    const int64_t damping = int64_t(kDamping[std::min<uint32_t>(resonance, 127)]) << (wide ? 1 : 0);
    const int64_t term = std::min(((kOne - damping) << kFixedShift) / r, 2 * kOne);
    const int64_t d = ((damping - term) * r) >> kFixedShift;
    const int64_t e = (r * r) >> kFixedShift;
    const int64_t divisor = kOne + d + e;  // above 0 for every damping of the table
    VoiceFilter filter{};
    filter.a = int32_t((kOne << kFilterCoefficientShift) / divisor);
    filter.b = int32_t(((d + 2 * e) << kFilterCoefficientShift) / divisor);
    filter.c = int32_t(-((e << kFilterCoefficientShift) / divisor));
    return filter;
}

void StartItFilter(ChannelState& channel, const ItInstrumentRecord& instrument) {
    if (instrument.filterCutoff & kItFilterSet) channel.filterCutoff = instrument.filterCutoff & kFilterOpen;
    if (instrument.filterResonance & kItFilterSet) channel.filterResonance = instrument.filterResonance & kFilterOpen;
    const bool envelope = (instrument.pitchEnvelope.flags & (kItEnvelopeOn | kItEnvelopeFilter)) ==
                          (kItEnvelopeOn | kItEnvelopeFilter);
    channel.filter.on = 0;
    StartFilter(channel, envelope);
}

void SetItFilterCutoff(ChannelState& channel, uint8_t cutoff) {
    channel.filterCutoff = std::min(cutoff, kFilterOpen);
    StartFilter(channel, false);
}

void SetItFilterResonance(ChannelState& channel, uint8_t resonance) {
    channel.filterResonance = std::min(resonance, kFilterOpen);
    StartFilter(channel, false);
}

void UpdateItFilter(const SongState& state, ChannelState& voice, int32_t envelope) {
    const int32_t value = std::clamp(envelope, -kFilterEnvelopeTop, kFilterEnvelopeTop);
    const auto cutoff = uint32_t(int32_t(voice.filterCutoff) * (value + kFilterEnvelopeTop) / 64);
    const uint32_t heard = cutoff | uint32_t(voice.filterResonance) << 16;
    if (heard == voice.filterHeard) return;
    voice.filterHeard = heard;
    const VoiceFilter coefficients = FilterCoefficients(cutoff, voice.filterResonance, OutputRate(state),
                                                        (state.itSong->itFlags & kItSongWideFilter) != 0);
    voice.filter.a = coefficients.a;
    voice.filter.b = coefficients.b;
    voice.filter.c = coefficients.c;
}

namespace {

// The MIDI start, stop and reset messages set every channel's cutoff and
// resonance, background voices' too, to 127 and 0, which the next note takes;
// a running filter goes on as it was until a setting or its filter envelope
// moves it, as a peer that follows IT plays it.
void ResetItFilters(SongState& state) {
    const auto reset = [](ChannelState& voice) {
        voice.filterCutoff = kFilterOpen;
        voice.filterResonance = 0;
        if (voice.filterHeard != kHeardStale) voice.filterHeard = uint32_t(kFilterOpen) << 8;
    };
    for (ChannelState& channel : state.channels) reset(channel);
    for (ChannelState& voice : state.backgroundVoices) reset(voice);
}

}  // namespace

// Z00..Z7F run the channel's parameterised macro with the parameter; the
// converter has resolved the fixed ones Z80..ZFF into the cells below.
void ItFilterMacroRow(SongState& state, ChannelState& channel) {
    const uint8_t parameter = state.cell.parameter;
    if (parameter >= 0x80) return;
    switch (state.itSong->macroKinds[channel.itMacro & 0x0F]) {
        case kItMacroCutoff: SetItFilterCutoff(channel, parameter); break;
        case kItMacroResonance: SetItFilterResonance(channel, parameter); break;
        case kItMacroReset: ResetItFilters(state); break;
        default: break;
    }
}

void ItSetCutoffRow(SongState& state, ChannelState& channel) { SetItFilterCutoff(channel, state.cell.parameter); }

void ItSetResonanceRow(SongState& state, ChannelState& channel) {
    SetItFilterResonance(channel, state.cell.parameter);
}

void ItResetFiltersRow(SongState& state, ChannelState&) { ResetItFilters(state); }

}  // namespace vuq
