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

struct XmImport {
    std::vector<uint8_t> image;         // empty when the file was refused
    std::string error;                  // what is wrong, when refused
    std::vector<std::string> warnings;  // one per kind of dropped command
};

// Reads and maps the whole file; never throws.
XmImport ConvertXm(std::span<const uint8_t> xm);

// The mapped song that ConvertXm hands to the image writer, for tools and
// tests that look at the records rather than the image bytes.
struct XmSong {
    SongDesc song;
    std::string error;  // what is wrong, when refused; song is then empty
    std::vector<std::string> warnings;
};
XmSong XmToSong(std::span<const uint8_t> xm);

}  // namespace vuq
