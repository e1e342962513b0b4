// XM import: turns an XM file into a ModuleImage through the image writer.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vuq {

// True when the bytes begin like an XM file.
bool IsXmFile(std::span<const uint8_t> bytes);

struct XmImport {
    std::vector<uint8_t> image;         // empty when the file was refused
    std::string error;                  // what is wrong, when refused
    std::vector<std::string> warnings;  // one per kind of dropped command
};

XmImport ConvertXm(std::span<const uint8_t> xm);

}  // namespace vuq
