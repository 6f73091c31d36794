// A fast reader for the PNG frames most runs have, with a whole-buffer
// inflate: colour frames of 8-bit RGB, RGBA or grey, depth frames of 8 or
// 16-bit grey, not interlaced. It gives the pixels OpenCV's decoder gives
// (colour with IMREAD_COLOR: blue, green, red, alpha dropped, grey
// repeated; depth with IMREAD_GRAYSCALE | IMREAD_ANYDEPTH: the samples as
// they stand) and leaves every other file to OpenCV: another kind of PNG,
// an unusual chunk, a checksum that does not match, a zlib stream that is
// not plainly whole.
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

struct PngFrame {
    PngRead outcome = PngRead::notMine;
    cv::Mat image;
    std::string error;
};

PngFrame readPngColour(const uint8_t *bytes, size_t size);
PngFrame readPngDepth(const uint8_t *bytes, size_t size);
// The same from bytes the reader may rearrange: a file's IDATs are joined
// in place rather than copied out (no second buffer of the file's size).
// Decoded or failed, the bytes are left rearranged; left to OpenCV, they
// are as they were.
PngFrame readPngColourInPlace(uint8_t *bytes, size_t size);
PngFrame readPngDepthInPlace(uint8_t *bytes, size_t size);
