// A peer player as a whole program, for the whole-process comparison with
// `vuqplay render` (bench/process_bench.sh): loads a song with libxmp or
// libopenmpt, renders SECONDS of 44100 Hz 16-bit stereo from its start, set
// as vuq_render_bench sets them (linear interpolation, no dither, lowpass or
// volume ramping; the song repeating), and writes a WAV file. The file goes
// out in blocks of 256 KiB, the header in the first, as `vuqplay render`
// writes it: written a block of 1024 frames at a time, the same file costs
// the system several times as much.
//
// Usage: vuq_peer_render xmp|openmpt SONG SECONDS OUT.wav
#include <libopenmpt/libopenmpt.h>
#include <xmp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kBlockFrames = 1024;

std::vector<uint8_t> ReadFile(const char* path) {
    std::vector<uint8_t> bytes;
    if (FILE* file = std::fopen(path, "rb")) {
        uint8_t buffer[65536];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) != 0) bytes.insert(bytes.end(), buffer, buffer + got);
        std::fclose(file);
    }
    return bytes;
}

void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

void WriteHeader(FILE* out, uint32_t frames) {
    uint8_t header[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                          1,   0,   2,   0,   0, 0, 0, 0, 0,   0,   0,   0,   4,   0,   16,  0,   'd', 'a', 't', 'a'};
    PutU32(header + 4, 36 + frames * 4);
    PutU32(header + 24, kRate);
    PutU32(header + 28, kRate * 4);
    PutU32(header + 40, frames * 4);
    std::fwrite(header, 1, sizeof header, out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: vuq_peer_render xmp|openmpt SONG SECONDS OUT.wav\n");
        return 1;
    }
    const std::string player = argv[1];
    const std::vector<uint8_t> song = ReadFile(argv[2]);
    const uint32_t frames = uint32_t(std::atol(argv[3])) * kRate;
    FILE* out = std::fopen(argv[4], "wb");
    static char outBuffer[size_t(1) << 18];
    if (out != nullptr) std::setvbuf(out, outBuffer, _IOFBF, sizeof outBuffer);
    if (song.empty() || out == nullptr) {
        std::fprintf(stderr, "vuq_peer_render: cannot read %s or write %s\n", argv[2], argv[4]);
        return 2;
    }
    WriteHeader(out, frames);
    std::vector<int16_t> block(size_t(kBlockFrames) * 2);
    if (player == "xmp") {
        xmp_context context = xmp_create_context();
        if (xmp_load_module_from_memory(context, song.data(), long(song.size())) != 0 ||
            xmp_start_player(context, int(kRate), 0) != 0) {
            std::fprintf(stderr, "vuq_peer_render: libxmp refused %s\n", argv[2]);
            return 2;
        }
        xmp_set_player(context, XMP_PLAYER_INTERP, XMP_INTERP_LINEAR);
        xmp_set_player(context, XMP_PLAYER_DSP, 0);
        for (uint32_t done = 0; done < frames; done += kBlockFrames) {
            const uint32_t n = frames - done < kBlockFrames ? frames - done : kBlockFrames;
            xmp_play_buffer(context, block.data(), int(n * 4), 0);
            std::fwrite(block.data(), 4, n, out);
        }
        xmp_end_player(context);
        xmp_release_module(context);
        xmp_free_context(context);
    } else if (player == "openmpt") {
        openmpt_module* module = openmpt_module_create_from_memory2(song.data(), song.size(), openmpt_log_func_silent,
                                                                    nullptr, nullptr, nullptr, nullptr, nullptr,
                                                                    nullptr);
        if (module == nullptr) {
            std::fprintf(stderr, "vuq_peer_render: libopenmpt refused %s\n", argv[2]);
            return 2;
        }
        openmpt_module_set_repeat_count(module, -1);
        openmpt_module_set_render_param(module, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 2);
        openmpt_module_set_render_param(module, OPENMPT_MODULE_RENDER_STEREOSEPARATION_PERCENT, 100);
        openmpt_module_set_render_param(module, OPENMPT_MODULE_RENDER_VOLUMERAMPING_STRENGTH, 0);
        openmpt_module_ctl_set_integer(module, "dither", 0);
        for (uint32_t done = 0; done < frames; done += kBlockFrames) {
            const uint32_t n = frames - done < kBlockFrames ? frames - done : kBlockFrames;
            size_t got = openmpt_module_read_interleaved_stereo(module, int32_t(kRate), n, block.data());
            if (got < n) std::memset(block.data() + 2 * got, 0, (n - got) * 4);
            std::fwrite(block.data(), 4, n, out);
        }
        openmpt_module_destroy(module);
    } else {
        std::fprintf(stderr, "vuq_peer_render: the player is xmp or openmpt\n");
        return 1;
    }
    return std::fclose(out) == 0 ? 0 : 2;
}
