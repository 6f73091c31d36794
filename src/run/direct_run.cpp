/*
 * Sets up a run from command-line options in place of a parameter file. readDirectRunOption
 * collects the options one by one in a DirectRun; once all are read, prepareDirectRun opens both
 * inputs and fills the RunParameters from the options, the opened streams and the recommended
 * settings. writeParameterFile can then save that result, so it has to come after the frame count
 * is settled. Problems these steps detect themselves are printed to standard error and reported as
 * false.
 */
#include "run/direct_run.h"

#include "depthup/recommended.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "io/atomic_file.h"
#include "io/stream_file.h"
#include "run/parameter_file.h"

// Built once, on the first call, and alive until the program ends, so pointers to its entries stay
// valid. The names must match the branches in readDirectRunOption, and the limits in the last
// column, which needsValue prints, must agree with the ranges checked there.
const std::vector<OptionDefinition> &directRunOptions()
{
    static const std::vector<OptionDefinition> options = {
        {"color", 0, "C",
         "the colour frames (with --depth and --output, instead of a\n"
         "parameter file): a prefix of numbered PNG files, a .y4m or .yuv\n"
         "stream, a pipe or - for standard input",
         "a colour prefix or stream"},
        {"depth", 0, "D", "the depth frames, as --color (at most one input may be -)", "a depth prefix or stream"},
        {"output", 0, "O", "the output frames: a prefix, a .y4m or .yuv stream, or - for\nstandard output",
         "an output prefix or stream"},
        {"size", 0, "WxH", "the colour frames' size, for a raw .yuv colour stream", "a size WIDTHxHEIGHT"},
        {"depth-size", 0, "WxH", "the depth frames' size, for a raw .yuv depth stream", "a size WIDTHxHEIGHT"},
        {"levels", 0, "L", "depth levels (default 256, 65536 for 16-bit depth)", "a number of levels from 1 to 65536"},
        {"support", 0, "K", "support size K (default: recommended for the factor)", "a whole number from 0"},
        {"sigma-i", 0, "I", "colour sigma (default: recommended for the factor)", "a whole number from 1"},
        {"sigma-s", 0, "S", "spatial sigma (default: recommended for the factor)", "a whole number from 1"},
        {"relaxation", 0, "R", "depth relaxation R (default: recommended for the factor)", "a whole number from 1"},
        {"write-params", 0, "FILE", "write the run's fourteen values to FILE as a parameter file", "a file name"},
    };
    return options;
}

namespace {

// Splits at the first 'x', so "1920x1080" gives 1920 and 1080, while a second 'x' lands in the
// height and is refused. Both sides must be at least 1, which leaves width 0 free to mean that no
// size was given. *size changes only on success.
bool readSize(const std::string &text, depthup::Size *size)
{
    const size_t x = text.find('x');
    long long width = 0, height = 0;
    if (x == std::string::npos || !parseWholeNumber(text.substr(0, x), 1, 1 << 20, &width)
        || !parseWholeNumber(text.substr(x + 1), 1, 1 << 20, &height))
        return false;
    *size = depthup::Size{int32_t(width), int32_t(height)};
    return true;
}

// The callers' upper limits stay within INT32_MAX, so the narrowing loses nothing. On refusal *out
// keeps its old value.
bool readValue(const std::string &text, long long lowest, long long highest, int32_t *out)
{
    long long value = 0;
    if (!parseWholeNumber(text, lowest, highest, &value))
        return false;
    *out = int32_t(value);
    return true;
}

void printError(const std::string &message)
{
    std::fprintf(stderr, "depthup: error: %s\n", message.c_str());
}

bool isRawName(const std::string &name)
{
    // The length test must come first: for a shorter name size() - 4 would wrap around and compare
    // would throw. Case matters, so ".YUV" does not count as raw.
    return name.size() >= 4 && name.compare(name.size() - 4, 4, ".yuv") == 0;
}

// A raw stream has no header to tell its size.
bool rawSizesGiven(const DirectRun &d)
{
    // Testing the width is enough, because readSize sets both sides or neither.
    if (isRawName(d.color) && d.size.width == 0) {
        printError("the colour stream " + d.color + " is raw 4:2:0 with no header: give its size with --size WxH");
        return false;
    }
    if (isRawName(d.depth) && d.depthSize.width == 0) {
        printError("the depth stream " + d.depth + " is raw 4:2:0 with no header: give its size with --depth-size WxH");
        return false;
    }
    return true;
}

// The frames of the run: a count given, or what the inputs hold. A stream
// read front to back shows its end only when it comes.
void countFrames(const OpenedInputs &inputs, int32_t first, int32_t count, RunParameters *run)
{
    run->startFrame = first;
    if (count >= 0) {
        run->frameCount = count;
        return;
    }
    // A negative count means the source cannot tell how many frames it holds.
    const int32_t colorHeld = inputs.color->framesHeld(), depthHeld = inputs.depth->framesHeld();
    // If either end is unknown, the run has to watch for the end of the streams, even when the
    // other input supplies a frame count.
    run->untilStreamsEnd = colorHeld < 0 || depthHeld < 0;
    if (colorHeld < 0 && depthHeld < 0) {
        run->frameCount = INT32_MAX - std::max(first, 0);
        return;
    }
    // The known count wins over an unknown one, and of two known counts the smaller: 100 colour
    // and 90 depth frames give a run of 90 and the warning below.
    run->frameCount = colorHeld < 0 ? depthHeld : depthHeld < 0 ? colorHeld : std::min(colorHeld, depthHeld);
    if (colorHeld >= 0 && depthHeld >= 0 && colorHeld != depthHeld)
        std::fprintf(stderr,
                     "depthup: warning: from frame %d the colour input holds %d frames and the depth input %d: the "
                     "run takes %d\n",
                     first, colorHeld, depthHeld, run->frameCount);
}

}  // namespace

// Returns false only for an option of this table with an unusable value. An option from elsewhere
// gives true with *taken false, so the caller must look at both.
bool readDirectRunOption(const GivenOption &given, DirectRun *d, bool *taken)
{
    // An option without values falls back to its name here, so that values[0] is never read from
    // an empty vector.
    const std::string name = given.definition->name, &value = given.values.empty() ? name : given.values[0];
    *taken = true;
    bool ok = true;
    if (name == "color" || name == "depth" || name == "output") {
        (name == "color" ? d->color : name == "depth" ? d->depth : d->output) = value;
        d->given = true;
    } else if (name == "size" || name == "depth-size")
        ok = readSize(value, name == "size" ? &d->size : &d->depthSize);
    else if (name == "levels")
        ok = readValue(value, 1, 65536, &d->levels);
    else if (name == "support")
        ok = readValue(value, 0, 1000, &d->support);
    else if (name == "sigma-i" || name == "sigma-s")
        ok = readValue(value, 1, INT32_MAX, name == "sigma-i" ? &d->sigmaI : &d->sigmaS);
    else if (name == "relaxation")
        ok = readValue(value, 1, 65536, &d->relaxation);
    else if (name == "write-params")
        d->writeParams = value;
    else
        *taken = false;
    // Keeps the first setting met before any of --color, --depth or --output. It stays set if one
    // of those follows later, as in "--levels 8 --color c", so onlyHere has to be read together
    // with given. --write-params is exempt.
    if (*taken && !d->given && name != "write-params" && name != "color" && name != "depth" && name != "output"
        && d->onlyHere.empty())
        d->onlyHere = given.spelling;
    // For example "--size needs a size WIDTHxHEIGHT, not 1920".
    if (!ok)
        printError(needsValue(given) + ", not " + value);
    return ok;
}

// The checks that need only the options run first, so a refused command line opens no input. The
// rest follows a fixed order: the inputs are opened, their sizes and depth bits read, and the
// recommended settings derived from those sizes.
bool prepareDirectRun(const DirectRun &d, int32_t first, int32_t count, int32_t depthBits, bool unknownDepth,
                      RunParameters *run, OpenedInputs *inputs)
{
    if (d.color.empty() || d.depth.empty() || d.output.empty()) {
        printError(std::string("a run without a parameter file needs --color, --depth and --output; ")
                   + (d.color.empty()   ? "--color"
                      : d.depth.empty() ? "--depth"
                                        : "--output")
                   + " is missing");
        return false;
    }
    if (d.color == "-" && d.depth == "-") {
        printError("the colour and the depth cannot both be standard input (-): one stream can come through it");
        return false;
    }
    run->withoutFile = true;
    if (!rawSizesGiven(d))
        return false;
    std::string error;
    inputs->color = openFrameSource(
        FrameSourceRequest{d.color, FrameKind::color, d.size.width, d.size.height, first, count, 0}, &error);
    // The depth is opened only after the colour succeeded, so error still holds the message of the
    // input that failed first.
    if (inputs->color)
        inputs->depth = openFrameSource(FrameSourceRequest{d.depth, FrameKind::depth, d.depthSize.width,
                                                           d.depthSize.height, first, count, depthBits},
                                        &error);
    if (!inputs->color || !inputs->depth) {
        printError(error);
        return false;
    }
    run->colorPrefix = d.color;
    run->depthPrefix = d.depth;
    run->outputPrefix = d.output;
    countFrames(*inputs, first, count, run);
    depthup::Parameters &f = run->filter;
    f.colorSize = depthup::Size{inputs->color->width(), inputs->color->height()};
    f.depthSize = depthup::Size{inputs->depth->width(), inputs->depth->height()};
    // Taken from the opened source rather than from the depthBits asked for, as it decides the
    // default levels and relaxation below.
    const int32_t bits = inputs->depth->depthBits();
    f.depthLevels = d.levels > 0 ? d.levels : bits == 16 ? 65536 : 256;
    // The run keeps the classic vote and snapping, so that its values in a
    // parameter file give the same bytes: the settings are the classic
    // vote's (docs/quality.md), holes (an unknown depth) taking their own.
    const depthup::Parameters recommended = depthup::recommendedParameters(
        f.colorSize, f.depthSize, unknownDepth ? depthup::InputKind::holes : depthup::InputKind::clean,
        depthup::Vote::classic);
    // Zero is a valid support size, so only a negative value means it was not given. The sigmas
    // and the relaxation start at 1, so for them 0 or less means not given.
    f.supportSize = d.support >= 0 ? d.support : recommended.supportSize;
    f.sigmaI = d.sigmaI > 0 ? d.sigmaI : recommended.sigmaI;
    f.sigmaS = d.sigmaS > 0 ? d.sigmaS : recommended.sigmaS;
    // R counts depth units: 256 times the 8-bit R would cost some 36 times its time.
    f.relaxation = d.relaxation > 0 ? d.relaxation : bits == 16 ? 64 : recommended.relaxation;
    return true;
}

namespace {

// The options besides the parameter file that change a run's output.
std::string outputOptions(const depthup::Parameters &f)
{
    // Only settings that differ from the classic ones are listed, so a plain run gives an empty
    // string. Each option brings its own leading space, which lets the caller put the result
    // straight after "# options:". The default-constructed Parameters serve as the reference for
    // the snap thresholds.
    const depthup::Parameters classic;
    std::string options;
    if (f.unknownDepth != depthup::noUnknownDepth)
        options += " --unknown-depth " + std::to_string(f.unknownDepth);
    if (f.sampleOffset != 0)
        options += " --sample-offset "
                 + (f.sampleOffset == depthup::centredSamples ? std::string("centre") : std::to_string(f.sampleOffset));
    if (f.border == depthup::Border::extend)
        options += " --border extend";
    const depthup::SnapThresholds &t = f.snapThresholds;
    if (t.edge != classic.snapThresholds.edge || t.flat != classic.snapThresholds.flat
        || t.near != classic.snapThresholds.near)
        options += " --snap-thresholds " + std::to_string(t.edge) + "," + std::to_string(t.flat) + ","
                 + std::to_string(t.near);
    if (f.vote == depthup::Vote::direct)
        options += " --vote direct";
    if (f.snap == depthup::Snap::off)
        options += " --snap off";
    if (f.temporal > 0.0f) {
        // The text has 12 characters and %g adds at most 11 for a positive finite float, so 32
        // bytes hold both and the terminating zero.
        char strength[32];
        std::snprintf(strength, sizeof strength, " --temporal=%g", double(f.temporal));
        options += strength;
    }
    return options;
}

}  // namespace

bool writeParameterFile(const std::string &path, const RunParameters &run)
{
    if (run.untilStreamsEnd && run.frameCount == INT32_MAX - run.startFrame) {
        printError("--write-params needs the number of frames, which a stream read from a pipe shows only at its "
                   "end: give --count");
        return false;
    }
    const std::vector<std::string> values = parameterValues(run);
    // What the fourteen values cannot say, as the shipped sample files give it.
    const std::string options = outputOptions(run.filter);
    std::string text = options.empty() ? "" : "# options:" + options + "\n";
    for (int n = 0; n < 14; ++n) {
        // An empty value or one with a space, such as "my frames/out", would be cut short or shift
        // the values after it when read back. The values count from 0, the parameter names from 1.
        if (values[n].empty() || values[n].find_first_of(" \t\n") != std::string::npos) {
            printError("--write-params: the " + std::string(parameterName(n + 1)) + " '" + values[n]
                       + "' cannot stand in a parameter file, which ends a value at a space");
            return false;
        }
        text += values[n] + " \t" + parameterName(n + 1) + "\n";
    }
    // The whole text is ready before the file is touched, so a value refused above leaves whatever
    // is at path as it was.
    return writeWholeFile(path.c_str(), [&](int fd) {
        return writeAll(fd, reinterpret_cast<const uint8_t *>(text.data()), text.size());
    });
}
