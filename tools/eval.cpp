// depthup-eval: scores depth frames against ground truth, optionally next to
// nearest-neighbour and bilinear upsampling of the same low-resolution depth,
// and draws a labelled side-by-side panel of one frame.

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "io/frame_names.h"
#include "io/frame_source.h"
#include "run/command_line.h"
#include "run/output_directory.h"
#include "run/parameter_file.h"
#include "score/baselines.h"
#include "score/confidence_curve.h"
#include "score/flicker.h"
#include "score/flying_pixels.h"
#include "score/frame_scores.h"
#include "score/outliers.h"

namespace {

using depthup::ConfidenceBin;
using evalmetrics::ErrorTotals;
using evalmetrics::FlyingTotals;
using evalmetrics::OutlierTotals;
using evalmetrics::Scores;

// Printed with fputs and not as a printf format, so the "%.4d" and the single "%" signs in it come
// out as written and must not be doubled.
const char *const usageText = "usage: depthup-eval TRUTH RESULT [--depth FILE [--scale S]] [--color FILE] [OPTIONS]\n"
                              "       depthup-eval --truth PREFIX --result PREFIX --first N --count M\n"
                              "                    [--depth PREFIX [--scale S]] [--color PREFIX] [OPTIONS]\n"
                              "       depthup-eval --params FILE [--truth PREFIX] [OPTIONS]\n"
                              "\n"
                              "Scores depth frames RESULT against ground truth TRUTH, one frame or a numbered\n"
                              "sequence (PREFIX%.4d.png for truth, depth and colour, PREFIX%.4d.ppm for\n"
                              "results, the names depthup uses). --params takes the result prefix (the output\n"
                              "prefix), the depth and colour prefixes, first frame, count, sizes and scale\n"
                              "(round(W/dw)) from a depthup parameter file; options given as well override it.\n"
                              "\n"
                              "Frames are 8- or 16-bit PNG, PPM or PGM, scored in depth units as they stand.\n"
                              "Truth and result: the first channel in file order (red of a colour PNG or\n"
                              "PPM; any channel of depthup's grey PPM). A numbered result frame is\n"
                              "PREFIX%.4d.ppm, else .pgm, else .png, whichever exists. Depth input: decoded\n"
                              "as grey, as depthup decodes it (top-left dw x dh with --params; .pgm when\n"
                              "there is no .png). A prefix ending in .yuv or .y4m is a stream file, as for\n"
                              "depthup: depth in its Y plane, colour through OpenCV's 4:2:0 conversion; a\n"
                              ".yuv needs --params for its size, and --depth-bits 16 for 16-bit samples.\n"
                              "\n"
                              "Measures, over the pixels whose truth is known (truth 0 = unknown, excluded):\n"
                              "  RMSE, MAE        in depth units (8-bit: levels)\n"
                              "  bad>1, bad>3     % of pixels with |result - truth| > 1, > 3\n"
                              "  edge bad>1       bad>1 over the edge band only: pixels within N px\n"
                              "                   (Chebyshev distance, --edge-radius, default 2) of a truth\n"
                              "                   discontinuity. A discontinuity is a pixel pair, right or down\n"
                              "                   4-neighbours, both known, whose truth differs by more than T\n"
                              "                   (--edge-threshold, default 8); both pixels of the pair count.\n"
                              "A measure over no pixel is shown as '-' (CSV: empty, JSON: null).\n"
                              "Per frame, then 'all': the sequence measured over all pixels of all frames\n"
                              "together (not the mean of the per-frame numbers).\n"
                              "\n"
                              "Options (--name VALUE or --name=VALUE):\n";

// Follows the option list in the help. The numbers match the returns in main: a UsageError ends in
// 2, a DataError or another std::exception in 1.
const char *const exitText = "\n"
                             "Exit status: 0 done, 1 a frame or parameter file could not be read or does\n"
                             "not fit, or the picture could not be written, 2 invalid arguments.\n";

// One row per option: name without dashes, a zero, the name of its value (nullptr for a plain
// switch) and the help text. "LO HI" stands for two values, which parseArguments reads as
// values[0] and values[1]. Each name needs its own branch in parseArguments, spelled with the
// dashes; that chain has no final else, so a row without a branch would be accepted and have no
// effect.
const std::vector<OptionDefinition> options = {
    {"truth", 0, "PREFIX", "truth frames PREFIX%.4d.png"},
    {"result", 0, "PREFIX", "result frames PREFIX%.4d.ppm"},
    {"first", 0, "N", "first frame number"},
    {"count", 0, "M", "number of frames"},
    {"params", 0, "FILE",
     "a depthup parameter file: result, depth and colour prefixes,\n"
     "first frame, count, sizes and scale"},
    {"depth", 0, "PREFIX", "depth input frames (or one FILE)"},
    {"color", 0, "PREFIX", "colour frames (or one FILE), for the picture"},
    {"keep-zero", 0, nullptr, "truth 0 is a depth like any other; every pixel is scored"},
    {"edge-radius", 0, "N", "edge band radius in pixels (default 2)"},
    {"edge-threshold", 0, "T", "truth jump that makes a discontinuity (default 8)"},
    {"baselines", 0, nullptr,
     "also score 'nearest' and 'bilinear' upsampling of the\n"
     "depth input (needs --depth or --params). Depth sample\n"
     "(y, x) sits on pixel (S*y, S*x), as in depthup, not at\n"
     "pixel centres (but see --sample-offset). Nearest: pixel\n"
     "(Y, X) takes sample (round(Y/S), round(X/S)), halves up,\n"
     "clamped to the frame.\n"
     "Bilinear: between samples floor(Y/S) and the next with\n"
     "weight (Y mod S)/S, likewise for X, rounded half up; past\n"
     "the last sample row/column the last sample holds."},
    {"sample-offset", 0, "N",
     "the baselines' (and the picture's) depth sample (y, x)\n"
     "sits on pixel (S*y + N, S*x + N), as with depthup\n"
     "--sample-offset: 0 (default) .. S - 1, or centre,\n"
     "(S - 1) / 2 rounded down; pixels before the first\n"
     "sample take it"},
    {"scale", 0, "S",
     "depth-to-result factor (default: round(W/dw) of the\n"
     "truth and depth widths, as depthup derives it)"},
    {"csv", 0, nullptr, "machine-readable output instead of the table"},
    {"json", 0, nullptr, "machine-readable output instead of the table"},
    {"border-strip", 0, "N",
     "also score, on its own, the strip N px wide along all four\n"
     "edges of the frame (extra columns: strip px, RMSE, MAE,\n"
     "bad>1, bad>3)"},
    {"outliers", 0, "T",
     "also count the pixels off by more than T levels: their\n"
     "share of the pixels and of the squared error, and their\n"
     "shares by cause, each pixel under the first that applies:\n"
     "holes (an unknown, 0, depth sample within S px; needs the\n"
     "depth input), thin (truth lower, or higher, by more than\n"
     "the edge threshold within S px on both sides along a row\n"
     "or column), edges (within 3 px of a truth discontinuity),\n"
     "border (in the --border-strip strip, else S px wide),\n"
     "other. S is the scale."},
    {"outlier-picture", 0, "OUT.png",
     "draw those pixels (threshold T of --outliers, default 8)\n"
     "of the picture frame in the colour of their cause over\n"
     "the truth in grey"},
    {"picture", 0, "OUT.png",
     "write a panel of one frame: colour (with --color or\n"
     "--params), depth input enlarged by nearest neighbour,\n"
     "result, truth, and |result - truth| (0..32 levels,\n"
     "saturating; unknown truth black). Depth in the turbo\n"
     "colour map over one fixed range; 0 (unknown) black\n"
     "unless --keep-zero. Wider than 2000 px is scaled down.\n"
     "Without truth only the picture is made, no score."},
    {"picture-frame", 0, "N", "the frame to draw (default: the first)"},
    {"range", 0, "LO HI",
     "depth range of the colour map (default 0 255; 0 65535\n"
     "for a 16-bit result, whose error map then saturates\n"
     "at 32 x 256)"},
    {"depth-bits", 0, "B", "8 (default) or 16: the samples of .yuv depth streams"},
    {"flicker", 0, nullptr,
     "a sequence's changes between consecutive frames, in a\n"
     "table of their own (CSV/JSON: extra columns on the later\n"
     "frame's rows): static px, the known pixels whose truth\n"
     "is the same in both frames; changed>1%, changed>8%, the\n"
     "share of them whose result changes by more than 1 or 8\n"
     "levels (8: a flip to another surface); RMS change, of\n"
     "their result; moving px, the pixels within the edge\n"
     "radius of a pixel whose truth (known in both) changes by\n"
     "more than the edge threshold; moving bad>1%, bad>1 of\n"
     "the result there (ghosts of what was)"},
    {"flying", 0, nullptr,
     "also count flying pixels, depths between two surfaces\n"
     "(extra columns: flying px, flying%): of the known pixels\n"
     "within 2 px (Chebyshev) of a truth jump above 8 levels\n"
     "(a right or down pair of known truths), the share whose\n"
     "result lies more than 2 levels from both the least and\n"
     "the greatest known truth of its 5 x 5 neighbourhood"},
    {"confidence", 0, "PREFIX",
     "per-pixel confidence of the results (higher = surer):\n"
     "PREFIX%.4d.pgm (else .png), a .y4m/.yuv stream's Y\n"
     "plane, or one FILE with TRUTH RESULT; 8- or 16-bit, the\n"
     "result's size. Adds the RMSE and bad>1% of the most\n"
     "confident 50 %, 75 % and 90 % of the scored pixels\n"
     "(depthup rows; over the whole sequence for 'all').\n"
     "Where the share ends among pixels of equal confidence,\n"
     "each of them counts with the same fraction, so no\n"
     "order among equals is assumed"},
};

// For input that is missing, unreadable or of the wrong size. It is kept apart from UsageError
// because main turns this one into exit status 1 and the other into 2.
struct DataError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The separate outlier, confidence and flicker tables belong to the table format; CSV and JSON
// carry the same numbers as extra columns or fields of their rows.
enum class Format { table, csv, json };

// The command line as given, before a parameter file is read. Values here are defaults until an
// option replaces them; makePlan later merges them with the parameter file into a Plan.
struct Options {
    std::vector<std::string> positional;
    std::string truth, result, depth, color, params, picture, outlierPicture;
    // These flags tell a given value from a default. First frame 0 is a legal choice, so the
    // number alone could not show whether it should override the parameter file.
    bool haveFirst = false, haveCount = false, haveScale = false, havePictureFrame = false;
    int first = 0, count = 0, scale = 0, pictureFrame = 0;
    bool keepZero = false, baselines = false;
    int edgeRadius = 2, edgeThreshold = 8;
    // With haveRange false, writePicture may still raise the upper end to 65535 for a 16-bit
    // result; a range the user gave is left as it is.
    int rangeLow = 0, rangeHigh = 255;
    bool haveRange = false;
    int depthBits = 8;  // of .yuv depth streams
    Format format = Format::table;
    int borderStrip = 0;   // 0: no strip columns
    // Threshold 0 is valid and counts each pixel that is off at all, hence -1 and not 0 for "off".
    int outliers = -1;     // threshold; -1: no outlier counts
    int sampleOffset = 0;  // -1: centre
    bool flying = false, flicker = false;
    std::string confidence;  // prefix, or a file for one frame
};

// --sample-offset for this scale; one at or above it does not fit the frames.
int sampleOffsetOf(const Options &o, int scale)
{
    // The offset is settled here because the scale may only be known once a depth frame is loaded.
    // For centre, scale 4 gives (4 - 1) / 2 = 1, scale 5 gives 2 and scale 1 gives 0, so it fits
    // whatever the scale. A given offset of 4 with scale 4 is refused, since the valid values are
    // 0 to 3.
    const int offset = o.sampleOffset < 0 ? (scale - 1) / 2 : o.sampleOffset;
    if (offset >= scale)
        throw DataError("--sample-offset " + std::to_string(offset) + " is not below the scale "
                        + std::to_string(scale));
    return offset;
}

// ---------------------------------------------------------------------------
// Command line

const long long frameLimit = 999999999;

// Turns the split command line into Options in two passes: first each option by itself, then the
// combinations. What depends on the parameter file's contents cannot be checked here and is left
// to makePlan and run.
Options parseArguments(const CommandLine &line)
{
    // The parser's error is stored and not raised at once, so main can answer --help and --version
    // before it is looked at here.
    if (!line.error.empty())
        throw UsageError(line.error);
    Options o;
    // Stays empty in the sequence form; two entries mean the single form TRUTH RESULT.
    o.positional = line.arguments;
    bool csv = false, json = false;
    for (const GivenOption &given : line.options) {
        const std::string arg = given.spelling;
        // The conditional yields a string by value, and binding it to a const reference keeps it
        // alive until the end of this loop pass. Switches have no value and get an empty string
        // here.
        const std::string &value = given.values.empty() ? std::string() : given.values[0];
        // Returns a reference to `value`, valid within this pass; each caller copies it into
        // Options at once. Empty names are refused because an empty string in Options means "not
        // given".
        auto needName = [&]() -> const std::string & {
            if (value.empty())
                throw UsageError(arg + ": the name is empty");
            return value;
        };
        if (arg == "--truth") {
            o.truth = needName();
        } else if (arg == "--result") {
            o.result = needName();
        } else if (arg == "--depth") {
            o.depth = needName();
        } else if (arg == "--color") {
            o.color = needName();
        } else if (arg == "--params") {
            o.params = needName();
        } else if (arg == "--picture") {
            o.picture = needName();
        } else if (arg == "--confidence") {
            o.confidence = needName();
        } else if (arg == "--flicker") {
            o.flicker = true;
        } else if (arg == "--flying") {
            o.flying = true;
        } else if (arg == "--outlier-picture") {
            o.outlierPicture = needName();
        } else if (arg == "--border-strip") {
            // Starts at 1 because 0 is the stored sign for "no strip".
            o.borderStrip = static_cast<int>(parseInteger(arg, value, 1, 65536));
        } else if (arg == "--outliers") {
            o.outliers = static_cast<int>(parseInteger(arg, value, 0, 65535));
        } else if (arg == "--first") {
            // The limit also keeps later int sums in range: first 999999999 plus count 999999999
            // less 1 is 1999999997, below the int maximum of 2147483647.
            o.first = static_cast<int>(parseInteger(arg, value, -frameLimit, frameLimit));
            o.haveFirst = true;
        } else if (arg == "--count") {
            o.count = static_cast<int>(parseInteger(arg, value, 1, frameLimit));
            o.haveCount = true;
        } else if (arg == "--sample-offset") {
            // -1 stands for centre and cannot clash with a number, as those start at 0. The upper
            // bound here is a coarse one; sampleOffsetOf makes the real check against the scale.
            o.sampleOffset = value == "centre" ? -1 : static_cast<int>(parseInteger(arg, value, 0, 65535));
        } else if (arg == "--scale") {
            o.scale = static_cast<int>(parseInteger(arg, value, 1, 65536));
            o.haveScale = true;
        } else if (arg == "--picture-frame") {
            o.pictureFrame = static_cast<int>(parseInteger(arg, value, -frameLimit, frameLimit));
            o.havePictureFrame = true;
        } else if (arg == "--edge-radius") {
            o.edgeRadius = static_cast<int>(parseInteger(arg, value, 0, 65536));
        } else if (arg == "--edge-threshold") {
            o.edgeThreshold = static_cast<int>(parseInteger(arg, value, 0, 65535));
        } else if (arg == "--range") {
            // Both ends are passed under names of their own so that a message can say which of the
            // two is meant.
            o.rangeLow = static_cast<int>(parseInteger("--range LO", given.values[0], 0, 65535));
            o.rangeHigh = static_cast<int>(parseInteger("--range HI", given.values[1], 0, 65535));
            o.haveRange = true;
            // Equal ends are refused too, because colourDepth divides by HI - LO.
            if (o.rangeHigh <= o.rangeLow)
                throw UsageError("--range: HI " + std::to_string(o.rangeHigh) + " must be above LO "
                                 + std::to_string(o.rangeLow));
        } else if (arg == "--depth-bits") {
            // The bounds alone would let 9 to 15 through, so the two legal values are checked
            // again below.
            o.depthBits = static_cast<int>(parseInteger(arg, value, 8, 16));
            if (o.depthBits != 8 && o.depthBits != 16)
                throw UsageError("--depth-bits: " + value + " is neither 8 nor 16");
        } else if (arg == "--keep-zero") {
            o.keepZero = true;
        } else if (arg == "--baselines") {
            o.baselines = true;
        } else if (arg == "--csv") {
            csv = true;
        } else if (arg == "--json") {
            json = true;
        }
    }
    // Checked after the loop, so the order in which the two were given does not matter.
    if (csv && json)
        throw UsageError("--csv and --json exclude each other");
    o.format = csv ? Format::csv : (json ? Format::json : Format::table);
    // Three forms are told apart from here on: two files, a sequence spelled out by options, and a
    // sequence from a parameter file.
    if (!o.positional.empty()) {
        if (o.positional.size() != 2)
            throw UsageError("one frame takes two files, TRUTH RESULT; got " + std::to_string(o.positional.size())
                             + " (see --help)");
        // These options either name the same things as the two files or number frames, and a
        // single pair has no frame numbers. --depth, --color and --confidence stay allowed and
        // then name one file each.
        if (!o.truth.empty() || !o.result.empty() || !o.params.empty() || o.haveFirst || o.haveCount
            || o.havePictureFrame)
            throw UsageError("TRUTH RESULT files and the sequence options (--truth, --result, --params, --first, "
                             "--count, --picture-frame) exclude each other");
    } else if (o.params.empty()) {
        // Without a parameter file nothing else can supply the result prefix, the first frame or
        // the count. With one, all three may be left out.
        if (o.result.empty())
            throw UsageError("--result is missing (or give TRUTH RESULT, or --params)");
        if (!o.haveFirst)
            throw UsageError("--first is missing");
        if (!o.haveCount)
            throw UsageError("--count is missing");
    }
    // Truth can come from --truth or from the first of two files. A parameter file does not supply
    // it, so --params alone can make a picture but no scores.
    const bool haveTruth = !o.truth.empty() || !o.positional.empty();
    if (!haveTruth && o.picture.empty())
        throw UsageError("--truth is missing (without it only --picture works)");
    if (!haveTruth && o.baselines)
        throw UsageError("--baselines needs the truth");
    // A parameter file counts as a source of depth here, since it brings a depth prefix and the
    // widths for a scale.
    if (o.haveScale && o.depth.empty() && o.params.empty())
        throw UsageError("--scale needs --depth");
    if (o.baselines && o.depth.empty() && o.params.empty())
        throw UsageError("--baselines needs --depth or --params");
    if (o.havePictureFrame && o.picture.empty() && o.outlierPicture.empty())
        throw UsageError("--picture-frame needs --picture or --outlier-picture");
    if (!o.outlierPicture.empty() && !haveTruth)
        throw UsageError("--outlier-picture needs the truth");
    // With --params and no --count the number of frames is still unknown at this point; run
    // repeats the test once the plan is made.
    if (o.flicker && (!o.positional.empty() || (o.haveCount && o.count < 2)))
        throw UsageError("--flicker needs a sequence of two frames or more");
    if (o.flicker && !haveTruth)
        throw UsageError("--flicker needs the truth");
    if (!o.confidence.empty() && !haveTruth)
        throw UsageError("--confidence needs the truth");
    return o;
}

// ---------------------------------------------------------------------------
// depthup's parameter file, read by depthup's own reader, so the prefixes are
// the ones the run used.

RunParameters readRunParameters(const std::string &path)
{
    // The reader reports failure through `ok` and `error`; this function turns that into a
    // DataError, so callers get either usable parameters or an exception.
    const ParameterFile file = readParameterFile(path);
    if (!file.ok)
        throw DataError(file.error);
    const depthup::Parameters &f = file.parameters.filter;
    // The sizes later become crop rectangles and the widths are divided to get the scale, so zero
    // or negative ones are stopped here.
    if (f.colorSize.width < 1 || f.colorSize.height < 1 || f.depthSize.width < 1 || f.depthSize.height < 1)
        throw DataError("parameter file '" + path + "': the sizes " + std::to_string(f.colorSize.width) + "x"
                        + std::to_string(f.colorSize.height) + " and " + std::to_string(f.depthSize.width) + "x"
                        + std::to_string(f.depthSize.height) + " must be positive");
    return file.parameters;
}

// ---------------------------------------------------------------------------
// Frames

// What the frames are and how to name them, after the forms are settled.
struct Plan {
    // False for the TRUTH RESULT form. The prefix fields then hold whole file names, frameFile
    // returns them unchanged and the .yuv and .y4m handling is off.
    bool sequence = false;
    // The defaults are what the single form runs with: one frame, numbered 0.
    int first = 0, count = 1;
    std::string truth, result, depth, color, confidence;  // prefixes, or file names for one frame
    // When set, result and depth frames are cropped to the sizes below, and streams take their
    // frame size from them instead of from a header.
    bool haveSize = false;                                // sizes from a parameter file
    int width = 0, height = 0, depthWidth = 0, depthHeight = 0;
    int scale = 0;  // 0 = derive from the widths
};

std::string frameFile(const Plan &plan, const std::string &prefix, int frame, const char *extension)
{
    // For a single pair the extension is ignored, so a file of any name and type can be given.
    return plan.sequence ? frameFileName(prefix.c_str(), frame, extension) : prefix;
}

// Why a file the decoder gave nothing for is unusable: the system's reason,
// or what its bytes are not.
std::string unreadableReason(const std::string &name)
{
    // Opening the file again recovers a reason, since an empty image from the decoder does not say
    // why.
    std::FILE *file = std::fopen(name.c_str(), "rb");
    if (!file)
        return std::strerror(errno);
    // Reading one byte tells three cases apart. On Linux a directory opens without error but fails
    // on the first read, an empty file gives EOF with no error, and a file with a byte in it was
    // readable but not an image.
    const int first = std::fgetc(file);
    // errno is saved before fclose, which may change it.
    const int error = std::ferror(file) ? errno : 0;
    std::fclose(file);
    if (error)
        return std::strerror(error);
    return first == EOF ? "an empty file" : "not a decodable image";
}

// Why the encoder could not create a picture: the system's reason where one shows.
std::string unwritableReason(const std::string &path)
{
    // The path itself is tested first: a directory at that place can be writable and still not be
    // replaced by a picture.
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return std::strerror(EISDIR);
    // A nonzero result is used as an errno value for strerror; zero means the directory explains
    // nothing, and the general text is given instead.
    const int error = directoryWriteError(outputDirectory(path));
    return error ? std::strerror(error) : "the encoder could not write it";
}

// The one place image files are read, so the image it returns is non-empty and has 8-bit or 16-bit
// unsigned samples. `what` is just the wording for messages, such as "truth frame".
cv::Mat decode(const std::string &what, const std::string &name, int mode)
{
    cv::Mat image;
    try {
        // imread has two ways to fail, a cv::Exception or an empty image. Both become a DataError
        // that names the file.
        image = cv::imread(name, mode);
    } catch (const cv::Exception &e) {
        throw DataError("cannot read the " + what + " '" + name + "': " + e.what());
    }
    if (image.empty())
        throw DataError("cannot read the " + what + " '" + name + "': " + unreadableReason(name));
    // Later code reads samples as uint8_t or uint16_t, so floating-point and signed images are
    // turned away here instead of having their bytes misread.
    if (image.depth() != CV_8U && image.depth() != CV_16U)
        throw DataError("the " + what + " '" + name + "' is neither an 8-bit nor a 16-bit image");
    return image;
}

// Stream files (.yuv, .y4m), opened once for the frames of the plan.
struct Streams {
    // Keyed by file name and owned here. run holds one Streams object for its whole loop, so the
    // sources stay open from frame to frame and close when run ends.
    std::map<std::string, std::unique_ptr<FrameSource>> open;
};

// The size a stream's frames have: the parameter file's, else a .y4m's header.
cv::Size streamSize(const std::string &name, const cv::Size &fromParameters)
{
    // A width of 0 means no parameter file was given. The size then has to come from the stream,
    // and a .yuv has no header to ask.
    if (fromParameters.width > 0)
        return fromParameters;
    if (!isY4mName(name))
        throw DataError("the stream '" + name + "' needs --params for its frame size");
    std::ifstream in(name, std::ios::binary);
    std::vector<uint8_t> bytes(y4mMaxHeaderLength);
    // The file may be shorter than the largest header, in which case read stops early. The parser
    // is therefore given gcount, the bytes really read, and not the buffer size.
    in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    Y4mHeader header;
    std::string reason;
    if (!parseY4mHeader(bytes.data(), static_cast<size_t>(in.gcount()), &header, &reason))
        throw DataError("cannot read the stream '" + name + "': " + reason);
    return cv::Size(header.width, header.height);
}

cv::Mat streamFrame(Streams &streams, const std::string &what, const std::string &name, FrameKind kind, cv::Size size,
                    int first, int count, int depthBits, int number)
{
    // operator[] adds an empty pointer for a new name, and the block below fills it. Later calls
    // for that name reuse the source, so the kind, size and bit depth of the first call hold for
    // it.
    std::unique_ptr<FrameSource> &source = streams.open[name];
    if (!source) {
        const cv::Size s = streamSize(name, size);
        std::string error;
        // The bit depth is passed for .yuv depth streams alone; .y4m streams and colour get 0.
        source = openFrameSource(FrameSourceRequest{name, kind, s.width, s.height, first, count,
                                                    kind == FrameKind::depth && !isY4mName(name) ? depthBits : 0},
                                 &error);
        if (!source)
            throw DataError("cannot read the " + what + " '" + name + "': " + error);
    }
    // The caller's own frame number goes in, while the first frame and count were handed over when
    // the source was opened.
    DecodedFrame frame = source->read(number);
    if (frame.image.empty())
        throw DataError("cannot read the " + what + ": " + frame.error);
    return frame.image;
}

// The first channel in file order: OpenCV holds colour as blue, green, red.
cv::Mat readDepthLevels(const std::string &what, const std::string &name)
{
    // IMREAD_UNCHANGED keeps 16-bit samples and the separate channels. A grey conversion would
    // blend the channels of a colour file and change the depth values.
    cv::Mat image = decode(what, name, cv::IMREAD_UNCHANGED);
    if (image.channels() == 1)
        return image;
    cv::Mat channel;
    // With three or four channels in OpenCV's order, index 2 is red, the first in the file.
    // Two-channel images have no such swap, so index 0 is taken.
    cv::extractChannel(image, channel, image.channels() >= 3 ? 2 : 0);
    return channel;
}

// Larger images are cut, smaller ones refused. A 640x480 image with a 600x400 target loses its
// right 40 columns and bottom 80 rows; with a 641-wide target it is an error.
cv::Mat topLeft(const cv::Mat &image, int width, int height, const std::string &what, const std::string &name)
{
    if (image.cols < width || image.rows < height)
        throw DataError("the " + what + " '" + name + "' is " + std::to_string(image.cols) + "x"
                        + std::to_string(image.rows) + ", smaller than the " + std::to_string(width) + "x"
                        + std::to_string(height) + " of the parameter file");
    // The clone gives the crop its own memory, so the larger decoded image need not be kept for
    // it.
    return image(cv::Rect(0, 0, width, height)).clone();
}

// The first of PREFIX%.4d.ppm, .pgm and .png that exists (.ppm when none does).
std::string resultFile(const Plan &plan, int number)
{
    // Existence is tested by opening the file for reading. Returning the .ppm name when none opens
    // means the later error names the usual file.
    const std::string ppm = frameFile(plan, plan.result, number, "ppm");
    if (!plan.sequence || std::ifstream(ppm))
        return ppm;
    for (const char *extension : {"pgm", "png"}) {
        const std::string name = frameFile(plan, plan.result, number, extension);
        if (std::ifstream(name))
            return name;
    }
    return ppm;
}

std::string depthFile(const Plan &plan, int number)
{
    // The .pgm is taken only when the .png cannot be opened and the .pgm can. With both present
    // the .png wins, and with neither the .png name goes into the error.
    const std::string png = frameFile(plan, plan.depth, number, "png");
    const std::string pgm = frameFile(plan, plan.depth, number, "pgm");
    return !plan.sequence || std::ifstream(png) || !std::ifstream(pgm) ? png : pgm;
}

// The first of PREFIX%.4d.pgm and .png that exists (.pgm when neither does).
std::string confidenceFile(const Plan &plan, int number)
{
    // The opposite preference to depthFile: here .pgm comes first and .png is the fallback.
    const std::string pgm = frameFile(plan, plan.confidence, number, "pgm");
    const std::string png = frameFile(plan, plan.confidence, number, "png");
    return !plan.sequence || std::ifstream(pgm) || !std::ifstream(png) ? pgm : png;
}

// The images and names of one frame number, as loadFrame fills them. An empty image means it was
// not asked for, and code such as writePicture tests for that to decide what to draw.
struct Frame {
    int number = 0;
    std::string truthName, resultName, depthName, colorName, confidenceName;
    cv::Mat truth, result, depth, color, confidence;  // all but truth and result only when needed
    // Stays 0 when no depth input was loaded; causeScale and causeStripWidth supply a replacement
    // then.
    int scale = 0;
};

// A depth frame of a numbered sequence or a stream (depth kind), or a colour frame.
cv::Mat readFrame(const Plan &plan, Streams &streams, const std::string &what, const std::string &prefix,
                  const std::string &name, FrameKind kind, cv::Size size, int depthBits, int number)
{
    // The prefix decides whether this is a stream, while `name` is used for plain files. Without a
    // parameter file an empty size is passed, which makes streamSize look in the .y4m header.
    if (plan.sequence && isStreamName(prefix))
        return streamFrame(streams, what, prefix, kind, plan.haveSize ? size : cv::Size(), plan.first, plan.count,
                           depthBits, number);
    // Colour is decoded to three 8-bit channels, which the picture canvas needs. Depth keeps its
    // bit depth and is reduced to one channel.
    return kind == FrameKind::color ? decode(what, name, cv::IMREAD_COLOR) : readDepthLevels(what, name);
}

// Loads what run asks for and checks that the sizes agree. The result comes first because truth,
// confidence and colour are then measured against its size, and the scale against its width.
Frame loadFrame(const Plan &plan, Streams &streams, int number, bool needTruth, bool needDepth, bool needColor,
                int depthBits)
{
    Frame f;
    f.number = number;
    const cv::Size size(plan.width, plan.height), depthSize(plan.depthWidth, plan.depthHeight);
    const bool resultStream = plan.sequence && isStreamName(plan.result);
    f.resultName = resultStream ? plan.result : resultFile(plan, number);
    f.result = readFrame(plan, streams, "result frame", plan.result, f.resultName, FrameKind::depth, size, depthBits,
                         number);
    // Done before the other images are compared, so they are checked against the cropped size.
    if (plan.haveSize)
        f.result = topLeft(f.result, plan.width, plan.height, "result frame", f.resultName);
    if (needTruth) {
        f.truthName = plan.sequence && isStreamName(plan.truth) ? plan.truth
                                                                : frameFile(plan, plan.truth, number, "png");
        f.truth = readFrame(plan, streams, "truth frame", plan.truth, f.truthName, FrameKind::depth, size, depthBits,
                            number);
        // Truth is not cropped: it has to match the result exactly, or pixels at the same position
        // would not belong together.
        if (f.truth.size() != f.result.size())
            throw DataError("the result frame '" + f.resultName + "' is " + std::to_string(f.result.cols) + "x"
                            + std::to_string(f.result.rows) + ", the truth frame '" + f.truthName + "' is "
                            + std::to_string(f.truth.cols) + "x" + std::to_string(f.truth.rows));
    }
    if (needDepth) {
        f.depthName = plan.sequence && isStreamName(plan.depth) ? plan.depth : depthFile(plan, number);
        // Depth files skip readDepthLevels and are decoded as one grey channel; IMREAD_ANYDEPTH
        // keeps 16-bit samples from being reduced to 8.
        f.depth = plan.sequence && isStreamName(plan.depth)
                    ? readFrame(plan, streams, "depth frame", plan.depth, f.depthName, FrameKind::depth, depthSize,
                                depthBits, number)
                    : decode("depth frame", f.depthName, cv::IMREAD_GRAYSCALE | cv::IMREAD_ANYDEPTH);
        if (plan.haveSize)
            f.depth = topLeft(f.depth, plan.depthWidth, plan.depthHeight, "depth frame", f.depthName);
        // A scale from the plan wins. Otherwise it is the rounded ratio of the widths, for example
        // 640 / 160 = 4.
        f.scale = plan.scale > 0 ? plan.scale : evalmetrics::scaleFromWidths(f.result.cols, f.depth.cols);
        // The ratio rounds to 0 once the depth frame is more than twice as wide as the result, and
        // no upsampling can work with that.
        if (f.scale < 1)
            throw DataError("the depth frame '" + f.depthName + "' is wider than twice the result; no scale fits");
    }
    if (!plan.confidence.empty()) {
        const bool stream = plan.sequence && isStreamName(plan.confidence);
        f.confidenceName = stream ? plan.confidence : confidenceFile(plan, number);
        f.confidence = readFrame(plan, streams, "confidence frame", plan.confidence, f.confidenceName, FrameKind::depth,
                                 size, depthBits, number);
        // Confidence is paired with the result pixel by pixel, so a different size is an error and
        // not cropped.
        if (f.confidence.size() != f.result.size())
            throw DataError("the confidence frame '" + f.confidenceName + "' is " + std::to_string(f.confidence.cols)
                            + "x" + std::to_string(f.confidence.rows) + ", the result frame '" + f.resultName + "' is "
                            + std::to_string(f.result.cols) + "x" + std::to_string(f.result.rows));
    }
    if (needColor) {
        f.colorName = plan.sequence && isStreamName(plan.color) ? plan.color
                                                                : frameFile(plan, plan.color, number, "png");
        cv::Mat colour = readFrame(plan, streams, "colour frame", plan.color, f.colorName, FrameKind::color, size,
                                   depthBits, number);
        // Colour may be larger than the result, in which case its top left part is used. Each
        // panel image then has the result's size, which writePicture counts on when it scales them
        // by one common factor.
        f.color = topLeft(colour, f.result.cols, f.result.rows, "colour frame", f.colorName);
    }
    return f;
}

// ---------------------------------------------------------------------------
// Reports

struct Row {
    // One line of output: a method on a frame, or a method over the sequence. run fills the rows
    // and the printers read them; parts whose option is off keep their defaults.
    bool hasFrame = false;  // false: the one frame of the single form, or a total
    bool total = false;
    int frame = 0;
    // Read by the JSON output, which writes it where the rows for single frames have their frame
    // number.
    int frames = 0;  // totals: how many frames went in
    std::string method;
    ErrorTotals totals;
    ErrorTotals strip;        // the border strip alone, with --border-strip
    OutlierTotals outliers;   // with --outliers
    FlyingTotals flying;      // with --flying
    // False on the first frame, which has no predecessor. Printers then skip the row or leave its
    // cells empty or null, so that "no pair" does not look like "no change".
    bool hasFlicker = false;  // with --flicker, from the second frame on and in totals
    depthup::FlickerTotals flicker;
    // Filled for the "depthup" method alone, as the confidence belongs to the result and not to
    // the baselines.
    std::vector<ConfidenceBin> confidence;  // with --confidence, depthup's rows
};

// The columns of --flying and --confidence.
struct Extras {
    uint64_t flyingCandidates;
    bool hasFlying;
    double flying;
    std::vector<depthup::ConfidencePoint> curve;  // empty: no confidence for this row
};

// Computes the values once for the table, CSV and JSON printers, so the three agree on when a
// value is undefined.
Extras extrasOf(const Row &r)
{
    Extras e{r.flying.candidates, r.flying.candidates > 0, 0, {}};
    // With no candidate pixel there is no share; the flag stays false and the division is skipped.
    if (e.hasFlying)
        e.flying = 100.0 * static_cast<double>(r.flying.flying) / static_cast<double>(r.flying.candidates);
    // A row without confidence keeps an empty curve. Readers must test its length before they
    // index it.
    if (!r.confidence.empty())
        for (int32_t share : depthup::confidenceShares)
            e.curve.push_back(evalmetrics::confidencePoint(r.confidence, share));
    return e;
}

// Gives an empty string for an undefined value. CSV uses that as it is, the tables pass it through
// orDash, and JSON has jsonNumber to write null instead.
std::string formatNumber(bool defined, double value, int decimals)
{
    if (!defined)
        return "";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Frame numbers as in the file names.
std::string numberText(int number)
{
    char text[32];
    // The precision counts digits without the sign: 7 gives "0007", -7 gives "-0007" and 12345
    // stays "12345".
    std::snprintf(text, sizeof text, "%.4d", number);
    return text;
}

std::string frameLabel(const Row &r)
{
    if (r.total)
        return "all";
    // A "-" marks the single form, which has no frame number.
    return r.hasFrame ? numberText(r.frame) : "-";
}

std::string orDash(const std::string &s)
{
    return s.empty() ? std::string("-") : s;
}

// The strip's columns of a table row, or their heading.
std::string stripColumns(const Row *r)
{
    char text[128];
    // A null row asks for the heading. Heading and values stand next to each other with the same
    // field widths, which have to be changed together.
    if (!r) {
        std::snprintf(text, sizeof text, " %9s %10s %9s %12s %12s", "strip px", "strip RMSE", "strip MAE",
                      "strip bad>1%", "strip bad>3%");
        return text;
    }
    const Scores s = evalmetrics::scoresOf(r->strip);
    // The temporary strings made here live until the snprintf call is complete, so passing their
    // c_str() is valid.
    std::snprintf(
        text, sizeof text, " %9llu %10s %9s %12s %12s", static_cast<unsigned long long>(r->strip.pixels),
        orDash(formatNumber(s.hasPixels, s.rmse, 4)).c_str(), orDash(formatNumber(s.hasPixels, s.mae, 4)).c_str(),
        orDash(formatNumber(s.hasPixels, s.bad1, 3)).c_str(), orDash(formatNumber(s.hasPixels, s.bad3, 3)).c_str());
    return text;
}

double percentOf(uint64_t part, uint64_t whole)
{
    // An empty whole gives 0 and not an undefined value, so a frame without outliers shows 0.00
    // for each cause.
    return whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

void printOutlierTable(const std::vector<Row> &rows, const Options &o, int borderWidth)
{
    std::printf("\npixels off by more than %d levels: %% of the scored pixels, %% of the squared error, and %% of "
                "them by cause\n",
                o.outliers);
    // The cause headings are fixed text, while the values below follow the cause index. The order
    // holes, thin, edges, border, other has to stay that of the causes.
    std::printf("%-6s %-9s %10s %9s %8s %8s %8s %8s %8s %8s\n", "frame", "method", "off px", "off %", "sq err%",
                "holes%", "thin%", "edges%", "border%", "other%");
    for (const Row &r : rows) {
        const OutlierTotals &t = r.outliers;
        // The three shares have different bases: the count is against the scored pixels, the
        // squared error against the frame's total, and the causes against the outliers themselves.
        std::printf("%-6s %-9s %10llu %9.3f %8.2f", frameLabel(r).c_str(), r.method.c_str(),
                    static_cast<unsigned long long>(t.count), percentOf(t.count, t.pixels),
                    percentOf(t.outlierSquared, t.sumSquared));
        for (int c = 0; c < evalmetrics::causeCount; ++c)
            std::printf(" %8.2f", percentOf(t.byCause[c], t.count));
        std::printf("\n");
    }
    std::printf("each pixel counts under the first cause that applies; border: the %d px strip\n", borderWidth);
}

// The flying columns of a table row, or their heading.
std::string flyingColumns(const Row *r)
{
    char text[64];
    if (!r) {
        // The widths here and in the values below must match, as printTable takes the length of
        // its separator line from the heading.
        std::snprintf(text, sizeof text, " %10s %8s", "flying px", "flying%");
        return text;
    }
    const Extras e = extrasOf(*r);
    std::snprintf(text, sizeof text, " %10llu %8s", static_cast<unsigned long long>(e.flyingCandidates),
                  orDash(formatNumber(e.hasFlying, e.flying, 3)).c_str());
    return text;
}

void printConfidenceTable(const std::vector<Row> &rows)
{
    std::printf("\nmost confident pixels (--confidence): RMSE and bad>1%% of the top 50, 75, 90 %% of the scored "
                "pixels\n");
    // 50, 75 and 90 are written out here, whereas CSV and JSON take them from confidenceShares. A
    // change to that list needs this heading changed as well.
    std::printf("%-6s %-9s %9s %9s %9s %9s %9s %9s\n", "frame", "method", "50% RMSE", "50% bad1", "75% RMSE",
                "75% bad1", "90% RMSE", "90% bad1");
    for (const Row &r : rows) {
        const Extras e = extrasOf(r);
        // Rows of the baselines carry no confidence and are left out, so the table shows the
        // "depthup" rows.
        if (e.curve.empty())
            continue;
        std::printf("%-6s %-9s", frameLabel(r).c_str(), r.method.c_str());
        for (const depthup::ConfidencePoint &p : e.curve)
            std::printf(" %9s %9s", orDash(formatNumber(p.defined, p.rmse, 4)).c_str(),
                        orDash(formatNumber(p.defined, p.bad1, 3)).c_str());
        std::printf("\n");
    }
    std::printf("equal confidences at a share's end count with the same fraction each\n");
}

std::string flickerLabel(const Row &r)
{
    if (r.total)
        return "all";
    // The pair is named by both frames: the row of frame 5 reads "0004-0005".
    return numberText(r.frame - 1) + "-" + numberText(r.frame);
}

void printFlickerTable(const std::vector<Row> &rows)
{
    std::printf("\nflicker between consecutive frames (--flicker): where the truth stays, the share of pixels whose "
                "result changes by > 1 and > 8 levels and the RMS change; around moving truth, bad>1\n");
    std::printf("%-9s %-9s %10s %11s %11s %10s %10s %14s\n", "frames", "method", "static px", "changed>1%",
                "changed>8%", "RMS change", "moving px", "moving bad>1%");
    for (const Row &r : rows) {
        // Leaves out the first frame, which has nothing before it to compare with.
        if (!r.hasFlicker)
            continue;
        // Turns counts into rates. Static and moving pixels have separate flags, since a pair of
        // frames can have one sort and not the other.
        const depthup::FlickerScores f = depthup::flickerScoresOf(r.flicker);
        std::printf("%-9s %-9s %10llu %11s %11s %10s %10llu %14s\n", flickerLabel(r).c_str(), r.method.c_str(),
                    static_cast<unsigned long long>(r.flicker.staticPixels),
                    orDash(formatNumber(f.hasStaticPixels, f.changed1, 3)).c_str(),
                    orDash(formatNumber(f.hasStaticPixels, f.changed8, 3)).c_str(),
                    orDash(formatNumber(f.hasStaticPixels, f.rmsChange, 4)).c_str(),
                    static_cast<unsigned long long>(r.flicker.movingPixels),
                    orDash(formatNumber(f.hasMovingPixels, f.movingBad1, 3)).c_str());
    }
    std::printf("all: every pair of consecutive frames together\n");
}

// Prints the main table, with the strip and flying columns appended to each line when asked for.
// The outlier, confidence and flicker numbers go into tables of their own, which run prints after
// this one.
void printTable(const std::vector<Row> &rows, const Options &o)
{
    const bool strip = o.borderStrip > 0;
    const std::string flying = o.flying ? flyingColumns(nullptr) : "";
    std::printf("%-6s %-9s %10s %9s %9s %8s %8s %9s %11s%s%s\n", "frame", "method", "pixels", "RMSE", "MAE", "bad>1%",
                "bad>3%", "edge px", "edge bad>1%", strip ? stripColumns(nullptr).c_str() : "", flying.c_str());
    // Set by the first total row. A single pair has no total in this format, so it gets neither
    // the line nor the remark about "all".
    bool separated = false;
    for (const Row &r : rows) {
        if (r.total && !separated) {
            std::printf("%s\n",
                        std::string(87 + (strip ? stripColumns(nullptr).size() : 0) + flying.size(), '-').c_str());
            separated = true;
        }
        const Scores s = evalmetrics::scoresOf(r.totals);
        std::printf(
            "%-6s %-9s %10llu %9s %9s %8s %8s %9llu %11s%s%s\n", frameLabel(r).c_str(), r.method.c_str(),
            static_cast<unsigned long long>(r.totals.pixels), orDash(formatNumber(s.hasPixels, s.rmse, 4)).c_str(),
            orDash(formatNumber(s.hasPixels, s.mae, 4)).c_str(), orDash(formatNumber(s.hasPixels, s.bad1, 3)).c_str(),
            orDash(formatNumber(s.hasPixels, s.bad3, 3)).c_str(), static_cast<unsigned long long>(r.totals.edgePixels),
            orDash(formatNumber(s.hasEdgePixels, s.edgeBad1, 3)).c_str(), strip ? stripColumns(&r).c_str() : "",
            o.flying ? flyingColumns(&r).c_str() : "");
    }
    // The footnote repeats the settings the scores depend on, so a saved table can be read without
    // the command line.
    std::printf("%s; edge band: within %d px of a truth jump > %d%s",
                o.keepZero ? "every pixel scored (--keep-zero)" : "pixels with truth 0 not scored", o.edgeRadius,
                o.edgeThreshold, separated ? "; all: every pixel of every frame together" : "");
    if (strip)
        std::printf("; strip: within %d px of the frame's edges", o.borderStrip);
    if (o.flying)
        std::printf("; flying: of the pixels within 2 px of a truth jump > 8, those > 2 from both surfaces");
    std::printf("\n");
}

// The extra CSV columns of --border-strip and --outliers, or their names.
std::string extraCsv(const Row *r, const Options &o)
{
    // Names and values are built in the same function, block by block, so that they keep one
    // order. Each block starts with a comma because the text is appended to the fixed columns.
    std::string out;
    if (o.borderStrip > 0) {
        if (!r) {
            out += ",strip_pixels,strip_rmse,strip_mae,strip_bad1,strip_bad3";
        } else {
            const Scores s = evalmetrics::scoresOf(r->strip);
            out += "," + std::to_string(r->strip.pixels) + "," + formatNumber(s.hasPixels, s.rmse, 6) + ","
                 + formatNumber(s.hasPixels, s.mae, 6) + "," + formatNumber(s.hasPixels, s.bad1, 6) + ","
                 + formatNumber(s.hasPixels, s.bad3, 6);
        }
    }
    if (o.outliers >= 0) {
        if (!r) {
            out += ",outliers,outlier_share,outlier_sq_share";
            for (int c = 0; c < evalmetrics::causeCount; ++c)
                out += std::string(",") + evalmetrics::causeName(c);
        } else {
            const OutlierTotals &t = r->outliers;
            out += "," + std::to_string(t.count) + "," + formatNumber(true, percentOf(t.count, t.pixels), 6) + ","
                 + formatNumber(true, percentOf(t.outlierSquared, t.sumSquared), 6);
            for (int c = 0; c < evalmetrics::causeCount; ++c)
                out += "," + formatNumber(true, percentOf(t.byCause[c], t.count), 6);
        }
    }
    if (o.flying) {
        if (!r) {
            out += ",flying_pixels,flying";
        } else {
            const Extras e = extrasOf(*r);
            out += "," + std::to_string(e.flyingCandidates) + "," + formatNumber(e.hasFlying, e.flying, 6);
        }
    }
    if (o.flicker) {
        if (!r) {
            out += ",static_pixels,changed1,changed8,rms_change,moving_pixels,moving_bad1";
        } else if (!r->hasFlicker) {
            // Six commas make six empty fields, one for each flicker column, so the first frame's
            // line stays as long as the others.
            out += ",,,,,,";
        } else {
            const depthup::FlickerTotals &t = r->flicker;
            const depthup::FlickerScores f = depthup::flickerScoresOf(t);
            out += "," + std::to_string(t.staticPixels) + "," + formatNumber(f.hasStaticPixels, f.changed1, 6) + ","
                 + formatNumber(f.hasStaticPixels, f.changed8, 6) + ","
                 + formatNumber(f.hasStaticPixels, f.rmsChange, 6) + "," + std::to_string(t.movingPixels) + ","
                 + formatNumber(f.hasMovingPixels, f.movingBad1, 6);
        }
    }
    if (!o.confidence.empty()) {
        // The heading needs no values, so an empty Extras stands in for the missing row.
        const Extras e = r ? extrasOf(*r) : Extras{};
        for (size_t i = 0; i < depthup::confidenceShareCount; ++i) {
            const std::string share = std::to_string(depthup::confidenceShares[i]);
            // The curve is empty for rows without confidence. Testing the index first keeps those
            // rows from reading past its end, and their cells are left empty.
            const bool defined = i < e.curve.size() && e.curve[i].defined;
            if (!r)
                out += ",conf" + share + "_rmse,conf" + share + "_bad1";
            else
                out += "," + formatNumber(defined, defined ? e.curve[i].rmse : 0, 6) + ","
                     + formatNumber(defined, defined ? e.curve[i].bad1 : 0, 6);
        }
    }
    return out;
}

void printCsv(const std::vector<Row> &rows, const Options &o)
{
    std::printf("frame,method,pixels,rmse,mae,bad1,bad3,edge_pixels,edge_bad1%s\n", extraCsv(nullptr, o).c_str());
    for (const Row &r : rows) {
        const Scores s = evalmetrics::scoresOf(r.totals);
        // Plain digits without leading zeros, unlike the tables, so frame 7 is written as 7. The
        // single form leaves the field empty.
        const std::string frame = r.total ? "all" : (r.hasFrame ? std::to_string(r.frame) : "");
        std::printf("%s,%s,%llu,%s,%s,%s,%s,%llu,%s%s\n", frame.c_str(), r.method.c_str(),
                    static_cast<unsigned long long>(r.totals.pixels), formatNumber(s.hasPixels, s.rmse, 6).c_str(),
                    formatNumber(s.hasPixels, s.mae, 6).c_str(), formatNumber(s.hasPixels, s.bad1, 6).c_str(),
                    formatNumber(s.hasPixels, s.bad3, 6).c_str(), static_cast<unsigned long long>(r.totals.edgePixels),
                    formatNumber(s.hasEdgePixels, s.edgeBad1, 6).c_str(), extraCsv(&r, o).c_str());
    }
}

std::string jsonNumber(bool defined, double value)
{
    // JSON has no empty number, so an undefined value becomes null.
    return defined ? formatNumber(true, value, 6) : "null";
}

std::string jsonString(const std::string &s)
{
    std::string out = "\"";
    for (char c : s) {
        // A quote or backslash gets a backslash in front and is then added by the last line of the
        // loop.
        if (c == '"' || c == '\\')
            out += '\\';
        // The cast matters where char is signed: bytes from 0x80 up would be negative, count as
        // below 0x20 and be escaped. As it is, UTF-8 text passes through unchanged.
        if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// The extra JSON fields of --border-strip and --outliers.
std::string extraJson(const Row &r, const Options &o)
{
    std::string out;
    if (o.borderStrip > 0) {
        const Scores s = evalmetrics::scoresOf(r.strip);
        out += ", \"strip_pixels\": " + std::to_string(r.strip.pixels) + ", \"strip_rmse\": "
             + jsonNumber(s.hasPixels, s.rmse) + ", \"strip_mae\": " + jsonNumber(s.hasPixels, s.mae)
             + ", \"strip_bad1\": " + jsonNumber(s.hasPixels, s.bad1)
             + ", \"strip_bad3\": " + jsonNumber(s.hasPixels, s.bad3);
    }
    if (o.outliers >= 0) {
        const OutlierTotals &t = r.outliers;
        out += ", \"outliers\": " + std::to_string(t.count)
             + ", \"outlier_share\": " + jsonNumber(true, percentOf(t.count, t.pixels))
             + ", \"outlier_sq_share\": " + jsonNumber(true, percentOf(t.outlierSquared, t.sumSquared));
        for (int c = 0; c < evalmetrics::causeCount; ++c)
            out += std::string(", \"") + evalmetrics::causeName(c)
                 + "\": " + jsonNumber(true, percentOf(t.byCause[c], t.count));
    }
    if (o.flicker) {
        const depthup::FlickerTotals &t = r.flicker;
        const depthup::FlickerScores f = depthup::flickerScoresOf(t);
        // Without a previous frame the totals are all zero, so the counts are written as null here
        // too and not as 0.
        const bool has = r.hasFlicker;
        out += ", \"static_pixels\": " + (has ? std::to_string(t.staticPixels) : std::string("null"))
             + ", \"changed1\": " + jsonNumber(has && f.hasStaticPixels, f.changed1)
             + ", \"changed8\": " + jsonNumber(has && f.hasStaticPixels, f.changed8)
             + ", \"rms_change\": " + jsonNumber(has && f.hasStaticPixels, f.rmsChange)
             + ", \"moving_pixels\": " + (has ? std::to_string(t.movingPixels) : std::string("null"))
             + ", \"moving_bad1\": " + jsonNumber(has && f.hasMovingPixels, f.movingBad1);
    }
    // Computed before the options are looked at; with both options off it comes out empty and is
    // not used.
    const Extras e = extrasOf(r);
    if (o.flying)
        out += ", \"flying_pixels\": " + std::to_string(e.flyingCandidates)
             + ", \"flying\": " + jsonNumber(e.hasFlying, e.flying);
    if (!o.confidence.empty())
        for (size_t i = 0; i < depthup::confidenceShareCount; ++i) {
            const bool defined = i < e.curve.size() && e.curve[i].defined;
            const std::string share = std::to_string(depthup::confidenceShares[i]);
            out += ", \"conf" + share + "_rmse\": " + jsonNumber(defined, defined ? e.curve[i].rmse : 0) + ", \"conf"
                 + share + "_bad1\": " + jsonNumber(defined, defined ? e.curve[i].bad1 : 0);
        }
    return out;
}

void printJson(const std::vector<Row> &rows, const Options &o, int scale)
{
    // The scale is null when no depth input was loaded, because run then passes 0.
    std::printf("{\n  \"keep_zero\": %s,\n  \"edge_radius\": %d,\n  \"edge_threshold\": %d,\n  \"scale\": %s,\n",
                o.keepZero ? "true" : "false", o.edgeRadius, o.edgeThreshold,
                scale > 0 ? std::to_string(scale).c_str() : "null");
    // Two passes over the same rows, first those of the frames and then the totals, put each group
    // into its own array whatever their order in the list.
    for (int part = 0; part < 2; ++part) {
        const bool totals = part == 1;
        std::printf("  \"%s\": [", totals ? "total" : "frames");
        bool firstRow = true;
        for (const Row &r : rows) {
            if (r.total != totals)
                continue;
            const Scores s = evalmetrics::scoresOf(r.totals);
            // A total tells how many frames went in, a frame row its number, or null in the single
            // form.
            std::string lead = totals ? "\"frames\": " + std::to_string(r.frames)
                                      : "\"frame\": " + (r.hasFrame ? std::to_string(r.frame) : std::string("null"));
            // The comma is written before each row but the first, which leaves none after the
            // last. JSON does not allow a trailing one.
            std::printf("%s\n    {%s, \"method\": %s, \"pixels\": %llu, \"rmse\": %s, \"mae\": %s, \"bad1\": %s, "
                        "\"bad3\": %s, \"edge_pixels\": %llu, \"edge_bad1\": %s%s}",
                        firstRow ? "" : ",", lead.c_str(), jsonString(r.method).c_str(),
                        static_cast<unsigned long long>(r.totals.pixels), jsonNumber(s.hasPixels, s.rmse).c_str(),
                        jsonNumber(s.hasPixels, s.mae).c_str(), jsonNumber(s.hasPixels, s.bad1).c_str(),
                        jsonNumber(s.hasPixels, s.bad3).c_str(), static_cast<unsigned long long>(r.totals.edgePixels),
                        jsonNumber(s.hasEdgePixels, s.edgeBad1).c_str(), extraJson(r, o).c_str());
            firstRow = false;
        }
        // With no row the brackets close on the same line as "[]". The comma after the array
        // follows the first group only.
        std::printf("%s]%s\n", firstRow ? "" : "\n  ", totals ? "" : ",");
    }
    std::printf("}\n");
}

// ---------------------------------------------------------------------------
// Picture

const int errorCeiling = 32;  // levels at which the error map saturates
// Limits the whole row of panels, not one of them.
const int maxPanelWidth = 2000;
const int minPanelSide = 240;  // tiny frames are enlarged so labels fit
const int labelHeight = 26;
const int gap = 4;
// OpenCV orders the values blue, green, red; equal values make a grey.
const cv::Scalar background(32, 32, 32);
const cv::Scalar textColour(235, 235, 235);

cv::Mat colourMapTable(int map)
{
    // Mapping a ramp of 0 to 255 once yields a row of 256 colours to look up. The pixels can then
    // be scaled by this code's own rounding, and drawBar can draw the legend from the same
    // colours.
    cv::Mat ramp(1, 256, CV_8UC1);
    for (int i = 0; i < 256; ++i)
        ramp.at<uint8_t>(0, i) = static_cast<uint8_t>(i);
    cv::Mat table;
    cv::applyColorMap(ramp, table, map);
    return table;
}

// One fixed range for every frame, so a sequence of panels does not flicker.
cv::Mat colourDepth(const cv::Mat &frame, const Options &o)
{
    // Built on the first call and kept for later ones.
    static const cv::Mat turbo = colourMapTable(cv::COLORMAP_TURBO);
    // Brings 8-bit and 16-bit frames to uint16_t, so one loop serves both.
    const cv::Mat depth = evalmetrics::wide(frame);
    const int span = o.rangeHigh - o.rangeLow;
    cv::Mat out(depth.size(), CV_8UC3);
    for (int y = 0; y < depth.rows; ++y)
        for (int x = 0; x < depth.cols; ++x) {
            const int v = depth.at<uint16_t>(y, x);
            // Unknown depth is set to black before the range is applied, so it cannot be taken for
            // the lowest colour of the map.
            if (!o.keepZero && v == 0) {
                out.at<cv::Vec3b>(y, x) = cv::Vec3b(0, 0, 0);
                continue;
            }
            // Scales LO..HI to 0..255, rounded to nearest by adding half of the divisor. With a
            // range of 100 to 200, depth 150 gives (2 * 50 * 255 + 100) / 200 = 128. Depths
            // outside the range are clamped to the end colours. The largest product, 2 * 65535 *
            // 255, fits an int.
            const int index = std::clamp((2 * (v - o.rangeLow) * 255 + span) / (2 * span), 0, 255);
            out.at<cv::Vec3b>(y, x) = turbo.at<cv::Vec3b>(0, index);
        }
    return out;
}

// 16-bit depth has 256 units to each 8-bit level.
int errorCeilingOf(const cv::Mat &result)
{
    // Goes by the type of the result: 32 levels for 8 bits, 32 * 256 = 8192 units for 16 bits. The
    // legend calls this as well, so its upper label matches the map.
    return result.depth() == CV_16U ? errorCeiling * 256 : errorCeiling;
}

cv::Mat colourError(const cv::Mat &resultFrame, const cv::Mat &truthFrame, bool keepZero)
{
    static const cv::Mat viridis = colourMapTable(cv::COLORMAP_VIRIDIS);
    const cv::Mat result = evalmetrics::wide(resultFrame), truth = evalmetrics::wide(truthFrame);
    // Taken from the frame as loaded; after `wide` the bit depth would no longer show.
    const int ceiling = errorCeilingOf(resultFrame);
    cv::Mat out(truth.size(), CV_8UC3);
    for (int y = 0; y < truth.rows; ++y)
        for (int x = 0; x < truth.cols; ++x) {
            const int t = truth.at<uint16_t>(y, x);
            // Where the truth is unknown there is no error to show, and black keeps those pixels
            // apart from an error of 0, which gets the first colour of the map.
            if (!evalmetrics::isKnown(t, keepZero)) {
                out.at<cv::Vec3b>(y, x) = cv::Vec3b(0, 0, 0);
                continue;
            }
            // The error is capped before scaling, so the index cannot pass 255. For 8 bits, an
            // error of 16 gives 16 * 255 / 32 = 127, and 32 or more gives 255.
            const int e = std::min(std::abs(result.at<uint16_t>(y, x) - t), ceiling);
            out.at<cv::Vec3b>(y, x) = viridis.at<cv::Vec3b>(0, static_cast<int>(int64_t(e) * 255 / ceiling));
        }
    return out;
}

// The largest font scale at which `text` fits `width`.
double fitText(const std::string &text, int width, double largest)
{
    // Tries smaller sizes in steps of 0.05. If even the smallest is too wide, 0.3 is returned and
    // the text runs past `width`; legibility is put first.
    for (double scale = largest; scale > 0.3; scale -= 0.05) {
        int baseline = 0;
        if (cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, scale, 1, &baseline).width <= width)
            return scale;
    }
    return 0.3;
}

void drawLabel(cv::Mat &canvas, const std::string &text, cv::Point origin, int width, double largest = 0.55)
{
    // `origin` is the left end of the text's baseline, as putText takes it, not its top corner.
    const double scale = fitText(text, width, largest);
    cv::putText(canvas, text, origin, cv::FONT_HERSHEY_SIMPLEX, scale, textColour, 1, cv::LINE_AA);
}

// A colour bar with its end labels, inside `box` of the canvas.
void drawBar(cv::Mat &canvas, cv::Rect box, const cv::Mat &table, int firstIndex, int lastIndex,
             const std::string &title, const std::string &low, const std::string &high)
{
    const int barHeight = 12;
    // The 18 rows above the bar hold the title, and the end labels go below it. The whole takes 18
    // + 12 + 14 = 44 rows down to the labels' baseline, which fits the legend height of 52 that
    // writePicture reserves.
    const cv::Rect bar(box.x, box.y + 18, box.width, barHeight);
    for (int x = 0; x < bar.width; ++x) {
        // Spreads the indices over the width so that both ends are reached: at 360 pixels, x = 0
        // gives 0 and x = 359 gives 255. The max avoids a division by zero for a bar one pixel
        // wide.
        const int index = firstIndex + (lastIndex - firstIndex) * x / std::max(1, bar.width - 1);
        const cv::Vec3b c = table.at<cv::Vec3b>(0, index);
        cv::line(canvas, {bar.x + x, bar.y}, {bar.x + x, bar.y + barHeight - 1}, cv::Scalar(c[0], c[1], c[2]));
    }
    drawLabel(canvas, title, {box.x, box.y + 13}, box.width, 0.45);
    int baseline = 0;
    // Measured so that the upper label can end flush with the right end of the bar.
    const cv::Size highSize = cv::getTextSize(high, cv::FONT_HERSHEY_SIMPLEX, 0.4, 1, &baseline);
    cv::putText(canvas, low, {bar.x, bar.y + barHeight + 14}, cv::FONT_HERSHEY_SIMPLEX, 0.4, textColour, 1,
                cv::LINE_AA);
    cv::putText(canvas, high, {bar.x + bar.width - highSize.width, bar.y + barHeight + 14}, cv::FONT_HERSHEY_SIMPLEX,
                0.4, textColour, 1, cv::LINE_AA);
}

// Collects the panels that have an image, sets them in a row under a heading and adds the colour
// legends. The order is fixed: colour, input depth, result, truth, error; the legend positions
// below depend on it.
void writePicture(const Frame &f, const Options &options, bool sequence, const std::string &path)
{
    // A copy, so that widening the range for a 16-bit result stays within this picture.
    Options o = options;
    if (!o.haveRange && f.result.depth() == CV_16U)
        o.rangeHigh = 65535;
    std::vector<std::pair<std::string, cv::Mat>> panels;
    const std::string size = std::to_string(f.result.cols) + "x" + std::to_string(f.result.rows);
    if (!f.color.empty())
        panels.emplace_back("colour " + size, f.color);
    if (!f.depth.empty())
        panels.emplace_back("input depth " + std::to_string(f.depth.cols) + "x" + std::to_string(f.depth.rows)
                                + " (nearest x" + std::to_string(f.scale) + ")",
                            colourDepth(evalmetrics::upsampleNearest(f.depth, f.scale, f.result.cols, f.result.rows,
                                                                     sampleOffsetOf(o, f.scale)),
                                        o));
    // The result is drawn in any case, so there is at least one panel and the division by n below
    // is sound.
    panels.emplace_back("result", colourDepth(f.result, o));
    if (!f.truth.empty()) {
        panels.emplace_back("truth", colourDepth(f.truth, o));
        panels.emplace_back("|result - truth|", colourError(f.result, f.truth, o.keepZero));
    }

    const int n = static_cast<int>(panels.size());
    const int w = f.result.cols, h = f.result.rows;
    // Panel size: fit the row into maxPanelWidth, enlarge tiny frames whole-pixel.
    int pw = w, ph = h;
    // What is left for each panel after n + 1 gaps. Five panels get (2000 - 24) / 5 = 395 pixels
    // each, and the canvas is then 4 + 5 * 399 = 1999 wide.
    const int room = (maxPanelWidth - gap * (n + 1)) / n;
    if (w > room) {
        pw = room;
        // Keeps the proportions, rounded to nearest: 1920x1080 in a room of 395 gives a height of
        // (1080 * 395 + 960) / 1920 = 222. The max keeps one row for very flat frames.
        ph = std::max(1, static_cast<int>((static_cast<long long>(h) * room + w / 2) / w));
    } else if (w < minPanelSide && h < minPanelSide) {
        // The smallest whole factor that reaches minPanelSide in width, held back by the room. For
        // 64x48 and five panels, (240 + 63) / 64 = 4 and 395 / 64 = 6, so the factor is 4 and the
        // panel 256x192.
        const int factor = std::max(1, std::min((minPanelSide + w - 1) / w, room / w));
        pw = w * factor;
        ph = h * factor;
    }
    const int legendHeight = 52;
    const int top = 30;  // frame title line
    const int width = gap + n * (pw + gap);
    const int height = top + labelHeight + ph + gap + legendHeight;
    cv::Mat canvas(height, width, CV_8UC3, background);

    std::string heading = sequence ? "frame " + numberText(f.number) : f.resultName;
    if (!f.truth.empty()) {
        // Scores the result again for this frame, with the same settings as the report, so the
        // heading also works without a row to read from.
        const Scores s = evalmetrics::scoresOf(evalmetrics::scoreFrame(
            f.truth, f.result, evalmetrics::edgeBand(f.truth, o.edgeThreshold, o.edgeRadius, o.keepZero), o.keepZero));
        // A frame without a known truth pixel gets no numbers in its heading.
        if (s.hasPixels) {
            char numbers[128];
            std::snprintf(numbers, sizeof numbers, "   RMSE %.3f   bad>1 %.2f%%", s.rmse, s.bad1);
            heading += numbers;
        }
    }
    drawLabel(canvas, heading, {gap, 21}, width - 2 * gap, 0.6);

    for (int i = 0; i < n; ++i) {
        const int x = gap + i * (pw + gap);
        drawLabel(canvas, panels[i].first, {x + 2, top + labelHeight - 8}, pw - 4);
        cv::Mat shown;
        // Nearest neighbour repeats pixels when enlarging and so invents no depth colours between
        // two surfaces; area averaging is used for shrinking.
        if (pw == w && ph == h)
            shown = panels[i].second;
        else
            cv::resize(panels[i].second, shown, cv::Size(pw, ph), 0, 0, pw > w ? cv::INTER_NEAREST : cv::INTER_AREA);
        // The target is a view into the canvas. Size and type must match it exactly, or copyTo
        // would allocate a new image and leave the canvas untouched.
        shown.copyTo(canvas(cv::Rect(x, top + labelHeight, pw, ph)));
    }

    // Legends under the depth panels and the error panel.
    const int legendTop = top + labelHeight + ph + gap;
    // Never below 60, so the labels at both ends of the bar have some room under narrow panels.
    const int barWidth = std::max(60, std::min(pw, 360));
    // Starts under the first depth panel, which is the second place in the row when there is a
    // colour panel and the first otherwise.
    const int depthX = gap + (f.color.empty() ? 0 : pw + gap);
    drawBar(canvas, cv::Rect(depthX, legendTop, barWidth, legendHeight), colourMapTable(cv::COLORMAP_TURBO), 0, 255,
            o.keepZero ? "depth" : "depth (0 = unknown, black)", std::to_string(o.rangeLow),
            std::to_string(o.rangeHigh));
    if (!f.truth.empty())
        drawBar(canvas, cv::Rect(gap + (n - 1) * (pw + gap), legendTop, barWidth, legendHeight),
                colourMapTable(cv::COLORMAP_VIRIDIS), 0, 255, "error, depth units", "0",
                std::to_string(errorCeilingOf(f.result)) + "+");

    bool written = false;
    try {
        // imwrite reports some failures by returning false and others, such as an unknown file
        // extension, by an exception. Both end as a DataError.
        written = cv::imwrite(path, canvas);
    } catch (const cv::Exception &e) {
        throw DataError("cannot write the picture '" + path + "': " + e.what());
    }
    if (!written)
        throw DataError("cannot write the picture '" + path + "': " + unwritableReason(path));
}

// ---------------------------------------------------------------------------

// The border strip and the large-error causes of one frame.
struct FrameRegions {
    cv::Mat strip;       // --border-strip
    cv::Mat causeStrip;  // the border cause's strip
};

// The border cause's strip: --border-strip, else the scale.
int causeStripWidth(const Plan &plan, const Options &o, int scale)
{
    // Shared by the mask and by the footnote of the outlier table, so the printed width is the one
    // that was used. Without a depth frame the plan's scale is taken, and at least 1.
    if (o.borderStrip > 0)
        return o.borderStrip;
    return scale > 0 ? scale : std::max(plan.scale, 1);
}

FrameRegions frameRegions(const Frame &f, const Plan &plan, const Options &o)
{
    FrameRegions r;
    if (o.borderStrip > 0)
        r.strip = evalmetrics::borderStrip(f.truth.rows, f.truth.cols, o.borderStrip);
    // The outlier picture needs this strip even when --outliers was not given.
    if (o.outliers >= 0 || !o.outlierPicture.empty())
        r.causeStrip = evalmetrics::borderStrip(f.truth.rows, f.truth.cols, causeStripWidth(plan, o, f.scale));
    return r;
}

int causeScale(const Frame &f)
{
    // The cause search is given a distance of at least 1 when no depth input was loaded.
    return f.scale > 0 ? f.scale : 1;
}

// Adds the optional strip and outlier numbers for one method. `estimate` is the result or a
// baseline, while truth, edge band and masks are the same for each of them.
void scoreRegions(const Frame &f, const cv::Mat &estimate, const cv::Mat &band, const FrameRegions &regions,
                  const Options &o, Row &row)
{
    if (o.borderStrip > 0)
        row.strip = evalmetrics::scoreFrame(f.truth, estimate, band, o.keepZero, &regions.strip);
    // Two steps: outlierCauses marks each pixel with a cause, then countOutliers sums up by cause.
    // f.depth may be empty here, when no depth input was given.
    if (o.outliers >= 0) {
        const cv::Mat causes = evalmetrics::outlierCauses(f.truth, estimate, f.depth, causeScale(f), regions.causeStrip,
                                                          o.outliers, o.edgeThreshold, o.keepZero);
        row.outliers = evalmetrics::countOutliers(f.truth, estimate, causes, o.keepZero);
    }
}

// Colours of the causes (blue, green, red), in the order of evalmetrics::Cause.
const cv::Vec3b causeColours[evalmetrics::causeCount] = {
    {255, 128, 0}, {255, 0, 255}, {0, 0, 255}, {0, 220, 255}, {255, 255, 255}};

// The large errors of the result over the truth in grey (unknown black), with a legend.
void writeOutlierPicture(const Frame &f, const FrameRegions &regions, const Options &o)
{
    // The picture can be asked for without --outliers, and the threshold is 8 then.
    const int threshold = o.outliers >= 0 ? o.outliers : 8;
    const cv::Mat causes = evalmetrics::outlierCauses(f.truth, f.result, f.depth, causeScale(f), regions.causeStrip,
                                                      threshold, o.edgeThreshold, o.keepZero);
    const OutlierTotals t = evalmetrics::countOutliers(f.truth, f.result, causes, o.keepZero);
    const int top = 48;
    // At least 480 wide so that heading and legend have room over small frames; the rows on top
    // hold the two lines of text.
    cv::Mat canvas(f.truth.rows + top, std::max(f.truth.cols, 480), CV_8UC3, background);
    for (int y = 0; y < f.truth.rows; ++y)
        for (int x = 0; x < f.truth.cols; ++x) {
            const int cause = causes.at<int8_t>(y, x);
            // 16-bit truth is reduced to its upper byte for display; the causes were found on the
            // full values.
            const int truth = f.truth.depth() == CV_16U ? f.truth.at<uint16_t>(y, x) >> 8 : f.truth.at<uint8_t>(y, x);
            // Three fifths of the value keeps the grey at 153 or below (255 * 3 / 5), so the cause
            // colours stand out. Unknown truth, 0, stays black.
            const uint8_t grey = static_cast<uint8_t>(truth * 3 / 5);
            // A negative cause marks a pixel that is not an outlier. The test comes before the
            // lookup, as it would be no valid index.
            canvas.at<cv::Vec3b>(top + y, x) = cause >= 0 ? causeColours[cause] : cv::Vec3b(grey, grey, grey);
        }
    char heading[160];
    std::snprintf(heading, sizeof heading,
                  "frame %s: %.3f%% of the pixels off by more than %d, %.1f%% of the squared error",
                  numberText(f.number).c_str(), percentOf(t.count, t.pixels), threshold,
                  percentOf(t.outlierSquared, t.sumSquared));
    drawLabel(canvas, heading, {4, 18}, canvas.cols - 8, 0.5);
    int x = 4;
    for (int c = 0; c < evalmetrics::causeCount; ++c) {
        char label[64];
        std::snprintf(label, sizeof label, "%s %.1f%%", evalmetrics::causeName(c), percentOf(t.byCause[c], t.count));
        const cv::Vec3b k = causeColours[c];
        cv::rectangle(canvas, cv::Rect(x, 28, 12, 12), cv::Scalar(k[0], k[1], k[2]), cv::FILLED);
        cv::putText(canvas, label, {x + 16, 39}, cv::FONT_HERSHEY_SIMPLEX, 0.4, textColour, 1, cv::LINE_AA);
        // Moves on by the text's offset, its measured width and a gap of 12, so labels of
        // different length do not overlap.
        x += 16 + cv::getTextSize(label, cv::FONT_HERSHEY_SIMPLEX, 0.4, 1, nullptr).width + 12;
    }
    bool written = false;
    try {
        written = cv::imwrite(o.outlierPicture, canvas);
    } catch (const cv::Exception &e) {
        throw DataError("cannot write the picture '" + o.outlierPicture + "': " + e.what());
    }
    if (!written)
        throw DataError("cannot write the picture '" + o.outlierPicture + "': " + unwritableReason(o.outlierPicture));
    // Written to stderr, so that CSV or JSON on stdout stays free of messages.
    std::fprintf(stderr, "depthup-eval: wrote %s (frame %s)\n", o.outlierPicture.c_str(), numberText(f.number).c_str());
}

// Settles where the frames come from. The order matters: the parameter file fills the plan first,
// then given options replace single values, and the checks on count and picture frame come after
// that.
Plan makePlan(const Options &o)
{
    Plan plan;
    if (!o.positional.empty()) {
        plan.truth = o.positional[0];
        plan.result = o.positional[1];
    } else {
        plan.sequence = true;
        if (!o.params.empty()) {
            const RunParameters p = readRunParameters(o.params);
            plan.result = p.outputPrefix;
            plan.depth = p.depthPrefix;
            plan.color = p.colorPrefix;
            plan.first = p.startFrame;
            plan.count = p.frameCount;
            plan.haveSize = true;
            plan.width = p.filter.colorSize.width;
            plan.height = p.filter.colorSize.height;
            plan.depthWidth = p.filter.depthSize.width;
            plan.depthHeight = p.filter.depthSize.height;
            // For a colour width of 1920 and a depth width of 480 this is 4. It is 0 when the
            // depth is more than twice as wide as the colour, which is refused.
            plan.scale = evalmetrics::scaleFromWidths(plan.width, plan.depthWidth);
            if (plan.scale < 1)
                throw DataError("parameter file '" + o.params + "': depth width " + std::to_string(plan.depthWidth)
                                + " is more than twice the colour width " + std::to_string(plan.width));
        }
        // Comes from --truth alone and may stay empty, in which case run makes just the picture.
        plan.truth = o.truth;
        if (!o.result.empty())
            plan.result = o.result;
        if (o.haveFirst)
            plan.first = o.first;
        if (o.haveCount)
            plan.count = o.count;
        // parseArguments already keeps --count at 1 or more, so a smaller value here comes from
        // the parameter file, as the message says.
        if (plan.count < 1)
            throw UsageError("the parameter file '" + o.params + "' has a frame count of " + std::to_string(plan.count)
                             + "; give --count");
    }
    if (!o.depth.empty())
        plan.depth = o.depth;
    if (!o.color.empty())
        plan.color = o.color;
    plan.confidence = o.confidence;
    // Replaces the scale derived from the parameter file. If neither gave one it stays 0, and
    // loadFrame derives it from the widths of the images.
    if (o.haveScale)
        plan.scale = o.scale;
    // The subtraction is made only after the frame is known not to lie before the first. For first
    // 10 and count 5, frames 10 to 14 pass; 15 fails as 15 - 10 >= 5.
    if (o.havePictureFrame && (o.pictureFrame < plan.first || o.pictureFrame - plan.first >= plan.count))
        throw UsageError("--picture-frame " + std::to_string(o.pictureFrame) + " is outside the frames "
                         + std::to_string(plan.first) + ".." + std::to_string(plan.first + plan.count - 1));
    return plan;
}

// Loads the frames in order, scores each method on each frame into rows and running sums, draws
// the picture frame on the way, and prints at the end. Apart from the flicker images and the sums,
// nothing is carried from one frame to the next.
int run(const Options &o)
{
    const Plan plan = makePlan(o);
    // The count may have come from the parameter file, which parseArguments had not read when it
    // made its own test.
    if (o.flicker && plan.count < 2)
        throw UsageError("--flicker needs a sequence of two frames or more");
    const bool scoring = !plan.truth.empty();
    const bool drawing = !o.picture.empty();
    const int pictureFrame = o.havePictureFrame ? o.pictureFrame : plan.first;
    // The index m means the same throughout this function: 0 the result, 1 and 2 the baselines.
    // The sums and previous estimates are indexed by it too.
    const char *const methods[] = {"depthup", "nearest", "bilinear"};
    const int methodCount = o.baselines ? 3 : 1;

    std::vector<Row> rows;
    // Counts and squared errors are added up and turned into scores at the end. Averaging the
    // scores of the frames would weight a frame with few known pixels like a full one.
    std::vector<ErrorTotals> sums(methodCount), stripSums(methodCount);
    std::vector<OutlierTotals> outlierSums(methodCount);
    std::vector<FlyingTotals> flyingSums(methodCount);
    std::vector<depthup::FlickerTotals> flickerSums(methodCount);
    cv::Mat previousTruth;  // --flicker: the last frame's truth and estimates
    std::vector<cv::Mat> previousEstimates(methodCount);
    std::vector<ConfidenceBin> confidenceSums;
    Streams streams;
    int scale = 0;
    for (int i = 0; i < plan.count; ++i) {
        const int number = plan.first + i;
        const bool drawThis = (drawing || !o.outlierPicture.empty()) && number == pictureFrame;
        // Without truth the loop passes over the frames, without loading them, until it reaches
        // the one to draw.
        if (!scoring && !drawThis)
            continue;
        // The baselines cannot do without depth. Pictures and outlier causes use it when there is
        // a depth prefix and do without it otherwise.
        const bool needDepth = o.baselines || ((drawThis || o.outliers >= 0) && !plan.depth.empty());
        const Frame f = loadFrame(plan, streams, number, scoring, needDepth, drawThis && !plan.color.empty(),
                                  o.depthBits);
        // Keeps the scale of the last frame loaded with depth, for the JSON head and the footnote
        // of the outlier table.
        if (needDepth)
            scale = f.scale;
        if (scoring) {
            // Depends on the truth alone, so one band serves all methods and their edge scores
            // cover the same pixels.
            const cv::Mat band = evalmetrics::edgeBand(f.truth, o.edgeThreshold, o.edgeRadius, o.keepZero);
            const FrameRegions regions = frameRegions(f, plan, o);
            for (int m = 0; m < methodCount; ++m) {
                // cv::Mat assignment shares the pixels and does not copy them, so the estimate
                // must not be written to. The baselines replace it with an image of their own.
                cv::Mat estimate = f.result;
                if (m == 1)
                    estimate = evalmetrics::upsampleNearest(f.depth, f.scale, f.truth.cols, f.truth.rows,
                                                            sampleOffsetOf(o, f.scale));
                if (m == 2)
                    estimate = evalmetrics::upsampleBilinear(f.depth, f.scale, f.truth.cols, f.truth.rows,
                                                             sampleOffsetOf(o, f.scale));
                Row row;
                row.hasFrame = plan.sequence;
                row.frame = number;
                row.method = methods[m];
                row.totals = evalmetrics::scoreFrame(f.truth, estimate, band, o.keepZero);
                sums[m].add(row.totals);
                scoreRegions(f, estimate, band, regions, o, row);
                // Added whether or not the option is on; without it the row's strip and outlier
                // totals are still at their defaults.
                stripSums[m].add(row.strip);
                outlierSums[m].add(row.outliers);
                if (o.flying) {
                    // The limits for flying pixels come from the defaults of ScoreOptions, so
                    // --edge-threshold and --edge-radius do not change this count.
                    const depthup::ScoreOptions fixed;
                    row.flying = evalmetrics::countFlyingPixels(f.truth, estimate, fixed.flyingJump, fixed.flyingMargin,
                                                                o.keepZero);
                    flyingSums[m].candidates += row.flying.candidates;
                    flyingSums[m].flying += row.flying.flying;
                }
                // previousTruth is empty on the first frame, so flicker starts with the second.
                // previousEstimates[m] is replaced only after this comparison; the other order
                // would compare the frame with itself.
                if (o.flicker && !previousTruth.empty()) {
                    row.hasFlicker = true;
                    row.flicker = evalmetrics::countFlicker(previousTruth, f.truth, previousEstimates[m], estimate,
                                                            o.edgeThreshold, o.edgeRadius, o.keepZero);
                    flickerSums[m].add(row.flicker);
                }
                if (o.flicker)
                    previousEstimates[m] = estimate;
                if (m == 0 && !f.confidence.empty()) {
                    // The first call makes this frame's bins, the second adds them to those of the
                    // sequence. The most confident share for "all" is thus chosen among the pixels
                    // of all frames and not frame by frame.
                    evalmetrics::addConfidenceBins(f.truth, estimate, f.confidence, o.keepZero, row.confidence);
                    evalmetrics::addConfidenceBins(confidenceSums, row.confidence);
                }
                // Drawn for the result and not for the baselines, and inside the loop because it
                // uses the regions of this frame.
                if (m == 0 && drawThis && !o.outlierPicture.empty())
                    writeOutlierPicture(f, regions, o);
                rows.push_back(row);
            }
            // Replaced after the loop over the methods, since each of them still needs the truth
            // of the frame before.
            if (o.flicker)
                previousTruth = f.truth;
        }
        if (drawThis && drawing) {
            writePicture(f, o, plan.sequence, o.picture);
            std::fprintf(stderr, "depthup-eval: wrote %s (frame %s)\n", o.picture.c_str(), numberText(number).c_str());
            // Without truth there is nothing left to do once the picture is written.
            if (!scoring)
                break;
        }
    }
    if (!scoring)
        return 0;
    // The single form's one frame is its own total; JSON still carries both.
    for (int m = 0; m < methodCount; ++m) {
        if (!plan.sequence && o.format != Format::json)
            break;
        Row row;
        row.total = true;
        row.frames = plan.count;
        row.method = methods[m];
        row.totals = sums[m];
        row.strip = stripSums[m];
        row.outliers = outlierSums[m];
        row.flying = flyingSums[m];
        // A total has flicker whenever the option is on: at least two frames were required, so
        // there was at least one pair.
        row.hasFlicker = o.flicker;
        row.flicker = flickerSums[m];
        // The sums over the sequence go to the "depthup" row, the one method that has confidence.
        if (m == 0)
            row.confidence = confidenceSums;
        rows.push_back(row);
    }
    // All output waits until the loop is over, so a frame that cannot be read ends the run without
    // half a table on stdout.
    if (o.format == Format::csv)
        printCsv(rows, o);
    else if (o.format == Format::json)
        printJson(rows, o, scale);
    else
        printTable(rows, o);
    // CSV and JSON already carry these numbers in each row, and further tables on stdout would
    // break their format.
    if (o.format == Format::table && o.outliers >= 0)
        printOutlierTable(rows, o, causeStripWidth(plan, o, scale));
    if (o.format == Format::table && !o.confidence.empty())
        printConfidenceTable(rows);
    if (o.format == Format::table && o.flicker)
        printFlickerTable(rows);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    // Our own message names the file; OpenCV's warning on a missing one would repeat it.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
    try {
        // Inside the try block, so an exception from the parser also becomes a message and an exit
        // status.
        const CommandLine line = parseCommandLine(argc, argv, options, "depthup-eval");
        // Help and version are answered before parseArguments, so they need no valid set of other
        // options.
        if (line.help) {
            std::fputs(usageText, stdout);
            std::fputs(optionHelp(options, 23).c_str(), stdout);
            std::fputs(exitText, stdout);
            return 0;
        }
        if (line.version) {
            std::printf("depthup-eval %s\n", DEPTHUP_VERSION);
            return 0;
        }
        return run(parseArguments(line));
    } catch (const UsageError &e) {
        std::fprintf(stderr, "depthup-eval: error: %s\n", e.what());
        return 2;
    } catch (const DataError &e) {
        std::fprintf(stderr, "depthup-eval: error: %s\n", e.what());
        // DataError is a std::runtime_error, so its handler has to stand before the one for
        // std::exception to be reached.
        return 1;
    } catch (const std::exception &e) {
        // Catches what is left, such as a cv::Exception from a step without its own handler or a
        // failed allocation, and gives status 1.
        std::fprintf(stderr, "depthup-eval: error: %s\n", e.what());
        return 1;
    }
}
