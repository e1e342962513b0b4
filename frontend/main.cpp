// vuqplay: the console player, an offline renderer and tracer, a song
// describer and the XM converter, one command each.
#include <cstdio>
#include <string_view>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "frontend/cli.h"
#include "frontend/commands.h"

namespace {

constexpr const char* kUsage = "vuqplay [FILE] | vuqplay render|trace|info|convert ... | vuqplay --help";
constexpr const char* kHelp =
    "usage: vuqplay [FILE]\n"
    "       vuqplay render [--seconds S] [--start ORDER] [--amplification N] [-o OUT.wav] [FILE]\n"
    "       vuqplay trace [--ticks N] [--start ORDER] [FILE]\n"
    "       vuqplay info [FILE]\n"
    "       vuqplay convert IN OUT.vuq\n"
    "       vuqplay convert FILE OUT.c --symbol NAME\n"
    "\n"
    "Without a command, plays the song (the built-in one when no FILE is given)\n"
    "and shows its position, order and row in hexadecimal, until a key is pressed.\n"
    "FILE is a module image, or an XM, MOD, S3M or IT song; its content tells\n"
    "which.\n"
    "\n"
    "  render    render the song into a WAV file\n"
    "  trace     print the song's position and timing at every tick\n"
    "  info      describe the song's header, orders, patterns and instruments\n"
    "  convert   convert an XM, MOD, S3M or IT song into a module image, or a\n"
    "            song into C source\n"
    "\n"
    "Each command takes --help. Exit status: 0 done, 1 wrong usage, 2 a file that\n"
    "cannot be read, played or written.\n";

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // The same bytes as everywhere: a WAV file or a module image written to
    // standard output, and text lines ending in a bare newline.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    if (argc < 2) return vuq::RunPlay(nullptr);
    std::string_view first = argv[1];
    int restCount = argc - 2;
    char** rest = argv + 2;
    if (first == "--help" || first == "-h") {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (first == "--version") {
        std::printf("vuqplay %s\n", VUQ_VERSION);
        return 0;
    }
    if (first == "render") return vuq::RunRender(restCount, rest);
    if (first == "trace") return vuq::RunTrace(restCount, rest);
    if (first == "info") return vuq::RunInfo(restCount, rest);
    if (first == "convert") return vuq::RunConvert(restCount, rest);
    // A song whose name is a command's goes after "--".
    if (first == "--" && argc == 3) return vuq::RunPlay(argv[2]);
    if (first.size() > 1 && first[0] == '-')
        return vuq::UsageError("unknown option " + std::string(first), kUsage);
    if (argc > 2) return vuq::UsageError("one song at a time", kUsage);
    return vuq::RunPlay(argv[1]);
}
