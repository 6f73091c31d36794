// Decoding the colour and depth frames of a run into the context's planes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

struct UpsamplingContext;

// A frame file read and decoded, not yet copied into the planes. An empty
// image means failure, with the reason in error.
struct DecodedFrame {
    std::string name;
    cv::Mat image;
    std::string error;
};

DecodedFrame decodeColorFrame(const UpsamplingContext *context, int32_t frameNumber);
DecodedFrame decodeDepthFrame(const UpsamplingContext *context, int32_t frameNumber);

// The decoding of a frame file's bytes, name only used in the reason. Colour:
// eight bits per channel, blue, green, red (grey is repeated, alpha dropped,
// a palette expanded, 16-bit samples keep their high byte). Depth: one
// channel, 8-bit (CV_8UC1; colour converted to grey) or, from a 16-bit grey
// PNG or a PGM with a maxval above 255, 16-bit values as they stand
// (CV_16UC1); other 16-bit images are refused.
enum class FrameKind { color, depth };
DecodedFrame decodeFrameBytes(std::string name, const std::vector<uint8_t> &bytes, FrameKind kind);
// The same for the file of that name; a file that cannot be read gives the
// system's reason.
DecodedFrame decodeFrameFile(std::string name, FrameKind kind);

// Copy the top-left W x H (colour) or dw x dh (depth) pixels into the planes.
// A frame smaller than that, or 16-bit depth, is refused with the reason
// printed to standard error and nothing copied; false then.
bool copyColorFrame(UpsamplingContext *context, const DecodedFrame &frame);
bool copyDepthFrame(UpsamplingContext *context, const DecodedFrame &frame);

// Decode and copy the frame numbered context->frameNumber.
bool loadColorFrame(UpsamplingContext *context);
bool loadDepthFrame(UpsamplingContext *context);
