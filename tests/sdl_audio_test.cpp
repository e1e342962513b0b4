// The SDL backend's own declarations of SDL's audio interface against SDL's
// header, where the development files are installed: a record laid out
// differently or a constant or entry type that differs would make the
// backend call SDL wrongly without any build error.
#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>

#include "player/sdl_audio.h"

#if __has_include(<SDL2/SDL.h>)
#include <SDL2/SDL.h>
#define VUQ_HAVE_SDL_HEADERS 1
#endif

namespace vuq {
namespace {

#ifdef VUQ_HAVE_SDL_HEADERS

static_assert(sizeof(sdl::AudioSpec) == sizeof(SDL_AudioSpec));
static_assert(alignof(sdl::AudioSpec) == alignof(SDL_AudioSpec));
#define VUQ_SAME_FIELD(ours, theirs)                                                \
    static_assert(offsetof(sdl::AudioSpec, ours) == offsetof(SDL_AudioSpec, theirs) && \
                  sizeof(sdl::AudioSpec::ours) == sizeof(SDL_AudioSpec::theirs))
VUQ_SAME_FIELD(freq, freq);
VUQ_SAME_FIELD(format, format);
VUQ_SAME_FIELD(channels, channels);
VUQ_SAME_FIELD(silence, silence);
VUQ_SAME_FIELD(samples, samples);
VUQ_SAME_FIELD(padding, padding);
VUQ_SAME_FIELD(size, size);
VUQ_SAME_FIELD(callback, callback);
VUQ_SAME_FIELD(userdata, userdata);
#undef VUQ_SAME_FIELD

static_assert(std::is_same_v<sdl::AudioCallback, SDL_AudioCallback>);
static_assert(std::is_same_v<sdl::AudioDeviceId, SDL_AudioDeviceID>);
static_assert(sdl::kInitAudio == SDL_INIT_AUDIO);
static_assert(sdl::kAudioS16Lsb == AUDIO_S16LSB);
static_assert(sdl::kAudioStopped == SDL_AUDIO_STOPPED);
static_assert(sizeof(SDL_AudioStatus) == sizeof(int));

static_assert(std::is_same_v<sdl::InitSubSystem, decltype(&SDL_InitSubSystem)>);
static_assert(std::is_same_v<sdl::QuitSubSystem, decltype(&SDL_QuitSubSystem)>);
static_assert(std::is_same_v<sdl::CloseAudioDevice, decltype(&SDL_CloseAudioDevice)>);
static_assert(std::is_same_v<sdl::PauseAudioDevice, decltype(&SDL_PauseAudioDevice)>);
// These two differ only in the record and the enumeration checked above.
static_assert(std::is_same_v<SDL_AudioDeviceID (*)(const char*, int, const SDL_AudioSpec*, SDL_AudioSpec*, int),
                             decltype(&SDL_OpenAudioDevice)>);
static_assert(std::is_same_v<SDL_AudioStatus (*)(SDL_AudioDeviceID), decltype(&SDL_GetAudioDeviceStatus)>);

TEST(SdlDeclarations, MatchSdlsHeader) { SUCCEED() << "checked at compile time against SDL " << SDL_MAJOR_VERSION; }

#else

TEST(SdlDeclarations, MatchSdlsHeader) { GTEST_SKIP() << "SDL's development files are not installed"; }

#endif

}  // namespace
}  // namespace vuq
