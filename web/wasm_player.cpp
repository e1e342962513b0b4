// The player in the browser: one player per WebAssembly instance, driven by
// the host's own audio callback (an AudioWorklet) or rendering offline.
//
// A caller-owned player of the C interface (player/vuq.h), as any host
// embeds it; only the platform differs: no device and no feeder thread. The
// host writes a file into the input buffer, loads it (a tracker song is
// converted, every image validated), then renders quanta that it pulls.
// Loading allocates; starting, stopping and rendering do not.
#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "converter/song_import.h"
#include "module/validator.h"
#include "player/vuq.h"

namespace vuq {
namespace {

// The most frames one quantum may ask for; a worklet asks for 128.
constexpr uint32_t kMaxQuantumFrames = 4096;
// Ticks start at least 432 frames apart at 44100 Hz and the song's own
// tempo (2.5 s / 255 at the fastest), fewer at a lower rate or a higher
// tempo factor, but never fewer than 19 (8000 Hz, four times the tempo);
// a window shorter than the shortest tick holds at most one change of
// position.
constexpr uint32_t kLongestWindow = 256;
constexpr uint32_t kShortestWindow = 16;
// At most one change per window, and one at a quantum's first frame.
constexpr uint32_t kMaxMarks = kMaxQuantumFrames / kShortestWindow + 1;
constexpr uint32_t kNoMark = 0xFFFFFFFF;

// A channel's state as the page reads it: note, instrument, sample,
// volume, panning, the note's frame and the level, one word each.
constexpr uint32_t kChannelWords = 7;
constexpr uint32_t kMostChannels = 64;  // of any song: IT songs have up to 64

struct WebPlayer {
    VuqPlayer record;
    int16_t samples[2 * kMaxQuantumFrames];
    float floatSamples[2 * kMaxQuantumFrames];
    uint32_t channels[kChannelWords * kMostChannels];
    // Where the position or sync value changed within the latest quantum:
    // frame offset, then order << 16 | row << 8 | sync.
    uint32_t marks[2 * kMaxMarks];
    uint32_t lastMark = kNoMark;            // the packed position of the frame before the quantum; kNoMark after a start
    uint32_t windowFrames = kLongestWindow; // shorter than the shortest tick at the rate and tempo factor
    uint32_t rate = 44100;                  // frames a second
    uint32_t tempoFactor = 1000;            // thousandths
    bool loaded = false;
    std::vector<uint8_t> input;  // the file the host hands over
    std::vector<uint8_t> image;  // the validated image, as loaded
    std::vector<uint8_t> played; // a copy that the song plays, decoded in place
    std::string message;         // the fault of the latest load, or its warnings
};

WebPlayer player;

// The packed position of the frame `back` frames before the end of what was
// rendered, from the player's record of positions by frame.
uint32_t PackedAt(const WebPlayer& web, uint32_t back) {
    uint16_t position = 0;
    uint8_t sync = 0;
    VuqPlayerGetHeard(&web.record, back, &position, &sync);
    return uint32_t(position) << 8 | sync;
}

// Notes in web.marks where the position changed within the frameCount
// frames just rendered (frame f of them lies frameCount - f frames back):
// each window's first and last frames are compared, and a change between
// them is found by halving. Returns how many marks it noted.
uint32_t NoteMarks(WebPlayer& web, uint32_t frameCount) {
    uint32_t markCount = 0;
    auto note = [&](uint32_t frame, uint32_t packed) {
        web.marks[2 * markCount] = frame;
        web.marks[2 * markCount + 1] = packed;
        ++markCount;
        web.lastMark = packed;
    };
    // A worklet renders from its first quantum on, before any song is loaded.
    if (frameCount == 0 || !web.loaded) return 0;
    const uint32_t first = PackedAt(web, frameCount);
    if (first != web.lastMark) note(0, first);
    for (uint32_t begin = 0; begin + 1 < frameCount; begin += web.windowFrames) {
        const uint32_t last = std::min(begin + web.windowFrames, frameCount - 1);
        const uint32_t packed = PackedAt(web, frameCount - last);
        if (packed == web.lastMark) continue;
        // The first frame of [begin + 1, last] that shows the new position.
        uint32_t low = begin + 1, high = last;
        while (low < high) {
            const uint32_t middle = low + (high - low) / 2;
            if (PackedAt(web, frameCount - middle) == packed) high = middle;
            else low = middle + 1;
        }
        note(low, packed);
    }
    return markCount;
}

// The window for the player's rate and tempo factor: the shortest tick,
// rate x 2.5 / 255 over the factor, rounded down, at most kLongestWindow.
void SetWindow(WebPlayer& web) {
    const uint64_t shortest = uint64_t(web.rate) * 1000 / (102 * uint64_t(web.tempoFactor));
    web.windowFrames = uint32_t(std::clamp<uint64_t>(shortest, kShortestWindow, kLongestWindow));
}

}  // namespace
}  // namespace vuq

using namespace vuq;

extern "C" {

// A buffer of byteCount bytes for the file that vuq_load reads next; null
// when the memory cannot be had.
uint8_t* vuq_input(uint32_t byteCount) {
    player.input = {};
    try {
        player.input.resize(byteCount);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return player.input.data();
}

// Loads the file in the input buffer: a tracker song (XM, MOD, S3M or IT),
// converted, or a module image. Returns 1 when the song is loaded, stopped
// at its start; 0 when it was refused, in which case the song loaded before
// stays as it was. The message then names the fault; after a load it lists
// what the conversion left out, one line each.
uint32_t vuq_load() try {
    std::vector<uint8_t> image;
    std::string fault;
    std::vector<std::string> warnings;
    if (ProbeSongFormat(player.input) == SongFormat::Image) {
        image = std::move(player.input);
    } else {
        SongImport imported = ImportSong(player.input);
        fault = imported.error;
        image = std::move(imported.image);
        warnings = std::move(imported.warnings);
        if (fault.empty() && image.empty()) fault = "the song could not be converted";
    }
    if (fault.empty()) fault = ValidateModule(image.data(), image.size());
    player.input = {};
    if (!fault.empty()) {
        player.message = fault;
        return 0;
    }

    std::vector<uint8_t> played = image;
    player.image = std::move(image);
    player.played = std::move(played);
    player.loaded = VuqPlayerLoadAtRate(&player.record, player.played.data(), player.rate) != 0;
    player.lastMark = kNoMark;
    player.tempoFactor = 1000;
    SetWindow(player);
    player.message.clear();
    for (const std::string& warning : warnings) player.message += warning + "\n";
    return 1;
} catch (const std::bad_alloc&) {
    player.input = {};
    player.message = "not enough memory for the song";
    return 0;
}

const char* vuq_message() { return player.message.c_str(); }
uint32_t vuq_message_length() { return uint32_t(player.message.size()); }

// The image loaded, as it was before the loader decoded it: a tracker song
// as converted, for another instance's vuq_load.
const uint8_t* vuq_image() { return player.image.data(); }
uint32_t vuq_image_size() { return uint32_t(player.image.size()); }

// The output rate of the songs loaded from now on, 8000 to 192000 frames a
// second (44100 until set); returns 0 for a rate out of range, which
// changes nothing.
uint32_t vuq_set_rate(uint32_t rate) {
    if (rate < 8000 || rate > 192000) return 0;
    player.rate = rate;
    return 1;
}

// Starts the song at startOrder from its beginning values; ignored while it
// plays and before a song is loaded.
void vuq_start(uint32_t startOrder) {
    if (!player.loaded) return;
    VuqPlayerStart(&player.record, startOrder, 0);
    player.lastMark = kNoMark;
}

void vuq_stop() { VuqPlayerStop(&player.record); }

// 64 is the normal level; up to 255.
void vuq_set_amplification(uint32_t value) { VuqPlayerSetAmplification(&player.record, uint8_t(std::min(value, 255u))); }

// The position rendered: order << 8 | row.
uint32_t vuq_position() { return VuqPlayerGetPosition(&player.record); }
uint32_t vuq_sync() { return VuqPlayerGetSync(&player.record); }

// Renders frameCount frames (at most 4096) of interleaved 16-bit stereo at
// the song's rate into vuq_samples(); silence while stopped. Returns how many
// marks vuq_marks() holds for them.
uint32_t vuq_render(uint32_t frameCount) {
    frameCount = std::min(frameCount, kMaxQuantumFrames);
    VuqPlayerRender(&player.record, player.samples, frameCount);
    return NoteMarks(player, frameCount);
}
// The same as 32-bit floats, 1.0 for 32768, unclamped, into
// vuq_float_samples().
uint32_t vuq_render_float(uint32_t frameCount) {
    frameCount = std::min(frameCount, kMaxQuantumFrames);
    VuqPlayerRenderFloat(&player.record, player.floatSamples, frameCount);
    return NoteMarks(player, frameCount);
}

const int16_t* vuq_samples() { return player.samples; }
const float* vuq_float_samples() { return player.floatSamples; }

// The controls: each returns 1, or 0 for a value out of range, which
// changes nothing.
uint32_t vuq_set_channel_volume(uint32_t channel, uint32_t volume) {
    return VuqPlayerSetChannelVolume(&player.record, channel, volume);
}
uint32_t vuq_set_tempo_factor(uint32_t thousandths) {
    if (VuqPlayerSetTempoFactor(&player.record, thousandths) == 0) return 0;
    player.tempoFactor = thousandths;
    SetWindow(player);
    return 1;
}
uint32_t vuq_set_stereo_width(uint32_t percent) { return VuqPlayerSetStereoWidth(&player.record, percent); }
uint32_t vuq_set_pitch_shift(int32_t cents) { return VuqPlayerSetPitchShift(&player.record, cents); }

// The channels' states in the sound rendered framesQueued frames before the
// newest, kChannelWords words each into vuq_channel_states(); returns the
// song's channel count.
uint32_t vuq_channels(uint32_t framesQueued) {
    VuqChannelState states[kMostChannels];
    const uint32_t count = VuqPlayerGetChannels(&player.record, framesQueued, states, kMostChannels);
    for (uint32_t c = 0; c < std::min(count, kMostChannels); ++c) {
        const VuqChannelState& state = states[c];
        uint32_t* words = player.channels + kChannelWords * c;
        words[0] = state.note;
        words[1] = state.instrument;
        words[2] = state.sample;
        words[3] = state.volume;
        words[4] = state.panning;
        words[5] = state.noteFrame;
        words[6] = state.level;
    }
    return count;
}
const uint32_t* vuq_channel_states() { return player.channels; }
const uint32_t* vuq_marks() { return player.marks; }
uint32_t vuq_max_frames() { return kMaxQuantumFrames; }

// The frames of the song's first pass from startOrder, up to the point
// where it would start again (at most ten minutes); 0 before a song is
// loaded. Leaves the song stopped at its start.
uint32_t vuq_song_frames(uint32_t startOrder) {
    VuqSongLength length{};
    VuqPlayerMeasure(&player.record, startOrder, &length);
    player.lastMark = kNoMark;
    return length.frames;
}

}  // extern "C"
