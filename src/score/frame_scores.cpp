/*
 * Holds the per-pixel scoring and the mask and depth-conversion helpers that the other scorers
 * build on. scoreFrame gathers raw totals for one frame, ErrorTotals::add sums them over frames,
 * and errorScoresOf turns the sums into rates at the end. edgeBand marks jumps of the truth and
 * hands them to squareDilation, giving the band that scoreFrame uses for its edge counts.
 */
#include "score/frame_scores.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace depthup {

// Totals are summed rather than finished scores, so frames with more known pixels weigh more,
// which averaging each frame's RMSE would lose.
void ErrorTotals::add(const ErrorTotals &o)
{
    pixels += o.pixels;
    sumSquared += o.sumSquared;
    sumAbsolute += o.sumAbsolute;
    over1 += o.over1;
    over3 += o.over3;
    edgePixels += o.edgePixels;
    edgeOver1 += o.edgeOver1;
}

ErrorScores errorScoresOf(const ErrorTotals &t)
{
    ErrorScores s;
    // Errors 0, 1, 2 and 5 give n = 4, a squared sum of 30, rmse sqrt(7.5), mae 2, bad1 50 and
    // bad3 25. Without pixels the division is skipped and hasPixels is not set.
    if (t.pixels > 0) {
        const double n = static_cast<double>(t.pixels);
        s.hasPixels = true;
        s.rmse = std::sqrt(static_cast<double>(t.sumSquared) / n);
        s.mae = static_cast<double>(t.sumAbsolute) / n;
        s.bad1 = 100.0 * static_cast<double>(t.over1) / n;
        s.bad3 = 100.0 * static_cast<double>(t.over3) / n;
    }
    // Tested apart from the above, since a frame can have known pixels but none in the edge band.
    if (t.edgePixels > 0) {
        s.hasEdgePixels = true;
        s.edgeBad1 = 100.0 * static_cast<double>(t.edgeOver1) / static_cast<double>(t.edgePixels);
    }
    return s;
}

}  // namespace depthup

namespace evalmetrics {

cv::Mat wide(const cv::Mat &depth)
{
    // A 16-bit input comes back as a header on the same pixels, not a copy, so callers must treat
    // the result as read-only.
    if (depth.depth() == CV_16U)
        return depth;
    cv::Mat out;
    // No scale factor is given, so an 8-bit 200 stays 200 and errors keep their units.
    depth.convertTo(out, CV_16U);
    return out;
}

cv::Mat sameDepthAs(const cv::Mat &values, const cv::Mat &like)
{
    if (like.depth() == CV_16U)
        return values;
    cv::Mat out;
    // convertTo saturates: going to 8 bits, values above 255 become 255.
    values.convertTo(out, like.depth());
    return out;
}

// A square window splits into a row pass and a column pass, and each running count gains one entry
// and loses one per step, so the cost does not grow with the radius.
cv::Mat squareDilation(const cv::Mat &mask, int radius)
{
    const int w = mask.cols, h = mask.rows;
    // Two passes of a running count over a 2r+1 window.
    cv::Mat rows = cv::Mat::zeros(h, w, CV_8UC1);
    for (int y = 0; y < h; ++y) {
        const uint8_t *j = mask.ptr<uint8_t>(y);
        uint8_t *r = rows.ptr<uint8_t>(y);
        int count = 0;
        // Preloads entries 0 to radius - 1; the first step of the next loop adds entry radius,
        // completing the window of x = 0.
        for (int x = 0; x < radius && x < w; ++x)
            count += j[x];
        for (int x = 0; x < w; ++x) {
            if (x + radius < w)
                count += j[x + radius];
            // Drops the entry that has just left the window. With radius 1 and a mark at 3, the
            // count rises at x = 2 and falls at x = 5, so 2 to 4 are set.
            if (x - radius - 1 >= 0)
                count -= j[x - radius - 1];
            r[x] = count > 0;
        }
    }
    cv::Mat band = cv::Mat::zeros(h, w, CV_8UC1);
    // The same scheme down the columns, with one count per column so that rows are read in memory
    // order.
    std::vector<int> count(static_cast<std::size_t>(w), 0);
    for (int y = 0; y < radius && y < h; ++y)
        for (int x = 0; x < w; ++x)
            count[x] += rows.at<uint8_t>(y, x);
    for (int y = 0; y < h; ++y) {
        // Null where the window hangs over the bottom or top of the frame, so nothing is added or
        // removed there.
        const uint8_t *enter = y + radius < h ? rows.ptr<uint8_t>(y + radius) : nullptr;
        const uint8_t *leave = y - radius - 1 >= 0 ? rows.ptr<uint8_t>(y - radius - 1) : nullptr;
        uint8_t *b = band.ptr<uint8_t>(y);
        for (int x = 0; x < w; ++x) {
            if (enter)
                count[x] += enter[x];
            if (leave)
                count[x] -= leave[x];
            b[x] = count[x] > 0;
        }
    }
    return band;
}

cv::Mat edgeBand(const cv::Mat &depthTruth, int threshold, int radius, bool keepZero)
{
    const cv::Mat truth = wide(depthTruth);
    const int w = truth.cols, h = truth.rows;
    cv::Mat jump = cv::Mat::zeros(h, w, CV_8UC1);
    for (int y = 0; y < h; ++y) {
        const uint16_t *t = truth.ptr<uint16_t>(y);
        const uint16_t *below = y + 1 < h ? truth.ptr<uint16_t>(y + 1) : nullptr;
        uint8_t *j = jump.ptr<uint8_t>(y);
        uint8_t *jBelow = y + 1 < h ? jump.ptr<uint8_t>(y + 1) : nullptr;
        for (int x = 0; x < w; ++x) {
            if (!isKnown(t[x], keepZero))
                continue;
            // Looking right and below visits each neighbouring pair once. Both sides of a jump are
            // marked, so the band is symmetric about it.
            if (x + 1 < w && isKnown(t[x + 1], keepZero) && std::abs(t[x] - t[x + 1]) > threshold)
                j[x] = j[x + 1] = 1;
            if (below && isKnown(below[x], keepZero) && std::abs(t[x] - below[x]) > threshold)
                j[x] = jBelow[x] = 1;
        }
    }
    return squareDilation(jump, radius);
}

cv::Mat borderStrip(int rows, int cols, int width)
{
    cv::Mat strip = cv::Mat::zeros(rows, cols, CV_8UC1);
    // The distance to the nearest border is 0 on the outermost pixels, so width 2 marks the two
    // outer rows and columns, and width 0 marks nothing.
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            strip.at<uint8_t>(y, x) = std::min(std::min(y, rows - 1 - y), std::min(x, cols - 1 - x)) < width;
    return strip;
}

ErrorTotals scoreFrame(const cv::Mat &depthTruth, const cv::Mat &depthEstimate, const cv::Mat &band, bool keepZero,
                       const cv::Mat *region)
{
    const cv::Mat truth = wide(depthTruth), estimate = wide(depthEstimate);
    ErrorTotals t;
    for (int y = 0; y < truth.rows; ++y) {
        const uint16_t *tr = truth.ptr<uint16_t>(y);
        const uint16_t *es = estimate.ptr<uint16_t>(y);
        const uint8_t *bd = band.ptr<uint8_t>(y);
        const uint8_t *in = region ? region->ptr<uint8_t>(y) : nullptr;
        for (int x = 0; x < truth.cols; ++x) {
            // Without a region the whole frame counts; with one, pixels where it is 0 are left out
            // of the edge counts too.
            if (!isKnown(tr[x], keepZero) || (in && !in[x]))
                continue;
            const uint64_t e = static_cast<uint64_t>(std::abs(static_cast<int>(es[x]) - tr[x]));
            ++t.pixels;
            t.sumSquared += e * e;
            t.sumAbsolute += e;
            t.over1 += e > 1;
            t.over3 += e > 3;
            if (bd[x]) {
                ++t.edgePixels;
                t.edgeOver1 += e > 1;
            }
        }
    }
    return t;
}

int scaleFromWidths(int width, int depthWidth)
{
    // Rounds to the nearest integer, since the low-res width may itself have been rounded: 450 /
    // 113 is about 3.98 and gives 4, where truncation would give 3. depthWidth must not be 0.
    return static_cast<int>(static_cast<double>(width) / static_cast<double>(depthWidth) + 0.5);
}

}  // namespace evalmetrics
