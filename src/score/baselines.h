// The two plain upsamplings depthup is compared with, on depthup's sample
// positions: low-res sample (y, x) sits on full-res pixel (scale*y, scale*x),
// not on pixel centres, so neither is cv::resize. Both give a width x height
// frame from `low` (at least 1x1), of its sample size, and treat every
// low-res value, 0 included, as a depth, as depthup does. With an `offset`
// (0 <= offset < scale) sample (y, x) sits on (scale*y + offset, scale*x +
// offset), as with depthup --sample-offset; pixels before the first sample
// take it.
#pragma once

#include <opencv2/core.hpp>

namespace evalmetrics {

// Sample (round(Y/scale), round(X/scale)), halves up, clamped to the frame.
int nearestSampleIndex(int full, int scale, int samples);

cv::Mat upsampleNearest(const cv::Mat &depth, int scale, int width, int height, int offset = 0);

// Interpolation between samples floor(Y/scale) and the next, weight
// (Y mod scale)/scale, in exact integers and rounded half up; past the last
// sample row or column the last one holds (constant extrapolation).
struct BilinearTap {
    int first, second;  // sample indices
    int weight;         // of `second`, in 1/scale units; 0 past the last sample
};

BilinearTap bilinearTap(int full, int scale, int samples);

cv::Mat upsampleBilinear(const cv::Mat &depth, int scale, int width, int height, int offset = 0);

}  // namespace evalmetrics
