// depthup PARAMETER_FILE: colour-guided upsampling of a depth video.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/stat.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <opencv2/core/utility.hpp>

#include "io/ppm_writer.h"
#include "io/stream_file.h"
#include "run/command_line.h"
#include "run/direct_run.h"
#include "run/frame_log.h"
#include "run/input_protection.h"
#include "run/opencv_threads.h"
#include "run/output_directory.h"
#include "run/parameter_checks.h"
#include "run/parameter_file.h"
#include "run/sequence_driver.h"

namespace {

// readSettings picks its branch by the name given here, so each row needs a branch there with the
// same spelling; a name without one leaves ok true and changes nothing. The third column is the
// value's name in the help: nullptr for a plain switch, and "[=S]" for a value that may be left
// out, so that given.values can be empty.
const std::vector<OptionDefinition> options = {
    {"threads", 'j', "N",
     "run on N threads (default, and 0: every hardware thread;\n"
     "more than the hardware has are cut to its count): the\n"
     "filters take all but one in four of them when the colour\n"
     "comes from files, one in eight from a stream, leaving those\n"
     "to reading and decoding; the output is the same for every N",
     "a whole number from 0"},
    {"unknown-depth", 0, "V",
     "treat depth samples of value V (0..255, 0..65535 with 16-bit\n"
     "depth; 0 for most sensors) as unknown: they take no part in\n"
     "the vote, and pixels that no known sample reaches are written\n"
     "as V. Without this option every sample votes, as in the\n"
     "classic filter",
     "a depth value from 0 to 65535"},
    {"border", 0, "MODE",
     "extend: ghost samples beyond the frame's edges, mirrored\n"
     "through the edge samples, so that a slope keeps its depth up\n"
     "to the border (pixels away from the edges are as with cut);\n"
     "cut (default): the window ends at the edge, as in the classic\n"
     "filter",
     "extend or cut"},
    {"depth-bits", 0, "B",
     "8 or 16: the samples of a .yuv depth stream (16: little-endian),\n"
     "and what every depth frame must have (default: as the first\n"
     "depth frame or the .y4m header says). 16-bit depth is taken as\n"
     "it stands and written whole",
     "8 or 16"},
    {"output-format", 0, "F",
     "ppm (default), pgm or png: the numbered output frames\n"
     "PREFIX%04d.F. An output prefix ending in .yuv or .y4m\n"
     "writes one 4:2:0 stream instead",
     "ppm, pgm or png"},
    {"snap-thresholds", 0, "E,F,N",
     "the edge snapping's depth differences: a jump of at least E\n"
     "marks an edge, at most F a flat neighbourhood, at most N the\n"
     "same surface (default 32,4,4, in depth units: scale them for\n"
     "other units, e.g. 16-bit depth)",
     "three whole numbers EDGE,FLAT,NEAR from 0"},
    {"sample-offset", 0, "N",
     "depth sample (y, x) sits on colour pixel (F y + N, F x + N), F the\n"
     "factor: 0 (default) for every F-th pixel of a larger frame;\n"
     "centre, (F - 1) / 2 rounded down, for depth downscaled by area\n"
     "or bicubic filters and many registered sensor maps",
     "a whole number from 0 to the factor - 1, or centre"},
    {"vote", 0, "MODE",
     "classic (default): coarse to fine, each level halving the\n"
     "spacing of the known depths; direct: each pixel takes the peak\n"
     "of one vote of the depth samples within K F pixels, in the\n"
     "unblurred colours (for noisy sensor depth)",
     "classic or direct"},
    {"snap", 0, "MODE",
     "classic (default): a sample on a depth edge takes a\n"
     "neighbour's depth first (--snap-thresholds); off: the samples\n"
     "vote as they are (better for noisy depth)",
     "classic or off"},
    {"confidence", 0, "PREFIX",
     "also write each frame's confidence map: per pixel the share of\n"
     "the last vote's weight that its depth won, 0..255 (0..65535 with\n"
     "16-bit depth), as PREFIX%04d.pgm, or one .yuv or .y4m stream\n"
     "(the map in Y) when PREFIX ends so",
     "a file name prefix"},
    {"temporal", 0, "[=S]",
     "for video: each frame's output votes in the next frame's vote at\n"
     "each pixel, with strength S (default 0.5: half as much as a window\n"
     "full of samples; 1 for a still camera) times the colour likeness of\n"
     "the two frames there, so still parts settle and moving ones follow\n"
     "the frame. A depth is picked, never averaged (docs/temporal.md)",
     "a strength from 0 to 1000, e.g. --temporal=0.5"},
    {"warm-up", 0, "W",
     "with --temporal: filter the W frames before the first without\n"
     "writing them, so that the first written frame has its history\n"
     "(for a run that continues another; default 0)",
     "a number of frames from 0"},
    {"first", 0, "N", "start at frame N instead of value 4 of the parameter file", "a frame number"},
    {"count", 0, "M", "process M frames instead of value 5 of the parameter file", "a number of frames from 0"},
    {"quiet", 'q', nullptr,
     "print no progress lines: neither the values read nor the lines\n"
     "of each frame (warnings, errors and the summary still go to\n"
     "standard error; --check still prints the values)"},
    {"check", 0, nullptr,
     "read and check the parameter file, the output directory and\n"
     "the run's first and last frames (a stream's header), print the\n"
     "values and stop, processing no frame"},
};

// The tool's options: the table above, then those of a run without a parameter file.
const std::vector<OptionDefinition> &allOptions()
{
    // Joined once, at the first call, and kept until the program ends, so references into the
    // table stay valid after parsing. The options table is a constant of this same file and is set
    // up before main runs, so the join sees it filled.
    static const std::vector<OptionDefinition> all = [] {
        std::vector<OptionDefinition> joined = options;
        // begin() and end() come from two separate calls, which is only valid while
        // directRunOptions returns a reference to one and the same vector; returning it by value
        // would mix iterators of two copies.
        joined.insert(joined.end(), directRunOptions().begin(), directRunOptions().end());
        return joined;
    }();
    return all;
}

// Three pieces in order: the fixed introduction, the option list generated from the table, and the
// exit statuses. A new option shows up in the help through its row alone, but a changed meaning of
// the fourteen values or of an exit status has to be edited in the text here.
void printUsage()
{
    std::fputs("Usage: depthup [OPTIONS] PARAMETER_FILE\n"
               "       depthup [OPTIONS] --color C --depth D --output O\n"
               "\n"
               "Raises the resolution of a sequence of 8- or 16-bit depth frames to the\n"
               "resolution of its colour frames, guided by the colour, and writes one depth\n"
               "frame per colour frame (PPM, P6, by default).\n"
               "\n"
               "The parameter file holds fourteen values, one per line; a space or a tab\n"
               "after a value starts a comment. Blank lines and lines starting with #\n"
               "may stand between them. Prefixes are relative to the working directory.\n"
               "   1  colour frame prefix   (frames are PREFIX%04d.png)\n"
               "   2  depth frame prefix    (PREFIX%04d.png or .pgm, 8 or 16-bit grey)\n"
               "   3  output frame prefix   (PREFIX%04d.ppm)\n"
               "      A prefix ending in .yuv or .y4m names one 4:2:0 stream file\n"
               "      holding every frame (BT.601 limited range colour; depth in Y).\n"
               "   4  first frame number\n"
               "   5  number of frames\n"
               "   6  colour width          7  colour height\n"
               "   8  depth width           9  depth height\n"
               "  10  depth levels         11  support size K\n"
               "  12  sigma I (colour)     13  sigma S (spatial)\n"
               "  14  depth relaxation R\n"
               "\n"
               "Without a parameter file, --color, --depth and --output name the frames\n"
               "(a prefix, a .y4m or .yuv stream, a pipe, or - for standard input or\n"
               "output); the sizes come from the .y4m headers or the first frames, the\n"
               "levels from the depth's bits, the frames are all the inputs hold (or\n"
               "--first, --count), and K, sigma I, sigma S and R the recommended ones\n"
               "for the upsampling factor unless given.\n"
               "\n"
               "Options (--name VALUE or --name=VALUE):\n",
               stdout);
    // Uses the joined table, so that --color, --depth, --output and the other options of a run
    // without a parameter file are listed with the rest.
    std::fputs(optionHelp(allOptions(), 21).c_str(), stdout);
    std::fputs("\n"
               "Exit status: 0 every frame written; 1 at least one frame could not be read\n"
               "or written (a stream output ends at it); 2 the command line, the parameter\n"
               "file or an input or output stream was refused.\n",
               stdout);
}

// What the command line said, before prepareRun merges it into RunParameters. The initial values
// are what an option that is not given stands for. First and count need flags of their own,
// because 0 is a valid number for both and could not also mean "not given".
struct Settings {
    std::string parameterPath;
    int threads = 0;  // 0: every hardware thread
    int unknownDepth = depthup::noUnknownDepth;
    depthup::Border border = depthup::Border::cut;
    int depthBits = 0;  // 0: as the depth input says
    OutputFormat outputFormat = OutputFormat::ppm;
    depthup::SnapThresholds snapThresholds;
    int sampleOffset = 0;
    std::string confidencePrefix;
    depthup::Vote vote = depthup::Vote::classic;
    depthup::Snap snap = depthup::Snap::classic;
    float temporal = 0.0f;
    int warmUp = 0;
    bool haveFirst = false, haveCount = false, checkOnly = false;
    int first = 0, count = 0;
    DirectRun direct;  // a run without a parameter file
};

// An option's whole number, or false with the message printed.
bool readNumber(const GivenOption &given, long long lowest, long long highest, int *out)
{
    // Parsed as long long so that the range is tested before the value is narrowed: 3000000000 is
    // refused rather than wrapped. The bounds every caller passes must therefore fit an int, as
    // they do now. On refusal *out keeps its earlier value.
    long long value = 0;
    if (!parseWholeNumber(given.values[0], lowest, highest, &value)) {
        std::fprintf(stderr, "depthup: error: %s, not %s\n", needsValue(given).c_str(), given.values[0].c_str());
        return false;
    }
    *out = int(value);
    return true;
}

// Sets *out only for one of the two exact, lower-case words; anything else prints what the option
// needs and leaves the default in place.
bool readBorder(const GivenOption &given, depthup::Border *out)
{
    const std::string &mode = given.values[0];
    if (mode != "extend" && mode != "cut") {
        std::fprintf(stderr, "depthup: error: %s, not %s\n", needsValue(given).c_str(), mode.c_str());
        return false;
    }
    *out = mode == "extend" ? depthup::Border::extend : depthup::Border::cut;
    return true;
}

// Prints the message and returns false, so that a reader can end with "return refuse(given)". It
// quotes values[0], so it may only be called for an option that came with a value; readTemporal
// handles the empty list before it can get here.
bool refuse(const GivenOption &given)
{
    std::fprintf(stderr, "depthup: error: %s, not %s\n", needsValue(given).c_str(), given.values[0].c_str());
    return false;
}

bool readDepthBits(const GivenOption &given, int *bits)
{
    if (!readNumber(given, 8, 16, bits))
        return false;
    // The range alone lets 9 to 15 through. 12, say, passes readNumber, fails both comparisons and
    // is refused here, while 20 is already refused above; either way one message is printed. For 8
    // or 16 the || stops before refuse is called.
    return *bits == 8 || *bits == 16 || refuse(given);
}

bool readOutputFormat(const GivenOption &given, OutputFormat *format)
{
    const std::string &f = given.values[0];
    if (f != "ppm" && f != "pgm" && f != "png")
        return refuse(given);
    *format = f == "ppm" ? OutputFormat::ppm : f == "pgm" ? OutputFormat::pgm : OutputFormat::png;
    return true;
}

// EDGE,FLAT,NEAR: three whole numbers, commas between.
bool readSnapThresholds(const GivenOption &given, depthup::SnapThresholds *t)
{
    const std::string &text = given.values[0];
    // Without a first comma, second becomes npos too instead of searching from npos + 1, which
    // wraps to 0. For "32,4,4" first is 2 and second is 4, so the parts are "32", "4" and "4".
    // Everything after the second comma goes to the last number, so a fourth value is not split
    // off but handed to parseWholeNumber with the third.
    const size_t first = text.find(','), second = first == std::string::npos ? first : text.find(',', first + 1);
    long long edge = 0, flat = 0, near = 0;
    if (second == std::string::npos || !parseWholeNumber(text.substr(0, first), 0, INT32_MAX, &edge)
        || !parseWholeNumber(text.substr(first + 1, second - first - 1), 0, INT32_MAX, &flat)
        || !parseWholeNumber(text.substr(second + 1), 0, INT32_MAX, &near))
        return refuse(given);
    *t = depthup::SnapThresholds{int32_t(edge), int32_t(flat), int32_t(near)};
    return true;
}

bool readSampleOffset(const GivenOption &given, int *offset)
{
    // The factor is not known while options are read, so "centre" is stored as the marker
    // centredSamples instead of a number of pixels.
    if (given.values[0] == "centre") {
        *offset = depthup::centredSamples;
        return true;
    }
    // Only the lower limit can be tested here; the upper one, the factor - 1, depends on the frame
    // sizes, which this function does not have.
    return readNumber(given, 0, INT32_MAX, offset);
}

// --temporal alone takes the default strength.
bool readTemporal(const GivenOption &given, float *strength)
{
    // An empty list means --temporal stood alone. This has to come before values[0] is read below.
    if (given.values.empty()) {
        *strength = depthup::defaultTemporalStrength;
        return true;
    }
    const std::string &text = given.values[0];
    char *end = nullptr;
    // strtod is not called for empty text, so end is then still null; the test below checks
    // text.empty() first and never dereferences it. Text left over, as in "0.5x", leaves end short
    // of the terminator and is refused. The range is written as a negated "inside" test so that
    // "nan", for which every comparison is false, is refused as well.
    const double value = text.empty() ? -1.0 : std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(value >= 0.0 && value <= double(depthup::maxTemporalStrength)))
        return refuse(given);
    *strength = float(value);
    return true;
}

// One of two words, the first the default.
template <typename Mode>
bool readMode(const GivenOption &given, const char *first, const char *second, Mode *mode)
{
    // The words are turned into Mode(0) and Mode(1), so the enumerators of Mode must have those
    // values in the order the words are passed. Reordering Vote or Snap would silently swap the
    // meaning of their options.
    if (given.values[0] != first && given.values[0] != second)
        return refuse(given);
    *mode = given.values[0] == first ? Mode(0) : Mode(1);
    return true;
}

// The options' values; false (with the message printed) when one is refused.
bool readSettings(const CommandLine &line, Settings *s)
{
    // Options are applied in the order of the list, so a later one overwrites an earlier one of
    // the same name, and the first refusal ends the reading. Rules that involve two options wait
    // until after the loop, when the order they were typed in no longer matters.
    for (const GivenOption &given : line.options) {
        const std::string name = given.definition->name;
        bool ok = true, taken = false;
        // The options of a run without a parameter file get the first look. There are three
        // outcomes: false for a refused value, taken for one stored in s->direct, and neither for
        // an option that belongs to the chain below.
        if (!readDirectRunOption(given, &s->direct, &taken))
            return false;
        if (taken)
            continue;
        // Every branch that can refuse puts its result in ok. In this chain --quiet alone is not
        // kept in Settings: it sets a switch that prepareRun asks for later through
        // quietProgress().
        if (name == "threads")
            ok = readNumber(given, 0, INT32_MAX, &s->threads);
        else if (name == "unknown-depth")
            ok = readNumber(given, 0, 65535, &s->unknownDepth);
        else if (name == "border")
            ok = readBorder(given, &s->border);
        else if (name == "depth-bits")
            ok = readDepthBits(given, &s->depthBits);
        else if (name == "output-format")
            ok = readOutputFormat(given, &s->outputFormat);
        else if (name == "snap-thresholds")
            ok = readSnapThresholds(given, &s->snapThresholds);
        else if (name == "sample-offset")
            ok = readSampleOffset(given, &s->sampleOffset);
        else if (name == "confidence")
            s->confidencePrefix = given.values[0];
        else if (name == "vote")
            ok = readMode(given, "classic", "direct", &s->vote);
        else if (name == "snap")
            ok = readMode(given, "classic", "off", &s->snap);
        else if (name == "temporal")
            ok = readTemporal(given, &s->temporal);
        else if (name == "warm-up")
            ok = readNumber(given, 0, INT32_MAX, &s->warmUp);
        else if (name == "first")
            ok = s->haveFirst = readNumber(given, INT32_MIN, INT32_MAX, &s->first);
        else if (name == "count")
            ok = s->haveCount = readNumber(given, 0, INT32_MAX, &s->count);
        else if (name == "check")
            s->checkOnly = true;
        else if (name == "quiet")
            setQuietProgress();
        // haveFirst and haveCount were assigned from the same result as ok, so past this point
        // they are true only when the number beside them was accepted.
        if (!ok)
            return false;
    }
    // The strength is attached with =, so "--temporal 0.5 run.txt" arrives as the default strength
    // and two arguments, "0.5" and "run.txt". This must stand before the general test for several
    // arguments, which would report two parameter files and hide the real mistake.
    if (line.arguments.size() > 1 && s->temporal > 0.0f) {
        char *end = nullptr;
        std::strtod(line.arguments[0].c_str(), &end);
        // Only an argument that is a number from end to end counts as a misplaced strength; a file
        // name such as "5.txt" stops strtod at the dot or the letter and goes on to the general
        // message.
        if (!line.arguments[0].empty() && *end == '\0') {
            std::fprintf(stderr, "depthup: error: --temporal takes its strength as --temporal=%s, not --temporal %s\n",
                         line.arguments[0].c_str(), line.arguments[0].c_str());
            return false;
        }
    }
    // All the arguments are listed, since a stray word is easier to find among them than from
    // their number alone.
    if (line.arguments.size() > 1) {
        std::string names;
        for (const std::string &argument : line.arguments)
            names += " " + argument;
        std::fprintf(stderr, "depthup: error: one parameter file at a time, not %zu:%s\n", line.arguments.size(),
                     names.c_str());
        return false;
    }
    // No argument at all is not an error yet: the path stays empty, and main decides whether
    // --color, --depth and --output make up for it.
    if (!line.arguments.empty())
        s->parameterPath = line.arguments[0];
    // Tested after the loop so that --warm-up may stand before --temporal. A strength of 0 counts
    // as no --temporal, so --temporal=0 --warm-up 5 is refused too.
    if (s->warmUp > 0 && !(s->temporal > 0.0f)) {
        std::fprintf(stderr,
                     "depthup: error: --warm-up %d needs --temporal: without it no frame takes part in the "
                     "next\n",
                     s->warmUp);
        return false;
    }
    return true;
}

// Whether the output goes to standard output ("-", /dev/stdout, or the very
// file standard output is), whose every byte must then be a frame's.
bool carriesFrames(const std::string &outputPrefix)
{
    if (outputPrefix == "-")
        return true;
    // Comparing device and inode finds standard output under any name, including a regular file
    // the shell redirected it to. A prefix that names no existing file makes stat fail and gives
    // false, which is also the answer for the empty confidence prefix of a run without
    // --confidence.
    struct stat output, standardOutput;
    return stat(outputPrefix.c_str(), &output) == 0 && fstat(1, &standardOutput) == 0
        && output.st_dev == standardOutput.st_dev && output.st_ino == standardOutput.st_ino;
}

// More threads than the hardware runs at once only wait for one another
// (1000 on 16 cores ran 36 times slower); the output is the same.
int threadsToRun(int threads)
{
    // A request of 0 passes through unchanged, as it is never above the count, and a count that is
    // not positive sets no limit. On 16 hardware threads 8 stays 8, while 1000 gives the warning
    // and 16.
    const int hardware = cv::getNumberOfCPUs();  // what 0 gives, as the filters count
    if (hardware <= 0 || threads <= hardware)
        return threads;
    std::fprintf(stderr,
                 "depthup: warning: --threads %d is more than the %d hardware threads; using %d (the output is the "
                 "same)\n",
                 threads, hardware, hardware);
    return hardware;
}

// Settings that are accepted but can hardly be what was meant.
void warnAboutParameters(const RunParameters &p)
{
    if (p.filter.supportSize == 0)
        std::fprintf(stderr, "depthup: warning: value 11 (support size) is 0: no vote reaches a pixel between the "
                             "depth samples, so the output is the sample grid alone\n");
}

// The run's values from the parameter file, or from the inputs when the
// command line names them (those inputs opened for the run), the options
// applied and the values echoed; false (with the messages printed) when the
// run is refused.
bool prepareRun(const Settings &settings, RunParameters *parameters, OpenedInputs *inputs)
{
    // Both branches fill *parameters, and the options are laid over the result afterwards. The
    // order at the end matters too: the output prefix must be known before progress can be moved
    // off standard output, and that must happen before the values are echoed, or the echo would
    // land among the frames.
    if (settings.direct.given) {
        // A count of -1 says that none was given; --count cannot produce it, as its lowest value
        // is 0, so a run of no frames stays distinct from a run of all of them.
        if (!prepareDirectRun(settings.direct, settings.haveFirst ? settings.first : 0,
                              settings.haveCount ? settings.count : -1, settings.depthBits,
                              settings.unknownDepth != depthup::noUnknownDepth, parameters, inputs))
            return false;
    } else {
        const ParameterFile file = readParameterFile(settings.parameterPath);
        if (!file.ok) {
            std::fprintf(stderr, "depthup: error: %s\n", file.error.c_str());
            return false;
        }
        *parameters = file.parameters;
        // Has to precede the warm-up below, which is limited by the start frame. From frame 5 the
        // limit is 2147483653, beyond any W, while from INT32_MIN it is 0; the subtraction is done
        // in 64 bits because the first of these does not fit in 32.
        if (settings.haveFirst)
            parameters->startFrame = settings.first;
        if (settings.haveCount)
            parameters->frameCount = settings.count;
    }
    // From here on the settings are assigned whether or not their options were given, so they
    // replace whatever either branch left in these fields, defaults included.
    parameters->filter.threads = settings.threads;
    parameters->filter.unknownDepth = settings.unknownDepth;
    parameters->filter.border = settings.border;
    parameters->filter.snapThresholds = settings.snapThresholds;
    parameters->filter.sampleOffset = settings.sampleOffset;
    parameters->confidencePrefix = settings.confidencePrefix;
    // The filter is told to make confidence maps exactly when there is a prefix to write them to,
    // so the two fields cannot disagree.
    parameters->filter.confidence = !settings.confidencePrefix.empty();
    parameters->filter.vote = settings.vote;
    parameters->filter.snap = settings.snap;
    parameters->filter.temporal = settings.temporal;
    // Frame numbers are 32-bit: the warm-up cannot start below the lowest.
    parameters->warmUp = int32_t(std::min<int64_t>(settings.warmUp, int64_t(parameters->startFrame) - INT32_MIN));
    parameters->depthBits = settings.depthBits;
    parameters->outputFormat = settings.outputFormat;
    // The confidence maps and --write-params may take standard output too.
    if (carriesFrames(parameters->outputPrefix) || carriesFrames(parameters->confidencePrefix)
        || carriesFrames(settings.direct.writeParams))
        sendProgressToStandardError();
    // --check prints the values whatever else is asked.
    if (!quietProgress() || settings.checkOnly)
        echoParameters(*parameters, progressStream());
    return true;
}

// Why the outputs (the depth frames, and the confidence maps when asked
// for) cannot be written, or would overwrite an input, each other or the
// parameter file read, or the parameter file to write (--write-params) is
// one of the run's files; "" when they can.
std::string outputsProblem(const RunParameters &parameters, const std::string &parameterPath,
                           const std::string &writeParams)
{
    // A copy of the run with the confidence maps in the place of the depth output, so that the
    // same checks serve both.
    RunParameters maps = parameters;
    maps.outputPrefix = parameters.confidencePrefix;
    // Numbered maps are written as .pgm whatever --output-format says, and the file names compared
    // with the inputs must carry that extension.
    maps.outputFormat = OutputFormat::pgm;
    // The cast gives both pointers the same type, without which the braced list would not compile:
    // one object is const, the other is not.
    for (const RunParameters *run : {&parameters, static_cast<const RunParameters *>(&maps)}) {
        // True for the maps when --confidence was not given.
        if (run->outputPrefix.empty())
            continue;
        // A run of no frames writes none, so its output directory is not examined; the comparison
        // with the inputs below is still made.
        std::string problem = run->frameCount > 0 ? outputDirectoryProblem(run->outputPrefix) : "";
        if (problem.empty())
            problem = outputOverwritingInput(*run, run == &maps);
        if (!problem.empty())
            return problem;
    }
    // Compares the two outputs with each other, which the loop could not do, as it holds each one
    // only against the inputs.
    if (confidenceMeetsOutput(parameters))
        return "--confidence " + maps.outputPrefix + " names the depth output's own files";
    // The path is empty for a run without a parameter file. fileOfTheRun returns the rest of a
    // sentence, which the text before it begins.
    if (!parameterPath.empty()) {
        const std::string file = fileOfTheRun(parameterPath, parameters);
        if (!file.empty())
            return "the parameter file " + file + ": choose another output prefix (value 3)";
    }
    // The same question for a file not written yet. It has to be answered before main calls
    // writeParameterFile, which would otherwise already have replaced an input.
    if (!writeParams.empty()) {
        const std::string file = fileOfTheRun(writeParams, parameters);
        if (!file.empty())
            return "--write-params " + file;
    }
    return "";
}

}  // namespace

// Everything that can refuse the run comes before upsampleSequence, cheapest first: the command
// line, then the parameters, then the outputs. Each refusal prints its message and returns
// exitRefused.
int main(int argc, char **argv)
{
#if defined(__GLIBC__)
    // Frame-sized blocks (decoded frames, file bytes) come from the system
    // and go back to it when freed. By default the threshold rises to the
    // size of the first frame freed, and the decoders' heaps then each keep
    // frames' worth of freed memory: about 20 MB more at 1080p.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
    // Line buffering keeps the per-frame lines visible in logs and pipes.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // First, while this is the only thread: every later one inherits it.
    installTemporaryFileCleanup();
    const CommandLine line = parseCommandLine(argc, argv, allOptions(), "depthup");
    // Help and version are answered before line.error is looked at, so --help still works beside a
    // mistyped option.
    if (line.help) {
        printUsage();
        return exitSuccess;
    }
    if (line.version) {
        std::printf("depthup %s\n", DEPTHUP_VERSION);
        return exitSuccess;
    }
    Settings settings;
    if (!line.error.empty()) {
        std::fprintf(stderr, "depthup: error: %s\n", line.error.c_str());
        return exitRefused;
    }
    if (!readSettings(line, &settings))
        return exitRefused;
    // Cut before its two uses, the filter's thread count in prepareRun and OpenCV's below, so that
    // both get the same number.
    settings.threads = threadsToRun(settings.threads);
    // onlyHere, when not empty, begins the message below, and so names the option that needs a run
    // without a parameter file.
    if (!settings.parameterPath.empty() && (settings.direct.given || !settings.direct.onlyHere.empty())) {
        // Both arms are std::string, and the temporary they yield lives until fprintf returns,
        // which keeps the c_str() pointer valid.
        std::fprintf(stderr, "depthup: error: %s\n",
                     (settings.direct.given
                          ? std::string("give a parameter file or --color, --depth and --output, not both")
                          : settings.direct.onlyHere
                                + " is for a run without a parameter file (with --color, --depth "
                                  "and --output); the parameter file holds that value")
                         .c_str());
        return exitRefused;
    }
    if (settings.parameterPath.empty() && !settings.direct.given) {
        std::printf("Not enough arguments.\n");
        std::fprintf(stderr, "usage: depthup [OPTIONS] PARAMETER_FILE, or depthup [OPTIONS] --color C --depth D "
                             "--output O (see depthup --help)\n");
        return exitRefused;
    }

    RunParameters parameters;
    // Inputs opened while preparing the run are handed on to checkInputs or upsampleSequence, not
    // opened again: a pipe or standard input cannot be read from the start twice.
    OpenedInputs inputs;
    if (!prepareRun(settings, &parameters, &inputs))
        return exitRefused;
    if (!validateRunParameters(parameters))
        return exitRefused;
    // Runs on validated parameters and before anything is written, --write-params included.
    const std::string problem = outputsProblem(parameters, settings.parameterPath, settings.direct.writeParams);
    if (!problem.empty()) {
        std::fprintf(stderr, "depthup: error: %s\n", problem.c_str());
        return exitRefused;
    }
    // Stands before the --check exit, so --check together with --write-params still writes the
    // file, holding values that have passed the checks above.
    if (!settings.direct.writeParams.empty() && !writeParameterFile(settings.direct.writeParams, parameters))
        return exitRefused;
    // Left until the run has been accepted, so that a refused run shows its error without this
    // warning; --check prints it too.
    warnAboutParameters(parameters);
    // Stops before any thread is set up for OpenCV; a problem with the inputs gives the same exit
    // status as a refused command line.
    if (settings.checkOnly)
        return checkInputs(parameters, &inputs) ? exitSuccess : exitRefused;
    // The upsampler starts its own threads; OpenCV's loops (its blur) get as many.
    const std::string threadProblem = runOpenCvOnOwnThreads(settings.threads);
    if (!threadProblem.empty()) {
        std::fprintf(stderr, "depthup: error: %s\n", threadProblem.c_str());
        return exitRefused;
    }
    // From here the exit status is the sequence's own result.
    return upsampleSequence(parameters, &inputs);
}
