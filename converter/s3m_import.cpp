/*
 * Turns the stored contents of an S3M file into the song description from which the image is
 * written, along with warnings and a summary of the source. MapS3m settles the order list, channel
 * count and panning first, then runs a Mapper over the patterns in play order. One ChannelMemory
 * per channel is carried from pattern to pattern, so that a parameter of 0 can take the value last
 * used. Instruments come after the patterns, because the mapped cells decide how many are needed.
 * Effects the player lacks are reported through ImportWarnings, which keeps the first text of each
 * kind.
 */
#include "converter/s3m_import.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include "module/byte_cursor.h"
#include "module/image_format.h"

namespace vuq {
namespace {

constexpr uint32_t kReferenceRate = 8363;  // Hz of C-4 at no offset
constexpr uint32_t kHighestRate = 65535;
// The relative pitches that an XM sample can have: notes -48 to 71.
constexpr int kLowestPitch = -48 * 256;
constexpr int kHighestPitch = 71 * 256 + 255;
constexpr uint8_t kStereoMix = 0x80;  // master volume bit: the song mixes in stereo
// Panning runs from 0 to 255, and 17 times a nibble spreads 0..15 over it: 3 gives 51, 12 gives
// 204.
constexpr uint8_t kLeftPan = 3 * 17, kRightPan = 12 * 17, kCentre = 128;
// Marks a pan table entry whose low nibble holds a position; without it the channel setting
// decides.
constexpr uint8_t kPanTableSet = 0x20;
constexpr uint16_t kFastSlides = 0x40;
constexpr uint16_t kFastSlidingVersion = 0x1300;

// Effect letters as stored, A = 1.
enum Letter : uint8_t {
    // Numbered from 1 without gaps, so LetterName can count up from 'A'; 0 stays free for "no
    // effect".
    A = 1, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
};

// The player's effect codes and volume-column bytes that the mapping writes.
enum Code : uint8_t {
    kArpeggio = 0x00, kPortaUp = 0x01, kPortaDown = 0x02, kTonePorta = 0x03, kVibrato = 0x04,
    kTonePortaSlide = 0x05, kVibratoSlide = 0x06, kTremolo = 0x07, kSetPanning = 0x08, kSampleOffset = 0x09,
    kVolumeSlide = 0x0A, kJump = 0x0B, kBreak = 0x0D, kSpeedTempo = 0x0F, kGlobalVolume = 0x10,
    kMultiRetrigger = 0x1B, kTremor = 0x1D, kExtraFinePorta = 0x21, kFinePortaUp = 0x25, kFinePortaDown = 0x26,
    kGlissando = 0x27, kVibratoWaveform = 0x28, kPatternLoop = 0x2A, kTremoloWaveform = 0x2B,
    kFineVolumeUp = 0x2E, kFineVolumeDown = 0x2F, kNoteCut = 0x30, kNoteDelay = 0x31, kPatternDelay = 0x32,
    kFunkRepeat = 0x33,
};
// The amount is added to the base: volume 64 becomes 0x10 + 64 = 0x50, a fine slide up by 4
// becomes 0x94.
constexpr uint8_t kColumnVolume = 0x10, kColumnFineDown = 0x80, kColumnFineUp = 0x90;

// Meant for 1..26 only; Effect formats other numbers itself.
char LetterName(uint8_t letter) { return char('A' + letter - 1); }

// Only settings 0..15 sound. Bit 7 silences a channel whatever the low bits say, so 0x83 is
// silent.
bool IsChannelSilent(uint8_t setting) { return setting == 255 || (setting & 0x80) || (setting & 0x7F) >= 16; }

// Commands that steer the whole song, kept from channels that do not sound.
bool IsSongWide(const S3mCell& cell) {
    // Among the S commands only the pattern loop (SBx) and the pattern delay (SEx) count as
    // song-wide.
    uint8_t x = cell.parameter >> 4;
    return cell.effect == A || cell.effect == B || cell.effect == C || cell.effect == T || cell.effect == V ||
           (cell.effect == S && (x == 0xB || x == 0xE));
}

// Letters that share the channel's one parameter memory, and the two that
// share the vibrato memory.
bool UsesSharedMemory(uint8_t letter) {
    // H and U are left out because Cell sends them to the vibrato memory; the other letters keep a
    // stored 0.
    switch (letter) {
        case D: case E: case F: case I: case J: case K: case L: case Q: case R: case S:
            return true;
        default:
            return false;
    }
}

// State that Cell updates row by row. 0 means nothing is remembered yet, and the rows must be
// visited in play order for later zeros to resolve correctly.
struct ChannelMemory {
    uint8_t shared = 0;
    uint8_t vibrato = 0;
    uint8_t instrument = 0;  // the last one on a row without tone portamento
};

// A volume slide's parameter: a fine slide (x F or F y, tick 0 only), or an
// ordinary one in which the down nibble wins.
struct Slide {
    enum { Up, Down, FineUp, FineDown } kind;
    uint8_t amount;
};
// Fine slides are tested first, since the down nibble would otherwise claim them. 0xF3 is fine
// down by 3, 0x4F fine up by 4 and 0xFF fine down by 15. With the other nibble 0 the slide is
// ordinary: 0x0F is down by 15, 0xF0 up by 15. 0x52 slides down by 2. A parameter of 0 comes back
// as Up by 0, so callers test for it themselves.
Slide VolumeSlide(uint8_t p) {
    uint8_t x = p >> 4, y = p & 0x0F;
    if (x == 0xF && y != 0) return {Slide::FineDown, y};
    if (y == 0xF && x != 0) return {Slide::FineUp, x};
    if (y != 0) return {Slide::Down, y};
    return {Slide::Up, x};
}

class Mapper {
public:
    // Only references are kept, so the file, the order index and the warnings must outlive the
    // Mapper.
    Mapper(const S3mFile& s3m, const std::vector<uint8_t>& orderIndex, ImportWarnings& warnings)
        : s3m_(s3m), orderIndex_(orderIndex), warnings_(warnings) {}

    // One pattern, as it plays when the memories stand as they are; they are
    // left as the pattern leaves them.
    PatternDesc Pattern(uint32_t index, int order, uint32_t channelCount, ChannelMemory* memory) {
        // The index must name a stored pattern, and `memory` needs an entry for each of the
        // channelCount channels.
        PatternDesc out;
        out.rows.resize(kS3mRows);
        const S3mPattern& pattern = s3m_.patterns[index];
        for (uint32_t r = 0; r < kS3mRows; ++r) {
            auto& row = out.rows[r];
            row.resize(channelCount);
            // Stored rows are 32 cells wide whatever channelCount is, so the stride is
            // kS3mChannels.
            const S3mCell* cells = &pattern.cells[size_t(r) * kS3mChannels];
            for (uint32_t c = 0; c < channelCount; ++c) {
                // Set before Cell runs, because Warn reads the location from here.
                place_ = {order, index, r, c};
                // A silent channel keeps its default cell, and its memory is not touched.
                if (!IsChannelSilent(s3m_.channelSettings[c])) row[c] = Cell(cells[c], memory[c]);
            }
            // Song-wide commands on channels that do not sound move to a free
            // effect column of the row.
            for (uint32_t c = 0; c < kS3mChannels; ++c) {
                if (!IsChannelSilent(s3m_.channelSettings[c]) || !IsSongWide(cells[c])) continue;
                place_ = {order, index, r, c};
                // The command is mapped alone, with a throwaway memory: the silent channel's note,
                // volume and instrument stay out of the song, and the carried memories do not
                // change.
                ChannelMemory scratch;
                S3mCell command;
                command.effect = cells[c].effect;
                command.parameter = cells[c].parameter;
                CellDesc mapped = Cell(command, scratch);
                // Effect code 0 is also the arpeggio, so the parameter has to be 0 too. J37 maps
                // to effect 0 with parameter 0x37, and its column counts as taken.
                auto free = std::find_if(row.begin(), row.end(),
                                         [](const CellDesc& cell) { return cell.effect == 0 && cell.parameter == 0; });
                if (free != row.end()) {
                    free->effect = mapped.effect;
                    free->parameter = mapped.parameter;
                } else {
                    Warn("song-wide", std::string("dropped ") + LetterName(command.effect) +
                                          " on a channel that does not sound: no effect column of the row is free");
                }
            }
        }
        return out;
    }

private:
    void Warn(const std::string& kind, const std::string& text) {
        warnings_.Add(kind, PlaceText(place_.order, place_.pattern, place_.row, place_.channel) + ": " + text);
    }
    void Dropped(uint8_t letter, const char* why) {
        std::string name(1, LetterName(letter));
        Warn(name, "dropped " + name + "xx (" + why + ")");
    }

    // Maps note, instrument and volume first and the effect last, since Effect and Special look at
    // what the cell already holds. An ignored SD0 cell returns before either memory or the
    // remembered instrument changes.
    CellDesc Cell(const S3mCell& in, ChannelMemory& memory) {
        CellDesc cell;
        // A note delay of 0 makes the tracker ignore the whole cell.
        if (in.effect == S && in.parameter == 0xD0) return cell;
        if (in.note == kS3mNoteCut) {
            cell.note = kNoteKeyOff;
        } else if (in.note != kS3mNoNote) {
            // Notes count from 1: 0x40 (octave 4, semitone 0) gives 1 + 0 + 48 = 49, and 0x7B
            // gives 1 + 11 + 84 = 96, the highest accepted. A semitone nibble of 12 or more, or a
            // higher octave, leaves the cell without a note.
            unsigned semitone = in.note & 0x0F, note = 1 + semitone + 12u * (in.note >> 4);
            if (semitone < 12 && note <= 96) cell.note = uint8_t(note);
        }
        // Numbers above 128 count as no instrument, which also limits how far MapS3m extends the
        // instrument list.
        cell.instrument = in.instrument <= 128 ? in.instrument : 0;
        if (in.volume <= 64) cell.volume = uint8_t(kColumnVolume + in.volume);

        uint8_t letter = in.effect, p = in.parameter;
        // The tracker does not change the sample during a tone portamento.
        if (letter == G) {
            // Writes the instrument already playing instead of the new one, and leaves the memory
            // alone, so a following row is not affected. With nothing remembered the stored number
            // stands.
            if (cell.instrument != 0 && memory.instrument != 0) cell.instrument = memory.instrument;
        } else if (cell.instrument != 0) {
            memory.instrument = cell.instrument;
        }
        if (letter == 0) return cell;
        // Letters with no memory here also bind to the vibrato memory, but the test below keeps
        // them from reading or writing it.
        uint8_t& remembered = UsesSharedMemory(letter) ? memory.shared : memory.vibrato;
        if (UsesSharedMemory(letter) || letter == H || letter == U) {
            // The memory is shared across letters: J00 after D04 on the same channel plays as J04.
            if (p == 0) p = remembered;
            remembered = p;
        }
        Effect(letter, p, in, cell);
        return cell;
    }

    void Set(CellDesc& cell, uint8_t code, uint8_t parameter) {
        cell.effect = code;
        cell.parameter = parameter;
    }

    // A volume slide joined to a vibrato or tone portamento (K, L): a fine
    // slide goes to the volume column, where the column is free.
    void JoinedSlide(uint8_t letter, uint8_t p, uint8_t joined, uint8_t code, const S3mCell& in, CellDesc& cell) {
        Slide slide = VolumeSlide(p);
        if (slide.kind == Slide::Up || slide.kind == Slide::Down) {
            // An upward amount returns to the high nibble: K30 gives amount 3 and is written as
            // 0x30.
            Set(cell, code, slide.kind == Slide::Up ? uint8_t(slide.amount << 4) : slide.amount);
            return;
        }
        // Above 64 means Cell wrote no volume, so the column is free.
        if (in.volume > 64) {
            cell.volume = uint8_t((slide.kind == Slide::FineUp ? kColumnFineUp : kColumnFineDown) + slide.amount);
            // The slide now sits in the volume column, so the vibrato or portamento goes out with
            // parameter 0, as for a K or L without a slide.
            Set(cell, joined, 0);
            return;
        }
        // Both columns are wanted by three things here; the stored volume keeps its column, and
        // the slide displaces the vibrato or portamento.
        Set(cell, slide.kind == Slide::FineUp ? kFineVolumeUp : kFineVolumeDown, slide.amount);
        std::string name(1, LetterName(letter));
        Warn(name + " fine", std::string(name) + " with a fine slide and a volume on one row plays the slide only");
    }

    // Receives the parameter with its memory already resolved. A case that returns without Set
    // leaves the effect column empty, and Pattern may then fill it with a song-wide command.
    void Effect(uint8_t letter, uint8_t p, const S3mCell& in, CellDesc& cell) {
        uint8_t x = p >> 4, y = p & 0x0F;
        switch (letter) {
            case A:
                // Speed and tempo share one code. A is capped at 0x1F and T passes only above
                // 0x20, so the two ranges cannot meet: A40 becomes speed 31.
                if (p != 0) Set(cell, kSpeedTempo, std::min<uint8_t>(p, 0x1F));
                return;
            case B:
                // Orders count here without the skipped "+++" entries.
                Set(cell, kJump, PlayedOrder(orderIndex_, p));
                return;
            case C: return Set(cell, kBreak, p);
            case D: {
                Slide slide = VolumeSlide(p);
                if (slide.kind == Slide::FineUp) return Set(cell, kFineVolumeUp, slide.amount);
                if (slide.kind == Slide::FineDown) return Set(cell, kFineVolumeDown, slide.amount);
                // A remaining 0 means the channel has no remembered slide, so nothing is written.
                if (p != 0) Set(cell, kVolumeSlide, slide.kind == Slide::Up ? uint8_t(slide.amount << 4) : slide.amount);
                return;
            }
            case E:
            case F: {
                // One body serves both directions. FF3 is a fine slide up by 3, FE3 an extra fine
                // one written as 0x13, and EE3 its downward twin, 0x23. FF0 and FE0 write nothing.
                bool up = letter == F;
                if (x == 0xF) {
                    if (y != 0) Set(cell, up ? kFinePortaUp : kFinePortaDown, y);
                } else if (x == 0xE) {
                    if (y != 0) Set(cell, kExtraFinePorta, uint8_t((up ? 0x10 : 0x20) | y));
                } else if (p != 0) {
                    Set(cell, up ? kPortaUp : kPortaDown, p);
                }
                return;
            }
            // G has no memory in ChannelMemory, so a 0 goes out as stored.
            case G: return Set(cell, kTonePorta, p);
            case H: return Set(cell, kVibrato, p);
            case I:
                if (p != 0) Set(cell, kTremor, p);
                return;
            case J:
                if (p != 0) Set(cell, kArpeggio, p);
                return;
            // After the memory lookup 0 means no slide is known, and plain vibrato is left; L does
            // the same with tone portamento.
            case K: return p != 0 ? JoinedSlide(K, p, kVibrato, kVibratoSlide, in, cell) : Set(cell, kVibrato, 0);
            case L: return p != 0 ? JoinedSlide(L, p, kTonePorta, kTonePortaSlide, in, cell) : Set(cell, kTonePorta, 0);
            case O: return Set(cell, kSampleOffset, p);
            case Q:
                if (p != 0) Set(cell, kMultiRetrigger, p);
                return;
            case R: return Set(cell, kTremolo, p);
            case S: return Special(x, y, cell);
            case T:
                // Tempos below 33 are ignored by the tracker.
                if (p > 0x20) Set(cell, kSpeedTempo, p);
                return;
            case U:
                Warn("U", "fine vibrato Uxy plays as vibrato with a quarter of the depth, rounded up");
                // Only the depth shrinks: U58 gives 0x52, and a depth of 1 stays 1 instead of
                // vanishing. The vibrato memory keeps the full value, so a later H00 uses depth 8.
                return Set(cell, kVibrato, uint8_t((x << 4) | ((y + 3) / 4)));
            case V:
                if (p <= 64) Set(cell, kGlobalVolume, p);
                return;
            case X:
                // Doubling maps 0..0x80 onto 0..255: 0x40 gives 128, while 0x80 would give 256 and
                // is capped.
                if (p <= 0x80) return Set(cell, kSetPanning, uint8_t(std::min(2 * p, 255)));
                return Dropped(X, "surround and values above 80: the player has no surround");
            case M: case N: return Dropped(letter, "channel volume: the player has no such command");
            case P: return Dropped(letter, "panning slide of other trackers");
            case W: return Dropped(letter, "global volume slide of other trackers");
            case Y: return Dropped(letter, "panbrello: the player has no such command");
            case Z: return Dropped(letter, "MIDI macros");
            default: {
                char kind[32];
                // The number is part of the kind, so each unknown effect gets its own warning.
                std::snprintf(kind, sizeof kind, "effect %u", unsigned(letter));
                Warn(kind, std::string("dropped ") + kind + ": no command of S3M songs");
                return;
            }
        }
    }

    void Special(uint8_t x, uint8_t y, CellDesc& cell) {
        auto dropped = [&](const char* what) {
            char kind[8];
            // The kind names the subcommand, so a dropped S2x does not hide the warning for a
            // dropped SAx.
            std::snprintf(kind, sizeof kind, "S%Xx", unsigned(x));
            Warn(kind, std::string("dropped ") + kind + " (" + what + ")");
        };
        switch (x) {
            case 0x1: return Set(cell, kGlissando, y);
            case 0x2: return dropped("set finetune: the player has no such command");
            case 0x3: return Set(cell, kVibratoWaveform, y);
            case 0x4: return Set(cell, kTremoloWaveform, y);
            // Spreads the nibble over the full range: 0 gives 0, 8 gives 136, 15 gives 255.
            case 0x8: return Set(cell, kSetPanning, uint8_t(17 * y));
            case 0xB: return Set(cell, kPatternLoop, y);
            case 0xC:
                // The tracker ignores a cut at tick 0.
                if (y != 0) Set(cell, kNoteCut, y);
                return;
            // Tests the mapped note and not the stored one, so a note that Cell rejected counts as
            // no note.
            case 0xD:
                // A delay without a note does nothing in the tracker.
                if (y != 0 && cell.note != 0 && cell.note != kNoteKeyOff) Set(cell, kNoteDelay, y);
                return;
            case 0xE: return Set(cell, kPatternDelay, y);
            case 0xF: return Set(cell, kFunkRepeat, y);
            case 0x0: return dropped("filter: the player has none");
            case 0xA: return dropped("stereo control or high sample offset");
            default: return dropped("not a command of S3M songs");
        }
    }

    const S3mFile& s3m_;
    const std::vector<uint8_t>& orderIndex_;
    ImportWarnings& warnings_;
    // The cell being mapped, named in a warning only when one is given.
    struct {
        // -1 for a pattern that no order plays; PlaceText then names the pattern.
        int order;
        uint32_t pattern, row, channel;
    } place_{};
};

// One past the highest channel that sounds and carries data, made even.
uint32_t ChannelCount(const S3mFile& s3m) {
    // Data on silent channels does not count. A highest used channel of 3 gives 4, and a song
    // without data gets 2.
    uint32_t count = 0;
    for (const S3mPattern& pattern : s3m.patterns)
        for (size_t i = 0; i < pattern.cells.size(); ++i)
            if (!pattern.cells[i].Empty() && !IsChannelSilent(s3m.channelSettings[i % kS3mChannels]))
                count = std::max<uint32_t>(count, uint32_t(i % kS3mChannels) + 1);
    return std::clamp<uint32_t>(count + (count & 1), 2, kS3mChannels);
}

uint8_t ChannelPanning(const S3mFile& s3m, uint32_t channel) {
    // The stereo bit comes first: without it neither the pan table nor the channel settings
    // matter.
    if (!(s3m.masterVolume & kStereoMix)) return kCentre;
    uint8_t entry = s3m.panTable[channel];
    // A file without a pan table has zeros here, so the bit is clear and the settings below apply.
    // An entry of 0x23 gives 17 * 3 = 51.
    if (entry & kPanTableSet) return uint8_t(17 * (entry & 0x0F));
    // Bit 7 only silences, so it is masked off before the side is chosen: 0..7 left, 8..15 right.
    uint8_t setting = s3m.channelSettings[channel] & 0x7F;
    return setting < 8 ? kLeftPan : setting < 16 ? kRightPan : kCentre;
}

InstrumentDesc MapInstrument(const S3mInstrument& in, size_t number, ImportWarnings& warnings) {
    if (in.type != kS3mSample) {
        if (in.type != kS3mEmpty)
            warnings.Add("adlib", "instrument " + std::to_string(number) +
                                      " is an AdLib instrument: its notes and those of the others are silent");
        return SilentInstrument();
    }
    if (in.values.empty()) return SilentInstrument();
    // Caught here because S3mRateToPitch would raise 0 to 1 Hz and the sample would sound.
    if (in.c2spd == 0) {
        warnings.Add("rate 0", "instrument " + std::to_string(number) +
                                   " plays at 0 Hz: it and any other such are silent, as in the tracker");
        return SilentInstrument();
    }
    SampleDesc sample;
    sample.values = in.values;
    sample.is16Bit = (in.flags & kS3m16Bit) != 0;
    // The loop end is held against the values read, not the stated length: a sample cut at 600
    // frames with a loop end of 1000 plays without its loop.
    if ((in.flags & kS3mLoop) && in.loopEnd > in.loopBegin + 1 && in.loopEnd <= sample.values.size()) {
        sample.loop = LoopKind::Forward;
        sample.loopStart = in.loopBegin;
        sample.loopEnd = in.loopEnd;
    }
    sample.defaultVolume = std::min<uint8_t>(in.volume, 64);
    sample.defaultPanning = kCentre;
    sample.relativePitch = S3mRateToPitch(in.c2spd);
    InstrumentDesc instrument;
    instrument.samples.push_back(std::move(sample));
    return instrument;
}

std::string TrackerName(uint16_t version) {
    char text[40];
    // The top nibble picks the tracker and the rest is the version, with the minor part printed in
    // hex digits: 0x1320 gives "Scream Tracker 3.20".
    unsigned major = (version >> 8) & 0x0F, minor = version & 0xFF;
    switch (version >> 12) {
        case 1: std::snprintf(text, sizeof text, "Scream Tracker %u.%02x", major, minor); break;
        case 3: std::snprintf(text, sizeof text, "Impulse Tracker %u.%02x", major, minor); break;
        default: std::snprintf(text, sizeof text, "tracker 0x%04X", unsigned(version)); break;
    }
    return text;
}

MappedSong MapS3m(const S3mFile& s3m) {
    MappedSong mapped;
    ImportWarnings warnings;
    SongDesc& song = mapped.song;
    std::vector<uint8_t> orderIndex;
    // Has to run before the Mapper is used, because it fills orderIndex, through which B finds its
    // target.
    song.orders = PlayedOrders(s3m.orders, orderIndex);
    song.restartOrder = 0;
    song.channelCount = ChannelCount(s3m);
    // Keeps speed and tempo in separate ranges, 1..31 here and 32 or more below.
    song.initialSpeed = uint8_t(std::clamp<uint8_t>(s3m.speed, 1, 31));
    song.initialTempo = uint8_t(std::max<uint8_t>(s3m.tempo, 32));
    SetAmigaSongFlags(song);
    for (uint32_t c = 0; c < kS3mChannels; ++c) song.initialPanning[c] = ChannelPanning(s3m, c);

    if (s3m.globalVolume < 64)
        warnings.Add("global volume", "the song starts at global volume " + std::to_string(s3m.globalVolume) +
                                          " of 64; the image starts at 64");
    if ((s3m.flags & kFastSlides) || s3m.trackerVersion == kFastSlidingVersion)
        warnings.Add("fast slides", "the song slides volumes on the first tick of a row too; the image slides "
                                    "them on the later ticks only");

    // Patterns as they first play along the order list, the memories carried
    // from one to the next; patterns no order plays start from empty ones.
    size_t patternCount = s3m.patterns.size();
    // An order may name a pattern the file does not have. With 10 stored patterns and an order 40
    // the list grows to 41, and the added ones stay empty.
    for (uint8_t order : song.orders) patternCount = std::max<size_t>(patternCount, order + 1u);
    song.patterns.resize(patternCount);
    for (PatternDesc& pattern : song.patterns) pattern.rows.resize(kS3mRows);
    std::vector<bool> done(s3m.patterns.size(), false);
    Mapper mapper(s3m, orderIndex, warnings);
    ChannelMemory memory[kS3mChannels];
    for (size_t o = 0; o < song.orders.size(); ++o) {
        uint8_t p = song.orders[o];
        if (p >= s3m.patterns.size()) continue;
        // A repeated pattern is mapped again for its effect on the memories, though only the first
        // result is kept. Skipping the call would hand the next pattern stale memories.
        PatternDesc pattern = mapper.Pattern(p, int(o), song.channelCount, memory);
        if (!done[p]) song.patterns[p] = std::move(pattern);
        done[p] = true;
    }
    for (size_t p = 0; p < s3m.patterns.size(); ++p) {
        if (done[p]) continue;
        // Fresh for each pattern, so unplayed ones do not influence each other.
        ChannelMemory fresh[kS3mChannels];
        song.patterns[p] = mapper.Pattern(uint32_t(p), -1, song.channelCount, fresh);
    }
    // The three indices below are -1 when nothing was cut or short.
    if (s3m.firstCutPattern >= 0)
        warnings.Add("cut patterns", "the file ends inside pattern " + std::to_string(s3m.firstCutPattern) +
                                         ": its missing rows and those of any later cut pattern are empty");
    if (s3m.firstShortPattern >= 0)
        warnings.Add("short patterns", "pattern " + std::to_string(s3m.firstShortPattern) + " ends before row " +
                                           std::to_string(s3m.firstShortRow) +
                                           ": that row and the rows after it are empty, and so in any later "
                                           "short pattern");
    if (s3m.firstCutSample >= 0)
        warnings.Add("cut samples", "the file ends inside the data of instrument " +
                                        std::to_string(s3m.firstCutSample + 1) + ": it plays what is there");

    // Cell instrument numbers count from 1, so the highest one used is also the count needed: 3
    // stored instruments and a cell naming 5 give two silent ones at the end.
    size_t instrumentCount = s3m.instruments.size();
    for (const PatternDesc& pattern : song.patterns)
        for (const auto& row : pattern.rows)
            for (const CellDesc& cell : row) instrumentCount = std::max<size_t>(instrumentCount, cell.instrument);
    for (size_t i = 0; i < instrumentCount; ++i)
        song.instruments.push_back(i < s3m.instruments.size() ? MapInstrument(s3m.instruments[i], i + 1, warnings)
                                                              : SilentInstrument());

    SongSource& source = mapped.source;
    source.format = "S3M";
    source.tag = TrackerName(s3m.trackerVersion);
    // Counts sounding channels even when they hold no data, so it can differ from
    // song.channelCount.
    for (uint8_t setting : s3m.channelSettings) source.channels += !IsChannelSilent(setting);
    source.orders = uint32_t(song.orders.size());
    source.patterns = uint32_t(s3m.patterns.size());
    for (const S3mInstrument& instrument : s3m.instruments)
        source.samples += instrument.type == kS3mSample && !instrument.values.empty();
    mapped.warnings = warnings.Take();
    return mapped;
}

}  // namespace

int16_t S3mRateToPitch(uint32_t c2spd) {
    // Limits the rate to 1..65535 Hz, which keeps the logarithm defined for 0.
    double rate = std::min(std::max(c2spd, 1u), kHighestRate);
    // An octave is 12 * 256 = 3072 steps: 16726 Hz gives 3072 and 8363 Hz gives 0. Rates under
    // about 523 Hz fall below -12288 and are clamped there.
    long pitch = std::lround(3072.0 * std::log2(rate / kReferenceRate));
    return int16_t(std::clamp<long>(pitch, kLowestPitch, kHighestPitch));
}

MappedSong MapS3mSong(std::span<const uint8_t> bytes) {
    // Reading happens inside the callable too, because ReadS3mFile throws FormatError on a bad
    // file.
    return MapRefusingFaults([&] { return MapS3m(ReadS3mFile(bytes)); });
}

}  // namespace vuq
