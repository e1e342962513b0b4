/*
 * Turns a tracker song into a module image on disk, or a song or image into three files of C
 * source. RunConvert goes through the arguments before it touches a file. With --symbol it checks
 * the three derived paths, loads through LoadSongFile and hands over to WriteSongSource. Without
 * it, it reads, probes and imports the bytes itself, so that it can turn away an input that is an
 * image already. On both paths the warnings come out after a successful load and before any output
 * is written.
 */
#include <cstdio>
#include <filesystem>
#include <string>

#include "converter/song_import.h"
#include "frontend/cli.h"
#include "frontend/commands.h"
#include "frontend/output_file.h"
#include "frontend/song_file.h"
#include "frontend/song_source.h"

namespace vuq {
namespace {

constexpr const char* kConvertUsage =
    "vuqplay convert [--plain] IN OUT.vuq\n"
    "       vuqplay convert [--plain] FILE OUT.c --symbol NAME";
constexpr const char* kConvertHelp =
    "Converts an XM, MOD, S3M or IT song (told apart by its content) into a\n"
    "module image that vuqplay and the player library play. The image asks to be\n"
    "played by the tracker's own rules, so that it sounds as in the tracker.\n"
    "What the image cannot hold is left out, with one warning per kind on\n"
    "standard error, naming the first place it happens. The image is checked\n"
    "before it is written.\n"
    "A new or regular OUT.vuq appears whole or not at all and keeps its mode; a\n"
    "link leads to its file; a device, FIFO or socket is written directly; - is\n"
    "standard output.\n"
    "\n"
    "With --symbol, FILE (a song or a module image) becomes C source that links\n"
    "the image into a program: OUT.c defines the writable, 16-byte aligned array\n"
    "NAME and its size NAME_size, OUT.h declares them, and OUT.bin holds the image\n"
    "for the assembler, which GCC and Clang on ELF and Windows targets use to build\n"
    "large songs quickly (define VUQ_SONG_ARRAY for the portable C array instead).\n"
    "The three files appear whole or not at all.\n"
    "\n"
    "  --symbol NAME   a C identifier, not starting with an underscore\n"
    "  --plain         write an image for the written rules only, for players that\n"
    "                  know no others; some commands then play differently from the\n"
    "                  tracker; an IT song keeps IT's rules, its only ones\n";

// Writes the image as OUT.c, OUT.h and OUT.bin: each file to a temporary
// beside it first, renamed into place only when all three are written.
int WriteSongSource(const char* input, const std::string& output, std::string_view symbol,
                    const std::vector<uint8_t>& image) {
    const SongSourcePaths paths = SongSourcePathsFor(output);
    std::error_code error;
    // SongSourceText gets the image's path in absolute, normalised form, so the text does not
    // depend on the directory the command ran in. The header goes in by its bare file name
    // instead.
    const std::filesystem::path absoluteImage = std::filesystem::absolute(paths.image, error);
    if (error) return Refuse(paths.image, error.message());
    const std::string songName = std::filesystem::path(input).filename().string();
    const std::string headerName = std::filesystem::path(paths.header).filename().string();
    const std::string header = SongHeaderText(symbol, headerName, songName);
    const std::string source =
        SongSourceText(symbol, image, absoluteImage.lexically_normal().string(), headerName, songName);

    // Each part only points at its path and bytes, so paths, image, header and source must stay
    // alive and unchanged until the last Commit. Only the OutputFile belongs to the part.
    struct Part {
        const std::string& path;
        const void* data;
        size_t size;
        OutputFile file;
    } parts[] = {{paths.image, image.data(), image.size(), {}},
                 {paths.header, header.data(), header.size(), {}},
                 {paths.source, source.data(), source.size(), {}}};
    for (Part& part : parts) {
        // Write runs only if Open reported nothing, so fault keeps the first failure, and the
        // refusal names the part concerned rather than OUT.c.
        std::string fault = part.file.Open(part.path);
        if (fault.empty()) fault = part.file.Write(part.data, part.size);
        if (!fault.empty()) return Refuse(part.path, fault);
    }
    // The source last: a build that sees it finds the other two in place.
    for (Part& part : parts) {
        std::string fault = part.file.Commit();
        if (!fault.empty()) return Refuse(part.path, fault);
    }
    return 0;
}

}  // namespace

// The arguments start after the command's name. Options and files may be mixed in any order, and a
// repeated --symbol replaces the earlier name.
int RunConvert(int count, char** arguments) {
    const char* operands[2] = {};
    int operandCount = 0;
    std::string_view symbol;
    bool toSource = false;
    bool trackerRules = true;
    ArgumentReader reader(count, arguments);
    std::string_view argument;
    while (reader.Next(argument)) {
        if (reader.IsOption(argument)) {
            if (IsHelp(argument)) return ShowHelp(kConvertUsage, kConvertHelp);
            if (argument == "--symbol") {
                if (!reader.Value(symbol)) return UsageError("--symbol needs a name", kConvertUsage);
                if (!IsSongSymbol(symbol))
                    return UsageError("--symbol " + std::string(symbol) + ": not a C identifier of up to 200 "
                                      "characters that starts with a letter", kConvertUsage);
                toSource = true;
                continue;
            }
            if (argument == "--plain") {
                trackerRules = false;
                continue;
            }
            return UsageError("unknown option " + std::string(argument), kConvertUsage);
        }
        // Refusing the third file here also keeps operandCount from indexing past the two slots of
        // operands.
        if (operandCount == 2) return UsageError("convert takes two files", kConvertUsage);
        // The view is kept as a plain C string, which relies on the reader returning whole
        // arguments that end in a zero and outlive this call.
        operands[operandCount++] = argument.data();
    }
    if (operandCount != 2) return UsageError("convert takes two files", kConvertUsage);
    const char* input = operands[0];
    const char* output = operands[1];
    if (toSource) {
        if (std::string_view(output) == "-") return Refuse(output, "C source needs a file name");
        const SongSourcePaths paths = SongSourcePathsFor(output);
        // All three derived paths are compared, not just the one typed: converting song.bin to
        // song.c would put the new image over the input, though song.c itself is a different file.
        for (const std::string* path : {&paths.source, &paths.header, &paths.image}) {
            std::error_code sameError;
            // An output that does not exist yet makes equivalent set the error code and return
            // false, so it counts as different and the command goes on.
            if (std::filesystem::equivalent(input, *path, sameError))
                return Refuse(*path, "is the input itself; choose another output");
        }
        // Parts that share a path would replace each other when WriteSongSource commits them, so
        // this has to be settled before the song is loaded.
        if (paths.header == paths.source || paths.image == paths.source)
            return Refuse(output, "would be overwritten by its own header or image; name it NAME.c");
        if (!IsIncludableName(std::filesystem::path(paths.header).filename().string()))
            return Refuse(output, "its header's name cannot stand in an #include; use a plainer name");
        SongFile song = LoadSongFile(input, trackerRules);
        if (!song.error.empty()) return Refuse(input, song.error);
        PrintWarnings(input, song.warnings);
        return WriteSongSource(input, output, symbol, song.image);
    }
    std::error_code sameError;
    if (std::filesystem::equivalent(input, output, sameError))
        return Refuse(output, "is the input itself; choose another output");

    FileBytes file = ReadWholeFile(input, kMaxSongFileBytes);
    if (!file.error.empty()) return Refuse(input, file.error);
    SongFormat format = ProbeSongFormat(file.bytes);
    // An image gets its own message, ahead of the general one for unknown content, because its
    // content was recognised and there is nothing to convert.
    if (format == SongFormat::Image) return Refuse(input, "is a module image already");
    if (format == SongFormat::Unknown) return Refuse(input, "not an XM, MOD, S3M or IT song");
    SongFile song = ImportTrackerSong(file.bytes, trackerRules);
    if (!song.error.empty()) return Refuse(input, song.error);
    PrintWarnings(input, song.warnings);
    // This is the first write on this path, so each refusal above leaves an existing output as it
    // was.
    std::string error = WriteWholeFile(output, song.image.data(), song.image.size());
    if (!error.empty()) return Refuse(output, error);
    return 0;
}

}  // namespace vuq
