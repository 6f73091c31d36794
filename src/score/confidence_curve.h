// The sparsification curve of a per-pixel confidence: the error of the most
// confident pixels, so a user can see what masking the least confident
// ones buys.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

#include "depthup/score.h"

namespace evalmetrics {

// Adds every known pixel to the bin of its confidence (CV_8UC1 or CV_16UC1,
// the size of the truth); `bins` grows to 256 or 65536 as needed.
void addConfidenceBins(const cv::Mat &depthTruth, const cv::Mat &depthEstimate, const cv::Mat &confidence,
                       bool keepZero, std::vector<depthup::ConfidenceBin> &bins);

// Adds the bins of `from` to `into`, which grows as needed.
void addConfidenceBins(std::vector<depthup::ConfidenceBin> &into, const std::vector<depthup::ConfidenceBin> &from);

// The point of depthup::ConfidencePoint for `share` percent of the pixels.
depthup::ConfidencePoint confidencePoint(const std::vector<depthup::ConfidenceBin> &bins, int share);

}  // namespace evalmetrics
