// The part of SDL2's audio interface that the SDL backend calls, declared
// here so that the player builds without SDL's development files: the
// library is opened at run time and its entries looked up by name. The
// records, constants and entry types follow SDL 2.0's stable ABI, and a test
// compares them with SDL's own header wherever that is installed.
#pragma once

#include <cstdint>

namespace vuq::sdl {

using AudioDeviceId = uint32_t;                                // SDL_AudioDeviceID; 0: none
using AudioCallback = void (*)(void* user, uint8_t* stream, int length);  // SDL_AudioCallback

struct AudioSpec {                 // SDL_AudioSpec
    int freq;                      // frames per second
    uint16_t format;               // an SDL_AudioFormat such as kAudioS16Lsb
    uint8_t channels;
    uint8_t silence;               // filled in by SDL
    uint16_t samples;              // the device buffer in frames
    uint16_t padding;
    uint32_t size;                 // filled in by SDL
    AudioCallback callback;
    void* userdata;
};

constexpr uint32_t kInitAudio = 0x10;       // SDL_INIT_AUDIO
constexpr uint16_t kAudioS16Lsb = 0x8010;   // AUDIO_S16LSB
constexpr int kAudioStopped = 0;            // SDL_AUDIO_STOPPED, of SDL_GetAudioDeviceStatus

// The entries, by the names under which the library exports them.
using InitSubSystem = int (*)(uint32_t flags);                                   // SDL_InitSubSystem
using QuitSubSystem = void (*)(uint32_t flags);                                  // SDL_QuitSubSystem
using OpenAudioDevice = AudioDeviceId (*)(const char* device, int isCapture, const AudioSpec* wanted,
                                          AudioSpec* obtained, int allowedChanges);  // SDL_OpenAudioDevice
using CloseAudioDevice = void (*)(AudioDeviceId device);                         // SDL_CloseAudioDevice
using PauseAudioDevice = void (*)(AudioDeviceId device, int pauseOn);            // SDL_PauseAudioDevice
using GetAudioDeviceStatus = int (*)(AudioDeviceId device);                      // SDL_GetAudioDeviceStatus

}  // namespace vuq::sdl
