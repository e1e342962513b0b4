// The description of the built-in song, from which the build writes its
// ModuleImage. Shared by the generator and the tests, so that both see the
// same song.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "module/image_writer.h"

namespace vuq {

// Instrument numbers of the built-in song, as the patterns use them.
namespace builtin {
constexpr uint8_t kBass = 1;
constexpr uint8_t kPad = 2;
constexpr uint8_t kLead = 3;
constexpr uint8_t kKick = 4;
constexpr uint8_t kSnare = 5;
constexpr uint8_t kHat = 6;
constexpr uint8_t kInstrumentCount = 6;
}  // namespace builtin

// The whole song: header values, order list, patterns and instruments with
// their synthesised samples. Deterministic: integer synthesis throughout.
SongDesc MakeBuiltinSong();

// The six instruments and their samples.
std::vector<InstrumentDesc> MakeBuiltinInstruments();

// The eight patterns, read from the score.
std::vector<PatternDesc> MakeBuiltinPatterns();

// Sample values per cycle of the pitch that a note names, for the pitched
// instruments; 0 for the drums, which play at a fixed rate.
uint32_t BuiltinCycleValues(uint8_t instrument);

// One channel's part of a pattern in the score's notation, one token per row:
//   .        nothing
//   ^        key release
//   A-4 C#5  a note with the part's instrument; ~A-4 the note alone, so that
//            the instrument's envelopes and the volume carry on
//   K S H    kick, snare, hat (drum parts: the instrument comes with the letter)
//   :XX      (suffix, or alone) the volume byte in hexadecimal; a tone
//            portamento (F0..FF) leaves the instrument out, so the note glides
// Throws std::invalid_argument on a malformed token.
std::vector<CellDesc> ParsePart(std::string_view text, uint8_t instrument);

}  // namespace vuq
