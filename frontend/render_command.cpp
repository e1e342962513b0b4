/*
 * Turns the arguments of the render command into a WAV file. The options are parsed first, then
 * the song is loaded and its length in frames settled, because the header at the front of the
 * output carries that length and goes out before any sample. Ticks from the song walk then pass
 * through one buffer into an OutputFile, whose Commit ends a successful run. A fault on the way
 * stops the loop, skips Commit and is reported with the output's name.
 */
#include <array>
#include <bit>
#include <cstddef>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "frontend/cli.h"
#include "frontend/control_options.h"
#include "frontend/commands.h"
#include "frontend/output_file.h"
#include "frontend/song_file.h"
#include "player/song_walk.h"
#include "module/image_format.h"

namespace vuq {
namespace {

constexpr const char* kRenderUsage =
    "vuqplay render [--seconds S] [--start ORDER] [--amplification N] [CONTROLS] [-o OUT.wav] [FILE]";
constexpr const char* kRenderControls = "--rate --mute --channel-volume --tempo --pitch --stereo";
constexpr const char* kRenderHelp =
    "Renders a song offline into a 16-bit stereo WAV file, by default at 44100 Hz:\n"
    "the samples that the sound stream would carry.\n"
    "\n"
    "  FILE                 a module image, or an XM, MOD, S3M or IT song (default: the built-in song)\n"
    "  --seconds S          render S seconds (up to 3600), the song repeating as it\n"
    "                       would when played; by default the song's first pass, up\n"
    "                       to the point where it would start again, at most 10 minutes\n"
    "  --start ORDER        start at this order, 0 to 255 (default 0)\n"
    "  --amplification N    output level, 0 to 255; 64 is normal (default 64)\n"
    "  -o OUT.wav           where to write; - is standard output (default: FILE with\n"
    "                       .wav in place of its extension, or builtin.wav). A new\n"
    "                       or plain file appears whole or not at all and keeps its\n"
    "                       mode; a link leads to its file; a device, FIFO or\n"
    "                       socket is written directly\n";
// An hour of 4-byte frames fits the 32-bit sizes of the WAV header at rates up to 298261 Hz; at
// 44100 Hz it is 635040000 bytes.
constexpr double kMaxRenderSeconds = 3600;

constexpr size_t kWavHeaderBytes = 44;
constexpr uint32_t kBytesPerFrame = 4;

// The data size is cut to 32 bits, so the caller has to keep `frames` small enough. Ten seconds at
// 44100 Hz are 441000 frames, giving 1764000 data bytes and a RIFF size of 1764036.
std::array<uint8_t, kWavHeaderBytes> WavHeader(uint64_t frames, uint32_t frameRate) {
    uint32_t dataBytes = uint32_t(frames * kBytesPerFrame);
    std::array<uint8_t, kWavHeaderBytes> header{};
    std::memcpy(&header[0], "RIFF", 4);
    // The RIFF size leaves out the eight bytes of its own tag and size field: 44 - 8 = 36.
    WriteU32(&header[4], 36 + dataBytes);
    std::memcpy(&header[8], "WAVEfmt ", 8);
    WriteU32(&header[16], 16);
    WriteU16(&header[20], 1);  // linear PCM
    WriteU16(&header[22], 2);
    WriteU32(&header[24], frameRate);
    WriteU32(&header[28], frameRate * kBytesPerFrame);
    WriteU16(&header[32], kBytesPerFrame);
    WriteU16(&header[34], 16);
    std::memcpy(&header[36], "data", 4);
    WriteU32(&header[40], dataBytes);
    return header;
}

std::string DefaultOutput(const char* path) {
    if (!path) return "builtin.wav";
    return std::filesystem::path(path).replace_extension(".wav").string();
}

// Compares the files themselves, so a link or another spelling of the song's path is caught too. A
// failed comparison, as for an output that does not exist yet, counts as different.
bool SameFile(const std::string& a, const char* b) {
    std::error_code error;
    return b && std::filesystem::equivalent(a, b, error);
}

}  // namespace

int RunRender(int count, char** arguments) {
    // 0 stands for no --seconds given, and selects the measured first pass below.
    double seconds = 0;
    uint32_t startOrder = 0;
    uint32_t amplification = 64;
    std::string output;
    const char* path = nullptr;
    ControlOptions options;
    int status = 0;

    ArgumentReader reader(count, arguments);
    std::string_view argument, value;
    while (reader.Next(argument)) {
        if (!reader.IsOption(argument)) {
            if (path) return UsageError("render takes one song", kRenderUsage);
            // Kept as a C string, so the view has to end where its argument does.
            path = argument.data();
        } else if (IsHelp(argument)) {
            return ShowHelp(kRenderUsage, kRenderHelp + ControlOptionsHelp(kRenderControls));
        } else if (TakeControlOption(reader, argument, kRenderControls, options, &status)) {
            // A control option can be taken and still be faulty; a nonzero status then ends the
            // command.
            if (status != 0) return status;
        } else if (argument == "--seconds") {
            if (!reader.Value(value) || !ParseSeconds(value, kMaxRenderSeconds, seconds))
                return UsageError("--seconds takes a number above 0, at most 3600", kRenderUsage);
        } else if (argument == "--start") {
            if (!reader.Value(value) || !ParseUnsigned(value, kMaxOrders - 1, startOrder))
                return UsageError("--start takes an order from 0 to 255", kRenderUsage);
        } else if (argument == "--amplification") {
            if (!reader.Value(value) || !ParseUnsigned(value, 255, amplification))
                return UsageError("--amplification takes a level from 0 to 255", kRenderUsage);
        } else if (argument == "-o") {
            if (!reader.Value(value) || value.empty()) return UsageError("-o takes a file name", kRenderUsage);
            output = value;
        } else {
            return UsageError("unknown option " + std::string(argument), kRenderUsage);
        }
    }
    if (output.empty()) output = DefaultOutput(path);
    std::string name = SongName(path);
    // Has to come before Open and Commit, which would put the render in the song's place.
    if (SameFile(output, path)) return Refuse(output, "is the song itself; choose another output");

    SongFile song = LoadPlayableSong(path);
    if (!song.error.empty()) return Refuse(name, song.error);
    PrintWarnings(name, song.warnings);
    const uint32_t channelCount = ReadU32(&song.image[offsetof(ModuleHeader, channelCount)]);
    // Waits for the loaded song because it needs the channel count from its header.
    if (int refused = ApplyChannelVolumes(options, channelCount); refused != 0) return refused;
    const PlayControls& controls = options.controls;
    const uint32_t frameRate = controls.frameRate != 0 ? controls.frameRate : kFrameRate;

    // One state serves the measure and then the render, which loads it afresh.
    auto state = std::make_unique<SongState>();
    // Rounded to the nearest frame: 0.5 s at 44100 Hz is 22050. A tiny value such as 0.00001 s
    // rounds to 0 frames, and the output is then the header alone.
    uint64_t frames = seconds > 0 ? uint64_t(std::llround(seconds * frameRate))
                                  : MeasureFirstPass(*state, song.image.data(), startOrder, controls).frames;
    SongWalk walk;
    if (!StartWalk(walk, *state, song.image.data(), startOrder, uint8_t(amplification), controls))
        return Refuse(name, "the player refused the image");

    OutputFile file;
    // Opened and reserved before any tick is rendered, so that a bad path or a full disk shows up
    // early. One second at 44100 Hz reserves 44 + 176400 bytes.
    std::string error = file.Open(output);
    if (error.empty()) error = file.Reserve(kWavHeaderBytes + frames * kBytesPerFrame);
    // Ticks go one after the other into one large buffer, behind the header
    // at first, and whole blocks of it are written: every write starts at a
    // multiple of the block in the file, which lets the system keep the
    // file's pages in large pieces. What a tick leaves beyond the block
    // moves to the buffer's start. WAV's little-endian samples are the
    // renderer's own values on a little-endian host; elsewhere each tick's
    // are put in that order.
    // Neither buffer is cleared: the renderer writes before anything reads,
    // and pages that no tick reaches are never touched.
    constexpr size_t kBlockFrames = 65536;
    // The header takes up exactly 11 frames, which lets `filled` count header and samples in one
    // unit.
    static_assert(kWavHeaderBytes % kBytesPerFrame == 0);
    const auto scratch = std::make_unique_for_overwrite<MixFrame[]>(kMixBufferFrames);
    // Two values per frame. A tick starts with fewer than kBlockFrames frames in the buffer and is
    // rendered in full even where its end is cut off, hence the room for a longest tick behind the
    // block.
    const auto pcm = std::make_unique_for_overwrite<int16_t[]>(2 * (kBlockFrames + size_t(MaxTickFrames(controls))));
    auto* const bytes = reinterpret_cast<uint8_t*>(pcm.get());
    const auto header = WavHeader(frames, frameRate);
    std::memcpy(bytes, header.data(), header.size());
    size_t filled = kWavHeaderBytes / kBytesPerFrame;  // frames in pcm, the header counting as frames
    // Writes the first `count` frames, at most `filled`, and moves the rest to the front: with
    // 66000 filled, 65536 go out and 464 stay. A failed write is left in `error`, which ends the
    // loop below.
    const auto flush = [&](size_t count) {
        error = file.Write(bytes, count * kBytesPerFrame);
        std::memmove(bytes, bytes + count * kBytesPerFrame, (filled - count) * kBytesPerFrame);
        filled -= count;
    };
    for (uint64_t done = 0; error.empty() && done < frames;) {
        const TickStart tick = WalkTick(walk, scratch.get(), pcm.get() + 2 * filled);
        // The last tick is cut to the length promised in the header: with 100 frames to go, a tick
        // of 882 adds 100.
        const size_t take = size_t(std::min<uint64_t>(tick.frames, frames - done));
        if constexpr (std::endian::native != std::endian::little) {
            int16_t* values = pcm.get() + 2 * filled;
            for (size_t i = 0; i < 2 * take; ++i) WriteU16(reinterpret_cast<uint8_t*>(&values[i]), uint16_t(values[i]));
        }
        done += take;
        filled += take;
        // One flush is enough as long as a tick holds at most 65536 frames: 65535 + 65536 - 65536
        // leaves 65535, again less than a block.
        if (filled >= kBlockFrames) flush(kBlockFrames);
    }
    // Writes the last partial block, which includes the header if no full block was reached.
    if (error.empty() && filled != 0) flush(filled);
    if (error.empty()) error = file.Commit();
    if (!error.empty()) return Refuse(output == "-" ? "standard output" : output, error);
    return 0;
}

}  // namespace vuq
