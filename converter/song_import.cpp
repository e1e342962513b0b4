/*
 * Recognises a song file by its contents, has the matching importer map it to a song description,
 * and turns that into a checked module image. ImportSong runs the whole path: MapSongFile probes
 * and maps, then WriteCheckedImage writes and validates. Failures travel as text in the `error`
 * field, and a mapping error skips the writing. The helpers for order lists, silent instruments
 * and warnings give the importers common rules.
 */
#include "converter/song_import.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "module/byte_cursor.h"
#include "converter/it_import.h"
#include "converter/mod_import.h"
#include "converter/s3m_import.h"
#include "converter/xm_file.h"
#include "converter/xm_import.h"
#include "module/image_format.h"
#include "module/validator.h"

namespace vuq {
namespace {

SongSource XmSource(std::span<const uint8_t> bytes) {
    SongSource source;
    source.format = "XM";
    // The summary is extra information, so a failure here leaves the fields unset and does not
    // fail the import.
    try {
        XmFile xm = ReadXmFile(bytes);
        char version[16];
        std::snprintf(version, sizeof version, "%x.%02x", xm.version >> 8, xm.version & 0xFF);
        source.tag = version;
        source.channels = xm.channelCount;
        source.orders = xm.songLength;
        source.patterns = uint32_t(xm.patterns.size());
        for (const XmInstrument& instrument : xm.instruments) source.samples += uint32_t(instrument.samples.size());
    } catch (const std::exception&) {
        // The mapping has read the same bytes without fault; nothing to add.
    }
    return source;
}

MappedSong MapXm(std::span<const uint8_t> bytes, bool trackerRules) {
    MappedSong mapped;
    XmSong xm = XmToSong(bytes, XmOptions{trackerRules});
    mapped.error = std::move(xm.error);
    // On an error the song, warnings and source stay at their defaults.
    if (!mapped.error.empty()) return mapped;
    mapped.song = std::move(xm.song);
    mapped.warnings = std::move(xm.warnings);
    mapped.source = XmSource(bytes);
    return mapped;
}

}  // namespace

// The first match wins, so the order of the tests decides when bytes fit more than one format. The
// size check must precede the four-byte read.
SongFormat ProbeSongFormat(std::span<const uint8_t> bytes) {
    if (bytes.size() >= 4 && ReadU32(bytes.data()) == kModuleMagic) return SongFormat::Image;
    if (IsXmFile(bytes)) return SongFormat::Xm;
    if (IsS3mFile(bytes)) return SongFormat::S3m;
    if (IsItFile(bytes)) return SongFormat::It;
    if (IsModFile(bytes)) return SongFormat::Mod;
    return SongFormat::Unknown;
}

MappedSong MapSongFile(std::span<const uint8_t> bytes, bool trackerRules) {
    MappedSong mapped;
    switch (ProbeSongFormat(bytes)) {
        case SongFormat::Xm:
            return MapXm(bytes, trackerRules);
        case SongFormat::Mod:
            return MapModSong(bytes, trackerRules);
        case SongFormat::S3m:
            mapped = MapS3mSong(bytes);
            // Has to follow the mapping, since SetAmigaSongFlags turns trackerRules on during it
            // and would overwrite the caller's choice.
            mapped.song.trackerRules = trackerRules;
            return mapped;
        case SongFormat::It:
            return MapItSong(bytes);
        case SongFormat::Image:
            return RefusedSong("already a module image");
        case SongFormat::Unknown:
            break;
    }
    return RefusedSong("neither a module image nor an XM, MOD, S3M or IT song");
}

void SetAmigaSongFlags(SongDesc& song) {
    // Ours are four times the tracker's periods.
    song.linearPeriods = false;
    song.minPeriod = 4 * 1;
    song.maxPeriod = 4 * 31999;
    song.keepPanning = true;
    song.deltaCoded = true;
    song.trackerRules = true;
}

// Drops skip markers and cuts the list at the end marker, while orderIndex gets the played
// position for each stored entry. Stored 0, 254, 3, 255 gives orders 0, 3 and index 0, 1, 1, 2: a
// jump to the skipped entry lands on the order after it.
std::vector<uint8_t> PlayedOrders(std::span<const uint8_t> stored, std::vector<uint8_t>& orderIndex) {
    std::vector<uint8_t> orders;
    for (uint8_t order : stored) {
        // Positions are held in a byte, so those past 255 are capped.
        orderIndex.push_back(uint8_t(std::min<size_t>(orders.size(), 255)));
        if (order != kOrderSkip) orders.push_back(order);
    }
    // The search starts at the second entry, so an end marker in first place stays as an order.
    auto end = std::find(orders.begin() + std::min<size_t>(orders.size(), 1), orders.end(), kOrderEnd);
    orders.erase(end, orders.end());
    // Reached when nothing but skip markers, or nothing at all, was stored; the result has at
    // least one order.
    if (orders.empty()) orders.push_back(0);
    return orders;
}

// Stands in wherever an instrument number must exist but has nothing to play: two zero frames at
// volume 0.
InstrumentDesc SilentInstrument() {
    InstrumentDesc instrument;
    SampleDesc silence;
    silence.values = {0, 0};
    silence.defaultVolume = 0;
    instrument.samples.push_back(std::move(silence));
    return instrument;
}

SongImport WriteCheckedImage(MappedSong mapped) {
    SongImport result;
    if (!mapped.error.empty()) {
        result.error = std::move(mapped.error);
        return result;
    }
    try {
        result.image = WriteModuleImage(mapped.song);
    } catch (const std::bad_alloc&) {
        result.error = "out of memory";
        return result;
    } catch (const std::exception& e) {
        result.error = std::string("the image could not be written: ") + e.what();
        return result;
    }
    // The player trusts its image, so nothing leaves here unchecked.
    std::string fault = result.image.empty() ? "the writer produced nothing"
                                             : ValidateModule(result.image.data(), result.image.size());
    if (!fault.empty()) {
        // Clearing the image keeps a result from carrying both an error and an image.
        result.image.clear();
        result.error = "the converted image fails its checks: " + fault;
        return result;
    }
    result.source = std::move(mapped.source);
    result.warnings = std::move(mapped.warnings);
    return result;
}

SongImport ImportSong(std::span<const uint8_t> bytes, bool trackerRules) {
    return WriteCheckedImage(MapSongFile(bytes, trackerRules));
}

bool ImportWarnings::Add(const std::string& kind, const std::string& text) {
    // Repeats are judged by kind alone: a second text of the same kind is dropped even if it names
    // another place, and the caller gets false.
    if (!seen_.insert(kind).second) return false;
    list_.push_back(text);
    return true;
}

std::string PlaceText(int order, uint32_t pattern, uint32_t row, uint32_t channel) {
    // The pattern number appears only when no order is given, that is, when `order` is negative.
    std::string where = order >= 0 ? "order " + std::to_string(order) : "pattern " + std::to_string(pattern);
    return where + ", row " + std::to_string(row) + ", channel " + std::to_string(channel);
}

}  // namespace vuq
