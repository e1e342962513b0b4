// The mixer: play positions through loops and ends, the interpolation and
// the volume factors, and the optimised loops checked bit for bit against a
// plain frame-by-frame mixer over many random voices.
#include "mixer/mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "engine/filter.h"

namespace vuq {
namespace {

constexpr int64_t kOne = int64_t(1) << 32;  // one element in 32.32

// C++ division rounds toward zero, so one is taken off when there is a remainder and the signs
// differ: -3 / 2 gives -1 and becomes -2. This matches an arithmetic right shift, also for
// negative samples and positions.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The obviously correct mixer: checks the boundary before every frame and
// handles one wrap or reflection at a time. It counts every read outside
// the sample's values and its guard element.
class ReferenceMixer {
public:
    // Keeps the pointer without copying, so the sample's bytes must outlive the mixer. The element
    // count includes the guard.
    ReferenceMixer(const uint8_t* sample, int32_t readableElements) : sample_(sample), readable_(readableElements) {}

    int badReads = 0;

    void Mix(ChannelState& v, uint32_t frameCount, MixFrame* out) {
        if (!v.active) return;
        if (v.startOffset != -1) {
            v.position = v.startOffset;
            v.positionFraction = 0;
            v.startOffset = -1;
        }
        int64_t pos = int64_t(v.position) * kOne + v.positionFraction;
        for (uint32_t k = 0; k < frameCount; ++k) {
            for (int guard = 0; Crossed(v, pos) && v.active; ++guard) {
                ASSERT_LT(guard, 10'000'000) << "the reference never got back inside";
                Handle(v, pos);
            }
            if (!v.active) break;
            const int32_t p = int32_t(FloorDiv(pos, kOne));
            const int64_t f = (pos - int64_t(p) * kOne) >> 16;
            const int64_t s0 = Read(v, p);
            const int64_t s1 = f != 0 ? Read(v, p + 1) : s0;
            const int64_t value = s0 + FloorDiv((s1 - s0) * f, 65536);
            const int64_t scale = (v.voiceFlags & kSample16Bit) ? 1 : 256;
            out[k].left += int32_t(FloorDiv(value * v.mixVolume * (255 - v.mixPanning) * scale, 65536));
            out[k].right += int32_t(FloorDiv(value * v.mixVolume * v.mixPanning * scale, 65536));
            const int64_t increment = int64_t(v.increment);
            pos += (v.voiceFlags & kVoiceBackward) ? -increment : increment;
        }
        // The mixer checks once more after the last frame of a chunk.
        if (frameCount != 0 && v.active && Crossed(v, pos)) Handle(v, pos);
        v.position = int32_t(FloorDiv(pos, kOne));
        v.positionFraction = uint32_t(pos - int64_t(v.position) * kOne);
    }

private:
    static bool Crossed(const ChannelState& v, int64_t pos) {
        const int64_t b = int64_t(v.boundary) * kOne;
        // The comparisons differ on purpose: forward, the boundary itself is already outside;
        // backward, it is still played. That is why a ping-pong loop from 0 to 4 plays both 4 and
        // 0 once per turn.
        return (v.voiceFlags & kVoiceBackward) ? pos < b : pos >= b;
    }

    // A loop whose ends do not enclose anything in the voice's direction
    // ends the voice: no wrap could bring it back.
    static void Handle(ChannelState& v, int64_t& pos) {
        const bool backward = (v.voiceFlags & kVoiceBackward) != 0;
        if (v.voiceFlags & kSamplePingPongLoop) {
            if (backward ? v.otherBoundary <= v.boundary : v.boundary <= v.otherBoundary) {
                v.active = 0;
                return;
            }
            // Mirrors the position at the boundary and keeps the overshoot: 4.5 at boundary 4
            // becomes 3.5. Direction and ends must change together, so that boundary stays the end
            // the voice is heading for.
            pos = 2 * int64_t(v.boundary) * kOne - pos;
            v.voiceFlags ^= kVoiceBackward;
            std::swap(v.boundary, v.otherBoundary);
        } else if (v.voiceFlags & kSampleForwardLoop) {
            if (backward || v.boundary <= v.otherBoundary) {
                v.active = 0;
                return;
            }
            // Subtracting the length instead of jumping to the loop start keeps the fraction: in a
            // loop from 2 to 6, position 6.25 becomes 2.25.
            pos -= int64_t(v.boundary - v.otherBoundary) * kOne;
        } else {
            v.active = 0;
        }
    }

    int64_t Read(const ChannelState& v, int32_t index) {
        // A bad index is counted and yields 0 instead of touching memory, so the test can report
        // it at the end.
        if (index < 0 || index >= readable_) {
            ++badReads;
            return 0;
        }
        if (v.voiceFlags & kSample16Bit) {
            int16_t value;
            std::memcpy(&value, sample_ + 2 * index, 2);
            return value;
        }
        return int8_t(sample_[index]);
    }

    const uint8_t* sample_;
    int32_t readable_;
};

// A sample as the image holds it: its values, then the guard element, which
// repeats the loop start for a looped sample. 16-bit samples sit at an odd
// address, and the buffer ends right behind the guard.
struct TestSample {
    TestSample(std::vector<int16_t> data, bool is16Bit, uint8_t loopFlags, int32_t loopStart, int32_t loopEnd)
        : elementSize(is16Bit ? 2 : 1), loopStart(loopStart), loopEnd(loopEnd), flags(loopFlags), values(data) {
        if (is16Bit) flags |= kSample16Bit;
        // Cuts off any values behind the loop end and makes room for the guard at index loopEnd.
        values.resize(size_t(loopEnd) + 1);
        // The test for loopStart < loopEnd also protects the read: with ends 6 and 3 only four
        // values are left, and index 6 would lie outside them.
        values[size_t(loopEnd)] = loopFlags != 0 && loopStart < loopEnd ? values[size_t(loopStart)] : 0;
        bytes.resize(1 + values.size() * elementSize);
        for (size_t i = 0; i < values.size(); ++i) {
            if (is16Bit) {
                std::memcpy(&bytes[1 + 2 * i], &values[i], 2);
            } else {
                bytes[1 + i] = uint8_t(int8_t(values[i]));
            }
        }
    }

    const uint8_t* Start() const { return bytes.data() + 1; }

    // A voice as the note trigger starts it, running forward, at a step in
    // 1/1024 element.
    ChannelState Voice(uint16_t step, uint16_t volume = 255, uint8_t panning = 0) const {
        return VoiceAt(uint64_t(step) << 22, volume, panning);
    }
    // The same at an increment in 1/2^32 element.
    ChannelState VoiceAt(uint64_t increment, uint16_t volume = 255, uint8_t panning = 0) const {
        ChannelState v{};
        v.active = 1;
        v.sampleStart = Start();
        v.boundary = loopEnd;
        v.otherBoundary = loopStart;
        v.voiceFlags = flags;
        v.startOffset = 0;
        v.increment = increment;
        v.mixVolume = volume;
        v.mixPanning = panning;
        return v;
    }

    size_t elementSize;
    int32_t loopStart, loopEnd;
    uint8_t flags;
    std::vector<int16_t> values;  // with the guard element
    std::vector<uint8_t> bytes;
};

class MixerTest : public ::testing::Test {
protected:
    // Mixes frameCount frames of the voice on channel 0 into a buffer that
    // starts out as garbage; MixChannels must overwrite it.
    std::vector<MixFrame> Mix(ChannelState& voice, uint32_t frameCount) {
        state->channels[0] = voice;
        // The extra frame at the end is a canary: it must still hold its garbage after the call,
        // and is dropped before the result is returned.
        std::vector<MixFrame> out(frameCount + 1, MixFrame{12345, -12345});
        EXPECT_EQ(MixChannels(*state, frameCount, out.data()), out.data() + frameCount);
        EXPECT_EQ(out[frameCount].left, 12345) << "wrote past the chunk";
        out.pop_back();
        voice = state->channels[0];
        return out;
    }

    std::unique_ptr<SongState> state = std::make_unique<SongState>();
};

// Sample values 1000, 2000, ...: at volume 255 and panning 0 each whole
// position gives its own left output.
std::vector<int16_t> Distinct(int count) {
    std::vector<int16_t> values;
    // Up to 32 values fit in int16_t; a 33rd would be 33000.
    for (int i = 0; i < count; ++i) values.push_back(int16_t(1000 * (i + 1)));
    return values;
}

// 65025 is 255 * 255, the product of full volume and full panning weight. A value of 1000 gives
// 65025000 >> 16 = 992.
int32_t FullLeft(int32_t value) { return (value * 65025) >> 16; }

TEST_F(MixerTest, PositionSequences) {
    // The listed positions can include loopEnd, where the guard is played. In the loop from 0 to 1
    // with a step of 3, position 3 reflects to -1, then to 1, and then turns around at 1, where it
    // is played.
    const struct {
        const char* name;
        uint8_t loopFlags;
        int32_t loopStart, loopEnd;
        uint16_t step;
        int32_t startOffset;
        std::vector<int> positions;  // -1: the voice has ended
    } cases[] = {
        {"forward loop", kSampleForwardLoop, 2, 6, 1024, 0, {0, 1, 2, 3, 4, 5, 2, 3, 4, 5, 2}},
        {"ping-pong loop", kSamplePingPongLoop, 0, 4, 1024, 0, {0, 1, 2, 3, 4, 3, 2, 1, 0, 1, 2, 3, 4, 3, 2, 1, 0}},
        {"no loop", 0, 0, 3, 1024, 0, {0, 1, 2, -1, -1}},
        {"ping-pong loop shorter than a step", kSamplePingPongLoop, 0, 1, 3072, 0, {0, 1, 0, 1, 0, 1}},
        {"forward loop shorter than a step", kSampleForwardLoop, 4, 5, 3072, 0, {0, 3, 4, 4, 4}},
        {"sample offset beyond the end", 0, 0, 10, 1024, 300, {-1, -1}},
        {"sample offset far beyond a forward loop", kSampleForwardLoop, 2, 6, 1024, 255 * 256, {4, 5, 2, 3, 4}},
        {"sample offset far beyond a ping-pong loop", kSamplePingPongLoop, 0, 4, 1024, 255 * 256, {0, 1, 2, 3, 4, 3}},
        {"forward loop without length", kSampleForwardLoop, 5, 5, 1024, 0, {0, 1, 2, 3, 4, -1}},
        {"ping-pong loop with crossed ends", kSamplePingPongLoop, 6, 3, 1024, 0, {0, 1, 2, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TestSample sample(Distinct(std::max(c.loopStart, c.loopEnd)), true, c.loopFlags, c.loopStart, c.loopEnd);
        ChannelState voice = sample.Voice(c.step);
        voice.startOffset = c.startOffset;
        const std::vector<MixFrame> out = Mix(voice, uint32_t(c.positions.size()));
        for (size_t k = 0; k < c.positions.size(); ++k) {
            const int p = c.positions[k];
            EXPECT_EQ(out[k].left, p < 0 ? 0 : FullLeft(sample.values[size_t(p)])) << "frame " << k;
            EXPECT_EQ(out[k].right, 0) << "frame " << k;
        }
        // The boundary is checked again after the last frame, so a voice can end right behind its
        // last audible element. The lists of ending voices therefore run on to at least one -1.
        EXPECT_EQ(voice.active, c.positions.back() >= 0 ? 1 : 0);
    }
}

TEST_F(MixerTest, SameSequenceWhateverTheChunks) {
    // As 8-bit elements these values keep only their low byte, for example 1000 becomes -24 and
    // 6000 becomes 112. The six results still differ from one another.
    const TestSample sample(Distinct(6), false, kSamplePingPongLoop, 1, 6);
    ChannelState whole = sample.Voice(1500);
    ChannelState split = whole;
    const std::vector<MixFrame> expected = Mix(whole, 300);
    std::vector<MixFrame> pieces;
    // The sizes add up to 300. Position, fraction, direction and swapped ends must all survive
    // from call to call, and the empty chunks must change nothing that is heard.
    for (uint32_t size : {0u, 1u, 7u, 0u, 100u, 2u, 190u}) {
        const std::vector<MixFrame> piece = Mix(split, size);
        pieces.insert(pieces.end(), piece.begin(), piece.end());
    }
    ASSERT_EQ(pieces.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        ASSERT_EQ(pieces[k].left, expected[k].left) << "frame " << k;
        ASSERT_EQ(pieces[k].right, expected[k].right) << "frame " << k;
    }
}

TEST_F(MixerTest, HalfStepsInterpolate) {
    const TestSample sample({100, -101, 7, 1000}, true, 0, 0, 4);
    ChannelState voice = sample.Voice(512);
    const std::vector<MixFrame> out = Mix(voice, 6);
    // The halves round down: -201 / 2 gives -101, so the second frame is -1, and 993 / 2 gives
    // 496. Rounding toward zero would yield -100 in the first case.
    const int32_t expected[] = {100, 100 - 101, -101, -101 + 54, 7, 7 + 496};
    for (size_t k = 0; k < 6; ++k) EXPECT_EQ(out[k].left, FullLeft(expected[k])) << "frame " << k;
}

TEST_F(MixerTest, FullSwingInterpolation) {
    const struct {
        bool is16Bit;
        int16_t s0, s1;
        int32_t value;
    } cases[] = {{true, -32768, 32767, 16383}, {true, 32767, -32768, -16385}, {false, -128, 127, 63}};
    for (const auto& c : cases) {
        const TestSample sample({c.s0, c.s1}, c.is16Bit, 0, 0, 2);
        ChannelState voice = sample.Voice(0, 255, 255);
        voice.startOffset = -1;
        // This is three quarters of an element. From -32768 to 32767 that is 49151.25, rounded
        // down to 49151, which gives 16383; the opposite direction rounds to -49152 and gives
        // -16385.
        voice.positionFraction = 0xC0000000;  // f = 49152
        const std::vector<MixFrame> out = Mix(voice, 3);
        const int32_t scale = c.is16Bit ? 1 : 256;
        for (const MixFrame& frame : out) {
            EXPECT_EQ(frame.left, 0);
            EXPECT_EQ(frame.right, (c.value * 65025 * scale) >> 16) << c.s0 << " to " << c.s1;
        }
    }
}

TEST_F(MixerTest, ScaleAtUnityVolumeAndCentrePanning) {
    // At 128 and 128 the left factor is 128 * 127 = 16256 and the right one 128 * 128 = 16384, so
    // the sides differ slightly. For -1000 the left side is -248.05, rounded down to -249, while
    // the right is exactly -250.
    const struct {
        bool is16Bit;
        int16_t value;
        int32_t left, right;
    } cases[] = {
        {true, 1000, 248, 250},   {true, -1000, -249, -250}, {true, 32767, 8127, 8191},
        {false, 100, 6350, 6400}, {false, -100, -6350, -6400}, {false, -128, -8128, -8192},
    };
    for (const auto& c : cases) {
        const TestSample sample({c.value}, c.is16Bit, kSampleForwardLoop, 0, 1);
        ChannelState voice = sample.Voice(1024, 128, 128);
        const std::vector<MixFrame> out = Mix(voice, 4);
        for (const MixFrame& frame : out) {
            EXPECT_EQ(frame.left, c.left) << c.value << (c.is16Bit ? " 16-bit" : " 8-bit");
            EXPECT_EQ(frame.right, c.right) << c.value << (c.is16Bit ? " 16-bit" : " 8-bit");
        }
    }
}

TEST_F(MixerTest, PendingStartIsTakenEvenForNoFrames) {
    const TestSample sample(Distinct(8), true, kSampleForwardLoop, 0, 8);
    ChannelState voice = sample.Voice(1024);
    // Leftover values that the pending start must replace, although no frame is mixed.
    voice.position = 5;
    voice.positionFraction = 77;
    voice.startOffset = 3;
    Mix(voice, 0);
    EXPECT_EQ(voice.startOffset, -1);
    EXPECT_EQ(voice.position, 3);
    EXPECT_EQ(voice.positionFraction, 0u);
    EXPECT_EQ(voice.active, 1);
}

TEST_F(MixerTest, StandingVoiceRepeatsItsValue) {
    const TestSample sample({0, 1000}, true, 0, 0, 2);
    // With step 0 the boundary never comes nearer, so a mixer that works out how many frames fit
    // before it cannot divide by the step here.
    ChannelState voice = sample.Voice(0);
    voice.startOffset = -1;
    voice.positionFraction = 0x80000000;
    const std::vector<MixFrame> out = Mix(voice, 500);
    for (const MixFrame& frame : out) ASSERT_EQ(frame.left, FullLeft(500));
    EXPECT_EQ(voice.position, 0);
    EXPECT_EQ(voice.positionFraction, 0x80000000u);
}

TEST_F(MixerTest, BackwardFlagOnAForwardLoopEndsTheVoice) {
    // Only a damaged image can start a voice backward on a loop that never
    // runs backward; no wrap brings it back, so it ends without a read.
    for (uint8_t loop : {uint8_t(0), kSampleForwardLoop, kSamplePingPongLoop}) {
        const TestSample sample(Distinct(8), true, loop, 2, 8);
        ChannelState voice = sample.Voice(1024);
        // The voice starts at 0 with boundary 8, and running backward it counts as outside because
        // 0 < 8. Each of the three loop kinds then ends it before the first frame.
        voice.voiceFlags |= kVoiceBackward;
        const std::vector<MixFrame> out = Mix(voice, 10);
        for (const MixFrame& frame : out) EXPECT_EQ(frame.left, 0) << "loop flags " << int(loop);
        EXPECT_EQ(voice.active, 0) << "loop flags " << int(loop);
    }
}

TEST_F(MixerTest, MixesAllThirtyTwoChannelsAndOnlyActiveOnes) {
    const TestSample sample({1000}, true, kSampleForwardLoop, 0, 1);
    // The song's own channel count must not limit the mixer: the voice on channel 31 still has to
    // be heard.
    state->header.channelCount = 1;
    state->channels[31] = sample.Voice(1024, 255, 255);
    state->channels[5] = sample.Voice(1024, 255, 0);
    // Panned fully left, this voice would show up in the left output if its active flag were
    // ignored.
    state->channels[5].active = 0;
    std::vector<MixFrame> out(4);
    MixChannels(*state, 4, out.data());
    for (const MixFrame& frame : out) {
        EXPECT_EQ(frame.left, 0);
        EXPECT_EQ(frame.right, FullLeft(1000));
    }
}

// Every set of inner loops the build and the processor have: a build for
// size has the frame loop alone.
std::vector<MixLoops> LoopsHere() {
    std::vector<MixLoops> here;
    for (MixLoops loops : {MixLoops::kFrameByFrame, MixLoops::kEightFrames, MixLoops::kShuffled, MixLoops::kWide}) {
        if (UseMixLoops(loops)) here.push_back(loops);
    }
    UseMixLoops(FastestMixLoops());
    return here;
}

class MixerLoopsTest : public MixerTest, public ::testing::WithParamInterface<MixLoops> {
protected:
    void SetUp() override { ASSERT_TRUE(UseMixLoops(GetParam())); }
    void TearDown() override { UseMixLoops(FastestMixLoops()); }
};

INSTANTIATE_TEST_SUITE_P(Loops, MixerLoopsTest, ::testing::ValuesIn(LoopsHere()),
                         [](const ::testing::TestParamInfo<MixLoops>& info) {
                             switch (info.param) {
                                 case MixLoops::kFrameByFrame: return "FrameByFrame";
                                 case MixLoops::kEightFrames: return "EightFrames";
                                 case MixLoops::kShuffled: return "Shuffled";
                                 case MixLoops::kWide: return "Wide";
                             }
                             return "Unknown";
                         });

// Each family against the frame loop where the blocks of frames have their
// edges: increments at and beside the limits of the byte-shuffle windows,
// in whole 1/1024 elements as the written rules step and with every
// fraction bit as the tracker's rules do, runs that end 1 to 15 frames short of a block of
// sixteen, and runs whose last windows reach the top of the sample (a
// sample without a loop, played to its end, loops ending at the top, whose
// last windows are lowered to end there, and a sample too short for that).
// Each starts at element 0 with no fraction, and again with a fraction below
// the 16 bits that weigh, which an increment in 1/1024 elements keeps as it is.
TEST_P(MixerLoopsTest, MatchesTheFrameLoopAtTheEdgesOfItsBlocks) {
    constexpr uint64_t kOneElement = uint64_t(1) << 32;
    std::vector<uint64_t> increments;
    for (uint64_t step : {1, 1023, 1024, 876, 877, 878, 2047, 2048, 2049, 4777, 4778, 4779, 9000})
        increments.push_back(step << 22);
    // The windows' limits: 14 or 6 elements over 7 or 3 frames' advance.
    for (uint64_t limit : {14 * kOneElement / 7, 14 * kOneElement / 3, 6 * kOneElement / 7, 6 * kOneElement / 3}) {
        for (uint64_t increment : {limit - 1, limit, limit + 1}) increments.push_back(increment);
    }
    for (uint64_t increment : {uint64_t(0x12345), uint64_t(0x12345678), uint64_t(0xFFFFFFFF), 3 * kOneElement + 0x9ABCDEF})
        increments.push_back(increment);
    const struct {
        const char* name;
        uint8_t loopFlags;
        int32_t length, loopStart;
    } samples[] = {
        {"no loop", 0, 333, 0},
        {"forward loop to the top", kSampleForwardLoop, 97, 40},
        {"ping-pong loop to the top", kSamplePingPongLoop, 90, 10},
        {"short forward loop", kSampleForwardLoop, 21, 18},
        {"ping-pong loop in a sample shorter than a window", kSamplePingPongLoop, 9, 2},
    };
    std::mt19937 random(1312);
    for (const auto& kind : samples) {
        for (const bool is16Bit : {false, true}) {
            std::vector<int16_t> values(size_t(kind.length));
            for (int16_t& value : values) value = int16_t(is16Bit ? int16_t(random()) : int8_t(random()));
            const TestSample sample(values, is16Bit, kind.loopFlags, kind.loopStart, kind.length);
            for (const uint64_t increment : increments) {
                for (uint32_t frames = 1; frames <= 64; ++frames)
                for (const uint32_t startFraction : {0u, 0x00018001u}) {
                    SCOPED_TRACE(testing::Message() << kind.name << (is16Bit ? ", 16-bit" : ", 8-bit")
                                                    << ", increment " << increment << ", " << frames << " frames"
                                                    << ", start fraction " << startFraction);
                    ChannelState expected = sample.VoiceAt(increment, 200, 77);
                    expected.startOffset = kNoRestart;
                    expected.positionFraction = startFraction;
                    ChannelState voice = expected;
                    ASSERT_TRUE(UseMixLoops(MixLoops::kFrameByFrame));
                    const std::vector<MixFrame> want = Mix(expected, frames);
                    ASSERT_TRUE(UseMixLoops(GetParam()));
                    const std::vector<MixFrame> got = Mix(voice, frames);
                    for (uint32_t k = 0; k < frames; ++k) {
                        ASSERT_EQ(got[k].left, want[k].left) << "frame " << k;
                        ASSERT_EQ(got[k].right, want[k].right) << "frame " << k;
                    }
                    ASSERT_EQ(voice.active, expected.active);
                    ASSERT_EQ(voice.position, expected.position);
                    ASSERT_EQ(voice.positionFraction, expected.positionFraction);
                    ASSERT_EQ(voice.voiceFlags, expected.voiceFlags);
                }
            }
        }
    }
}

// Voices whose resonant filter is on go through the filter's own loops,
// whichever family mixes the rest. A filter that passes its input unchanged
// mixes bit for bit as the plain loops do. A real one follows the two-pole
// recursion in floating point on the same interpolated values (outputs held
// to twice the 16-bit range), within 1/4000 of full scale: the loops keep 8
// bits below a 16-bit value in the history.
TEST_P(MixerLoopsTest, FilteredVoicesRunTheTwoPoleRecursion) {
    if (!VUQ_IT) GTEST_SKIP() << "the player is built without Impulse Tracker songs, whose voices alone filter";
    std::mt19937 random(27);
    for (const bool is16Bit : {false, true}) {
        std::vector<int16_t> values(300);
        for (int16_t& value : values)
            value = int16_t(is16Bit ? int16_t(random() % 24001) - 12000 : int16_t(random() % 161) - 80);
        const TestSample sample(values, is16Bit, kSampleForwardLoop, 50, 300);
        const uint64_t increment = (uint64_t(1) << 32) * 7 / 5;
        SCOPED_TRACE(is16Bit ? "16-bit" : "8-bit");

        ChannelState plain = sample.VoiceAt(increment, 200, 77);
        ChannelState passing = plain;
        passing.filter = VoiceFilter{1 << 24, 0, 0, 0, 0, 1};
        const std::vector<MixFrame> want = Mix(plain, 700), got = Mix(passing, 700);
        for (size_t k = 0; k != want.size(); ++k) {
            ASSERT_EQ(got[k].left, want[k].left) << "frame " << k;
            ASSERT_EQ(got[k].right, want[k].right) << "frame " << k;
        }

        for (const auto& [cutoff, resonance] : {std::pair{20u, 0u}, {60u, 64u}, {100u, 127u}, {127u, 127u}}) {
            SCOPED_TRACE(testing::Message() << "cutoff " << cutoff << ", resonance " << resonance);
            ChannelState voice = sample.VoiceAt(increment, 255, 0);
            voice.filter = FilterCoefficients(cutoff * 256, resonance, 44100, false);
            voice.filter.on = 1;
            const VoiceFilter f = voice.filter;
            std::vector<MixFrame> mixed;
            for (int chunk = 0; chunk != 4; ++chunk) {
                const std::vector<MixFrame> part = Mix(voice, 250);
                mixed.insert(mixed.end(), part.begin(), part.end());
            }
            double y1 = 0, y2 = 0;
            int64_t position = 0;
            const double widen = is16Bit ? 1 : 256;
            for (size_t k = 0; k != mixed.size(); ++k) {
                const int64_t p = position >> 32;
                const int64_t s0 = sample.values[size_t(p)], s1 = sample.values[size_t(p) + 1];
                const int64_t v = s0 + FloorDiv((s1 - s0) * ((position & 0xFFFFFFFF) >> 16), 65536);
                const double y = std::clamp((f.a * double(v) * widen + f.b * y1 + f.c * y2) / double(1 << 24),
                                            -65536.0, 65534.0);
                y2 = y1;
                y1 = y;
                ASSERT_NEAR(mixed[k].left, y * 65025 / 65536, 32768 / 4000.0) << "frame " << k;
                position += int64_t(increment);
                if ((position >> 32) >= 300) position -= int64_t(250) << 32;
            }
        }
    }
}

// Random voices of both element kinds, all loop kinds and many steps,
// restarted now and then mid-play, mixed in random chunks: the mixer must
// match the reference frame for frame and field for field, and the
// reference must never have read outside a sample. Samples are mostly
// short, so that voices meet their ends often, and now and then long
// enough for many frames of one run.
TEST_P(MixerLoopsTest, MatchesTheReferenceBitForBit) {
    std::mt19937 random(20240611);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    // Even steps in 1/1024 element as the written rules give them, and
    // increments with every fraction bit as the tracker's rules do, from a
    // standing voice up to 64 elements a frame; the eight-frame loops serve
    // increments of up to 4.67 elements with windows, more without.
    auto increment = [&]() -> uint64_t {
        const int kind = uniform(0, 9);
        if (kind == 0) return 0;
        const int range = kind < 4 ? 600 : kind < 6 ? 4000 : 32767;
        const uint64_t step = uint64_t(2 * uniform(1, range)) << 22;
        if (kind % 2 == 0) return step;
        return step + (uint64_t(uint32_t(random())) << 10 >> 10) - uint64_t(uniform(0, 1)) * (uint64_t(1) << 22);
    };
    int totalBadReads = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        SCOPED_TRACE(trial);
        *state = SongState{};
        const int voiceCount = uniform(1, 4);
        std::vector<TestSample> samples;
        std::vector<ReferenceMixer> references;
        std::vector<ChannelState> expected(kMaxChannels);
        std::vector<int> channelOf;
        for (int n = 0; n < voiceCount; ++n) {
            const bool is16Bit = uniform(0, 1) == 1;
            const int length = uniform(0, 3) == 0 ? uniform(1, 600) : uniform(1, 40);
            const int kind = uniform(0, 2);
            const uint8_t loopFlags = kind == 0 ? 0 : kind == 1 ? kSampleForwardLoop : kSamplePingPongLoop;
            int32_t loopStart = 0, loopEnd = length;
            if (loopFlags != 0) {
                loopStart = uniform(0, length - 1);
                loopEnd = uniform(loopStart + 1, length);
                if (uniform(0, 19) == 0) std::swap(loopStart, loopEnd);  // a loop without an inside
            }
            std::vector<int16_t> values(static_cast<size_t>(length));
            for (int16_t& value : values) value = int16_t(is16Bit ? uniform(-32768, 32767) : uniform(-128, 127));
            samples.emplace_back(values, is16Bit, loopFlags, loopStart, loopEnd);
        }
        for (int n = 0; n < voiceCount; ++n) {
            const TestSample& sample = samples[size_t(n)];
            ChannelState voice = sample.VoiceAt(increment(), uint16_t(uniform(0, 255)), uint8_t(uniform(0, 255)));
            if (uniform(0, 4) == 0) voice.startOffset = uniform(0, 255) * 256;
            int channel;
            do channel = uniform(0, 31);
            while (expected[size_t(channel)].active);
            expected[size_t(channel)] = voice;
            state->channels[channel] = voice;
            channelOf.push_back(channel);
            references.emplace_back(sample.Start(), sample.loopEnd + 1);
        }
        for (int chunk = 0; chunk < 6; ++chunk) {
            const uint32_t frames = uint32_t(uniform(0, 3) == 0 ? uniform(0, 2) : uniform(1, 400));
            for (int n = 0; n < voiceCount; ++n) {
                const size_t c = size_t(channelOf[size_t(n)]);
                if (uniform(0, 9) == 0) state->channels[c].startOffset = expected[c].startOffset = 0;  // a retrigger
                if (uniform(0, 9) == 0) state->channels[c].increment = expected[c].increment = increment();
            }
            std::vector<MixFrame> want(frames), got(frames, MixFrame{-7, 7});
            for (int n = 0; n < voiceCount; ++n) {
                references[size_t(n)].Mix(expected[size_t(channelOf[size_t(n)])], frames, want.data());
            }
            MixChannels(*state, frames, got.data());
            for (uint32_t k = 0; k < frames; ++k) {
                ASSERT_EQ(got[k].left, want[k].left) << "chunk " << chunk << ", frame " << k;
                ASSERT_EQ(got[k].right, want[k].right) << "chunk " << chunk << ", frame " << k;
            }
            for (int n = 0; n < voiceCount; ++n) {
                const ChannelState& a = state->channels[channelOf[size_t(n)]];
                const ChannelState& b = expected[size_t(channelOf[size_t(n)])];
                ASSERT_EQ(a.active, b.active) << "voice " << n;
                ASSERT_EQ(a.position, b.position) << "voice " << n;
                ASSERT_EQ(a.positionFraction, b.positionFraction) << "voice " << n;
                ASSERT_EQ(a.boundary, b.boundary) << "voice " << n;
                ASSERT_EQ(a.otherBoundary, b.otherBoundary) << "voice " << n;
                ASSERT_EQ(a.voiceFlags, b.voiceFlags) << "voice " << n;
                ASSERT_EQ(a.startOffset, b.startOffset) << "voice " << n;
            }
        }
        for (const ReferenceMixer& reference : references) totalBadReads += reference.badReads;
    }
    EXPECT_EQ(totalBadReads, 0);
}

}  // namespace
}  // namespace vuq
