/*
 * Finds estimated depths that match neither extreme of the true depths around them, near jumps of
 * the truth. countFlyingPixels gets its candidates from edgeBand, passes them to flyingPixels for
 * the per-pixel mask, then sums both. The band and the neighbourhood share the radius flyingReach.
 */
#include "score/flying_pixels.h"

#include <algorithm>
#include <cstdlib>

#include "score/frame_scores.h"

namespace evalmetrics {
namespace {

// Whether `value` lies more than `margin` from both the least and the
// greatest known truth around (y, x); (y, x) itself is known.
bool between(const cv::Mat &truth, int y, int x, int value, int margin, bool keepZero)
{
    // Starting values that any known depth replaces. The centre pixel is known and inside the
    // window, so both are set after the loops.
    int lowest = 65535, highest = 0;
    // The window is cut off at the frame's borders, so corner pixels see 3 x 3 instead of 5 x 5.
    for (int yy = std::max(0, y - flyingReach); yy <= std::min(truth.rows - 1, y + flyingReach); ++yy) {
        const uint16_t *t = truth.ptr<uint16_t>(yy);
        for (int xx = std::max(0, x - flyingReach); xx <= std::min(truth.cols - 1, x + flyingReach); ++xx) {
            if (!isKnown(t[xx], keepZero))
                continue;
            lowest = std::min<int>(lowest, t[xx]);
            highest = std::max<int>(highest, t[xx]);
        }
    }
    // With known truths 50 and 100 around and margin 5, an estimate of 75 passes (25 from each),
    // while 52 fails, being 2 from the lowest.
    return std::abs(value - lowest) > margin && std::abs(value - highest) > margin;
}

}  // namespace

cv::Mat flyingPixels(const cv::Mat &depthTruth, const cv::Mat &depthEstimate, const cv::Mat &candidates, int margin,
                     bool keepZero)
{
    const cv::Mat truth = wide(depthTruth), estimate = wide(depthEstimate);
    cv::Mat flying = cv::Mat::zeros(truth.size(), CV_8UC1);
    for (int y = 0; y < truth.rows; ++y) {
        const uint16_t *t = truth.ptr<uint16_t>(y);
        const uint16_t *e = estimate.ptr<uint16_t>(y);
        const uint8_t *c = candidates.ptr<uint8_t>(y);
        uint8_t *f = flying.ptr<uint8_t>(y);
        // The order matters: the window scan is the costly part and needs a known centre, so the
        // two cheap tests come first.
        for (int x = 0; x < truth.cols; ++x)
            f[x] = c[x] && isKnown(t[x], keepZero) && between(truth, y, x, e[x], margin, keepZero);
    }
    return flying;
}

FlyingTotals countFlyingPixels(const cv::Mat &depthTruth, const cv::Mat &depthEstimate, int jump, int margin,
                               bool keepZero)
{
    const cv::Mat truth = wide(depthTruth);
    const cv::Mat candidates = edgeBand(truth, jump, flyingReach, keepZero);
    const cv::Mat flying = flyingPixels(truth, depthEstimate, candidates, margin, keepZero);
    FlyingTotals totals;
    for (int y = 0; y < truth.rows; ++y) {
        const uint16_t *t = truth.ptr<uint16_t>(y);
        const uint8_t *c = candidates.ptr<uint8_t>(y);
        const uint8_t *f = flying.ptr<uint8_t>(y);
        for (int x = 0; x < truth.cols; ++x) {
            // The band spreads over unknown pixels as well, so the known test is repeated here.
            // The flying mask has already applied it.
            totals.candidates += c[x] && isKnown(t[x], keepZero);
            totals.flying += f[x];
        }
    }
    return totals;
}

}  // namespace evalmetrics
