#include "player/render_clock.h"

#include <algorithm>
#include <atomic>

// Sixteen values at a time where SSE2 is there, unless the build is for size.
#if defined(__SSE2__) && !defined(__OPTIMIZE_SIZE__)
#include <emmintrin.h>
#define VUQ_CONVERT_SIXTEEN 1
#else
#define VUQ_CONVERT_SIXTEEN 0
#endif

#include "engine/tick_engine.h"
#include "mixer/mixer.h"
#include "player/controls.h"

namespace vuq {

namespace {

// The tick lasts 2.5 s / tempo: rate x 256 x 125 / (tempo x 50) in 1/256
// frame, the remainder dropped; at 44100 Hz the dividend is 0x541D3400.
// A tempo factor f (in thousandths) divides it by f / 1000, which at 1000
// leaves every length as it is. Impulse Tracker mixes whole frames a tick,
// the remainder dropped (1102 at tempo 100 rather than 1102.5).
uint32_t TickLength(const SongState& state, uint32_t tempo) {
    const uint64_t dividend = uint64_t(OutputRate(state)) * kFrameUnits * 125 * kTempoUnity;
    const uint64_t factor = uint64_t(kTempoUnity + LoadRelaxed(state.controls.tempoChange));
    const auto length = uint32_t(dividend / (uint64_t(tempo) * 50 * factor));
    return ItRules(state) ? length & ~(kFrameUnits - 1) : length;
}

}  // namespace

void RenderFrames(SongState& state, uint32_t frameCount, MixFrame* destination) {
    if (!std::atomic_ref<uint8_t>(state.playing).load(std::memory_order_acquire)) {
        std::fill_n(destination, frameCount, MixFrame{});
        return;
    }
    state.framesLeft = frameCount;
    while (state.framesLeft != 0) {
        RunDueTick(state);
        // A long tick (a slow tempo at a high rate) mixes in pieces the mixer takes.
        const uint32_t chunk = std::min({state.tickCountdown / kFrameUnits, state.framesLeft, kMixBufferFrames});
        state.tickCountdown -= chunk * kFrameUnits;
        state.framesLeft -= chunk;
        destination = MixChannels(state, chunk, destination);
        state.meter.frame += chunk;
    }
}

void RunDueTick(SongState& state) {
    if (state.tickCountdown >= kFrameUnits) return;
    ProcessTick(state);
    if (LoadRelaxed(state.meter.on) != 0)
        if (const MeterFunctions* meter = LoadRelaxed(state.meter.functions)) meter->tick(state);
    // Only an image whose initial tempo is 0 brings tempo 0; it plays as
    // tempo 1 rather than dividing by zero.
    state.tickCountdown += TickLength(state, std::max<uint32_t>(state.tempo, 1));
}

void RenderPcm16(SongState& state, MixFrame* scratch, int16_t* samples, uint32_t frameCount) {
    auto* out = reinterpret_cast<uint8_t*>(samples);
    while (frameCount != 0) {
        const uint32_t piece = std::min(frameCount, kMixBufferFrames);
        RenderFrames(state, piece, scratch);
        ConvertToPcm16(reinterpret_cast<const int32_t*>(scratch), out, piece * 4);
        out += size_t(piece) * 4;
        frameCount -= piece;
    }
}

void ConvertToFloat(const int32_t* source, float* destination, uint32_t sampleCount) {
    constexpr float kScale = 1.0f / 32768.0f;
    for (uint32_t i = 0; i != sampleCount; ++i) destination[i] = float(source[i]) * kScale;
}

void ConvertToPcm16(const int32_t* source, uint8_t* destination, uint32_t byteCount) {
    const uint32_t sampleCount = byteCount / 2;
    uint32_t i = 0;
#if VUQ_CONVERT_SIXTEEN
    // Packing saturates at +-32767, inside which the clamp to +-32500 acts
    // alone; an x86 host is little-endian, so the lanes store as the bytes
    // below.
    const __m128i low = _mm_set1_epi16(-32500);
    const __m128i high = _mm_set1_epi16(32500);
    for (; i + 16 <= sampleCount; i += 16) {
        const auto* in = reinterpret_cast<const __m128i*>(source + i);
        const __m128i first = _mm_packs_epi32(_mm_loadu_si128(in), _mm_loadu_si128(in + 1));
        const __m128i second = _mm_packs_epi32(_mm_loadu_si128(in + 2), _mm_loadu_si128(in + 3));
        auto* out = reinterpret_cast<__m128i*>(destination + 2 * size_t(i));
        _mm_storeu_si128(out, _mm_min_epi16(_mm_max_epi16(first, low), high));
        _mm_storeu_si128(out + 1, _mm_min_epi16(_mm_max_epi16(second, low), high));
    }
#endif
    for (; i < sampleCount; ++i) {
        const int32_t value = std::clamp(source[i], int32_t{-32500}, int32_t{32500});
        const auto bits = uint16_t(value);
        destination[2 * i] = uint8_t(bits);
        destination[2 * i + 1] = uint8_t(bits >> 8);
    }
}

}  // namespace vuq
