// Writes a short XM song of our own for the embedding check, which links it
// into the examples the way a host links its music:
//
//   vuq_example_xm OUT.xm [VARIANT]
//
// Each VARIANT (a number, by default 0) plays another tune, so that a build
// can be shown to follow a change of the song.
#include <cstdio>
#include <cstdlib>

#include "support/xm_writer.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: vuq_example_xm OUT.xm [VARIANT]\n");
        return 2;
    }
    const int variant = argc == 3 ? std::atoi(argv[2]) : 0;

    vuq::test::XmSampleFixture wave;
    for (int i = 0; i < 32; ++i) wave.values.push_back(int16_t((i < 16 ? i : 32 - i) * 6000 - 48000));
    wave.is16Bit = true;
    wave.loopType = 2;
    wave.loopLength = 32;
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
