// The classical methods depthup is compared with, run on the same colour
// frame and low-resolution depth as depthup and returning a dense depth of
// the colour frame's size (CV_8UC1, one depth level per pixel). Shared by the
// speed bench and the quality measurements, so both compare the same thing.
//
// One formulation for every filtering peer: the depth is first upsampled
// bilinearly on depthup's sample positions (sample (y, x) on pixel (f y, f x),
// src/score/baselines.h), then filtered once with the colour frame (8-bit
// blue, green, red) as the guide. Where a setting has a depthup counterpart
// it follows the depthup run compared with: window radius r = K f pixels
// (depthup's reach at its first level), spatial sigma sigmaS f, colour sigma
// sigmaI, so the peers see the same neighbourhood and colour tolerance. The
// rest keep OpenCV's defaults: for FGS those of its edge-aware interpolation,
// since its colour sigma divides a colour distance (not a Gaussian's square)
// and sigmaI there smooths far across edges. Values at the bench's HD4
// settings (f 4, K 2, sigmaI 10, sigmaS 2):
//
// | peer            | OpenCV ximgproc call       | settings                                    | HD4 values          |
// |-----------------|----------------------------|---------------------------------------------|---------------------|
// | nearest         | (plain)                    | sample (round(Y/f), round(X/f))             |                     |
// | bilinear        | (plain)                    | between samples, exact, rounded half up     |                     |
// | fgs             | fastGlobalSmootherFilter   | lambda 500, sigma_color 1.5, attenuation    | 500, 1.5, 0.25, 3   |
// |                 |                            | 0.25, 3 iterations (OpenCV's defaults)      |                     |
// | guided          | guidedFilter               | radius r, eps (0.02 * 255)^2                | 8, 26.01            |
// | joint-bilateral | jointBilateralFilter       | d 2r + 1, sigmaColor sigmaI, sigmaSpace     | 17, 10, 8           |
// |                 |                            | sigmaS f, replicated border                 |                     |
// | weighted-median | weightedMedianFilter       | radius r, sigma 25.5, WMF_EXP               | 8, 25.5             |
//
// A peer's timed work (timePeer) is its own call on the prepared input; the
// bilinear input it filters is made once beforehand and not counted, which
// if anything favours the filtering peers. Each OpenCV call runs on the
// threads cv::setNumThreads allows, as depthup's filters do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace peers {

enum class Peer { nearest, bilinear, fgs, guided, jointBilateral, weightedMedian };

// depthup's settings that the peers' settings follow.
struct Settings {
    int32_t factor = 4;   // colour width / depth width, rounded
    int32_t support = 2;  // K
    int32_t sigmaI = 10;
    int32_t sigmaS = 2;
    int32_t offset = 0;  // depthup's --sample-offset: sample (y, x) on pixel (f y + offset, f x + offset)
};

// What every peer starts from: the frames, and the bilinear depth of the
// colour frame's size that the filtering peers refine.
struct Input {
    cv::Mat color;     // CV_8UC3, blue, green, red
    cv::Mat lowDepth;  // CV_8UC1
    cv::Mat bilinear;  // CV_8UC1, colour frame's size
};

// All peers, in the order of the table above.
const std::vector<Peer> &allPeers();
const char *peerName(Peer peer);
// The peer of that name (as peerName gives it); false if there is none.
bool peerByName(const std::string &name, Peer *peer);

Input prepareInput(const cv::Mat &color, const cv::Mat &lowDepth, const Settings &settings);

// The peer's dense depth, CV_8UC1 of the colour frame's size.
cv::Mat runPeer(Peer peer, const Input &input, const Settings &settings);

// Milliseconds of one runPeer call.
double timePeer(Peer peer, const Input &input, const Settings &settings);

}  // namespace peers
