#include "filters/sample_placement.h"

#include <cstring>

#include "filters/row_workers.h"

int32_t upsamplingFactorOf(int32_t colorWidth, int32_t depthWidth)
{
    return int32_t(double(colorWidth) / double(depthWidth) + 0.5);
}

template <typename Sample>
void placeDepthSamples(const DepthFrame<Sample> &frame, int32_t scale, int32_t unknownDepth, int32_t colorWidth,
                       int32_t colorHeight, int32_t *depthGrid, float *validGrid, RowWorkers &workers, int32_t origin)
{
    const int64_t W = colorWidth;
    // Each grid row is cleared and given its samples in one go, while it is
    // in the cache; clearing a 1080p frame's grids alone takes milliseconds
    // on one thread. Samples that would fall outside the grid are left out.
    workers.forRows(0, colorHeight, [&](int64_t first, int64_t end, int32_t) {
        for (int64_t g = first; g < end; ++g) {
            int32_t *depthRow = depthGrid + g * W;
            float *validRow = validGrid + g * W;
            std::memset(validRow, 0, size_t(W) * sizeof(float));
            std::memset(depthRow, 0, size_t(W) * sizeof(int32_t));
            const int64_t fromOrigin = g - origin;
            if (scale <= 0 || fromOrigin < 0 || fromOrigin % scale != 0 || fromOrigin / scale >= frame.height)
                continue;
            const Sample *row = reinterpret_cast<const Sample *>(reinterpret_cast<const uint8_t *>(frame.samples)
                                                                 + (fromOrigin / scale) * frame.rowStep);
            for (int64_t x = 0; x < frame.width && origin + int64_t(scale) * x < W; ++x) {
                const int64_t column = origin + int64_t(scale) * x;
                const int32_t depth = row[x];
                validRow[column] = depth == unknownDepth ? 0.0f : 1.0f;
                depthRow[column] = depth;
            }
        }
    });
}

template <typename Sample>
void writeDepthOutput(const int32_t *depthGrid, int32_t colorWidth, int32_t colorHeight, Sample *out,
                      ptrdiff_t outRowStep, RowWorkers &workers, int64_t gridRowStep)
{
    const int64_t gridStep = gridRowStep > 0 ? gridRowStep : colorWidth;
    workers.forRows(0, colorHeight, [&](int64_t first, int64_t end, int32_t) {
        for (int64_t y = first; y < end; ++y) {
            Sample *row = reinterpret_cast<Sample *>(reinterpret_cast<uint8_t *>(out) + y * outRowStep);
            const int32_t *grid = depthGrid + y * gridStep;
            for (int32_t x = 0; x < colorWidth; ++x)
                row[x] = Sample(uint32_t(grid[x]));
        }
    });
}

template void placeDepthSamples(const DepthFrame<uint8_t> &, int32_t, int32_t, int32_t, int32_t, int32_t *, float *,
                                RowWorkers &, int32_t);
template void placeDepthSamples(const DepthFrame<uint16_t> &, int32_t, int32_t, int32_t, int32_t, int32_t *, float *,
                                RowWorkers &, int32_t);
template void writeDepthOutput(const int32_t *, int32_t, int32_t, uint8_t *, ptrdiff_t, RowWorkers &, int64_t);
template void writeDepthOutput(const int32_t *, int32_t, int32_t, uint16_t *, ptrdiff_t, RowWorkers &, int64_t);
