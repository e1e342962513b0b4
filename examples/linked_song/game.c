/* A program with its song linked in: vuq_add_song(game music.xm NAME music)
 * turns music.xm into the array `music` at build time, and the pull API
 * renders it here with no file to open.
 *
 *   game OUT.raw [SECONDS]
 *
 * Writes SECONDS seconds (by default 10) of the song as 16-bit stereo at
 * 44100 Hz, the samples a sound device would be given, to OUT.raw. */
#include <stdio.h>
#include <stdlib.h>

#include <vuq/vuq.h>

#include "music.h"

enum { kFramesPerPiece = 1024 };

int main(int argc, char** argv) {
    const double seconds = argc > 2 ? atof(argv[2]) : 10;
    if (argc < 2 || argc > 3 || !(seconds > 0 && seconds <= 3600)) {
        fprintf(stderr, "usage: game OUT.raw [SECONDS], SECONDS above 0, at most 3600\n");
        return 2;
    }
    /* The image is the program's own, written by the converter: it needs no
     * check, and it is writable, as the player decodes it in place. */
    if (PlayerLoad(music) == 0) {
        fprintf(stderr, "game: the player refused the linked song\n");
        return 1;
    }
    FILE* out = fopen(argv[1], "wb");
    if (out == NULL) {
        perror(argv[1]);
        return 1;
    }
    PlayerStart(0);
    static int16_t samples[2 * kFramesPerPiece];
    for (long left = (long)(seconds * 44100); left > 0; left -= kFramesPerPiece) {
        const uint32_t frames = left < kFramesPerPiece ? (uint32_t)left : kFramesPerPiece;
        PlayerRender(samples, frames);
        fwrite(samples, 4, frames, out);
    }
    if (fclose(out) != 0) {
        perror(argv[1]);
        return 1;
    }
    printf("game: %zu bytes of song, rendered up to order %u row %u\n", music_size,
           PlayerGetPosition() >> 8, PlayerGetPosition() & 0xFF);
    return 0;
}
