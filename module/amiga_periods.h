// The periods of the tracker's Amiga notes, which the MOD converter reads
// notes from and the engine plays notes at.
#pragma once

#include <cstdint>

namespace vuq {

// The tracker's Amiga periods of its lowest eight octaves, C-0 to B-7, in
// ProTracker's units (16 of ours): its middle C is 428.
inline constexpr uint16_t kTrackerAmigaPeriods[96] = {
    6848, 6464, 6096, 5760, 5424, 5120, 4832, 4560, 4304, 4064, 3840, 3624,
    3424, 3232, 3048, 2880, 2712, 2560, 2416, 2280, 2152, 2032, 1920, 1812,
    1712, 1616, 1524, 1440, 1356, 1280, 1208, 1140, 1076, 1016, 960,  906,
    856,  808,  762,  720,  678,  640,  604,  570,  538,  508,  480,  453,
    428,  404,  381,  360,  339,  320,  302,  285,  269,  254,  240,  226,
    214,  202,  190,  180,  170,  160,  151,  143,  135,  127,  120,  113,
    107,  101,  95,   90,   85,   80,   75,   71,   67,   63,   60,   56,
    53,   50,   47,   45,   42,   40,   37,   35,   33,   31,   30,   28,
};


}  // namespace vuq
