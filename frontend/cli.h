// The pieces that the commands share: messages, number arguments and the
// option loop.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vuq {

constexpr int kExitUsage = 1;
constexpr int kExitRefused = 2;

// "vuqplay: <what>: <fault>" on standard error; returns kExitRefused.
int Refuse(std::string_view what, std::string_view fault);

// "vuqplay: <problem>" and "usage: <usage>" on standard error; returns
// kExitUsage.
int UsageError(std::string_view problem, std::string_view usage);

// "vuqplay: <problem>" alone on standard error, for a value out of its
// range; returns kExitUsage.
int RefuseValue(std::string_view problem);

// A decimal integer from min to max with an optional sign, the whole text;
// false otherwise.
bool ParseSigned(std::string_view text, int32_t min, int32_t max, int32_t& value);

// True for --help and -h.
inline bool IsHelp(std::string_view argument) { return argument == "--help" || argument == "-h"; }

// "usage: <usage>", a blank line and the help text on standard output;
// returns 0.
int ShowHelp(std::string_view usage, std::string_view help);

// "vuqplay: <song>: warning: <text>" for each warning.
void PrintWarnings(std::string_view song, const std::vector<std::string>& warnings);

// A decimal integer from 0 to max, the whole text; false otherwise.
bool ParseUnsigned(std::string_view text, uint32_t max, uint32_t& value);

// A decimal number of seconds, above 0 and at most max; false otherwise.
bool ParseSeconds(std::string_view text, double max, double& value);

// Walks a command's arguments: options with or without a value, "--" and
// operands. Each call of Next takes one argument.
class ArgumentReader {
public:
    ArgumentReader(int count, char** arguments) : count_(count), arguments_(arguments) {}

    // Takes the next argument, stepping over the first "--"; false when
    // none is left.
    bool Next(std::string_view& argument);
    // An option starts with "-" and is not "-" itself; after "--" nothing
    // is an option.
    bool IsOption(std::string_view argument) const;
    // The value after an option, or false when there is none.
    bool Value(std::string_view& value);

private:
    int count_;
    char** arguments_;
    int index_ = 0;
    bool operandsOnly_ = false;
};

}  // namespace vuq
