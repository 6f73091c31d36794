#include "io/frame_names.h"

#include <cstdio>

std::string frameFileName(const char *prefix, int32_t frameNumber, const char *extension)
{
    char number[16];
    std::snprintf(number, sizeof number, "%.4d", frameNumber);
    return std::string(prefix) + number + "." + extension;
}
