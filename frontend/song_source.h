// A song as C source: the module image as a writable, 16-byte aligned byte
// array that a program links in, declared in a header beside it.
//
// The source takes one of two forms, chosen when it compiles. GCC and Clang
// on ELF and Windows targets have the assembler read the image file (written
// beside the source) with .incbin, which compiles a song of megabytes in a
// moment; every other compiler, and any build that defines VUQ_SONG_ARRAY,
// takes the portable form, a C array initialiser, which is slow for large
// songs. The source is valid C and C++ alike.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vuq {

// True for a C identifier of at most 200 characters that does not begin with
// an underscore (those names belong to the compiler).
bool IsSongSymbol(std::string_view symbol);

// True for a file name that the source's #include can hold as it is:
// printable ASCII without quotes, backslashes or stars.
bool IsIncludableName(std::string_view name);

// The paths written for a C output: the header and the image file take the
// source's name with ".h" and ".bin" in place of its extension.
struct SongSourcePaths {
    std::string source, header, image;
};
SongSourcePaths SongSourcePathsFor(const std::string& source);

// The header declaring `symbol` and `symbol`_size.
std::string SongHeaderText(std::string_view symbol, std::string_view headerName, std::string_view songName);

// The source defining them. imagePath is the image file as the assembler is
// to find it (an absolute path), headerName the header as the source includes it.
std::string SongSourceText(std::string_view symbol, const std::vector<uint8_t>& image, std::string_view imagePath,
                           std::string_view headerName, std::string_view songName);

}  // namespace vuq
