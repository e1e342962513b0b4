#include "frontend/song_source.h"

#include <cstdio>

namespace vuq {
namespace {

constexpr size_t kMaxSymbolLength = 200;
constexpr size_t kBytesPerLine = 20;

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Text that can stand in a comment: printable ASCII, no "*/".
std::string CommentText(std::string_view text) {
    std::string safe;
    for (char c : text) safe += (c >= ' ' && c <= '~' && c != '*') ? c : '?';
    return safe;
}

// A path as it stands in the assembler's quotes, itself inside a C string.
std::string AssemblerPathLiteral(std::string_view path) {
    std::string gas;
    for (char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            gas += '\\';
            gas += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", unsigned(byte));
            gas += octal;
        } else {
            gas += c;
        }
    }
    std::string literal;
    for (char c : gas) {
        if (c == '"' || c == '\\') literal += '\\';
        literal += c;
    }
    return literal;
}

void AppendArray(std::string& text, const std::vector<uint8_t>& image) {
    text.reserve(text.size() + image.size() * 4 + image.size() / kBytesPerLine * 5 + 64);
    for (size_t i = 0; i < image.size(); ++i) {
        if (i % kBytesPerLine == 0) text += "\n    ";
        const unsigned value = image[i];
        if (value >= 100) text += char('0' + value / 100);
        if (value >= 10) text += char('0' + value / 10 % 10);
        text += char('0' + value % 10);
        text += ',';
    }
    // An empty initialiser is not C.
    if (image.empty()) text += "\n    0";
}

}  // namespace

bool IsSongSymbol(std::string_view symbol) {
    if (symbol.empty() || symbol.size() > kMaxSymbolLength || !IsLetter(symbol[0]) || symbol[0] == '_') return false;
    for (char c : symbol)
        if (!IsLetter(c) && !IsDigit(c)) return false;
    return true;
}

bool IsIncludableName(std::string_view name) {
    return !name.empty() && CommentText(name) == name && name.find_first_of("\"\\") == std::string_view::npos;
}

SongSourcePaths SongSourcePathsFor(const std::string& source) {
    const size_t slash = source.rfind('/');
    const size_t dot = source.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot != 0 && (slash == std::string::npos || dot > slash + 1);
    const std::string stem = hasExtension ? source.substr(0, dot) : source;
    return {source, stem + ".h", stem + ".bin"};
}

std::string SongHeaderText(std::string_view symbol, std::string_view headerName, std::string_view songName) {
    const std::string name(symbol);
    std::string text = "/* " + CommentText(headerName) + ": the song " + CommentText(songName) +
                       " as a module image linked into\n"
                       " * the program. Written by vuqplay convert; do not edit. */\n";
    text += "#ifndef VUQ_SONG_" + name + "_H\n#define VUQ_SONG_" + name + "_H\n\n";
    text += "#include <stddef.h>\n#include <stdint.h>\n\n";
    text += "#ifdef __cplusplus\nextern \"C\" {\n#endif\n\n";
    text += "/* The image: writable and 16-byte aligned, for PlayerInit or PlayerLoad,\n"
            " * which decode it in place. */\n";
    text += "extern uint8_t " + name + "[];\n";
    text += "/* Its size in bytes. */\n";
    text += "extern const size_t " + name + "_size;\n\n";
    text += "#ifdef __cplusplus\n}\n#endif\n\n#endif\n";
    return text;
}

std::string SongSourceText(std::string_view symbol, const std::vector<uint8_t>& image, std::string_view imagePath,
                           std::string_view headerName, std::string_view songName) {
    const std::string name(symbol);
    const std::string size = std::to_string(image.size());
    std::string text = "/* The song " + CommentText(songName) +
                       " as a module image linked into the program.\n"
                       " * Written by vuqplay convert; do not edit. */\n";
    text += "#include \"" + std::string(headerName) + "\"\n\n";
    text +=
        "#if defined(__GNUC__) && (defined(__ELF__) || defined(_WIN32)) && !defined(__EMSCRIPTEN__) && \\\n"
        "    !defined(VUQ_SONG_ARRAY)\n"
        "/* The assembler reads the image file that was written with this source:\n"
        " * quick to build however large the song. */\n"
        "#ifndef VUQ_SONG_LABEL\n"
        "#define VUQ_SONG_LABEL_TEXT(prefix, name) #prefix #name\n"
        "#define VUQ_SONG_LABEL(prefix, name) VUQ_SONG_LABEL_TEXT(prefix, name)\n"
        "#endif\n"
        "__asm__(\n"
        "#ifdef __ELF__\n"
        "    \".pushsection .data\\n\"\n"
        "#else\n"
        "    \".data\\n\"\n"
        "#endif\n"
        "    \".balign 16\\n\"\n"
        "    \".globl \" VUQ_SONG_LABEL(__USER_LABEL_PREFIX__, " + name + ") \"\\n\"\n"
        "#ifdef __ELF__\n"
        "    \".type \" VUQ_SONG_LABEL(__USER_LABEL_PREFIX__, " + name + ") \", %object\\n\"\n"
        "    \".size \" VUQ_SONG_LABEL(__USER_LABEL_PREFIX__, " + name + ") \", " + size + "\\n\"\n"
        "#endif\n"
        "    VUQ_SONG_LABEL(__USER_LABEL_PREFIX__, " + name + ") \":\\n\"\n"
        "    \".incbin \\\"" + AssemblerPathLiteral(imagePath) + "\\\"\\n\"\n"
        "#ifdef __ELF__\n"
        "    \".popsection\\n\");\n"
        "#else\n"
        "    \".text\\n\");\n"
        "#endif\n"
        "#else\n"
        "/* The portable form: every byte in the source. */\n"
        "#if defined(_MSC_VER)\n__declspec(align(16))\n"
        "#elif defined(__GNUC__)\n__attribute__((aligned(16)))\n"
        "#elif defined(__cplusplus)\nalignas(16)\n"
        "#else\n_Alignas(16)\n#endif\n";
    text += "uint8_t " + name + "[" + (image.empty() ? std::string("1") : size) + "] = {";
    AppendArray(text, image);
    text += "\n};\n#endif\n\nconst size_t " + name + "_size = " + size + ";\n";
    return text;
}

}  // namespace vuq
