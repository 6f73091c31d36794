#include "filters/unreached_centres.h"

#include <algorithm>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

VotingSampleCounts countVotingSamples(const int32_t *depthGrid, const float *validGrid, int32_t width,
                                      int32_t height, int32_t relaxation, int32_t depthLevels)
{
    VotingSampleCounts counts{width, height, std::vector<int64_t>(size_t(width + 1) * size_t(height + 1), 0)};
    // A sample of depth v votes for v - (R - 1) .. v + (R - 1), cut to the range.
    const int64_t lowest = 1 - int64_t(relaxation), highest = int64_t(depthLevels) - 2 + relaxation;
    const size_t side = size_t(width) + 1;
    for (int32_t y = 0; y < height; ++y) {
        int64_t rowSum = 0;
        const size_t row = size_t(y) * size_t(width);
        for (int32_t x = 0; x < width; ++x) {
            const int64_t v = depthGrid[row + x];
            rowSum += validGrid[row + x] == 1.0f && v >= lowest && v <= highest && relaxation >= 1;
            counts.table[size_t(y + 1) * side + x + 1] = counts.table[size_t(y) * side + x + 1] + rowSum;
        }
    }
    return counts;
}

void markUnreachedCentres(const VotingSampleCounts &counts, int32_t stride, int64_t radius, int32_t unknownDepth,
                          int32_t *depthGrid, float *validGrid)
{
    const int64_t W = counts.width, H = counts.height;
    const size_t side = size_t(W) + 1;
    const int64_t *t = counts.table.data();
    cv::parallel_for_(cv::Range(0, int((H - 1) / stride + 1)), [&](const cv::Range &rows) {
        for (int64_t cy = int64_t(rows.start) * stride; cy < int64_t(rows.end) * stride && cy < H; cy += stride) {
            const size_t top = size_t(std::max<int64_t>(cy - radius, 0));
            const size_t bottom = size_t(std::min<int64_t>(cy + radius, H - 1) + 1);
            for (int64_t cx = 0; cx < W; cx += stride) {
                const size_t left = size_t(std::max<int64_t>(cx - radius, 0));
                const size_t right = size_t(std::min<int64_t>(cx + radius, W - 1) + 1);
                const int64_t inWindow = t[bottom * side + right] - t[top * side + right] - t[bottom * side + left]
                                       + t[top * side + left];
                if (inWindow == 0) {
                    depthGrid[size_t(cy) * size_t(W) + size_t(cx)] = unknownDepth;
                    validGrid[size_t(cy) * size_t(W) + size_t(cx)] = 0.0f;
                }
            }
        }
    });
}
