#include "converter/it_import.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "module/image_format.h"

namespace vuq {
namespace {

constexpr uint32_t kHighestC5Speed = 9999999;
constexpr uint16_t kLastEnvelopeTick = 9999;
constexpr uint8_t kLastVibratoWave = 3;
constexpr uint8_t kItLastLetter = 26;  // effect Z
constexpr uint8_t kItJump = 2;         // effect B
constexpr uint8_t kItMacro = 26;       // effect Z
constexpr uint8_t kItSpecial = 19;     // effect S
constexpr uint8_t kPanUsed = 0x80;     // a sample's default pan: used; an instrument's: not used
// Volume-column bytes that IT reads; the others it ignores.
constexpr uint8_t kLastVolumeCommand = 124, kFirstPanning = 128, kLastVolumeByte = 212;
constexpr uint8_t kItEnvelopeBits = kItEnvelopeOn | kItEnvelopeLoop | kItEnvelopeSustainLoop | kItEnvelopeCarry;

uint8_t CellNote(uint8_t note) {
    if (note <= kItLastNote) return uint8_t(note + 1);
    if (note == kItNoteCut) return kItCellNoteCut;
    if (note == kItNoteOff) return kItCellNoteOff;
    return kItCellNoteFade;
}

uint8_t CellVolume(uint8_t volume) {
    const bool read = volume <= kLastVolumeCommand || (volume >= kFirstPanning && volume <= kLastVolumeByte);
    return read ? uint8_t(volume + 1) : 0;
}

bool HasValues(const ItSample& sample) { return sample.present && !sample.values.empty(); }

// One of a sample's two loops, kept where the values the file holds contain
// it (the reader has dropped those that the stated length does not).
void SetLoop(LoopKind& kind, uint32_t& start, uint32_t& end, bool on, bool pingPong, uint32_t begin, uint32_t stop,
             size_t length) {
    if (!on || stop > length || begin >= stop) return;
    kind = pingPong ? LoopKind::PingPong : LoopKind::Forward;
    start = begin;
    end = stop;
}

// The sample's header fields; its values only `withValues` (a sample whose
// values are stored already shares them).
SampleDesc MapSample(const ItSample& in, bool withValues) {
    SampleDesc out;
    out.is16Bit = (in.flags & kItSample16Bit) != 0;
    if (withValues) out.values = in.values;
    const size_t length = in.values.size();
    SetLoop(out.loop, out.loopStart, out.loopEnd, in.flags & kItSampleLoop, in.flags & kItSamplePingPong,
            in.loopBegin, in.loopEnd, length);
    SetLoop(out.it.sustainLoop, out.it.sustainStart, out.it.sustainEnd, in.flags & kItSampleSustainLoop,
            in.flags & kItSampleSustainPingPong, in.sustainBegin, in.sustainEnd, length);
    out.defaultVolume = std::min<uint8_t>(in.volume, 64);
    out.defaultPanning = std::min<uint8_t>(in.defaultPan & ~kPanUsed, 64);
    out.it.panningUsed = (in.defaultPan & kPanUsed) != 0;
    out.it.c5Speed = std::clamp<uint32_t>(in.c5Speed, 1, kHighestC5Speed);
    out.it.globalVolume = std::min<uint8_t>(in.globalVolume, 64);
    out.it.vibratoSpeed = std::min<uint8_t>(in.vibratoSpeed, 64);
    out.it.vibratoDepth = std::min<uint8_t>(in.vibratoDepth, 64);
    out.it.vibratoRate = std::min<uint8_t>(in.vibratoRate, 64);
    out.it.vibratoWaveform = in.vibratoWave <= kLastVibratoWave ? in.vibratoWave : 0;
    return out;
}

// The reader leaves node numbers inside the nodes and ticks that never fall;
// the image wants the first node at tick 0 and each later one after the one
// before it, up to tick 9999: a node on the tick of the one before moves one
// tick on, and nodes that would pass tick 9999 are left out.
ItEnvelopeDesc MapEnvelope(const ItEnvelope& in, uint8_t knownFlags) {
    ItEnvelopeDesc out;
    if (in.nodeCount == 0) return out;
    out.flags = in.flags & knownFlags;
    for (size_t n = 0; n < in.nodeCount; ++n) {
        const uint32_t tick = n == 0 ? 0 : std::max<uint32_t>(in.nodes[n].tick, out.nodes.back().tick + 1u);
        if (tick > kLastEnvelopeTick) break;
        out.nodes.push_back({in.nodes[n].value, uint16_t(tick)});
    }
    const uint8_t last = uint8_t(out.nodes.size() - 1);
    out.loopStart = std::min(in.loopStart, last);
    out.loopEnd = std::min(in.loopEnd, last);
    out.sustainStart = std::min(in.sustainStart, last);
    out.sustainEnd = std::min(in.sustainEnd, last);
    return out;
}

// The image's duplicate check action counts as its new note actions do.
uint8_t DuplicateAction(uint8_t action) {
    switch (action) {
        case kItDcaNoteOff: return kNnaNoteOff;
        case kItDcaFade: return kNnaNoteFade;
        default: return kNnaCut;
    }
}

// Sample mode: an instrument that plays the sample on every key as it
// stands, with no envelopes, no fade and the cut of an old note.
InstrumentDesc SampleModeInstrument(const ItSample& in) {
    InstrumentDesc out;
    // A note on an empty sample stops the channel's voice: it plays silence.
    SampleDesc sample = MapSample(in, true);
    if (!HasValues(in)) sample.values = {0, 0};
    out.samples.push_back(std::move(sample));
    out.it.keySample.fill(1);
    return out;
}

// Where the song's samples are stored: the song sample number of each IT
// sample's first copy, -1 before it has one.
struct StoredSamples {
    std::vector<int32_t> firstCopy;
    int32_t count = 0;  // samples of the song so far, over all instruments
};

// Instrument mode: the samples the keyboard plays, numbered in the order of
// the keys, the first copy of each holding the values and later ones (in
// this or a later instrument) sharing them. Keys on a sample without values
// are silent.
InstrumentDesc MapInstrument(const ItFileInstrument& in, const ItFile& it, StoredSamples& stored) {
    InstrumentDesc out;
    if (!in.present) return out;
    ItInstrumentDesc& desc = out.it;
    std::vector<uint8_t> local(it.samples.size() + 1, 0);
    for (size_t key = 0; key < kItKeys; ++key) {
        const uint8_t number = in.keySample[key];
        desc.keyNote[key] = in.keyNote[key];
        if (number == 0 || number > it.samples.size() || !HasValues(it.samples[number - 1u])) continue;
        if (local[number] == 0) {
            int32_t& first = stored.firstCopy[number - 1u];
            out.samples.push_back(MapSample(it.samples[number - 1u], first < 0));
            if (first < 0)
                first = stored.count;
            else
                out.samples.back().it.sharedData = first;
            ++stored.count;
            local[number] = uint8_t(out.samples.size());
        }
        desc.keySample[key] = local[number];
    }
    desc.fadeout = std::min<uint16_t>(in.fadeout, 1024);
    desc.newNoteAction = in.newNoteAction <= kItNnaFade ? in.newNoteAction : kNnaCut;
    desc.duplicateCheck = in.duplicateCheck <= kItDctInstrument ? in.duplicateCheck : kDuplicateOff;
    desc.duplicateAction = DuplicateAction(in.duplicateAction);
    desc.globalVolume = std::min<uint8_t>(in.globalVolume, 128);
    desc.defaultPanning = (in.defaultPan & kPanUsed) ? kItNoPanning : std::min<uint8_t>(in.defaultPan, 64);
    desc.randomVolume = std::min<uint8_t>(in.randomVolume, 100);
    desc.randomPanning = std::min<uint8_t>(in.randomPan, 64);
    desc.pitchPanSeparation = int8_t(std::clamp<int>(in.pitchPanSeparation, -32, 32));
    desc.pitchPanCenter = std::min<uint8_t>(in.pitchPanCentre, kItLastNote);
    desc.filterCutoff = in.filterCutoff;
    desc.filterResonance = in.filterResonance;
    desc.volumeEnvelope = MapEnvelope(in.volumeEnvelope, kItEnvelopeBits);
    desc.panningEnvelope = MapEnvelope(in.panningEnvelope, kItEnvelopeBits);
    desc.pitchEnvelope = MapEnvelope(in.pitchEnvelope, kItEnvelopeBits | kItEnvelopeFilter);
    return out;
}

// A channel's pan as the song record keeps it: 0..64 or surround, and the
// disabled bit.
uint8_t ChannelPanning(uint8_t stored) {
    const uint8_t pan = stored & ~kItChannelDisabled;
    return uint8_t((pan == kItSurround ? pan : std::min<uint8_t>(pan, 64)) | (stored & kItChannelDisabled));
}

// The header's initial panning (0..255) for tools that read only the header.
uint8_t HeaderPanning(uint8_t channelPanning) {
    const uint8_t pan = channelPanning & ~kItChannelDisabled;
    return pan == kItSurround ? 128 : uint8_t(std::min(4 * pan, 255));
}

// The filter messages of a macro's text: "F0 F0 00 v" sets the cutoff, "F0 F0
// 01 v" the resonance, v a hex byte or the letter z (Zxx's parameter), and
// the start, stop and reset messages FA, FC and FF reset every channel's
// cutoff and resonance. Hex pairs are bytes, letters stand for values,
// spaces do not count; what is not a filter message goes to MIDI devices and
// makes no sound.
struct MacroMessage {
    uint8_t kind;   // kItMacroCutoff, kItMacroResonance or kItMacroReset
    bool takesZ;    // the value is Zxx's parameter
    uint8_t value;  // else this one
};

std::vector<MacroMessage> FilterMessages(const std::string& text) {
    struct Token {
        bool byte;
        uint8_t value;  // the byte, or the letter
    };
    std::vector<Token> tokens;
    const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0 && !std::islower(c); };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ') continue;
        if (hex(c) && i + 1 < text.size() && hex(text[i + 1])) {
            tokens.push_back({true, uint8_t(std::stoi(text.substr(i, 2), nullptr, 16))});
            ++i;
        } else {
            tokens.push_back({false, uint8_t(c)});
        }
    }
    std::vector<MacroMessage> messages;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const auto is = [&](size_t k, uint8_t byte) { return tokens[k].byte && tokens[k].value == byte; };
        if (is(i, 0xFA) || is(i, 0xFC) || is(i, 0xFF)) {
            messages.push_back({kItMacroReset, false, 0});
            continue;
        }
        if (i + 3 >= tokens.size() || !is(i, 0xF0) || !is(i + 1, 0xF0) || !(is(i + 2, 0x00) || is(i + 2, 0x01)))
            continue;
        const Token& v = tokens[i + 3];
        if (!v.byte && v.value != 'z') continue;
        messages.push_back({tokens[i + 2].value == 0 ? kItMacroCutoff : kItMacroResonance, !v.byte,
                            std::min<uint8_t>(v.value, 127)});
        i += 3;
    }
    return messages;
}

// What the image keeps of the song's macros: the kind of each parameterised
// one (a single filter message taking z), and each fixed one as the cell
// that sets what its first filter message sets. `lost` names what a macro
// loses, for a warning where a cell runs it.
struct MappedMacros {
    struct Fixed {
        uint8_t effect = 0;  // kItCellSetCutoff, kItCellSetResonance, kItCellResetFilters, 0 for none
        uint8_t value = 0;
        bool takesZ = false;
        std::string lost;
    };
    std::array<uint8_t, kItMacros> kinds{};
    std::array<std::string, kItMacros> lost;
    std::array<Fixed, 128> fixed;
};

std::string HexText(uint32_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%X", unsigned(value));
    return text;
}

MappedMacros MapMacros(const ItMidiConfig& config) {
    MappedMacros mapped;
    for (uint32_t m = 0; m < kItMacros; ++m) {
        const std::vector<MacroMessage> messages = FilterMessages(config.parameterised[m]);
        if (messages.size() == 1 && (messages[0].takesZ || messages[0].kind == kItMacroReset)) {
            mapped.kinds[m] = messages[0].kind;
        } else if (!messages.empty()) {
            mapped.lost[m] = "macro SF" + HexText(m) + " \"" + config.parameterised[m] +
                             "\" is dropped: the image keeps one filter setting by Zxx's value";
        }
    }
    for (uint32_t m = 0; m < 128; ++m) {
        const std::vector<MacroMessage> messages = FilterMessages(config.fixed[m]);
        if (messages.empty()) continue;
        MappedMacros::Fixed& fixed = mapped.fixed[m];
        fixed.effect = messages[0].kind == kItMacroCutoff      ? kItCellSetCutoff
                       : messages[0].kind == kItMacroResonance ? kItCellSetResonance
                                                               : kItCellResetFilters;
        fixed.value = messages[0].value;
        fixed.takesZ = messages[0].takesZ;
        if (messages.size() > 1)
            fixed.lost = "macro Z" + HexText(0x80 + m) + " \"" + config.fixed[m] + "\" keeps only its first filter setting";
    }
    return mapped;
}

class CellMapper {
public:
    CellMapper(const std::vector<uint8_t>& orderIndex, uint32_t instrumentLimit, const MappedMacros& macros,
               ImportWarnings& warnings)
        : orderIndex_(orderIndex), instrumentLimit_(instrumentLimit), macros_(macros), warnings_(warnings) {}

    PatternDesc Pattern(const ItPattern& in, uint32_t number, int order, uint32_t channelCount) {
        PatternDesc out;
        const uint32_t rows = std::min(in.rows, kMaxRows);
        if (in.rows > kMaxRows)
            warnings_.Add("rows", PlaceText(order, number, kMaxRows, 0) + ": dropped rows " +
                                      std::to_string(kMaxRows) + " to " + std::to_string(in.rows - 1) +
                                      ": the image holds 256 rows a pattern");
        // The song's channel count covers every pattern's channels.
        out.rows.assign(rows, std::vector<CellDesc>(channelCount));
        for (uint32_t r = 0; r < rows; ++r) {
            for (uint32_t c = 0; c < std::min(in.channels, channelCount); ++c) {
                const ItCell cell = in.Cell(r, c);
                if (cell.Empty()) continue;
                place_ = {order, number, r, c};
                out.rows[r][c] = Cell(cell);
            }
        }
        return out;
    }

    uint32_t HighestInstrument() const { return highestInstrument_; }

private:
    void Warn(const std::string& kind, const std::string& text) {
        warnings_.Add(kind, PlaceText(place_.order, place_.pattern, place_.row, place_.channel) + ": " + text);
    }

    CellDesc Cell(const ItCell& in) {
        CellDesc out;
        if (in.fields & kItHasNote) out.note = CellNote(in.note);
        if (in.fields & kItHasInstrument) {
            if (in.instrument <= instrumentLimit_) {
                out.instrument = in.instrument;
                highestInstrument_ = std::max<uint32_t>(highestInstrument_, in.instrument);
            } else {
                Warn("instrument", "dropped instrument number " + std::to_string(in.instrument) +
                                       ": the image holds " + std::to_string(instrumentLimit_));
            }
        }
        if (in.fields & kItHasVolume) out.volume = CellVolume(in.volume);
        if (!(in.fields & kItHasEffect) || in.effect == 0) return out;
        if (in.effect > kItLastLetter) {
            const std::string code = std::to_string(in.effect);
            Warn("effect " + code, "dropped effect code " + code + " (" +
                                       (in.effect <= 31 ? "a later editor's command" : "no command of IT songs") + ")");
            return out;
        }
        // A fixed macro becomes the filter setting it makes, or nothing.
        if (in.effect == kItMacro && in.parameter >= 0x80) {
            const MappedMacros::Fixed& fixed = macros_.fixed[in.parameter - 0x80u];
            if (!fixed.lost.empty()) Warn("macros", fixed.lost);
            out.effect = fixed.effect;
            out.parameter = fixed.takesZ ? uint8_t(in.parameter & 0x7F) : fixed.value;
            return out;
        }
        if (in.effect == kItMacro && !macros_.lost[selected_[place_.channel % kItChannels]].empty())
            Warn("macros", macros_.lost[selected_[place_.channel % kItChannels]]);
        if (in.effect == kItSpecial && (in.parameter >> 4) == 0xF)
            selected_[place_.channel % kItChannels] = in.parameter & 0x0F;
        out.effect = uint8_t(kItFirstEffect + in.effect - 1);
        // Jumps count the stored orders, "+++" entries included.
        out.parameter = in.effect == kItJump ? PlayedOrder(orderIndex_, in.parameter) : in.parameter;
        return out;
    }

    const std::vector<uint8_t>& orderIndex_;
    const uint32_t instrumentLimit_;
    const MappedMacros& macros_;
    ImportWarnings& warnings_;
    uint32_t highestInstrument_ = 0;
    std::array<uint8_t, kItChannels> selected_{};  // SFx as the patterns are read in turn, for the warning alone
    struct {
        int order;
        uint32_t pattern, row, channel;
    } place_{};
};

MappedSong MapIt(const ItFile& it) {
    MappedSong mapped;
    ImportWarnings warnings;
    SongDesc& song = mapped.song;
    std::vector<uint8_t> orderIndex;
    song.orders = PlayedOrders(it.orders, orderIndex);
    song.restartOrder = 0;
    song.channelCount = std::clamp<uint32_t>(it.channelCount, 1, kItChannels);
    song.initialSpeed = it.speed == 0 ? 6 : it.speed;
    song.initialTempo = std::max<uint8_t>(it.tempo, 32);
    song.linearPeriods = (it.flags & kItLinearSlides) != 0;
    song.deltaCoded = true;

    ItSongDesc& record = song.it.emplace();
    const bool instrumentMode = it.InstrumentMode();
    record.itFlags = uint8_t((instrumentMode ? kItSongInstrumentMode : 0) |
                             ((it.flags & kItOldEffects) ? kItSongOldEffects : 0) |
                             ((it.flags & kItCompatibleGxx) ? kItSongCompatibleGxx : 0) |
                             ((it.flags & kItStereo) ? kItSongStereo : 0) |
                             ((it.flags & kItExtendedFilterRange) ? kItSongWideFilter : 0));
    record.globalVolume = std::min<uint8_t>(it.globalVolume, 128);
    record.mixVolume = std::min<uint8_t>(it.mixVolume, 128);
    record.separation = std::min<uint8_t>(it.separation, 128);
    // Only new note actions send voices to the background; instrument mode
    // keeps the description's pool, which the player's state block holds.
    if (!instrumentMode) record.voiceCount = 0;
    for (uint32_t c = 0; c < kItChannels; ++c) {
        record.channelVolume[c] = std::min<uint8_t>(it.channelVolume[c], 64);
        record.channelPanning[c] = ChannelPanning(it.channelPan[c]);
        if (c < kMaxChannels) song.initialPanning[c] = HeaderPanning(record.channelPanning[c]);
    }

    // Every pattern, and the empty ones of 64 rows that orders name beyond
    // the file's; a warning names the first order that plays a place.
    size_t patternCount = it.patterns.size();
    for (uint8_t order : song.orders) patternCount = std::max<size_t>(patternCount, order + 1u);
    std::vector<int> firstOrder(patternCount, -1);
    for (size_t o = song.orders.size(); o-- > 0;) firstOrder[song.orders[o]] = int(o);
    const MappedMacros macros = MapMacros(it.midiConfig);
    std::copy(macros.kinds.begin(), macros.kinds.end(), record.macroKinds.begin());
    CellMapper cells(orderIndex, kMaxInstruments, macros, warnings);
    song.patterns.resize(patternCount);
    for (size_t p = 0; p < patternCount; ++p) {
        const ItPattern& pattern = p < it.patterns.size() ? it.patterns[p] : ItPattern{};
        song.patterns[p] = cells.Pattern(pattern, uint32_t(p), firstOrder[p], song.channelCount);
    }

    // Instruments up to the highest number that the file has or a cell names.
    const size_t stated = instrumentMode ? it.instruments.size() : it.samples.size();
    if (stated > kMaxInstruments)
        warnings.Add("instruments", std::string(instrumentMode ? "instruments" : "samples") + " " +
                                        std::to_string(kMaxInstruments + 1) + " to " + std::to_string(stated) +
                                        ": dropped, the image holds " + std::to_string(kMaxInstruments) +
                                        " instruments");
    const size_t instrumentCount = std::max<size_t>(std::min<size_t>(stated, kMaxInstruments), cells.HighestInstrument());
    StoredSamples stored{std::vector<int32_t>(it.samples.size(), -1), 0};
    for (size_t i = 0; i < instrumentCount; ++i) {
        if (!instrumentMode)
            song.instruments.push_back(SampleModeInstrument(i < it.samples.size() ? it.samples[i] : ItSample{}));
        else
            song.instruments.push_back(MapInstrument(i < it.instruments.size() ? it.instruments[i] : ItFileInstrument{},
                                                     it, stored));
    }

    for (size_t s = 0; s < it.samples.size(); ++s) {
        if (HasValues(it.samples[s]) && (it.samples[s].flags & kItSampleStereo))
            warnings.Add("stereo", "sample " + std::to_string(s + 1) + " is stereo: its two channels are mixed into one");
    }
    for (const std::string& damage : it.damage) warnings.Add(damage, "damaged: " + damage + "; what is there plays");

    SongSource& source = mapped.source;
    source.format = "IT";
    source.tag = ItTrackerName(it.trackerVersion);
    source.mode = instrumentMode ? "instrument mode" : "sample mode";
    source.channels = it.channelCount;
    source.orders = uint32_t(song.orders.size());
    source.patterns = uint32_t(it.patterns.size());
    for (const ItFileInstrument& instrument : it.instruments) source.instruments += instrument.present;
    for (const ItSample& sample : it.samples) source.samples += HasValues(sample);
    mapped.warnings = warnings.Take();
    return mapped;
}

}  // namespace

std::string ItTrackerName(uint16_t version) {
    char text[48];
    const unsigned major = (version >> 8) & 0x0F, minor = version & 0xFF;
    if (version == 0x0217 || version == 0x0888)
        return "ModPlug Tracker";
    if (version >= 0x0100 && version <= 0x0215)
        std::snprintf(text, sizeof text, "Impulse Tracker %u.%02x", major, minor);
    else if ((version >> 12) == 0x1)
        std::snprintf(text, sizeof text, "Schism Tracker, version 0x%04X", unsigned(version));
    else if ((version >> 12) == 0x5)
        std::snprintf(text, sizeof text, "OpenMPT %u.%02X", major, minor);
    else
        std::snprintf(text, sizeof text, "tracker 0x%04X", unsigned(version));
    return text;
}

MappedSong MapItSong(std::span<const uint8_t> bytes) {
    return MapRefusingFaults([&] { return MapIt(ReadItFile(bytes)); });
}

}  // namespace vuq
