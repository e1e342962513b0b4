/*
 * Holds header values against a table of inclusive ranges, row by row, then against the two rules
 * that tie one value to another: restart order to order count and minimum to maximum period. The
 * first failure ends the search and supplies the returned text, so the table's order decides which
 * of several faults is reported.
 */
#include "module/image_limits.h"

#include "module/image_format.h"

namespace vuq {
namespace {

struct Limit {
    const char* name;
    // A pointer to member lets one loop read a different field for each row.
    uint64_t HeaderValues::*value;
    uint64_t least;
    uint64_t most;
};

constexpr Limit kLimits[] = {
    {"order count", &HeaderValues::orderCount, 1, kMaxOrders},
    {"channel count", &HeaderValues::channelCount, 1, kMaxChannels},
    {"instrument count", &HeaderValues::instrumentCount, 0, kMaxInstruments},
    {"initial speed", &HeaderValues::initialSpeed, 1, UINT8_MAX},  // ticks per row
    {"initial tempo", &HeaderValues::initialTempo, 1, UINT8_MAX},  // beats per minute
};

std::string Number(uint64_t value) { return std::to_string(value); }

}  // namespace

std::string CheckHeaderValues(const HeaderValues& values) {
    for (const Limit& limit : kLimits) {
        const uint64_t value = values.*limit.value;
        if (value >= limit.least && value <= limit.most) continue;
        const std::string name = limit.name;
        // A byte's value can only fall short, and only to 0.
        if (limit.most == UINT8_MAX && value == 0) return name + " is 0";
        // With a lower bound of 0 an unsigned value can only be too large: 129 gives "instrument
        // count 129 is above 128".
        if (limit.least == 0) return name + " " + Number(value) + " is above " + Number(limit.most);
        return name + " " + Number(value) + " is outside " + Number(limit.least) + " to " + Number(limit.most);
    }
    if (values.restartOrder >= values.orderCount)
        return "restart order " + Number(values.restartOrder) + " is not below the order count " +
               Number(values.orderCount);
    if (values.minPeriod > values.maxPeriod)
        return "minimum period " + std::to_string(values.minPeriod) + " is above the maximum period " +
               std::to_string(values.maxPeriod);
    return {};
}

}  // namespace vuq
