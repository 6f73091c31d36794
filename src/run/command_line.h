// The command-line conventions every depthup tool shares: an option table,
// --name value and --name=value, short forms, -h/--help and -V/--version,
// and an unknown option answered with the nearest known one.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

struct OptionDefinition {
    const char *name;  // the long form without its dashes, e.g. "threads"
    char shortName;    // e.g. 'j', or 0
    const char
        *valueName;    // e.g. "N" or "LO HI" (two values), "[=S]" (one, only as --name=S, or none); nullptr: a flag
    const char *help;  // '\n' starts a line under the first
    const char *need = nullptr;  // what a missing value is said to be, e.g. "a whole number"
};

// A command line the tool refuses; the tools answer it with status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct GivenOption {
    const OptionDefinition *definition;
    std::vector<std::string> values;  // as many as the definition's value names (none for a value left out)
    std::string spelling;             // as given, e.g. "-j" or "--threads"
};

struct CommandLine {
    bool help = false;                   // -h or --help anywhere
    bool version = false;                // -V or --version anywhere
    std::vector<GivenOption> options;    // in the order given
    std::vector<std::string> arguments;  // the rest, in order
    std::string error;                   // when refused: one sentence without the tool's prefix
};

// Reads argv against the tool's options (help and version are added).
CommandLine parseCommandLine(int argc, char **argv, const std::vector<OptionDefinition> &options, const char *tool);

// The Options section of --help: one entry per option, its help from column
// helpColumn on.
std::string optionHelp(const std::vector<OptionDefinition> &options, int helpColumn);

// The whole number text spells, if it is one from lowest to highest.
bool parseWholeNumber(const std::string &text, long long lowest, long long highest, long long *out);

// The whole number text spells, from lo to hi; otherwise a UsageError that
// names the option and says whether text is no integer or out of range.
long long parseInteger(const std::string &option, const std::string &text, long long lo, long long hi);

// "--name" of the known option nearest to the one given, or "" when none is near.
std::string nearestOption(const std::string &given, const std::vector<OptionDefinition> &options);

// "--name needs NEED" (or "a value"), for a value that is missing or unusable.
std::string needsValue(const GivenOption &option);
