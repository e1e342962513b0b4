// The limits of an image's values, in one place: the writer holds a song's
// description to them and the validator an untrusted image.
#pragma once

#include <cstdint>
#include <string>

#include "module/image_format.h"

namespace vuq {

// The header's values that have limits, as the writer or the validator
// finds them.
struct HeaderValues {
    uint64_t orderCount;
    uint64_t restartOrder;
    uint64_t channelCount;
    uint64_t instrumentCount;
    uint64_t initialSpeed;
    uint64_t initialTempo;
    int64_t minPeriod;
    int64_t maxPeriod;
    bool itRules;  // an IT image, which may have up to kItChannels channels
};

// The first value outside its limits, in words ("channel count 33 is outside
// 1 to 32"), or an empty string when all lie inside.
std::string CheckHeaderValues(const HeaderValues& values);

// The codes of one pattern cell: notes, volume bytes and effects of the
// image's kind (IT's codes when `itRules`). A note of 0 and an effect of 0
// are none.
std::string CheckCellValues(bool itRules, uint8_t note, uint8_t volume, uint8_t effect);

// Whether CheckCellValues would find nothing, without building its words:
// the writer and the validator ask this of every cell and word only a fault.
inline bool CellValuesFit(bool itRules, uint8_t note, uint8_t volume, uint8_t effect) {
    if (!itRules) return note <= kNoteKeyOff;
    return (effect == 0 || (effect >= kItFirstEffect && effect <= kItCellResetFilters)) && note <= kItCellNoteFade &&
           volume <= 213;
}

// The IT records, each on its own ("global volume 129 is above 128"). An
// instrument's keyboard is held to its own sample count; a sample's data
// are the caller's to place.
std::string CheckItSongValues(const ItSongRecord& song);
std::string CheckItInstrumentValues(const ItInstrumentRecord& instrument);
std::string CheckItSampleValues(const SampleRecord& sample, const ItSampleRecord& it);

}  // namespace vuq
