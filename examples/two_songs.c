/* A game's music with a jingle over it: two caller-owned players, each
 * rendered on its own, mixed by the host.
 *
 *   two_songs OUT.wav [MUSIC.vuq [JINGLE.vuq]]
 *
 * Writes 8 seconds of 44100 Hz 16-bit stereo: the music (by default the
 * built-in song) at a lower level, and from second 2 on the jingle (by
 * default the built-in song from its fifth order) on top of it for at most
 * 3 seconds, or for as long as its first pass lasts. The two players share
 * nothing; a real host would render both from its audio callback. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vuq/vuq.h>

#include "image_check.h"

#ifndef VUQ_EXAMPLE_SONG
#define VUQ_EXAMPLE_SONG "builtin.vuq"
#endif

enum { kRate = 44100, kSeconds = 8, kBlock = 1024 };

/* Caller-owned records: static storage, nothing allocated by the library. */
static VuqPlayer music, jingle;

static void PutU32(unsigned char* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = (unsigned char)(value >> (8 * i));
}

static void PutU16(unsigned char* at, uint16_t value) {
    at[0] = (unsigned char)value;
    at[1] = (unsigned char)(value >> 8);
}

static int WriteWavHeader(FILE* out, uint32_t frames) {
    unsigned char header[44];
    memcpy(header, "RIFF", 4);
    PutU32(header + 4, 36 + frames * 4);
    memcpy(header + 8, "WAVEfmt ", 8);
    PutU32(header + 16, 16);
    PutU16(header + 20, 1); /* linear PCM */
    PutU16(header + 22, 2);
    PutU32(header + 24, kRate);
    PutU32(header + 28, kRate * 4);
    PutU16(header + 32, 4);
    PutU16(header + 34, 16);
    memcpy(header + 36, "data", 4);
    PutU32(header + 40, frames * 4);
    return fwrite(header, 1, sizeof header, out) == sizeof header;
}

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4 || strcmp(argv[1], "--help") == 0) {
        fprintf(stderr, "usage: two_songs OUT.wav [MUSIC.vuq [JINGLE.vuq]]\n");
        return argc == 2 ? 0 : 2;
    }
    const char* musicPath = argc > 2 ? argv[2] : VUQ_EXAMPLE_SONG;
    const char* jinglePath = argc > 3 ? argv[3] : VUQ_EXAMPLE_SONG;
    /* Read whole and checked (VuqValidate); the player decodes the bytes in
     * place, so they stay ours, writable and untouched while it plays.
     * Two images, even for one song, so that either may go on its own. */
    void* musicImage = LoadSongFile("two_songs", musicPath);
    void* jingleImage = musicImage != NULL ? LoadSongFile("two_songs", jinglePath) : NULL;
    if (jingleImage == NULL || !VuqPlayerLoad(&music, musicImage) || !VuqPlayerLoad(&jingle, jingleImage)) {
        free(musicImage);
        free(jingleImage);
        return 1;
    }

    /* The jingle: its own song from order 4 when it has one, else from the
     * start; its first pass from there, cut to 3 seconds. */
    const uint32_t jingleOrder = argc > 3 ? 0 : 4;
    VuqSongLength length;
    VuqPlayerMeasure(&jingle, jingleOrder, &length);
    uint32_t jingleFrames = length.frames < 3 * kRate ? length.frames : 3 * kRate;
    const uint32_t jingleAt = 2 * kRate;

    VuqPlayerSetAmplification(&music, 40);
    VuqPlayerStart(&music, 0, 0);

    FILE* out = fopen(argv[1], "wb");
    if (out == NULL) {
        perror(argv[1]);
        return 1;
    }
    int ok = WriteWavHeader(out, kSeconds * kRate);
    int16_t musicBlock[2 * kBlock], jingleBlock[2 * kBlock];
    unsigned char bytes[4 * kBlock];
    for (uint32_t done = 0; ok && done < kSeconds * kRate; done += kBlock) {
        const uint32_t frames = kSeconds * kRate - done < kBlock ? kSeconds * kRate - done : kBlock;
        /* The jingle comes in on its first frame: started ahead of the block. */
        if (done <= jingleAt && jingleAt < done + frames) {
            VuqPlayerStart(&jingle, jingleOrder, 0);
            printf("%5.2f s: jingle, music at order %u row %u\n", (double)jingleAt / kRate,
                   VuqPlayerGetPosition(&music) >> 8, VuqPlayerGetPosition(&music) & 0xFF);
        }
        VuqPlayerRender(&music, musicBlock, frames);
        /* A stopped player renders silence, so it can be rendered always;
         * here the jingle's frames before its start are not its own. */
        const uint32_t skip = done < jingleAt ? (jingleAt - done < frames ? jingleAt - done : frames) : 0;
        memset(jingleBlock, 0, sizeof jingleBlock);
        VuqPlayerRender(&jingle, jingleBlock + 2 * skip, frames - skip);
        if (VuqPlayerGetFrame(&jingle) >= jingleFrames && jingleFrames != 0) {
            VuqPlayerStop(&jingle);
            printf("%5.2f s: jingle over\n", (double)(done + frames) / kRate);
            jingleFrames = 0;
        }
        for (uint32_t i = 0; i < 2 * frames; ++i) {
            int32_t sum = (int32_t)musicBlock[i] + jingleBlock[i];
            sum = sum > 32767 ? 32767 : sum < -32768 ? -32768 : sum;
            bytes[2 * i] = (unsigned char)(sum & 0xFF);
            bytes[2 * i + 1] = (unsigned char)((uint16_t)sum >> 8);
        }
        ok = fwrite(bytes, 4, frames, out) == frames;
    }
    if (fclose(out) != 0 || !ok) {
        fprintf(stderr, "two_songs: %s: cannot be written\n", argv[1]);
        remove(argv[1]);
        ok = 0;
    }
    free(musicImage);
    free(jingleImage);
    return ok ? 0 : 1;
}
