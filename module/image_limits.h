// The limits of an image's header, in one table: the writer holds a song's
// description to them and the validator an untrusted image.
#pragma once

#include <cstdint>
#include <string>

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
};

// The first value outside its limits, in words ("channel count 33 is outside
// 1 to 32"), or an empty string when all lie inside.
std::string CheckHeaderValues(const HeaderValues& values);

}  // namespace vuq
