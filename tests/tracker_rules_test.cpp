// The tracker's playing rules, each on a small song written by the test and
// played through the tick engine (and, for the panning law, the mixer),
// checked tick by tick against what the tracker does. Where a rule changes
// what the written rules do, the same song is also played without the flag.
//
// How the values are read: the harness clears startOffset before each tick,
// as the mixer does once it has taken a restart, so a restart armed on a
// tick shows as startOffset != kNoRestart after it. Under the tracker's
// rules mixVolume has 16384 as unity, so a channel at volume v without
// envelope or fade is heard at 256 x v.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <memory>
#include <string>
#include <vector>

#include "engine/tick_engine.h"
#include "module/image_writer.h"
#include "module/validator.h"
#include "player/player_core.h"
#include "player/render_clock.h"
#include "player/song_walk.h"
#include "support/song_fixtures.h"
#include "support/tick_player.h"

namespace vuq {
namespace {

using Rows = test::Rows;

constexpr uint8_t kKeyOff = 97;
constexpr uint8_t C4 = 49, D4 = 51, E4 = 53, G4 = 56, C5 = 61;
constexpr int32_t kSemitone = 256;
constexpr uint16_t kUnity = 16384;

// Effect codes of the image.
constexpr uint8_t kPortaDown = 0x02, kTonePorta = 0x03, kSetPanning = 0x08, kSampleOffset = 0x09,
                  kPositionJump = 0x0B, kPatternBreak = 0x0D, kKeyOffEffect = 0x14, kEnvelopePosition = 0x15,
                  kMultiRetrigger = 0x1B, kTremor = 0x1D, kPortaUp = 0x01, kPatternLoop = 0x2A,
                  kRetrigger = 0x2D, kNoteDelay = 0x31;

CellDesc Note(uint8_t note, uint8_t instrument = 0, uint8_t volume = 0, uint8_t effect = 0, uint8_t parameter = 0) {
    return {note, instrument, volume, effect, parameter};
}
CellDesc Effect(uint8_t effect, uint8_t parameter, uint8_t volume = 0) { return {0, 0, volume, effect, parameter}; }

// A looped sample of `length` values (a ramp, so it sounds) with default
// volume 64 and centre panning.
SampleDesc Looped(uint32_t length = 64) {
    std::vector<int16_t> values(length);
    for (uint32_t i = 0; i < length; ++i) values[i] = int16_t(int(i % 64) * 2 - 64);
    return test::MakeSample(std::move(values), LoopKind::Forward, 0, length);
}

InstrumentDesc Plain(uint16_t fadeout = 0, SampleDesc sample = Looped()) {
    InstrumentDesc instrument = test::SingleSampleInstrument(std::move(sample));
    instrument.fadeout = fadeout;
    return instrument;
}

// A volume envelope held at `value` from its first point.
InstrumentDesc Sustained(uint16_t value, uint16_t fadeout = 0) {
    InstrumentDesc instrument = Plain(fadeout);
    instrument.volumeEnvelope.points = {{1, value}, {0, value}};
    instrument.volumeEnvelope.sustainPoint = 0;
    return instrument;
}

SongDesc Song(std::vector<Rows> patterns, std::vector<InstrumentDesc> instruments, bool tracker = true) {
    SongDesc song;
    song.channelCount = 1;
    for (const Rows& rows : patterns)
        for (const auto& row : rows) song.channelCount = std::max<uint32_t>(song.channelCount, uint32_t(row.size()));
    song.orders.clear();
    for (size_t p = 0; p < patterns.size(); ++p) {
        song.orders.push_back(uint8_t(p));
        song.patterns.push_back({std::move(patterns[p]), {}});
    }
    song.instruments = std::move(instruments);
    song.trackerRules = tracker;
    return song;
}

// Rows of one channel, padded with empty rows to `count`.
Rows Column(std::vector<std::pair<uint32_t, CellDesc>> cells, uint32_t count = 16) {
    Rows rows(count, std::vector<CellDesc>(1));
    for (auto& [row, cell] : cells) rows[row][0] = cell;
    return rows;
}

struct Player : test::TickPlayer {
    using TickPlayer::TickPlayer;

    // The ticks of the next `ticks` on which the channel's sample restarted.
    std::vector<int> Hits(uint32_t ticks, uint32_t c = 0) {
        std::vector<int> hits;
        for (uint32_t t = 0; t < ticks; ++t)
            if (Tick(c).startOffset != kNoRestart) hits.push_back(int(t));
        return hits;
    }
    // order:row of each of the next `rows` rows at speed 1.
    std::vector<std::string> Walk(uint32_t rows) {
        std::vector<std::string> walk;
        for (uint32_t r = 0; r < rows; ++r) {
            Tick();
            walk.push_back(std::to_string(state.order) + ":" + std::to_string(state.row));
        }
        return walk;
    }
};

std::vector<int> Repeat(int value, size_t count) { return std::vector<int>(count, value); }
std::vector<int> Join(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A player built without the rules plays flagged images by the written ones.
class TrackerRules : public testing::Test {
protected:
    void SetUp() override {
        if (!VUQ_TRACKER_RULES) GTEST_SKIP() << "the player is built without the tracker's rules";
    }
};

TEST_F(TrackerRules, TheValidatorAcceptsTheFlagAndTheWriterSetsIt) {
    SongDesc song = Song({Column({{0, Note(C4, 1)}})}, {Plain()});
    std::vector<uint8_t> image = WriteModuleImage(song);
    EXPECT_EQ(ValidateModule(image.data(), image.size()), "");
    ModuleHeader header;
    std::memcpy(&header, image.data(), sizeof header);
    EXPECT_EQ(header.moduleFlags & kFlagTrackerRules, kFlagTrackerRules);
}

// 1.1: the final volume is one product, finer than the tracker's 1/256.
TEST_F(TrackerRules, QuietTailsStayAudible) {
    const SongDesc tracker = Song({Column({{0, Note(C4, 1, 0x15)}})}, {Sustained(6)});
    SongDesc written = tracker;
    written.trackerRules = false;
    // Volume 5 under envelope 6: 5 x 6 / 4096 of unity.
    EXPECT_EQ(Player(tracker).Levels(12), Repeat(5 * 6 * kUnity / 4096, 12));
    EXPECT_EQ(Player(written).Levels(12), Repeat(0, 12));
}

// 1.2: the fade level falls before the tick's volume, from the key-off tick on.
TEST_F(TrackerRules, TheFadeFallsBeforeTheTicksVolume) {
    struct Case {
        uint16_t fadeout;
        uint16_t keyOffLevel;
        uint32_t silentFrom;  // released tick (1 = the key-off tick) from which the channel is silent
    } cases[] = {{32767, 0, 1}, {16384, kUnity / 2, 2}, {349, 16384 * (32768 - 349) / 32768, 94}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fadeout);
        Player player(Song({Column({{0, Note(C4, 1)}, {1, Note(kKeyOff)}}, 128)}, {Sustained(64, c.fadeout)}));
        player.state.speed = 1;
        player.state.tick = 0;
        EXPECT_EQ(player.Levels(1)[0], kUnity);
        const std::vector<int> released = player.Levels(c.silentFrom + 1);
        EXPECT_EQ(released[0], c.keyOffLevel);
        EXPECT_GT(c.silentFrom > 1 ? released[c.silentFrom - 2] : 1, 0);
        EXPECT_EQ(released[c.silentFrom - 1], 0);
    }
}

// 1.3: a falling segment rounds down: 1/64 only on the tick that reaches point 1.
// 1.4: the loop end is never heard; the loop lasts x(end) - x(start) ticks.
TEST_F(TrackerRules, EnvelopesStepInSixteenthsOfTheirValueAndJumpOnArrival) {
    InstrumentDesc falling = Plain();
    falling.volumeEnvelope.points = {{1, 64}, {49, 1}, {0, 0}};
    EXPECT_EQ(Player(Song({Column({{0, Note(C4, 1)}})}, {falling})).Levels(12),
              Join({kUnity, kUnity / 64}, Repeat(0, 10)));
    SongDesc written = Song({Column({{0, Note(C4, 1)}})}, {falling}, false);
    EXPECT_EQ(Player(written).Levels(3), (std::vector<int>{128, 2, 2}));

    InstrumentDesc looped = Plain();
    looped.volumeEnvelope.points = {{8, 64}, {0, 0}};
    looped.volumeEnvelope.loopStart = 0;
    looped.volumeEnvelope.loopEnd = 1;
    std::vector<int> cycle;
    for (int t = 0; t < 8; ++t) cycle.push_back((64 - 8 * t) * kUnity / 64);
    EXPECT_EQ(Player(Song({Column({{0, Note(C4, 1)}})}, {looped})).Levels(24), Join(Join(cycle, cycle), cycle));
}

// 1.5 and 4.7: square-root panning with the shares in 256ths, and CF is
// 240, not quite hard right. The tracker's own render of a steady sample
// gives left:right of 7968:0 at panning 0, 5634:5634 at 128, 498:7953 at
// 255 (1/16 left) and 704:7937 at 254; the weights below are those square
// roots, 32768 at the centre.
TEST_F(TrackerRules, PanningWeighsTheSidesByTheSquareRoot) {
    std::vector<int16_t> level(64, 64);
    InstrumentDesc flat = Plain(0, test::MakeSample(level, LoopKind::Forward, 0, 64));
    auto side = [](int weight) { return 64 * 256 * (kUnity * weight >> 15) >> 16; };
    struct Case {
        uint8_t volumeByte, effect, parameter;
        bool tracker;
        int left, right;  // one frame of the mix
    } cases[] = {
        {0xCF, 0, 0, true, side(11585), side(44869)},
        {0xCF, 0, 0, false, 0, 64 * 256 * (128 * 255) >> 16},
        {0xC8, 0, 0, true, side(32768), side(32768)},
        {0xC8, 0, 0, false, 64 * 256 * (128 * (255 - 136)) >> 16, 64 * 256 * (128 * 136) >> 16},
        {0, kSetPanning, 0x00, true, side(46340), 0},
        {0, kSetPanning, 0xFE, true, side(4096), side(46159)},
        {0, kSetPanning, 0xFF, true, side(2896), side(46250)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "volume byte " << int(c.volumeByte) << ", panning " << int(c.parameter)
                                        << (c.tracker ? " tracker" : ""));
        Player player(Song({Column({{0, Note(C4, 1, c.volumeByte, c.effect, c.parameter)}})}, {flat}, c.tracker));
        std::vector<MixFrame> frames(16);
        RenderFrames(player.state, uint32_t(frames.size()), frames.data());
        EXPECT_EQ(frames[8].left, c.left);
        EXPECT_EQ(frames[8].right, c.right);
    }
}

// 2.1: a note that names no sample silences the channel, and a later
// portamento has nothing to glide.
TEST_F(TrackerRules, ANoteWithoutASampleStopsTheChannel) {
    InstrumentDesc holes = Plain();
    holes.noteSample[C4 - 1] = 7;
    for (uint8_t instrument : {2, 3, 9}) {
        SCOPED_TRACE(int(instrument));
        Player player(Song({Column({{0, Note(C4, 1)}, {4, Note(C4, instrument)}, {5, Effect(kTonePorta, 0x20)}})},
                           {Plain(), InstrumentDesc{}, holes}));
        player.state.speed = 1;
        player.state.tick = 0;
        EXPECT_EQ(player.Levels(8), Join(Repeat(kUnity, 4), Repeat(0, 4)));
    }
    // The defaults left behind: an empty instrument's volume 0, an unused
    // slot's 64, heard by a later note without an instrument.
    for (uint8_t instrument : {2, 3}) {
        SCOPED_TRACE(int(instrument));
        Player player(Song({Column({{0, Note(C4, 1)}, {1, Note(C4, instrument)}, {2, Note(D4)}})},
                           {Plain(), InstrumentDesc{}, holes}));
        EXPECT_EQ(player.Levels(18)[12], instrument == 2 ? 0 : kUnity);
    }
}

// 2.2: every started note takes the defaults and the active instrument; the
// fade speed stays the one of the last restart.
TEST_F(TrackerRules, EveryStartedNoteSetsTheActiveInstrument) {
    InstrumentDesc first = Plain(100);
    first.volumeEnvelope.points = {{1, 32}, {0, 32}};
    InstrumentDesc second = Sustained(64, 900);
    second.autoVibratoDepth = 8;
    second.autoVibratoRate = 40;
    second.samples[0].defaultVolume = 48;
    Player player(Song({Column({{0, Note(C5, 2)}, {1, Note(kKeyOff, 1)}, {2, Note(C5)}})}, {first, second}));
    player.Run(12, [](const ChannelState&) { return 0; });
    const ChannelState& channel = player.Tick();
    EXPECT_EQ(channel.instrument, player.state.instruments[0]);
    EXPECT_EQ(channel.keyHeld, 0);
    EXPECT_EQ(channel.fadeoutSpeed, 900);
    EXPECT_EQ(channel.sampleVolume, 64);
    EXPECT_EQ(channel.tickPeriod, channel.period);  // no automatic vibrato
}

// 2.2: a restart starts over only the envelopes that the instrument has
// switched on. Instrument 02 has none, so its note leaves the volume
// envelope where 01 had taken it (12 ticks along its fall from 64 to 0 in
// 32), and 01's envelope plays on from there once `== 01` and a note without
// an instrument make 01 the active instrument again. Restarting every
// envelope would start it over at 64.
TEST_F(TrackerRules, ARestartStartsOverOnlyTheEnvelopesThatAreOn) {
    InstrumentDesc falling = Plain();
    falling.volumeEnvelope.points = {{32, 64}, {0, 0}};
    falling.panningEnvelope.points = {{32, 0}, {0, 64}};
    Player player(Song({Column({{0, Note(C4, 1)}, {2, Note(C4, 2)}, {3, Note(kKeyOff, 1)}, {4, Note(C4)}})},
                       {falling, Plain()}));
    std::vector<int> envelope;
    for (int t = 0; t < 12; ++t) envelope.push_back(256 * (64 - 2 * t));
    const std::vector<int> levels = player.Levels(27);
    EXPECT_EQ(std::vector<int>(levels.begin(), levels.begin() + 12), envelope);
    EXPECT_EQ(std::vector<int>(levels.begin() + 12, levels.begin() + 24), Repeat(kUnity, 12));
    EXPECT_EQ(std::vector<int>(levels.begin() + 24, levels.end()), (std::vector<int>{256 * 40, 256 * 38, 256 * 36}));
    // The key off of `== 01` found instrument 02 active, its panning
    // envelope off, and pulled that envelope's count back before 0 on 02's
    // points; three ticks of 01 since.
    EXPECT_EQ(player.state.channels[0].panningEnvelopeTick, 2);

    // The writer gives the bits in flagged images only.
    for (bool tracker : {true, false}) {
        const std::vector<uint8_t> image = WriteModuleImage(Song({Column({})}, {falling, Plain()}, tracker));
        auto flags = [&](uint32_t n) {
            uint32_t offset;
            std::memcpy(&offset, image.data() + kInstrumentOffsetsAt + 4 * n, 4);
            return image[offset + offsetof(InstrumentRecord, envelopeFlags)];
        };
        EXPECT_EQ(flags(0), tracker ? kEnvelopeBitsGiven | kVolumeEnvelopeOn | kPanningEnvelopeOn : 0);
        EXPECT_EQ(flags(1), tracker ? kEnvelopeBitsGiven : 0);
    }
}

// 6: the automatic vibrato's sweep stops growing while the key is released
// (measured on a peer that plays the tracker's behaviour: a key off in the
// middle of a long sweep keeps the depth it had); the written rules sweep on.
// Rate 64 steps the sine a quarter cycle a tick; the key goes off on tick 6
// of a 10-tick sweep, so the depth stays at 6/10 of the full one.
TEST_F(TrackerRules, TheAutomaticVibratosSweepStandsStillWhileTheKeyIsReleased) {
    InstrumentDesc vibrato = Sustained(64);
    vibrato.autoVibratoSweep = 10;
    vibrato.autoVibratoDepth = 8;
    vibrato.autoVibratoRate = 64;
    InstrumentDesc unswept = vibrato;
    unswept.autoVibratoSweep = 0;
    auto deviation = [](const ChannelState& ch) { return ch.period - ch.tickPeriod; };
    for (bool tracker : {true, false}) {
        SCOPED_TRACE(tracker ? "tracker" : "written");
        const std::vector<int> full = Player(Song({Column({{0, Note(C4, 1)}})}, {unswept}, tracker)).Run(24, deviation);
        const std::vector<int> released =
            Player(Song({Column({{0, Note(C4, 1)}, {1, Note(kKeyOff)}})}, {vibrato}, tracker)).Run(24, deviation);
        EXPECT_NE(full[13], 0);
        for (int t = 0; t < 24; ++t)
            EXPECT_EQ(released[t], full[t] * std::min(t, tracker ? 6 : 10) / 10) << "tick " << t;
    }
}

// An envelope keeps its count from the note's start, the point it heads
// for, its value and slope; another instrument made active without a
// restart acts only where the count meets one of its points. Instrument 01
// falls from 64 to 0 over 16 ticks; `== 02` and a note without an
// instrument make 02 active (points at 0, 4, 20, 30), whose point 1 at x 4
// the count has passed: 01's slope runs on below 0, and the tracker's 16-bit
// value wraps and is heard at full level (its own render: 0 on tick 16, full
// from tick 17 on).
TEST_F(TrackerRules, AnEnvelopeKeepsItsCountAcrossAnInstrumentSwitch) {
    InstrumentDesc falling = Plain();
    falling.volumeEnvelope.points = {{16, 64}, {0, 0}};
    InstrumentDesc other = Plain();
    other.volumeEnvelope.points = {{4, 32}, {16, 32}, {10, 64}, {0, 0}};
    Player player(Song({Column({{0, Note(C4, 1)}, {1, Note(kKeyOff, 2)}, {2, Note(C4)}})}, {falling, other}));
    const std::vector<int> levels = player.Levels(42);
    for (int t = 0; t <= 16; ++t) EXPECT_EQ(levels[t], 256 * (64 - 4 * t)) << "tick " << t;
    EXPECT_EQ(std::vector<int>(levels.begin() + 17, levels.end()), Repeat(kUnity, 25));
}

// A key off pulls the volume envelope back when it is on, and the panning
// envelope only when it is off, on the points it has stored. Instrument 01's
// panning envelope (0 to 64 in 4 ticks, held there: the centre plus 64
// wraps to 0) holds; 02's is switched off with a point at x 2, so the key
// off while 02 is active pulls the count back to 1, and once `== 01` and a
// note make 01 active again its count meets x 4 and the release goes on.
// The tracker's render: 0 from tick 4, 128 while 02 plays, 0 again from
// tick 30, then 248 on tick 33 and down by 7 a tick.
TEST_F(TrackerRules, AKeyOffPullsBackOnlyTheSwitchedOffPanningEnvelope) {
    InstrumentDesc held = Sustained(64);
    held.panningEnvelope.points = {{4, 0}, {36, 64}, {0, 0}};
    held.panningEnvelope.sustainPoint = 1;
    InstrumentDesc off = Sustained(64);
    off.panningEnvelope.points = {{2, 0}, {48, 64}, {0, 0}};
    off.panningEnvelope.switchedOff = true;
    Player player(Song({Column({{0, Note(C4, 1)}, {2, Note(C4, 2)}, {3, Note(kKeyOff)}, {4, Note(kKeyOff, 1)},
                                {5, Note(C4)}})},
                       {held, off}));
    const std::vector<int> pans = player.Run(48, [](const ChannelState& ch) { return ch.mixPanning; });
    EXPECT_EQ((std::vector<int>{pans[3], pans[4], pans[11], pans[12], pans[29], pans[30], pans[32], pans[33],
                                pans[34], pans[47]}),
              (std::vector<int>{192, 0, 0, 128, 128, 0, 0, 248, 241, 149}));
}

// 2.3: an instrument alone presses the key again, after a key off too.
TEST_F(TrackerRules, AnInstrumentWithoutANotePressesTheKeyAgain) {
    InstrumentDesc fading = Sustained(64, 4096);
    Player player(Song({Column({{0, Note(C4, 1)}, {2, Note(kKeyOff)}, {4, Note(0, 1)}})}, {fading}));
    const std::vector<int> levels = player.Levels(36);
    EXPECT_EQ(levels[11], kUnity);
    EXPECT_EQ(levels[12], kUnity * (32768 - 4096) / 32768);
    EXPECT_EQ(levels[18], kUnity / 8);
    EXPECT_EQ(levels[19], 0);
    EXPECT_EQ(std::vector<int>(levels.begin() + 24, levels.end()), Repeat(kUnity, 12));
}

// 2.4: a key off on an instrument without a volume envelope sets the volume
// to 0; later volume writes bring the note back, fading. `== 01` restores.
TEST_F(TrackerRules, AKeyOffWithoutAnEnvelopeSetsTheVolumeToZero) {
    {
        // 4095 a tick: gone after 8 released ticks.
        Player player(Song({Column({{0, Note(C4, 1)}, {2, Note(kKeyOff, 0, 0x50)}})}, {Plain(4095)}));
        const std::vector<int> levels = player.Levels(24);
        EXPECT_EQ(levels[12], kUnity * (32768 - 4095) / 32768);
        EXPECT_GT(levels[18], 0);
        EXPECT_EQ(levels[20], 0);
    }
    {
        Player player(Song({Column({{0, Note(C4, 1)}, {2, Note(kKeyOff)}, {4, Note(0, 0, 0x50)}})}, {Plain(256)}));
        const std::vector<int> levels = player.Levels(25);
        EXPECT_EQ(std::vector<int>(levels.begin() + 12, levels.begin() + 24), Repeat(0, 12));
        EXPECT_EQ(levels[24], kUnity * (32768 - 13 * 256) / 32768);
        SongDesc written = Song({Column({{0, Note(C4, 1)}, {2, Note(kKeyOff)}, {4, Note(0, 0, 0x50)}})},
                                {Plain(256)}, false);
        EXPECT_EQ(Player(written).Levels(25)[24], 0);
    }
    {
        Player player(Song({Column({{0, Note(C4, 1, 0, kSetPanning, 0xFF)}, {2, Note(kKeyOff, 1)}})}, {Plain(256)}));
        EXPECT_EQ(player.Run(13, [](const ChannelState& ch) { return ch.panning; })[11], 255);
        const ChannelState& channel = player.state.channels[0];
        EXPECT_EQ(channel.panning, 128);
        EXPECT_EQ(channel.volume, 64);
        EXPECT_EQ(channel.keyHeld, 0);
        EXPECT_EQ(channel.fadeVolume, 32768 - 256);
    }
}

// 2.5: K00 never starts the cell's note; in a portamento cell it does nothing.
TEST_F(TrackerRules, KeyOffCommandReleasesWithoutStartingTheNote) {
    Player player(Song({Column({{0, Note(C4, 1)}, {4, Note(C5, 1, 0x30, kKeyOffEffect, 0)},
                                {8, Note(E4, 0, 0xF1, kKeyOffEffect, 0)}, {9, Note(C4, 1)}})},
                       {Sustained(64, 1024)}));
    player.state.speed = 1;
    player.state.tick = 0;
    player.Run(4, [](const ChannelState&) { return 0; });
    const ChannelState& channel = player.Tick();
    EXPECT_EQ(channel.keyHeld, 0);
    EXPECT_EQ(channel.volume, 32);
    EXPECT_EQ(channel.period, 0);  // still C-4
    EXPECT_EQ(channel.lastNote, C4);
    player.Run(4, [](const ChannelState&) { return 0; });
    EXPECT_EQ(player.state.channels[0].keyHeld, 0);
    player.Tick();
    const ChannelState& held = player.Tick();
    EXPECT_EQ(held.keyHeld, 1);
}

// 2.5: Kxx fires at tick xx & 31.
TEST_F(TrackerRules, KeyOffTicksCountFiveBits) {
    Player player(Song({Column({{0, Note(C4, 1, 0, kKeyOffEffect, 0x22)}})}, {Sustained(64)}));
    EXPECT_EQ(player.Run(4, [](const ChannelState& ch) { return ch.keyHeld; }), (std::vector<int>{1, 1, 0, 0}));
}

// 2.6: notes pushed beyond the ten octaves start nothing; note 0 keeps the period.
TEST_F(TrackerRules, NotesOutsideTheRangeAfterTheRelativeNote) {
    InstrumentDesc high = Plain();
    high.samples[0].relativePitch = 24 * kSemitone;
    Player player(Song({Column({{0, Note(C4, 1)}, {1, Note(96, 1)}})}, {high}));
    player.state.speed = 1;
    player.state.tick = 0;
    EXPECT_EQ(player.Tick().period, -24 * kSemitone);
    EXPECT_EQ(player.Tick().period, -24 * kSemitone);

    InstrumentDesc low = Plain();
    low.samples[0].relativePitch = -kSemitone;
    // A fresh channel has no pitch, and note 0 gives it none: the sample
    // starts but stands still (the tracker's render is silent), until a
    // note sets a pitch.
    Player first(Song({Column({{0, Note(1, 1)}, {1, Note(C4, 1)}})}, {low}));
    const ChannelState& fresh = first.Tick();
    EXPECT_EQ(fresh.active, 1);
    EXPECT_EQ(fresh.increment, 0u);
    first.Run(5, [](const ChannelState&) { return 0; });
    EXPECT_NE(first.Tick().increment, 0u);
}

// 2.7: a start at or past the end of play stops the voice.
TEST_F(TrackerRules, AnOffsetPastTheEndStopsTheVoice) {
    std::vector<int16_t> values257(257, 1), values256(256, 1);
    struct Case {
        SampleDesc sample;
        uint8_t parameter;
        bool active;
    } cases[] = {
        {Looped(384), 2, false},
        {Looped(384), 1, true},
        {test::MakeSample(values257), 1, true},
        {test::MakeSample(values256), 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sample.values.size() << " values, 9" << int(c.parameter));
        Player player(Song({Column({{0, Note(C4, 1, 0, kSampleOffset, c.parameter)}})}, {Plain(0, c.sample)}));
        EXPECT_EQ(player.Tick().active, c.active);
    }
}

// 2.8: only a portamento note sets the target, and it latches the direction.
TEST_F(TrackerRules, TonePortamentoLatchesItsTargetAndDirection) {
    const int32_t c4 = 0, e4 = -4 * kSemitone, g4 = -7 * kSemitone;
    Player player(Song({Column({{0, Note(C4, 1)},
                                {1, Note(E4, 0, 0, kTonePorta, 0xFF)},
                                {2, Effect(kPortaDown, 0x08)},
                                {3, Effect(kTonePorta, 0x01)},
                                {4, Note(G4, 1)},
                                {5, Effect(kTonePorta, 0x10)},
                                {8, Note(C4, 1)},
                                {9, Note(C4, 0, 0, kTonePorta, 0x10)},
                                {10, Effect(kPortaUp, 0x04)},
                                {11, Effect(kTonePorta, 0x00)},
                                {12, Note(C4, 1)},
                                {13, Note(E4, 0, 0xF1, kTonePorta, 0x00)}})},
                       {Plain()}));
    auto period = [](const ChannelState& ch) { return ch.period; };
    EXPECT_EQ(player.Run(6, period), Repeat(c4, 6));
    EXPECT_EQ(player.Run(6, period), Join({c4}, Repeat(e4, 5)));
    EXPECT_EQ(player.Run(6, period).back(), e4 + 5 * 16 * 8);
    EXPECT_EQ(player.Run(6, period), Join({e4 + 5 * 128}, Repeat(e4, 5)));
    EXPECT_EQ(player.Run(6, period), Repeat(g4, 6));
    EXPECT_EQ(player.Run(6, period), (std::vector<int>{g4, g4 + 256, g4 + 512, e4, e4, e4}));
    player.Run(18, period);
    EXPECT_EQ(player.Run(6, period), Repeat(c4, 6));  // the target equals the period: no direction
    EXPECT_EQ(player.Run(6, period).back(), c4 - 5 * 64);
    EXPECT_EQ(player.Run(6, period), Repeat(c4 - 5 * 64, 6));
    player.Run(6, period);
    // Both columns slide at the column's speed.
    EXPECT_EQ(player.Run(6, period), (std::vector<int>{c4, c4 - 512, e4, e4, e4, e4}));
}

// 3: the note delay holds the whole cell back to its tick.
TEST_F(TrackerRules, ANoteDelayHoldsTheWholeCell) {
    const SongDesc delayed = Song({Column({{0, Note(C4, 1, 0, kNoteDelay, 3)}})}, {Plain()});
    EXPECT_EQ(Player(delayed).Levels(6), Join(Repeat(0, 3), Repeat(kUnity, 3)));

    Player keyOff(Song({Column({{0, Note(C4, 1)}, {2, Note(kKeyOff, 0, 0, kNoteDelay, 2)}})}, {Plain(1000)}));
    const std::vector<int> levels = keyOff.Levels(18);
    EXPECT_EQ(std::vector<int>(levels.begin() + 12, levels.end()), Join(Repeat(kUnity, 2), Repeat(0, 4)));
    EXPECT_EQ(keyOff.state.channels[0].keyHeld, 1);

    Player note(Song({Column({{0, Note(C4, 1)}, {2, Note(D4, 1, 0x20, kNoteDelay, 2)}})}, {Plain()}));
    const std::vector<int> delayedNote = note.Levels(18);
    EXPECT_EQ(std::vector<int>(delayedNote.begin() + 12, delayedNote.end()),
              Join(Repeat(kUnity, 2), Repeat(16 * 256, 4)));
    EXPECT_EQ(note.state.channels[0].period, -2 * kSemitone);

    Player panned(Song({Column({{0, Note(C4, 1, 0, kSetPanning, 0xFF)}, {2, Note(D4, 1, 0, kNoteDelay, 1)}})},
                       {Plain()}));
    EXPECT_EQ(panned.Run(14, [](const ChannelState& ch) { return ch.panning; }).back(), 128);
}

// 4.1 and 4.2: the retriggers restart the note every x (or y) ticks.
TEST_F(TrackerRules, RetriggersRestartTheNote) {
    std::vector<int16_t> shortHit(80, 30);
    struct Case {
        const char* name;
        Rows rows;
        uint32_t ticks;
        std::vector<int> hits;
    } cases[] = {
        {"E92", Column({{0, Note(C4, 1, 0, kRetrigger, 2)}}), 6, {0, 2, 4}},
        {"R03", Column({{0, Note(C4, 1, 0, kMultiRetrigger, 0x03)}}), 6, {0, 2, 5}},
        {"40 R03", Column({{0, Note(C4, 1, 0x40, kMultiRetrigger, 0x03)}}), 6, {0, 3}},
        {"R01", Column({{0, Note(C4, 1, 0, kMultiRetrigger, 0x01)}}), 6, {0, 1, 2, 3, 4, 5}},
        {"E90 on a row without a note", Column({{0, Note(C4, 1, 0, kPortaUp, 0x10)}, {1, Effect(kRetrigger, 0)}}), 12,
         {0, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Player player(Song({c.rows}, {Plain(0, test::MakeSample(shortHit))}));
        EXPECT_EQ(player.Hits(c.ticks), c.hits);
    }
    // E90 sets the period back to the note's.
    Player plain(Song({Column({{0, Note(C4, 1, 0, kPortaUp, 0x10)}, {1, Effect(kRetrigger, 0)}})}, {Plain()}));
    plain.Run(6, [](const ChannelState&) { return 0; });
    EXPECT_EQ(plain.Tick().period, 0);

    // Mode 6 takes 11/16, on the row tick too.
    Player fading(Song({Column({{0, Note(C4, 1, 0, kMultiRetrigger, 0x61)}})}, {Plain()}));
    EXPECT_EQ(fading.Run(6, [](const ChannelState& ch) { return ch.volume; }),
              (std::vector<int>{44, 29, 18, 12, 7, 3}));
}

// 4.4: the tremor counts on and off over later ticks, and its mute lasts.
TEST_F(TrackerRules, TheTremorsMuteLasts) {
    Player player(Song({Column({{0, Note(C4, 1, 0, kTremor, 0x12)}, {2, Note(0, 0, 0x30)}})}, {Plain()}));
    EXPECT_EQ(player.Levels(18),
              Join(Join(Repeat(kUnity, 3), Repeat(0, 9)), Repeat(32 * 256, 6)));
    Player fresh(Song({Column({{0, Note(C4, 1, 0, kTremor, 0x00)}})}, {Plain()}));
    EXPECT_EQ(fresh.Levels(6), (std::vector<int>{kUnity, kUnity, 0, kUnity, 0, kUnity}));
}

// 4.5: Lxx places the volume envelope when it is on, and the panning
// envelope only when the volume envelope has a sustain point.
TEST_F(TrackerRules, EnvelopePositionFollowsTheVolumeEnvelope) {
    InstrumentDesc panningOnly = Plain();
    panningOnly.panningEnvelope.points = {{100, 0}, {0, 64}};
    InstrumentDesc both = Sustained(64);
    both.volumeEnvelope.points = {{100, 64}, {0, 0}};
    both.panningEnvelope.points = {{100, 0}, {0, 64}};
    // The tick counts from the note's start: 0 on its first tick, 0x30 on a
    // tick placed there.
    Player first(Song({Column({{0, Note(C4, 1, 0, kEnvelopePosition, 0x30)}})}, {panningOnly}));
    EXPECT_EQ(first.Tick().panningEnvelopeTick, 0);
    Player second(Song({Column({{0, Note(C4, 1, 0, kEnvelopePosition, 0x30)}})}, {both}));
    const ChannelState& channel = second.Tick();
    EXPECT_EQ(channel.panningEnvelopeTick, 0x30);
    EXPECT_EQ(channel.volumeEnvelopeTick, 0x30);
    // A switched-off volume envelope's sustain point still lets the panning
    // envelope be placed; the volume envelope itself stays.
    InstrumentDesc off = both;
    off.volumeEnvelope.switchedOff = true;
    Player third(Song({Column({{0, Note(C4, 1, 0, kEnvelopePosition, 0x30)}})}, {off}));
    const ChannelState& placed = third.Tick();
    EXPECT_EQ(placed.panningEnvelopeTick, 0x30);
    EXPECT_EQ(placed.volumeEnvelopeTick, 0);
}

// Lxx on the row after the note: the heard envelope on that row's first
// tick, as the tracker's render gives it. Landing on a point's x leaves the
// value and slope to the tick that meets the point; between points the
// value comes from the segment's truncated slope; past the last point it is
// the last point's.
TEST_F(TrackerRules, EnvelopePositionLandsAsTheTrackerCounts) {
    struct Case {
        std::vector<EnvelopeDesc::Point> points;
        uint8_t position;
        int heard;
    } cases[] = {
        {{{8, 64}, {8, 0}, {0, 64}}, 0, 64}, {{{8, 64}, {8, 0}, {0, 64}}, 3, 40},
        {{{8, 64}, {8, 0}, {0, 64}}, 8, 0},  {{{8, 64}, {8, 0}, {0, 64}}, 9, 8},
        {{{8, 64}, {8, 0}, {0, 64}}, 17, 64}, {{{7, 64}, {13, 0}, {0, 50}}, 4, 27},
        {{{7, 64}, {13, 0}, {0, 50}}, 6, 9},  {{{7, 64}, {13, 0}, {0, 50}}, 12, 19},
        {{{7, 64}, {13, 0}, {0, 50}}, 30, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "L" << int(c.position) << " on " << c.points.size() << " points, x1 "
                                        << c.points[0].ticks);
        InstrumentDesc shaped = Plain();
        shaped.volumeEnvelope.points = c.points;
        Player player(Song({Column({{0, Note(C4, 1)}, {1, Effect(kEnvelopePosition, c.position)}})}, {shaped}));
        EXPECT_EQ(player.Levels(7)[6], 256 * c.heard);
    }
}

// 4.5: a panning envelope that holds at its sustain point stays there after
// the key is released.
TEST_F(TrackerRules, APanningEnvelopeHoldingAtItsSustainStaysAfterTheRelease) {
    InstrumentDesc swinging = Plain(100);
    swinging.volumeEnvelope.points = {{1, 64}, {0, 64}};
    swinging.panningEnvelope.points = {{4, 32}, {20, 0}, {0, 64}};
    swinging.panningEnvelope.sustainPoint = 1;
    auto panning = [](const ChannelState& ch) { return ch.mixPanning; };
    for (bool tracker : {true, false}) {
        SCOPED_TRACE(tracker ? "tracker" : "written");
        Player player(Song({Column({{0, Note(C4, 1)}, {2, Note(kKeyOff)}})}, {swinging}, tracker));
        const std::vector<int> pans = player.Run(24, panning);
        // Hard left: the tracker's room at the centre is 128, the written
        // rules' 127.
        const int left = tracker ? 0 : 1;
        EXPECT_EQ(pans[6], left);
        if (tracker) {
            EXPECT_EQ(pans[23], left);
        } else {
            EXPECT_GT(pans[23], 100);
        }
    }
}

// The panning envelope moves the panning by its value's distance from the
// centre, fraction kept, times the room to the nearer side (128 at the
// centre), rounded down, and the sum wraps: a centred panning moved fully
// right is 0. Envelope 0 to 64 over 16 ticks; the tracker's own render gives
// these panning values on ticks 1, 8, 15 and 16.
TEST_F(TrackerRules, ThePanningEnvelopeKeepsItsFractionAndWraps) {
    struct Case {
        uint8_t panning;
        std::vector<int> heard;
    } cases[] = {{128, {16, 128, 240, 0}}, {200, {151, 200, 249, 0}}, {60, {7, 60, 112, 120}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.panning));
        InstrumentDesc swinging = Plain();
        swinging.panningEnvelope.points = {{16, 0}, {0, 64}};
        swinging.samples[0].defaultPanning = c.panning;
        const std::vector<int> pans =
            Player(Song({Column({{0, Note(C4, 1)}})}, {swinging})).Run(17, [](const ChannelState& ch) {
                return ch.mixPanning;
            });
        EXPECT_EQ((std::vector<int>{pans[1], pans[8], pans[15], pans[16]}), c.heard);
    }
}

// Before any sample has started, a default restore gives volume 0 and the
// centre (the tracker's render: `... 01`, then `C-4`, then a volume of 48
// sounds centred, not at the sample's panning or hard left).
TEST_F(TrackerRules, ADefaultRestoreBeforeAnySampleGivesTheCentre) {
    InstrumentDesc right = Plain();
    right.samples[0].defaultPanning = 200;
    Player player(Song({Column({{0, Note(0, 1)}, {1, Note(C4)}, {2, Note(0, 0, 0x40)}})}, {right}));
    const std::vector<int> levels = player.Levels(13);
    EXPECT_EQ(levels[6], 0);
    EXPECT_EQ(levels[12], 48 * 256);
    EXPECT_EQ(player.state.channels[0].mixPanning, 128);
}

// The vibrato moves by its whole speed, a cycle of 64 / x ticks: speed 4
// and depth 8 give the tracker's periods 0, 0, 24, 45 (in its units, a
// quarter of ours) and back to 0 on tick 10. The written rules take twice
// as long.
TEST_F(TrackerRules, TheVibratoRunsAtTheTrackersRate) {
    const Rows rows = Column({{0, Note(C4, 1, 0, 0x04, 0x48)}, {1, Effect(0x04, 0x48)}, {2, Effect(0x04, 0x48)}});
    auto deviation = [](const ChannelState& ch) { return ch.tickPeriod - ch.period; };
    const std::vector<int> tracker = Player(Song({rows}, {Plain()})).Run(11, deviation);
    EXPECT_EQ((std::vector<int>{tracker[0], tracker[1], tracker[2], tracker[3], tracker[10]}),
              (std::vector<int>{0, 0, 4 * 24, 4 * 45, 0}));
    EXPECT_EQ(Player(Song({rows}, {Plain()}, false)).Run(3, deviation)[2], 4 * 24 / 2);
}

// The tremolo's ramp takes its direction within the half from the
// vibrato's position. The tracker's render of `E71` and then `778` rows:
// 61, 54, 47, 40, 33 on ticks 1 to 5 of row 2; with a vibrato that left its
// position in the second half first, 36, 43, 50, 57, 64 on row 3.
TEST_F(TrackerRules, TheTremolosRampFollowsTheVibratosHalf) {
    constexpr uint8_t kTremolo = 0x07, kVibrato = 0x04, kTremoloWaveform = 0x2B;
    struct Case {
        const char* name;
        CellDesc first, second;
        uint32_t row;
        std::vector<int> volumes;
    } cases[] = {
        {"vibrato at 0", Note(C4, 1, 0, kTremoloWaveform, 1), Effect(kTremolo, 0x78), 2, {61, 54, 47, 40, 33}},
        {"vibrato in its second half", Note(C4, 1, 0, kVibrato, 0x81), Effect(kTremoloWaveform, 1), 3,
         {36, 43, 50, 57, 64}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<uint32_t, CellDesc>> cells = {{0, c.first}, {1, c.second}};
        for (uint32_t r = 2; r < 8; ++r) cells.push_back({r, Effect(kTremolo, 0x78)});
        const std::vector<int> levels = Player(Song({Column(cells)}, {Plain()})).Levels(6 * c.row + 6);
        std::vector<int> heard;
        for (uint32_t t = 1; t < 6; ++t) heard.push_back(levels[6 * c.row + t] / 256);
        EXPECT_EQ(heard, c.volumes);
    }
}

// 4.6: the arpeggio goes no higher than 15/16 semitone above B-7.
TEST_F(TrackerRules, TheArpeggioStopsAtTheTopOfTheNoteTable) {
    InstrumentDesc octaveUp = Plain();
    octaveUp.samples[0].relativePitch = 12 * kSemitone;
    Player player(Song({Column({{0, Note(82, 1, 0, 0x00, 0x47)}})}, {octaveUp}));
    const int32_t a7 = -(93 - 48) * kSemitone, ceiling = -(95 - 48) * kSemitone - 240;
    EXPECT_EQ(player.Run(3, [](const ChannelState& ch) { return ch.tickPeriod; }),
              (std::vector<int>{a7, ceiling, ceiling}));
}

// The arpeggio's step counts down with the row's ticks (measured on the
// peer that plays the tracker's behaviour tests as it does).
TEST_F(TrackerRules, TheArpeggioStepFollowsTheTicksLeftInTheRow) {
    const int32_t base = -12 * kSemitone, x = base - 3 * kSemitone, y = base - 7 * kSemitone;
    for (uint8_t speed : {6, 5}) {
        SCOPED_TRACE(int(speed));
        SongDesc song = Song({Column({{0, Note(C5, 1, 0, 0x00, 0x37)}, {1, Effect(0x00, 0x37)}})}, {Plain()});
        song.initialSpeed = speed;
        const std::vector<int> row = speed == 6 ? std::vector<int>{base, y, x, base, y, x}
                                                : std::vector<int>{base, x, base, y, x};
        EXPECT_EQ(Player(song).Run(2 * speed, [](const ChannelState& ch) { return ch.tickPeriod; }), Join(row, row));
    }
}

// The tracker's linear periods wrap: its period arithmetic counts from the
// top of its range in 16 bits, so a slide far below C-0 comes out at the
// top of the range again. The tracker's period goes 1020 a tick from C-0
// (7680); past 9216 the pitch falls to nearly nothing, and from 14081 on
// it is near the top. The written rules hold such periods silent.
TEST_F(TrackerRules, LinearPeriodsPastTheLowestPitchWrapAsTheTrackersDo) {
    const auto trackers = [](int period) {
        const int fromTop = (9216 - period) & 0xFFFF;
        return 8363.0 * 256 * std::exp2((fromTop % 768) / 768.0) / std::exp2((14 - fromTop / 768) & 31);
    };
    for (bool tracker : {true, false}) {
        SCOPED_TRACE(tracker ? "tracker's rules" : "written rules");
        SongDesc song = Song({Column({{0, Note(1, 1, 0, kPortaDown, 0xFF)}})}, {Plain()}, tracker);
        song.initialSpeed = 8;
        song.minPeriod = 4 * (1 - 4608);
        song.maxPeriod = 4 * (31999 - 4608);
        Player player(song);
        for (int tick = 0; tick < 8; ++tick) {
            const ChannelState& channel = player.Tick();
            const int trackerPeriod = 7680 + 1020 * tick;
            ASSERT_EQ(channel.tickPeriod, 4 * (trackerPeriod - 4608)) << "tick " << tick;
            const double played = double(channel.increment) * 44100 / 4294967296.0;
            if (tracker) {
                const double expected = trackers(trackerPeriod);
                EXPECT_NEAR(played, expected, std::max(expected * 0.0003, 1e-4)) << "tick " << tick;  // or 1/10000 Hz
            } else if (trackerPeriod > 4608 + 32767 / 4) {
                EXPECT_EQ(played, 0) << "tick " << tick;
            }
        }
    }
}

// E4x and E7x with x >= 4 keep the position over instrument restarts
// (measured on the peer); below 4 each restart starts it over.
TEST_F(TrackerRules, WaveformsFromFourOnKeepTheirPosition) {
    for (uint8_t waveform : {0x00, 0x04}) {
        SCOPED_TRACE(int(waveform));
        Player player(Song({Column({{0, Effect(0x28, waveform)}, {1, Note(C5, 1, 0, 0x04, 0x2F)},
                                    {2, Note(C5, 1, 0, 0x04, 0x00)}})},
                           {Plain()}));
        auto position = [](const ChannelState& ch) { return ch.vibratoPosition; };
        player.Run(6, position);
        const std::vector<int> first = player.Run(6, position);
        EXPECT_EQ(player.Tick().vibratoPosition, waveform ? first.back() : 0);
    }
}

// A volume slide writes the volume and so ends the tremor's mute.
TEST_F(TrackerRules, AVolumeSlideEndsTheTremorsMute) {
    Player player(Song({Column({{0, Note(C4, 1, 0, kTremor, 0x03)}, {1, Effect(0x0A, 0x01)}})}, {Plain()}));
    EXPECT_EQ(player.Levels(8), (std::vector<int>{kUnity, kUnity, 0, 0, 0, 0, 0, 63 * 256}));
}

// 5.1 and 5.2: one break row for the whole song.
TEST_F(TrackerRules, PatternLoopsShareTheSongsBreakRow) {
    auto walkOf = [](std::vector<Rows> patterns, uint32_t rows) {
        SongDesc song = Song(std::move(patterns), {Plain()});
        song.initialSpeed = 1;
        return Player(song).Walk(rows);
    };
    auto rowsOf = [](uint32_t count, std::vector<std::tuple<uint32_t, uint32_t, CellDesc>> cells) {
        Rows rows(count, std::vector<CellDesc>(2));
        for (auto& [row, channel, cell] : cells) rows[row][channel] = cell;
        return rows;
    };
    using W = std::vector<std::string>;
    // After the loop the next pattern starts at the loop's row.
    EXPECT_EQ(walkOf({rowsOf(8, {{4, 0, Effect(kPatternLoop, 0)}, {6, 0, Effect(kPatternLoop, 1)}}), rowsOf(8, {})},
                     13),
              (W{"0:0", "0:1", "0:2", "0:3", "0:4", "0:5", "0:6", "0:4", "0:5", "0:6", "0:7", "1:4", "1:5"}));
    // A loop and a break in one row leave the pattern at the loop's row.
    EXPECT_EQ(walkOf({rowsOf(8, {{1, 1, Effect(kPatternLoop, 0)},
                                 {3, 0, Effect(kPatternBreak, 0)},
                                 {3, 1, Effect(kPatternLoop, 1)}}),
                      rowsOf(8, {})},
                     6),
              (W{"0:0", "0:1", "0:2", "0:3", "1:1", "1:2"}));
    // The loop start carries over into the next pattern.
    EXPECT_EQ(walkOf({rowsOf(16, {{12, 1, Effect(kPatternLoop, 0)}, {12, 0, Effect(kPatternBreak, 0)}}),
                      rowsOf(16, {{3, 1, Effect(kPatternLoop, 2)}})},
                     18),
              (W{"0:0", "0:1", "0:2", "0:3", "0:4", "0:5", "0:6", "0:7", "0:8", "0:9", "0:10", "0:11", "0:12",
                 "1:0", "1:1", "1:2", "1:3", "1:12"}));
    // Two channels looping in turn, then B01 and D01 in one row of the next
    // pattern: the walk of the tracker's own render. The loop leaves the
    // break row at 3 for the next pattern; the break row then comes from the
    // later channel of the two (B01 sets it to 0).
    const std::vector<Rows> interleaved = {rowsOf(8, {{1, 1, Effect(kPatternLoop, 0)},
                                                      {2, 1, Effect(kPatternLoop, 1)},
                                                      {3, 0, Effect(kPatternLoop, 0)},
                                                      {4, 0, Effect(kPatternLoop, 1)}}),
                                           rowsOf(8, {}), rowsOf(8, {})};
    for (bool jumpFirst : {true, false}) {
        SCOPED_TRACE(jumpFirst ? "B01 on channel 0" : "D01 on channel 0");
        std::vector<Rows> patterns = interleaved;
        patterns[1][4][jumpFirst ? 0 : 1] = Effect(kPositionJump, 1);
        patterns[1][4][jumpFirst ? 1 : 0] = Effect(kPatternBreak, 1);
        const std::string again = jumpFirst ? "1:1" : "1:0";
        W walk = {"0:0", "0:1", "0:2", "0:1", "0:2", "0:3", "0:4", "0:3", "0:4",
                  "0:5", "0:6", "0:7", "1:3", "1:4", again};
        EXPECT_EQ(walkOf(patterns, uint32_t(walk.size())), walk);
    }
    // A break beyond row 63 enters row 0; a jump clears the break row.
    EXPECT_EQ(walkOf({rowsOf(2, {{1, 0, Effect(kPatternBreak, 0x70)}}), rowsOf(80, {})}, 4),
              (W{"0:0", "0:1", "1:0", "1:1"}));
    EXPECT_EQ(walkOf({rowsOf(2, {{1, 0, Effect(kPatternBreak, 0x05)}, {1, 1, Effect(kPositionJump, 1)}}),
                      rowsOf(8, {})},
                     4),
              (W{"0:0", "0:1", "1:0", "1:1"}));
}

// A loop ending on a pattern's last row is not the song's end; two loop
// ends sharing one start loop for ever, and the first pass stops at its cap.
TEST_F(TrackerRules, TheFirstPassCopesWithLoops) {
    constexpr uint64_t kRowFrames = 6 * 882;
    auto firstPassFrames = [](const SongDesc& song) {
        std::vector<uint8_t> image = WriteModuleImage(song);
        auto state = std::make_unique<SongState>();
        return MeasureFirstPass(*state, image.data(), 0).frames;
    };
    const SongDesc once = Song({Column({{0, Effect(kPatternLoop, 0)}, {3, Effect(kPatternLoop, 1)}}, 4)}, {Plain()});
    EXPECT_EQ(firstPassFrames(once), 8 * kRowFrames);
    const SongDesc forever = Song(
        {Column({{0, Effect(kPatternLoop, 0)}, {2, Effect(kPatternLoop, 1)}, {5, Effect(kPatternLoop, 1)}}, 8)},
        {Plain()});
    EXPECT_EQ(firstPassFrames(forever), kMaxFirstPassFrames);
}

}  // namespace
}  // namespace vuq
