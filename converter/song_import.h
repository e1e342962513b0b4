// Tracker songs of every format the converter reads (XM, MOD and S3M), told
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

enum class SongFormat { Unknown, Image, Xm, Mod, S3m };

// The format that the bytes are in, from their content alone.
SongFormat ProbeSongFormat(std::span<const uint8_t> bytes);

// What the source file holds, in the tracker's own counting.
struct SongSource {
    std::string format;  // "XM", "MOD", "S3M"
    std::string tag;     // the MOD tag ("M.K.", "" for 15 samples), the XM or S3M version
    uint32_t channels = 0;
    uint32_t orders = 0;
    uint32_t patterns = 0;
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

// Maps an XM, MOD or S3M song; never throws. With `trackerRules` the image
// asks to be played by the tracker's rules; without, by the written ones only.
MappedSong MapSongFile(std::span<const uint8_t> bytes, bool trackerRules = true);

// Maps an XM, MOD or S3M song and writes its image, which has passed the
// image checks; never throws.
SongImport ImportSong(std::span<const uint8_t> bytes, bool trackerRules = true);

// Writes and checks the image of a mapped song.
SongImport WriteCheckedImage(MappedSong mapped);

// What MOD and S3M songs set alike in the header: Amiga periods within the
// tracker's 1..31999, note triggers that keep the channel's panning,
// delta-coded samples and the tracker's rules.
void SetAmigaSongFlags(SongDesc& song);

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
