/*
 * Turns a song into text: the arguments are parsed into locals and a ControlOptions, the song is
 * loaded, and a walk then advances one SongState tick by tick while each tick's values go to
 * standard output. The audio rendered along the way lands in two scratch buffers that nothing here
 * reads. StartWalk has to succeed before the first WalkTick, and the channel fields are read from
 * the same state between one WalkTick and the next.
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frontend/cli.h"
#include "frontend/commands.h"
#include "frontend/control_options.h"
#include "frontend/song_file.h"
#include "player/controls.h"
#include "player/song_walk.h"
#include "module/image_format.h"

namespace vuq {
namespace {

constexpr const char* kTraceUsage = "vuqplay trace [--ticks N] [--start ORDER] [--rate HZ] [--channels] [FILE]";
constexpr const char* kTraceHelp =
    "Prints one line per tick of a song, played offline:\n"
    "\n"
    "  frame order row tick speed tempo sync\n"
    "\n"
    "as decimal integers, where frame is the tick's first output frame (at 44100 Hz\n"
    "unless --rate says otherwise)"
    " and the rest are the song's values once the tick has run.\n"
    "\n"
    "  FILE             a module image, or an XM, MOD, S3M or IT song (default: the built-in song)\n"
    "  --ticks N        print N ticks, the song repeating as it would when played;\n"
    "                   by default the song's first pass, at most 10 minutes\n"
    "  --start ORDER    start at this order, 0 to 255 (default 0)\n"
    "  --rate HZ        count frames of this output rate, 8000 to 192000\n"
    "  --channels       add each channel's state as the tick begins, one field per\n"
    "                   channel: note:instrument:sample:volume:panning:noteframe, as\n"
    "                   the player's channel states give them\n";

}  // namespace

// Arguments are handled strictly left to right and the first one that ends the command wins: "a b
// --help" reports the second song, while "--help a b" shows the help. Nothing is loaded until the
// whole line has been accepted.
int RunTrace(int count, char** arguments) {
    uint32_t ticks = 0;
    bool countTicks = false;
    uint32_t startOrder = 0;
    bool channels = false;
    ControlOptions options;
    int status = 0;
    const char* path = nullptr;

    ArgumentReader reader(count, arguments);
    std::string_view argument, value;
    while (reader.Next(argument)) {
        if (!reader.IsOption(argument)) {
            if (path) return UsageError("trace takes one song", kTraceUsage);
            // Kept as a bare pointer and later used as a C string, so the view must reach to the
            // end of a null-terminated argument.
            path = argument.data();
        } else if (IsHelp(argument)) {
            return ShowHelp(kTraceUsage, kTraceHelp);
        } else if (argument == "--ticks") {
            if (!reader.Value(value) || !ParseUnsigned(value, UINT32_MAX, ticks))
                return UsageError("--ticks takes a count", kTraceUsage);
            // Kept apart from the number so that a count of 0 prints no lines instead of meaning
            // "no count given".
            countTicks = true;
        } else if (argument == "--start") {
            if (!reader.Value(value) || !ParseUnsigned(value, kMaxOrders - 1, startOrder))
                return UsageError("--start takes an order from 0 to 255", kTraceUsage);
        } else if (argument == "--channels") {
            channels = true;
        } else if (TakeControlOption(reader, argument, "--rate", options, &status)) {
            // The option was recognised, but its value may still have been refused; a nonzero
            // status is then the exit code.
            if (status != 0) return status;
        } else {
            return UsageError("unknown option " + std::string(argument), kTraceUsage);
        }
    }
    std::string name = SongName(path);
    SongFile song = LoadPlayableSong(path);
    if (!song.error.empty()) return Refuse(name, song.error);
    PrintWarnings(name, song.warnings);

    auto state = std::make_unique<SongState>();
    SongWalk walk;
    const PlayControls& controls = options.controls;
    // WalkTick is later given neither the image nor the state, so both must outlive the loop.
    if (!StartWalk(walk, *state, song.image.data(), startOrder, 64, controls))
        return Refuse(name, "the player refused the image");
    SwitchMeter(*state, channels);
    std::vector<MixFrame> scratch(kMixBufferFrames);
    // Two values per frame, sized once for the longest tick these controls allow; a longest tick
    // of 1000 frames needs 2000 values.
    std::vector<int16_t> pcm(2 * size_t(MaxTickFrames(controls)));
    for (uint32_t done = 0; !countTicks || done < ticks; ++done) {
        TickStart tick = WalkTick(walk, scratch.data(), pcm.data());
        // Tested after the walk but before printing, so the tick that opens the second pass is
        // dropped. The limit applies to a tick's first frame: one starting just below it is still
        // printed whole.
        if (!countTicks && (tick.secondPass || tick.frame >= MaxFirstPassFrames(controls))) break;
        std::printf("%llu %u %u %u %u %u %u", static_cast<unsigned long long>(tick.frame), tick.order, tick.row,
                    unsigned(tick.tick), unsigned(tick.speed), tick.tempo, unsigned(tick.sync));
        // The states as the tick began; the walk has rendered its frames since.
        for (uint32_t c = 0; channels && c < PlayedChannels(*state); ++c) {
            const VuqChannelState channel = ChannelStateOf(*state, c);
            std::printf(" %u:%u:%u:%u:%u:%u", unsigned(channel.note), unsigned(channel.instrument),
                        unsigned(channel.sample), unsigned(channel.volume), unsigned(channel.panning),
                        unsigned(channel.noteFrame));
        }
        std::printf("\n");
    }
    // Output is buffered, so a full disk may show up only at this flush; ferror also catches a
    // write that failed earlier in the loop.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) return Refuse("standard output", std::strerror(errno));
    return 0;
}

}  // namespace vuq
