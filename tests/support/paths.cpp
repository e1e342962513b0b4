/*
 * Takes the source and build directories from macros fixed at compile time, and lets an
 * environment variable choose the corpus.
 */
#include "support/paths.h"

#include <cstdlib>

namespace vuq::test {

std::filesystem::path SourceDir() { return VUQ_SOURCE_DIR; }
std::filesystem::path BinaryDir() { return VUQ_BINARY_DIR; }

std::optional<std::filesystem::path> CorpusDir() {
    if (const char* dir = std::getenv("VUQ_CORPUS_DIR")) return std::filesystem::path(dir);
    auto dir = SourceDir().parent_path() / "shared" / "corpus";
    // With ec, a failed lookup counts as absent instead of throwing.
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) return dir;
    return std::nullopt;
}

}  // namespace vuq::test
