// Real MOD, S3M and IT songs by other people, found by their content: each
// converts with the tag and channels its tracker gave it, passes the image
// checks and plays with sound through the 16-bit output stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "converter/song_import.h"
#include "engine/loader.h"
#include "module/validator.h"
#include "player/player_core.h"
#include "player/render_clock.h"
#include "support/paths.h"

namespace vuq {
namespace {

struct Song {
    std::filesystem::path path;
    std::vector<uint8_t> bytes;
    SongFormat format;
};

std::vector<Song> CorpusSongs() {
    std::vector<Song> songs;
    auto dir = test::CorpusDir();
    std::error_code error;
    // Without a corpus directory the list stays empty, which makes the test skip; the error code
    // keeps a failed lookup from throwing.
    if (!dir || !std::filesystem::is_directory(*dir, error)) return songs;
    for (const auto& entry : std::filesystem::directory_iterator(*dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        // The file name plays no part here, which is how stage2.stm gets in and counts as an S3M.
        SongFormat format = ProbeSongFormat(bytes);
        if (format == SongFormat::Mod || format == SongFormat::S3m || format == SongFormat::It)
            songs.push_back({entry.path(), std::move(bytes), format});
    }
    // Directory order is unspecified; sorting by path makes runs over the same corpus visit the
    // songs in the same order.
    std::sort(songs.begin(), songs.end(), [](const Song& a, const Song& b) { return a.path < b.path; });
    return songs;
}

// What the trackers wrote: the MOD tag, the S3M channels switched on or the
// IT channels with data, and the channels of the image.
struct Expected {
    const char* tag;
    // This can differ from the image's count: stage1.s3m has 7 channels switched on and an image
    // of 8.
    uint32_t sourceChannels;
    uint32_t channels;
};
const std::map<std::string, Expected> kExpected = {
    {"starpaws.mod", {"6CHN", 6, 6}},      {"icefront.s3m", {"Impulse Tracker 2.12", 8, 8}},
    {"stage1.s3m", {"Impulse Tracker 2.13", 7, 8}}, {"stage2.stm", {"Impulse Tracker 2.12", 10, 10}},
    {"stage3.s3m", {"Impulse Tracker 2.12", 8, 8}}, {"autonom.s3m", {"Impulse Tracker 2.13", 14, 14}},
    {"biniax_common00.it", {"ModPlug Tracker", 8, 8}},
    {"cuyo_cuyo.it", {"Impulse Tracker 2.14", 5, 5}},
    {"gltron_song_revenge_of_cats.it", {"Impulse Tracker 2.12", 12, 12}},
    {"madbomber_bizjung.it", {"Impulse Tracker 2.11", 23, 23}},
    {"pingus_gd-cancn.it", {"Impulse Tracker 2.15", 3, 3}},
    {"pingus_gd-matth.it", {"Impulse Tracker 2.15", 4, 4}},
    {"pingus_pingus-3.it", {"ModPlug Tracker", 15, 15}},
    {"pingus_rough_journey.it", {"ModPlug Tracker", 7, 7}},
};

const char* FormatName(SongFormat format) {
    // Everything that is neither MOD nor S3M is called IT, which holds only because CorpusSongs
    // lets no fourth format through.
    return format == SongFormat::Mod ? "MOD" : format == SongFormat::S3m ? "S3M" : "IT";
}

TEST(TrackerCorpus, EveryModS3mAndItConvertsAndPlays) {
    std::vector<Song> songs = CorpusSongs();
    if (songs.empty()) GTEST_SKIP() << "the song corpus is not there";
    std::map<SongFormat, size_t> found;
    // One state and one pair of buffers serve all songs, so the state is reset before each load to
    // carry nothing over from the song before.
    auto state = std::make_unique<SongState>();
    std::vector<MixFrame> scratch(4096);
    std::vector<int16_t> pcm(2 * 4096);
    for (const Song& song : songs) {
        const std::string name = song.path.filename().string();
        SCOPED_TRACE(name);
        ++found[song.format];
        SongImport imported = ImportSong(song.bytes);
        // A failed ASSERT ends the whole test, leaving later songs unchecked, while a failed
        // EXPECT lets the loop go on.
        ASSERT_EQ(imported.error, "");
        ASSERT_EQ(ValidateModule(imported.image.data(), imported.image.size()), "");
        EXPECT_EQ(imported.source.format, FormatName(song.format));
        auto expected = kExpected.find(name);
        // A song missing from the table must be a four-channel M.K. module, so a corpus file of
        // another kind needs its own entry.
        Expected want = expected != kExpected.end() ? expected->second : Expected{"M.K.", 4, 4};
        EXPECT_EQ(imported.source.tag, want.tag);
        EXPECT_EQ(imported.source.channels, want.sourceChannels);
        EXPECT_EQ(ReadU32(imported.image.data() + offsetof(ModuleHeader, channelCount)), want.channels);
        EXPECT_GT(imported.source.orders, 0u);
        EXPECT_GT(imported.source.samples, 0u);

        *state = SongState{};
        // The import and the image checks above still run for IT songs in such a build; only
        // playing is left out.
        if (!VUQ_IT && song.format == SongFormat::It) {
            EXPECT_EQ(LoadModule(*state, imported.image.data()), 0u) << "a player without IT songs refuses them";
            continue;
        }
        ASSERT_EQ(LoadModule(*state, imported.image.data()), 1u);
        StartSong(*state, 0);
        int peak = 0;
        // 20 x 44100 / 4096 rounds down to 215 blocks, just under 20 seconds at 44100 Hz.
        for (int block = 0; block < 20 * 44100 / 4096; ++block) {
            RenderPcm16(*state, scratch.data(), pcm.data(), 4096);
            // Widening to int first lets -32768 give 32768, which a 16-bit value could not hold.
            for (int16_t v : pcm) peak = std::max(peak, std::abs(int(v)));
            // Checked after each block, so a jump or a wrap that leaves the order list is caught
            // close to where it happens.
            ASSERT_LT(LoadRelaxed(state->order), uint32_t(state->header.orderCount));
        }
        EXPECT_GT(peak, 64) << "silent";
        // The bound lies 267 below the 16-bit maximum of 32767, so a song that reaches full scale
        // fails.
        EXPECT_LE(peak, 32500);
    }
    // These exact counts belong to one corpus: adding or removing a song means changing them, and
    // a song no longer recognised by its content shows up here.
    EXPECT_EQ(found[SongFormat::Mod], 15u);
    EXPECT_EQ(found[SongFormat::S3m], 5u);
    EXPECT_EQ(found[SongFormat::It], 8u);
}

}  // namespace
}  // namespace vuq
