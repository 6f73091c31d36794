// Flying pixels: depths between two surfaces, which a filter that blends
// across an edge makes and one that picks a surface does not.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>

namespace evalmetrics {

// Within this Chebyshev distance of a truth jump a pixel is a candidate; its
// neighbourhood is the square of this radius (5 x 5).
constexpr int flyingReach = 2;

struct FlyingTotals {
    uint64_t candidates = 0;  // known pixels within flyingReach of a truth jump above `jump`
    uint64_t flying = 0;      // of those, more than `margin` from both the least and the
                              // greatest known truth of the neighbourhood
};

// 1 on the flying pixels of `estimate`, else 0; `candidates` as from
// edgeBand(truth, jump, flyingReach, keepZero).
cv::Mat flyingPixels(const cv::Mat &depthTruth, const cv::Mat &depthEstimate, const cv::Mat &candidates, int margin,
                     bool keepZero);

FlyingTotals countFlyingPixels(const cv::Mat &depthTruth, const cv::Mat &depthEstimate, int jump, int margin,
                               bool keepZero);

}  // namespace evalmetrics
