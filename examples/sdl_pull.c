/* A game engine's way of playing a song: the host owns the sound device and
 * asks the player for samples from its own audio callback (the pull API).
 *
 *   sdl_pull [SONG.vuq] [SECONDS]
 *
 * Plays the song (by default the built-in song) for SECONDS seconds (by
 * default 10) and shows the position as it goes. */
#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>

#include <vuq/vuq.h>

#include "image_check.h"

#ifndef VUQ_EXAMPLE_SONG
#define VUQ_EXAMPLE_SONG "builtin.vuq"
#endif

/* Runs on SDL's audio thread: the player renders exactly the frames asked
 * for, in the device's format, so the callback is the whole mixer. */
static void SDLCALL RenderSong(void* user, Uint8* stream, int length) {
    (void)user;
    PlayerRender((int16_t*)stream, (uint32_t)length / 4);
}

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : VUQ_EXAMPLE_SONG;
    double seconds = 10;
    if (argc > 2) {
        char* end = NULL;
        seconds = strtod(argv[2], &end);
        if (end == argv[2] || *end != '\0' || !(seconds > 0 && seconds <= 3600)) {
            fprintf(stderr, "usage: sdl_pull [SONG.vuq] [SECONDS], SECONDS above 0, at most 3600\n");
            return 2;
        }
    }

    /* The player decodes the image in place and reads it as it plays: the
     * bytes stay ours, writable and untouched until the last render. */
    void* image = LoadSongFile("sdl_pull", path);
    if (image == NULL) return 1;
    if (PlayerLoad(image) == 0) {
        fprintf(stderr, "sdl_pull: %s: the player refused the image\n", path);
        free(image);
        return 1;
    }

    if (SDL_Init(SDL_INIT_AUDIO) != 0) {
        fprintf(stderr, "sdl_pull: no sound: %s\n", SDL_GetError());
        free(image);
        return 1;
    }
    SDL_AudioSpec wanted;
    SDL_zero(wanted);
    wanted.freq = 44100;
    wanted.format = AUDIO_S16LSB;
    wanted.channels = 2;
    wanted.samples = 1024;
    wanted.callback = RenderSong;
    /* Started before the device runs, so that the first callback renders
     * the song from its first frame. */
    PlayerStart(0);
    /* No allowed changes: where the device differs, SDL converts. */
    SDL_AudioDeviceID device = SDL_OpenAudioDevice(NULL, 0, &wanted, NULL, 0);
    if (device == 0) {
        fprintf(stderr, "sdl_pull: no sound: %s\n", SDL_GetError());
        SDL_Quit();
        free(image);
        return 1;
    }
    SDL_PauseAudioDevice(device, 0);

    const Uint64 end = SDL_GetTicks64() + (Uint64)(seconds * 1000);
    uint16_t shown = 0xFFFF;
    while (SDL_GetTicks64() < end) {
        /* The position may be read on any thread while the callback renders. */
        const uint16_t position = PlayerGetPosition();
        if (position != shown) {
            printf("\rorder %3u row %2u", position >> 8, position & 0xFF);
            fflush(stdout);
            shown = position;
        }
        SDL_Delay(20);
    }
    printf("\n");

    PlayerStop();
    SDL_CloseAudioDevice(device); /* waits for a running callback */
    SDL_Quit();
    free(image);
    return 0;
}
