// The built-in song's header values and the reader of its score notation.
#include "songs/builtin/song_desc.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "module/image_format.h"

namespace vuq {
namespace {

constexpr uint8_t kDrumNote = 49;  // C-4: the drums are sampled for it

[[noreturn]] void Reject(std::string_view token, const char* why) {
    throw std::invalid_argument("score token \"" + std::string(token) + "\": " + why);
}

uint8_t HexDigit(std::string_view token, char c) {
    if (c >= '0' && c <= '9') return uint8_t(c - '0');
    if (c >= 'A' && c <= 'F') return uint8_t(c - 'A' + 10);
    Reject(token, "the volume byte takes two upper-case hexadecimal digits");
}

// "C-4" is note 49, "C#4" note 50; octaves 0 to 7.
uint8_t NoteNumber(std::string_view token, std::string_view name) {
    static constexpr int kSemitone[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    if (name.size() != 3 || name[0] < 'A' || name[0] > 'G' || (name[1] != '-' && name[1] != '#') ||
        name[2] < '0' || name[2] > '7')
        Reject(token, "a note is written like C-4 or C#4");
    const int note = (name[2] - '0') * 12 + kSemitone[name[0] - 'A'] + (name[1] == '#') + 1;
    if (note > 96) Reject(token, "the highest note is B-7");
    return uint8_t(note);
}

CellDesc ParseToken(std::string_view token, uint8_t instrument) {
    CellDesc cell;
    std::string_view body = token;
    if (const size_t colon = token.find(':'); colon != std::string_view::npos) {
        const std::string_view hex = token.substr(colon + 1);
        if (hex.size() != 2) Reject(token, "the volume byte takes two hexadecimal digits");
        cell.volume = uint8_t(HexDigit(token, hex[0]) << 4 | HexDigit(token, hex[1]));
        if (cell.volume == 0) Reject(token, "a volume byte of 00 is no command");
        body = token.substr(0, colon);
    }
    bool legato = cell.volume >= 0xF0;  // a tone portamento glides without a restart
    if (!body.empty() && body[0] == '~') {
        legato = true;
        body.remove_prefix(1);
    }
    if (body.empty()) {
        if (cell.volume == 0) Reject(token, "an empty token");
    } else if (body == ".") {
        if (cell.volume != 0) Reject(token, "write a volume-only cell as :XX");
    } else if (body == "^") {
        cell.note = kNoteKeyOff;
    } else if (body == "K" || body == "S" || body == "H") {
        cell.note = kDrumNote;
        cell.instrument = body == "K" ? builtin::kKick : body == "S" ? builtin::kSnare : builtin::kHat;
    } else {
        cell.note = NoteNumber(token, body);
        cell.instrument = legato ? 0 : instrument;
    }
    return cell;
}

}  // namespace

std::vector<CellDesc> ParsePart(std::string_view text, uint8_t instrument) {
    std::vector<CellDesc> cells;
    size_t at = 0;
    while (at < text.size()) {
        if (text[at] == ' ') {
            ++at;
            continue;
        }
        const size_t end = std::min(text.find(' ', at), text.size());
        cells.push_back(ParseToken(text.substr(at, end - at), instrument));
        at = end;
    }
    return cells;
}

SongDesc MakeBuiltinSong() {
    SongDesc song;
    // A one-bar intro (pattern 7), then the song proper, which repeats from
    // order 1 for as long as it plays.
    song.orders = {7, 0, 1, 0, 2, 3, 4, 5, 6};
    song.restartOrder = 1;
    song.channelCount = 4;
    song.initialSpeed = 5;
    song.initialTempo = 118;  // 5 ticks of 934.3 frames: a row is a 16th at 141.6 beats a minute
    song.linearPeriods = true;
    song.deltaCoded = true;
    song.minPeriod = -18432;
    song.maxPeriod = 24576;
    song.initialPanning.fill(128);
    song.patterns = MakeBuiltinPatterns();
    song.instruments = MakeBuiltinInstruments();
    return song;
}

}  // namespace vuq
