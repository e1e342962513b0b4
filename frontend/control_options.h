// The options that set the player's controls for an offline render: the
// output rate, channel volumes, tempo, pitch and stereo width.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/song_state.h"
#include "frontend/cli.h"

namespace vuq {

// The volume of a channel that --mute names.
constexpr uint32_t kMuted = 0xFFFFFFFF;

struct ControlOptions {
    PlayControls controls{};
    // Channel (from 1, as trackers count them) and volume (kMuted for
    // --mute), in the order given.
    std::vector<std::pair<uint32_t, uint32_t>> channelVolumes;
};

// Takes `argument` and its value if it is one of the control options of
// `allowed` (a list such as "--rate --mute"): sets *status to 0, or to the
// exit status of a refused value, which has been reported in one line.
// False for an argument that is none of them.
bool TakeControlOption(ArgumentReader& reader, std::string_view argument, std::string_view allowed,
                       ControlOptions& options, int* status);

// Puts the channel volumes into the controls for a song of channelCount
// channels; returns 0, or the exit status of a channel the song lacks, in
// one line.
int ApplyChannelVolumes(ControlOptions& options, uint32_t channelCount);

// The help lines of the options in `allowed`.
std::string ControlOptionsHelp(std::string_view allowed);

}  // namespace vuq
