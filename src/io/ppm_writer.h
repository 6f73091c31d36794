// Writing depth frames as binary PPM (P6) and PGM (P5) images.
#pragma once

#include <cstdint>

#include "io/atomic_file.h"

// Writes "P6\n<width> <height>\n255\n" and then, per pixel, one byte of each
// plane in red, green, blue order, through writeWholeFile. When the file
// cannot be created the tool's classic message goes to standard output
// before the error on standard error. False on any failure.
bool ppmWriteFileRGB(const char *fileName, const uint8_t *redPlane, const uint8_t *greenPlane, const uint8_t *bluePlane,
                     int32_t width, int32_t height);

// A grey depth frame of width x height samples, rows rowStep samples apart,
// as P6 (the sample in all three channels) or P5: maxval 255 with 8-bit
// samples, 65535 with 16-bit ones (two bytes each, most significant first).
enum class NetpbmKind { ppm, pgm };
bool writeNetpbmDepth(const char *fileName, NetpbmKind kind, const uint8_t *depth, int32_t width, int32_t height,
                      int64_t rowStep);
bool writeNetpbmDepth(const char *fileName, NetpbmKind kind, const uint16_t *depth, int32_t width, int32_t height,
                      int64_t rowStep);
