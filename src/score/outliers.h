// The large errors of a depth frame (|result - truth| above a threshold) and
// what lies under them: a hole in the depth input, a thin structure, a depth
// edge, the frame border, or none of these.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>

namespace evalmetrics {

// In order of precedence: a pixel counts under the first that applies.
enum Cause { causeHole, causeThin, causeEdge, causeBorder, causeOther, causeCount };

inline const char *causeName(int cause)
{
    static const char *const names[causeCount] = {"holes", "thin", "edges", "border", "other"};
    return names[cause];
}

// Pixels within this Chebyshev distance of a truth discontinuity are on an edge.
constexpr int causeEdgeRadius = 3;

struct OutlierTotals {
    uint64_t pixels = 0;          // scored pixels
    uint64_t sumSquared = 0;      // of every scored pixel
    uint64_t count = 0;           // scored pixels off by more than the threshold
    uint64_t outlierSquared = 0;  // their share of sumSquared
    uint64_t byCause[causeCount] = {};

    void add(const OutlierTotals &o);
};

// Whether the known truth (CV_16UC1) at (y, x) is a ridge or a groove narrower than
// 2 * reach + 1 pixels along the row or the column: within `reach` pixels
// on both sides there is truth lower (or, on both sides, higher) by more
// than `threshold`.
bool isThin(const cv::Mat &truth, int y, int x, int reach, int threshold, bool keepZero);

// Whether an unknown (0) depth sample lies within `scale` pixels (Chebyshev)
// of (y, x); sample (i, j) sits on pixel (scale * i, scale * j). CV_16UC1.
bool nearHole(const cv::Mat &depth, int scale, int y, int x);

// The cause of every known pixel off by more than `threshold`, or -1 where
// the error is smaller or the truth unknown. `depth` may be empty (no
// holes then), `strip` as from borderStrip.
cv::Mat outlierCauses(const cv::Mat &depthTruth, const cv::Mat &depthEstimate, const cv::Mat &depthInput, int scale,
                      const cv::Mat &strip, int threshold, int edgeThreshold, bool keepZero);

OutlierTotals countOutliers(const cv::Mat &depthTruth, const cv::Mat &depthEstimate, const cv::Mat &causes,
                            bool keepZero);

}  // namespace evalmetrics
