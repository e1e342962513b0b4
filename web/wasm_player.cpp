// The player in the browser: one player per WebAssembly instance, driven by
// the host's own audio callback (an AudioWorklet) or rendering offline.
//
// The same engine as the native player, on a state block of this file's
// own; only the platform differs: no device and no feeder thread. The host
// writes a file into the input buffer, loads it (a tracker song is converted,
// every image validated), then renders quanta that it pulls. Loading
// allocates; starting, stopping and rendering do not.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "converter/song_import.h"
#include "engine/loader.h"
#include "module/image_format.h"
#include "module/validator.h"
#include "player/player_core.h"
#include "player/render_clock.h"
#include "player/song_walk.h"

namespace vuq {
namespace {

// The most frames one quantum may ask for; a worklet asks for 128.
constexpr uint32_t kMaxQuantumFrames = 4096;
// A tick starts at most once per frame, so a quantum holds at most one mark
// per frame.
constexpr uint32_t kMaxMarks = kMaxQuantumFrames;
constexpr uint32_t kFrameUnits = 256;  // tickCountdown counts 1/256 frame

struct WebPlayer {
    SongState song;
    MixFrame scratch[kMaxQuantumFrames];
    int16_t samples[2 * kMaxQuantumFrames];
    // Where the position or sync value changed within the latest quantum:
    // frame offset, then order << 16 | row << 8 | sync.
    uint32_t marks[2 * kMaxMarks];
    uint32_t lastMark;
    std::vector<uint8_t> input;  // the file the host hands over
    std::vector<uint8_t> image;  // the validated image, as loaded
    std::vector<uint8_t> played; // a copy that the song plays, decoded in place
    std::string message;         // the fault of the latest load, or its warnings
};

WebPlayer player;

uint32_t PackedPosition(const SongState& song) {
    return (uint32_t(SongPosition(song)) << 8) | LoadRelaxed(song.syncValue);
}

// Renders frameCount (at most kMaxQuantumFrames) frames into web.samples
// in pieces that end where ticks begin, noting each change of position in
// web.marks; returns how many it noted.
uint32_t RenderMarked(WebPlayer& web, uint32_t frameCount) {
    SongState& song = web.song;
    uint32_t markCount = 0;
    for (uint32_t done = 0; done < frameCount;) {
        const bool playing = LoadRelaxed(song.playing) != 0;
        const bool tickDue = playing && song.tickCountdown < kFrameUnits;
        // A due tick runs at the top of the next render: one frame shows it.
        uint32_t piece = frameCount - done;
        if (tickDue) {
            piece = 1;
        } else if (playing) {
            piece = std::min(piece, song.tickCountdown / kFrameUnits);
        }
        RenderPcm16(song, web.scratch, web.samples + 2 * size_t(done), piece);
        const uint32_t packed = PackedPosition(song);
        if (tickDue && packed != web.lastMark) {
            web.marks[2 * markCount] = done;
            web.marks[2 * markCount + 1] = packed;
            ++markCount;
            web.lastMark = packed;
        }
        done += piece;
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
    // A fresh state, as a native load has: the loader keeps the tick timing.
    std::memset(static_cast<void*>(&player.song), 0, sizeof(player.song));
    LoadModule(player.song, player.played.data());
    player.lastMark = 0xFFFFFFFF;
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
    if (player.image.empty()) return;
    StartSong(player.song, startOrder);
    player.lastMark = 0xFFFFFFFF;
}

void vuq_stop() { StopSong(player.song); }

// 64 is the normal level; up to 255.
void vuq_set_amplification(uint32_t value) { StoreRelaxed(player.song.amplification, uint8_t(std::min(value, 255u))); }

uint32_t vuq_playing() { return LoadRelaxed(player.song.playing) != 0; }

// The position rendered: order << 8 | row.
uint32_t vuq_position() { return SongPosition(player.song); }
uint32_t vuq_sync() { return LoadRelaxed(player.song.syncValue); }

// Renders frameCount frames (at most 4096) of interleaved 16-bit stereo at
// 44100 Hz into vuq_samples(); silence while stopped. Returns how many
// marks vuq_marks() holds for them.
uint32_t vuq_render(uint32_t frameCount) {
    frameCount = std::min(frameCount, kMaxQuantumFrames);
    return RenderMarked(player, frameCount);
}
const int16_t* vuq_samples() { return player.samples; }
const uint32_t* vuq_marks() { return player.marks; }
uint32_t vuq_max_frames() { return kMaxQuantumFrames; }

// The frames of the song's first pass from startOrder, up to the point
// where it would start again (at most ten minutes); 0 before a song is
// loaded.
uint32_t vuq_song_frames(uint32_t startOrder) {
    if (player.image.empty()) return 0;
    try {
        std::vector<uint8_t> copy = player.image;  // the walk decodes its image in place
        auto work = std::make_unique<SongState>();
        return MeasureFirstPass(*work, copy.data(), startOrder).frames;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

}  // extern "C"
