/*
 * Prints the commands' messages and turns argument text into checked numbers. The refusal helpers
 * return the exit status, so a caller can print and return in one statement. The number parsers
 * write their output only after the whole text and its range have passed, so a failed parse leaves
 * the caller's default alone. ArgumentReader's Next and Value advance one shared index, so a value
 * must be taken straight after its option.
 */
#include "frontend/cli.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vuq {

int Refuse(std::string_view what, std::string_view fault) {
    std::fprintf(stderr, "vuqplay: %.*s: %.*s\n", int(what.size()), what.data(), int(fault.size()), fault.data());
    return kExitRefused;
}

int UsageError(std::string_view problem, std::string_view usage) {
    std::fprintf(stderr, "vuqplay: %.*s\nusage: %.*s\n", int(problem.size()), problem.data(), int(usage.size()),
                 usage.data());
    return kExitUsage;
}

int RefuseValue(std::string_view problem) {
    std::fprintf(stderr, "vuqplay: %.*s\n", int(problem.size()), problem.data());
    return kExitUsage;
}

int ShowHelp(std::string_view usage, std::string_view help) {
    std::printf("usage: %.*s\n\n%.*s", int(usage.size()), usage.data(), int(help.size()), help.data());
    return 0;
}

void PrintWarnings(std::string_view song, const std::vector<std::string>& warnings) {
    for (const std::string& warning : warnings)
        std::fprintf(stderr, "vuqplay: %.*s: warning: %s\n", int(song.size()), song.data(), warning.c_str());
}

bool ParseUnsigned(std::string_view text, uint32_t max, uint32_t& value) {
    uint32_t parsed = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // The end check refuses trailing characters: "12x" parses as 12 but stops at the x. Overflow
    // arrives as an error code.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || parsed > max) return false;
    value = parsed;
    return true;
}

bool ParseSigned(std::string_view text, int32_t min, int32_t max, int32_t& value) {
    // from_chars accepts a minus but no plus, so one leading plus is dropped. "+-5" keeps its plus
    // and therefore fails.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
    int32_t parsed = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || parsed < min || parsed > max)
        return false;
    value = parsed;
    return true;
}

bool ParseSeconds(std::string_view text, double max, double& value) {
    // strtod needs a terminated string, which a string_view does not promise.
    std::string copy(text);
    char* end = nullptr;
    double parsed = std::strtod(copy.c_str(), &end);
    // A NaN would slip through both range comparisons, so isfinite has to catch it.
    if (copy.empty() || end != copy.c_str() + copy.size() || !std::isfinite(parsed) || parsed <= 0 || parsed > max)
        return false;
    value = parsed;
    return true;
}

bool ArgumentReader::Next(std::string_view& argument) {
    // Only the first "--" is swallowed; a second one comes back as an operand.
    if (!operandsOnly_ && index_ < count_ && std::string_view(arguments_[index_]) == "--") {
        operandsOnly_ = true;
        ++index_;
    }
    if (index_ >= count_) return false;
    argument = arguments_[index_++];
    return true;
}

bool ArgumentReader::IsOption(std::string_view argument) const {
    return !operandsOnly_ && argument.size() > 1 && argument[0] == '-';
}

bool ArgumentReader::Value(std::string_view& value) {
    // The next argument is taken whatever it looks like, so "--pitch -200" gets its negative
    // number.
    if (index_ >= count_) return false;
    value = arguments_[index_++];
    return true;
}

}  // namespace vuq
