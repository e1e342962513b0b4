// Period arithmetic: the exponential tables, clamping and the mixer step.
#include "engine/pitch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/note_trigger.h"

namespace vuq {
namespace {

// The tables have to be usable in constant expressions for this to build. Value 0 meets entry 8 of
// the base table, whose exponent is 0, hence 6848.
static_assert(PitchToFrequency(0) == 6848, "PitchToFrequency folds to a constant");

// One index step is 1/3072 octave in the fine table, 16 times that in the coarse, 256 times in the
// semitone and 4096 times in the base table: one hexadecimal digit of a 16-bit value apiece.
TEST(PitchTables, EntriesAreTheirRoundedRatios) {
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(PitchTableFine[i], std::lround(32768 * std::exp2(-i / 3072.0)));
        EXPECT_EQ(PitchTableCoarse[i], std::lround(32768 * std::exp2(-i / 192.0)));
        EXPECT_EQ(PitchTableSemitone[i], std::lround(32768 * std::exp2(-i / 12.0)));
        EXPECT_EQ(PitchTableBase[i], std::lround(6848 * std::exp2((8 - i) * 4 / 3.0)));
    }
}

// 3072 is an octave down, so 12288 gives 6848 / 16 = 428. Only the low 16 bits count, as a signed
// number: 65536 acts as 0 and 32768 as -32768. At 32767 the base entry 10.6 is rounded to 11 and
// the truncated products end at 2, where the exact result is 4.2.
TEST(PitchToFrequency, ReferenceResults) {
    const struct {
        int32_t value;
        uint32_t result;
    } cases[] = {
        {0, 6848},         {1, 6846},        {256, 6463},      {3071, 3423},  // the truncations let 3071 fall below 3072
        {3072, 3424},      {-3072, 13696},   {12288, 428},     {-12288, 109568},
        {-18432, 438281},  {24576, 27},      {32767, 2},       {-32768, 11131415},
        {65536, 6848},     {32768, 11131415}, {-65536 + 3072, 3424},
    };
    for (const auto& c : cases) EXPECT_EQ(PitchToFrequency(c.value), c.result) << "value " << c.value;
}

class PitchTest : public ::testing::Test {
protected:
    void SetMode(bool linear) { state->header.moduleFlags = linear ? kFlagLinearPeriods : 0; }
    uint16_t Step(int32_t period) const { return PeriodToStep(*state, period); }

    std::unique_ptr<SongState> state = std::make_unique<SongState>();
};

TEST_F(PitchTest, ClampPeriodKeepsBothBoundsReachable) {
    state->header.minPeriod = -18432;
    state->header.maxPeriod = 24576;
    const struct {
        int32_t in, out;
    } cases[] = {{-20000, -18432}, {30000, 24576}, {0, 0}, {-18432, -18432}, {24576, 24576},
                 {INT32_MIN, -18432}, {INT32_MAX, 24576}};
    for (const auto& c : cases) EXPECT_EQ(ClampPeriod(*state, c.in), c.out) << "period " << c.in;
}

// The maximum has to be applied last: -1000 is first raised to 100, then lowered to -100.
// std::clamp would be undefined with such bounds.
TEST_F(PitchTest, ClampPeriodWithCrossedBoundsGivesTheMaximum) {
    state->header.minPeriod = 100;
    state->header.maxPeriod = -100;
    for (int32_t period : {-1000, 0, 1000}) EXPECT_EQ(ClampPeriod(*state, period), -100);
}

// Truncation makes the last steps uneven: 20160 still gives 2, 20161 gives 0 and 20176 gives 2
// again. From 20225 on the step stays 0.
TEST_F(PitchTest, LinearSteps) {
    SetMode(true);
    const struct {
        int32_t period;
        uint16_t step;
    } cases[] = {
        {0, 194},     {256, 182},   {20160, 2},   {20161, 0}, {20176, 2},      {20192, 2}, {20208, 2},
        {20224, 2},   {20225, 0},   {-18432, 12420}, {-25803, 65528},
    };
    for (const auto& c : cases) EXPECT_EQ(Step(c.period), c.step) << "period " << c.period;
    for (int32_t period = 20225; period <= 32767; ++period) ASSERT_EQ(Step(period), 0) << "period " << period;
}

TEST_F(PitchTest, LinearPeriodsBeyondSixteenBitsDoNotWrapRound) {
    SetMode(true);
    // Without the limits these would wrap: 32768 to the top of the range,
    // -25804 to a step of almost nothing.
    for (int32_t period : {32768, 40000, 65536, INT32_MAX}) EXPECT_EQ(Step(period), 0) << "period " << period;
    // -25803 still gives 65528; one period lower the result is held at 65534, the largest even
    // 16-bit number.
    for (int32_t period : {-25804, -32768, -32769, -70000, INT32_MIN}) {
        EXPECT_EQ(Step(period), 65534) << "period " << period;
    }
}

// From 100 up, the step falls as the period rises. Below 100 a positive period itself comes back
// with its low bit cleared, so 99 gives 98, and negative periods give 0.
TEST_F(PitchTest, AmigaSteps) {
    SetMode(false);
    const struct {
        int32_t period;
        uint16_t step;
    } cases[] = {
        {6848, 194}, {100, 13290}, {99, 98}, {98, 98}, {1, 0}, {0, 0}, {-1, 0}, {INT32_MIN, 0}, {13696, 96},
    };
    for (const auto& c : cases) EXPECT_EQ(Step(c.period), c.step) << "period " << c.period;
}

TEST_F(PitchTest, StepByNoteInBothModes) {
    const struct {
        int note;
        uint16_t linearStep, amigaStep;
    } cases[] = {{1, 12, 12}, {37, 96, 96}, {49, 194, 194}, {61, 388, 388}, {96, 2930, 2932}};
    for (const auto& c : cases) {
        // A semitone is 256, and note 49 is period 0. Linear periods fall as notes rise while
        // PitchToFrequency takes a rising pitch, hence the minus sign: note 61 is linear -3072,
        // and 3072 gives the Amiga period 3424, both with step 388.
        const int32_t linear = (49 - c.note) * 256;
        SetMode(true);
        EXPECT_EQ(Step(linear), c.linearStep) << "note " << c.note;
        SetMode(false);
        EXPECT_EQ(Step(int32_t(PitchToFrequency(-linear))), c.amigaStep) << "note " << c.note;
    }
}

TEST_F(PitchTest, StepsAreAlwaysEven) {
    for (bool linear : {true, false}) {
        SetMode(linear);
        // The odd stride reaches odd and even periods alike, and the range goes past both linear
        // limits.
        for (int32_t period = -40000; period <= 140000; period += 7) {
            ASSERT_EQ(Step(period) & 1, 0) << "period " << period << (linear ? " linear" : " Amiga");
        }
    }
}

// Under the tracker's rules every note the formats play, at every finetune
// and sample pitch, sounds within half a cent of the tracker's own
// frequency, at any output rate: linear notes at 8363 Hz x 2^((n - 48) / 12),
// Amiga periods as the tracker's clock or the PAL clock over the period.
TEST_F(PitchTest, TrackerNotesWithinHalfACentAtEveryRate) {
    const struct {
        const char* name;
        uint16_t flags;
    } modes[] = {
        {"linear", kFlagTrackerRules | kFlagLinearPeriods},
        {"Amiga, the tracker's clock", kFlagTrackerRules},
        {"Amiga, the PAL clock", kFlagTrackerRules | kFlagPalClock},
    };
    for (const auto& mode : modes) {
        for (uint32_t rate : {44100u, 8000u, 48000u, 192000u}) {
            state->header.moduleFlags = mode.flags;
            state->controls.frameRate = rate;
            double worst = 0;
            // Notes 1 to 96 with the sample pitches of relative notes -48 to
            // 71 in sixteenths of a semitone, as far as the tracker's notes
            // reach (its lowest C to its 120th note).
            for (int note = 1; note <= 96; ++note) {
                for (int pitch = -48 * 256; pitch <= 71 * 256; pitch += 16) {
                    const int real = (note - 1) * 256 + pitch;
                    if (real < 0 || real >= 120 * 256) continue;
                    const int32_t period = NotePeriod(*state, uint8_t(note), int16_t(pitch));
                    double expected;
                    if (mode.flags & kFlagLinearPeriods) {
                        expected = 8363.0 * std::exp2((real - 48 * 256) / 3072.0);
                    } else {
                        if (period <= 0) continue;
                        const double clock = (mode.flags & kFlagPalClock) ? 3546895.0 * 16 : 8363.0 * 6848;
                        expected = clock / period;
                    }
                    const double played = double(PeriodToIncrement(*state, period)) * rate / 4294967296.0;
                    const double cents = std::abs(1200 * std::log2(played / expected));
                    ASSERT_LT(cents, 0.5) << mode.name << " at " << rate << " Hz, note " << note << " pitch "
                                          << pitch << ": " << played << " Hz for " << expected;
                    worst = std::max(worst, cents);
                }
            }
            RecordProperty(std::string(mode.name) + " " + std::to_string(rate), std::to_string(worst));
        }
    }
}

// The tracker's linear periods count from the top of its range in 16 bits,
// an octave per 768 of its units (3072 of ours) with the shift in 5 bits:
// past its lowest pitch a period wraps round to high ones, and its period 0
// has no pitch.
TEST_F(PitchTest, TrackerLinearPeriodsWrapAsTheTrackerDoes) {
    state->header.moduleFlags = kFlagTrackerRules | kFlagLinearPeriods;
    const auto trackers = [](int tracker) {
        if (tracker == 0) return 0.0;
        const int fromTop = (9216 - tracker) & 0xFFFF;
        return 8363.0 * 256 * std::exp2((fromTop % 768) / 768.0) / std::exp2((14 - fromTop / 768) & 31);
    };
    for (int tracker : {0, 1, 4608, 9216, 9217, 9983, 10000, 14080, 14081, 14848, 14849, 20000, 31999}) {
        const int32_t period = 4 * (tracker - 4608);
        const double played = double(TrackerFrequency(*state, period)) / (1 << kFrequencyShift);
        const double expected = trackers(tracker);
        if (expected == 0) {
            EXPECT_EQ(played, 0) << "tracker period " << tracker;
        } else {
            // Half a cent, or the frequencies' own grain far below 1 Hz.
            EXPECT_NEAR(played, expected, std::max(expected * 0.0003, 2.0 / (1 << kFrequencyShift)))
                << "tracker period " << tracker;
        }
    }
}

// Under the written rules at the usual rate the increment is the step.
TEST_F(PitchTest, WrittenRulesIncrementIsTheStep) {
    for (bool linear : {true, false}) {
        SetMode(linear);
        for (int32_t period = -30000; period <= 140000; period += 13)
            ASSERT_EQ(PeriodToIncrement(*state, period), uint64_t(Step(period)) << 22) << "period " << period;
    }
}

}  // namespace
}  // namespace vuq
