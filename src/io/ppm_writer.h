// Writing a depth frame as a binary PPM (P6) image.
#pragma once

#include <cstdint>

// Writes "P6\n<width> <height>\n255\n" and then, per pixel, one byte of each
// plane in red, green, blue order. A regular file is written under a
// temporary name in the same directory and renamed into place when complete,
// so the final name never holds a partial frame. When the file cannot be
// created the tool's classic message goes to standard output; write errors
// go to standard error. False on any failure.
bool ppmWriteFileRGB(const char *fileName, const uint8_t *redPlane, const uint8_t *greenPlane,
                     const uint8_t *bluePlane, int32_t width, int32_t height);

// Installs handlers for SIGINT, SIGTERM and SIGHUP that remove a frame's
// temporary file before the process ends by the signal.
void installTemporaryFileCleanup();
