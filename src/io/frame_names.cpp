/*
 * Builds numbered frame paths and picks the depth extension by checking which first-frame file
 * exists.
 */
#include "io/frame_names.h"

#include <cstdio>

#include <sys/stat.h>

std::string frameFileName(const char *prefix, int32_t frameNumber, const char *extension)
{
    char number[16];
    // Precision counts digits without the sign, so -3 gives -0003 where %04d would give -003.
    std::snprintf(number, sizeof number, "%.4d", frameNumber);
    return std::string(prefix) + number + "." + extension;
}

const char *depthFrameExtension(const std::string &prefix, int32_t firstFrame)
{
    struct stat status;
    const bool png = stat(frameFileName(prefix.c_str(), firstFrame, "png").c_str(), &status) == 0;
    return !png && stat(frameFileName(prefix.c_str(), firstFrame, "pgm").c_str(), &status) == 0 ? "pgm" : "png";
}
