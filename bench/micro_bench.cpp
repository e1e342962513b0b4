// Micro-benchmarks of the play path: the mixer's inner loops, one tick of
// the sequencer at 32 channels, and one pass of the feeder thread.
//
// The mixer figures are in time per voice-frame (one voice mixed into one
// output frame): the "per_voice_frame" counter, which Google Benchmark prints
// with an SI prefix (900p is 0.9 ns).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "songs/builtin/builtin_song.h"
#include "module/image_writer.h"
#include "engine/loader.h"
#include "player/player_core.h"
#include "player/player_state.h"
#include "engine/tick_engine.h"
#include "mixer/mixer.h"

namespace {

using namespace vuq;

// ---- Mixer --------------------------------------------------------------

constexpr uint32_t kMixVoices = 8;
constexpr uint32_t kMixFrames = 1024;
constexpr int32_t kSampleLength = 4096;

// Random elements of one width, a loop over the whole sample or its first
// loopLength elements, and a guard element behind it.
struct MixFixture {
    std::vector<uint8_t> data;
    std::unique_ptr<SongState> state = std::make_unique<SongState>();
    std::vector<MixFrame> out = std::vector<MixFrame>(kMixFrames);

    // fine: the step with the finer bits that the tracker's rules give;
    // otherwise in whole 1/1024 elements, as the written rules give it.
    MixFixture(bool is16Bit, uint8_t loopFlag, uint16_t step, int32_t loopLength = kSampleLength, bool fine = true) {
        const size_t width = is16Bit ? 2 : 1;
        data.resize(size_t(kSampleLength + 2) * width * kMixVoices);
        std::mt19937 random(7);
        for (uint8_t& byte : data) byte = uint8_t(random());
        for (uint32_t v = 0; v < kMixVoices; ++v) {
            ChannelState& voice = state->channels[v];
            voice.active = 1;
            voice.sampleStart = data.data() + size_t(v) * size_t(kSampleLength + 2) * width;
            voice.boundary = loopLength;
            voice.otherBoundary = 0;
            voice.voiceFlags = uint8_t((is16Bit ? kSample16Bit : 0) | loopFlag);
            voice.startOffset = int32_t(v * 397) % loopLength;  // the voices meet their boundaries at different frames
            voice.increment = (uint64_t(step) << 22) | (fine ? 12345 : 0);
            voice.mixVolume = uint16_t(90 + 20 * v);
            voice.mixPanning = uint8_t(30 * v);
        }
    }
};

// Mixes the fixture's chunk over and over; the time per voice-frame.
void TimeMixing(benchmark::State& bench, MixFixture& fixture) {
    for (auto _ : bench) {
        MixChannels(*fixture.state, kMixFrames, fixture.out.data());
        benchmark::DoNotOptimize(fixture.out.data());
        benchmark::ClobberMemory();
    }
    const double voiceFrames = double(kMixFrames) * kMixVoices;
    bench.SetItemsProcessed(int64_t(bench.iterations()) * int64_t(voiceFrames));
    bench.counters["per_voice_frame"] =
        benchmark::Counter(voiceFrames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Mixer(benchmark::State& bench, bool is16Bit, uint8_t loopFlag, MixLoops loops, bool fine = true) {
    if (!UseMixLoops(loops)) {
        bench.SkipWithError("this build or processor lacks these loops");
        return;
    }
    MixFixture fixture(is16Bit, loopFlag, uint16_t(bench.range(0)), kSampleLength, fine);
    TimeMixing(bench, fixture);
    UseMixLoops(FastestMixLoops());
}

// On a shared machine the fastest of several repetitions is the figure that
// others' load disturbs least: --benchmark_repetitions=N adds a "min" row.
double Fastest(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

void StepArguments(benchmark::internal::Benchmark* b) {
    for (int step : {194, 388, 1024, 3000}) b->Arg(step);
    b->ComputeStatistics("min", Fastest);
}

// The loops the mixer runs here, then the plainer ones it has besides.
BENCHMARK_CAPTURE(BM_Mixer, 8bit_forward, false, kSampleForwardLoop, FastestMixLoops())->Apply(StepArguments);
BENCHMARK_CAPTURE(BM_Mixer, 8bit_pingpong, false, kSamplePingPongLoop, FastestMixLoops())->Apply(StepArguments);
BENCHMARK_CAPTURE(BM_Mixer, 16bit_forward, true, kSampleForwardLoop, FastestMixLoops())->Apply(StepArguments);
BENCHMARK_CAPTURE(BM_Mixer, 16bit_pingpong, true, kSamplePingPongLoop, FastestMixLoops())->Apply(StepArguments);
// Steps in whole 1/1024 elements, as unflagged images have them.
BENCHMARK_CAPTURE(BM_Mixer, 8bit_forward_coarse, false, kSampleForwardLoop, FastestMixLoops(), false)
    ->Apply(StepArguments);
BENCHMARK_CAPTURE(BM_Mixer, 16bit_forward_coarse, true, kSampleForwardLoop, FastestMixLoops(), false)
    ->Apply(StepArguments);
BENCHMARK_CAPTURE(BM_Mixer, 8bit_forward_wide, false, kSampleForwardLoop, MixLoops::kWide)->Apply(StepArguments);
BENCHMARK_CAPTURE(BM_Mixer, 16bit_forward_wide, true, kSampleForwardLoop, MixLoops::kWide)->Apply(StepArguments);
BENCHMARK_CAPTURE(BM_Mixer, 8bit_forward_shuffled, false, kSampleForwardLoop, MixLoops::kShuffled)
    ->Apply(StepArguments);
BENCHMARK_CAPTURE(BM_Mixer, 16bit_forward_shuffled, true, kSampleForwardLoop, MixLoops::kShuffled)
    ->Apply(StepArguments);
BENCHMARK_CAPTURE(BM_Mixer, 8bit_forward_sse2, false, kSampleForwardLoop, MixLoops::kEightFrames)
    ->Apply(StepArguments);
BENCHMARK_CAPTURE(BM_Mixer, 16bit_forward_sse2, true, kSampleForwardLoop, MixLoops::kEightFrames)
    ->Apply(StepArguments);
BENCHMARK_CAPTURE(BM_Mixer, 8bit_forward_shuffled_coarse, false, kSampleForwardLoop, MixLoops::kShuffled, false)
    ->Apply(StepArguments);
BENCHMARK_CAPTURE(BM_Mixer, 8bit_forward_sse2_coarse, false, kSampleForwardLoop, MixLoops::kEightFrames, false)
    ->Apply(StepArguments);
BENCHMARK_CAPTURE(BM_Mixer, 8bit_forward_plain, false, kSampleForwardLoop, MixLoops::kFrameByFrame)
    ->Apply(StepArguments);
BENCHMARK_CAPTURE(BM_Mixer, 16bit_forward_plain, true, kSampleForwardLoop, MixLoops::kFrameByFrame)
    ->Apply(StepArguments);

// A silent voice still moves through its loop.
void BM_MixerSilent(benchmark::State& bench) {
    MixFixture fixture(true, kSampleForwardLoop, 388);
    for (uint32_t v = 0; v < kMixVoices; ++v) fixture.state->channels[v].mixVolume = 0;
    TimeMixing(bench, fixture);
}
BENCHMARK(BM_MixerSilent)->ComputeStatistics("min", Fastest);

// Chip sounds and drum loops of a few dozen elements: runs of some tens of
// frames, where setting up each run weighs as much as mixing it.
void BM_MixerShortLoops(benchmark::State& bench, MixLoops loops) {
    if (!UseMixLoops(loops)) {
        bench.SkipWithError("this build or processor lacks these loops");
        return;
    }
    MixFixture fixture(true, kSampleForwardLoop, 1000, int32_t(bench.range(0)));
    TimeMixing(bench, fixture);
    UseMixLoops(FastestMixLoops());
}
BENCHMARK_CAPTURE(BM_MixerShortLoops, fastest, FastestMixLoops())
    ->Arg(16)->Arg(40)->Arg(200)->ComputeStatistics("min", Fastest);
BENCHMARK_CAPTURE(BM_MixerShortLoops, shuffled, MixLoops::kShuffled)
    ->Arg(16)->Arg(40)->Arg(200)->ComputeStatistics("min", Fastest);

// ---- Tick engine --------------------------------------------------------

// 32 channels with a note every fourth row and a command on every row, an
// instrument with both envelopes, fade-out and automatic vibrato.
std::vector<uint8_t> BusySongImage() {
    SongDesc song;
    song.channelCount = 32;
    song.orders = {0};
    InstrumentDesc instrument;
    instrument.noteSample.fill(1);
    instrument.fadeout = 300;
    instrument.autoVibratoDepth = 8;
    instrument.autoVibratoRate = 20;
    instrument.autoVibratoSweep = 10;
    instrument.volumeEnvelope.points = {{4, 64}, {8, 40}, {16, 50}, {0, 20}};
    instrument.volumeEnvelope.sustainPoint = 2;
    instrument.panningEnvelope.points = {{6, 20}, {6, 44}, {0, 32}};
    instrument.panningEnvelope.loopStart = 0;
    instrument.panningEnvelope.loopEnd = 1;
    SampleDesc sample;
    sample.is16Bit = true;
    sample.values.resize(2000);
    for (size_t i = 0; i < sample.values.size(); ++i) sample.values[i] = int16_t((i * 97) % 4001 - 2000);
    sample.loop = LoopKind::Forward;
    sample.loopStart = 500;
    sample.loopEnd = 2000;
    instrument.samples.push_back(sample);
    song.instruments.push_back(instrument);

    // Arpeggio, portamento up, tone portamento, vibrato, both volume-slide
    // combinations, tremolo, volume slide, panning slide, fine volume slide.
    static constexpr uint8_t kEffects[][2] = {{0x00, 0x37}, {0x01, 0x03}, {0x03, 0x20}, {0x04, 0x48},
                                              {0x05, 0x02}, {0x06, 0x20}, {0x07, 0x36}, {0x0A, 0x01},
                                              {0x19, 0x12}, {0x2E, 0x01}};
    PatternDesc pattern;
    for (uint32_t r = 0; r < 64; ++r) {
        std::vector<CellDesc> row(32);
        for (uint32_t c = 0; c < 32; ++c) {
            CellDesc& cell = row[c];
            if ((r + c) % 4 == 0) {
                cell.note = uint8_t(25 + (r * 7 + c * 5) % 48);
                cell.instrument = 1;
                cell.volume = uint8_t(0x10 + (r + c) % 65);
            }
            const auto& effect = kEffects[(r + c) % std::size(kEffects)];
            cell.effect = effect[0];
            cell.parameter = effect[1];
        }
        pattern.rows.push_back(row);
    }
    song.patterns.push_back(pattern);
    return WriteModuleImage(song);
}

void BM_ProcessTick32Channels(benchmark::State& bench) {
    std::vector<uint8_t> image = BusySongImage();
    auto state = std::make_unique<SongState>();
    if (LoadModule(*state, image.data()) == 0) {
        bench.SkipWithError("the song did not load");
        return;
    }
    StartSong(*state, 0);
    for (auto _ : bench) {
        ProcessTick(*state);
        benchmark::ClobberMemory();
    }
    bench.SetItemsProcessed(int64_t(bench.iterations()));
}
BENCHMARK(BM_ProcessTick32Channels)->ComputeStatistics("min", Fastest);

// ---- Feeder pass --------------------------------------------------------

// A ring whose play cursor moves on by 1000 frames at every look.
class RunningRing final : public SoundBuffer {
public:
    int32_t SetFormat(const WaveFormat&) override { return kDeviceOk; }
    int32_t Lock(uint32_t offset, uint32_t byteCount, uint8_t** region1, uint32_t* length1, uint8_t** region2,
                 uint32_t* length2, uint32_t) override {
        const uint32_t first = std::min(byteCount, kStreamBytes - offset);
        *region1 = ring_ + offset;
        *length1 = first;
        *region2 = first < byteCount ? ring_ : nullptr;
        *length2 = byteCount - first;
        return kDeviceOk;
    }
    int32_t Unlock(uint8_t*, uint32_t, uint8_t*, uint32_t) override { return kDeviceOk; }
    int32_t Play(uint32_t, uint32_t, uint32_t) override { return kDeviceOk; }
    int32_t GetCurrentPosition(uint32_t* playCursor, uint32_t*) override {
        cursor_ = (cursor_ + kPassBytes) % kStreamBytes;
        *playCursor = cursor_;
        return kDeviceOk;
    }
    int32_t Restore() override { return kDeviceOk; }
    void Release() override {}
    uint32_t HeardCursor() override { return cursor_; }

    static constexpr uint32_t kPassBytes = 4000;

private:
    uint8_t ring_[kStreamBytes] = {};
    uint32_t cursor_ = 0;
};

void NoSleep(uint32_t) {}

void BM_FeederPass(benchmark::State& bench) {
    static PlayerState player;  // half a megabyte of mix buffer
    std::vector<uint8_t> image(BuiltinSong, BuiltinSong + BuiltinSongSize);
    std::memset(static_cast<void*>(&player), 0, sizeof(player));
    if (LoadModule(player.song, image.data()) == 0) {
        bench.SkipWithError("the built-in song did not load");
        return;
    }
    RunningRing ring;
    player.streamBuffer = &ring;
    StartSong(player.song, 0);
    for (auto _ : bench) {
        FeederPass(player, 1, NoSleep);
        benchmark::ClobberMemory();
    }
    player.streamBuffer = nullptr;
    bench.SetItemsProcessed(int64_t(bench.iterations()) * (RunningRing::kPassBytes / 4));
}
BENCHMARK(BM_FeederPass)->ComputeStatistics("min", Fastest);

}  // namespace

BENCHMARK_MAIN();
