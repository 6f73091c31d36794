#include "filters/edge_snapping.h"

#include <cstddef>
#include <vector>

#include "filters/row_workers.h"
#include "filters/sample_placement.h"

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

// A neighbour of a sample: its depth and its pixel in the colour planes.
struct Neighbour {
    int32_t depth;
    size_t pixel;
};

// candidates[] is in tie order: a later candidate replaces the best only when
// strictly closer, so equal distances go to the one listed first.
int32_t chooseNeighbourDepth(const Neighbour *candidates, int count, int32_t centreDepth, size_t centre,
                             int32_t nearThreshold, const uint8_t *red, const uint8_t *green, const uint8_t *blue)
{
    int best = 0;
    int64_t bestDistance = absoluteDifference(candidates[0].depth, centreDepth);
    for (int k = 1; k < count; ++k) {
        const int64_t distance = absoluteDifference(candidates[k].depth, centreDepth);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = k;
        }
    }
    if (bestDistance <= nearThreshold)
        return candidates[best].depth;

    // Too far in depth: every candidate competes again on colour alone.
    best = 0;
    bestDistance = colourDistance(red, green, blue, candidates[0].pixel, centre);
    for (int k = 1; k < count; ++k) {
        const int64_t distance = colourDistance(red, green, blue, candidates[k].pixel, centre);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = k;
        }
    }
    return candidates[best].depth;
}

// The sample positions of a grid: rows and columns origin + k * step.
struct SampleGrid {
    int64_t H, W, step, origin, rows, columns;
};

bool sampleGridOf(int32_t colorHeight, int32_t colorWidth, int32_t scale, int32_t origin, SampleGrid *g)
{
    // A step below 1 would never advance; callers refuse such runs earlier.
    const SampleLattice shape = sampleLatticeOf(colorWidth, colorHeight, scale, origin);
    *g = SampleGrid{colorHeight, colorWidth, scale, origin, shape.rows, shape.columns};
    return shape.rows > 0 && shape.columns > 0;
}

// The depths of the samples: sample row i, column j at
// first[i * rowStride + j * columnStride].
struct SampleDepths {
    const int32_t *first;
    ptrdiff_t rowStride, columnStride;
};

// Every decision reads the depths as they were before the pass, so the
// results wait in results, one per sample position, until all are
// decided; the sample rows are independent and are decided in parallel.
void decideSamples(const SampleGrid &g, const uint8_t *redPlane, const uint8_t *greenPlane, const uint8_t *bluePlane,
                   const SampleDepths &samples, const SnapSettings &settings, RowWorkers &workers, int32_t *results)
{
    const int32_t unknownDepth = settings.unknownDepth;
    const int64_t edgeThreshold = settings.edgeThreshold, flatThreshold = settings.flatThreshold;
    auto isUnknown = [unknownDepth](int32_t depth) { return unknownDepth != noUnknownDepth && depth == unknownDepth; };
    const int64_t W = g.W, H = g.H, step = g.step, origin = g.origin;
    const size_t rowStep = size_t(step * W);
    const ptrdiff_t across = samples.columnStride, down = samples.rowStride;
    auto decide = [&](int64_t i, int64_t j) {
        const int64_t row = origin + i * step, col = origin + j * step;
        const size_t centre = size_t(row * W + col);
        const int32_t *at = samples.first + i * down + j * across;
        const int32_t depth = *at;
        // A neighbour outside the grid stands for the sample itself.
        // An unknown neighbour stands for the sample too.
        auto known = [&](bool inside, ptrdiff_t offset, size_t pixel) {
            const int32_t d = inside ? at[offset] : depth;
            return isUnknown(d) ? Neighbour{depth, centre} : Neighbour{d, inside ? pixel : centre};
        };
        const Neighbour right = known(col < W - step, across, centre + size_t(step));
        const Neighbour up = known(row >= origin + step, -down, centre - rowStep);
        const Neighbour left = known(col >= origin + step, -across, centre - size_t(step));
        const Neighbour below = known(row < H - step, down, centre + rowStep);

        const int64_t h = absoluteDifference(right.depth, left.depth);
        const int64_t v = absoluteDifference(up.depth, below.depth);

        if (isUnknown(depth)) {
            // an unknown sample is not snapped
        } else if (h > edgeThreshold && v > edgeThreshold) {
            const Neighbour candidates[4] = {right, up, left, below};
            return chooseNeighbourDepth(candidates, 4, depth, centre, settings.nearThreshold, redPlane, greenPlane,
                                        bluePlane);
        } else if (h > edgeThreshold && v <= flatThreshold) {
            const Neighbour candidates[2] = {left, right};
            return chooseNeighbourDepth(candidates, 2, depth, centre, settings.nearThreshold, redPlane, greenPlane,
                                        bluePlane);
        } else if (h <= flatThreshold && v > edgeThreshold) {
            const Neighbour candidates[2] = {below, up};
            return chooseNeighbourDepth(candidates, 2, depth, centre, settings.nearThreshold, redPlane, greenPlane,
                                        bluePlane);
        }
        return depth;
    };
    workers.forRows(0, g.rows, [&](int64_t first, int64_t end, int32_t) {
        for (int64_t i = first; i < end; ++i) {
            int32_t *rowResults = results + size_t(i * g.columns);
            // Inside the border every neighbour lies in the grid, and without
            // an unknown depth a sample with neither difference above the
            // edge threshold keeps its depth, as decide() would leave it.
            const bool inner = i > 0 && i + 1 < g.rows && unknownDepth == noUnknownDepth;
            const int64_t last = inner ? g.columns - 1 : 1;
            const int32_t *row = samples.first + i * down;
            rowResults[0] = decide(i, 0);
            int64_t j = 1;
            for (; j < last; ++j) {
                const int32_t *at = row + j * across;
                const bool flat = absoluteDifference(at[across], at[-across]) <= edgeThreshold
                               && absoluteDifference(at[-down], at[down]) <= edgeThreshold;
                rowResults[j] = flat ? *at : decide(i, j);
            }
            for (; j < g.columns; ++j)
                rowResults[j] = decide(i, j);
        }
    });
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
    SampleGrid g;
    if (!sampleGridOf(colorHeight, colorWidth, scale, settings.origin, &g))
        return;
    std::vector<int32_t> ownResults;
    if (!results) {
        ownResults.resize(size_t(g.rows * g.columns));
        results = ownResults.data();
    }
    auto at = [&](int64_t i, int64_t j) { return size_t((g.origin + i * g.step) * g.W + g.origin + j * g.step); };
    decideSamples(g, redPlane, greenPlane, bluePlane,
                  SampleDepths{depthGrid + at(0, 0), ptrdiff_t(g.step * g.W), ptrdiff_t(g.step)}, settings, workers,
                  results);
    workers.forRows(0, g.rows, [&](int64_t first, int64_t end, int32_t) {
        for (int64_t i = first; i < end; ++i)
            for (int64_t j = 0; j < g.columns; ++j)
                depthGrid[at(i, j)] = results[size_t(i * g.columns + j)];
    });
}

void snapSampleLattice(int32_t colorHeight, int32_t colorWidth, int32_t scale, const uint8_t *redPlane,
                       const uint8_t *greenPlane, const uint8_t *bluePlane, const int32_t *lattice,
                       const SnapSettings &settings, RowWorkers &workers, int32_t *results)
{
    SampleGrid g;
    if (!sampleGridOf(colorHeight, colorWidth, scale, settings.origin, &g))
        return;
    decideSamples(g, redPlane, greenPlane, bluePlane, SampleDepths{lattice, ptrdiff_t(g.columns), 1}, settings, workers,
                  results);
}
