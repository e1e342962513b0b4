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
// Ticks start at least 432 frames apart (2.5 s / 255 at the fastest tempo),
// so a window of this many frames holds at most one change of position.
constexpr uint32_t kWindowFrames = 256;
// At most one change per window, and one at a quantum's first frame.
constexpr uint32_t kMaxMarks = kMaxQuantumFrames / kWindowFrames + 1;
constexpr uint32_t kNoMark = 0xFFFFFFFF;

struct WebPlayer {
    VuqPlayer record;
    int16_t samples[2 * kMaxQuantumFrames];
    // Where the position or sync value changed within the latest quantum:
    // frame offset, then order << 16 | row << 8 | sync.
    uint32_t marks[2 * kMaxMarks];
    uint32_t lastMark;           // the packed position of the frame before the quantum; kNoMark after a start
    bool loaded;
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
    if (frameCount == 0) return 0;
    const uint32_t first = PackedAt(web, frameCount);
    if (first != web.lastMark) note(0, first);
    for (uint32_t begin = 0; begin + 1 < frameCount; begin += kWindowFrames) {
        const uint32_t last = std::min(begin + kWindowFrames, frameCount - 1);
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

// Loads the file in the input buffer: a tracker song (XM, MOD or S3M),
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
    player.loaded = VuqPlayerLoad(&player.record, player.played.data()) != 0;
    player.lastMark = kNoMark;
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
// 44100 Hz into vuq_samples(); silence while stopped. Returns how many
// marks vuq_marks() holds for them.
uint32_t vuq_render(uint32_t frameCount) {
    frameCount = std::min(frameCount, kMaxQuantumFrames);
    VuqPlayerRender(&player.record, player.samples, frameCount);
    return NoteMarks(player, frameCount);
}
const int16_t* vuq_samples() { return player.samples; }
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
