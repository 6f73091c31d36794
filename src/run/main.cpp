// depthup PARAMETER_FILE: colour-guided upsampling of a depth video.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <opencv2/core/utility.hpp>

#include "io/ppm_writer.h"
#include "run/parameter_checks.h"
#include "run/parameter_file.h"
#include "run/sequence_driver.h"
#include "run/upsampling_context.h"

namespace {

const char usage[] =
    "Usage: depthup [OPTIONS] PARAMETER_FILE\n"
    "\n"
    "Raises the resolution of a sequence of 8-bit depth frames to the resolution\n"
    "of its colour frames, guided by the colour, and writes one PPM (P6) depth\n"
    "frame per colour frame.\n"
    "\n"
    "The parameter file holds fourteen values, one per line, each followed by a\n"
    "space or a tab and an optional comment:\n"
    "   1  colour frame prefix   (frames are PREFIX%04d.png)\n"
    "   2  depth frame prefix    (PREFIX%04d.png, 8-bit grey)\n"
    "   3  output frame prefix   (PREFIX%04d.ppm)\n"
    "   4  first frame number\n"
    "   5  number of frames\n"
    "   6  colour width          7  colour height\n"
    "   8  depth width           9  depth height\n"
    "  10  depth levels         11  support size K\n"
    "  12  sigma I (colour)     13  sigma S (spatial)\n"
    "  14  depth relaxation R\n"
    "\n"
    "Options:\n"
    "  --help       show this text and exit\n"
    "  --version    show the version and exit\n"
    "  --threads N  run the filters on N threads (default: every hardware thread);\n"
    "               the output is the same for every N\n"
    "  --unknown-depth V\n"
    "               treat depth samples of value V (0..255; 0 for most sensors)\n"
    "               as unknown: they take no part in the vote, and pixels that\n"
    "               no known sample reaches are written as V. Without this\n"
    "               option every sample votes, as in the classic filter\n"
    "\n"
    "Exit status: 0 every frame written; 1 at least one frame could not be read\n"
    "or written; 2 the command line or the parameter file was refused.\n";

bool parseWholeNumber(const char *text, long lowest, long highest, int *out)
{
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno || end == text || *end || value < lowest || value > highest)
        return false;
    *out = int(value);
    return true;
}

// One thread means no worker threads at all: the filters run on this one.
void useThreads(int count)
{
    if (count == 1)
        cv::setNumThreads(0);
    else if (count > 1)
        cv::setNumThreads(count);
}

} // namespace

int main(int argc, char **argv)
{
    // Line buffering keeps the per-frame lines visible in logs and pipes.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const char *parameterPath = nullptr;
    int threadCount = 0;  // 0: every hardware thread
    int unknownDepth = noUnknownDepth;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "--help") == 0) {
            std::fputs(usage, stdout);
            return exitSuccess;
        }
        if (std::strcmp(arg, "--version") == 0) {
            std::printf("depthup %s\n", DEPTHUP_VERSION);
            return exitSuccess;
        }
        if (std::strcmp(arg, "--threads") == 0) {
            if (i + 1 >= argc || !parseWholeNumber(argv[i + 1], 1, 1024, &threadCount)) {
                std::fprintf(stderr, "depthup: error: --threads needs a whole number of at least 1%s%s\n",
                             i + 1 < argc ? ", not " : "", i + 1 < argc ? argv[i + 1] : "");
                return exitRefused;
            }
            ++i;
            continue;
        }
        if (std::strcmp(arg, "--unknown-depth") == 0) {
            if (i + 1 >= argc || !parseWholeNumber(argv[i + 1], 0, 255, &unknownDepth)) {
                std::fprintf(stderr, "depthup: error: --unknown-depth needs a depth value from 0 to 255%s%s\n",
                             i + 1 < argc ? ", not " : "", i + 1 < argc ? argv[i + 1] : "");
                return exitRefused;
            }
            ++i;
            continue;
        }
        if (std::strncmp(arg, "--", 2) == 0) {
            std::fprintf(stderr, "depthup: error: unknown option %s (see depthup --help)\n", arg);
            return exitRefused;
        }
        if (!parameterPath)
            parameterPath = arg;  // later plain arguments are ignored
    }
    if (!parameterPath) {
        std::printf("Not enough arguments.\n");
        std::fprintf(stderr, "usage: depthup [OPTIONS] PARAMETER_FILE (see depthup --help)\n");
        return exitRefused;
    }

    static char colorPrefix[prefixBufferSize], depthPrefix[prefixBufferSize], outputPrefix[prefixBufferSize];
    UpsamplingContext context;
    context.colorPrefix = colorPrefix;
    context.depthPrefix = depthPrefix;
    context.outputPrefix = outputPrefix;
    context.unknownDepth = unknownDepth;
    if (!readParameterFile(&context, parameterPath) || !validateParameters(&context))
        return exitRefused;
    if (unknownDepth != noUnknownDepth)
        std::fprintf(stderr, "depthup: unknown depth %d: samples of depth %d take no part in the vote, and "
                             "pixels no sample reaches keep %d\n", unknownDepth, unknownDepth, unknownDepth);
    useThreads(threadCount);
    installTemporaryFileCleanup();
    return upsampleSequence(&context);
}
