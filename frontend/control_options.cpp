/*
 * Parses the playback options that commands share and stores them as settings for the player. A
 * command passes the names it accepts as one space-separated string, which governs both parsing
 * and help. Most values go straight into the controls, but mutes and channel volumes are queued in
 * options.channelVolumes. ApplyChannelVolumes must run after parsing, once the song's channel
 * count is known, to check and apply that queue.
 */
#include "frontend/control_options.h"

#include <string>

#include "engine/pitch.h"
#include "player/controls.h"

namespace vuq {

namespace {

struct ControlOption {
    const char* name;
    const char* help;
};

// Holds only names and help text, printed in this order; the parsing of each option is a branch in
// TakeControlOption, so a new option needs both.
constexpr ControlOption kControlOptions[] = {
    {"--rate", "  --rate HZ            output frames a second, 8000 to 192000 (default 44100)\n"},
    {"--mute", "  --mute 2,4           silence these channels (counted from 1); their commands\n"
               "                       still act\n"},
    {"--channel-volume", "  --channel-volume 3=32\n"
                         "                       a channel's volume, 0 to 64 (64 as written); may repeat\n"},
    {"--tempo", "  --tempo PERCENT      play at this share of the song's tempo, 25 to 400\n"
                "                       (default 100)\n"},
    {"--pitch", "  --pitch CENTS        shift the pitch, -2400 to 2400 cents (default 0)\n"},
    {"--stereo", "  --stereo PERCENT     stereo width, 0 (mono) to 200 (default 100, as the\n"
                 "                       song pans)\n"},
};

// Matches whole words only: a hit inside a longer name is skipped and the search resumes one
// character further on.
bool Allowed(std::string_view allowed, std::string_view name) {
    for (size_t at = allowed.find(name); at != std::string_view::npos; at = allowed.find(name, at + 1)) {
        const size_t end = at + name.size();
        if ((at == 0 || allowed[at - 1] == ' ') && (end == allowed.size() || allowed[end] == ' ')) return true;
    }
    return false;
}

// A channel from 1 to the most a song may have (64 with IT songs), as the
// command line counts them.
bool ParseChannel(std::string_view text, uint32_t& channel) {
    // A zero is already stored in channel when this returns false, so callers must not use channel
    // after a failure.
    return ParseUnsigned(text, kMaxPlayChannels, channel) && channel != 0;
}

const std::string kChannelRange = "from 1 to " + std::to_string(kMaxPlayChannels);

}  // namespace

// Returns true once the option is recognised, even when its value is bad, so the caller must also
// check status. On false, neither status nor the reader has been touched, and the caller can try
// the argument as something else.
bool TakeControlOption(ArgumentReader& reader, std::string_view argument, std::string_view allowed,
                       ControlOptions& options, int* status) {
    if (!Allowed(allowed, argument)) return false;
    *status = 0;
    PlayControls& controls = options.controls;
    std::string_view value;
    // Every option here takes a value, so it is consumed before the name is looked at.
    const bool given = reader.Value(value);
    if (argument == "--rate") {
        uint32_t rate = 0;
        if (!given || !ParseUnsigned(value, kMaxFrameRate, rate) || rate < kMinFrameRate)
            *status = RefuseValue("--rate takes a rate from 8000 to 192000 Hz");
        else
            controls.frameRate = rate;
    } else if (argument == "--mute") {
        bool good = given && !value.empty();
        // Collected apart from the options, so that a list with one bad entry queues nothing.
        std::vector<std::pair<uint32_t, uint32_t>> muted;
        while (good && !value.empty()) {
            const size_t comma = value.find(',');
            uint32_t channel = 0;
            // A comma in last place is refused here, because the rest would be empty and the loop
            // would end as if the list were good. For "2,4" the first pass takes 2 and leaves "4";
            // the second finds no comma and ends the list.
            good = ParseChannel(value.substr(0, comma), channel) && comma != value.size() - 1;
            muted.emplace_back(channel, kMuted);
            value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
        }
        if (!good)
            *status = RefuseValue("--mute takes channels " + kChannelRange + ", separated by commas (--mute 2,4)");
        else
            options.channelVolumes.insert(options.channelVolumes.end(), muted.begin(), muted.end());
    } else if (argument == "--channel-volume") {
        const size_t equals = given ? value.find('=') : std::string_view::npos;
        uint32_t channel = 0, volume = 0;
        if (equals == std::string_view::npos || !ParseChannel(value.substr(0, equals), channel) ||
            !ParseUnsigned(value.substr(equals + 1), kFullChannelVolume, volume))
            *status = RefuseValue("--channel-volume takes a channel " + kChannelRange +
                                  " and a volume from 0 to 64 (3=32)");
        else
            options.channelVolumes.emplace_back(channel, volume);
    } else if (argument == "--tempo") {
        uint32_t percent = 0;
        // Tempo factors are in tenths of a percent, so 25 becomes 250. The upper bound is checked
        // first, which keeps the multiplication from overflowing. What is stored is the difference
        // from kTempoUnity.
        if (!given || !ParseUnsigned(value, kMaxTempoFactor / 10, percent) || percent * 10 < kMinTempoFactor)
            *status = RefuseValue("--tempo takes a percent from 25 to 400");
        else
            controls.tempoChange = int16_t(int32_t(percent * 10) - kTempoUnity);
    } else if (argument == "--pitch") {
        int32_t cents = 0;
        if (!given || !ParseSigned(value, -kMaxPitchCents, kMaxPitchCents, cents)) {
            *status = RefuseValue("--pitch takes cents from -2400 to 2400");
        } else {
            // The cents and the ratio derived from them are set together and must stay in step.
            controls.pitchCents = int16_t(cents);
            controls.pitchRatio = PitchShiftRatio(cents);
        }
    } else if (argument == "--stereo") {
        // Stored as the distance from the normal width: 0 becomes -100, 100 becomes 0 and 200
        // becomes 100.
        uint32_t percent = 0;
        if (!given || !ParseUnsigned(value, kMaxStereoWidth, percent))
            *status = RefuseValue("--stereo takes a percent from 0 to 200");
        else
            controls.widthChange = int16_t(int32_t(percent) - 100);
    }
    return true;
}

// Entries are applied in command-line order, so the last one for a channel wins. A channel beyond
// the song's count stops the loop with a usage status, leaving earlier entries applied.
int ApplyChannelVolumes(ControlOptions& options, uint32_t channelCount) {
    for (const auto& [channel, volume] : options.channelVolumes) {
        if (channel > channelCount) {
            const std::string range = "1 to " + std::to_string(channelCount) + ", the song's channels";
            // The kMuted marker tells which option queued the entry, so the message can name it.
            return RefuseValue(volume == kMuted ? "--mute takes channels from " + range
                                                : "--channel-volume takes a channel from " + range);
        }
        // The player is given the amount taken off full volume, in a table counted from 0: with 64
        // as full, "3=16" sets channelCut[2] to 48, and a mute sets it to 64. ParseChannel has
        // refused channel 0, so the index cannot wrap.
        options.controls.channelCut[channel - 1] = uint8_t(kFullChannelVolume - (volume == kMuted ? 0 : volume));
    }
    return 0;
}

// The text follows the table's order, whatever the order of names in allowed.
std::string ControlOptionsHelp(std::string_view allowed) {
    std::string help;
    for (const ControlOption& option : kControlOptions) {
        if (Allowed(allowed, option.name)) help += option.help;
    }
    return help;
}

}  // namespace vuq
