// IT import: an Impulse Tracker song onto the image's IT records, played by
// IT's rules. Cells keep IT's codes; the order list loses its "+++" entries
// (jumps renumbered) and ends at the first "---"; in sample mode each sample
// becomes an instrument that plays it on every key, and in instrument mode
// each instrument holds the samples its keyboard plays, their values stored
// once however many instruments play them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "converter/it_file.h"
#include "converter/song_import.h"

namespace vuq {

// The tracker that saved the file, from its version word (Cwt):
// "Impulse Tracker 2.14", "OpenMPT 1.23", ...
std::string ItTrackerName(uint16_t trackerVersion);

// Maps an IT file; never throws.
MappedSong MapItSong(std::span<const uint8_t> bytes);

}  // namespace vuq
