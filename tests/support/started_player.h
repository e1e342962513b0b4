// A caller-owned player on the heap, loaded with an image it keeps and
// started at order 0, row 0, for tests that render through the C interface.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "player/vuq.h"

namespace vuq::test {

struct StartedPlayer {
    std::unique_ptr<VuqPlayer> record = std::make_unique<VuqPlayer>();
    std::vector<uint8_t> image;

    explicit StartedPlayer(std::vector<uint8_t> bytes) : image(std::move(bytes)) {
        EXPECT_EQ(VuqPlayerLoad(record.get(), image.data()), 0xFFFFFFFFu);
        VuqPlayerStart(record.get(), 0, 0);
    }
    VuqPlayer* get() { return record.get(); }
    std::vector<int16_t> Render(uint32_t frames) {
        std::vector<int16_t> pcm(2 * size_t(frames));
        VuqPlayerRender(record.get(), pcm.data(), frames);
        return pcm;
    }
    std::vector<float> RenderFloat(uint32_t frames) {
        std::vector<float> out(2 * size_t(frames));
        VuqPlayerRenderFloat(record.get(), out.data(), frames);
        return out;
    }
};

}  // namespace vuq::test
