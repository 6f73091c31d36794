// Reading and decoding the colour and depth frame files of a run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <opencv2/core.hpp>

// A frame file read and decoded. An empty
// image means failure, with the reason in error.
struct DecodedFrame {
    std::string name;
    cv::Mat image;
    std::string error;
    // A whole sentence on a frame that is used but hardly as meant (one
    // larger than the run's size), or empty.
    std::string warning = {};
    bool streamEnded = false;  // a sequential stream held no more frames; error says how many it held
};

// The decoding of a frame file's bytes, name only used in the reason. Colour:
// eight bits per channel, blue, green, red (grey is repeated, alpha dropped,
// a palette expanded, 16-bit samples keep their high byte). Depth: one
// channel, 8-bit (CV_8UC1; colour converted to grey) or, from a 16-bit grey
// PNG or a PGM with a maxval above 255, 16-bit values as they stand
// (CV_16UC1); other 16-bit images are refused.
enum class FrameKind { color, depth };
DecodedFrame decodeFrameBytes(std::string name, const std::vector<uint8_t> &bytes, FrameKind kind);
DecodedFrame decodeFrameBytes(std::string name, const uint8_t *bytes, size_t size, FrameKind kind);
// The same for the file of that name; a file that cannot be read gives the
// system's reason, and one that is not a regular file (a FIFO, a device) is
// refused without waiting on it.
DecodedFrame decodeFrameFile(std::string name, FrameKind kind);
// Why a file of that status cannot be a numbered frame.
std::string nonRegularFrameReason(const struct stat &status);
