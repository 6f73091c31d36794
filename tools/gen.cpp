// depthup-gen: writes a synthetic colour + low-resolution depth sequence with
// its full-resolution ground truth, for the demo, the tests and scoring.
//
// Every value is computed in integer arithmetic from a splitmix64 stream and
// position hashes, so the same arguments give the same pixels on any machine.
// Frame t depends only on the seed and t, not on --start or --frames.

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/atomic_file.h"
#include "io/frame_sink.h"
#include "run/command_line.h"

namespace {

// Turns the command line into colour frames, reduced depth frames and full-size truth, the first
// two as numbered PNGs or as two 4:2:0 streams. main parses and maps exceptions to exit codes; run
// makes its checks before creating anything, then takes each frame through rendering,
// downsampling, hole punching and depth noise, in that order. Synthetic frames start from a
// background drawn once and get the moving objects of a seeded Scene through a depth-tested
// Canvas, while real ones are crops of two images. Random values are hashed from a seed with a
// frame number or position, so no generator state passes from one frame to the next.
const char *const usageText = "usage: depthup-gen --width W --height H --scale S --frames N --out DIR\n"
                              "                   [--seed S] [--start N] [--holes] [--depth-bits 8|16]\n"
                              "                   [--format png|yuv|y4m] [--downsample point|area|bicubic]\n"
                              "                   [--depth-noise SD [--noise-seed N]] [--static]\n"
                              "                   [--color-image FILE --truth-image FILE [--pan DX]]\n"
                              "                   [--params FILE [--output-prefix P] [--levels L] [--support K]\n"
                              "                    [--sigma-i I] [--sigma-s S] [--relaxation R]]\n"
                              "\n"
                              "Writes a synthetic test sequence: moving discs, a slanted box, a triangle,\n"
                              "a pole, a slanted wall and floor, textured and with painted patterns; or,\n"
                              "with --color-image and --truth-image, W x H crops of a real scene.\n"
                              "For every frame t from --start (default 0) on:\n"
                              "  DIR/color_%.4d.png  W x H colour (8-bit, 3 channels)\n"
                              "  DIR/depth_%.4d.png  ceil(W/S) x ceil(H/S) depth (--downsample; by default\n"
                              "                      depth[y][x] = truth[S*y][S*x])\n"
                              "  DIR/truth_%.4d.png  W x H ground-truth depth (grey, larger = nearer)\n"
                              "DIR is created when missing.\n"
                              "\n"
                              "Options (--name VALUE or --name=VALUE):\n";

// The codes named here are the ones main returns: ReadError, WriteError and a failed allocation
// give 1, UsageError gives 2. A new exception type needs a handler in main and its place in this
// text.
const char *const exitText = "\n"
                             "Exit status: 0 done, 1 an image could not be read or does not fit, or a\n"
                             "file could not be written, 2 invalid arguments.\n";

// parseCommandLine and optionHelp both work from this table, but the values are taken by the chain
// of comparisons in parseArguments, on the spelling with its two dashes. That chain has no final
// else, so an entry added here without a branch there would change nothing. The defaults quoted in
// the texts are set in Options or worked out at the end of parseArguments and have to be kept in
// step by hand.
const std::vector<OptionDefinition> options = {
    {"width", 0, "W", "colour frame width"},
    {"height", 0, "H", "colour frame height"},
    {"scale", 0, "S", "upsampling factor: depth frames are ceil(W/S) x ceil(H/S)"},
    {"frames", 0, "N", "number of frames"},
    {"out", 0, "DIR", "where the frames go (created when missing)"},
    {"start", 0, "N", "first frame number (default 0)"},
    {"seed", 0, "S", "scene seed, unsigned 64-bit (default 1)"},
    {"holes", 0, nullptr,
     "zero (0 = unknown) occlusion bands left of rising depth\n"
     "edges and a few blobs in the depth frames; truth stays whole"},
    {"depth-bits", 0, "B",
     "8 (default) or 16: depth and truth as 16-bit values,\n"
     "256 per 8-bit level, with the scene's finer depth"},
    {"format", 0, "F",
     "png (default); yuv or y4m: the colour frames as one\n"
     "4:2:0 stream DIR/color.F and the depth frames as\n"
     "DIR/depth.F (depth in Y, chroma mid-grey); truth stays\n"
     "numbered PNG. A stream holds frames 0 to --start +\n"
     "--frames - 1, its frame n being frame n of the sequence"},
    {"params", 0, "FILE",
     "also write a depthup parameter file for the sequence;\n"
     "its prefixes are DIR/color_ and DIR/depth_ (or the\n"
     "streams) and --output-prefix (default DIR/out_),\n"
     "written as given"},
    {"downsample", 0, "MODE",
     "how depth samples come from the truth: point (default)\n"
     "takes truth[S*y][S*x] (corner-aligned, every S-th pixel);\n"
     "area the mean of the S x S block from (S*y, S*x), rounded\n"
     "half up; bicubic the Keys cubic (a = -0.5) widened to\n"
     "4S taps as an antialiased resize does, centred on\n"
     "(S*y + (S-1)/2, S*x + (S-1)/2), edges replicated,\n"
     "weights in 1/4096, rounded half up and clamped. area\n"
     "and bicubic are centre-aligned: sample (y, x) stands for\n"
     "the block's centre"},
    {"depth-noise", 0, "SD",
     "add noise to every depth sample, fresh for each frame,\n"
     "its deviation growing with distance as a time-of-flight\n"
     "sensor's does: sigma = SD * (2 - v / 255) levels for a\n"
     "sample of v levels (larger = nearer; SD at the nearest,\n"
     "2 SD at the farthest; with --depth-bits 16, v is the\n"
     "sample / 256 and the noise 256 times as large). The\n"
     "noise is sigma * g rounded half away from zero, g the\n"
     "sum of 12 uniform variates minus 6 (mean 0, deviation\n"
     "1, within +-6); results clamped to 1 .. the top level,\n"
     "holes (0) kept. SD: a decimal number from 0 to 100"},
    {"noise-seed", 0, "N", "seed of the depth noise, unsigned 64-bit (default: --seed)"},
    {"static", 0, nullptr,
     "no motion: every frame is frame 0's colour and truth;\n"
     "only the depth noise changes from frame to frame"},
    {"color-image", 0, "FILE",
     "a real scene instead of the synthetic one: frame t is\n"
     "the W x H crop at (DX * t, 0) of this colour image (as\n"
     "it is: no blur, no added colour noise)"},
    {"truth-image", 0, "FILE",
     "the real scene's depth, the colour image's size, 8-bit\n"
     "(times 256 with --depth-bits 16) or 16-bit; 0 = unknown.\n"
     "area takes the mean of the known pixels of a block (0\n"
     "when none is); bicubic takes area's value where its\n"
     "taps reach unknown truth"},
    {"pan", 0, "DX",
     "pixels the crop moves right per frame (0 .. 1000,\n"
     "default 0): the scene moves left by DX a frame"},
    {"output-prefix", 0, "P", "output prefix of the parameter file"},
    {"levels", 0, "L", "depth levels (default 256; 65536 with --depth-bits 16)"},
    {"support", 0, "K", "support size (default 2)"},
    {"sigma-i", 0, "I", "colour sigma, integer (default 10)"},
    {"sigma-s", 0, "S", "spatial sigma, integer (default 2)"},
    {"relaxation", 0, "R", "depth relaxation (default 9)"},
};

// Thrown for failures on the output side. It is a type of its own so that main can return 1 for it
// and 2 for a UsageError; what() must be the whole message, since main only puts the program name
// in front.
struct WriteError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Thrown for input images that cannot be decoded or do not fit the requested frames. readRealScene
// raises it before run creates the output directory, so a bad input leaves nothing behind.
struct ReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The settings after parsing. Some defaults mean "not given" and are replaced or refused before
// parseArguments returns: levels 0 becomes 256 or 65536, and noiseSeed takes the value of seed.
// The have* flags exist because every value of a seed, and an empty prefix too, can be given on
// purpose.
struct Options {
    int width = 0;
    int height = 0;
    int scale = 0;
    int frames = -1;
    int start = 0;
    uint64_t seed = 1;
    bool holes = false;
    std::string outDir;
    std::string paramsFile;
    std::string outputPrefix;
    bool haveOutputPrefix = false;
    int levels = 0;  // 0: as many as the depth bits hold
    int depthBits = 8;
    std::string format = "png";
    int support = 2;
    int sigmaI = 10;
    int sigmaS = 2;
    int relaxation = 9;
    std::string downsample = "point";
    double depthNoise = 0;  // SD in levels; 0: none
    uint64_t noiseSeed = 0;
    bool haveNoiseSeed = false;
    bool staticScene = false;
    std::string colorImage, truthImage;  // a real scene
    int pan = 0;
};

// ---------------------------------------------------------------------------
// Command line

uint64_t parseSeed(const std::string &option, const std::string &text)
{
    // 2^64-1 has 20 digits, so longer text is refused at once. That also turns down a small number
    // padded with zeros beyond 20 characters.
    if (text.empty() || text.size() > 20)
        throw UsageError(option + ": '" + text + "' is not an unsigned integer");
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            throw UsageError(option + ": '" + text + "' is not an unsigned integer");
        uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, because unsigned arithmetic would wrap silently. With value
        // 1844674407370955161 a next digit 5 passes, giving exactly 2^64-1, while for a 6 the
        // limit drops to 1844674407370955160 and the text is refused.
        if (value > (UINT64_MAX - digit) / 10)
            throw UsageError(option + ": " + text + " is above 2^64-1");
        value = value * 10 + digit;
    }
    return value;
}

// A decimal number lo..hi: digits with at most one point.
double parseDecimal(const std::string &option, const std::string &text, double lo, double hi)
{
    // The characters are checked before strtod sees them, since strtod would also take signs,
    // exponents, hexadecimal and words such as "inf". What remains is digits with one optional
    // point, so "5." and ".5" pass, and "", "." and "1.2.3" do not.
    const bool digits = !text.empty() && text.find_first_not_of("0123456789.") == std::string::npos
                     && text.find('.') == text.rfind('.') && text != ".";
    if (!digits)
        throw UsageError(option + ": '" + text + "' is not a decimal number");
    const double value = std::strtod(text.c_str(), nullptr);
    // The message prints the bounds as integers, so a caller with fractional bounds would get a
    // misleading text. The one call here passes 0 and 100.
    if (value < lo || value > hi)
        throw UsageError(option + ": " + text + " is outside " + std::to_string(static_cast<int>(lo)) + " .. "
                         + std::to_string(static_cast<int>(hi)));
    return value;
}

// Frame sizes stay within what depthup accepts (W x H x 4 below 2^31).
const int maxSide = 65536;

// Rounds up, so that a cut-off block at the right or bottom still gets a sample: side 10 with
// scale 4 gives 13 / 4 = 3 samples, at pixels 0, 4 and 8. The last sample's pixel, scale * (result
// - 1), always lies inside the side, which subsample relies on.
int depthSide(int side, int scale)
{
    return (side + scale - 1) / scale;
}

// Works in two passes: the loop converts each value and checks its own range, and the tests after
// it compare options with each other, which has to wait until all are known because they may come
// in any order. When an option is repeated the last one counts. Throws UsageError at the first
// problem found.
Options parseArguments(const CommandLine &line)
{
    if (!line.error.empty())
        throw UsageError(line.error);
    if (!line.arguments.empty())
        throw UsageError("unexpected argument '" + line.arguments[0] + "' (see depthup-gen --help)");
    Options o;
    bool haveWidth = false, haveHeight = false, haveScale = false, haveFrames = false;
    // Only one name is kept, the last such option given, and the error after the loop mentions
    // that one.
    bool paramOnly = false;  // an option that only makes sense with --params
    std::string paramOnlyName;
    for (const GivenOption &given : line.options) {
        const std::string arg = given.spelling;
        const std::string value = given.values.empty() ? std::string() : given.values[0];
        auto needValue = [&]() -> const std::string & { return value; };
        if (arg == "--width") {
            o.width = static_cast<int>(parseInteger(arg, needValue(), 1, maxSide));
            haveWidth = true;
        } else if (arg == "--height") {
            o.height = static_cast<int>(parseInteger(arg, needValue(), 1, maxSide));
            haveHeight = true;
        } else if (arg == "--scale") {
            o.scale = static_cast<int>(parseInteger(arg, needValue(), 1, maxSide));
            haveScale = true;
        } else if (arg == "--frames") {
            o.frames = static_cast<int>(parseInteger(arg, needValue(), 0, 1000000));
            haveFrames = true;
        } else if (arg == "--start") {
            o.start = static_cast<int>(parseInteger(arg, needValue(), -999999999, 999999999));
        } else if (arg == "--seed") {
            o.seed = parseSeed(arg, needValue());
        } else if (arg == "--out") {
            o.outDir = needValue();
            if (o.outDir.empty())
                throw UsageError("--out: the directory name is empty");
        } else if (arg == "--holes") {
            o.holes = true;
        } else if (arg == "--depth-bits") {
            // The range check lets 9 to 15 through as integers; the line after it narrows them to
            // the two sizes that exist.
            o.depthBits = static_cast<int>(parseInteger(arg, needValue(), 8, 16));
            if (o.depthBits != 8 && o.depthBits != 16)
                throw UsageError("--depth-bits: " + value + " is neither 8 nor 16");
        } else if (arg == "--format") {
            o.format = needValue();
            if (o.format != "png" && o.format != "yuv" && o.format != "y4m")
                throw UsageError("--format: '" + o.format + "' is none of png, yuv, y4m");
        } else if (arg == "--downsample") {
            o.downsample = needValue();
            if (o.downsample != "point" && o.downsample != "area" && o.downsample != "bicubic")
                throw UsageError("--downsample: '" + o.downsample + "' is none of point, area, bicubic");
        } else if (arg == "--depth-noise") {
            o.depthNoise = parseDecimal(arg, needValue(), 0, 100);
        } else if (arg == "--noise-seed") {
            o.noiseSeed = parseSeed(arg, needValue());
            o.haveNoiseSeed = true;
        } else if (arg == "--color-image") {
            o.colorImage = needValue();
        } else if (arg == "--truth-image") {
            o.truthImage = needValue();
        } else if (arg == "--pan") {
            o.pan = static_cast<int>(parseInteger(arg, needValue(), 0, 1000));
        } else if (arg == "--static") {
            o.staticScene = true;
        } else if (arg == "--params") {
            o.paramsFile = needValue();
            if (o.paramsFile.empty())
                throw UsageError("--params: the file name is empty");
        } else if (arg == "--output-prefix") {
            o.outputPrefix = needValue();
            o.haveOutputPrefix = true;
            paramOnly = true;
            paramOnlyName = arg;
        } else if (arg == "--levels") {
            // The lower bound of 1 keeps 0 free as the mark for "not given", which is replaced
            // after the loop once the depth bits are known.
            o.levels = static_cast<int>(parseInteger(arg, needValue(), 1, 1000000));
            paramOnly = true;
            paramOnlyName = arg;
        } else if (arg == "--support") {
            o.support = static_cast<int>(parseInteger(arg, needValue(), 0, 1000));
            paramOnly = true;
            paramOnlyName = arg;
        } else if (arg == "--sigma-i") {
            o.sigmaI = static_cast<int>(parseInteger(arg, needValue(), 1, 1000000));
            paramOnly = true;
            paramOnlyName = arg;
        } else if (arg == "--sigma-s") {
            o.sigmaS = static_cast<int>(parseInteger(arg, needValue(), 1, 1000000));
            paramOnly = true;
            paramOnlyName = arg;
        } else if (arg == "--relaxation") {
            o.relaxation = static_cast<int>(parseInteger(arg, needValue(), 1, 1000000));
            paramOnly = true;
            paramOnlyName = arg;
        }
    }
    if (!haveWidth)
        throw UsageError("--width is missing");
    if (!haveHeight)
        throw UsageError("--height is missing");
    if (!haveScale)
        throw UsageError("--scale is missing");
    if (!haveFrames)
        throw UsageError("--frames is missing");
    if (o.outDir.empty())
        throw UsageError("--out is missing");
    // Widened before multiplying, since the product of two sides can exceed an int. 32768 x 16384
    // x 4 is exactly 2^31 and is refused; one row fewer passes.
    if (static_cast<long long>(o.width) * o.height * 4 >= (1LL << 31))
        throw UsageError("--width x --height: " + std::to_string(o.width) + "x" + std::to_string(o.height)
                         + " is too large (W x H x 4 must stay below 2^31)");
    if (paramOnly && o.paramsFile.empty())
        throw UsageError(paramOnlyName + " needs --params");
    if (o.format != "png" && o.start < 0)
        throw UsageError("--format " + o.format + ": a stream starts at frame 0, not " + std::to_string(o.start));
    if (o.colorImage.empty() != o.truthImage.empty())
        throw UsageError("--color-image and --truth-image go together");
    if (o.pan > 0 && o.colorImage.empty())
        throw UsageError("--pan needs --color-image and --truth-image");
    if (!o.colorImage.empty() && o.start < 0)
        throw UsageError("--color-image: the frames start at 0 or later, not " + std::to_string(o.start));
    // A deviation of 0 counts as no noise, so --depth-noise 0 together with --noise-seed is
    // refused as well.
    if (o.haveNoiseSeed && o.depthNoise <= 0)
        throw UsageError("--noise-seed needs --depth-noise");
    // Resolved after the loop, so that a --seed given later on the command line is still picked
    // up.
    if (!o.haveNoiseSeed)
        o.noiseSeed = o.seed;
    if (o.levels == 0)
        o.levels = o.depthBits == 16 ? 65536 : 256;
    const int dw = depthSide(o.width, o.scale), dh = depthSide(o.height, o.scale);
    // Both streams are 4:2:0, whose chroma planes have half the width and height, so the depth
    // size has to be even too. Width 642 with scale 2 is refused although 642 is even, because its
    // depth width is 321.
    if (o.format != "png" && (o.width % 2 || o.height % 2 || dw % 2 || dh % 2))
        throw UsageError("--format " + o.format + ": 4:2:0 frames need even sizes, and the colour frames are "
                         + std::to_string(o.width) + "x" + std::to_string(o.height) + ", the depth frames "
                         + std::to_string(dw) + "x" + std::to_string(dh));
    return o;
}

// ---------------------------------------------------------------------------
// Deterministic randomness

uint64_t mix64(uint64_t z)
{
    // Each step, a xor with a shifted copy or a multiplication by an odd constant modulo 2^64, can
    // be undone, so different inputs give different outputs. 0 maps to 0, and for that reason the
    // callers add a constant first. Changing anything here changes every generated sequence.
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// A sequential generator: the state advances by a fixed odd constant, wrapping modulo 2^64, and
// each output is the mixed state. The result of a draw depends on how many came before it, so the
// order of the calls is part of what a seed means.
struct SplitMix64 {
    uint64_t state;
    explicit SplitMix64(uint64_t seed) : state(seed) {}
    uint64_t next() { return mix64(state += 0x9E3779B97F4A7C15ULL); }
    // Uniform enough for scene layout; lo..hi inclusive.
    int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<uint64_t>(hi - lo + 1)); }
};

// A random value for a position, with no state, so pixels can be computed in any order. The
// arguments are mixed in one after the other, which makes (a, b) and (b, a) differ. The constant
// added to the salt keeps salt 0 at position (0, 0) from giving 0. Negative positions are fine, as
// they convert to unsigned modulo 2^64.
uint64_t hash3(uint64_t salt, int64_t a, int64_t b)
{
    uint64_t h = mix64(salt + 0x9E3779B97F4A7C15ULL);
    h = mix64(h ^ (static_cast<uint64_t>(a) * 0xD6E8FEB86659FD93ULL));
    return mix64(h ^ (static_cast<uint64_t>(b) * 0xA0761D6478BD642FULL));
}

// ---------------------------------------------------------------------------
// Integer helpers

int64_t floorMod(int64_t a, int64_t m)
{
    // The % operator takes the sign of the dividend: -3 % 10 is -3, which becomes 7 here. Negative
    // frame numbers depend on this to continue a motion backwards without a jump. m must be
    // positive.
    int64_t r = a % m;
    return r < 0 ? r + m : r;
}

// Position bouncing between lo and hi: a triangle wave of phase + speed * t.
int sweep(int64_t phase, int64_t speed, int t, int lo, int hi)
{
    if (hi <= lo)
        return lo;
    // One period is 2 * span, up and then down. With lo 0, hi 10, phase 3 and speed 4, frame 3
    // gives 15 and thus 20 - 15 = 5 on the way down. The result stays within lo..hi for any frame
    // number.
    int64_t span = hi - lo;
    int64_t q = floorMod(phase + speed * t, 2 * span);
    return lo + static_cast<int>(q <= span ? q : 2 * span - q);
}

// Motion in ten-thousandths of the travel, so a scene looks alike at any size.
const int travelUnits = 10000;

// Maps a triangle wave over 0..travelUnits onto lo..hi, so speeds are fractions of the available
// path per frame: speed 100 crosses it in 100 frames whatever the frame size. With lo 0, hi 200
// and a wave value of 2500 the result is 50.
int travel(int64_t phase, int64_t speed, int t, int lo, int hi)
{
    // An object as large as the frame, or larger, has no path and stays at lo; the drawing loops
    // then cut it at the border.
    if (hi <= lo)
        return lo;
    return lo + static_cast<int>(static_cast<int64_t>(hi - lo) * sweep(phase, speed, t, 0, travelUnits) / travelUnits);
}

// Floor of the square root. The double result is only a first guess, because a large v loses bits
// in the conversion; the two loops move it until r * r <= v < (r + 1) * (r + 1), which makes the
// answer exact and the same on every machine.
int64_t isqrt(int64_t v)
{
    if (v <= 0)
        return 0;
    int64_t r = static_cast<int64_t>(std::sqrt(static_cast<double>(v)));
    while (r * r > v)
        --r;
    while ((r + 1) * (r + 1) <= v)
        ++r;
    return r;
}

int clampInt(int64_t v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : static_cast<int>(v));
}

// Smooth noise 0..255 over width x height pixels: hashed values on a lattice
// of `cell` pixels, interpolated bilinearly in integers.
class NoiseField {
  public:
    // The lattice has two more points per axis than width / cell: one for the cell cut by the
    // right or bottom edge, and one because at() also reads the next point. Without them the last
    // pixels would read past the end. cell must be at least 1; the callers pass 2 or more.
    NoiseField(uint64_t salt, int width, int height, int cell)
        : cell_(cell), columns_(width / cell + 2), lattice_(static_cast<std::size_t>(columns_) * (height / cell + 2))
    {
        const int rows = height / cell + 2;
        for (int iy = 0; iy < rows; ++iy)
            for (int ix = 0; ix < columns_; ++ix)
                lattice_[static_cast<std::size_t>(iy) * columns_ + ix] = static_cast<uint8_t>(hash3(salt, ix, iy)
                                                                                              & 255);
    }

    // x in 0..width-1, y in 0..height-1.
    int at(int x, int y) const
    {
        const int ix = x / cell_, iy = y / cell_;
        const int fx = x - ix * cell_, fy = y - iy * cell_;
        const uint8_t *row = &lattice_[static_cast<std::size_t>(iy) * columns_ + ix];
        const int64_t top = static_cast<int64_t>(row[0]) * (cell_ - fx) + static_cast<int64_t>(row[1]) * fx;
        const int64_t bottom = static_cast<int64_t>(row[columns_]) * (cell_ - fx)
                             + static_cast<int64_t>(row[columns_ + 1]) * fx;
        // Both interpolations are left unscaled and divided once by cell * cell, so only one
        // rounding happens. With cell 4, 0 on the left, 200 on the right and fx = 1, top and
        // bottom are both 200 and the result is 800 / 16 = 50.
        return static_cast<int>((top * (cell_ - fy) + bottom * fy) / (static_cast<int64_t>(cell_) * cell_));
    }

  private:
    int cell_;
    int columns_;
    std::vector<uint8_t> lattice_;
};

// ---------------------------------------------------------------------------
// Scene

struct Bgr {
    int b, g, r;
};

// Depth is carried as fixed point with 8 fractional bits (zfx = depth * 256).
const int fx1 = 256;

// A colour buffer with a depth buffer. Objects may be drawn in any order, as plot keeps the
// nearest surface at each pixel. z starts at INT32_MIN so that the first surface drawn there
// always wins. Copying a Canvas copies both buffers, which renderFrame uses to start every frame
// from the same background.
struct Canvas {
    int width, height;
    std::vector<int32_t> z;    // fixed-point depth, larger = nearer
    std::vector<uint8_t> bgr;  // unblurred colour

    Canvas(int w, int h)
        : width(w), height(h), z(static_cast<std::size_t>(w) * h, INT32_MIN),
          bgr(static_cast<std::size_t>(w) * h * 3, 0)
    {
    }

    // Colour follows the surface's albedo lit brighter the nearer it is, so
    // colour correlates with depth without being a function of it.
    void plot(int x, int y, int64_t zfx, Bgr albedo, int texture)
    {
        // There is no bounds check: x and y must lie inside the canvas, and the drawing functions
        // clip their loops for it. At equal depth the surface drawn first stays, so the drawing
        // order matters for ties only.
        std::size_t i = static_cast<std::size_t>(y) * width + x;
        if (zfx <= z[i])
            return;
        z[i] = static_cast<int32_t>(zfx);
        int depth = clampInt(zfx / fx1, 0, 255);
        // The shade runs from 96 at depth 0 to 256 at depth 255, where the albedo appears in full.
        // At depth 102 it is 96 + 64 = 160, so an albedo of 200 becomes 125 before the texture is
        // added.
        int shade = 96 + depth * 160 / 255;
        uint8_t *p = &bgr[i * 3];
        p[0] = static_cast<uint8_t>(clampInt(albedo.b * shade / 256 + texture, 0, 255));
        p[1] = static_cast<uint8_t>(clampInt(albedo.g * shade / 256 + texture, 0, 255));
        p[2] = static_cast<uint8_t>(clampInt(albedo.r * shade / 256 + texture, 0, 255));
    }
};

// The three draws happen in the order blue, green, red, because the elements of a braced list are
// evaluated from left to right. Passing them as function arguments instead would leave the order
// open, and with it the colours a seed gives.
Bgr jitter(SplitMix64 &rng, Bgr c, int amount)
{
    return {clampInt(c.b + rng.range(-amount, amount), 0, 255), clampInt(c.g + rng.range(-amount, amount), 0, 255),
            clampInt(c.r + rng.range(-amount, amount), 0, 255)};
}

// Everything about the scene that comes from the seed; positions at frame t
// follow from these phases and speeds.
struct Scene {
    uint64_t seed;
    int W, H, M;  // M = the smaller side, the unit of object sizes

    int wallLeft, wallRight;  // wall depth at the left and right border
    int horizon;
    Bgr wallColor, floorLight, floorDark;
    Bgr posterColor[3];
    int posterX, posterY, posterW, posterH;

    int64_t boxPhase, boxSpeed, boxDepthPhase;
    int boxY;
    bool boxRisesRight;
    Bgr boxA, boxB;

    int64_t spherePhaseX, sphereSpeedX, spherePhaseY, sphereSpeedY, sphereDepthPhase;
    Bgr sphereColor, sphereBand;

    int64_t discPhase, discSpeed;
    int discX, discDepth;
    Bgr discA, discB;

    int64_t triPhase, triSpeed, triApexPhase;
    int triY;
    Bgr triColor;

    int64_t polePhase, poleSpeed;
    Bgr poleColor;
};

int scaled(int side, int perMille)
{
    return static_cast<int>(static_cast<int64_t>(side) * perMille / 1000);
}

// Draws all scene values from one generator in a fixed order. Inserting, removing or moving a draw
// changes everything after it for every seed, so a new value is best drawn at the end. Positions
// and sizes are taken in thousandths of the frame through scaled(), so the layout keeps its
// proportions at other sizes.
Scene makeScene(uint64_t seed, int W, int H)
{
    Scene s;
    s.seed = seed;
    s.W = W;
    s.H = H;
    s.M = W < H ? W : H;
    SplitMix64 rng(seed);

    s.wallLeft = rng.range(12, 24);
    s.wallRight = rng.range(70, 90);
    // The near side of the wall is left or right with even odds. The test uses up a draw whether
    // or not the sides are swapped, so the later values do not depend on the outcome.
    if (rng.next() & 1)
        std::swap(s.wallLeft, s.wallRight);
    s.horizon = scaled(H, rng.range(560, 640));
    s.wallColor = jitter(rng, {150, 160, 170}, 20);
    s.floorLight = jitter(rng, {120, 170, 210}, 15);
    s.floorDark = jitter(rng, {40, 70, 110}, 15);
    s.posterColor[0] = jitter(rng, {40, 40, 220}, 20);
    s.posterColor[1] = jitter(rng, {230, 230, 240}, 10);
    s.posterColor[2] = jitter(rng, {160, 60, 20}, 20);
    s.posterX = scaled(W, rng.range(50, 120));
    s.posterY = scaled(H, rng.range(60, 110));
    s.posterW = scaled(s.M, 320);
    s.posterH = scaled(s.M, 260);

    // The phases cover 0 .. 2 * travelUnits, a whole period of the wave in sweep, so an object can
    // start anywhere on its path and in either direction.
    s.boxPhase = rng.range(0, 2 * travelUnits);
    s.boxSpeed = rng.range(90, 180);
    s.boxDepthPhase = rng.range(0, 2 * travelUnits);
    s.boxY = scaled(H, rng.range(400, 460));
    s.boxRisesRight = rng.next() & 1;
    s.boxA = jitter(rng, {200, 120, 40}, 20);
    s.boxB = jitter(rng, {230, 210, 120}, 20);

    s.spherePhaseX = rng.range(0, 2 * travelUnits);
    s.sphereSpeedX = rng.range(70, 130);
    s.spherePhaseY = rng.range(0, 2 * travelUnits);
    s.sphereSpeedY = rng.range(120, 220);
    s.sphereDepthPhase = rng.range(0, 2 * travelUnits);
    s.sphereColor = jitter(rng, {50, 80, 210}, 20);
    s.sphereBand = jitter(rng, {40, 210, 230}, 15);

    s.discPhase = rng.range(0, 2 * travelUnits);
    s.discSpeed = rng.range(150, 250);
    s.discX = scaled(W, rng.range(680, 760));
    s.discDepth = rng.range(188, 204);
    s.discA = jitter(rng, {180, 40, 190}, 20);
    s.discB = jitter(rng, {235, 235, 235}, 10);

    s.triPhase = rng.range(0, 2 * travelUnits);
    s.triSpeed = rng.range(60, 110);
    s.triApexPhase = rng.range(0, 2 * travelUnits);
    s.triY = scaled(H, rng.range(150, 250));
    s.triColor = jitter(rng, {60, 170, 60}, 20);

    s.polePhase = rng.range(0, 2 * travelUnits);
    s.poleSpeed = rng.range(180, 300);
    // Close to the wall's lit colour: a depth edge with little colour edge.
    s.poleColor = {s.wallColor.b * 11 / 20, s.wallColor.g * 11 / 20, s.wallColor.r * 11 / 20};
    return s;
}

// Fixed-point depth of the slanted wall: linear from wallLeft to wallRight across the frame, plus
// up to 12 levels downwards. With 20 and 80 at the borders, the centre of a 640 x 480 frame gets
// 20 + 30 + 6 = 56 levels, that is 14336.
int64_t wallDepth(const Scene &s, int x, int y)
{
    return static_cast<int64_t>(s.wallLeft) * fx1 + static_cast<int64_t>(s.wallRight - s.wallLeft) * fx1 * x / s.W
         + static_cast<int64_t>(12) * fx1 * y / s.H;
}

// The wall and floor do not move: drawn once per run, copied into every frame.
void drawBackground(const Scene &s, Canvas &c)
{
    // Each noise field gets its own salt by xor with the scene seed, so the patterns are unrelated
    // to each other. The lower bounds on the cell size keep the division in NoiseField valid for
    // tiny frames.
    const NoiseField coarse(s.seed ^ 0x11, s.W, s.H, std::max(4, s.M / 24));
    const NoiseField fine(s.seed ^ 0x22, s.W, s.H, std::max(2, s.M / 120));
    const int tileW = std::max(2, scaled(s.M, 70)), tileH = std::max(2, scaled(s.M, 45));
    const int stripe = std::max(2, scaled(s.M, 28));
    const int posterBottom = std::min(s.posterY + s.posterH, s.horizon);
    const int floorRows = std::max(1, s.H - s.horizon);
    for (int y = 0; y < s.H; ++y) {
        for (int x = 0; x < s.W; ++x) {
            int texture = (coarse.at(x, y) - 128) / 6 + (fine.at(x, y) - 128) / 16;
            if (y < s.horizon) {
                Bgr albedo = s.wallColor;
                // A poster painted on the wall: colour edges on a flat surface.
                if (x >= s.posterX && x < s.posterX + s.posterW && y >= s.posterY && y < posterBottom) {
                    int band = (y - s.posterY) / stripe;
                    // The right half of the poster is shifted by one colour, which adds a vertical
                    // colour edge down its middle to the horizontal stripes.
                    if (x >= s.posterX + s.posterW / 2)
                        band += 1;
                    albedo = s.posterColor[band % 3];
                    texture /= 3;
                }
                c.plot(x, y, wallDepth(s, x, y), albedo, texture);
            } else {
                // The floor meets the wall without a depth step and comes nearer downwards.
                int64_t z = wallDepth(s, x, s.horizon) + static_cast<int64_t>(y - s.horizon) * 95 * fx1 / floorRows;
                bool light = ((x / tileW) + ((y - s.horizon) / tileH)) & 1;
                c.plot(x, y, z, light ? s.floorLight : s.floorDark, texture / 2);
            }
        }
    }
}

// Draws the box at frame t. It slides sideways on a fixed row, and its depth drifts by up to 30
// levels with a period of 20000 / 400 = 50 frames.
void drawBox(const Scene &s, Canvas &c, int t)
{
    const int w = std::max(1, scaled(s.M, 280)), h = std::max(1, scaled(s.M, 210));
    const int x0 = travel(s.boxPhase, s.boxSpeed, t, 0, s.W - w);
    const int y0 = s.boxY;
    const int drift = travel(s.boxDepthPhase, 400, t, 0, 30);
    const int stripe = std::max(2, scaled(s.M, 22));
    for (int y = std::max(0, y0); y < std::min(s.H, y0 + h); ++y) {
        for (int x = std::max(0, x0); x < std::min(s.W, x0 + w); ++x) {
            int lx = x - x0, ly = y - y0;
            // The depth grows by nearly 50 levels from one side to the other, so the box is a
            // slanted plane with a different depth step at its two sides. Stripes and slope use
            // coordinates relative to the box and therefore move with it.
            int across = s.boxRisesRight ? lx : w - 1 - lx;
            int64_t z = static_cast<int64_t>(100 + drift) * fx1 + static_cast<int64_t>(50) * fx1 * across / w;
            bool dark = ((lx + ly) / stripe) & 1;
            c.plot(x, y, z, dark ? s.boxA : s.boxB, 0);
        }
    }
}

// Draws the front cap of a ball. Its rim lies at a base depth of 150 to 185 levels, and the centre
// is 55 levels nearer, so the interior has smooth depth while the outline is a depth edge.
void drawSphere(const Scene &s, Canvas &c, int t)
{
    const int r = std::max(1, scaled(s.M, 140));
    const int cx = travel(s.spherePhaseX, s.sphereSpeedX, t, r, s.W - 1 - r);
    const int cy = travel(s.spherePhaseY, s.sphereSpeedY, t, s.H / 3, s.H - 1 - r);
    const int base = 150 + travel(s.sphereDepthPhase, 500, t, 0, 35);
    const int64_t r2 = static_cast<int64_t>(r) * r;
    // Sized to the ball's bounding square, 2r + 1 pixels a side, and read with coordinates
    // relative to the centre, so the texture travels with the ball. dx + r and dy + r stay within
    // 0..2r, as the field requires.
    const NoiseField fine(s.seed ^ 0x33, 2 * r + 1, 2 * r + 1, std::max(2, s.M / 100));
    for (int y = std::max(0, cy - r); y <= std::min(s.H - 1, cy + r); ++y) {
        for (int x = std::max(0, cx - r); x <= std::min(s.W - 1, cx + r); ++x) {
            int64_t dx = x - cx, dy = y - cy, d2 = dx * dx + dy * dy;
            if (d2 > r2)
                continue;
            // Height of the cap in fixed point: sqrt(r^2 - d^2) * 256 / r.
            int64_t bulge = isqrt((r2 - d2) * fx1 * fx1) / r;
            int64_t z = static_cast<int64_t>(base) * fx1 + 55 * bulge;
            bool band = 7 * (dy < 0 ? -dy : dy) <= r;  // painted band: no depth edge
            int texture = (fine.at(static_cast<int>(dx) + r, static_cast<int>(dy) + r) - 128) / 10;
            c.plot(x, y, z, band ? s.sphereBand : s.sphereColor, texture);
        }
    }
}

// The disc moves vertically in a fixed column at one constant depth. Its depth edges are therefore
// only at the outline, where it passes in front of other surfaces.
void drawPaintedDisc(const Scene &s, Canvas &c, int t)
{
    const int r = std::max(1, scaled(s.M, 115));
    const int cx = s.discX;
    const int cy = travel(s.discPhase, s.discSpeed, t, r, s.H - 1 - r);
    const int64_t r2 = static_cast<int64_t>(r) * r;
    const int ring = std::max(2, scaled(s.M, 20));
    for (int y = std::max(0, cy - r); y <= std::min(s.H - 1, cy + r); ++y) {
        for (int x = std::max(0, cx - r); x <= std::min(s.W - 1, cx + r); ++x) {
            int64_t dx = x - cx, dy = y - cy, d2 = dx * dx + dy * dy;
            if (d2 > r2)
                continue;
            // Flat target of rings and sectors: many colour edges, none in depth.
            bool odd = (isqrt(d2) / ring) & 1;
            // Swaps the two colours in a pair of opposite quadrants, so the rings break along the
            // horizontal and vertical lines through the centre.
            if ((dx >= 0) == (dy >= 0))
                odd = !odd;
            c.plot(x, y, static_cast<int64_t>(s.discDepth) * fx1, odd ? s.discA : s.discB, 0);
        }
    }
}

// Draws a triangle that slides sideways while its apex wanders between 15 and 85 percent of its
// width, so the slopes of its two sides change from frame to frame. Depth grows from 165 levels at
// the apex row to 200 at the base.
void drawTriangle(const Scene &s, Canvas &c, int t)
{
    const int w = std::max(1, scaled(s.M, 260)), h = std::max(1, scaled(s.M, 230));
    const int x0 = travel(s.triPhase, s.triSpeed, t, 0, s.W - w);
    const int y0 = s.triY;
    const int apex = travel(s.triApexPhase, 600, t, x0 + w * 15 / 100, x0 + w * 85 / 100);
    // Vertices clockwise on screen (y down): apex, bottom right, bottom left.
    const int64_t vx[3] = {apex, x0 + w, x0}, vy[3] = {y0, y0 + h, y0 + h};
    const NoiseField fine(s.seed ^ 0x44, w + 1, h + 1, std::max(3, s.M / 60));
    for (int y = std::max(0, y0); y <= std::min(s.H - 1, y0 + h); ++y) {
        for (int x = std::max(0, x0); x <= std::min(s.W - 1, x0 + w); ++x) {
            bool inside = true;
            for (int e = 0; e < 3 && inside; ++e) {
                int n = (e + 1) % 3;
                // For this order of the vertices, with y pointing down, the cross product is not
                // negative on the inner side of every edge. With apex (5, 0) and base corners (10,
                // 10) and (0, 10), the point (5, 5) gives 25, 50 and 25. Reversing the vertex
                // order would make the triangle vanish.
                int64_t cross = (vx[n] - vx[e]) * (y - vy[e]) - (vy[n] - vy[e]) * (x - vx[e]);
                // Zero counts as inside, so the edges belong to the triangle and the loops run to
                // x0 + w and y0 + h inclusive. That is why the noise field above is one larger
                // each way.
                inside = cross >= 0;
            }
            if (!inside)
                continue;
            int64_t z = 165 * static_cast<int64_t>(fx1) + static_cast<int64_t>(35) * fx1 * (y - y0) / h;
            int texture = (fine.at(x - x0, y - y0) - 128) / 5;
            c.plot(x, y, z, s.triColor, texture);
        }
    }
}

// A thin bar from 8 percent below the top down to the last row, 225 to 245 levels near. Its width
// follows the frame's width and not the smaller side, and is at least 2 pixels.
void drawPole(const Scene &s, Canvas &c, int t)
{
    const int w = std::max(2, scaled(s.W, 14));
    const int x0 = travel(s.polePhase, s.poleSpeed, t, 0, s.W - w);
    const int top = scaled(s.H, 80);
    const int rows = std::max(1, s.H - top);
    for (int y = top; y < s.H; ++y) {
        int64_t z = 225 * static_cast<int64_t>(fx1) + static_cast<int64_t>(20) * fx1 * (y - top) / rows;
        for (int x = x0; x < std::min(s.W, x0 + w); ++x)
            c.plot(x, y, z, s.poleColor, 0);
    }
}

// Camera-like finish: a [1 2 1] x [1 2 1] blur softens every colour edge
// (borders replicated), then a little sensor noise per pixel and channel.
cv::Mat finishColour(const Scene &s, const Canvas &c, int t)
{
    const int W = c.width, H = c.height;
    // The horizontal pass keeps its sums unscaled, at most 4 * 255 = 1020, so that rounding
    // happens once in the vertical pass. A second buffer is needed because the blur of a pixel
    // reads neighbours that must still be unblurred.
    std::vector<uint16_t> rows(static_cast<std::size_t>(W) * H * 3);
    for (int y = 0; y < H; ++y) {
        const uint8_t *in = &c.bgr[static_cast<std::size_t>(y) * W * 3];
        uint16_t *out = &rows[static_cast<std::size_t>(y) * W * 3];
        for (int x = 0; x < W; ++x) {
            int xl = x > 0 ? x - 1 : 0, xr = x + 1 < W ? x + 1 : W - 1;
            for (int k = 0; k < 3; ++k)
                out[x * 3 + k] = static_cast<uint16_t>(in[xl * 3 + k] + 2 * in[x * 3 + k] + in[xr * 3 + k]);
        }
    }
    cv::Mat colour(H, W, CV_8UC3);
    // The frame number goes into the salt, which gives each frame fresh noise. Going through
    // int64_t keeps negative frame numbers well defined and distinct from positive ones.
    const uint64_t salt = mix64(s.seed ^ 0x5E7502ULL) + static_cast<uint64_t>(static_cast<int64_t>(t));
    for (int y = 0; y < H; ++y) {
        const uint16_t *up = &rows[static_cast<std::size_t>(y > 0 ? y - 1 : 0) * W * 3];
        const uint16_t *mid = &rows[static_cast<std::size_t>(y) * W * 3];
        const uint16_t *down = &rows[static_cast<std::size_t>(y + 1 < H ? y + 1 : H - 1) * W * 3];
        uint8_t *out = colour.ptr<uint8_t>(y);
        for (int x = 0; x < W; ++x) {
            uint64_t noise = hash3(salt, x, y);
            for (int k = 0; k < 3; ++k) {
                // The weights of both passes add up to 16, and the 8 rounds half up. A flat area
                // of 100 gives row sums of 400 and (400 + 800 + 400 + 8) >> 4 = 100, so the blur
                // leaves it unchanged.
                int v = (up[x * 3 + k] + 2 * mid[x * 3 + k] + down[x * 3 + k] + 8) >> 4;
                // One hash serves the three channels, a different shift for each. The remainder
                // modulo 7 less 3 gives offsets from -3 to 3.
                v += static_cast<int>((noise >> (8 * k)) % 7) - 3;
                out[x * 3 + k] = static_cast<uint8_t>(clampInt(v, 0, 255));
            }
        }
    }
    return colour;
}

// 8-bit truth: rounded to the nearest level. 16-bit truth: the fixed-point
// depth itself, 256 values per level. 0 stays free to mean "unknown" in both.
void renderFrame(const Scene &s, const Canvas &background, int t, int depthBits, cv::Mat *colour, cv::Mat *truth)
{
    // A copy, since the objects are drawn into it and the background has to stay as it is for the
    // next frame.
    Canvas c = background;
    drawBox(s, c, t);
    drawTriangle(s, c, t);
    drawSphere(s, c, t);
    drawPaintedDisc(s, c, t);
    drawPole(s, c, t);
    *colour = finishColour(s, c, t);
    *truth = cv::Mat(s.H, s.W, depthBits == 16 ? CV_16UC1 : CV_8UC1);
    for (int y = 0; y < s.H; ++y) {
        const int32_t *z = &c.z[static_cast<std::size_t>(y) * s.W];
        if (depthBits == 16) {
            uint16_t *out = truth->ptr<uint16_t>(y);
            for (int x = 0; x < s.W; ++x)
                out[x] = static_cast<uint16_t>(clampInt(z[x], 1, 65535));
        } else {
            uint8_t *out = truth->ptr<uint8_t>(y);
            // Adding half a level before the division rounds to nearest: 100.5 levels are 25728,
            // and (25728 + 128) / 256 = 101. The depth comes straight from the depth buffer, so
            // truth edges stay sharp although the colour is blurred.
            for (int x = 0; x < s.W; ++x)
                out[x] = static_cast<uint8_t>(clampInt((z[x] + fx1 / 2) / fx1, 1, 255));
        }
    }
}

// Sample (y, x) is the truth at (scale * y, scale * x), the positions the upsamplings in
// tools/eval_metrics.h assume. Copying elemSize() bytes handles 8-bit and 16-bit frames alike.
cv::Mat subsample(const cv::Mat &truth, int scale)
{
    const int dw = depthSide(truth.cols, scale), dh = depthSide(truth.rows, scale);
    cv::Mat depth(dh, dw, truth.type());
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x)
            std::memcpy(depth.ptr(y, x), truth.ptr(scale * y, scale * x), truth.elemSize());
    return depth;
}

int64_t floorDiv(int64_t a, int64_t b)
{
    // Integer division cuts towards zero, so 1 is taken off when the signs differ and something
    // remains: -7 / 2 is -3, and the result here is -4. b must not be 0.
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

// The mean of each S x S block's known (non-zero) truth, the block cut at
// the frame's edges, rounded half up; 0 where none is known.
cv::Mat areaMean(const cv::Mat &truth, int scale)
{
    const int dw = depthSide(truth.cols, scale), dh = depthSide(truth.rows, scale);
    const cv::Mat wide = [&] {
        cv::Mat w;
        truth.convertTo(w, CV_32S);
        return w;
    }();
    cv::Mat depth(dh, dw, truth.type());
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) {
            // Unknown pixels add nothing to either sum, so they do not darken the mean.
            int64_t sum = 0, count = 0;
            for (int yy = scale * y; yy < std::min(truth.rows, scale * (y + 1)); ++yy)
                for (int xx = scale * x; xx < std::min(truth.cols, scale * (x + 1)); ++xx) {
                    const int v = wide.at<int32_t>(yy, xx);
                    sum += v;
                    count += v != 0;  // 0: unknown truth
                }
            // Rounds half up in integers, and the test avoids dividing by 0 in a block with no
            // known pixel. Truth values 10, 0 and 13 give sum 23 and count 2, hence (46 + 2) / 4 =
            // 12 for a mean of 11.5. A mean of known values is at least 1, so 0 keeps its meaning.
            const int64_t mean = count ? (2 * sum + count) / (2 * count) : 0;
            if (truth.depth() == CV_16U)
                depth.at<uint16_t>(y, x) = static_cast<uint16_t>(mean);
            else
                depth.at<uint8_t>(y, x) = static_cast<uint8_t>(mean);
        }
    return depth;
}

const int cubicOne = 4096;  // weights in 1/4096

// Keys' cubic convolution kernel, a = -0.5.
double keysCubic(double x)
{
    // The kernel is symmetric and made of two cubic pieces that meet at 1 with value 0. It is 1 at
    // 0, 0.5625 at 0.5 and -0.0625 at 1.5; the negative part sharpens edges and is the reason
    // results can leave the range of the input.
    x = std::fabs(x);
    if (x < 1)
        return (1.5 * x - 2.5) * x * x + 1;
    if (x < 2)
        return ((-0.5 * x + 2.5) * x - 4) * x + 2;
    return 0;
}

// The taps of one output sample along an axis of n pixels: the kernel
// widened by `scale`, centred on scale*i + (scale-1)/2, indices clamped to
// the axis; integer weights summing to cubicOne (the rounding's remainder
// goes to the centre tap).
struct CubicTaps {
    std::vector<int> index, weight;
};

CubicTaps cubicTaps(int i, int scale, int n)
{
    // The centre of the block the sample stands for. The taps are the integers strictly within 2 *
    // scale of it, as the kernel is 0 from there on. Scale 2 and i = 0 give centre 0.5 and the
    // taps -3 to 4, where -3 to -1 are read from pixel 0.
    const double centre = scale * static_cast<double>(i) + (scale - 1) / 2.0;
    const int first = static_cast<int>(std::floor(centre - 2.0 * scale)) + 1;
    const int last = static_cast<int>(std::ceil(centre + 2.0 * scale)) - 1;
    std::vector<double> w;
    double total = 0;
    for (int k = first; k <= last; ++k) {
        // The distance is divided by scale, which stretches the kernel over 4 * scale pixels and
        // so averages away detail the small frame cannot hold. The sum of the samples is not
        // exactly scale in general, hence the division by total below.
        w.push_back(keysCubic((k - centre) / scale));
        total += w.back();
    }
    CubicTaps taps;
    int sum = 0, centreTap = 0;
    for (int k = first; k <= last; ++k) {
        const int weight = static_cast<int>(std::lround(w[k - first] / total * cubicOne));
        taps.index.push_back(clampInt(k, 0, n - 1));
        taps.weight.push_back(weight);
        sum += weight;
        if (std::fabs(k - centre) < std::fabs(first + centreTap - centre))
            centreTap = k - first;
    }
    // Rounding each weight can leave the sum a little off 4096. Giving the difference to the tap
    // nearest the centre makes the sum exact, so a flat area comes out with the value it went in
    // with.
    taps.weight[centreTap] += cubicOne - sum;
    return taps;
}

// Whether the taps' rectangle holds unknown truth; `unknown` the integral
// image of the truth's zeros (255 each).
bool reachesUnknown(const cv::Mat &unknown, const CubicTaps &rows, const CubicTaps &columns)
{
    const auto [top, bottom] = std::minmax_element(rows.index.begin(), rows.index.end());
    const auto [left, right] = std::minmax_element(columns.index.begin(), columns.index.end());
    // Entry (r, c) of the integral image is the sum over all rows above r and columns left of c,
    // which explains the + 1 on the bottom and right only. Four lookups answer for the whole
    // rectangle however many taps it holds.
    const int32_t sum = unknown.at<int32_t>(*bottom + 1, *right + 1) - unknown.at<int32_t>(*top, *right + 1)
                      - unknown.at<int32_t>(*bottom + 1, *left) + unknown.at<int32_t>(*top, *left);
    return sum != 0;
}

// An antialiasing bicubic resize by 1/scale, in integers after the weights;
// where the taps reach unknown truth, the area mean.
cv::Mat bicubicResize(const cv::Mat &truth, int scale)
{
    const int dw = depthSide(truth.cols, scale), dh = depthSide(truth.rows, scale);
    const int top = truth.depth() == CV_16U ? 65535 : 255;
    std::vector<CubicTaps> columns, rows;
    for (int x = 0; x < dw; ++x)
        columns.push_back(cubicTaps(x, scale, truth.cols));
    for (int y = 0; y < dh; ++y)
        rows.push_back(cubicTaps(y, scale, truth.rows));
    cv::Mat wide;
    truth.convertTo(wide, CV_32S);
    // Columns are reduced first, for every truth row, and rows afterwards from these sums. The
    // kernel is a product of one factor per axis, so two passes give the same result as the full
    // square with far fewer multiplications. 64 bits hold the values times 4096 twice over.
    std::vector<int64_t> across(static_cast<std::size_t>(truth.rows) * dw);  // value * cubicOne
    for (int y = 0; y < truth.rows; ++y)
        for (int x = 0; x < dw; ++x) {
            int64_t sum = 0;
            for (std::size_t k = 0; k < columns[x].index.size(); ++k)
                sum += static_cast<int64_t>(columns[x].weight[k]) * wide.at<int32_t>(y, columns[x].index[k]);
            across[static_cast<std::size_t>(y) * dw + x] = sum;
        }
    cv::Mat depth(dh, dw, truth.type());
    const int64_t whole = static_cast<int64_t>(cubicOne) * cubicOne;
    cv::Mat unknown;  // counts of unknown truth, as an integral image
    cv::integral(truth == 0, unknown, CV_32S);
    // Computed for the whole frame up front; only the samples whose taps touch unknown truth take
    // their value from it.
    const cv::Mat area = areaMean(truth, scale);
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) {
            if (reachesUnknown(unknown, rows[y], columns[x])) {
                std::memcpy(depth.ptr(y, x), area.ptr(y, x), depth.elemSize());
                continue;
            }
            int64_t sum = 0;
            for (std::size_t k = 0; k < rows[y].index.size(); ++k)
                sum += rows[y].weight[k] * across[static_cast<std::size_t>(rows[y].index[k]) * dw + x];
            // Both passes together scale by 4096 * 4096, and half of that rounds half up. The
            // negative taps can push a value below 0 or above the top next to a strong edge, hence
            // the clamp; its lower end is 1 because 0 would read as unknown.
            const int v = clampInt(floorDiv(sum + whole / 2, whole), 1, top);
            if (truth.depth() == CV_16U)
                depth.at<uint16_t>(y, x) = static_cast<uint16_t>(v);
            else
                depth.at<uint8_t>(y, x) = static_cast<uint8_t>(v);
        }
    return depth;
}

// Expects one of the three names that parseArguments lets through; a name other than "area" or
// "bicubic" is treated as "point".
cv::Mat downsample(const cv::Mat &truth, int scale, const std::string &mode)
{
    if (mode == "area")
        return areaMean(truth, scale);
    if (mode == "bicubic")
        return bicubicResize(truth, scale);
    return subsample(truth, scale);
}

// Approximately standard normal: 12 uniform variates in [0, 1) of 32 bits
// each, summed, minus 6. Exact in double, so the same on every machine.
double normalVariate(SplitMix64 &rng)
{
    double sum = 0;
    for (int i = 0; i < 6; ++i) {
        // Each 64-bit output provides two of the twelve variates, its upper and its lower half.
        // The sum stays below 12 * 2^32, far within the 53 bits of a double, and the division by
        // 2^32 is exact as well.
        const uint64_t bits = rng.next();
        sum += static_cast<double>(bits >> 32) + static_cast<double>(bits & 0xFFFFFFFFULL);
    }
    return sum / 4294967296.0 - 6.0;
}

// Noise growing with distance: sigma = sd * (2 - v / top) levels at a depth
// of v levels (larger = nearer), per sample and frame; 0 (a hole) stays.
void addDepthNoise(cv::Mat &depth, double sd, uint64_t seed, int t)
{
    const bool sixteen = depth.depth() == CV_16U;
    // The deviation is worked out in levels and then brought to the units of the frame, so 8-bit
    // and 16-bit runs get noise of the same relative size.
    const double unit = sixteen ? fx1 : 1;  // depth units per level
    const int top = sixteen ? 65535 : 255;
    for (int y = 0; y < depth.rows; ++y)
        for (int x = 0; x < depth.cols; ++x) {
            const int v = sixteen ? depth.at<uint16_t>(y, x) : depth.at<uint8_t>(y, x);
            if (v == 0)
                continue;
            // Every sample gets a generator of its own, seeded from the noise seed, the frame and
            // its position. Skipping holes therefore does not shift the noise of other samples,
            // and the order of the loops does not matter.
            SplitMix64 rng(hash3(mix64(seed ^ 0xD0152EULL) + static_cast<uint64_t>(static_cast<int64_t>(t)), x, y));
            // With sd 2, a sample of 255 levels gets sigma 2, and one of 51 levels gets 2 * (2 -
            // 0.2) = 3.6; in a 16-bit frame the latter is 921.6 units.
            const double sigma = sd * (2.0 - v / (unit * 255.0)) * unit;
            const double noise = sigma * normalVariate(rng);
            // The lower bound of 1 keeps strong noise on a far sample from turning it into a hole.
            const int n = clampInt(v + static_cast<int64_t>(std::lround(noise)), 1, top);
            if (sixteen)
                depth.at<uint16_t>(y, x) = static_cast<uint16_t>(n);
            else
                depth.at<uint8_t>(y, x) = static_cast<uint8_t>(n);
        }
}

// Sensor-like holes: the occlusion shadow left of every edge where depth rises
// to the right, wider for larger steps, and a few small dropout blobs.
void punchHoles8(const Scene &s, int t, cv::Mat &depth)
{
    // Steps are measured in an untouched copy. In the frame being cut, the zeros just written
    // would themselves look like rising edges.
    const cv::Mat whole = depth.clone();
    const int dw = depth.cols, dh = depth.rows;
    for (int y = 0; y < dh; ++y) {
        const uint8_t *in = whole.ptr<uint8_t>(y);
        uint8_t *out = depth.ptr<uint8_t>(y);
        for (int x = 1; x < dw; ++x) {
            int step = in[x] - in[x - 1];
            if (step < 20)
                continue;
            // The band grows by one sample for every 64 levels of the step. A rise of 150 gives 2
            // + 2 = 4, so the samples x - 4 to x - 1 are cleared and the near side at x is kept.
            int band = 2 + step / 64;
            for (int k = std::max(0, x - band); k < x; ++k)
                out[k] = 0;
        }
    }
    // Seeded from the scene and the frame number, apart from the depth noise, so a different noise
    // seed leaves the holes where they are.
    SplitMix64 rng(hash3(s.seed ^ 0x401E5ULL, t, 0));
    // The count grows with the area: a 320 x 240 depth frame has 76800 samples, giving 2 + 5 = 7
    // blobs.
    const int blobs = 2 + static_cast<int>(static_cast<int64_t>(dw) * dh / 15000);
    for (int b = 0; b < blobs; ++b) {
        int cx = rng.range(0, dw - 1), cy = rng.range(0, dh - 1), r = rng.range(1, 3);
        int extra = rng.range(0, r);  // a little irregularity in the outline
        for (int y = std::max(0, cy - r); y <= std::min(dh - 1, cy + r); ++y)
            for (int x = std::max(0, cx - r); x <= std::min(dw - 1, cx + r); ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r + extra)
                    depth.at<uint8_t>(y, x) = 0;
    }
}

// 16-bit depth gets the holes its 8-bit levels would get.
void punchHoles(const Scene &s, int t, cv::Mat &depth)
{
    if (depth.depth() == CV_8U)
        return punchHoles8(s, t, depth);
    cv::Mat levels(depth.rows, depth.cols, CV_8UC1);
    for (int y = 0; y < depth.rows; ++y)
        for (int x = 0; x < depth.cols; ++x)
            levels.at<uint8_t>(y,
                               x) = static_cast<uint8_t>(clampInt((depth.at<uint16_t>(y, x) + fx1 / 2) / fx1, 1, 255));
    punchHoles8(s, t, levels);
    // Clears only where punchHoles8 wrote a 0. Samples that were 0 before appear as 1 in levels
    // but are still 0 in depth, so they remain holes.
    depth.setTo(0, levels == 0);
}

// ---------------------------------------------------------------------------
// A real scene

struct RealScene {
    cv::Mat colour, truth;  // whole images; truth in the frames' sample size
};

// Why a file the decoder gave nothing for is unusable.
std::string unreadableReason(const std::string &name)
{
    std::FILE *file = std::fopen(name.c_str(), "rb");
    if (!file)
        return std::strerror(errno);
    const int first = std::fgetc(file);
    std::fclose(file);
    return first == EOF ? "an empty file" : "not a decodable image";
}

// A decoder can fail by throwing or by returning an empty image; both end as a ReadError naming
// the file, so the callers never see an empty one.
cv::Mat readImage(const std::string &name, int mode)
{
    cv::Mat image;
    try {
        image = cv::imread(name, mode);
    } catch (const cv::Exception &e) {
        throw ReadError("cannot read '" + name + "': " + e.what());
    }
    if (image.empty())
        throw ReadError("cannot read '" + name + "': " + unreadableReason(name));
    return image;
}

// Both images read and checked against the frames they must give, before
// anything is written.
RealScene readRealScene(const Options &o)
{
    RealScene r;
    r.colour = readImage(o.colorImage, cv::IMREAD_COLOR);
    cv::Mat truth = readImage(o.truthImage, cv::IMREAD_UNCHANGED);
    // A grey image may be stored with several equal channels or with alpha. Of three or more,
    // channel 2 is taken, red in OpenCV's order; of two, the first.
    if (truth.channels() > 1)
        cv::extractChannel(truth, truth, truth.channels() >= 3 ? 2 : 0);
    if (truth.depth() != CV_8U && truth.depth() != CV_16U)
        throw ReadError("the truth image '" + o.truthImage + "' is neither 8- nor 16-bit");
    if (truth.depth() == CV_16U && o.depthBits == 8)
        throw ReadError("the truth image '" + o.truthImage + "' is 16-bit; give --depth-bits 16");
    // The factor 256 matches the fixed-point scale of the synthetic truth: level 100 becomes
    // 25600, and 0 stays 0 for unknown.
    if (truth.depth() == CV_8U && o.depthBits == 16)
        truth.convertTo(truth, CV_16U, fx1);
    r.truth = truth;
    if (r.truth.size() != r.colour.size())
        throw ReadError("the truth image '" + o.truthImage + "' is " + std::to_string(truth.cols) + "x"
                        + std::to_string(truth.rows) + ", the colour image " + std::to_string(r.colour.cols) + "x"
                        + std::to_string(r.colour.rows));
    // With --static only frame 0 is cropped, so the number of frames does not count towards the
    // needed width.
    const int last = o.staticScene ? 0 : o.start + o.frames - 1;
    // The right edge of the last crop. Panning 5 pixels a frame up to frame 9 with width 640 needs
    // 45 + 640 = 685 columns. It is computed in 64 bits because pan times a large frame number
    // exceeds an int; with --frames 0, last can be -1 and is raised to 0.
    const long long reach = static_cast<long long>(o.pan) * std::max(last, 0) + o.width;
    if (reach > r.colour.cols || o.height > r.colour.rows)
        throw ReadError("the images are " + std::to_string(r.colour.cols) + "x" + std::to_string(r.colour.rows)
                        + "; frames of " + std::to_string(o.width) + "x" + std::to_string(o.height) + " panning "
                        + std::to_string(o.pan) + " px a frame up to frame " + std::to_string(last) + " need "
                        + std::to_string(reach) + "x" + std::to_string(o.height));
    return r;
}

void cropFrame(const RealScene &r, const Options &o, int t, cv::Mat *colour, cv::Mat *truth)
{
    // The check in readRealScene has made sure that the rectangle lies inside both images, and so
    // also that pan * t fits an int.
    const cv::Rect crop(o.pan * t, 0, o.width, o.height);
    *colour = r.colour(crop).clone();
    *truth = r.truth(crop).clone();
}

// ---------------------------------------------------------------------------
// Files

std::string joinPrefix(const std::string &dir, const char *name)
{
    if (!dir.empty() && dir.back() == '/')
        return dir + name;
    return dir + "/" + name;
}

// The precision in "%.4d" pads to at least four digits and never cuts: 7 gives 0007, 12345 stays
// as it is, and -5 gives -0005.
std::string frameName(const std::string &prefix, int frame, const char *extension)
{
    char number[32];
    std::snprintf(number, sizeof number, "%.4d", frame);
    return prefix + number + extension;
}

void writePng(const std::string &name, const cv::Mat &image)
{
    bool written = false;
    try {
        // PNG is lossless at every level; 1 trades file size for speed.
        written = cv::imwrite(name, image, {cv::IMWRITE_PNG_COMPRESSION, 1});
    } catch (const cv::Exception &e) {
        throw WriteError(name + ": " + e.what());
    }
    if (!written)
        throw WriteError(name + ": could not be written");
}

// The colour frames as one 4:2:0 stream, converted by OpenCV (BT.601,
// limited range), under a temporary name until finished.
class ColourStream {
  public:
    ColourStream(const std::string &name, int width, int height, bool y4m) : y4m_(y4m)
    {
        if (!openOutputFile(name.c_str(), &file_))
            throw WriteError(name + ": cannot create: " + std::strerror(errno));
        if (y4m)
            put("YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F25:1 Ip A1:1 C420jpeg\n");
    }
    ~ColourStream() { discardOutputFile(&file_); }
    void write(const cv::Mat &bgr)
    {
        // The result is a single-channel image of width W and height 3H/2 with the Y, U and V
        // planes one after another, so total() is its size in bytes, 460800 for 640 x 480. The
        // sizes must be even, which parseArguments has checked. yuv_ is a member so that its
        // buffer is reused.
        cv::cvtColor(bgr, yuv_, cv::COLOR_BGR2YUV_I420);
        if (y4m_)
            put("FRAME\n");
        if (!writeAll(file_.fd, yuv_.data, yuv_.total()))
            throw WriteError(file_.name + ": " + std::strerror(errno));
    }
    void finish()
    {
        if (!commitOutputFile(&file_))
            throw WriteError(file_.name + ": " + std::strerror(errno));
    }

  private:
    void put(const std::string &text)
    {
        if (!writeAll(file_.fd, reinterpret_cast<const uint8_t *>(text.data()), text.size()))
            throw WriteError(file_.name + ": " + std::strerror(errno));
    }
    OutputFile file_;
    bool y4m_;
    cv::Mat yuv_;
};

// Turns the sink's error text into a WriteError, so the result is never null. The rate of 25
// frames a second is the one ColourStream puts in its own header.
std::unique_ptr<FrameSink> openDepthStream(const std::string &name, int width, int height, int depthBits)
{
    std::string error;
    std::unique_ptr<FrameSink> sink = openFrameSink(
        FrameSinkRequest{name, OutputFormat::ppm, width, height, depthBits, FrameRate{25, 1}}, &error);
    if (!sink)
        throw WriteError(error);
    return sink;
}

// depthup reads a prefix as one token ended by a space or a tab, at most 259
// characters; anything else would shift or cut the values that follow.
void checkPrefix(const char *what, const std::string &prefix)
{
    if (prefix.size() > 259)
        throw UsageError(std::string(what) + " '" + prefix + "' is longer than 259 characters");
    if (prefix.find_first_of(" \t\r\n") != std::string::npos)
        throw UsageError(std::string(what) + " '" + prefix
                         + "' holds a space, tab or line break, which the parameter file cannot carry");
}

std::string parameterText(const Options &o, const std::string &colourPrefix, const std::string &depthPrefix,
                          const std::string &outputPrefix)
{
    const int dw = depthSide(o.width, o.scale), dh = depthSide(o.height, o.scale);
    std::ostringstream text;
    // One value per line, followed by a description. The order of the lines below carries the
    // meaning, so a line must not be moved or dropped.
    auto line = [&](const std::string &value, const char *comment) { text << value << " \t" << comment << '\n'; };
    line(colourPrefix, "colour frame prefix");
    line(depthPrefix, "depth frame prefix");
    line(outputPrefix, "output frame prefix");
    line(std::to_string(o.start), "first frame");
    line(std::to_string(o.frames), "number of frames");
    line(std::to_string(o.width), "colour width");
    line(std::to_string(o.height), "colour height");
    line(std::to_string(dw), "depth width");
    line(std::to_string(dh), "depth height");
    line(std::to_string(o.levels), "depth levels");
    line(std::to_string(o.support), "support size K");
    line(std::to_string(o.sigmaI), "sigma I");
    line(std::to_string(o.sigmaS), "sigma S");
    line(std::to_string(o.relaxation), "relaxation R");
    return text.str();
}

// Does all the work once the options are known. The order matters: the parameter checks and the
// reading of real images come first, so that a usage or input error is reported before a directory
// or file exists; the parameter file comes last, after every frame has been written.
int run(const Options &o)
{
    const bool streams = o.format != "png";
    const std::string colourPrefix = joinPrefix(o.outDir, streams ? ("color." + o.format).c_str() : "color_");
    const std::string depthPrefix = joinPrefix(o.outDir, streams ? ("depth." + o.format).c_str() : "depth_");
    const std::string truthPrefix = joinPrefix(o.outDir, "truth_");
    std::string parameters;
    if (!o.paramsFile.empty()) {
        const std::string outputPrefix = o.haveOutputPrefix ? o.outputPrefix : joinPrefix(o.outDir, "out_");
        checkPrefix("colour prefix", colourPrefix);
        checkPrefix("depth prefix", depthPrefix);
        checkPrefix("--output-prefix", outputPrefix);
        // depthup derives its factor from the widths alone, rounded half up.
        const int dw = depthSide(o.width, o.scale);
        // The same formula as scaleFromWidths in tools/eval_metrics.h. Width 10 with scale 4 gives
        // depth width 3 and 10 / 3 + 0.5 = 3.83, so 3 is derived and the run refused; width 12
        // gives 4.5 and thus 4. The check is made only when a parameter file is wanted.
        const int derived = static_cast<int>(static_cast<double>(o.width) / dw + 0.5);
        if (derived != o.scale)
            throw UsageError("--scale " + std::to_string(o.scale) + " with --width " + std::to_string(o.width)
                             + " gives depth width " + std::to_string(dw) + ", from which depthup derives scale "
                             + std::to_string(derived) + "; choose a width nearer a multiple of the scale");
        parameters = parameterText(o, colourPrefix, depthPrefix, outputPrefix);
    }

    const bool real = !o.colorImage.empty();
    const RealScene realScene = real ? readRealScene(o) : RealScene{};

    std::error_code error;
    std::filesystem::create_directories(o.outDir, error);
    if (error)
        throw WriteError(o.outDir + ": cannot create the directory: " + error.message());

    // Made for real scenes too, because punchHoles takes its seed from it. Only the background
    // drawing is skipped for those.
    const Scene scene = makeScene(o.seed, o.width, o.height);
    Canvas background(o.width, o.height);
    if (!real)
        drawBackground(scene, background);
    const auto render = [&](int t, cv::Mat *colour, cv::Mat *truth) {
        if (real)
            cropFrame(realScene, o, t, colour, truth);
        else
            renderFrame(scene, background, t, o.depthBits, colour, truth);
    };
    std::unique_ptr<ColourStream> colourStream;
    std::unique_ptr<FrameSink> depthStream;
    if (streams) {
        // A stream's frame n is frame n of the sequence, so frames before --start are written too.
        colourStream = std::make_unique<ColourStream>(colourPrefix, o.width, o.height, o.format == "y4m");
        depthStream = openDepthStream(depthPrefix, depthSide(o.width, o.scale), depthSide(o.height, o.scale),
                                      o.depthBits);
    }
    cv::Mat stillColour, stillTruth;  // --static: frame 0's
    if (o.staticScene)
        render(0, &stillColour, &stillTruth);
    for (int t = streams ? 0 : o.start; t < o.start + o.frames; ++t) {
        // These share their pixels with the still images and are only read in the loop. What gets
        // changed is depth, which downsample allocates anew for every frame, so a static scene
        // does not collect holes and noise.
        cv::Mat colour = stillColour, truth = stillTruth;
        if (!o.staticScene)
            render(t, &colour, &truth);
        cv::Mat depth = downsample(truth, o.scale, o.downsample);
        // Holes are cut before the noise is added: the noise skips zeros and so keeps the holes,
        // while in the other order it could shift steps across the threshold that decides where
        // holes go. A static scene always uses frame 0's holes.
        if (o.holes)
            punchHoles(scene, o.staticScene ? 0 : t, depth);
        if (o.depthNoise > 0)
            addDepthNoise(depth, o.depthNoise, o.noiseSeed, t);
        if (streams) {
            colourStream->write(colour);
            if (!depthStream->write(t, depth))
                throw WriteError(depthPrefix + ": could not be written");
        } else {
            writePng(frameName(colourPrefix, t, ".png"), colour);
            writePng(frameName(depthPrefix, t, ".png"), depth);
        }
        // Streams begin at frame 0 whatever --start says, but the truth images are limited to the
        // requested frames.
        if (t >= o.start)
            writePng(frameName(truthPrefix, t, ".png"), truth);
    }
    if (streams) {
        colourStream->finish();
        if (depthStream->finish() < 0)
            throw WriteError(depthPrefix + ": could not be written");
    }

    if (!o.paramsFile.empty()) {
        // The text was built before the first frame, so all that can fail here is the writing. The
        // state is tested after close() because buffered data may reach the disk only then.
        std::ofstream file(o.paramsFile, std::ios::binary | std::ios::trunc);
        if (!file)
            throw WriteError(o.paramsFile + ": cannot open for writing: " + std::strerror(errno));
        file << parameters;
        file.close();
        if (!file)
            throw WriteError(o.paramsFile + ": write failed");
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    // Our own message names the file; OpenCV's warning on a missing one would repeat it.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
    // Declared outside the try block so that the handler for a failed allocation can print the
    // frame size. It still holds zeros if memory runs out during parsing.
    Options settings;
    try {
        const CommandLine line = parseCommandLine(argc, argv, options, "depthup-gen");
        // Help and version are answered before parseArguments runs, so they work without the
        // required options.
        if (line.help) {
            std::fputs(usageText, stdout);
            std::fputs(optionHelp(options, 21).c_str(), stdout);
            std::fputs(exitText, stdout);
            return 0;
        }
        if (line.version) {
            std::printf("depthup-gen %s\n", DEPTHUP_VERSION);
            return 0;
        }
        settings = parseArguments(line);
        return run(settings);
    } catch (const UsageError &e) {
        std::fprintf(stderr, "depthup-gen: error: %s\n", e.what());
        return 2;
    } catch (const WriteError &e) {
        std::fprintf(stderr, "depthup-gen: error: %s\n", e.what());
        return 1;
    } catch (const ReadError &e) {
        std::fprintf(stderr, "depthup-gen: error: %s\n", e.what());
        return 1;
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "depthup-gen: error: out of memory for %dx%d frames\n", settings.width, settings.height);
        return 1;
    }
}
