// MOD import: ProTracker-style files of 1 to 99 channels and 15-sample
// Soundtracker files, loaded the way FastTracker 2 loads them and flagged to
// play by its rules, except for two things every Amiga listener knows: the
// channels' hard left-right-right-left panning, the PAL pitch and the volume
// that a sample number without a note sets.
#pragma once

#include <cstdint>
#include <span>

#include "converter/mod_file.h"
#include "converter/song_import.h"

namespace vuq {

// The note (1..96, C-0 = 1) that a period gives: the first note of the
// tracker's eight-octave table whose period is not above it; 0 for none.
// A Soundtracker knows only its three octaves, C-3 to B-5.
uint8_t ModPeriodToNote(uint16_t period, bool soundtracker);

// Maps a MOD file; never throws. With trackerRules the image plays at the
// PAL clock; without, at the tracker's pitch lowered to PAL's on every sample.
MappedSong MapModSong(std::span<const uint8_t> bytes, bool trackerRules = true);

}  // namespace vuq
