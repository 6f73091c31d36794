// depthup-peers: runs one of the classical peers of peers.h over the frames
// of a depthup parameter file and writes its dense depth frames, for
// bench/quality to score with depthup-eval like depthup's own.
//
//   depthup-peers --params FILE --peer NAME --out PREFIX [--K K --sigma-i I --sigma-s S]
//   depthup-peers --list
//
// Writes PREFIX%04d.png (8-bit grey). The peers' settings follow K, sigma I
// and sigma S (default: the parameter file's). Unknown depth (0) is
// interpolated like any depth, as the peers have no notion of it.

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "depthup/depthup.h"
#include "io/frame_names.h"
#include "peers.h"
#include "run/command_line.h"
#include "run/parameter_file.h"
#include "score/frame_scores.h"

namespace {

// Carries the full message for the user. readFrame, wholeNumber and run throw it, and main turns
// it into one line on stderr and exit status 1.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The size is a minimum: a larger image is cropped to its top left corner, so a 1928x1088 file
// asked for as 1920x1080 loses its last 8 columns and rows.
cv::Mat readFrame(const std::string &prefix, int32_t number, int mode, depthup::Size size)
{
    const std::string name = frameFileName(prefix.c_str(), number, "png");
    const cv::Mat image = cv::imread(name, mode);
    // This has to come before the crop, since OpenCV throws its own, less helpful error for a
    // rectangle that leaves the image. A file imread cannot read arrives here as an empty image.
    if (image.empty() || image.cols < size.width || image.rows < size.height)
        throw Failure("cannot read '" + name + "' of at least " + std::to_string(size.width) + "x"
                      + std::to_string(size.height));
    // The crop alone is a view that keeps the row step of the larger image; the clone has packed
    // rows of its own.
    return image(cv::Rect(0, 0, size.width, size.height)).clone();
}

int wholeNumber(const char *text)
{
    char *end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // The first test catches empty text, where strtol stops on the terminator and so looks
    // finished. "12x" fails because end rests on the x, and a number too big for long is clamped
    // by strtol and then fails the range.
    if (*text == '\0' || *end != '\0' || v < 0 || v > 1000)
        throw Failure(std::string("not a whole number from 0 to 1000: '") + text + "'");
    return int(v);
}

// Both the parser and the help text use this table. run matches the names again as strings, so a
// new entry also needs a branch there or its value is ignored.
const std::vector<OptionDefinition> options = {
    {"params", 0, "FILE", "the depthup parameter file whose frames to run"},
    {"peer", 0, "NAME", "the peer (one of --list)"},
    {"out", 0, "PREFIX", "writes PREFIX%04d.png, 8-bit grey"},
    {"K", 0, "K", "support size (default: the parameter file's)"},
    {"sigma-i", 0, "I", "colour sigma (default: the parameter file's)"},
    {"sigma-s", 0, "S", "spatial sigma (default: the parameter file's)"},
    {"sample-offset", 0, "N",
     "depth sample (y, x) on pixel (F y + N, F x + N), as for\n"
     "depthup: 0 (default) .. F - 1, or centre, (F - 1) / 2"},
    {"list", 0, nullptr, "print the peers' names and exit"},
};

int run(int argc, char **argv)
{
    const CommandLine line = parseCommandLine(argc, argv, options, "depthup-peers");
    if (line.help) {
        std::printf("usage: depthup-peers --params FILE --peer NAME --out PREFIX [--K K --sigma-i I --sigma-s S]\n"
                    "                     [--sample-offset N|centre]\n"
                    "       depthup-peers --list\n\nOptions (--name VALUE or --name=VALUE):\n%s",
                    optionHelp(options, 20).c_str());
        return 0;
    }
    // Help and version requests are answered before line.error is looked at.
    if (line.version) {
        std::printf("depthup-peers %s\n", DEPTHUP_VERSION);
        return 0;
    }
    if (!line.error.empty())
        throw Failure(line.error);
    if (!line.arguments.empty())
        throw Failure("unexpected argument '" + line.arguments[0] + "' (see depthup-peers --help)");
    std::string params, out, name;
    // -1 marks a setting not given. wholeNumber never returns a negative, so an explicit 0 still
    // overrides the parameter file.
    int k = -1, sigmaI = -1, sigmaS = -1;
    std::string offset = "0";
    for (const GivenOption &given : line.options) {
        const std::string arg = given.definition->name;
        // This option is declared without a value, so it is handled before values[0] is read. It
        // also returns before the check for the required options.
        if (arg == "list") {
            for (peers::Peer p : peers::allPeers())
                std::printf("%s\n", peers::peerName(p));
            return 0;
        }
        const char *value = given.values[0].c_str();
        if (arg == "params")
            params = value;
        else if (arg == "out")
            out = value;
        else if (arg == "peer")
            name = value;
        else if (arg == "K")
            k = wholeNumber(value);
        else if (arg == "sigma-i")
            sigmaI = wholeNumber(value);
        else if (arg == "sigma-s")
            sigmaS = wholeNumber(value);
        else if (arg == "sample-offset")
            offset = value;
    }
    peers::Peer peer;
    if (params.empty() || out.empty() || !peers::peerByName(name, &peer))
        throw Failure("needs --params FILE, --out PREFIX and --peer NAME (one of --list)");
    const ParameterFile file = readParameterFile(params);
    if (!file.ok)
        throw Failure(file.error);
    const RunParameters &r = file.parameters;
    const depthup::Parameters &p = r.filter;
    peers::Settings settings{evalmetrics::scaleFromWidths(p.colorSize.width, p.depthSize.width),
                             k >= 0 ? k : p.supportSize, sigmaI >= 0 ? sigmaI : p.sigmaI,
                             sigmaS >= 0 ? sigmaS : p.sigmaS};
    // Resolved only now because centre depends on the factor: a factor of 4 gives 3 / 2 = 1 in
    // whole numbers, a factor of 3 also gives 1.
    settings.offset = offset == "centre" ? (settings.factor - 1) / 2 : wholeNumber(offset.c_str());
    if (settings.offset >= settings.factor)
        throw Failure("--sample-offset " + offset + " is not below the factor " + std::to_string(settings.factor));
    // Output files keep the input's frame numbers: start 5 with count 3 writes 5, 6 and 7. A
    // failure ends the run but leaves the frames already written.
    for (int32_t n = r.startFrame; n < r.startFrame + r.frameCount; ++n) {
        const cv::Mat colour = readFrame(r.colorPrefix, n, cv::IMREAD_COLOR, p.colorSize);
        // Without IMREAD_ANYDEPTH, OpenCV reduces a 16-bit depth file to 8 bits here.
        const cv::Mat depth = readFrame(r.depthPrefix, n, cv::IMREAD_GRAYSCALE, p.depthSize);
        const cv::Mat dense = peers::runPeer(peer, peers::prepareInput(colour, depth, settings), settings);
        const std::string name = frameFileName(out.c_str(), n, "png");
        if (!cv::imwrite(name, dense))
            throw Failure("cannot write '" + name + "'");
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    // Set before the first imread, so that OpenCV's warnings do not mix with the error line
    // printed below.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "depthup-peers: error: %s\n", e.what());
        return 1;
    }
}
