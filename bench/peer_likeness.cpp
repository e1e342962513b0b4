// How alike vuqplay's render of a song and a peer player's are: the song
// rendered by libopenmpt beside a WAV file that vuqplay wrote of the same
// song, both from the start, 44100 Hz stereo. Each side is measured on its
// own, so a voice that plays with one side inverted (IT's surround) counts
// as heard rather than cancelling out in a mono fold.
//
// Usage: vuq_peer_likeness SONG VUQPLAY.wav [SECONDS [CHANNEL]]
//
// With CHANNEL (counted from 1) the peer plays that channel alone, every
// other one muted; the WAV file is then vuqplay's render with the same
// channels muted (`render --mute`).
//
// Prints two figures between -1 and 1, and 1 for the same sound:
//   loudness  the correlation of the two loudness curves (RMS in 50 ms
//             windows, in dB), which shows notes, volumes and timing;
//   spectrum  the mean cosine likeness of the two magnitude spectra in
//             2048-frame windows, each side apart, which shows pitch as
//             well: a channel a quarter-tone off moves its partials to
//             other bins.
// The peer renders with linear interpolation, no volume ramping and full
// stereo separation, as the render benchmark sets it.
#include <libopenmpt/libopenmpt.h>
#include <libopenmpt/libopenmpt_ext.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr size_t kLoudnessWindow = kRate / 20;
constexpr size_t kSpectrumWindow = 2048;

using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

struct Sides {
    std::vector<float> left, right;
    size_t size() const { return left.size(); }
    bool empty() const { return left.empty(); }
    void resize(size_t frames) { left.resize(frames), right.resize(frames); }
};

// The samples of a 16-bit stereo WAV file, from its "data" chunk.
Sides WavSides(const Bytes& wav) {
    Sides sides;
    size_t at = 12;
    while (at + 8 <= wav.size()) {
        const uint32_t size = uint32_t(wav[at + 4]) | uint32_t(wav[at + 5]) << 8 | uint32_t(wav[at + 6]) << 16 |
                              uint32_t(wav[at + 7]) << 24;
        if (std::memcmp(&wav[at], "data", 4) == 0) {
            const size_t end = std::min(wav.size(), at + 8 + size_t(size));
            for (size_t i = at + 8; i + 4 <= end; i += 4) {
                const auto left = int16_t(wav[i] | wav[i + 1] << 8), right = int16_t(wav[i + 2] | wav[i + 3] << 8);
                sides.left.push_back(float(left) / 32768.0f);
                sides.right.push_back(float(right) / 32768.0f);
            }
            break;
        }
        at += 8 + size + (size & 1);
    }
    return sides;
}

// The peer's render; with `solo` (from 1) only that channel sounds.
Sides PeerSides(const Bytes& song, size_t frames, int solo) {
    Sides sides;
    openmpt_module_ext* extended = openmpt_module_ext_create_from_memory(
        song.data(), song.size(), openmpt_log_func_silent, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (extended == nullptr) return sides;
    openmpt_module* module = openmpt_module_ext_get_module(extended);
    if (solo > 0) {
        openmpt_module_ext_interface_interactive interactive{};
        if (openmpt_module_ext_get_interface(extended, LIBOPENMPT_EXT_C_INTERFACE_INTERACTIVE, &interactive,
                                             sizeof(interactive)) == 0 ||
            solo > openmpt_module_get_num_channels(module)) {
            openmpt_module_ext_destroy(extended);
            return sides;
        }
        for (int32_t channel = 0; channel < openmpt_module_get_num_channels(module); ++channel)
            interactive.set_channel_mute_status(extended, channel, channel != solo - 1);
    }
    openmpt_module_set_render_param(module, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 2);
    openmpt_module_set_render_param(module, OPENMPT_MODULE_RENDER_STEREOSEPARATION_PERCENT, 100);
    openmpt_module_set_render_param(module, OPENMPT_MODULE_RENDER_VOLUMERAMPING_STRENGTH, 0);
    std::vector<float> left(1024), right(1024);
    while (sides.size() < frames) {
        const size_t got = openmpt_module_read_float_stereo(module, kRate, 1024, left.data(), right.data());
        if (got == 0) break;
        sides.left.insert(sides.left.end(), left.begin(), left.begin() + ptrdiff_t(got));
        sides.right.insert(sides.right.end(), right.begin(), right.begin() + ptrdiff_t(got));
    }
    openmpt_module_ext_destroy(extended);
    return sides;
}

double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
    const size_t n = std::min(a.size(), b.size());
    double ma = 0, mb = 0;
    for (size_t i = 0; i < n; ++i) ma += a[i], mb += b[i];
    ma /= double(n), mb /= double(n);
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// The loudness of both sides together, in dB.
std::vector<double> Loudness(const Sides& sides) {
    std::vector<double> curve;
    for (size_t at = 0; at + kLoudnessWindow <= sides.size(); at += kLoudnessWindow) {
        double sum = 0;
        for (size_t i = at; i < at + kLoudnessWindow; ++i)
            sum += (double(sides.left[i]) * sides.left[i] + double(sides.right[i]) * sides.right[i]) / 2;
        curve.push_back(10 * std::log10(sum / kLoudnessWindow + 1e-10));
    }
    return curve;
}

// In-place radix-2 transform.
void Transform(std::vector<std::complex<double>>& x) {
    const size_t n = x.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    for (size_t length = 2; length <= n; length <<= 1) {
        const std::complex<double> turn = std::polar(1.0, -2 * M_PI / double(length));
        for (size_t i = 0; i < n; i += length) {
            std::complex<double> w = 1;
            for (size_t k = 0; k < length / 2; ++k, w *= turn) {
                const std::complex<double> u = x[i + k], v = x[i + k + length / 2] * w;
                x[i + k] = u + v;
                x[i + k + length / 2] = u - v;
            }
        }
    }
}

std::vector<double> Spectrum(const std::vector<float>& mono, size_t at) {
    std::vector<std::complex<double>> x(kSpectrumWindow);
    for (size_t i = 0; i < kSpectrumWindow; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / kSpectrumWindow);
        x[i] = mono[at + i] * hann;
    }
    Transform(x);
    std::vector<double> magnitude(kSpectrumWindow / 2);
    for (size_t i = 0; i < magnitude.size(); ++i) magnitude[i] = std::abs(x[i]);
    return magnitude;
}

// The mean cosine likeness of the spectra of windows where both sound; -1
// when there are none.
double SpectralLikeness(const std::vector<float>& a, const std::vector<float>& b) {
    const size_t n = std::min(a.size(), b.size());
    double sum = 0;
    int windows = 0;
    for (size_t at = 0; at + kSpectrumWindow <= n; at += kSpectrumWindow) {
        const std::vector<double> sa = Spectrum(a, at), sb = Spectrum(b, at);
        double ab = 0, aa = 0, bb = 0;
        for (size_t i = 0; i < sa.size(); ++i) ab += sa[i] * sb[i], aa += sa[i] * sa[i], bb += sb[i] * sb[i];
        if (aa < 1e-6 || bb < 1e-6) continue;
        sum += ab / std::sqrt(aa * bb);
        ++windows;
    }
    return windows != 0 ? sum / windows : -1;
}

// The spectral likeness of the sides that sound in both renders (a channel
// panned hard to one side leaves the other silent).
double SidesLikeness(const Sides& a, const Sides& b) {
    const double left = SpectralLikeness(a.left, b.left), right = SpectralLikeness(a.right, b.right);
    if (left < 0 || right < 0) return std::max({left, right, 0.0});
    return (left + right) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5 || std::strcmp(argv[1], "--help") == 0) {
        std::fprintf(stderr, "usage: vuq_peer_likeness SONG VUQPLAY.wav [SECONDS [CHANNEL]]\n");
        return argc >= 2 && std::strcmp(argv[1], "--help") == 0 ? 0 : 1;
    }
    const size_t frames = size_t(argc >= 4 ? std::atoi(argv[3]) : 20) * kRate;
    const int solo = argc == 5 ? std::atoi(argv[4]) : 0;
    const Bytes song = ReadFile(argv[1]), wav = ReadFile(argv[2]);
    Sides ours = WavSides(wav);
    const Sides peer = PeerSides(song, frames, solo);
    if (ours.empty() || peer.empty()) {
        std::fprintf(stderr, "vuq_peer_likeness: %s\n", ours.empty() ? "no samples in the WAV file"
                                                                      : "the peer does not play the song");
        return 2;
    }
    if (ours.size() > frames) ours.resize(frames);
    const auto silent = [](const Sides& sides) {
        for (size_t i = 0; i < sides.size(); ++i)
            if (std::fabs(sides.left[i]) > 1e-4f || std::fabs(sides.right[i]) > 1e-4f) return false;
        return true;
    };
    if (silent(ours) && silent(peer)) {
        std::printf("silent on both sides\n");
        return 0;
    }
    std::printf("loudness %.3f spectrum %.3f\n", Correlation(Loudness(ours), Loudness(peer)),
                SidesLikeness(ours, peer));
    return 0;
}
