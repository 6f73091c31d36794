// Scoring of depth frames against ground truth, and the two plain
// upsamplings depthup is compared with. Shared by depthup-eval and its test;
// header-only because every tools/*.cpp becomes a program of its own.
//
// Frames are cv::Mat of CV_8UC1 or CV_16UC1, scored in depth units as they
// stand (an 8-bit and a 16-bit frame of the same values score the same).
// Truth 0 means "unknown" unless keepZero. Masks are CV_8UC1.
#pragma once

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace evalmetrics {

// Integer sums, so a sequence total is exact and independent of the order in
// which frames are added.
struct ErrorTotals {
    uint64_t pixels = 0;       // scored pixels (known truth)
    uint64_t sumSquared = 0;   // sum of error^2
    uint64_t sumAbsolute = 0;  // sum of |error|
    uint64_t over1 = 0;        // |error| > 1
    uint64_t over3 = 0;        // |error| > 3
    uint64_t edgePixels = 0;   // scored pixels inside the edge band
    uint64_t edgeOver1 = 0;    // of those, |error| > 1

    void add(const ErrorTotals &o)
    {
        pixels += o.pixels;
        sumSquared += o.sumSquared;
        sumAbsolute += o.sumAbsolute;
        over1 += o.over1;
        over3 += o.over3;
        edgePixels += o.edgePixels;
        edgeOver1 += o.edgeOver1;
    }
};

// Rates in percent. A measure over no pixel is undefined (has* false).
struct Scores {
    bool hasPixels = false;
    bool hasEdgePixels = false;
    double rmse = 0, mae = 0, bad1 = 0, bad3 = 0, edgeBad1 = 0;
};

inline Scores scoresOf(const ErrorTotals &t)
{
    Scores s;
    if (t.pixels > 0) {
        const double n = static_cast<double>(t.pixels);
        s.hasPixels = true;
        s.rmse = std::sqrt(static_cast<double>(t.sumSquared) / n);
        s.mae = static_cast<double>(t.sumAbsolute) / n;
        s.bad1 = 100.0 * static_cast<double>(t.over1) / n;
        s.bad3 = 100.0 * static_cast<double>(t.over3) / n;
    }
    if (t.edgePixels > 0) {
        s.hasEdgePixels = true;
        s.edgeBad1 = 100.0 * static_cast<double>(t.edgeOver1) / static_cast<double>(t.edgePixels);
    }
    return s;
}

inline bool isKnown(int truth, bool keepZero)
{
    return keepZero || truth != 0;
}

// A depth frame as 16-bit samples, the values unchanged.
inline cv::Mat wide(const cv::Mat &depth)
{
    if (depth.depth() == CV_16U)
        return depth;
    cv::Mat out;
    depth.convertTo(out, CV_16U);
    return out;
}

// Back to the sample size of `like`; the values fit, since they come from it.
inline cv::Mat sameDepthAs(const cv::Mat &values, const cv::Mat &like)
{
    if (like.depth() == CV_16U)
        return values;
    cv::Mat out;
    values.convertTo(out, like.depth());
    return out;
}

// 1 on every pixel within Chebyshev distance `radius` of a depth
// discontinuity of `truth`, else 0. A discontinuity is a pair of known
// 4-neighbours (right or down) whose truth differs by more than `threshold`;
// both pixels of the pair are discontinuity pixels. A jump to an unknown
// pixel is no discontinuity (a hole is not an edge).
inline cv::Mat edgeBand(const cv::Mat &depthTruth, int threshold, int radius, bool keepZero)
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
            if (x + 1 < w && isKnown(t[x + 1], keepZero) && std::abs(t[x] - t[x + 1]) > threshold)
                j[x] = j[x + 1] = 1;
            if (below && isKnown(below[x], keepZero) && std::abs(t[x] - below[x]) > threshold)
                j[x] = jBelow[x] = 1;
        }
    }
    // Square dilation as two passes of a running count over a 2r+1 window.
    cv::Mat rows = cv::Mat::zeros(h, w, CV_8UC1);
    for (int y = 0; y < h; ++y) {
        const uint8_t *j = jump.ptr<uint8_t>(y);
        uint8_t *r = rows.ptr<uint8_t>(y);
        int count = 0;
        for (int x = 0; x < radius && x < w; ++x)
            count += j[x];
        for (int x = 0; x < w; ++x) {
            if (x + radius < w)
                count += j[x + radius];
            if (x - radius - 1 >= 0)
                count -= j[x - radius - 1];
            r[x] = count > 0;
        }
    }
    cv::Mat band = cv::Mat::zeros(h, w, CV_8UC1);
    std::vector<int> count(static_cast<std::size_t>(w), 0);
    for (int y = 0; y < radius && y < h; ++y)
        for (int x = 0; x < w; ++x)
            count[x] += rows.at<uint8_t>(y, x);
    for (int y = 0; y < h; ++y) {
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

// 1 on every pixel less than `width` pixels from one of the four edges of a
// cols x rows frame, else 0: the strip where a window is cut off.
inline cv::Mat borderStrip(int rows, int cols, int width)
{
    cv::Mat strip = cv::Mat::zeros(rows, cols, CV_8UC1);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            strip.at<uint8_t>(y, x) = std::min(std::min(y, rows - 1 - y), std::min(x, cols - 1 - x)) < width;
    return strip;
}

// Totals of `estimate` against `truth` (same size) over the known pixels;
// `band` as from edgeBand. With `region`, only the pixels where it is not 0.
inline ErrorTotals scoreFrame(const cv::Mat &depthTruth, const cv::Mat &depthEstimate, const cv::Mat &band,
                              bool keepZero, const cv::Mat *region = nullptr)
{
    const cv::Mat truth = wide(depthTruth), estimate = wide(depthEstimate);
    ErrorTotals t;
    for (int y = 0; y < truth.rows; ++y) {
        const uint16_t *tr = truth.ptr<uint16_t>(y);
        const uint16_t *es = estimate.ptr<uint16_t>(y);
        const uint8_t *bd = band.ptr<uint8_t>(y);
        const uint8_t *in = region ? region->ptr<uint8_t>(y) : nullptr;
        for (int x = 0; x < truth.cols; ++x) {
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

// The factor depthup derives: W / dw in double precision, plus 0.5, truncated.
inline int scaleFromWidths(int width, int depthWidth)
{
    return static_cast<int>(static_cast<double>(width) / static_cast<double>(depthWidth) + 0.5);
}

// Baselines on depthup's sample positions: low-res sample (y, x) sits on
// full-res pixel (scale*y, scale*x), not on pixel centres, so neither is
// cv::resize. Both give a width x height frame from `low` (at least 1x1), of
// its sample size, and treat every low-res value, 0 included, as a depth, as
// depthup does.

// Sample (round(Y/scale), round(X/scale)), halves up, clamped to the frame.
inline int nearestSampleIndex(int full, int scale, int samples)
{
    const int i = (2 * full + scale) / (2 * scale);
    return i < samples ? i : samples - 1;
}

inline cv::Mat upsampleNearest(const cv::Mat &depth, int scale, int width, int height)
{
    const cv::Mat low = wide(depth);
    cv::Mat out(height, width, CV_16UC1);
    std::vector<int> column(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x)
        column[x] = nearestSampleIndex(x, scale, low.cols);
    for (int y = 0; y < height; ++y) {
        const uint16_t *src = low.ptr<uint16_t>(nearestSampleIndex(y, scale, low.rows));
        uint16_t *dst = out.ptr<uint16_t>(y);
        for (int x = 0; x < width; ++x)
            dst[x] = src[column[x]];
    }
    return sameDepthAs(out, depth);
}

// Interpolation between samples floor(Y/scale) and the next, weight
// (Y mod scale)/scale, in exact integers and rounded half up; past the last
// sample row or column the last one holds (constant extrapolation).
struct BilinearTap {
    int first, second;  // sample indices
    int weight;         // of `second`, in 1/scale units; 0 past the last sample
};

inline BilinearTap bilinearTap(int full, int scale, int samples)
{
    const int i = full / scale;
    if (i >= samples - 1)
        return {samples - 1, samples - 1, 0};
    return {i, i + 1, full - i * scale};
}

inline cv::Mat upsampleBilinear(const cv::Mat &depth, int scale, int width, int height)
{
    const cv::Mat low = wide(depth);
    cv::Mat out(height, width, CV_16UC1);
    std::vector<BilinearTap> column(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x)
        column[x] = bilinearTap(x, scale, low.cols);
    const int64_t s = scale;
    const int64_t whole = s * s;
    for (int y = 0; y < height; ++y) {
        const BilinearTap r = bilinearTap(y, scale, low.rows);
        const uint16_t *top = low.ptr<uint16_t>(r.first);
        const uint16_t *bottom = low.ptr<uint16_t>(r.second);
        uint16_t *dst = out.ptr<uint16_t>(y);
        for (int x = 0; x < width; ++x) {
            const BilinearTap c = column[x];
            const int64_t upper = top[c.first] * (s - c.weight) + top[c.second] * c.weight;
            const int64_t lower = bottom[c.first] * (s - c.weight) + bottom[c.second] * c.weight;
            const int64_t sum = upper * (s - r.weight) + lower * r.weight;
            dst[x] = static_cast<uint16_t>((2 * sum + whole) / (2 * whole));
        }
    }
    return sameDepthAs(out, depth);
}

}  // namespace evalmetrics
