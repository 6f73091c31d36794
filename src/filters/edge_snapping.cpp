#include "filters/edge_snapping.h"

#include <cstddef>
#include <vector>

#include "filters/row_workers.h"

namespace {

// Widened so that no pair of grid values can overflow the subtraction.
int64_t absoluteDifference(int32_t a, int32_t b)
{
    const int64_t d = int64_t(a) - int64_t(b);
    return d < 0 ? -d : d;
}

int64_t colourDistance(const uint8_t *red, const uint8_t *green, const uint8_t *blue, size_t n, size_t centre)
{
    return absoluteDifference(red[n], red[centre]) + absoluteDifference(green[n], green[centre])
         + absoluteDifference(blue[n], blue[centre]);
}

// candidates[] is in tie order: a later candidate replaces the best only when
// strictly closer, so equal distances go to the one listed first.
int32_t chooseNeighbourDepth(const size_t *candidates, int count, size_t centre, int32_t nearThreshold,
                             const int32_t *depth, const uint8_t *red, const uint8_t *green, const uint8_t *blue)
{
    int best = 0;
    int64_t bestDistance = absoluteDifference(depth[candidates[0]], depth[centre]);
    for (int k = 1; k < count; ++k) {
        const int64_t distance = absoluteDifference(depth[candidates[k]], depth[centre]);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = k;
        }
    }
    if (bestDistance <= nearThreshold)
        return depth[candidates[best]];

    // Too far in depth: every candidate competes again on colour alone.
    best = 0;
    bestDistance = colourDistance(red, green, blue, candidates[0], centre);
    for (int k = 1; k < count; ++k) {
        const int64_t distance = colourDistance(red, green, blue, candidates[k], centre);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = k;
        }
    }
    return depth[candidates[best]];
}

}  // namespace

int64_t snapSampleCount(int32_t colorHeight, int32_t colorWidth, int32_t scale)
{
    if (scale < 1 || colorWidth <= 0 || colorHeight <= 0)
        return 0;
    return ((int64_t(colorHeight) + scale - 1) / scale) * ((int64_t(colorWidth) + scale - 1) / scale);
}

void snapEdgeSamples(int32_t colorHeight, int32_t colorWidth, int32_t scale, const uint8_t *redPlane,
                     const uint8_t *greenPlane, const uint8_t *bluePlane, int32_t *depthGrid,
                     const SnapSettings &settings, RowWorkers &workers, int32_t *results)
{
    // A step below 1 would never advance; callers refuse such runs earlier.
    if (scale < 1 || colorWidth <= 0 || colorHeight <= 0)
        return;
    const int64_t H = colorHeight;
    const int64_t W = colorWidth;
    const int64_t step = scale;
    const int32_t unknownDepth = settings.unknownDepth;
    const int64_t edgeThreshold = settings.edgeThreshold, flatThreshold = settings.flatThreshold;
    auto isUnknown = [unknownDepth](int32_t depth) { return unknownDepth != noUnknownDepth && depth == unknownDepth; };
    const size_t rowStep = size_t(step * W);
    const int64_t origin = settings.origin;
    if (origin < 0 || origin >= H || origin >= W)
        return;
    const int64_t sampleRows = (H - origin + step - 1) / step;
    const int64_t sampleColumns = (W - origin + step - 1) / step;

    // Every decision reads the grid as it was before the pass, so the results
    // wait here, one per sample position, until all are decided; the sample
    // rows are then independent and are decided in parallel.
    std::vector<int32_t> ownResults;
    if (!results) {
        ownResults.resize(size_t(sampleRows * sampleColumns));
        results = ownResults.data();
    }

    workers.forRows(0, sampleRows, [&](int64_t first, int64_t end, int32_t) {
        for (int64_t i = first; i < end; ++i) {
            const int64_t row = origin + i * step;
            int32_t *rowResults = results + size_t(i * sampleColumns);
            for (int64_t j = 0; j < sampleColumns; ++j) {
                const int64_t col = origin + j * step;
                const size_t centre = size_t(row * W + col);
                // A neighbour outside the grid stands for the sample itself.
                // An unknown neighbour stands for the sample too.
                auto known = [&](size_t n) { return isUnknown(depthGrid[n]) ? centre : n; };
                const size_t right = known(col < W - step ? centre + size_t(step) : centre);
                const size_t up = known(row >= origin + step ? centre - rowStep : centre);
                const size_t left = known(col >= origin + step ? centre - size_t(step) : centre);
                const size_t down = known(row < H - step ? centre + rowStep : centre);

                const int64_t h = absoluteDifference(depthGrid[right], depthGrid[left]);
                const int64_t v = absoluteDifference(depthGrid[up], depthGrid[down]);

                int32_t result = depthGrid[centre];
                if (isUnknown(result)) {
                    // an unknown sample is not snapped
                } else if (h > edgeThreshold && v > edgeThreshold) {
                    const size_t candidates[4] = {right, up, left, down};
                    result = chooseNeighbourDepth(candidates, 4, centre, settings.nearThreshold, depthGrid, redPlane,
                                                  greenPlane, bluePlane);
                } else if (h > edgeThreshold && v <= flatThreshold) {
                    const size_t candidates[2] = {left, right};
                    result = chooseNeighbourDepth(candidates, 2, centre, settings.nearThreshold, depthGrid, redPlane,
                                                  greenPlane, bluePlane);
                } else if (h <= flatThreshold && v > edgeThreshold) {
                    const size_t candidates[2] = {down, up};
                    result = chooseNeighbourDepth(candidates, 2, centre, settings.nearThreshold, depthGrid, redPlane,
                                                  greenPlane, bluePlane);
                }
                rowResults[j] = result;
            }
        }
    });

    workers.forRows(0, sampleRows, [&](int64_t first, int64_t end, int32_t) {
        for (int64_t i = first; i < end; ++i)
            for (int64_t j = 0; j < sampleColumns; ++j)
                depthGrid[size_t((origin + i * step) * W + origin + j * step)] = results[size_t(i * sampleColumns + j)];
    });
}
