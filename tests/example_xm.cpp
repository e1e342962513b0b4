// Writes a short XM song of our own for the embedding check, which links it
// into the examples the way a host links its music:
//
//   vuq_example_xm OUT.xm [VARIANT [FRAMES]]
//
// Each VARIANT (a number, by default 0) plays another tune, so that a build
// can be shown to follow a change of the song. FRAMES (by default 32) is the
// length of the first instrument's 16-bit sample, for songs of a given size.
#include <cstdio>
#include <cstdlib>

#include "support/xm_writer.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: vuq_example_xm OUT.xm [VARIANT [FRAMES]]\n");
        return 2;
    }
    const int variant = argc >= 3 ? std::atoi(argv[2]) : 0;
    const long frames = argc == 4 ? std::atol(argv[3]) : 32;
    if (frames < 2 || frames > (1L << 24)) {
        std::fprintf(stderr, "vuq_example_xm: FRAMES from 2 to %ld\n", 1L << 24);
        return 2;
    }

    vuq::test::XmSampleFixture wave;
    for (long i = 0; i < frames; ++i) wave.values.push_back(int16_t((i % 32 < 16 ? i % 32 : 32 - i % 32) * 3000 - 24000));
    wave.is16Bit = true;
    wave.loopType = 2;
    wave.loopLength = uint32_t(frames);
    vuq::test::XmSampleFixture pluck;
    for (int i = 0; i < 64; ++i) pluck.values.push_back(int16_t(((i * 37) % 200) - 100));
    pluck.loopType = 1;
    pluck.loopStart = 16;
    pluck.loopLength = 48;

    vuq::test::XmSongFixture song;
    song.speed = 4;
    song.bpm = 140;
    song.instruments = {vuq::test::SimpleInstrument(wave), vuq::test::SimpleInstrument(pluck)};
    song.instruments[1].volumeEnvelope = {{{{0, 64}, {8, 40}, {32, 0}}}, 0xFF, 0, 0, 0, 1};
    vuq::test::XmPatternFixture& pattern = song.patterns[0];
    pattern.rows = 32;
    const uint8_t melody[] = {49, 53, 56, 61, 56, 53, 51, 54};
    for (int row = 0; row < 32; ++row) {
        std::vector<vuq::test::XmCellFixture> cells(3);
        if (row % 4 == 0) cells[0] = {uint8_t(melody[(row / 4 + variant) % 8] - 12), 1, 0x30, 0, 0};
        if (row % 2 == 0) cells[1] = {uint8_t(melody[(row / 2 + variant) % 8] + 12), 2, 0, 0x08, uint8_t(row * 8)};
        if (row == 31) cells[2] = {0, 0, 0, 0x0F, uint8_t(5 + variant % 3)};
        pattern.cells.push_back(cells);
    }
    song.orders = {0, 0};

    const std::vector<uint8_t> bytes = vuq::test::WriteXm(song);
    std::FILE* file = std::fopen(argv[1], "wb");
    if (file == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fclose(file) != 0 || !written) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
