// Benchmarks of the caller-owned players' costly calls on the built-in song:
// measuring its length and loop point, seeking to a time, validating.
//
// "per_song_second" is the time per second of song walked or skipped.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "player/vuq.h"
#include "songs/builtin/builtin_song.h"

namespace {

struct LoadedPlayer {
    std::vector<uint8_t> image{vuq::BuiltinSong, vuq::BuiltinSong + vuq::BuiltinSongSize};
    std::unique_ptr<VuqPlayer> player = std::make_unique<VuqPlayer>();
    LoadedPlayer() { VuqPlayerLoad(player.get(), image.data()); }
};

void BM_Measure(benchmark::State& bench) {
    LoadedPlayer loaded;
    VuqSongLength length{};
    for (auto _ : bench) {
        VuqPlayerMeasure(loaded.player.get(), 0, &length);
        benchmark::DoNotOptimize(length);
    }
    // Walked twice at most: the first pass, then up to the loop point.
    bench.counters["per_song_second"] = benchmark::Counter(
        double(length.frames) / 44100 * double(bench.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Measure)->Unit(benchmark::kMicrosecond);

// From a fresh start: the skipped seconds are mixed without output.
void BM_SeekTime(benchmark::State& bench) {
    LoadedPlayer loaded;
    const auto frame = uint32_t(bench.range(0) * 44100);
    for (auto _ : bench) {
        VuqPlayerSeekTime(loaded.player.get(), 0);
        VuqPlayerSeekTime(loaded.player.get(), frame);
        benchmark::DoNotOptimize(VuqPlayerGetPosition(loaded.player.get()));
    }
    bench.counters["per_song_second"] = benchmark::Counter(
        double(bench.range(0)) * double(bench.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SeekTime)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond);

void BM_Validate(benchmark::State& bench) {
    char message[256];
    for (auto _ : bench) benchmark::DoNotOptimize(VuqValidate(vuq::BuiltinSong, vuq::BuiltinSongSize, message, 256));
}
BENCHMARK(BM_Validate)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
