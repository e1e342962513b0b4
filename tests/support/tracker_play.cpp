/*
 * Imports tracker bytes, loads the image and renders whole ticks, keeping the loudest mixed sum in
 * PlayedSong. StartTrackerSong has to return a song before RunTicks can be used, as a refused
 * import gives null.
 */
#include "support/tracker_play.h"

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "engine/loader.h"
#include "player/player_core.h"
#include "player/render_clock.h"
#include "mixer/mixer.h"

namespace vuq::test {

std::unique_ptr<PlayedSong> StartTrackerSong(const std::vector<uint8_t>& bytes, bool trackerRules) {
    SongImport imported = ImportSong(bytes, trackerRules);
    EXPECT_EQ(imported.error, "");
    if (!imported.error.empty()) return nullptr;
    auto song = std::make_unique<PlayedSong>();
    // The song takes the image before loading, so the loader reads bytes that live as long as the
    // state.
    song->image = std::move(imported.image);
    EXPECT_EQ(LoadModule(song->state, song->image.data()), 1u);
    StartSong(song->state, 0);
    return song;
}

void RunTicks(PlayedSong& song, uint32_t ticks) {
    std::vector<MixFrame> mix(8192);
    auto render = [&](uint32_t frames) {
        RenderFrames(song.state, frames, mix.data());
        for (uint32_t i = 0; i < frames; ++i)
            song.peak = std::max({song.peak, std::abs(int64_t(mix[i].left)), std::abs(int64_t(mix[i].right))});
    };
    for (uint32_t t = 0; t < ticks; ++t) {
        // This first frame starts the tick; tickCountdown / 256 then gives the frames left, so
        // 10000 go out as 8192 and 1808.
        render(1);
        for (uint32_t left = song.state.tickCountdown / 256; left > 0;) {
            uint32_t part = std::min<uint32_t>(left, uint32_t(mix.size()));
            render(part);
            left -= part;
        }
    }
}

}  // namespace vuq::test
