// The position as heard: what the device plays now, as opposed to the
// position rendered, which runs up to one ring turn ahead of it.
#include <algorithm>
#include <atomic>

#include "player/player_core.h"
#include "player/player_state.h"

namespace vuq {

namespace {

constexpr uint32_t kRingFrames = kStreamBytes / 4;

uint32_t PackPosition(const SongState& song) {
    return ((LoadRelaxed(song.order) & 0xFF) << 16) | ((LoadRelaxed(song.row) & 0xFF) << 8) |
           LoadRelaxed(song.syncValue);
}

template <typename T>
T LoadAcquire(const T& field) {
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_acquire);
}

}  // namespace

void RecordHeard(HeardRecord& heard, const SongState& song, uint32_t frame) {
    const uint32_t packed = PackPosition(song);
    if (heard.entryCount != 0 && packed == heard.lastEntry) return;
    StoreRelaxed(heard.entries[heard.entryCount % kHeardEntries], (uint64_t(frame) << 32) | packed);
    std::atomic_ref<uint32_t>(heard.entryCount).store(heard.entryCount + 1, std::memory_order_release);
    heard.lastEntry = packed;
}

void PublishHeardAnchor(HeardRecord& heard, uint32_t writeOffset) {
    std::atomic_ref<uint64_t>(heard.anchor)
        .store((uint64_t(heard.renderedFrames) << 32) | writeOffset, std::memory_order_release);
}

uint64_t HeardEntryAt(const HeardRecord& heard, uint32_t count, uint32_t frame) {
    uint64_t entry = 0;
    for (uint32_t back = 1; back <= std::min(count, kHeardEntries); ++back) {
        entry = LoadRelaxed(heard.entries[(count - back) % kHeardEntries]);
        if (int32_t(frame - uint32_t(entry >> 32)) >= 0) break;
    }
    return entry;
}

void HeardAt(const PlayerState& player, uint32_t playCursor, uint16_t* position, uint8_t* sync) {
    const HeardRecord& heard = player.heard;
    // The anchor first: entries newer than it lie ahead of every frame it can place.
    const uint64_t anchor = LoadAcquire(heard.anchor);
    const uint32_t count = LoadAcquire(heard.entryCount);
    if (count == 0) {
        *position = SongPosition(player.song);
        *sync = LoadRelaxed(player.song.syncValue);
        return;
    }
    // The ring holds one whole turn that ends just before writeOffset, so the
    // byte at writeOffset is the frame rendered one turn before the newest.
    const auto rendered = uint32_t(anchor >> 32);
    const auto writeOffset = uint32_t(anchor);
    const uint32_t ahead = (playCursor - writeOffset) & (kStreamBytes - 1);
    const uint32_t frame = rendered - kRingFrames + ahead / 4;

    const uint64_t entry = HeardEntryAt(heard, count, frame);
    *position = uint16_t(entry >> 8);
    *sync = uint8_t(entry);
}

void HeardNow(const PlayerState& player, uint16_t* position, uint8_t* sync) {
    // While the device is away the anchor's own write offset stands for the
    // cursor: the frame one turn behind the newest, as the ring would play it.
    for (int reading = 0;; ++reading) {
        const uint32_t changes = LoadAcquire(player.watch.changes);
        SoundBuffer* buffer = LoadAcquire(player.heardBuffer);
        const uint32_t cursor = buffer != nullptr ? buffer->HeardCursor() : uint32_t(LoadAcquire(player.heard.anchor));
        HeardAt(player, cursor, position, sync);
        // A device given up or taken on meanwhile may have mixed a cursor of
        // one with the record of the other: read again, a few times at most.
        if (LoadAcquire(player.watch.changes) == changes || reading == 2) return;
    }
}

}  // namespace vuq
