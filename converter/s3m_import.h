// S3M import: played as Scream Tracker 3 plays it wherever the image can
// hold it (panning from the channel settings and the pan table, the shared
// parameter memory resolved in play order, exact sample rates, silent
// channels left out), and by FastTracker 2's conversion for the rest.
#pragma once

#include <cstdint>
#include <span>

#include "converter/s3m_file.h"
#include "converter/song_import.h"

namespace vuq {

// A sample's C-4 rate in Hz as a pitch offset in 1/256 semitone from 8363 Hz.
int16_t S3mRateToPitch(uint32_t c2spd);

// Maps an S3M file; never throws.
MappedSong MapS3mSong(std::span<const uint8_t> bytes);

}  // namespace vuq
