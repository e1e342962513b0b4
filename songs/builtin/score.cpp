// The built-in song's score: a tune in A minor at 141.6 beats a minute, a row
// to a 16th note, 16 rows to a bar. Channel 0 plays the bass, 1 the chord pad,
// 2 the lead and 3 the drums.
//
//   pattern 7  intro     one bar: hats, a pad swell and a snare run-up
//   pattern 0  groove    Am F C G, bass, pad and drums, the lead answering
//   pattern 1  theme     Am F C G, the lead's first tune
//   pattern 2  answer    Am F C G, the tune rises and glides
//   pattern 3  break     F C G Am, no beat: swelling bass, hats, a snare roll
//   pattern 4  build     Am F C G, four to the floor, rising lead arpeggios
//   pattern 5  chorus    Am F C G, the lead's high tune
//   pattern 6  turn      F G Am G, a last fill leads back to the groove
#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "songs/builtin/song_desc.h"

namespace vuq {
namespace {

struct Chord {
    const char* bass;      // R in a bass figure
    const char* bassHigh;  // O in a bass figure
    const char* pad;       // R in a pad figure
};

constexpr Chord kAm{"A-1", "A-2", "A-3"};
constexpr Chord kF{"F-1", "F-2", "F-3"};
constexpr Chord kC{"C-2", "C-3", "C-4"};
constexpr Chord kG{"G-1", "G-2", "G-3"};

const std::vector<Chord> kVerse = {kAm, kF, kC, kG};
const std::vector<Chord> kBreak = {kF, kC, kG, kAm};
const std::vector<Chord> kTurn = {kF, kG, kAm, kG};

// A one-bar figure played once per chord: R stands for the chord's root and
// O for the bass root an octave up, each with any volume suffix it carries.
std::string Follow(std::string_view figure, const std::vector<Chord>& chords, bool pad) {
    std::string line;
    for (const Chord& chord : chords) {
        size_t at = 0;
        while (at < figure.size()) {
            const size_t end = std::min(figure.find(' ', at), figure.size());
            std::string_view token = figure.substr(at, end - at);
            if (!token.empty() && (token[0] == 'R' || token[0] == 'O')) {
                line += token[0] == 'O' ? chord.bassHigh : pad ? chord.pad : chord.bass;
                token.remove_prefix(1);
            }
            line += token;
            line += ' ';
            at = end + 1;
        }
    }
    return line;
}

// Bass figures.
constexpr const char* kBassDrive = "R . ^ O ^ . . R . ^ R . ^ O ^ .";
constexpr const char* kBassEighths = "R . O . R . O . R . O . R . O .";
constexpr const char* kBassSwell = "R:20 :72 . . . . . . . . . . . . ^ .";  // from 16 up to full

// Pad figures: the chord held for most of the bar, then let go so that the
// change breathes.
constexpr const char* kPadHold = "R . . . . . . . . . . . . . ^ .";
constexpr const char* kPadOpen = "R:44 . . . . . . . . . . . . . ^ .";

// Drum bars.
constexpr const char* kBeat = "K . H . S . H K . . K . S . H H:20 ";
constexpr const char* kBeatPanned = "K . H:C6 . S . H:CA K . H:C6 K . S . H:CA H:20 ";
constexpr const char* kFill = "K . H . S . H K . . K . S S:30 S:40 S:50 ";
constexpr const char* kFillLong = "K . H . S . H K . . K K S S:38 S:44 S:50 ";
constexpr const char* kFillBig = "K . S . K S . S K . S S S:38 S:40 S:48 S:50 ";
constexpr const char* kFloor = "K . H . K . H . K . H . K . H H:20 ";
constexpr const char* kFloorRoll = "K . S . K . S . K S S S S:38 S:40 S:48 S:50 ";
constexpr const char* kSoftHats = "H:20 . H:2C . H:20 . H:2C . H:20 . H:2C . H:20 . H:2C . ";
constexpr const char* kKicksIn = "K:30 . H . K:38 . H . K:40 . H . K:48 . H . ";
constexpr const char* kSnareRoll =
    "S:18 S:1C S:20 S:24 S:28 S:2C S:30 S:34 S:38 S:3C S:40 S:44 S:48 S:4C S:50 S:50 ";

std::string Times(int count, std::string_view bar) {
    std::string line;
    for (int i = 0; i < count; ++i) line += bar;
    return line;
}

// One pattern: the bass and pad figures follow the section's chords, one
// bar per chord; the lead and drum parts are written out.
struct Section {
    const char* bassFigure;
    const char* padFigure;
    std::vector<Chord> chords;
    const char* lead;
    std::string drums;
};

PatternDesc Pattern(const Section& section) {
    const std::vector<CellDesc> channels[4] = {
        ParsePart(Follow(section.bassFigure, section.chords, false), builtin::kBass),
        ParsePart(Follow(section.padFigure, section.chords, true), builtin::kPad),
        ParsePart(section.lead, builtin::kLead),
        ParsePart(section.drums, 0),
    };
    const size_t rows = channels[0].size();
    for (const auto& channel : channels)
        if (channel.size() != rows) throw std::invalid_argument("score: the parts of a pattern differ in length");
    PatternDesc pattern;
    pattern.rows.resize(rows);
    for (size_t r = 0; r < rows; ++r)
        for (const auto& channel : channels) pattern.rows[r].push_back(channel[r]);
    return pattern;
}

const Section kGroove = {
    kBassDrive, kPadHold, kVerse,
    "^ . . . . . . . . . . . . . . . "
    ". . . . . . . . . . . . A-4:28 . C-5:2C E-5:30 "
    ". . ^ . . . . . . . . . . . . . "
    ". . . . . . . . . . . . G-4:28 . B-4:2C D-5:30 ",
    Times(3, kBeat) + kFill,
};

const Section kTheme = {
    kBassDrive, kPadHold, kVerse,
    "E-5 . . D-5 . . C-5 . D-5 . . . E-5 . ^ . "
    "C-5 . . A-4 . . C-5 . F-5:AF . . . :B2 . ^ . "
    "E-5 . . D-5 . . C-5 . G-5 . . . E-5 . ^ . "
    "D-5:AF . . . . . :B2 . B-4 . C-5 . D-5 . . ^ ",
    Times(3, kBeat) + kFillLong,
};

const Section kAnswer = {
    kBassDrive, kPadHold, kVerse,
    "E-5 . . G-5 . . A-5 . G-5 . E-5 . D-5 . E-5 . "
    "C-5:AF . . . :B2 . A-4 . C-5 . D-5 . C-5 . ^ . "
    "E-5 . . D-5 . . E-5 . G-5:AF . . . :B2 . . ^ "
    "G-5 . . . A-5:F1 . . . G-5:F1 . . . D-5 . ^ . ",
    Times(3, kBeatPanned) + kFillLong,
};

const Section kBreakdown = {
    kBassSwell, kPadOpen, kBreak,
    "A-4 . . . . . . . C-5:AF . . . :B2 . ^ . "
    "E-5:D1 . . . . . . . . . . . D-5 . C-5 . "
    "D-5:E1 . . . . . B-4 . . . D-5 . . . G-5 . "
    "E-5:AF . . . :B2 . . . . . . . :62 . . . ",
    Times(2, kSoftHats) + kKicksIn + kSnareRoll,
};

// The arpeggios keep the bar's first volume: the later notes come without
// the instrument.
const Section kBuild = {
    kBassEighths, kPadHold, kVerse,
    "A-4:20 ~C-5 ~E-5 ~A-5 ~E-5 ~C-5 ~A-4 ~C-5 ~E-5 ~A-5 ~E-5 ~C-5 ~A-4 ~C-5 ~E-5 ~C-5 "
    "F-4:28 ~A-4 ~C-5 ~F-5 ~C-5 ~A-4 ~F-4 ~A-4 ~C-5 ~F-5 ~C-5 ~A-4 ~F-4 ~A-4 ~C-5 ~A-4 "
    "C-5:30 ~E-5 ~G-5 ~C-6 ~G-5 ~E-5 ~C-5 ~E-5 ~G-5 ~C-6 ~G-5 ~E-5 ~C-5 ~E-5 ~G-5 ~E-5 "
    "G-4:38 ~B-4 ~D-5 ~G-5 ~D-5 ~B-4 ~G-4 ~B-4 ~D-5 ~G-5 ~D-5 ~B-4 ~D-5 ~G-5 ~B-5 ~D-6 ",
    Times(3, kFloor) + kFloorRoll,
};

const Section kChorus = {
    kBassDrive, kPadHold, kVerse,
    "E-5 . E-5 . A-5 . . G-5 . . E-5 . D-5 . E-5 . "
    "F-5:AF . . . . . :B2 . . . E-5 . D-5 . C-5 . "
    "E-5 . E-5 . G-5 . . E-5 . . C-5 . D-5 . E-5 . "
    "D-5:AF . . . . . :B2 . . . . . . . ^ . ",
    Times(3, kBeatPanned) + kFill,
};

const Section kTurnaround = {
    kBassDrive, kPadHold, kTurn,
    "F-5 . F-5 . A-5 . . G-5 . . F-5 . E-5 . F-5 . "
    "G-5:AF . . . . . :B2 . . . F-5 . E-5 . D-5 . "
    "E-5 . . . C-5 . . . A-4:AF . . . :B2 . . . "
    "B-4 . . . D-5 . . . G-5 . . . . . ^ . ",
    Times(3, kBeat) + kFillBig,
};

// One bar: the bass leads in, the pad swells from silence to its playing
// volume (40 at row 11), the snare runs up.
const Section kIntro = {
    ". . . . . . . . . . . . E-2 . G-2 ^", "R:10 :71 . . . . . . . . . :38 . . . .", {kAm},
    ". . . . . . . . . . . . . . . . ",
    "K . H . H . H . H . H H S:30 S:38 S:44 S:50 ",
};

}  // namespace

std::vector<PatternDesc> MakeBuiltinPatterns() {
    std::vector<PatternDesc> patterns;
    for (const Section* section : {&kGroove, &kTheme, &kAnswer, &kBreakdown, &kBuild, &kChorus, &kTurnaround, &kIntro})
        patterns.push_back(Pattern(*section));
    return patterns;
}

}  // namespace vuq
