/*
 * Enlarges a low-res depth frame by nearest sample or by bilinear blending, in integer arithmetic.
 * Both methods widen the input to 16 bits, work out the column lookups once, look up the row per
 * output line, and convert the result back to the input's depth. The offset is subtracted from the
 * full-res coordinate first, and negative results become 0.
 */
#include "score/baselines.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "score/frame_scores.h"

namespace evalmetrics {

int nearestSampleIndex(int full, int scale, int samples)
{
    // Integer form of floor(full / scale + 1/2). With scale 4, full 5 gives 14 / 8 = 1 and full 6
    // gives 16 / 8 = 2.
    const int i = (2 * full + scale) / (2 * scale);
    return i < samples ? i : samples - 1;
}

cv::Mat upsampleNearest(const cv::Mat &depth, int scale, int width, int height, int offset)
{
    const cv::Mat low = wide(depth);
    cv::Mat out(height, width, CV_16UC1);
    std::vector<int> column(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x)
        column[x] = nearestSampleIndex(std::max(x - offset, 0), scale, low.cols);
    for (int y = 0; y < height; ++y) {
        const uint16_t *src = low.ptr<uint16_t>(nearestSampleIndex(std::max(y - offset, 0), scale, low.rows));
        uint16_t *dst = out.ptr<uint16_t>(y);
        for (int x = 0; x < width; ++x)
            dst[x] = src[column[x]];
    }
    return sameDepthAs(out, depth);
}

BilinearTap bilinearTap(int full, int scale, int samples)
{
    const int i = full / scale;
    // The last sample has no right neighbour, so both indices name it with weight 0 and no read
    // passes the end.
    if (i >= samples - 1)
        return {samples - 1, samples - 1, 0};
    return {i, i + 1, full - i * scale};
}

cv::Mat upsampleBilinear(const cv::Mat &depth, int scale, int width, int height, int offset)
{
    const cv::Mat low = wide(depth);
    cv::Mat out(height, width, CV_16UC1);
    std::vector<BilinearTap> column(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x)
        column[x] = bilinearTap(std::max(x - offset, 0), scale, low.cols);
    const int64_t s = scale;
    // The row weights sum to s and so do the column weights, so sum is the depth times s * s.
    const int64_t whole = s * s;
    for (int y = 0; y < height; ++y) {
        const BilinearTap r = bilinearTap(std::max(y - offset, 0), scale, low.rows);
        const uint16_t *top = low.ptr<uint16_t>(r.first);
        const uint16_t *bottom = low.ptr<uint16_t>(r.second);
        uint16_t *dst = out.ptr<uint16_t>(y);
        for (int x = 0; x < width; ++x) {
            const BilinearTap c = column[x];
            const int64_t upper = top[c.first] * (s - c.weight) + top[c.second] * c.weight;
            const int64_t lower = bottom[c.first] * (s - c.weight) + bottom[c.second] * c.weight;
            const int64_t sum = upper * (s - r.weight) + lower * r.weight;
            // Adding half the divisor rounds halves up. With s = 4, depths 10 and 11 at column
            // weight 2 and row weight 0 give sum 168, and (336 + 16) / 32 = 11.
            dst[x] = static_cast<uint16_t>((2 * sum + whole) / (2 * whole));
        }
    }
    return sameDepthAs(out, depth);
}

}  // namespace evalmetrics
