// Flicker: how a result changes from one frame to the next where the truth
// does not, and how it follows the truth where the truth moves.
#pragma once

#include <opencv2/core.hpp>

#include "depthup/score.h"

namespace evalmetrics {

// `band` 1 on every pixel within `radius` (Chebyshev) of a pixel whose
// truth, known in both frames, changes by more than `threshold`.
cv::Mat movingBand(const cv::Mat &previousTruth, const cv::Mat &truth, int threshold, int radius, bool keepZero);

// The totals of one pair of consecutive frames; all four frames of one size.
depthup::FlickerTotals countFlicker(const cv::Mat &previousTruth, const cv::Mat &truth, const cv::Mat &previousResult,
                                    const cv::Mat &result, int threshold, int radius, bool keepZero);

}  // namespace evalmetrics
