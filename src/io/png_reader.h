// A fast reader for the PNG colour frames most runs have: 8-bit RGB, RGBA
// or grey, not interlaced, with a whole-buffer inflate. It gives the pixels
// OpenCV's decoder gives with IMREAD_COLOR (blue, green, red; alpha dropped;
// grey repeated) and leaves every other file to OpenCV: another kind of
// PNG, an unusual chunk, a checksum that does not match, a zlib stream that
// is not plainly whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <opencv2/core.hpp>

enum class PngRead {
    decoded,  // image holds the frame (CV_8UC3, possibly with a row step above 3 x width)
    failed,   // the file cannot be a frame: error says why
    notMine,  // decode it with OpenCV
};

struct PngColour {
    PngRead outcome = PngRead::notMine;
    cv::Mat image;
    std::string error;
};

PngColour readPngColour(const uint8_t *bytes, size_t size);
