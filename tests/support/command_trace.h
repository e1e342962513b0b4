// Command tests: a song made with the image writer, played through the tick
// engine tick by tick without the mixer (support/tick_player.h), and one
// value read after each tick.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "engine/song_state.h"
#include "module/image_writer.h"

namespace vuq::test {

using Probe = int64_t (*)(const SongState&);

inline constexpr Probe kTickPeriod = [](const SongState& s) -> int64_t { return s.channels[0].tickPeriod; };
inline constexpr Probe kTickVolume = [](const SongState& s) -> int64_t { return s.channels[0].tickVolume; };
inline constexpr Probe kVolume = [](const SongState& s) -> int64_t { return s.channels[0].volume; };
inline constexpr Probe kTickPanning = [](const SongState& s) -> int64_t { return s.channels[0].tickPanning; };
inline constexpr Probe kGlobalVolume = [](const SongState& s) -> int64_t { return s.globalVolume; };
inline constexpr Probe kRestart = [](const SongState& s) -> int64_t { return s.channels[0].startOffset == 0; };
inline constexpr Probe kSpeed = [](const SongState& s) -> int64_t { return s.speed; };
inline constexpr Probe kTempo = [](const SongState& s) -> int64_t { return s.tempo; };
// order x 0x100 + row, as the position is shown.
inline constexpr Probe kPosition = [](const SongState& s) -> int64_t { return s.order * 0x100 + s.row; };

struct TraceCase {
    std::string name;
    SongDesc song;
    Probe probe;
    std::vector<int64_t> expected;  // one value per tick, from the row tick of firstRow
    uint32_t firstRow = 1;
};

inline void PrintTo(const TraceCase& c, std::ostream* os) { *os << c.name; }
inline std::string CaseName(const testing::TestParamInfo<TraceCase>& info) { return info.param.name; }

// The probe's value after each of `ticks` ticks from the row tick that reads
// `firstRow` of order 0; empty when the song never gets there.
std::vector<int64_t> TraceValues(const SongDesc& song, Probe probe, uint32_t firstRow, size_t ticks);

}  // namespace vuq::test
