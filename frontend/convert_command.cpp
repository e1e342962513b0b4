#include <cstdio>
#include <filesystem>
#include <string>

#include "converter/xm_import.h"
#include "frontend/cli.h"
#include "frontend/commands.h"
#include "frontend/output_file.h"
#include "frontend/song_file.h"

namespace vuq {
namespace {

constexpr const char* kConvertUsage = "vuqplay convert IN.xm OUT.vuq";
constexpr const char* kConvertHelp =
    "Converts an XM song into a module image that vuqplay and the player library\n"
    "play. Commands that the player does not have are dropped, with one warning per\n"
    "kind on standard error. The image is checked before it is written. A new or\n"
    "plain OUT.vuq appears whole or not at all and keeps its mode; a link leads to\n"
    "its file; a device, FIFO or socket is written directly; - is standard output.\n";

}  // namespace

int RunConvert(int count, char** arguments) {
    const char* operands[2] = {};
    int operandCount = 0;
    ArgumentReader reader(count, arguments);
    std::string_view argument;
    while (reader.Next(argument)) {
        if (reader.IsOption(argument)) {
            if (IsHelp(argument)) return ShowHelp(kConvertUsage, kConvertHelp);
            return UsageError("unknown option " + std::string(argument), kConvertUsage);
        }
        if (operandCount == 2) return UsageError("convert takes two files", kConvertUsage);
        operands[operandCount++] = argument.data();
    }
    if (operandCount != 2) return UsageError("convert takes two files", kConvertUsage);
    const char* input = operands[0];
    const char* output = operands[1];
    std::error_code sameError;
    if (std::filesystem::equivalent(input, output, sameError))
        return Refuse(output, "is the input itself; choose another output");

    FileBytes file = ReadWholeFile(input, kMaxSongFileBytes);
    if (!file.error.empty()) return Refuse(input, file.error);
    if (!IsXmFile(file.bytes)) return Refuse(input, "not an XM song");
    SongFile song = ImportXm(file.bytes);
    if (!song.error.empty()) return Refuse(input, song.error);
    PrintWarnings(input, song.warnings);
    std::string error = WriteWholeFile(output, song.image.data(), song.image.size());
    if (!error.empty()) return Refuse(output, error);
    return 0;
}

}  // namespace vuq
