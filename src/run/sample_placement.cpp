/*
 * Spreads the low-resolution depth samples over colour-sized grids and narrows grid values to
 * bytes, with validGrid telling a real sample from a cleared cell.
 */
#include "run/sample_placement.h"

#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include "run/upsampling_context.h"

int32_t deriveScale(int32_t colorWidth, int32_t depthWidth)
{
    // The cast truncates, so adding 0.5 rounds: 1000 / 400 is 2.5 and gives 3.
    return int32_t(double(colorWidth) / double(depthWidth) + 0.5);
}

void placeDepthSamples(UpsamplingContext *c)
{
    const int64_t W = c->colorWidth;
    // Rows are independent; clearing a 1080p frame's grids alone takes
    // milliseconds on one thread.
    cv::parallel_for_(cv::Range(0, c->colorHeight), [&](const cv::Range &rows) {
        const size_t first = size_t(rows.start * W), count = size_t((rows.end - rows.start) * W);
        std::memset(c->validGrid + first, 0, count * sizeof(float));
        std::memset(c->depthGrid + first, 0, count * sizeof(int32_t));
    });
    // Starts only after the clearing loop has returned; overlapping them could wipe samples
    // already placed.
    cv::parallel_for_(cv::Range(0, c->depthHeight), [&](const cv::Range &rows) {
        for (int64_t y = rows.start; y < rows.end; ++y) {
            for (int64_t x = 0; x < c->depthWidth; ++x) {
                // With scale 2 and W 8, sample (1, 3) goes to 2 * (8 + 3) = 22, which is row 2,
                // column 6. The scaled position must lie inside the colour grid.
                const int64_t g = int64_t(c->scale) * (W * y + x);
                const int32_t depth = c->lowDepth[c->depthWidth * y + x];
                c->validGrid[g] = depth == c->unknownDepth ? 0.0f : 1.0f;
                c->depthGrid[g] = depth;
            }
        }
    });
}

void convertToOutputPlane(const int32_t *depthGrid, uint8_t *outputPlane, int64_t count)
{
    // 300 becomes 44 and -1 becomes 255.
    for (int64_t p = 0; p < count; ++p)
        outputPlane[p] = uint8_t(uint32_t(depthGrid[p]) & 0xffu);
}
