// XM import: turns an XM file into a ModuleImage through the image writer.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "module/image_writer.h"

namespace vuq {

// True when the bytes begin like an XM file.
bool IsXmFile(std::span<const uint8_t> bytes);

struct XmOptions {
    // Play as the tracker plays: the image asks for the tracker's rules. Off,
    // it follows the written rules only, for players that know no others.
    bool trackerRules = true;
};

struct XmImport {
    std::vector<uint8_t> image;         // empty when the file was refused
    std::string error;                  // what is wrong, when refused
    std::vector<std::string> warnings;  // one per kind of dropped command
};

// Reads and maps the whole file; never throws.
XmImport ConvertXm(std::span<const uint8_t> xm, const XmOptions& options = {});

// The mapped song that ConvertXm hands to the image writer, for tools and
// tests that look at the records rather than the image bytes.
struct XmSong {
    SongDesc song;
    std::string error;  // what is wrong, when refused; song is then empty
    std::vector<std::string> warnings;
};
XmSong XmToSong(std::span<const uint8_t> xm, const XmOptions& options = {});

}  // namespace vuq
