/*
 * Plays in the console: without a path the built-in image goes to the player as it stands, while a
 * named song is loaded first and refused before a console exists if that fails.
 */
#include "frontend/cli.h"
#include "frontend/commands.h"
#include "frontend/console.h"
#include "frontend/console_loop.h"
#include "songs/builtin/builtin_song.h"
#include "frontend/song_file.h"

namespace vuq {

int RunPlay(const char* path) {
    if (!path) {
        StdConsole console;
        RunConsolePlayer(console, BuiltinSong);
        return 0;
    }
    // The image lives here until the player has closed.
    SongFile song = LoadPlayableSong(path);
    if (!song.error.empty()) return Refuse(path, song.error);
    PrintWarnings(path, song.warnings);
    StdConsole console;
    RunConsolePlayer(console, song.image.data());
    return 0;
}

}  // namespace vuq
