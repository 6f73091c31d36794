/*
 * Turns argv into a CommandLine by matching each argument against the tool's option table, and
 * supplies the help text, number parsing and messages that go with it. parseCommandLine looks for
 * help and version first, then walks the arguments and hands each option to readOption, which
 * moves the index past the values it takes. A refused line comes back as one sentence in error,
 * with options and arguments emptied. Each GivenOption points into the caller's table, so that
 * table must outlive the result. parseInteger refuses by throwing UsageError instead.
 */
#include "run/command_line.h"

#include <algorithm>
#include <climits>

namespace {

const OptionDefinition helpOption{"help", 'h', nullptr, "show this text and exit"};
const OptionDefinition versionOption{"version", 'V', nullptr, "show the version and exit"};

// Help and version come last, so they end the help text, and at equal distance nearestOption
// prefers the tool's own options. The pointers lead into the caller's vector, which must not be
// resized while they are in use.
std::vector<const OptionDefinition *> allOptions(const std::vector<OptionDefinition> &options)
{
    std::vector<const OptionDefinition *> all;
    for (const OptionDefinition &o : options)
        all.push_back(&o);
    all.push_back(&helpOption);
    all.push_back(&versionOption);
    return all;
}

// Names are separated by single spaces: nullptr gives 0, "N" gives 1 and "LO HI" gives 2. "[=S]"
// gives 1 as well, so readOption has to ask optionalValue before it relies on this count.
size_t valueCount(const OptionDefinition &o)
{
    if (!o.valueName)
        return 0;
    const std::string names = o.valueName;
    return 1 + size_t(std::count(names.begin(), names.end(), ' '));
}

// A value name in brackets, e.g. "[=S]": the value may be given after '='
// or left out.
bool optionalValue(const OptionDefinition &o)
{
    return o.valueName && o.valueName[0] == '[';
}

// Levenshtein distance in a single row: before pass i, row[j] is the cost of turning the first i -
// 1 characters of a into the first j of b. diagonal saves the old row[j - 1], already overwritten
// by then, for the match or substitution step. "sise" against "size" gives 1.
size_t editDistance(const std::string &a, const std::string &b)
{
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Any value is cut off first, so that it does not count as typing errors: "--treads=4" is compared
// as "--treads" and, in a table with "threads", answered with "--threads".
std::string unknownOption(const std::string &spelling, const std::vector<OptionDefinition> &options, const char *tool)
{
    std::string name = spelling.substr(0, spelling.find('='));
    const std::string nearest = nearestOption(name, options);
    std::string text = "unknown option " + name;
    if (!nearest.empty())
        text += "; did you mean " + nearest + "?";
    return text + " (see " + tool + " --help)";
}

bool isHelpOrVersion(const std::string &arg, const OptionDefinition &o)
{
    return arg == std::string("--") + o.name || arg == std::string("-") + o.shortName;
}

// One option at argv[*i] (which starts with '-'), with its values.
bool readOption(int argc, char **argv, int *i, const std::vector<OptionDefinition> &options, const char *tool,
                CommandLine &line)
{
    const std::string arg = argv[*i];
    const bool isLong = arg[1] == '-';
    // The spelling ends at '=' or at the end of a long option, and after two characters of a short
    // one: "--threads=8" is cut at 9, "-j8" at 2. Without '=' find returns npos, which min turns
    // into the full length. The caller passes at least two characters, so arg[1] exists.
    const size_t nameEnd = isLong ? std::min(arg.find('='), arg.size()) : 2;
    GivenOption given{nullptr, {}, arg.substr(0, nameEnd)};
    for (const OptionDefinition *o : allOptions(options))
        if (isLong ? given.spelling.substr(2) == o->name : arg[1] == o->shortName)
            given.definition = o;
    // "-help" is no cluster of short flags, but a long name with one dash.
    if (!given.definition || (!isLong && arg.size() > 2 && valueCount(*given.definition) == 0)) {
        line.error = unknownOption(arg, options, tool);
        return false;
    }
    // An optional value is taken only when attached to the option. With wanted at 0 the loop below
    // never consumes the next argument, which is then read on its own.
    const bool optional = optionalValue(*given.definition);
    const size_t wanted = optional ? 0 : valueCount(*given.definition);
    if (nameEnd < arg.size()) {
        if (wanted == 0 && !optional) {
            line.error = given.spelling + " takes no value";
            return false;
        }
        given.values.push_back(arg.substr(isLong ? nameEnd + 1 : nameEnd));
    }
    // An attached value already counts, so a two-value option given as --name=LO takes only HI
    // from the next argument. Values are taken as they stand, even with a leading '-', which lets
    // "-" or a negative number through.
    while (given.values.size() < wanted) {
        if (*i + 1 >= argc) {
            line.error = needsValue(given);
            return false;
        }
        given.values.push_back(argv[++*i]);
    }
    line.options.push_back(given);
    return true;
}

}  // namespace

CommandLine parseCommandLine(int argc, char **argv, const std::vector<OptionDefinition> &options, const char *tool)
{
    CommandLine line;
    // Help and version answer whatever else the line holds.
    for (int i = 1; i < argc; ++i) {
        line.help = line.help || isHelpOrVersion(argv[i], helpOption);
        line.version = line.version || isHelpOrVersion(argv[i], versionOption);
    }
    if (line.help || line.version)
        return line;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" and an empty string are arguments, not options; so is everything after "--".
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            line.arguments.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (!readOption(argc, argv, &i, options, tool, line)) {
            line.options.clear();
            line.arguments.clear();
            return line;
        }
    }
    return line;
}

std::string optionHelp(const std::vector<OptionDefinition> &options, int helpColumn)
{
    std::string text;
    for (const OptionDefinition *o : allOptions(options)) {
        std::string label = "  ";
        if (o->shortName)
            label += std::string("-") + o->shortName + ", ";
        label += std::string("--") + o->name;
        if (o->valueName)
            label += std::string(optionalValue(*o) ? "" : " ") + o->valueName;
        const std::string indent(size_t(helpColumn), ' ');
        text += label;
        // At least two spaces must separate label and help, otherwise the help starts on the next
        // line. "  -h, --help" has 12 characters, so with helpColumn 20 it gets 8 spaces; a label
        // of 19 would wrap.
        if (label.size() + 2 <= indent.size())
            text += std::string(indent.size() - label.size(), ' ');
        else
            text += "\n" + indent;
        for (const char *c = o->help; *c; ++c)
            text += *c == '\n' ? "\n" + indent : std::string(1, *c);
        text += "\n";
    }
    return text;
}

// Accepts an optional sign and decimal digits, nothing else: no spaces, and no sign alone. *out is
// written only on success, so a caller's default survives a refusal.
bool parseWholeNumber(const std::string &text, long long lowest, long long highest, long long *out)
{
    size_t i = text.size() > 0 && (text[0] == '-' || text[0] == '+');
    if (i == text.size())
        return false;
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        // Tested before multiplying, so value never exceeds 10 * 1000000000000 + 9 and cannot
        // overflow.
        if (value > 1000000000000LL)  // far beyond every option's range
            return false;
        value = value * 10 + (text[i] - '0');
    }
    if (text[0] == '-')
        value = -value;
    if (value < lowest || value > highest)
        return false;
    *out = value;
    return true;
}

std::string nearestOption(const std::string &given, const std::vector<OptionDefinition> &options)
{
    const std::string name = given.substr(std::min(given.find_first_not_of('-'), given.size()));
    if (name.empty())
        return "";
    std::string best;
    size_t bestDistance = std::string::npos;
    for (const OptionDefinition *o : allOptions(options)) {
        const std::string candidate = o->name;
        // A shortened name counts as near as a typing slip.
        const size_t distance = candidate.rfind(name, 0) == 0 ? 1 : editDistance(name, candidate);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = "--" + candidate;
        }
    }
    // best is never empty here, since help and version are always candidates; the 2 removes its
    // dashes. One edit needs a name of at least three letters and two edits need six, which keeps
    // short names from matching almost anything.
    const size_t longer = std::max(name.size(), best.size() - 2);
    return bestDistance <= 2 && bestDistance * 3 <= longer ? best : "";
}

// The definition's own need text wins; otherwise one value gives "a value" and two give "two
// values, LO HI". An option without a need text must take a value, because its valueName may be
// appended.
std::string needsValue(const GivenOption &option)
{
    const OptionDefinition &o = *option.definition;
    return option.spelling + " needs "
         + (o.need              ? o.need
            : valueCount(o) > 1 ? "two values, "
                                : "a value")
         + (o.need || valueCount(o) == 1 ? "" : o.valueName);
}

long long parseInteger(const std::string &option, const std::string &text, long long lo, long long hi)
{
    long long value = 0;
    if (parseWholeNumber(text, lo, hi, &value))
        return value;
    // The second parse, with bounds far wider than the first, only picks the message: "12x" is not
    // an integer, while 900 for 1..64 is outside the range.
    if (!parseWholeNumber(text, LLONG_MIN / 2, LLONG_MAX / 2, &value))
        throw UsageError(option + ": '" + text + "' is not an integer");
    throw UsageError(option + ": " + text + " is outside " + std::to_string(lo) + ".." + std::to_string(hi));
}
