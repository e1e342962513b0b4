#include "player/player_core.h"

#include <algorithm>
#include <atomic>
#include <cstring>

// Sixteen values at a time where SSE2 is there, unless the build is for size.
#if defined(__SSE2__) && !defined(__OPTIMIZE_SIZE__)
#include <emmintrin.h>
#define VUQ_CONVERT_SIXTEEN 1
#else
#define VUQ_CONVERT_SIXTEEN 0
#endif

#include "voice/mixer.h"

namespace vuq {

namespace {

// A song without orders or channels has nothing the tick engine could read.
bool IsPlayable(const SongState& state) {
    return state.header.orderCount != 0 && state.header.channelCount != 0;
}

}  // namespace

void StartSong(SongState& state, uint32_t startOrder) {
    if (LoadRelaxed(state.playing) != 0 || !IsPlayable(state)) return;

    // The first tick finds tick == speed, a row tick, and takes the pending
    // jump to row 0 of startOrder (restartOrder when startOrder is too large).
    StoreRelaxed(state.order, startOrder);
    state.jumpOrder = startOrder;
    StoreRelaxed(state.row, uint32_t{0});

    std::memset(state.channels, 0, sizeof(state.channels));
    for (uint32_t c = 0; c < kMaxChannels; ++c) state.channels[c].panning = state.header.initialPanning[c];

    state.globalVolume = 64;
    state.jumpRow = 0;
    state.breakRow = 0;
    state.loopJump = 0;
    StoreRelaxed(state.syncValue, uint8_t{0});
    state.speed = state.header.initialSpeed;
    state.tick = uint8_t(state.header.initialSpeed - 1);
    state.tempo = state.header.initialTempo;

    // Everything above becomes visible to the renderer with the raised flag.
    std::atomic_ref<uint8_t>(state.playing).store(1, std::memory_order_release);
}

void StopSong(SongState& state) {
    const uint8_t playing = LoadRelaxed(state.playing);
    if (playing != 0) std::atomic_ref<uint8_t>(state.playing).store(uint8_t(playing - 1), std::memory_order_release);
}

uint16_t SongPosition(const SongState& state) {
    return uint16_t(((LoadRelaxed(state.order) & 0xFF) << 8) | (LoadRelaxed(state.row) & 0xFF));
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
