// The built-in song: a song made of notes and volume-column commands only, a
// valid and reproducible image, instruments in tune, and a render that plays
// the positions the console player promises, never clips and never falls
// silent.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <vector>

#include "songs/builtin/builtin_song.h"
#include "songs/builtin/song_desc.h"
#include "module/byte_cursor.h"
#include "module/image_format.h"
#include "module/row_walker.h"
#include "engine/loader.h"
#include "module/validator.h"
#include "player/player_core.h"
#include "player/render_clock.h"
#include "support/paths.h"
#include "mixer/mixer.h"
#include "engine/pitch.h"

namespace vuq {
namespace {

// The linked image as the build wrote it. Copied on first use, before any
// test could load (and so decode) the array itself.
const std::vector<uint8_t>& PristineImage() {
    static const std::vector<uint8_t> image(BuiltinSong, BuiltinSong + BuiltinSongSize);
    return image;
}

// The tables hold 32-bit byte offsets counted from the start of the image. The index starts at 0,
// so instrument 1 is entry 0. Nothing is bounds-checked here; callers check the offset they get
// back before reading through it.
uint32_t TableEntry(const std::vector<uint8_t>& image, size_t tableAt, size_t index) {
    return ReadU32(image.data() + tableAt + 4 * index);
}

TEST(BuiltinSong, PatternsHoldNotesAndVolumeCommandsOnly) {
    const auto& image = PristineImage();
    size_t notes = 0, volumeBytes = 0;
    for (size_t p = 0; p < 8; ++p) {
        ByteCursor cursor(image);
        cursor.Seek(TableEntry(image, kPatternOffsetsAt, p), "the pattern");
        const uint32_t rowCount = cursor.U32("the row count");
        RowWalker rows(cursor, false);
        for (uint32_t row = 0; row < rowCount; ++row) {
            RowEntry entry;
            RowWalker::Step step;
            while ((step = rows.Next(&entry)) == RowWalker::Step::kEntry) {
                EXPECT_EQ(entry.flags & kEntryEffect, 0) << "pattern " << p << ", row " << row << ": an effect command";
                if (entry.flags & kEntryNoteInstrument) {
                    EXPECT_TRUE(entry.note >= 1 && entry.note <= kNoteKeyOff) << "pattern " << p << ", row " << row;
                    notes += entry.note != kNoteKeyOff;
                }
                volumeBytes += (entry.flags & kEntryVolume) != 0;
            }
            ASSERT_EQ(step, RowWalker::Step::kRowEnd) << "pattern " << p << " runs past the image";
        }
    }
    EXPECT_GT(notes, 500u);
    EXPECT_GT(volumeBytes, 100u);
}

TEST(BuiltinSong, ImagePassesValidation) {
    const auto& image = PristineImage();
    EXPECT_EQ(ValidateModule(image.data(), image.size()), "");
}

TEST(BuiltinSong, ImageIsTheSameWheneverItIsWritten) {
    const auto& image = PristineImage();
    // Compares three results: a song built and written in this process, the array linked into the
    // program, and the file the build left on disk. Any dependence of the synthesis or the writer
    // on the machine or the run would show as a difference.
    EXPECT_EQ(WriteModuleImage(MakeBuiltinSong()), image);
    std::ifstream file(test::BinaryDir() / "builtin.vuq", std::ios::binary);
    ASSERT_TRUE(file) << "the build writes builtin.vuq beside the programs";
    const std::vector<uint8_t> written{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    EXPECT_EQ(written, image);
    EXPECT_LT(image.size(), 32768u) << "the song should stay small";
}

// Every note of the pitched instruments, with the instrument that its channel
// plays (a note without one keeps the channel's last), sounds within a few
// cents of equal temperament once the mixer's truncated step is taken.
TEST(BuiltinSong, PitchedNotesAreInTune) {
    const SongDesc song = MakeBuiltinSong();
    const auto& image = PristineImage();
    // Only the header is filled in, with no module loaded, because the state serves here just as
    // the argument of ClampPeriod and PeriodToStep.
    auto state = std::make_unique<SongState>();
    std::memcpy(&state->header, image.data(), sizeof(ModuleHeader));
    // Indexed by the instrument number as patterns use it, from 1, hence the extra slot. Slot 0 is
    // never used for a period, because instrument 0 has a cycle length of 0 and its notes are
    // skipped.
    int16_t pitch[builtin::kInstrumentCount + 1] = {};
    for (uint8_t n = 1; n <= builtin::kInstrumentCount; ++n)
        pitch[n] = song.instruments[n - 1].samples[0].relativePitch;

    double worst = 0;
    size_t checked = 0;
    for (const PatternDesc& pattern : song.patterns) {
        // The remembered instruments start afresh in each pattern, so a note that comes before its
        // channel's first instrument number in that pattern is left unchecked.
        uint8_t instrument[4] = {};
        for (const auto& row : pattern.rows) {
            for (size_t c = 0; c < row.size(); ++c) {
                const CellDesc& cell = row[c];
                if (cell.instrument) instrument[c] = cell.instrument;
                const uint32_t cycle = BuiltinCycleValues(instrument[c]);
                if (cell.note == 0 || cell.note == kNoteKeyOff || cycle == 0) continue;
                // Example: the lead's A-4 is note 58, so 57 x 256 + 3088 = 17680 and the period is
                // 12288 - 17680 = -5392. The bass at A-1 and the pad at A-3 reach the same period,
                // as their relative pitches make up for their longer cycles.
                const int32_t period = int16_t(0x3000 - ((cell.note - 1) * 256 + pitch[instrument[c]]));
                // A period outside the header's limits would be clamped and sound at another
                // pitch, so the tuning below would be measured on the wrong note.
                ASSERT_EQ(ClampPeriod(*state, period), period) << "note " << int(cell.note);
                // The step is in 1/1024 of a sample value per frame at 44100 Hz. For the lead's
                // A-4 the step is 654, and 654 x 44100 / 1024 / 64 gives 440.08 Hz, about 0.3
                // cents sharp. Note 58 is the 440 Hz reference.
                const double hz = PeriodToStep(*state, period) * 44100.0 / 1024 / cycle;
                const double cents = 1200 * std::log2(hz / (440 * std::exp2((cell.note - 58) / 12.0)));
                // Steps are even numbers, so near 654 neighbouring steps lie about 5 cents apart,
                // and the spacing in cents doubles with each octave down. The limit has to leave
                // room for that rounding.
                EXPECT_LT(std::abs(cents), 10) << "instrument " << int(instrument[c]) << ", note " << int(cell.note);
                worst = std::max(worst, std::abs(cents));
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 300u);
    RecordProperty("worstCents", std::to_string(worst));
}

TEST(BuiltinSong, ScoreTokensReadAsCells) {
    struct Case {
        const char* token;
        CellDesc cell;
    };
    const Case cases[] = {
        {".", {}},
        {"^", {kNoteKeyOff, 0, 0}},
        {"C-4", {49, 3, 0}},
        {"C#4", {50, 3, 0}},
        {"A-4:2C", {58, 3, 0x2C}},
        {"~E-5", {65, 0, 0}},
        {"A-5:F1", {70, 0, 0xF1}},  // a glide keeps the playing instrument
        {":B2", {0, 0, 0xB2}},
        {"K", {49, builtin::kKick, 0}},
        {"S:30", {49, builtin::kSnare, 0x30}},
        {"H:C6", {49, builtin::kHat, 0xC6}},
    };
    for (const Case& c : cases) {
        // Instrument 3 is the part's own; the drum letters must override it, while glides, lone
        // volumes and ~ notes must leave the cell's instrument at 0.
        const auto cells = ParsePart(c.token, 3);
        ASSERT_EQ(cells.size(), 1u) << c.token;
        EXPECT_EQ(cells[0].note, c.cell.note) << c.token;
        EXPECT_EQ(cells[0].instrument, c.cell.instrument) << c.token;
        EXPECT_EQ(cells[0].volume, c.cell.volume) << c.token;
    }
    // In turn: a letter that names no note, a note one past the highest (C-8 would be 97), a
    // volume of one digit, a digit that is not hexadecimal, a zero volume byte, a volume on an
    // empty row, and an unknown letter.
    for (const char* bad : {"H-4", "C-8", "C-4:2", "C-4:2g", ":00", ".:30", "X"})
        EXPECT_THROW(ParsePart(bad, 3), std::invalid_argument) << bad;
    // Runs of spaces, also at either end, make no cells, while "." does count as a row.
    EXPECT_EQ(ParsePart("  C-4  .  ^ ", 1).size(), 3u);
}

// Two whole passes through the song, rendered through the pull path.
// Statistics are taken from the 32-bit sums, before any clamp.
class BuiltinSongRender : public ::testing::Test {
protected:
    // The constant is 44100 x 256 x 125, so a tick lasts 2.5 / 118 seconds. Here it comes to
    // 239186 units, about 934.3 frames.
    static constexpr uint32_t kTickUnits = 0x541D3400 / (118 * 50);  // 1/256 frame per tick
    static constexpr uint32_t kTicksPerBeat = 4 * 5;                 // a beat is 4 rows
    // The first pass has the 16-row introduction and eight patterns of 64 rows at 5 ticks a row:
    // 528 x 5 = 2640 ticks. The second lacks the introduction and has 2560.
    static constexpr uint32_t kFirstPassTicks = (16 + 8 * 64) * 5;
    static constexpr uint32_t kSecondPassTicks = 8 * 64 * 5;
    static constexpr uint32_t kBlocksPerBeat = 8;

    struct Result {
        int32_t peak = 0;
        double quietestBeatRms = 1e9;
        uint32_t quietestBeatAt = 0;  // frame where that window starts
        uint32_t ticks = 0;
        uint32_t soundingTicks[4] = {};
        uint16_t positionAfterFirstPass = 0;
        std::vector<std::pair<uint16_t, uint32_t>> rows;  // each position in turn, with the ticks it held
    };

    static void SetUpTestSuite() {
        result = new Result;
        image = new std::vector<uint8_t>(PristineImage());
        auto state = std::make_unique<SongState>();
        ASSERT_EQ(LoadModule(*state, image->data()), 1u);
        ASSERT_EQ(state->amplification, 64);
        StartSong(*state, 0);

        std::vector<MixFrame> buffer(1024);
        const uint64_t blockFrames = uint64_t(kTicksPerBeat) * kTickUnits / 256 / kBlocksPerBeat;
        std::vector<double> blockEnergy;
        double energy = 0;
        uint64_t inBlock = 0;
        auto renderTicks = [&](uint32_t tickCount, uint64_t& framesDone, uint64_t ticksBefore) {
            // render to just before the tick after the last one, one tick at a time
            for (uint32_t t = 0; t < tickCount; ++t) {
                const uint64_t end = (ticksBefore + t + 1) * uint64_t(kTickUnits) / 256;
                while (framesDone < end) {
                    const uint32_t n = uint32_t(std::min<uint64_t>(end - framesDone, buffer.size()));
                    RenderFrames(*state, n, buffer.data());
                    for (uint32_t f = 0; f < n; ++f) {
                        const MixFrame& m = buffer[f];
                        result->peak = std::max({result->peak, std::abs(m.left), std::abs(m.right)});
                        energy += (double(m.left) * m.left + double(m.right) * m.right) / 2;
                        if (++inBlock == blockFrames) {
                            blockEnergy.push_back(energy);
                            energy = 0;
                            inBlock = 0;
                        }
                    }
                    framesDone += n;
                }
                for (int c = 0; c < 4; ++c) {
                    const ChannelState& ch = state->channels[c];
                    result->soundingTicks[c] += ch.active && ch.mixVolume > 0;
                }
                ++result->ticks;
                const uint16_t position = SongPosition(*state);
                if (result->rows.empty() || result->rows.back().first != position) {
                    result->rows.push_back({position, 1});
                } else {
                    ++result->rows.back().second;
                }
            }
        };
        uint64_t frames = 0;
        renderTicks(kFirstPassTicks, frames, 0);
        result->positionAfterFirstPass = SongPosition(*state);
        renderTicks(kSecondPassTicks, frames, kFirstPassTicks);

        for (size_t b = 0; b + kBlocksPerBeat <= blockEnergy.size(); ++b) {
            double sum = 0;
            for (size_t k = 0; k < kBlocksPerBeat; ++k) sum += blockEnergy[b + k];
            const double rms = std::sqrt(sum / double(blockFrames * kBlocksPerBeat));
            if (rms < result->quietestBeatRms) {
                result->quietestBeatRms = rms;
                result->quietestBeatAt = uint32_t(b * blockFrames);
            }
        }
    }
    static void TearDownTestSuite() {
        delete result;
        delete image;
    }

    static Result* result;
    static std::vector<uint8_t>* image;
};

BuiltinSongRender::Result* BuiltinSongRender::result = nullptr;
std::vector<uint8_t>* BuiltinSongRender::image = nullptr;

TEST_F(BuiltinSongRender, NeverReachesTheClamp) {
    // The limit stays 267 below 32767, the largest 16-bit value.
    EXPECT_LT(result->peak, 32500);
    EXPECT_GT(result->peak, 8000) << "the song should not be timid either";
    RecordProperty("peak", result->peak);
}

TEST_F(BuiltinSongRender, NoBeatIsSilent) {
    EXPECT_GT(result->quietestBeatRms, 300.0) << "the quietest beat starts at frame " << result->quietestBeatAt;
    RecordProperty("quietestBeatRms", std::to_string(result->quietestBeatRms));
}

TEST_F(BuiltinSongRender, EveryChannelPlays) {
    const char* names[4] = {"bass", "pad", "lead", "drums"};
    // The two passes make 5200 ticks, so each channel must sound in more than 1300 of them.
    for (int c = 0; c < 4; ++c)
        EXPECT_GT(result->soundingTicks[c], result->ticks / 4) << names[c] << " sounds too seldom";
}

// What the console player promises of the linked song, from its order list,
// pattern lengths, restart order, speed and tempo together: the position
// runs from 0x0000 to 0x000F, then from 0x0100 to 0x013F and so on up to
// 0x083F, and then again from 0x0100; every row lasts five ticks of tempo 118.
TEST_F(BuiltinSongRender, PlaysThePositionsTheConsolePlayerPromises) {
    std::vector<std::pair<uint16_t, uint32_t>> want;
    for (uint32_t pass = 0; pass != 2; ++pass) {
        for (uint32_t order = pass; order != 9; ++order) {
            for (uint32_t row = 0; row != (order == 0 ? 16u : 64u); ++row) want.push_back({uint16_t(order << 8 | row), 5});
        }
    }
    ASSERT_EQ(result->rows.size(), want.size());
    for (size_t i = 0; i != want.size(); ++i) {
        ASSERT_EQ(result->rows[i], want[i]) << "position " << i << " in turn";
    }
}

TEST_F(BuiltinSongRender, FirstPassEndsAtTheRestartOrder) {
    // the last tick of the first pass has run; the next one reads order 1, row 0
    EXPECT_EQ(result->positionAfterFirstPass, 0x083F);
}

}  // namespace
}  // namespace vuq
