// Render speed of vuqplay against two general-purpose players on the same
// songs: every XM of the corpus, converted, and the built-in song.
//
// Usage: vuq_render_bench [--vuqplay-only] [--seconds=N] [--rate=HZ] [--meter] [corpus directory]
// --vuqplay-only skips the peers, for profiling the player alone; --seconds
// changes the 60 s rendered per song; --rate the output rate of all three
// (44100 by default); --meter has vuqplay measure each channel, as for a
// host that asks for the channels' states. The directory may also come from
// VUQ_CORPUS_DIR; without either, the corpus beside the source tree is used,
// and when it is absent only the built-in song is measured.
//
// All three players render the same time (60 s unless told otherwise) of
// 44100 Hz 16-bit stereo from the song's start, in blocks of the same size, with linear interpolation and
// without dither, filters or volume ramping where these can be turned off.
// Songs that end sooner repeat as their player repeats them. Loading is not
// timed; the CPU time of this process is, and the best of a few runs counts.
#include <libopenmpt/libopenmpt.h>
#include <xmp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "converter/xm_import.h"
#include "songs/builtin/builtin_song.h"
#include "engine/loader.h"
#include "player/controls.h"
#include "player/player_core.h"
#include "player/render_clock.h"

namespace {

uint32_t rate = 44100;  // --rate=HZ
uint32_t seconds = 60;  // --seconds=N
uint32_t totalFrames = rate * seconds;
bool metering = false;  // --meter
constexpr uint32_t kBlockFrames = 1024;
constexpr int kRuns = 3;
constexpr double kRefused = -1.0;      // in place of a speed: the player refused the song
constexpr double kNotMeasured = -2.0;  // --vuqplay-only

using Bytes = std::vector<uint8_t>;

double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// FNV-1a over the rendered samples, so that runs before and after a change
// of the mixer can be compared sample for sample.
struct Checksum {
    uint64_t value = 0xCBF29CE484222325ull;
    void Add(const int16_t* samples, size_t count) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(samples);
        for (size_t i = 0; i != count * 2; ++i) value = (value ^ bytes[i]) * 0x100000001B3ull;
    }
};

struct Song {
    std::string name;
    Bytes original;  // what the peers load: the XM file, or the image itself
    Bytes image;     // what vuqplay loads
};

// One timed render: prepares the player (untimed), then renders totalFrames in
// blocks; returns the CPU seconds, or kRefused.
template <typename Player>
double TimeRender(const Song& song, Checksum* checksum) {
    Player player;
    if (!player.Open(song)) return kRefused;
    std::vector<int16_t> block(size_t(kBlockFrames) * 2);
    const double start = CpuSeconds();
    for (uint32_t done = 0; done < totalFrames; done += kBlockFrames) {
        const uint32_t frames = std::min(kBlockFrames, totalFrames - done);
        player.Render(block.data(), frames);
        if (checksum != nullptr) checksum->Add(block.data(), size_t(frames) * 2);
    }
    return CpuSeconds() - start;
}

struct VuqSongPlayer {
    Bytes image;
    std::unique_ptr<vuq::SongState> state = std::make_unique<vuq::SongState>();
    std::unique_ptr<vuq::MixFrame[]> scratch = std::make_unique<vuq::MixFrame[]>(kBlockFrames);

    bool Open(const Song& song) {
        image = song.image;  // loading decodes in place
        if (vuq::LoadModule(*state, image.data()) == 0) return false;
        state->controls.frameRate = rate;
        vuq::SwitchMeter(*state, metering);
        vuq::StartSong(*state, 0);
        return true;
    }
    void Render(int16_t* samples, uint32_t frames) { vuq::RenderPcm16(*state, scratch.get(), samples, frames); }
};

struct XmpPlayer {
    xmp_context context = xmp_create_context();
    bool loaded = false;

    bool Open(const Song& song) {
        if (xmp_load_module_from_memory(context, song.original.data(), long(song.original.size())) != 0) return false;
        loaded = true;
        if (xmp_start_player(context, int(rate), 0) != 0) return false;
        xmp_set_player(context, XMP_PLAYER_INTERP, XMP_INTERP_LINEAR);
        xmp_set_player(context, XMP_PLAYER_DSP, 0);  // no lowpass
        return true;
    }
    void Render(int16_t* samples, uint32_t frames) {
        xmp_play_buffer(context, samples, int(frames * 4), 0);  // loop count 0: repeat for ever
    }
    ~XmpPlayer() {
        if (loaded) {
            xmp_end_player(context);
            xmp_release_module(context);
        }
        xmp_free_context(context);
    }
};

struct OpenmptPlayer {
    openmpt_module* module = nullptr;

    bool Open(const Song& song) {
        module = openmpt_module_create_from_memory2(song.original.data(), song.original.size(),
                                                    openmpt_log_func_silent, nullptr,
                                                    nullptr, nullptr, nullptr, nullptr, nullptr);
        if (module == nullptr) return false;
        openmpt_module_set_repeat_count(module, -1);
        openmpt_module_set_render_param(module, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 2);  // linear
        openmpt_module_set_render_param(module, OPENMPT_MODULE_RENDER_STEREOSEPARATION_PERCENT, 100);
        openmpt_module_set_render_param(module, OPENMPT_MODULE_RENDER_VOLUMERAMPING_STRENGTH, 0);
        openmpt_module_ctl_set_integer(module, "dither", 0);
        return true;
    }
    void Render(int16_t* samples, uint32_t frames) {
        size_t done = 0;
        while (done < frames) {
            const size_t got = openmpt_module_read_interleaved_stereo(module, int32_t(rate), frames - done,
                                                                      samples + done * 2);
            if (got == 0) {
                std::fill(samples + done * 2, samples + size_t(frames) * 2, int16_t{0});
                break;
            }
            done += got;
        }
    }
    ~OpenmptPlayer() {
        if (module != nullptr) openmpt_module_destroy(module);
    }
};

template <typename Player>
double BestFramesPerSecond(const Song& song) {
    double best = -1.0;
    for (int run = 0; run < kRuns; ++run) {
        const double seconds = TimeRender<Player>(song, nullptr);
        if (seconds < 0) return kRefused;
        if (best < 0 || seconds < best) best = seconds;
    }
    return double(totalFrames) / std::max(best, 1e-9);
}

std::filesystem::path CorpusDirectory(const char* argument) {
    if (argument != nullptr) return argument;
    if (const char* fromEnvironment = std::getenv("VUQ_CORPUS_DIR")) return fromEnvironment;
    return std::filesystem::path(VUQ_SOURCE_DIR) / ".." / "shared" / "corpus";
}

Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<Song> CollectSongs(const std::filesystem::path& corpus) {
    std::vector<Song> songs;
    std::error_code error;
    if (std::filesystem::is_directory(corpus, error)) {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(corpus, error))
            if (entry.path().extension() == ".xm") files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            Song song{file.stem().string(), ReadFile(file), {}};
            vuq::XmImport converted = vuq::ConvertXm(song.original);
            if (converted.image.empty()) {
                std::printf("skipped %s: %s\n", song.name.c_str(), converted.error.c_str());
                continue;
            }
            song.image = std::move(converted.image);
            songs.push_back(std::move(song));
        }
    } else {
        std::printf("no corpus at %s: measuring the built-in song only\n", corpus.string().c_str());
    }
    // The peers read the image's own bytes; both refuse it, which the table shows.
    Bytes builtin(vuq::BuiltinSong, vuq::BuiltinSong + vuq::BuiltinSongSize);
    songs.push_back(Song{"(built-in song)", builtin, builtin});
    return songs;
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void PrintRate(double framesPerSecond) {
    if (framesPerSecond < 0) {
        std::printf(" %12s", framesPerSecond == kNotMeasured ? "-" : "refused");
    } else {
        std::printf(" %12.2f", framesPerSecond / 1e6);
    }
}

void PrintRatio(double vuq, double peer, std::vector<double>& ratios) {
    if (vuq < 0 || peer < 0) {
        std::printf(" %8s", "-");
        return;
    }
    ratios.push_back(vuq / peer);
    std::printf(" %7.2fx", vuq / peer);
}

}  // namespace

int main(int argc, char** argv) {
    bool withPeers = true;
    const char* corpusArgument = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--vuqplay-only") {
            withPeers = false;
        } else if (argument.rfind("--seconds=", 0) == 0) {
            seconds = uint32_t(std::clamp(std::atol(argument.c_str() + 10), 1L, 3600L));
            totalFrames = rate * seconds;
        } else if (argument.rfind("--rate=", 0) == 0) {
            rate = uint32_t(std::clamp(std::atol(argument.c_str() + 7), 8000L, 192000L));
            totalFrames = rate * seconds;
        } else if (argument == "--meter") {
            metering = true;
        } else {
            corpusArgument = argv[i];
        }
    }
    const std::vector<Song> songs = CollectSongs(CorpusDirectory(corpusArgument));

    std::printf("Each song: %u s of output (%u frames) from its start, %u Hz 16-bit stereo, linear\n"
                "interpolation, in blocks of %u frames; songs repeat as their player repeats them.\n"
                "Loading is not timed. Process CPU time, best of %d runs. Speeds in million frames per CPU second.\n\n",
                seconds, totalFrames, rate, kBlockFrames, kRuns);
    std::printf("%-28s %12s %12s %12s %8s %8s  %s\n", "song", "vuqplay", "libxmp", "libopenmpt", "/libxmp",
                "/openmpt", "vuqplay output");

    std::vector<double> vuqRates, xmpRates, openmptRates, xmpRatios, openmptRatios;
    for (const Song& song : songs) {
        Checksum checksum;
        TimeRender<VuqSongPlayer>(song, &checksum);  // untimed: the output's checksum
        const double vuqRate = BestFramesPerSecond<VuqSongPlayer>(song);
        const double xmpRate = withPeers ? BestFramesPerSecond<XmpPlayer>(song) : kNotMeasured;
        const double openmptRate = withPeers ? BestFramesPerSecond<OpenmptPlayer>(song) : kNotMeasured;
        std::printf("%-28.28s", song.name.c_str());
        PrintRate(vuqRate);
        PrintRate(xmpRate);
        PrintRate(openmptRate);
        PrintRatio(vuqRate, xmpRate, xmpRatios);
        PrintRatio(vuqRate, openmptRate, openmptRatios);
        std::printf("  %016llx\n", static_cast<unsigned long long>(checksum.value));
        if (vuqRate >= 0) vuqRates.push_back(vuqRate);
        if (xmpRate >= 0) xmpRates.push_back(xmpRate);
        if (openmptRate >= 0) openmptRates.push_back(openmptRate);
    }
    std::printf("%-28s %12.2f %12.2f %12.2f %7.2fx %7.2fx\n", "median", Median(vuqRates) / 1e6,
                Median(xmpRates) / 1e6, Median(openmptRates) / 1e6, Median(xmpRatios), Median(openmptRatios));
    std::printf("(each median of a ratio is taken over the songs that both of its players play)\n");
    return 0;
}
