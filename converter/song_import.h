// Tracker songs of every format the converter reads (XM, MOD, S3M and IT), told
// apart by their content, mapped onto the player and written as a checked
// module image.
#pragma once

#include <cstdint>
#include <new>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "module/byte_cursor.h"
#include "module/image_writer.h"

namespace vuq {

enum class SongFormat { Unknown, Image, Xm, Mod, S3m, It };

// The format that the bytes are in, from their content alone.
SongFormat ProbeSongFormat(std::span<const uint8_t> bytes);

// What the source file holds, in the tracker's own counting.
struct SongSource {
    std::string format;  // "XM", "MOD", "S3M", "IT"
    std::string tag;     // the MOD tag ("M.K.", "" for 15 samples), the XM version, the tracker of an S3M or IT
    std::string mode;    // IT: "instrument mode" or "sample mode"
    uint32_t channels = 0;
    uint32_t orders = 0;
    uint32_t patterns = 0;
    uint32_t instruments = 0;  // IT in instrument mode
    uint32_t samples = 0;
};

// A song mapped onto the player's records, before the image is written.
struct MappedSong {
    SongDesc song;
    SongSource source;
    std::string error;  // what is wrong, when refused; song is then empty
    std::vector<std::string> warnings;
};

inline MappedSong RefusedSong(std::string error) {
    MappedSong refused;
    refused.error = std::move(error);
    return refused;
}

// Runs a format's reading and mapping, which report a damaged file by
// throwing, and turns the fault into a refused song; never throws.
template <typename ReadAndMap>
MappedSong MapRefusingFaults(ReadAndMap readAndMap) {
    try {
        return readAndMap();
    } catch (const FormatError& e) {
        return RefusedSong(e.what());
    } catch (const std::bad_alloc&) {
        return RefusedSong("out of memory");
    }
}

struct SongImport {
    std::vector<uint8_t> image;  // empty when the file was refused
    SongSource source;
    std::string error;
    std::vector<std::string> warnings;
};

// Maps an XM, MOD, S3M or IT song; never throws. With `trackerRules` the image
// asks to be played by the tracker's rules; without, by the written ones only.
// An IT song always plays by IT's rules, its only ones.
MappedSong MapSongFile(std::span<const uint8_t> bytes, bool trackerRules = true);

// Maps an XM, MOD, S3M or IT song and writes its image, which has passed the
// image checks; never throws.
SongImport ImportSong(std::span<const uint8_t> bytes, bool trackerRules = true);

// Writes and checks the image of a mapped song.
SongImport WriteCheckedImage(MappedSong mapped);

// What MOD and S3M songs set alike in the header: Amiga periods within the
// tracker's 1..31999, note triggers that keep the channel's panning,
// delta-coded samples and the tracker's rules.
void SetAmigaSongFlags(SongDesc& song);

// The order list of an S3M or IT song as it plays: without the "+++" (254)
// entries, up to the first "---" (255) after the first entry, never empty.
// `orderIndex` receives where each stored order lands in that list (a "+++"
// on the order after it), for jumps, which count stored orders.
constexpr uint8_t kOrderSkip = 254;
constexpr uint8_t kOrderEnd = 255;
std::vector<uint8_t> PlayedOrders(std::span<const uint8_t> stored, std::vector<uint8_t>& orderIndex);
// A jump's target in that list; one past the stored orders stays as it is.
inline uint8_t PlayedOrder(const std::vector<uint8_t>& orderIndex, uint8_t stored) {
    return stored < orderIndex.size() ? orderIndex[stored] : stored;
}

// An instrument whose one sample plays nothing, for the numbers a song uses
// without an instrument of its own: a note on them silences the channel.
InstrumentDesc SilentInstrument();

// The importers' warnings: one line per kind of loss, naming the first place
// where it happens ("order 3, row 12, channel 2: ...").
class ImportWarnings {
public:
    // True the first time `kind` is reported.
    bool Add(const std::string& kind, const std::string& text);
    std::vector<std::string> Take() { return std::move(list_); }

private:
    std::set<std::string> seen_;
    std::vector<std::string> list_;
};

// "order 3, row 12, channel 2" (counted from 0, as the trace counts them), or
// "pattern 7, row 12, channel 2" for a pattern that no order plays.
std::string PlaceText(int order, uint32_t pattern, uint32_t row, uint32_t channel);

}  // namespace vuq
