// Names of the frame files: the prefix unchanged, then the frame number with
// at least four digits.
#pragma once

#include <cstdint>
#include <string>

// frameFileName("frames/color_", 7, "png") is "frames/color_0007.png";
// -3 gives "-0003". No length limit.
std::string frameFileName(const char *prefix, int32_t frameNumber, const char *extension);

// The extension of a run's numbered depth frames: "pgm" when the first
// frame has a .pgm file and no .png, else "png".
const char *depthFrameExtension(const std::string &prefix, int32_t firstFrame);
