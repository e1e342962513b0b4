// Caller-owned players through the C interface: independence, seeking, the
// song's length and loop point, the position heard, and the C validator.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "converter/xm_import.h"
#include "module/image_writer.h"
#include "module/validator.h"
#include "player/song_walk.h"
#include "player/vuq.h"
#include "songs/builtin/builtin_song.h"
#include "support/paths.h"

namespace vuq {
namespace {

using Bytes = std::vector<uint8_t>;
using Pcm = std::vector<int16_t>;

// At speed 6 and tempo 125 a tick is exactly 882 frames, a row 5292.
constexpr uint32_t kRowFrames = 6 * 882;

Bytes Builtin() { return Bytes(BuiltinSong, BuiltinSong + BuiltinSongSize); }

// One channel of empty rows; `jumps` puts a command into the last row of a
// pattern: {pattern, effect, parameter}.
struct Jump {
    size_t pattern;
    uint8_t effect;
    uint8_t parameter;
};
Bytes Fixture(std::vector<uint8_t> orders, std::vector<size_t> patternRows, uint32_t restartOrder,
              std::vector<Jump> jumps = {}, bool trackerRules = false) {
    SongDesc song;
    song.trackerRules = trackerRules;
    song.channelCount = 1;
    song.orders = std::move(orders);
    song.restartOrder = restartOrder;
    for (size_t rows : patternRows) song.patterns.push_back({std::vector<std::vector<CellDesc>>(rows), {}});
    for (const Jump& jump : jumps) {
        CellDesc cell;
        cell.effect = jump.effect;
        cell.parameter = jump.parameter;
        song.patterns[jump.pattern].rows.back() = {cell};
    }
    return WriteModuleImage(song);
}

// A caller-owned player on the heap, as large as the header says.
struct Player {
    std::unique_ptr<VuqPlayer> record = std::make_unique<VuqPlayer>();
    Bytes image;

    explicit Player(Bytes bytes) : image(std::move(bytes)) {
        EXPECT_EQ(VuqPlayerLoad(record.get(), image.data()), 0xFFFFFFFFu);
    }
    VuqPlayer* operator->() { return record.get(); }
    VuqPlayer* get() { return record.get(); }
    Pcm Render(uint32_t frames) {
        Pcm pcm(2 * size_t(frames), 0x5555);
        VuqPlayerRender(record.get(), pcm.data(), frames);
        return pcm;
    }
};

// The reference: the static player's pull API, from row 0 of order 0.
Pcm SoloRender(Bytes image, uint32_t frames, uint8_t amplification = 64) {
    EXPECT_EQ(PlayerLoad(image.data()), 0xFFFFFFFFu);
    PlayerSetAmplification(amplification);
    PlayerStart(0);
    Pcm pcm(2 * size_t(frames));
    PlayerRender(pcm.data(), frames);
    PlayerStop();
    return pcm;
}

Pcm Slice(const Pcm& pcm, uint32_t fromFrame, uint32_t frames) {
    return Pcm(pcm.begin() + 2 * ptrdiff_t(fromFrame), pcm.begin() + 2 * ptrdiff_t(fromFrame + frames));
}

TEST(CallerPlayer, TheRecordHoldsWhatTheLibraryNeeds) {
    EXPECT_LE(VuqPlayerSize(), sizeof(VuqPlayer));
    EXPECT_EQ(sizeof(VuqPlayer), size_t(VUQ_PLAYER_SIZE));
}

TEST(CallerPlayer, TwoPlayersAreIndependentAndEachEqualsASoloRender) {
    constexpr uint32_t kFrames = 3 * 44100;
    const Bytes second = Fixture({0, 1}, {4, 8}, 1);
    Player music(Builtin());
    Player jingle(Builtin());
    Player fixture(second);
    VuqPlayerSetAmplification(jingle.get(), 20);
    VuqPlayerStart(music.get(), 0, 0);
    VuqPlayerStart(jingle.get(), 0, 0);
    VuqPlayerStart(fixture.get(), 0, 0);

    // Interleaved in uneven pieces, and one of them stopped for a while.
    Pcm heardMusic, heardJingle;
    for (uint32_t done = 0, piece = 1; done < kFrames; done += piece, piece = piece * 7 % 4099 + 1) {
        piece = std::min(piece, kFrames - done);
        Pcm a = music.Render(piece), b = jingle.Render(piece);
        heardMusic.insert(heardMusic.end(), a.begin(), a.end());
        heardJingle.insert(heardJingle.end(), b.begin(), b.end());
        fixture.Render(piece);
    }
    VuqPlayerStop(fixture.get());
    // A second player on the very bytes of the first (loaded, so decoded).
    auto twin = std::make_unique<VuqPlayer>();
    ASSERT_EQ(VuqPlayerLoad(twin.get(), music.image.data()), 0xFFFFFFFFu);
    VuqPlayerStart(twin.get(), 0, 0);
    Pcm twinPcm(2 * size_t(kFrames));
    VuqPlayerRender(twin.get(), twinPcm.data(), kFrames);
    EXPECT_EQ(twinPcm, heardMusic);
    EXPECT_EQ(heardMusic, SoloRender(Builtin(), kFrames));
    EXPECT_EQ(heardJingle, SoloRender(Builtin(), kFrames, 20));
    EXPECT_EQ(VuqPlayerGetFrame(music.get()), kFrames);
    EXPECT_EQ(VuqPlayerGetPosition(music.get()), VuqPlayerGetPosition(jingle.get()));
    // The stopped one gives silence; the others play on.
    EXPECT_EQ(fixture.Render(500), Pcm(1000, 0));
    EXPECT_NE(music.Render(500), Pcm(1000, 0));
}

TEST(CallerPlayer, StartsAtAnOrderAndRow) {
    for (bool trackerRules : {false, true}) {
        SCOPED_TRACE(trackerRules ? "the tracker's rules" : "the written rules");
        Player player(Fixture({0, 1}, {4, 8}, 1, {}, trackerRules));
        VuqPlayerStart(player.get(), 1, 5);
        EXPECT_EQ(VuqPlayerGetPosition(player.get()), 0x0105);
        player.Render(1);
        EXPECT_EQ(VuqPlayerGetPosition(player.get()), 0x0105);
        player.Render(3 * kRowFrames);
        EXPECT_EQ(VuqPlayerGetPosition(player.get()), 0x0100) << "after rows 5, 6 and 7 the song goes on at order 1";
    }

    // A row beyond the pattern enters row 0; a second start while playing is ignored.
    Player beyond(Fixture({0, 1}, {4, 8}, 1));
    VuqPlayerStart(beyond.get(), 0, 9);
    VuqPlayerStart(beyond.get(), 1, 0);
    beyond.Render(1);
    EXPECT_EQ(VuqPlayerGetPosition(beyond.get()), 0x0000);
}

TEST(CallerPlayer, RefusedImagesGiveAnEmptySongThatNeverPlays) {
    Bytes wrong = Builtin();
    wrong[0] = 'X';
    auto record = std::make_unique<VuqPlayer>();
    EXPECT_EQ(VuqPlayerLoad(record.get(), wrong.data()), 0u);
    EXPECT_EQ(VuqPlayerLoad(record.get(), nullptr), 0u);
    VuqPlayerStart(record.get(), 0, 0);
    Pcm pcm(200, 0x5555);
    VuqPlayerRender(record.get(), pcm.data(), 100);
    EXPECT_EQ(pcm, Pcm(200, 0));
    EXPECT_EQ(VuqPlayerSeek(record.get(), 0, 0), 0u);
    VuqPlayerSeekTime(record.get(), 1000);
    EXPECT_EQ(VuqPlayerGetFrame(record.get()), 0u);
    VuqSongLength length;
    length.frames = 7;
    EXPECT_EQ(VuqPlayerMeasure(record.get(), 0, &length), 0u);
    EXPECT_EQ(length.frames, 0u);
}

// Where a render from the start stands at a row: the frame of its first tick.
TEST(CallerPlayer, SeekingToARowLandsWhereTheSongPlaysIt) {
    // Order 0 plays rows 0..3, order 1 rows 0..7 and breaks to row 2 of
    // order 2, which plays rows 2 and 3; then the song starts over.
    const Bytes song = Fixture({0, 1, 0}, {4, 8}, 0, {{1, 0x0D, 0x02}});
    struct Case {
        uint32_t order, row;
        uint32_t result;
        uint32_t frame;  // where the seek lands
        uint16_t position;
    };
    const Case cases[] = {
        {0, 0, 1, 0, 0x0000},
        {0, 3, 1, 3 * kRowFrames, 0x0003},
        {1, 6, 1, 10 * kRowFrames, 0x0106},
        {2, 2, 1, 12 * kRowFrames, 0x0202},  // reached through the break
        {2, 0, 0, 0, 0x0200},                // skipped by the break: started there
        {7, 0, 0, 0, 0x0700},                // beyond the song
    };
    const Pcm whole = SoloRender(song, 20 * kRowFrames);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "order " << c.order << " row " << c.row);
        Player player(song);
        player.Render(777);  // stopped: the seek starts it all the same
        EXPECT_EQ(VuqPlayerSeek(player.get(), c.order, c.row), c.result);
        EXPECT_EQ(VuqPlayerGetPosition(player.get()), c.position);
        EXPECT_EQ(VuqPlayerGetFrame(player.get()), c.frame);
        if (c.result == 1) {
            EXPECT_EQ(player.Render(2 * kRowFrames), Slice(whole, c.frame, 2 * kRowFrames));
        }
    }
}

TEST(CallerPlayer, SeekingToATimeGivesTheFramesOfARenderFromTheStart) {
    constexpr uint32_t kFrames = 12 * 44100;
    const Pcm whole = SoloRender(Builtin(), kFrames);
    Player player(Builtin());
    VuqPlayerStart(player.get(), 0, 0);
    player.Render(1000);
    // Forward from where it stands, back (from the start again), into the
    // middle of a tick, onto a tick's first frame, and forward again.
    for (uint32_t frame : {5u * 44100, 2u * 44100 + 17, 0u, 934u, 8u * 44100 + 1, 9u * 44100}) {
        SCOPED_TRACE(frame);
        VuqPlayerSeekTime(player.get(), frame);
        EXPECT_EQ(VuqPlayerGetFrame(player.get()), frame);
        EXPECT_EQ(player.Render(3000), Slice(whole, frame, 3000));
    }

    // The position is that of the tick the frame lies in: the built-in song
    // opens with 16 rows at speed 5, tempo 118.
    Player fresh(Builtin());
    VuqPlayerSeekTime(fresh.get(), 5 * 4673 + 10);  // the sixth row
    EXPECT_EQ(VuqPlayerGetPosition(fresh.get()), 0x0005);
}

// Real songs, with their sample offsets, retriggers, note delays and
// envelopes: a seek gives what a render from the start gives there, and the
// measured length is where a render's first pass ends.
TEST(CallerPlayer, CorpusSongsSeekToTheFramesOfARenderFromTheStart) {
    const auto corpus = test::CorpusDir();
    if (!corpus) GTEST_SKIP() << "the song corpus is not there";
    constexpr uint32_t kFrames = 20 * 44100;
    uint32_t songs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(*corpus)) {
        if (entry.path().extension() != ".xm") continue;
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path(), std::ios::binary);
        XmImport converted = ConvertXm(Bytes(std::istreambuf_iterator<char>(in), {}));
        ASSERT_EQ(converted.error, "");
        Player whole(converted.image);
        VuqPlayerStart(whole.get(), 0, 0);
        const Pcm reference = whole.Render(kFrames);
        Player seeking(converted.image);
        for (uint32_t frame : {11u * 44100 + 7, 4u * 44100 + 123, 17u * 44100}) {
            VuqPlayerSeekTime(seeking.get(), frame);
            ASSERT_EQ(seeking.Render(4096), Slice(reference, frame, 4096)) << "at frame " << frame;
        }
        // The measure runs the tick engine alone; a walk that mixes every
        // tick, as the song plays, must end its first pass on the same frame.
        VuqSongLength length;
        ASSERT_EQ(VuqPlayerMeasure(seeking.get(), 0, &length), 1u);
        auto state = std::make_unique<SongState>();
        std::vector<MixFrame> scratch(kMixBufferFrames);
        Pcm pcm(2 * size_t(kMaxTickFrames));
        SongWalk walk;
        ASSERT_TRUE(StartWalk(walk, *state, converted.image.data(), 0, 64));
        TickStart tick;
        do tick = WalkTick(walk, scratch.data(), pcm.data());
        while (!tick.secondPass && tick.frame < kMaxFirstPassFrames);
        EXPECT_EQ(length.frames, std::min<uint64_t>(tick.frame, kMaxFirstPassFrames));
        ++songs;
    }
    if (songs == 0) GTEST_SKIP() << "the corpus holds no XM song";
}

TEST(CallerPlayer, MeasuresLengthAndLoopPoint) {
    struct Case {
        const char* name;
        Bytes image;
        uint32_t startOrder;
        VuqSongLength length;
    };
    const Case cases[] = {
        {"to the restart order", Fixture({0, 1}, {4, 8}, 1), 0, {12 * kRowFrames, 4 * kRowFrames, 1, 0, 3}},
        {"a break back into the song", Fixture({0, 1}, {4, 8}, 0, {{1, 0x0D, 0x02}}), 0,
         {12 * kRowFrames, 2 * kRowFrames, 0, 2, 3}},
        {"restart before the start", Fixture({0, 1}, {4, 8}, 0), 1, {8 * kRowFrames, 8 * kRowFrames, 0, 0, 1}},
        // A jump back to its own order plays for ever: the limit of 10 minutes.
        {"endless", Fixture({0}, {4}, 0, {{0, 0x0B, 0x00}}), 0, {10 * 60 * 44100, 10 * 60 * 44100, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Player player(c.image);
        VuqSongLength length;
        ASSERT_EQ(VuqPlayerMeasure(player.get(), c.startOrder, &length), 1u);
        EXPECT_EQ(length.frames, c.length.frames);
        EXPECT_EQ(length.loopFrame, c.length.loopFrame);
        EXPECT_EQ(length.flags, c.length.flags);
        if (c.length.flags & VUQ_SONG_ENDS) {
            EXPECT_EQ(length.loopOrder, c.length.loopOrder);
            EXPECT_EQ(length.loopRow, c.length.loopRow);
        }
    }
}

TEST(CallerPlayer, MeasuresTheBuiltinSongAndLeavesThePlayerAsLoaded) {
    Player player(Builtin());
    VuqPlayerSetAmplification(player.get(), 40);
    VuqSongLength length;
    ASSERT_EQ(VuqPlayerMeasure(player.get(), 0, &length), 1u);
    EXPECT_EQ(length.flags, VUQ_SONG_ENDS | VUQ_SONG_LOOPS);
    EXPECT_EQ(length.loopOrder, 1u);
    EXPECT_EQ(length.loopRow, 0u);

    // The loop point is where the song plays order 1 first; the length is
    // what `vuqplay render` writes by default (the intro of 16 rows and
    // eight orders of 64, five ticks a row, each 1411200000 / (118 x 50)
    // 1/256 frames long).
    Player seek(Builtin());
    ASSERT_EQ(VuqPlayerSeek(seek.get(), 1, 0), 1u);
    EXPECT_EQ(length.loopFrame, VuqPlayerGetFrame(seek.get()));
    EXPECT_GT(length.frames, length.loopFrame);
    EXPECT_EQ(length.frames, (16 + 8 * 64) * 5 * (1411200000u / (118 * 50)) / 256);

    VuqPlayerStart(player.get(), 0, 0);
    EXPECT_EQ(player.Render(44100), SoloRender(Builtin(), 44100, 40));
}

TEST(CallerPlayer, TheHeardPositionLagsByTheFramesQueued) {
    Player player(Builtin());
    VuqPlayerStart(player.get(), 0, 0);
    uint16_t position = 0xFFFF;
    uint8_t sync = 0xFF;
    VuqPlayerGetHeard(player.get(), 0, &position, &sync);
    EXPECT_EQ(position, 0x0000) << "before any render: the position set by the start";
    EXPECT_EQ(sync, 0);

    // Where the song stood at the end of each piece of 441 frames.
    struct Mark {
        uint32_t end;
        uint16_t position;
    };
    std::vector<Mark> marks;
    uint32_t rendered = 0;
    for (int i = 0; i < 200; ++i) {
        player.Render(441);
        rendered += 441;
        marks.push_back({rendered, VuqPlayerGetPosition(player.get())});
    }
    for (const Mark& mark : marks) {
        if (rendered - mark.end > 2 * 44100) continue;  // further back than the record reaches
        SCOPED_TRACE(mark.end);
        VuqPlayerGetHeard(player.get(), rendered - mark.end + 1, &position, nullptr);
        EXPECT_EQ(position, mark.position);
    }
    VuqPlayerGetHeard(player.get(), rendered, &position, nullptr);
    EXPECT_EQ(position, 0x0000) << "the queue holds everything: the first frame";
}

// The audio thread renders while the control thread stops, restarts and
// reads the player (the thread checker runs this test too).
TEST(CallerPlayer, ControlCallsRunBesideARenderOnAnotherThread) {
    Player player(Builtin());
    VuqPlayerStart(player.get(), 0, 0);
    std::atomic<bool> done{false};
    std::thread audio([&] {
        int16_t block[2 * 300];
        for (int i = 0; i < 1500; ++i) VuqPlayerRender(player.get(), block, 300);
        done = true;
    });
    uint32_t rounds = 0;
    while (!done) {
        VuqPlayerStop(player.get());
        VuqPlayerStart(player.get(), 1 + rounds % 7, 0);
        uint16_t position;
        uint8_t sync;
        VuqPlayerGetHeard(player.get(), 1024, &position, &sync);
        VuqPlayerSetAmplification(player.get(), uint8_t(rounds % 65));
        EXPECT_LE(VuqPlayerGetPosition(player.get()) >> 8, 8);
        EXPECT_LE(VuqPlayerGetFrame(player.get()), 1500u * 300);
        ++rounds;
        std::this_thread::yield();
    }
    audio.join();
    VuqPlayerStop(player.get());
    VuqPlayerStart(player.get(), 2, 3);
    player.Render(1);
    EXPECT_EQ(VuqPlayerGetPosition(player.get()), 0x0203);
}

TEST(CValidator, WritesTheFaultIntoTheCallersBuffer) {
    const Bytes song = Builtin();
    char message[256] = "untouched";
    EXPECT_EQ(VuqValidate(song.data(), song.size(), message, sizeof message), 1u);
    EXPECT_STREQ(message, "");

    const size_t shortSize = song.size() / 2;
    const std::string fault = ValidateModule(song.data(), shortSize);
    ASSERT_GT(fault.size(), 10u);
    struct Case {
        size_t capacity;
        std::string expected;
    };
    const Case cases[] = {{1, ""}, {5, fault.substr(0, 4)}, {fault.size(), fault.substr(0, fault.size() - 1)},
                          {fault.size() + 1, fault}, {sizeof message - 1, fault}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        std::memset(message, 'x', sizeof message);
        EXPECT_EQ(VuqValidate(song.data(), shortSize, message, c.capacity), 0u);
        EXPECT_EQ(std::string(message), c.expected);
        EXPECT_EQ(message[c.capacity], 'x') << "nothing written past the capacity";
    }
    EXPECT_EQ(VuqValidate(song.data(), shortSize, nullptr, 0), 0u);
    EXPECT_EQ(VuqValidate(nullptr, 10, message, sizeof message), 0u);
    EXPECT_STRNE(message, "");
}

}  // namespace
}  // namespace vuq
