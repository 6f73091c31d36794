// Scoring of depth frames against ground truth, on cv::Mat: the measures of
// depthup/score.h for depthup-eval, depthup-tune and the bench.
//
// Frames are cv::Mat of CV_8UC1 or CV_16UC1, scored in depth units as they
// stand (an 8-bit and a 16-bit frame of the same values score the same).
// Truth 0 means "unknown" unless keepZero. Masks are CV_8UC1.
#pragma once

#include <opencv2/core.hpp>

#include "depthup/score.h"

namespace evalmetrics {

using ErrorTotals = depthup::ErrorTotals;
using Scores = depthup::ErrorScores;

inline Scores scoresOf(const ErrorTotals &t)
{
    return depthup::errorScoresOf(t);
}

inline bool isKnown(int truth, bool keepZero)
{
    return keepZero || truth != 0;
}

// A depth frame as 16-bit samples, the values unchanged.
cv::Mat wide(const cv::Mat &depth);

// Back to the sample size of `like`; the values fit, since they come from it.
cv::Mat sameDepthAs(const cv::Mat &values, const cv::Mat &like);

// 1 on every pixel within Chebyshev distance `radius` of a pixel where
// `mask` (CV_8UC1, 0 or 1) is 1, else 0.
cv::Mat squareDilation(const cv::Mat &mask, int radius);

// 1 on every pixel within Chebyshev distance `radius` of a depth
// discontinuity of `truth`, else 0. A discontinuity is a pair of known
// 4-neighbours (right or down) whose truth differs by more than `threshold`;
// both pixels of the pair are discontinuity pixels. A jump to an unknown
// pixel is no discontinuity (a hole is not an edge).
cv::Mat edgeBand(const cv::Mat &depthTruth, int threshold, int radius, bool keepZero);

// 1 on every pixel less than `width` pixels from one of the four edges of a
// cols x rows frame, else 0: the strip where a window is cut off.
cv::Mat borderStrip(int rows, int cols, int width);

// Totals of `estimate` against `truth` (same size) over the known pixels;
// `band` as from edgeBand. With `region`, only the pixels where it is not 0.
ErrorTotals scoreFrame(const cv::Mat &depthTruth, const cv::Mat &depthEstimate, const cv::Mat &band, bool keepZero,
                       const cv::Mat *region = nullptr);

// The factor depthup derives: W / dw in double precision, plus 0.5, truncated.
int scaleFromWidths(int width, int depthWidth);

}  // namespace evalmetrics
