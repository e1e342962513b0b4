// Real songs by other people: each converts, passes the image checks, plays
// with sound, and its trace runs through the order list until the song
// continues at an order it has played already.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "converter/xm_import.h"
#include "engine/loader.h"
#include "module/validator.h"
#include "player/player_core.h"
#include "player/render_clock.h"
#include "support/paths.h"
#include "mixer/mixer.h"

namespace vuq {
namespace {

// A little over an hour at 125 beats per minute: a song that runs longer
// never comes back to an order it has played.
constexpr uint32_t kTickLimit = 200000;

std::vector<std::filesystem::path> CorpusSongs() {
    std::vector<std::filesystem::path> songs;
    if (auto dir = test::CorpusDir())
        for (const auto& entry : std::filesystem::directory_iterator(*dir))
            if (entry.path().extension() == ".xm") songs.push_back(entry.path());
    std::sort(songs.begin(), songs.end());
    return songs;
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct Trace {
    uint32_t ticks = 0;
    std::vector<uint32_t> orders;  // in the order they were entered
    uint32_t repeatedOrder = 0;    // the order entered a second time
    uint32_t expectedOrder = 0;    // where the song had to go: its jump or its restart
    int64_t peak = 0;              // largest mixed sum seen
};

// Renders the song tick by tick: one frame starts a tick, the rest of the
// tick follows, until a tick enters an order that has played already.
Trace TraceSong(SongState& state, std::vector<MixFrame>& mix) {
    Trace trace;
    std::vector<bool> played(kMaxOrders, false);
    uint32_t current = UINT32_MAX;
    uint32_t pending = kNoJump;
    auto render = [&](uint32_t frames) {
        RenderFrames(state, frames, mix.data());
        for (uint32_t i = 0; i < frames; ++i)
            trace.peak = std::max({trace.peak, std::abs(int64_t(mix[i].left)), std::abs(int64_t(mix[i].right))});
    };
    for (; trace.ticks < kTickLimit; ++trace.ticks) {
        render(1);
        uint32_t order = LoadRelaxed(state.order);
        if (order != current) {
            if (played[order & 0xFF]) {
                trace.repeatedOrder = order;
                // Without a jump the song runs on to the next order; past the
                // last one it continues at the restart order.
                uint32_t target = pending == kNoJump ? current + 1 : pending;
                trace.expectedOrder = target < state.header.orderCount ? target : uint32_t(state.header.restartOrder);
                return trace;
            }
            played[order & 0xFF] = true;
            trace.orders.push_back(order);
            current = order;
        }
        for (uint32_t left = state.tickCountdown / 256; left > 0;) {
            uint32_t part = std::min<uint32_t>(left, uint32_t(mix.size()));
            render(part);
            left -= part;
        }
        pending = state.jumpOrder;
    }
    return trace;
}

TEST(XmCorpus, EverySongConvertsPlaysAndLoops) {
    std::vector<std::filesystem::path> songs = CorpusSongs();
    if (songs.empty()) GTEST_SKIP() << "the song corpus is not there";
    auto state = std::make_unique<SongState>();
    std::vector<MixFrame> mix(65536);
    for (const auto& path : songs) {
        SCOPED_TRACE(path.filename().string());
        std::vector<uint8_t> bytes = ReadFile(path);
        ASSERT_TRUE(IsXmFile(bytes));
        XmImport converted = ConvertXm(bytes);
        ASSERT_EQ(converted.error, "");
        ASSERT_FALSE(converted.image.empty());
        ASSERT_EQ(ValidateModule(converted.image.data(), converted.image.size()), "");

        *state = SongState{};
        ASSERT_EQ(LoadModule(*state, converted.image.data()), 1u);
        StartSong(*state, 0);
        Trace trace = TraceSong(*state, mix);

        ASSERT_LT(trace.ticks, kTickLimit) << "the song never came back to an order it had played";
        ASSERT_FALSE(trace.orders.empty());
        EXPECT_EQ(trace.orders.front(), 0u);
        for (uint32_t order : trace.orders) EXPECT_LT(order, uint32_t(state->header.orderCount));
        EXPECT_EQ(trace.repeatedOrder, trace.expectedOrder);
        EXPECT_GT(trace.peak, 256) << "the song is silent";
    }
}

TEST(XmCorpus, RenderedPcmHasSound) {
    std::vector<std::filesystem::path> songs = CorpusSongs();
    if (songs.empty()) GTEST_SKIP() << "the song corpus is not there";
    auto state = std::make_unique<SongState>();
    std::vector<MixFrame> scratch(4096);
    std::vector<int16_t> pcm(2 * 4096);
    for (const auto& path : songs) {
        SCOPED_TRACE(path.filename().string());
        XmImport converted = ConvertXm(ReadFile(path));
        ASSERT_EQ(converted.error, "");
        *state = SongState{};
        ASSERT_EQ(LoadModule(*state, converted.image.data()), 1u);
        StartSong(*state, 0);
        // The first twenty seconds, through the 16-bit output stage.
        int peak = 0;
        for (int block = 0; block < 20 * 44100 / 4096; ++block) {
            RenderPcm16(*state, scratch.data(), pcm.data(), 4096);
            for (int16_t v : pcm) peak = std::max(peak, std::abs(int(v)));
        }
        EXPECT_GT(peak, 64);
        EXPECT_LE(peak, 32500);
    }
}

}  // namespace
}  // namespace vuq
