// Where the tests find the source tree, the build and the shared song corpus.
#pragma once

#include <filesystem>
#include <optional>

namespace vuq::test {

std::filesystem::path SourceDir();
std::filesystem::path BinaryDir();

// ../shared/corpus beside the checkout, when it is there. Tests that need it
// skip when it is absent (a user's clone has none).
std::optional<std::filesystem::path> CorpusDir();

}  // namespace vuq::test
