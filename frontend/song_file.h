// Getting a song for the player: the built-in image, or a file read whole,
// told apart by its content (XM, MOD, S3M and IT songs are converted), and
// validated before anything plays it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "converter/song_import.h"

namespace vuq {

// Files larger than this are refused unread; the largest tracker songs are
// a small fraction of it.
constexpr uint64_t kMaxSongFileBytes = 128u << 20;

struct SongFile {
    std::vector<uint8_t> image;         // a validated ModuleImage; empty when refused
    std::string error;                  // the fault in words, when refused
    std::vector<std::string> warnings;  // what the conversion left out
    SongSource source;                  // the converted file; format empty for an image
};

// Reads a whole file, refusing one above `limit` bytes. On failure `error`
// says why and the bytes are empty.
struct FileBytes {
    std::vector<uint8_t> bytes;
    std::string error;
};
FileBytes ReadWholeFile(const std::string& path, uint64_t limit);

// An XM, MOD, S3M or IT song converted and validated; by default the image asks
// to be played by the tracker's rules.
SongFile ImportTrackerSong(const std::vector<uint8_t>& bytes, bool trackerRules = true);

// The song in the file at `path`: a module image, or a tracker song converted.
SongFile LoadSongFile(const std::string& path, bool trackerRules = true);

// A validated copy of the built-in song.
SongFile LoadBuiltinSong();

// The name that messages use for the song: the path, or "builtin".
inline std::string SongName(const char* path) { return path ? path : "builtin"; }

// LoadSongFile(path), or LoadBuiltinSong() when path is null.
SongFile LoadSong(const char* path);

// LoadSong(path) for a command that plays the song: a player built without
// IT songs refuses an IT song here, in one line, before anything is written.
SongFile LoadPlayableSong(const char* path);

}  // namespace vuq
