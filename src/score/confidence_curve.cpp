/*
 * Builds a histogram of squared errors and misses over confidence values, then reads points of the
 * error curve from it. The first addConfidenceBins adds a frame's known pixels, the second merges
 * two histograms, and confidencePoint turns the totals into the error of the most confident share.
 * Bins are only added to, so one vector can gather many frames.
 */
#include "score/confidence_curve.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "score/frame_scores.h"

namespace evalmetrics {

void addConfidenceBins(const cv::Mat &depthTruth, const cv::Mat &depthEstimate, const cv::Mat &confidence,
                       bool keepZero, std::vector<depthup::ConfidenceBin> &bins)
{
    const cv::Mat truth = wide(depthTruth), estimate = wide(depthEstimate), sure = wide(confidence);
    // Taken from the original matrix, as the widened copy is 16-bit in either case. Widening keeps
    // the values, so an 8-bit confidence stays below 256 and indexes its bin directly.
    const size_t levels = confidence.depth() == CV_16U ? 65536 : 256;
    if (bins.size() < levels)
        bins.resize(levels);
    for (int y = 0; y < truth.rows; ++y) {
        const uint16_t *t = truth.ptr<uint16_t>(y);
        const uint16_t *e = estimate.ptr<uint16_t>(y);
        const uint16_t *c = sure.ptr<uint16_t>(y);
        for (int x = 0; x < truth.cols; ++x) {
            if (!isKnown(t[x], keepZero))
                continue;
            const uint64_t error = static_cast<uint64_t>(std::abs(static_cast<int>(e[x]) - t[x]));
            depthup::ConfidenceBin &bin = bins[c[x]];
            ++bin.pixels;
            bin.sumSquared += error * error;
            bin.over1 += error > 1;
        }
    }
}

void addConfidenceBins(std::vector<depthup::ConfidenceBin> &into, const std::vector<depthup::ConfidenceBin> &from)
{
    if (into.size() < from.size())
        into.resize(from.size());
    for (size_t i = 0; i < from.size(); ++i) {
        into[i].pixels += from[i].pixels;
        into[i].sumSquared += from[i].sumSquared;
        into[i].over1 += from[i].over1;
    }
}

depthup::ConfidencePoint confidencePoint(const std::vector<depthup::ConfidenceBin> &bins, int share)
{
    depthup::ConfidencePoint point;
    point.share = share;
    uint64_t pixels = 0;
    for (const depthup::ConfidenceBin &bin : bins)
        pixels += bin.pixels;
    const double quota = static_cast<double>(pixels) * share / 100.0;
    // No known pixels or a share of 0 leaves nothing to divide by, so the point goes back with
    // just its share filled in.
    if (quota <= 0)
        return point;
    // Whole bins from the most confident down, then the same fraction of
    // every pixel of the bin where the quota ends.
    uint64_t taken = 0, sumSquared = 0, over1 = 0;
    double partSquared = 0, partOver1 = 0;
    for (size_t c = bins.size(); c-- > 0;) {
        const depthup::ConfidenceBin &bin = bins[c];
        // taken never exceeds quota, so an empty bin always passes here and the division below
        // cannot meet zero pixels.
        if (static_cast<double>(taken + bin.pixels) <= quota) {
            taken += bin.pixels;
            sumSquared += bin.sumSquared;
            over1 += bin.over1;
            continue;
        }
        // With 4 pixels in the top bin, 8 in the next and share 50, quota is 6 and the second bin
        // gives (6 - 4) / 8 = 0.25 of its sums.
        const double fraction = (quota - static_cast<double>(taken)) / static_cast<double>(bin.pixels);
        partSquared = fraction * static_cast<double>(bin.sumSquared);
        partOver1 = fraction * static_cast<double>(bin.over1);
        break;
    }
    point.defined = true;
    point.rmse = std::sqrt((static_cast<double>(sumSquared) + partSquared) / quota);
    point.bad1 = 100.0 * (static_cast<double>(over1) + partOver1) / quota;
    return point;
}

}  // namespace evalmetrics
