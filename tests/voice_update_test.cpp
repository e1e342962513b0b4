// The per-tick voice update: volume chain, fade-out, envelopes, automatic
// vibrato and the hand-over to the mixer, tick by tick.
#include "engine/voice_update.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/loader.h"
#include "engine/pitch.h"

namespace vuq {
namespace {

// Drives UpdateVoice one tick at a time on a hand-built song state and compares the mixer volume,
// panning, period and increment with worked-out numbers. The fixture sets channel 0 to unity, Tick
// renews the working copies from the lasting values, and Volumes and Amounts collect a run of
// ticks into a list. Envelope position, fade level and vibrato position stay in the channel
// between ticks, so a test that runs several cases on one channel has to set back what the case
// before it moved.
struct Point {
    uint16_t ticks, value;
};

// Rewrites the whole record, so nothing of an earlier case survives. The defaults of 255 for the
// sustain point and loop end name no point and so switch both off. lastPoint is stored as given,
// even beyond the array, which one test relies on.
void SetEnvelope(Envelope& envelope, std::vector<Point> points, uint8_t lastPoint, uint8_t sustainPoint = 255,
                 uint8_t loopStart = 0, uint8_t loopEnd = 255) {
    envelope = {};
    envelope.lastPoint = lastPoint;
    envelope.sustainPoint = sustainPoint;
    envelope.loopStart = loopStart;
    envelope.loopEnd = loopEnd;
    for (size_t i = 0; i < points.size() && i < kEnvelopePoints; ++i) {
        envelope.points[i].ticks = points[i].ticks;
        envelope.points[i].value = points[i].value;
    }
}

// One channel at unity on a linear-mode song with an instrument that has
// neutral envelopes and no vibrato.
class VoiceUpdateTest : public ::testing::Test {
protected:
    VoiceUpdateTest() {
        BuildWaveTables(*state);
        state->header.moduleFlags = kFlagLinearPeriods;
        state->header.minPeriod = -25803;
        state->header.maxPeriod = 32767;
        state->amplification = 64;
        state->globalVolume = 64;
        // With a single point the envelope holds its value: 64 leaves the volume as it is, and 32
        // is the panning envelope's centre, which moves nothing.
        SetEnvelope(instrument.volumeEnvelope, {{0, 64}}, 0);
        SetEnvelope(instrument.panningEnvelope, {{0, 32}}, 0);
        // The channel points at the fixture's record, so what a test changes in `instrument`
        // counts from the next tick.
        channel().instrument = &instrument;
        channel().volume = 64;
        channel().panning = 128;
        channel().keyHeld = 1;
        channel().fadeVolume = 0x8000;
    }

    ChannelState& channel() { return state->channels[0]; }

    // One tick as the tick engine runs it: working copies from the lasting
    // values, then the update.
    void Tick() {
        // Without these fresh copies the vibrato deviation left in tickPeriod by one tick would be
        // added to again by the next.
        channel().tickVolume = channel().volume;
        channel().tickPanning = channel().panning;
        channel().tickPeriod = channel().period;
        UpdateVoice(*state, channel());
    }

    // The mixer volumes of `ticks` ticks, the key released after `heldTicks`.
    std::vector<int> Volumes(int ticks, int heldTicks = 1 << 30) {
        std::vector<int> values;
        for (int t = 0; t < ticks; ++t) {
            // The release comes before the update, so tick number heldTicks, counted from 0, is
            // the first to run with the key up. The default is never reached.
            if (t == heldTicks) channel().keyHeld = 0;
            Tick();
            values.push_back(channel().mixVolume);
        }
        return values;
    }

    std::unique_ptr<SongState> state = std::make_unique<SongState>();
    InstrumentRecord instrument{};
};

// At a neutral envelope the result is volume * amplification / 32, scaled by global volume / 64
// and fade / 0x8000: 64 * 64 / 32 = 128. Volume 32 at amplification 255 would give exactly 255;
// the expected 254 pins a truncation inside the chain.
TEST_F(VoiceUpdateTest, VolumeChain) {
    const struct {
        uint8_t volume, amplification, globalVolume;
        uint16_t fade;
        int mixVolume;
    } cases[] = {
        {64, 64, 64, 0x8000, 128}, {64, 127, 64, 0x8000, 254}, {1, 64, 64, 0x8000, 2}, {1, 64, 1, 0x8000, 0},
        {64, 64, 32, 0x8000, 64},  {64, 64, 64, 16384, 64},    {64, 0, 64, 0x8000, 0}, {0, 64, 64, 0x8000, 0},
        // Above 255 the final volume saturates instead of wrapping.
        {64, 128, 64, 0x8000, 255}, {64, 200, 64, 0x8000, 255}, {64, 255, 64, 0x8000, 255},
        {40, 255, 64, 0x8000, 255}, {32, 255, 64, 0x8000, 254},
    };
    for (const auto& c : cases) {
        channel().volume = c.volume;
        state->amplification = c.amplification;
        state->globalVolume = c.globalVolume;
        channel().fadeVolume = c.fade;
        Tick();
        EXPECT_EQ(channel().mixVolume, c.mixVolume)
            << "volume " << int(c.volume) << ", amplification " << int(c.amplification) << ", global "
            << int(c.globalVolume) << ", fade " << c.fade;
    }
}

TEST_F(VoiceUpdateTest, ChannelWithoutInstrumentPassesTheTickValuesThrough) {
    channel().instrument = nullptr;
    channel().volume = 50;
    channel().panning = 10;
    channel().keyHeld = 0;
    channel().period = 256;
    state->amplification = 100;
    state->globalVolume = 10;
    state->header.maxPeriod = 0;  // not applied: there is no vibrato to clamp after
    Tick();
    EXPECT_EQ(channel().mixVolume, 50);
    EXPECT_EQ(channel().mixPanning, 10);
    EXPECT_EQ(channel().tickPeriod, 256);
    // Period 0 lies near step 194 and 256 units make a semitone, so period 256 gives about 183.3,
    // cut to the even step 182. The shift by 22 turns 1/1024 element into a 32-bit fraction.
    EXPECT_EQ(channel().increment, uint64_t(182) << 22);
    EXPECT_EQ(channel().fadeVolume, 0x8000);
}

TEST_F(VoiceUpdateTest, FadeOutAfterRelease) {
    instrument.fadeout = 349;
    channel().keyHeld = 0;
    int firstFaded = 0, firstSilent = 0;
    // 32768 / 349 is 93.9, so the 94th fade has to stop at 0 instead of wrapping. Tick 94 still
    // mixes with the 311 left by 93 fades, 128 * 311 / 32768 = 1, and only tick 95 is silent.
    for (int t = 1; t <= 100 && firstSilent == 0; ++t) {
        Tick();
        if (firstFaded == 0 && channel().fadeVolume == 0) firstFaded = t;
        if (channel().mixVolume == 0) firstSilent = t;
    }
    EXPECT_EQ(firstFaded, 94);
    // The chain of each tick uses the level from before that tick's fade.
    EXPECT_EQ(firstSilent, 95);
}

TEST_F(VoiceUpdateTest, NoFadeWhileTheKeyIsHeld) {
    instrument.fadeout = 4000;
    // Twenty ticks are enough to tell: at 4000 a tick the level would be gone after nine.
    Volumes(20);
    EXPECT_EQ(channel().fadeVolume, 0x8000);
}

struct EnvelopeCase {
    const char* name;
    std::vector<Point> points;
    uint8_t lastPoint, sustainPoint, loopStart, loopEnd;
    int heldTicks;
    std::vector<int> values;
};

// Each tick outputs the current position and then advances, so a release shows one tick later.
// Steps are cut towards zero: from 52 to 14 over 4 ticks gives 52 - 9 = 43, then 33, 24 and 14. In
// the two-point loop, 20 at the loop end is followed by 30, one tick into the loop start's
// segment, so 40 sounds once. A loop end on the last point holds, and one whose segment lasts a
// single tick is passed.
TEST_F(VoiceUpdateTest, VolumeEnvelopeSequences) {
    const EnvelopeCase cases[] = {
        {"sustain, then released", {{4, 52}, {0, 14}}, 1, 0, 0, 255, 5,
         {52, 52, 52, 52, 52, 52, 43, 33, 24, 14, 14, 14}},
        {"loop of two points", {{2, 0}, {2, 40}, {2, 20}, {0, 64}}, 3, 255, 1, 2, 1 << 30,
         {0, 20, 40, 30, 20, 30, 20, 30, 20, 30}},
        {"loop end on the last point", {{2, 0}, {2, 40}, {2, 20}, {0, 64}}, 2, 255, 1, 2, 1 << 30,
         {0, 20, 40, 30, 20, 20, 20, 20}},
        {"loop end passed in one tick", {{2, 0}, {1, 40}, {2, 20}, {0, 64}}, 3, 255, 0, 1, 1 << 30,
         {0, 20, 40, 20, 42, 64, 64, 64}},
        {"sustain inside a loop", {{2, 0}, {2, 40}, {2, 20}, {0, 64}}, 3, 2, 1, 2, 9,
         {0, 20, 40, 30, 20, 20, 20, 20, 20, 20, 30, 20, 30}},
        // Not in a validated image: values with a high byte, which counts for
        // nothing, a segment of no length, and a loop start behind the last point.
        {"values by their low byte", {{2, 0x100}, {0, 0x140}}, 1, 255, 0, 255, 1 << 30, {0, 32, 64, 64}},
        {"segment of no length", {{0, 10}, {2, 30}, {0, 50}}, 2, 255, 0, 255, 1 << 30, {10, 30, 40, 50, 50}},
        {"loop start behind the last point", {{1, 0}, {2, 40}, {1, 20}}, 2, 255, 9, 1, 1 << 30,
         {0, 40, 20, 20, 20}},
    };
    state->amplification = 32;  // the chain gives 64, so the mixer volume is the envelope value
    for (const auto& c : cases) {
        SetEnvelope(instrument.volumeEnvelope, c.points, c.lastPoint, c.sustainPoint, c.loopStart, c.loopEnd);
        // The position outlives a case; without this the next envelope would start where the last
        // one stopped.
        channel().volumeEnvelopePoint = 0;
        channel().volumeEnvelopeTick = 0;
        channel().keyHeld = 1;
        EXPECT_EQ(Volumes(int(c.values.size()), c.heldTicks), c.values) << c.name;
    }
}

// lastPoint 200 lies far behind the array. The position must stop at the last real point, index 11
// with value 55, and not walk on into whatever follows the points.
TEST_F(VoiceUpdateTest, EnvelopePointBeyondTheRecordHoldsItsLastPoint) {
    std::vector<Point> points;
    for (uint16_t i = 0; i < kEnvelopePoints; ++i) points.push_back({1, uint16_t(5 * i)});
    SetEnvelope(instrument.volumeEnvelope, points, 200);
    state->amplification = 32;
    const std::vector<int> expected = {0, 5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 55, 55};
    EXPECT_EQ(Volumes(int(expected.size())), expected);
    EXPECT_EQ(channel().volumeEnvelopePoint, kEnvelopePoints - 1);
}

// The room is the distance to the nearer of 0 and 255, and the shift is (value - 32) * room / 32,
// rounded down. Panning 128 has room 127: value 33 adds 3 (131), value 31 takes 4 (124), value 0
// gives 1.
TEST_F(VoiceUpdateTest, PanningEnvelopeMovesTowardsTheNearerEdge) {
    const struct {
        uint16_t value;
        uint8_t panning, result;
    } cases[] = {
        {64, 100, 200}, {64, 128, 255}, {64, 127, 254}, {64, 0, 0},   {0, 100, 0},   {0, 128, 1},
        {0, 255, 255},  {33, 128, 131}, {31, 128, 124}, {32, 77, 77}, {31, 1, 0},
    };
    for (const auto& c : cases) {
        SetEnvelope(instrument.panningEnvelope, {{0, c.value}}, 0);
        channel().panning = c.panning;
        Tick();
        EXPECT_EQ(channel().mixPanning, c.result) << "value " << c.value << ", panning " << int(c.panning);
    }
}

TEST_F(VoiceUpdateTest, PanningEnvelopeInterpolatesOverLongSegments) {
    SetEnvelope(instrument.panningEnvelope, {{200, 32}, {0, 64}}, 1);
    channel().panning = 64;  // room 64: the panning is twice the envelope value
    std::vector<int> panning;
    for (int t = 0; t <= 201; ++t) {
        Tick();
        panning.push_back(channel().mixPanning);
    }
    EXPECT_EQ(panning[0], 64);
    EXPECT_EQ(panning[100], 96);
    // 32 + 32 * 199 / 200 is 63.84, cut to 63 and doubled by the room to 126.
    EXPECT_EQ(panning[199], 126);
    EXPECT_EQ(panning[200], 128);
    EXPECT_EQ(panning[201], 128);
}

TEST_F(VoiceUpdateTest, PanningEnvelopeHoldsAtItsSustainPoint) {
    SetEnvelope(instrument.panningEnvelope, {{2, 0}, {2, 64}, {0, 32}}, 2, 1);
    channel().panning = 64;
    std::vector<int> panning;
    for (int t = 0; t < 8; ++t) {
        // The key goes up at tick 5, which still reads the held 64; the way down to 32 shows at
        // ticks 6 and 7.
        if (t == 5) channel().keyHeld = 0;
        Tick();
        panning.push_back(channel().mixPanning);
    }
    EXPECT_EQ(panning, (std::vector<int>{0, 64, 128, 128, 128, 128, 96, 64}));
}

class AutoVibratoTest : public VoiceUpdateTest {
protected:
    // The deviation from the lasting period, one entry per tick; a negative amount is a higher
    // pitch.
    std::vector<int32_t> Amounts(int ticks) {
        std::vector<int32_t> amounts;
        for (int t = 0; t < ticks; ++t) {
            Tick();
            amounts.push_back(channel().tickPeriod - channel().period);
        }
        return amounts;
    }
};

TEST_F(AutoVibratoTest, SineWithAndWithoutSweep) {
    instrument.autoVibratoDepth = 15;
    instrument.autoVibratoRate = 40;
    // The position grows by the rate and wraps at 256: the eighth tick stands at 280 - 256 = 24,
    // on the rising sine again, so the period falls by 33.
    EXPECT_EQ(Amounts(8), (std::vector<int32_t>{0, -49, -55, -11, 43, 60, 23, -33}));

    channel().autoVibratoPosition = 0;
    instrument.autoVibratoSweep = 28;
    // The sweep scales the deviation by ticks counted / 28, starting from 0: the eighth amount is
    // -33 * 7 / 28, cut to -8.
    EXPECT_EQ(Amounts(8), (std::vector<int32_t>{0, -1, -3, -1, 6, 10, 4, -8}));
    EXPECT_EQ(channel().autoVibratoSweepTicks, 8);
    Amounts(40);
    EXPECT_EQ(channel().autoVibratoSweepTicks, 28);
}

TEST_F(AutoVibratoTest, ClampedAfterTheDeviation) {
    instrument.autoVibratoDepth = 16;
    channel().autoVibratoPosition = 64;  // sine peak: the period falls by 64
    channel().period = -25800;
    Tick();
    EXPECT_EQ(channel().tickPeriod, -25803);
    EXPECT_EQ(channel().increment, uint64_t(PeriodToStep(*state, -25803)) << 22);

    // Even at depth 0 the limits apply, as long as the channel has an instrument.
    instrument.autoVibratoDepth = 0;
    channel().period = 40000;
    Tick();
    EXPECT_EQ(channel().tickPeriod, 32767);
}

TEST_F(AutoVibratoTest, OutOfFormatParametersStayDefined) {
    // A waveform above 3 uses waveform & 3.
    instrument.autoVibratoDepth = 16;
    instrument.autoVibratoWaveform = 6;  // square, which starts at -64
    channel().autoVibratoPosition = 0;
    EXPECT_EQ(Amounts(1), (std::vector<int32_t>{64}));

    // A depth above 31 holds the deviation to a signed byte.
    instrument.autoVibratoWaveform = 0;
    instrument.autoVibratoDepth = 200;
    channel().autoVibratoPosition = 64;
    // 64 * 200 / 16 would be 800; it is held to 127, and at the trough to -128, which raises the
    // period by 128.
    EXPECT_EQ(Amounts(1), (std::vector<int32_t>{-127}));
    channel().autoVibratoPosition = 192;
    EXPECT_EQ(Amounts(1), (std::vector<int32_t>{128}));

    // A sweep above 127 still counts up to its end and stops there.
    instrument.autoVibratoDepth = 31;
    instrument.autoVibratoSweep = 250;
    // The rate is 0 here, so the position stays on the peak and only the sweep changes the
    // amounts: 64 * 31 / 16 = 124 at full depth.
    channel().autoVibratoPosition = 64;
    channel().autoVibratoSweepTicks = 0;
    const std::vector<int32_t> amounts = Amounts(300);
    EXPECT_EQ(channel().autoVibratoSweepTicks, 250);
    EXPECT_EQ(amounts[125], -124 * 125 / 250);
    EXPECT_EQ(amounts[299], -124);
}

}  // namespace
}  // namespace vuq
