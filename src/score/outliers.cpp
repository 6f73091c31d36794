/*
 * Picks out the pixels whose estimate misses known truth by more than a threshold, gives each one
 * a cause, and sums the squared errors. outlierCauses makes a map of cause numbers, -1 where there
 * is no outlier, by trying nearHole, isThin, the edge band and the border strip in turn.
 * countOutliers then reads that map beside the frames, so the map must come from the same truth,
 * estimate and keepZero.
 */
#include "score/outliers.h"

#include <algorithm>
#include <cstdlib>

#include "score/frame_scores.h"

namespace evalmetrics {

void OutlierTotals::add(const OutlierTotals &o)
{
    pixels += o.pixels;
    sumSquared += o.sumSquared;
    count += o.count;
    outlierSquared += o.outlierSquared;
    for (int c = 0; c < causeCount; ++c)
        byCause[c] += o.byCause[c];
}

bool isThin(const cv::Mat &truth, int y, int x, int reach, int threshold, bool keepZero)
{
    const int t = truth.at<uint16_t>(y, x);
    for (int axis = 0; axis < 2; ++axis) {
        bool lower[2] = {false, false}, higher[2] = {false, false};
        for (int side = 0; side < 2; ++side)
            for (int d = 1; d <= reach; ++d) {
                // Side 0 walks towards smaller coordinates and side 1 towards larger ones; axis 0
                // is the row, axis 1 the column.
                const int yy = axis ? y + (side ? d : -d) : y, xx = axis ? x : x + (side ? d : -d);
                if (yy < 0 || yy >= truth.rows || xx < 0 || xx >= truth.cols)
                    break;
                const int v = truth.at<uint16_t>(yy, xx);
                // An unknown pixel is stepped over, so known truth beyond it still counts.
                if (!isKnown(v, keepZero))
                    continue;
                lower[side] = lower[side] || v < t - threshold;
                higher[side] = higher[side] || v > t + threshold;
            }
        // Both sides must agree, which tells a ridge from a step: with t 50 and threshold 10,
        // neighbours 30 and 35 make the pixel thin, 30 and 50 do not.
        if ((lower[0] && lower[1]) || (higher[0] && higher[1]))
            return true;
    }
    return false;
}

bool nearHole(const cv::Mat &depth, int scale, int y, int x)
{
    // The first sample row is (y - scale) / scale rounded up, the last (y + scale) / scale rounded
    // down: for scale 4 and y 5 they are 1 and 2, on pixel rows 4 and 8. The scale must be at
    // least 1.
    const int i0 = std::max(0, (y - scale + scale - 1) / scale), i1 = std::min(depth.rows - 1, (y + scale) / scale);
    const int j0 = std::max(0, (x - scale + scale - 1) / scale), j1 = std::min(depth.cols - 1, (x + scale) / scale);
    for (int i = i0; i <= i1; ++i)
        for (int j = j0; j <= j1; ++j)
            if (depth.at<uint16_t>(i, j) == 0)
                return true;
    return false;
}

cv::Mat outlierCauses(const cv::Mat &depthTruth, const cv::Mat &depthEstimate, const cv::Mat &depthInput, int scale,
                      const cv::Mat &strip, int threshold, int edgeThreshold, bool keepZero)
{
    const cv::Mat truth = wide(depthTruth), estimate = wide(depthEstimate);
    const cv::Mat depth = depthInput.empty() ? depthInput : wide(depthInput);
    const cv::Mat edges = edgeBand(truth, edgeThreshold, causeEdgeRadius, keepZero);
    cv::Mat causes(truth.size(), CV_8SC1, cv::Scalar(-1));
    for (int y = 0; y < truth.rows; ++y)
        for (int x = 0; x < truth.cols; ++x) {
            const int t = truth.at<uint16_t>(y, x);
            if (!isKnown(t, keepZero) || std::abs(estimate.at<uint16_t>(y, x) - t) <= threshold)
                continue;
            int cause = causeOther;
            // With keepZero a 0 is a real depth, so no sample counts as a hole.
            if (!depth.empty() && !keepZero && nearHole(depth, scale, y, x))
                cause = causeHole;
            else if (isThin(truth, y, x, std::max(scale, 1), edgeThreshold, keepZero))
                cause = causeThin;
            else if (edges.at<uint8_t>(y, x))
                cause = causeEdge;
            else if (strip.at<uint8_t>(y, x))
                cause = causeBorder;
            causes.at<int8_t>(y, x) = static_cast<int8_t>(cause);
        }
    return causes;
}

OutlierTotals countOutliers(const cv::Mat &depthTruth, const cv::Mat &depthEstimate, const cv::Mat &causes,
                            bool keepZero)
{
    const cv::Mat truth = wide(depthTruth), estimate = wide(depthEstimate);
    OutlierTotals o;
    for (int y = 0; y < truth.rows; ++y)
        for (int x = 0; x < truth.cols; ++x) {
            const int t = truth.at<uint16_t>(y, x);
            if (!isKnown(t, keepZero))
                continue;
            // Squared in 64 bits, since 65535 * 65535 does not fit an int.
            const uint64_t e = static_cast<uint64_t>(std::abs(estimate.at<uint16_t>(y, x) - t));
            ++o.pixels;
            o.sumSquared += e * e;
            const int cause = causes.at<int8_t>(y, x);
            if (cause < 0)
                continue;
            ++o.count;
            o.outlierSquared += e * e;
            ++o.byCause[cause];
        }
    return o;
}

}  // namespace evalmetrics
