/*
 * Loads songs from a path or from the built-in array into a SongFile that holds either a validated
 * image or an error. A file is read whole under a size limit and its contents probed; a module
 * image goes straight to validation, anything else through the importer first. LoadPlayableSong
 * adds the check that this build can play the result. Callers must look at `error` before touching
 * the image, which is empty after a refusal.
 */
#include "frontend/song_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "converter/song_import.h"
#include "engine/song_state.h"
#include "songs/builtin/builtin_song.h"
#include "module/image_format.h"
#include "module/validator.h"

namespace vuq {
namespace {

#ifdef _WIN32
constexpr int kReadFlags = O_RDONLY | O_BINARY;  // bytes as they are, no newline translation
#else
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC;
#endif

// Both images read from files and imported ones pass through here. The image and warnings are
// moved in only after validation succeeds.
SongFile Validated(std::vector<uint8_t> image, std::vector<std::string> warnings) {
    SongFile song;
    song.error = ValidateModule(image.data(), image.size());
    if (song.error.empty()) {
        song.image = std::move(image);
        song.warnings = std::move(warnings);
    }
    return song;
}

SongFile Refused(std::string error) {
    SongFile song;
    song.error = std::move(error);
    return song;
}

}  // namespace

// A file of exactly `limit` bytes is accepted. On any error the bytes read so far are dropped.
FileBytes ReadWholeFile(const std::string& path, uint64_t limit) {
    FileBytes file;
    int fd;
    do {
        fd = open(path.c_str(), kReadFlags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        file.error = std::strerror(errno);
        return file;
    }
    // Read in steps rather than trusting a size from fstat, so that pipes and
    // files that change under us are handled alike; a plain file's size only
    // sets the first step, one byte larger, so that the read that finds the
    // end needs no more room.
    std::vector<uint8_t>& bytes = file.bytes;
    struct stat status {};
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0 &&
        uint64_t(status.st_size) <= limit) {
        bytes.resize(size_t(status.st_size) + 1);
    }
    size_t used = 0;
    for (;;) {
        // Grows by 64 KiB at first and then doubles: 0, 65536, 131072, 262144. A plain file of
        // 1000 bytes starts with 1001, so the read that returns 0 still has a byte of room.
        if (bytes.size() == used) bytes.resize(used + (used < 65536 ? 65536 : used));
        ssize_t got = read(fd, bytes.data() + used, bytes.size() - used);
        if (got < 0) {
            if (errno == EINTR) continue;
            file.error = std::strerror(errno);
            break;
        }
        if (got == 0) break;
        used += size_t(got);
        // Checked after each read, so an endless pipe is stopped soon after passing the limit.
        if (used > limit) {
            file.error = "larger than " + std::to_string(limit >> 20) + " MiB";
            break;
        }
    }
    close(fd);
    if (file.error.empty()) {
        bytes.resize(used);
        // Small slack is kept, as shrinking may copy the whole file.
        if (bytes.capacity() - used > 65536) bytes.shrink_to_fit();
    } else {
        bytes = {};
    }
    return file;
}

SongFile ImportTrackerSong(const std::vector<uint8_t>& bytes, bool trackerRules) {
    SongImport imported = ImportSong(bytes, trackerRules);
    if (!imported.error.empty()) return Refused(std::move(imported.error));
    if (imported.image.empty()) return Refused("the song could not be converted");
    SongFile song = Validated(std::move(imported.image), std::move(imported.warnings));
    // Set even if validation failed, so a source does not mean the song is usable.
    song.source = std::move(imported.source);
    return song;
}

SongFile LoadSongFile(const std::string& path, bool trackerRules) {
    FileBytes file = ReadWholeFile(path, kMaxSongFileBytes);
    if (!file.error.empty()) return Refused(std::move(file.error));
    // Decided by the contents, not by the file's extension.
    if (ProbeSongFormat(file.bytes) != SongFormat::Image) return ImportTrackerSong(file.bytes, trackerRules);
    return Validated(std::move(file.bytes), {});
}

SongFile LoadBuiltinSong() {
    return Validated(std::vector<uint8_t>(BuiltinSong, BuiltinSong + BuiltinSongSize), {});
}

SongFile LoadSong(const char* path) { return path ? LoadSongFile(path) : LoadBuiltinSong(); }

SongFile LoadPlayableSong(const char* path) {
    SongFile song = LoadSong(path);
    // The error test has to precede the header read, since a refused song's image is empty.
    if (!VUQ_IT && song.error.empty() &&
        (ReadU16(&song.image[offsetof(ModuleHeader, moduleFlags)]) & kFlagItRules) != 0)
        return Refused("an IT song, and this player is built without IT songs (VUQ_IT=OFF)");
    return song;
}

}  // namespace vuq
