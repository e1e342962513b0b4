// The controls of a playing song through the C interface: channel volume,
// tempo factor, stereo width, float output and the channels' states, on
// caller-owned players and the static one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <memory>
#include <vector>

#include "module/image_writer.h"
#include "player/controls.h"
#include "player/song_walk.h"
#include "player/vuq.h"
#include "songs/builtin/builtin_song.h"
#include "support/song_fixtures.h"
#include "support/started_player.h"

namespace vuq {
namespace {

using Bytes = std::vector<uint8_t>;
using Pcm = std::vector<int16_t>;
using Floats = std::vector<float>;

// Gives a fresh vector at each call, so two players built from it have buffers of their own and
// can be rendered side by side.
Bytes Builtin() { return Bytes(BuiltinSong, BuiltinSong + BuiltinSongSize); }

using Player = test::StartedPlayer;

// Two channels of a square wave, panned apart: channel 1 plays notes and,
// on rows without a note, commands that act on the whole song (tempo,
// global volume, sync). `withNotes` false leaves channel 1's notes out and
// keeps its commands.
Bytes TwoChannelSong(bool withNotes) {
    SongDesc song;
    song.channelCount = 2;
    song.initialPanning[0] = 48;
    song.initialPanning[1] = 208;
    std::vector<int16_t> square(64);
    // One whole cycle: 32 values of 90, then 32 of -90. The forward loop covers all 64 values, so
    // a note goes on sounding until something ends or replaces it.
    for (size_t i = 0; i < square.size(); ++i) square[i] = i < 32 ? 90 : -90;
    song.instruments.push_back(test::SingleSampleInstrument(test::MakeSample(square, LoopKind::Forward, 0, 64)));
    test::Rows rows(16, std::vector<CellDesc>(2));
    // Channel 0 starts a note on rows 0, 4, 8 and 12. The commands sit on rows 1, 5 and 9 and
    // channel 1's notes on rows 2, 6, 10 and 14, so leaving those notes out removes no command.
    for (size_t r = 0; r < rows.size(); r += 4) rows[r][0] = {49, 1, 0, 0, 0};
    rows[1][1] = {0, 0, 0, 0x0F, 150};  // tempo 150
    rows[5][1] = {0, 0, 0, 0x10, 40};   // global volume 40
    rows[9][1] = {0, 0, 0, 0x1C, 7};    // sync 7
    if (withNotes) {
        // Note 61 is an octave above channel 0's 49, which lets a test tell from the reported note
        // which channel it came from.
        for (size_t r = 2; r < rows.size(); r += 4) rows[r][1] = {61, 1, 0, 0, 0};
    }
    song.patterns.push_back({rows, {}});
    return WriteModuleImage(song);
}

// 16 rows of 6 ticks at 882 frames make 84672. Row 1 raises the tempo to 150, where a tick lasts
// 735 frames, so the pattern itself takes 5292 + 15 x 4410 = 71442 frames and a render of this
// length covers all its rows.
constexpr uint32_t kFixtureFrames = 16 * 6 * 882;

// Four channels of the square wave at once, centred: louder than the clamp
// at a high amplification.
Bytes LoudSong() {
    SongDesc song;
    song.channelCount = 4;
    std::vector<int16_t> square(64);
    for (size_t i = 0; i < square.size(); ++i) square[i] = i < 32 ? 120 : -120;
    song.instruments.push_back(test::SingleSampleInstrument(test::MakeSample(square, LoopKind::Forward, 0, 64)));
    test::Rows rows(8, std::vector<CellDesc>(4));
    // Notes 37, 44, 51 and 58 start together on row 0. With four different pitches the waves drift
    // against each other, and their peaks add up at some moments.
    for (uint8_t c = 0; c < 4; ++c) rows[0][c] = {uint8_t(37 + 7 * c), 1, 0, 0, 0};
    song.patterns.push_back({rows, {}});
    return WriteModuleImage(song);
}

// The sync value 7 comes from channel 1's own row 9, so reading it back proves that the muted
// channel's rows are still carried out. Equal samples also need its tempo and global volume
// commands to act at the same frames in both players.
TEST(ChannelVolume, AMutedChannelSoundsAsTheSongWithoutItsNotesAndItsCommandsStillAct) {
    Player muted(TwoChannelSong(true));
    ASSERT_EQ(VuqPlayerSetChannelVolume(muted.get(), 1, 0), 1u);
    Player without(TwoChannelSong(false));
    EXPECT_EQ(muted.Render(kFixtureFrames), without.Render(kFixtureFrames));
    EXPECT_EQ(VuqPlayerGetSync(muted.get()), 7);
    EXPECT_EQ(VuqPlayerGetFrame(muted.get()), VuqPlayerGetFrame(without.get()));
}

// Channel 1's share is the render with its notes minus the render without them. Floats are used
// because they are taken before the clamp, so the channels simply add up and the difference is
// that share alone.
TEST(ChannelVolume, EachLevelScalesTheChannelsShare) {
    Player full(TwoChannelSong(true));
    const Floats sums = full.RenderFloat(kFixtureFrames);
    Player without(TwoChannelSong(false));
    const Floats rest = without.RenderFloat(kFixtureFrames);
    for (uint32_t volume : {64u, 48u, 32u, 1u, 0u}) {
        SCOPED_TRACE(volume);
        Player player(TwoChannelSong(true));
        ASSERT_EQ(VuqPlayerSetChannelVolume(player.get(), 1, volume), 1u);
        const Floats got = player.RenderFloat(kFixtureFrames);
        double worst = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            // At volume 32 half the share is added to the rest, at 0 nothing is. The factor 32768
            // below turns the error into steps of a 16-bit sample.
            const double expected = rest[i] + (sums[i] - rest[i]) * volume / 64.0;
            worst = std::max(worst, std::abs(got[i] - expected) * 32768);
        }
        // The factor truncates once per voice and run: at most a step or two.
        EXPECT_LE(worst, 2.0);
        // Full volume has no tolerance: 64 of 64 must leave each sample exactly as it is without
        // the call.
        if (volume == 64) { EXPECT_EQ(got, sums); }
    }
}

TEST(ChannelVolume, ChangesFromTheNextRender) {
    Player player(TwoChannelSong(true));
    Player reference(TwoChannelSong(true));
    EXPECT_EQ(player.Render(1000), reference.Render(1000));
    ASSERT_EQ(VuqPlayerSetChannelVolume(player.get(), 0, 0), 1u);
    ASSERT_EQ(VuqPlayerSetChannelVolume(player.get(), 1, 0), 1u);
    const Pcm silent = player.Render(1000);
    // 1000 frames of two sides are 2000 values. They must be zero from the first one, so the new
    // volume may not wait for a tick or a note.
    EXPECT_EQ(silent, Pcm(2000, 0));
    // Keeps the reference at the same frame as the muted player. The last comparison then shows
    // that the voices moved on through the silence, instead of pausing and resuming where they
    // were muted.
    reference.Render(1000);
    ASSERT_EQ(VuqPlayerSetChannelVolume(player.get(), 0, 64), 1u);
    ASSERT_EQ(VuqPlayerSetChannelVolume(player.get(), 1, 64), 1u);
    EXPECT_EQ(player.Render(5000), reference.Render(5000));
}

// Bad values are refused and change nothing: the render goes on as without
// the call.
TEST(Controls, OutOfRangeValuesAreRefusedAndChangeNothing) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing.
        uint32_t (*call)(VuqPlayer*);
    };
    // The song has channels 0 and 1, so 2 is the first one beyond it. Volume 65 and width 201 are
    // one past the largest values that other tests set, and 249 and 4001 are one outside the
    // factors 250 and 4000.
    const Case cases[] = {
        {"channel beyond the song", [](VuqPlayer* p) { return VuqPlayerSetChannelVolume(p, 2, 0); }},
        {"channel 32", [](VuqPlayer* p) { return VuqPlayerSetChannelVolume(p, 32, 0); }},
        {"volume 65", [](VuqPlayer* p) { return VuqPlayerSetChannelVolume(p, 0, 65); }},
        {"tempo 249", [](VuqPlayer* p) { return VuqPlayerSetTempoFactor(p, 249); }},
        {"tempo 4001", [](VuqPlayer* p) { return VuqPlayerSetTempoFactor(p, 4001); }},
        {"tempo 0", [](VuqPlayer* p) { return VuqPlayerSetTempoFactor(p, 0); }},
        {"width 201", [](VuqPlayer* p) { return VuqPlayerSetStereoWidth(p, 201); }},
    };
    Player reference(TwoChannelSong(true));
    const Pcm expected = reference.Render(20000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new player for each case, so that a change let through by one refused call cannot hide
        // behind another.
        Player player(TwoChannelSong(true));
        EXPECT_EQ(c.call(player.get()), 0u);
        EXPECT_EQ(player.Render(20000), expected);
    }
    // A player without a song takes none of them.
    auto empty = std::make_unique<VuqPlayer>();
    // Loading null returns 0 and leaves a record without a song for the calls that follow.
    EXPECT_EQ(VuqPlayerLoad(empty.get(), nullptr), 0u);
    EXPECT_EQ(VuqPlayerSetChannelVolume(empty.get(), 0, 0), 0u);
    // The tempo factor is accepted even without a song, whereas the channel volume is refused and
    // no channels are counted.
    EXPECT_EQ(VuqPlayerSetTempoFactor(empty.get(), 1000), 1u);
    EXPECT_EQ(VuqPlayerGetChannels(empty.get(), 0, nullptr, 0), 0u);
    EXPECT_EQ(VuqPlayerSetChannelVolume(nullptr, 0, 0), 0u);
    EXPECT_EQ(VuqPlayerSetTempoFactor(nullptr, 1000), 0u);
    EXPECT_EQ(VuqPlayerSetStereoWidth(nullptr, 100), 0u);
}

TEST(StereoWidth, ZeroIsMonoHundredIsTheSongAndTwoHundredWidens) {
    Player song(Builtin());
    const Floats asWritten = song.RenderFloat(200000);
    auto spread = [](const Floats& s) {
        double total = 0;
        // Sums the distance between left and right over the interleaved frames. Mono gives 0, and
        // scaling the difference of the sides by 1.5 scales the sum by 1.5.
        for (size_t i = 0; i < s.size(); i += 2) total += std::abs(s[i] - s[i + 1]);
        return total;
    };
    for (uint32_t width : {0u, 50u, 100u, 150u, 200u}) {
        SCOPED_TRACE(width);
        Player player(Builtin());
        ASSERT_EQ(VuqPlayerSetStereoWidth(player.get(), width), 1u);
        const Floats got = player.RenderFloat(200000);
        if (width == 0) {
            for (size_t i = 0; i < got.size(); i += 2) ASSERT_EQ(got[i], got[i + 1]) << "frame " << i / 2;
        } else if (width == 100) {
            EXPECT_EQ(got, asWritten);
        } else {
            // The difference of the sides grows with the width.
            EXPECT_NEAR(spread(got) / spread(asWritten), width / 100.0, 0.1);
        }
    }
}

TEST(TempoFactor, TicksLastTheSongsTickOverTheFactor) {
    // At tempo 125 a tick is 882 frames, 225792 in 1/256 frame.
    const struct {
        // In thousandths: 2000 is twice the tempo and halves the tick to 441 frames, or 112896
        // units. 1333 gives 225792000 / 1333 = 169386 units, rounded down.
        uint32_t factor;
        uint32_t units;  // the tick's length in 1/256 frame
    } cases[] = {{1000, 225792}, {2000, 112896}, {500, 451584}, {250, 903168}, {4000, 56448}, {1333, 169386}};
    const Bytes image = WriteModuleImage(test::LoopedSampleSong(49, 64));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.factor);
        PlayControls controls{};
        // The field holds the distance from 1000, so controls set to zero mean the song's own
        // tempo. Factor 2000 becomes 1000 and factor 250 becomes -750.
        controls.tempoChange = int16_t(int32_t(c.factor) - 1000);
        Bytes copy = image;
        auto state = std::make_unique<SongState>();
        SongWalk walk;
        ASSERT_TRUE(StartWalk(walk, *state, copy.data(), 0, 64, controls));
        for (uint32_t k = 0; k < 20; ++k) {
            const TickStart tick = WalkTick(walk, nullptr, nullptr);
            // The division comes after the multiplication, so fractions of a frame must be carried
            // from tick to tick. At factor 1333 a tick is 661.66 frames: tick 3 starts at frame
            // 1984, where adding up whole 661s would give 1983.
            ASSERT_EQ(tick.frame, uint64_t(k) * c.units / 256) << "tick " << k;
        }
    }
}

TEST(TempoFactor, TwiceTheTempoHalvesTheFirstPassAndTheMeasure) {
    Player normal(Builtin());
    VuqSongLength normalLength{}, fastLength{};
    ASSERT_EQ(VuqPlayerMeasure(normal.get(), 0, &normalLength), 1u);
    Player fast(Builtin());
    ASSERT_EQ(VuqPlayerSetTempoFactor(fast.get(), 2000), 1u);
    ASSERT_EQ(VuqPlayerMeasure(fast.get(), 0, &fastLength), 1u);
    // Within one tick of the faster song (at most 441 frames at tempo 125).
    EXPECT_NEAR(double(fastLength.frames), normalLength.frames / 2.0, 441);
    EXPECT_NEAR(double(fastLength.loopFrame), normalLength.loopFrame / 2.0, 441);

    // From the next tick: a render at 1000 after 2000 goes on as normal.
    Player back(Builtin());
    // A factor of 1000 set on a new player must leave its render identical to that of a player
    // whose tempo factor was never set.
    ASSERT_EQ(VuqPlayerSetTempoFactor(back.get(), 1000), 1u);
    Player reference(Builtin());
    EXPECT_EQ(back.Render(50000), reference.Render(50000));
}

TEST(TempoFactor, SeeksCountTheFramesOfTheFasterSong) {
    Player played(Builtin());
    Player sought(Builtin());
    // Both players need the factor before they move. One then reaches frame 123457 by rendering
    // and the other by seeking, and from there on they must produce the same samples.
    for (Player* p : {&played, &sought}) ASSERT_EQ(VuqPlayerSetTempoFactor(p->get(), 1700), 1u);
    played.Render(123457);
    VuqPlayerSeekTime(sought.get(), 123457);
    EXPECT_EQ(sought.Render(30000), played.Render(30000));
    // The seek by row walks the faster song too.
    Player walked(Builtin());
    ASSERT_EQ(VuqPlayerSetTempoFactor(walked.get(), 1700), 1u);
    ASSERT_EQ(VuqPlayerSeek(walked.get(), 2, 0), 1u);
    const uint32_t frame = VuqPlayerGetFrame(walked.get());
    Player reference(Builtin());
    ASSERT_EQ(VuqPlayerSeek(reference.get(), 2, 0), 1u);
    // The same row comes 1.7 times sooner in the faster song. 200 frames cover what the rounding
    // of the ticks adds up to on the way there.
    EXPECT_NEAR(double(frame), VuqPlayerGetFrame(reference.get()) / 1.7, 200);
}

TEST(FloatOutput, IsTheMixBeforeTheClampOnTheSameScale) {
    Player ints(LoudSong());
    Player floats(LoudSong());
    VuqPlayerSetAmplification(ints.get(), 127);
    VuqPlayerSetAmplification(floats.get(), 127);
    const Pcm pcm = ints.Render(40000);
    const Floats out = floats.RenderFloat(40000);
    // Counts the samples that reached the clamp, so the test fails if the song was too quiet to
    // exercise that branch.
    size_t beyond = 0;
    for (size_t i = 0; i < pcm.size(); ++i) {
        // Scaling by a power of two loses nothing, so exact comparisons are right here. A mix
        // value of 40000 is 1.220703125 as a float, comes back as 40000 and must be 32500 in the
        // integer render.
        const double value = double(out[i]) * 32768;
        ASSERT_EQ(value, std::round(value)) << "sample " << i;
        if (std::abs(value) <= 32500) {
            ASSERT_EQ(value, pcm[i]) << "sample " << i;
        } else {
            ++beyond;
            ASSERT_EQ(pcm[i], value > 0 ? 32500 : -32500) << "sample " << i;
        }
    }
    EXPECT_GT(beyond, 0u) << "nothing went beyond the clamp";
}

// A tone of known pitch: a 16-bit sine of 64 values looped, note C-5 (61)
// under the tracker's rules, whose C-4 plays the sample at 8363 Hz: 16726 /
// 64 = 261.34 Hz. Under the written rules the same note, whatever pitch
// they give it.
Bytes ToneSong(bool trackerRules) {
    SongDesc song;
    song.channelCount = 1;
    song.trackerRules = trackerRules;
    std::vector<int16_t> sine(64);
    // Exactly one cycle over the 64 looped values, so the end joins the start without a jump and
    // the tone's frequency is the sample's playing rate divided by 64.
    for (size_t i = 0; i < sine.size(); ++i) sine[i] = int16_t(std::lround(20000 * std::sin(2 * std::numbers::pi * double(i) / 64.0)));
    song.instruments.push_back(
        test::SingleSampleInstrument(test::MakeSample(sine, LoopKind::Forward, 0, 64, /*is16Bit=*/true)));
    // The only note is on row 0 and the other 63 rows are empty, so it rings unbroken through the
    // two seconds that the tests measure.
    test::Rows rows(64, std::vector<CellDesc>(1));
    rows[0][0] = {61, 1, 0, 0, 0};
    song.patterns.push_back({rows, {}});
    return WriteModuleImage(song);
}

// The tone's frequency in cycles per frame, from the first and the last
// rising zero crossing of the left side, each placed between its frames.
double CyclesPerFrame(const Floats& stereo, size_t skip) {
    double first = -1, last = -1;
    size_t cycles = 0;
    // Skipping the first frames keeps the start of the note out of the measurement. At least two
    // rising crossings must follow, since with fewer the result is 0 divided by 0.
    for (size_t f = skip + 1; 2 * f < stereo.size(); ++f) {
        const double a = stereo[2 * (f - 1)], b = stereo[2 * f];
        if (a < 0 && b >= 0) {
            // Places the crossing on the straight line between the two samples: a = -3 and b = 1
            // give 0.75 of the way from frame f - 1 to f. As a is below 0 and b is not, the
            // divisor is never 0.
            const double at = double(f - 1) + a / (a - b);
            // The first crossing only marks the start and is not counted, because n crossings
            // enclose n - 1 cycles.
            if (first < 0) first = at; else ++cycles;
            last = at;
        }
    }
    return cycles / (last - first);
}

// An octave is 1200 cents: a ratio of 2 gives 1200, a ratio of 1 gives 0 and 0.5 gives -1200.
double Cents(double ratio) { return 1200 * std::log2(ratio); }

TEST(OutputRate, ATonePlaysAtItsPitchAtEveryRate) {
    for (bool trackerRules : {true, false}) {
        Player reference(ToneSong(trackerRules));
        const double atDefault = CyclesPerFrame(reference.RenderFloat(88200), 2000) * 44100;
        if (trackerRules) { EXPECT_NEAR(Cents(atDefault / (16726.0 / 64)), 0, 0.05); }
        for (uint32_t rate : {8000u, 22050u, 48000u, 96000u, 192000u}) {
            SCOPED_TRACE(testing::Message() << (trackerRules ? "tracker's rules" : "written rules") << " at " << rate);
            auto record = std::make_unique<VuqPlayer>();
            Bytes image = ToneSong(trackerRules);
            ASSERT_EQ(VuqPlayerLoadAtRate(record.get(), image.data(), rate), 0xFFFFFFFFu);
            EXPECT_EQ(VuqPlayerRate(record.get()), rate);
            VuqPlayerStart(record.get(), 0, 0);
            // Two seconds at the rate under test, two values per frame: 32000 floats for 16000
            // frames at 8000 Hz.
            Floats out(2 * size_t(rate) * 2);
            VuqPlayerRenderFloat(record.get(), out.data(), rate * 2);
            // Skips a twentieth of a second, which is 400 frames at 8000 Hz, so the part left out
            // lasts equally long at each rate. Multiplying by the rate turns cycles per frame into
            // hertz.
            const double hertz = CyclesPerFrame(out, rate / 20) * rate;
            // The tracker's pitch is exact at every rate; the written rules'
            // coarser steps keep the pitch they have at 44100 Hz.
            if (trackerRules) { EXPECT_NEAR(Cents(hertz / (16726.0 / 64)), 0, 0.1); }
            EXPECT_NEAR(Cents(hertz / atDefault), 0, trackerRules ? 0.1 : 1.0);
        }
    }
}

TEST(OutputRate, TicksLastTwoAndAHalfSecondsOverTheTempoInFramesOfTheRate) {
    const struct {
        uint32_t rate;
        uint32_t units;  // tick length at tempo 125 in 1/256 frame: rate x 256 / 50
    } cases[] = {{8000, 40960}, {22050, 112896}, {44100, 225792}, {48000, 245760}, {96000, 491520}, {192000, 983040}};
    const Bytes image = WriteModuleImage(test::LoopedSampleSong(49, 64));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        PlayControls controls{};
        // Only the rate differs from the defaults. At 8000 Hz and tempo 125 a tick is 160 frames,
        // or 40960 units.
        controls.frameRate = c.rate;
        Bytes copy = image;
        auto state = std::make_unique<SongState>();
        SongWalk walk;
        ASSERT_TRUE(StartWalk(walk, *state, copy.data(), 0, 64, controls));
        for (uint32_t k = 0; k < 20; ++k) ASSERT_EQ(WalkTick(walk, nullptr, nullptr).frame, uint64_t(k) * c.units / 256);
    }
    // The built-in song's tempo 118 at 48000 Hz: 260338 units, the fraction carried.
    Bytes builtin = Builtin();
    auto record = std::make_unique<VuqPlayer>();
    ASSERT_EQ(VuqPlayerLoadAtRate(record.get(), builtin.data(), 48000), 0xFFFFFFFFu);
    VuqSongLength at48{}, at44{};
    ASSERT_EQ(VuqPlayerMeasure(record.get(), 0, &at48), 1u);
    Player normal(Builtin());
    ASSERT_EQ(VuqPlayerMeasure(normal.get(), 0, &at44), 1u);
    // Compared in seconds, as the frame counts differ with the rate. The tolerance is one tick of
    // the song at 48000 Hz: 260338 / 256 is just under 1017 frames.
    EXPECT_NEAR(at48.frames / 48000.0, at44.frames / 44100.0, 1017.0 / 48000);
}

TEST(OutputRate, At44100ItIsTheDefaultSampleForSampleAndOutOfRangeIsRefused) {
    Player plain(Builtin());
    Bytes image = Builtin();
    auto record = std::make_unique<VuqPlayer>();
    ASSERT_EQ(VuqPlayerLoadAtRate(record.get(), image.data(), 44100), 0xFFFFFFFFu);
    VuqPlayerStart(record.get(), 0, 0);
    Pcm got(2 * 100000);
    VuqPlayerRender(record.get(), got.data(), 100000);
    EXPECT_EQ(got, plain.Render(100000));

    // 7999 and 192001 lie one outside 8000 and 192000, which the tone test loads with success.
    for (uint32_t rate : {0u, 7999u, 192001u}) {
        SCOPED_TRACE(rate);
        // The record is left as it was: here, a player that goes on playing.
        EXPECT_EQ(VuqPlayerLoadAtRate(record.get(), image.data(), rate), 0u);
        EXPECT_EQ(VuqPlayerRate(record.get()), 44100u);
        Pcm piece(2 * 1000);
        VuqPlayerRender(record.get(), piece.data(), 1000);
        // The plain player renders the same pieces in step, so a refused load that restarted or
        // moved the song would show up here.
        EXPECT_EQ(piece, plain.Render(1000));
    }
}

TEST(PitchShift, ShiftsEveryNoteByItsCentsFromTheNextTick) {
    Player reference(ToneSong(true));
    const double base = CyclesPerFrame(reference.RenderFloat(88200), 2000);
    for (int32_t cents : {1200, -1200, 700, -50, 2400, -2400, 1}) {
        SCOPED_TRACE(cents);
        Player player(ToneSong(true));
        ASSERT_EQ(VuqPlayerSetPitchShift(player.get(), cents), 1u);
        // Both measurements are in cycles per frame at the same rate, so their ratio alone gives
        // the shift: 1200 cents must double the frequency.
        EXPECT_NEAR(Cents(CyclesPerFrame(player.RenderFloat(88200), 2000) / base), cents, 0.1);
    }
    // 0 is the song as written, sample for sample; out of range is refused.
    Player zero(Builtin());
    ASSERT_EQ(VuqPlayerSetPitchShift(zero.get(), 0), 1u);
    // The refused calls come before the render below, so its equality also shows that they changed
    // nothing.
    EXPECT_EQ(VuqPlayerSetPitchShift(zero.get(), 2401), 0u);
    EXPECT_EQ(VuqPlayerSetPitchShift(zero.get(), -2401), 0u);
    Player plain(Builtin());
    EXPECT_EQ(zero.Render(100000), plain.Render(100000));
    // The tempo stays: the song's length does not change.
    Player shifted(Builtin());
    ASSERT_EQ(VuqPlayerSetPitchShift(shifted.get(), 500), 1u);
    VuqSongLength a{}, b{};
    VuqPlayerMeasure(shifted.get(), 0, &a);
    VuqPlayerMeasure(plain.get(), 0, &b);
    EXPECT_EQ(a.frames, b.frames);
}

// The walk's states tick by tick, as `vuqplay trace --channels` prints them.
struct TracedTick {
    uint64_t frame;
    std::vector<VuqChannelState> channels;
};

std::vector<TracedTick> TraceChannels(Bytes image, uint32_t frames, const PlayControls& controls = {}) {
    auto state = std::make_unique<SongState>();
    SongWalk walk;
    // An ASSERT would return without a value, which a function that returns the ticks cannot do,
    // so a failed start is only recorded.
    EXPECT_TRUE(StartWalk(walk, *state, image.data(), 0, 64, controls));
    SwitchMeter(*state, 1);
    std::vector<MixFrame> scratch(kMixBufferFrames);
    // Sized for the longest tick under these controls, two values per frame, because each step of
    // the walk writes one whole tick.
    std::vector<int16_t> pcm(2 * size_t(MaxTickFrames(controls)));
    std::vector<TracedTick> ticks;
    // Stops after storing the first tick that starts at or beyond the wanted frame, so each
    // earlier frame lies in a stored tick whose end is known too.
    while (ticks.empty() || ticks.back().frame < frames) {
        const TickStart tick = WalkTick(walk, scratch.data(), pcm.data());
        TracedTick traced{tick.frame, {}};
        for (uint32_t c = 0; c < state->header.channelCount; ++c) traced.channels.push_back(ChannelStateOf(*state, c));
        ticks.push_back(traced);
    }
    return ticks;
}

TEST(ChannelStates, TheStatesHeardAreThoseOfTheTraceAtTheFrameHeard) {
    const std::vector<TracedTick> trace = TraceChannels(Builtin(), 400000);
    Player player(Builtin());
    // Must come before the first render, or the states of the early ticks would not be recorded. A
    // null array with room for 0 only asks for the count.
    ASSERT_EQ(VuqPlayerGetChannels(player.get(), 0, nullptr, 0), 4u);  // switches the record on
    uint32_t rendered = 0, compared = 0, sounding = 0;
    for (uint32_t round = 0; round < 20; ++round) {
        // Pieces of changing length end at varied places within the ticks. Together they make
        // 351090 frames, which stays inside the 400000 traced.
        const uint32_t piece = 7000 + 1111 * round;
        player.Render(piece);
        rendered += piece;
        // Stays below 6000 and so below the first piece of 7000, which keeps the frame heard from
        // falling before the start. Rounds 0 to 3 give 0, 2749, 5498 and 2247.
        const uint32_t queued = (round * 2749) % 6000;
        VuqChannelState got[8];
        ASSERT_EQ(VuqPlayerGetChannels(player.get(), queued, got, 8), 4u);
        // The tick that the frame heard lies in.
        const uint64_t heard = rendered - queued;
        // Moves to the last tick that starts at or before the frame heard. A frame exactly on a
        // tick's start belongs to that new tick.
        size_t t = 0;
        while (t + 1 < trace.size() && trace[t + 1].frame <= heard) ++t;
        for (uint32_t c = 0; c < 4; ++c) {
            SCOPED_TRACE(testing::Message() << "frame " << heard << ", channel " << c);
            const VuqChannelState& want = trace[t].channels[c];
            EXPECT_EQ(got[c].note, want.note);
            EXPECT_EQ(got[c].instrument, want.instrument);
            EXPECT_EQ(got[c].sample, want.sample);
            EXPECT_EQ(got[c].volume, want.volume);
            EXPECT_EQ(got[c].panning, want.panning);
            EXPECT_EQ(got[c].noteFrame, want.noteFrame);
            EXPECT_LE(got[c].noteFrame, heard);
            // Quiet notes are left out, as their level may round to 0. The trace's own level is
            // not compared.
            if (got[c].note != 0 && got[c].volume > 8) {
                ++sounding;
                EXPECT_GT(got[c].level, 0u);
            }
            ++compared;
        }
    }
    EXPECT_EQ(compared, 80u);
    // Makes sure that the check of the level ran for a fair number of the 80 states.
    EXPECT_GT(sounding, 10u);
}

TEST(ChannelStates, AMutedChannelShowsItsNotesAtLevelZero) {
    Player player(TwoChannelSong(true));
    ASSERT_EQ(VuqPlayerSetChannelVolume(player.get(), 1, 0), 1u);
    VuqPlayerGetChannels(player.get(), 0, nullptr, 0);
    bool seen = false;
    // 40 pieces of 1500 frames reach frame 60000, well past row 2 at frame 9702, where channel 1
    // first plays note 61.
    for (uint32_t piece = 0; piece < 40; ++piece) {
        player.Render(1500);
        VuqChannelState got[2];
        ASSERT_EQ(VuqPlayerGetChannels(player.get(), 0, got, 2), 2u);
        EXPECT_EQ(got[1].level, 0u);
        if (got[1].note == 61) {
            seen = true;
            EXPECT_GT(got[0].level + got[1].volume, 0u);
        }
    }
    EXPECT_TRUE(seen);
}

TEST(ChannelStates, TheLevelIsTheChannelsPeakOutput) {
    // Channel 0 muted, channel 1's square alone: in row 4 (from frame 18522)
    // nothing changes its volume, and every 64 frames hold its peak.
    Player player(TwoChannelSong(true));
    ASSERT_EQ(VuqPlayerSetChannelVolume(player.get(), 0, 0), 1u);
    VuqPlayerGetChannels(player.get(), 0, nullptr, 0);
    // Row 4 lasts from 18522 to 22932, and row 5 then changes the global volume. The 300 frames
    // from 21000 lie within one tick, 20727 to 21462, so the peak is steady while it is measured.
    player.RenderFloat(21000);
    const Floats last = player.RenderFloat(300);
    float peak = 0;
    for (float value : last) peak = std::max(peak, std::abs(value));
    VuqChannelState got[2];
    ASSERT_EQ(VuqPlayerGetChannels(player.get(), 0, got, 2), 2u);
    EXPECT_EQ(got[0].level, 0u);
    // The level is on the 16-bit scale, hence the factor. Channel 0 is muted, so the peak of the
    // whole output is channel 1's alone.
    EXPECT_NEAR(double(got[1].level), peak * 32768.0, 1.0);
}

TEST(ChannelStates, AskingChangesNoSample) {
    Player asked(Builtin());
    Player plain(Builtin());
    VuqChannelState states[4];
    for (uint32_t i = 0; i < 30; ++i) {
        // The first call asks for 512 frames back before anything has been rendered, and that must
        // not disturb the song either.
        VuqPlayerGetChannels(asked.get(), 512, states, 4);
        ASSERT_EQ(asked.Render(3000), plain.Render(3000)) << "piece " << i;
    }
}

// The static player takes the same controls and renders what a caller-owned
// player with them renders.
TEST(StaticPlayerControls, AreThoseOfCallerOwnedPlayers) {
    Bytes image = TwoChannelSong(true);
    ASSERT_EQ(PlayerLoad(image.data()), 0xFFFFFFFFu);
    // The refused values come first and the accepted ones after them, all before the start, so the
    // controls must also survive PlayerStart.
    EXPECT_EQ(PlayerSetChannelVolume(2, 0), 0u);
    EXPECT_EQ(PlayerSetTempoFactor(100), 0u);
    EXPECT_EQ(PlayerSetStereoWidth(300), 0u);
    ASSERT_EQ(PlayerSetChannelVolume(0, 20), 1u);
    ASSERT_EQ(PlayerSetTempoFactor(1500), 1u);
    ASSERT_EQ(PlayerSetStereoWidth(30), 1u);
    EXPECT_EQ(PlayerSetPitchShift(2401), 0u);
    ASSERT_EQ(PlayerSetPitchShift(-300), 1u);
    EXPECT_EQ(PlayerGetChannels(nullptr, 0), 2u);
    PlayerStart(0);
    Pcm got(2 * size_t(kFixtureFrames));
    PlayerRender(got.data(), kFixtureFrames);
    VuqChannelState states[2];
    ASSERT_EQ(PlayerGetChannels(states, 2), 2u);
    // Channel 0 has no note other than 49 in the whole song, so this holds wherever the render
    // ends.
    EXPECT_EQ(states[0].note, 49);

    Player player(TwoChannelSong(true));
    VuqPlayerSetChannelVolume(player.get(), 0, 20);
    VuqPlayerSetTempoFactor(player.get(), 1500);
    VuqPlayerSetStereoWidth(player.get(), 30);
    VuqPlayerSetPitchShift(player.get(), -300);
    EXPECT_EQ(got, player.Render(kFixtureFrames));
    // The static player outlives this test but the local image does not, so it is stopped before
    // the image goes.
    PlayerStop();
}

}  // namespace
}  // namespace vuq
