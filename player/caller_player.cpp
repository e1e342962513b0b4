// Caller-owned players: independent songs on records that the host owns,
// rendered on the host's thread into the host's buffers, with seeking, the
// song's length and loop point; and the validator for C hosts.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "engine/loader.h"
#include "module/validator.h"
#include "player/player_core.h"
#include "player/controls.h"
#include "player/player_state.h"
#include "player/render_clock.h"
#include "player/song_walk.h"
#include "player/vuq.h"

namespace vuq {

namespace {

// The mix buffer of a caller's player: renders run in pieces of at most this.
constexpr uint32_t kScratchFrames = 1024;

// The channels' states tick by tick, for VuqPlayerGetChannels: kept from
// the first time a host asks, for as many ticks as the slots hold (16
// ticks of 64 channels, 32 of 32, 256 of 4).
constexpr uint32_t kStateSlots = 1024;
constexpr uint32_t kStateTicks = 256;

struct ChannelRecord {
    uint64_t states[kStateSlots];      // tick t, channel c at slot (t x channels + c) % kStateSlots
    uint32_t noteFrames[kStateSlots];
    uint16_t levels[kStateSlots];      // peak level over the tick's frames rendered so far
    uint32_t tickFrames[kStateTicks];  // output frame at which tick t began, at t % kStateTicks
    uint32_t tickCount;                // ticks recorded; crosses threads
    uint32_t channels;                 // the song's channel count, as recorded
};

struct CallerPlayer {
    SongState song;
    HeardRecord heard;     // entries by output frame, renderedFrames counting every frame rendered
    ChannelRecord channelRecord;
    uint8_t* image;        // null: no song
    uint32_t songFrame;    // frames the song advanced since the latest start or seek; crosses threads
    uint32_t renderBusy;   // 1 while a render runs; VuqPlayerStart waits for 0
    uint8_t freshLoad;     // loaded and not started since: a start at order 0, row 0 is the song's start
    uint8_t fromStart;     // playing from the song's start, so songFrame counts from there
    MixFrame scratch[kScratchFrames];
};

static_assert(sizeof(CallerPlayer) <= VUQ_PLAYER_SIZE, "VUQ_PLAYER_SIZE is too small for the player record");
static_assert(alignof(CallerPlayer) <= alignof(VuqPlayer));

CallerPlayer& Record(VuqPlayer* player) { return *reinterpret_cast<CallerPlayer*>(player); }
const CallerPlayer& Record(const VuqPlayer* player) { return *reinterpret_cast<const CallerPlayer*>(player); }

bool Playing(const SongState& song) {
    return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(song.playing)).load(std::memory_order_acquire) != 0;
}

// What a player keeps of its song's state through a fresh load: the
// host's settings.
struct HostSettings {
    uint8_t amplification;
    uint8_t metering;
    PlayControls controls;
};

HostSettings SettingsOf(const SongState& song) {
    return {LoadRelaxed(song.amplification), LoadRelaxed(song.meter.on), song.controls};
}

constexpr HostSettings kLoadSettings = {64, 0, {}};

// The song as VuqPlayerLoad leaves it, with the given settings; false
// for an image that the loader refuses. The heard record and the count of
// output frames go on.
bool Reload(CallerPlayer& p, const HostSettings& settings) {
    std::memset(static_cast<void*>(&p.song), 0, sizeof(p.song));
    const bool loaded = p.image != nullptr && LoadModule(p.song, p.image) != 0;
    StoreRelaxed(p.song.amplification, settings.amplification);
    SwitchMeter(p.song, settings.metering);
    TakeControls(p.song, settings.controls);
    StoreRelaxed(p.songFrame, uint32_t{0});
    p.freshLoad = 1;
    p.fromStart = 0;
    return loaded;
}

// Notes the channels of the tick that has just run, which begins at output
// frame `frame`.
void RecordTick(ChannelRecord& record, const SongState& song, uint32_t frame) {
    const uint32_t channels = PlayedChannels(song);
    const uint32_t tick = record.tickCount;
    for (uint32_t c = 0; c != channels; ++c) {
        const uint32_t slot = (tick * channels + c) % kStateSlots;
        StoreRelaxed(record.states[slot], LoadRelaxed(song.meter.tickState[c]));
        StoreRelaxed(record.noteFrames[slot], LoadRelaxed(song.meter.noteFrame[c]));
        StoreRelaxed(record.levels[slot], uint16_t{0});
    }
    StoreRelaxed(record.tickFrames[tick % kStateTicks], frame);
    StoreRelaxed(record.channels, channels);
    std::atomic_ref<uint32_t>(record.tickCount).store(tick + 1, std::memory_order_release);
}

// The levels of the newest tick, as far as it has been mixed.
void RecordLevels(ChannelRecord& record, const SongState& song) {
    const uint32_t tick = record.tickCount;
    if (tick == 0) return;
    const uint32_t channels = record.channels;
    for (uint32_t c = 0; c != channels; ++c)
        StoreRelaxed(record.levels[((tick - 1) * channels + c) % kStateSlots], song.meter.level[c]);
}

// The ticks whose slots are kept whole: those the slots hold, less one that
// a render may be overwriting.
uint32_t KeptTicks(uint32_t channels) {
    return std::min(kStateSlots / std::max<uint32_t>(channels, 1), kStateTicks) - 1;
}

void Start(CallerPlayer& p, uint32_t order, uint32_t row) {
    if (Playing(p.song)) return;
    // A render that began before the stop may still be mixing the channels
    // that the start clears; the read-modify-write pairs with the render's
    // exchange, as for the static player.
    std::atomic_ref<uint32_t> busy(p.renderBusy);
    while (busy.fetch_add(0, std::memory_order_seq_cst) != 0) std::this_thread::yield();
    p.fromStart = p.freshLoad != 0 && order == 0 && row == 0;
    p.freshLoad = 0;
    StoreRelaxed(p.songFrame, uint32_t{0});
    StartSong(p.song, order, row);
}

// Renders frameCount frames into the scratch buffer in pieces, handing each
// piece to `take` (with its frame count). Output frames are counted and
// their changes of position recorded for the position heard; skipped ones
// are not.
template <bool kOutput, typename Take>
void RenderPieces(CallerPlayer& p, uint32_t frameCount, Take take) {
    std::atomic_ref<uint32_t> busy(p.renderBusy);
    busy.exchange(1, std::memory_order_seq_cst);
    SongState& song = p.song;
    const bool recording = kOutput && LoadRelaxed(song.meter.on) != 0;
    while (frameCount != 0) {
        const uint32_t piece = std::min({FramesToNextTick(song), frameCount, kScratchFrames});
        const bool playing = Playing(song);
        // The tick due runs first, so that its channels are seen as it begins.
        if (recording && playing && song.tickCountdown < kFrameUnits) {
            RunDueTick(song);
            RecordTick(p.channelRecord, song, p.heard.renderedFrames);
        }
        RenderFrames(song, piece, p.scratch);
        if (recording && playing) RecordLevels(p.channelRecord, song);
        if (kOutput) {
            RecordHeard(p.heard, song, p.heard.renderedFrames);
            p.heard.renderedFrames += piece;
        }
        if (playing) StoreRelaxed(p.songFrame, p.songFrame + piece);
        take(piece);
        frameCount -= piece;
    }
    if (kOutput) PublishHeardAnchor(p.heard, 0);
    busy.store(0, std::memory_order_release);
}

// Skips frames without output; then runs the tick that is due, so that the
// position shows the tick that the next frame lies in.
void Skip(CallerPlayer& p, uint32_t frameCount) {
    RenderPieces<false>(p, frameCount, [](uint32_t) {});
    if (Playing(p.song)) RunDueTick(p.song);
}

// Plays the song from its start up to `frame` without output; a playing
// player that started there and has not passed the frame goes on from
// where it stands.
void SeekFrame(CallerPlayer& p, uint32_t frame) {
    if (!(Playing(p.song) && p.fromStart != 0 && LoadRelaxed(p.songFrame) <= frame)) {
        if (!Reload(p, SettingsOf(p.song))) return;
        Start(p, 0, 0);
        if (!Playing(p.song)) return;  // a song without orders or channels
    }
    Skip(p, frame - LoadRelaxed(p.songFrame));
}

}  // namespace

}  // namespace vuq

using namespace vuq;

extern "C" {

uint32_t VuqPlayerSize(void) { return uint32_t(sizeof(CallerPlayer)); }

uint32_t VuqPlayerLoadAtRate(VuqPlayer* player, void* image, uint32_t frameRate) {
    if (player == nullptr || frameRate < kMinFrameRate || frameRate > kMaxFrameRate) return 0;
    CallerPlayer& p = Record(player);
    std::memset(static_cast<void*>(&p), 0, sizeof(p));
    p.image = static_cast<uint8_t*>(image);
    HostSettings settings = kLoadSettings;
    settings.controls.frameRate = frameRate == kDefaultOutputRate ? 0 : frameRate;
    if (Reload(p, settings)) return 0xFFFFFFFF;
    p.image = nullptr;
    return 0;
}

uint32_t VuqPlayerLoad(VuqPlayer* player, void* image) {
    return VuqPlayerLoadAtRate(player, image, kDefaultOutputRate);
}

uint32_t VuqPlayerRate(const VuqPlayer* player) {
    return player != nullptr ? OutputRate(Record(player).song) : 0;
}

void VuqPlayerStart(VuqPlayer* player, uint32_t startOrder, uint32_t row) {
    if (player != nullptr) Start(Record(player), startOrder, row);
}

void VuqPlayerStop(VuqPlayer* player) {
    if (player != nullptr) StopSong(Record(player).song);
}

void VuqPlayerRender(VuqPlayer* player, int16_t* samples, uint32_t frameCount) {
    if (player == nullptr || samples == nullptr) return;
    CallerPlayer& p = Record(player);
    auto* out = reinterpret_cast<uint8_t*>(samples);
    RenderPieces<true>(p, frameCount, [&](uint32_t piece) {
        ConvertToPcm16(&p.scratch[0].left, out, piece * 4);
        out += size_t(piece) * 4;
    });
}

uint16_t VuqPlayerGetPosition(const VuqPlayer* player) {
    return player != nullptr ? SongPosition(Record(player).song) : 0;
}

uint8_t VuqPlayerGetSync(const VuqPlayer* player) {
    return player != nullptr ? LoadRelaxed(Record(player).song.syncValue) : 0;
}

uint32_t VuqPlayerGetFrame(const VuqPlayer* player) {
    return player != nullptr ? LoadRelaxed(Record(player).songFrame) : 0;
}

void VuqPlayerSetAmplification(VuqPlayer* player, uint8_t value) {
    if (player != nullptr) StoreRelaxed(Record(player).song.amplification, value);
}

void VuqPlayerRenderFloat(VuqPlayer* player, float* samples, uint32_t frameCount) {
    if (player == nullptr || samples == nullptr) return;
    CallerPlayer& p = Record(player);
    RenderPieces<true>(p, frameCount, [&](uint32_t piece) {
        ConvertToFloat(&p.scratch[0].left, samples, piece * 2);
        samples += size_t(piece) * 2;
    });
}

uint32_t VuqPlayerSetChannelVolume(VuqPlayer* player, uint32_t channel, uint32_t volume) {
    return player != nullptr && SetChannelVolume(Record(player).song, channel, volume) ? 1 : 0;
}

uint32_t VuqPlayerSetTempoFactor(VuqPlayer* player, uint32_t thousandths) {
    return player != nullptr && SetTempoFactor(Record(player).song, thousandths) ? 1 : 0;
}

uint32_t VuqPlayerSetPitchShift(VuqPlayer* player, int32_t cents) {
    return player != nullptr && SetPitchShift(Record(player).song, cents) ? 1 : 0;
}

uint32_t VuqPlayerSetStereoWidth(VuqPlayer* player, uint32_t percent) {
    return player != nullptr && SetStereoWidth(Record(player).song, percent) ? 1 : 0;
}

uint32_t VuqPlayerGetChannels(VuqPlayer* player, uint32_t framesQueued, VuqChannelState* channels,
                              uint32_t capacity) {
    if (player == nullptr) return 0;
    CallerPlayer& p = Record(player);
    const uint32_t count = PlayedChannels(p.song);
    if (p.image == nullptr || count == 0) return 0;
    // The first question switches the record on; until a tick has been
    // rendered since, the states are zero.
    if (LoadRelaxed(p.song.meter.on) == 0) SwitchMeter(p.song, 1);
    const ChannelRecord& record = p.channelRecord;
    const uint32_t ticks = std::atomic_ref<uint32_t>(const_cast<uint32_t&>(record.tickCount))
                               .load(std::memory_order_acquire);
    const uint32_t recorded = LoadRelaxed(record.channels);
    if (channels == nullptr) return count;
    const uint32_t filled = std::min(capacity, count);
    for (uint32_t c = 0; c != filled; ++c) channels[c] = VuqChannelState{};
    if (ticks == 0 || recorded != count) return count;

    // The newest tick that began at or before the frame heard now, among
    // those kept.
    const auto rendered = uint32_t(
        std::atomic_ref<uint64_t>(const_cast<uint64_t&>(p.heard.anchor)).load(std::memory_order_acquire) >> 32);
    const uint32_t frame = rendered - std::min(framesQueued, rendered);
    uint32_t tick = ticks - 1;
    const uint32_t oldest = ticks - std::min(ticks, KeptTicks(count));
    while (tick > oldest && int32_t(frame - LoadRelaxed(record.tickFrames[tick % kStateTicks])) < 0) --tick;
    for (uint32_t c = 0; c != filled; ++c) {
        const uint32_t slot = (tick * count + c) % kStateSlots;
        channels[c] = UnpackChannel(LoadRelaxed(record.states[slot]), LoadRelaxed(record.noteFrames[slot]),
                                    LoadRelaxed(record.levels[slot]));
    }
    return count;
}

void VuqPlayerGetHeard(const VuqPlayer* player, uint32_t framesQueued, uint16_t* position, uint8_t* sync) {
    uint16_t heardPosition = 0;
    uint8_t heardSync = 0;
    if (player != nullptr) {
        const CallerPlayer& p = Record(player);
        const HeardRecord& heard = p.heard;
        const auto rendered = uint32_t(
            std::atomic_ref<uint64_t>(const_cast<uint64_t&>(heard.anchor)).load(std::memory_order_acquire) >> 32);
        const uint32_t count =
            std::atomic_ref<uint32_t>(const_cast<uint32_t&>(heard.entryCount)).load(std::memory_order_acquire);
        if (count == 0) {
            heardPosition = SongPosition(p.song);
            heardSync = LoadRelaxed(p.song.syncValue);
        } else {
            // The frame heard now; before the first frames rendered, the first.
            const uint32_t frame = rendered - std::min(framesQueued, rendered);
            const uint64_t entry = HeardEntryAt(heard, count, frame);
            heardPosition = uint16_t(entry >> 8);
            heardSync = uint8_t(entry);
        }
    }
    if (position != nullptr) *position = heardPosition;
    if (sync != nullptr) *sync = heardSync;
}

uint32_t VuqPlayerSeek(VuqPlayer* player, uint32_t order, uint32_t row) {
    if (player == nullptr) return 0;
    CallerPlayer& p = Record(player);
    if (p.image == nullptr) return 0;
    const HostSettings settings = SettingsOf(p.song);
    // The walk runs on the player's own song, which is loaded afresh after it.
    uint32_t frame = 0;
    const bool found = FindRowFrame(p.song, p.image, order, row, &frame, settings.controls);
    Reload(p, settings);
    if (found) {
        SeekFrame(p, frame);
        return 1;
    }
    Start(p, order, row);
    return 0;
}

void VuqPlayerSeekTime(VuqPlayer* player, uint32_t frame) {
    if (player == nullptr) return;
    CallerPlayer& p = Record(player);
    if (p.image != nullptr) SeekFrame(p, frame);
}

uint32_t VuqPlayerMeasure(VuqPlayer* player, uint32_t startOrder, VuqSongLength* length) {
    if (length == nullptr) return 0;
    *length = VuqSongLength{};
    if (player == nullptr) return 0;
    CallerPlayer& p = Record(player);
    if (p.image == nullptr) return 0;
    const HostSettings settings = SettingsOf(p.song);
    const FirstPass pass = MeasureFirstPass(p.song, p.image, startOrder, settings.controls);
    Reload(p, settings);
    if (pass.frames == 0) return 0;
    length->frames = pass.frames;
    length->loopFrame = pass.loopFrame;
    length->loopOrder = pass.loopOrder;
    length->loopRow = pass.loopRow;
    length->flags = (pass.ends ? VUQ_SONG_ENDS : 0u) | (pass.loops ? VUQ_SONG_LOOPS : 0u);
    return 1;
}

uint32_t VuqValidate(const void* bytes, size_t size, char* message, size_t capacity) {
    std::string fault;
    const char* text = "no image";
    if (bytes != nullptr) {
        // The message's text is the only allocation; where it fails, the
        // C caller gets a fault, not an exception through its frames.
#if defined(__cpp_exceptions)
        try {
            fault = ValidateModule(static_cast<const uint8_t*>(bytes), size);
            text = fault.c_str();
        } catch (const std::bad_alloc&) {
            text = "out of memory while checking the image";
        }
#else
        fault = ValidateModule(static_cast<const uint8_t*>(bytes), size);
        text = fault.c_str();
#endif
    }
    if (message != nullptr && capacity != 0) {
        const size_t length = std::min(std::strlen(text), capacity - 1);
        std::memcpy(message, text, length);
        message[length] = '\0';
    }
    return *text == '\0' ? 1 : 0;
}

}  // extern "C"
