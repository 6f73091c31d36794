// depthup with OpenCV's images: the frames as cv::Mat, checked against the
// upsampler's sizes before any pixel is read.
//
//     depthup::Upsampler upsampler(parameters);
//     cv::Mat out;
//     depthup::upsample(upsampler, cv::imread("c.png"), cv::imread("d.png", cv::IMREAD_UNCHANGED), out);
//
// Header only: it is compiled with the caller's OpenCV.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "depthup/depthup.h"

namespace depthup {

namespace opencvDetail {

inline std::string sampleName(int depth)
{
    switch (depth) {
    case CV_8U:
        return "8-bit unsigned";
    case CV_8S:
        return "8-bit signed";
    case CV_16U:
        return "16-bit unsigned";
    case CV_16S:
        return "16-bit signed";
    case CV_32S:
        return "32-bit signed";
    case CV_32F:
        return "32-bit float";
    case CV_64F:
        return "64-bit float";
    default:
        return "of OpenCV depth " + std::to_string(depth);
    }
}

// "8-bit unsigned with 3 channels"
inline std::string typeName(const cv::Mat &image)
{
    const int channels = image.channels();
    return sampleName(image.depth()) + " with " + std::to_string(channels) + (channels == 1 ? " channel" : " channels");
}

// What is wrong with one frame, or nothing; `what` names it, e.g. "the colour frame".
inline void checkFrame(const cv::Mat &image, const char *what, const char *wantedType, bool typeFits, Size size,
                       std::vector<std::string> *broken)
{
    const std::string name = what;
    if (image.empty()) {
        broken->push_back(name + " is empty");
        return;
    }
    if (image.dims != 2) {
        broken->push_back(name + " has " + std::to_string(image.dims) + " dimensions; it must have 2");
        return;
    }
    if (!typeFits)
        broken->push_back(name + " is " + typeName(image) + "; it must be " + wantedType);
    if (image.cols != size.width || image.rows != size.height)
        broken->push_back(name + " is " + std::to_string(image.cols) + " x " + std::to_string(image.rows)
                          + "; the upsampler takes " + std::to_string(size.width) + " x "
                          + std::to_string(size.height));
}

}  // namespace opencvDetail

// bgr: the colour frame, CV_8UC3 (blue, green, red, as cv::imread gives
// it) of the colour size. depth: CV_8UC1 or CV_16UC1 of the depth size.
// out: the dense depth frame, allocated (unless it already is) to the
// colour size and the depth's type. A frame of another type, channel count
// or size is an Error (badFrame) naming each that is wrong; nothing is
// read from it. Any row step is taken.
inline void upsample(Upsampler &upsampler, const cv::Mat &bgr, const cv::Mat &depth, cv::Mat &out)
{
    // The inputs' own headers: out may be one of them, and allocating it
    // must not take their pixels away.
    const cv::Mat colour = bgr, samples = depth;
    const Parameters &p = upsampler.parameters();
    std::vector<std::string> broken;
    opencvDetail::checkFrame(colour, "the colour frame", "8-bit unsigned with 3 channels (blue, green, red)",
                             colour.type() == CV_8UC3, p.colorSize, &broken);
    opencvDetail::checkFrame(samples, "the depth frame", "8 or 16-bit unsigned with 1 channel",
                             samples.type() == CV_8UC1 || samples.type() == CV_16UC1, p.depthSize, &broken);
    if (!broken.empty())
        throw Error(Error::Kind::badFrame, broken);
    out.create(p.colorSize.height, p.colorSize.width, samples.type());
    if (samples.type() == CV_16UC1)
        upsampler.upsample(colour.data, ptrdiff_t(colour.step), samples.ptr<uint16_t>(), ptrdiff_t(samples.step),
                           out.ptr<uint16_t>(), ptrdiff_t(out.step));
    else
        upsampler.upsample(colour.data, ptrdiff_t(colour.step), samples.data, ptrdiff_t(samples.step), out.data,
                           ptrdiff_t(out.step));
}

}  // namespace depthup
