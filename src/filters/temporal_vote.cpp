/*
 * Lets the previous frame's output depth vote again at each pixel by preparing that vote's weight,
 * its range of bins and its stored data. recordHistory runs once a frame is refined, since it
 * copies the finished grid and swaps away the Lab buffer. The depth range it returns is what
 * widenForHistory takes to enlarge the vote's bounds.
 */
#include "filters/temporal_vote.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "filters/joint_histogram.h"
#include "filters/refinement_memory.h"
#include "filters/row_workers.h"

// Spacing 1 makes the offsets count in samples. The table is spatialSide wide with its centre at
// spatialRadius in both directions. Keep the order of the loops: the rounding of the sum depends
// on it.
double fullWindowSpatialWeight(const WeightTables &t, int32_t supportSize)
{
    double sum = 0.0;
    for (int64_t i = -int64_t(supportSize); i <= supportSize; ++i) {
        const int64_t row = t.spatialRadius + spatialTableOffset(i, 1, t.spatialStep);
        for (int64_t j = -int64_t(supportSize); j <= supportSize; ++j)
            sum += double(t.spatial[row * t.spatialSide + t.spatialRadius + spatialTableOffset(j, 1, t.spatialStep)]);
    }
    return sum;
}

float temporalVoteWeight(const WeightTables &tables, int32_t supportSize, float strength)
{
    return float(double(strength) * fullWindowSpatialWeight(tables, supportSize));
}

bool temporalWeightsPlain(const WeightTables &t, float weight)
{
    // The comparison is negated so that a NaN product also fails.
    for (int32_t d = 0; d < t.rangeSize; ++d)
        if (!(double(t.range[d]) * double(weight) <= double(FLT_MAX)))
            return false;
    return true;
}

void widenForHistory(RowSummary &all, int64_t lowDepth, int64_t highDepth, int32_t relaxation, int32_t depthLevels)
{
    // A history without voting depths arrives as an empty range and changes nothing.
    if (lowDepth > highDepth)
        return;
    const int64_t reach = int64_t(relaxation) - 1;
    // Both ends are needed: the low one decides lowBin and highKernel, the high one highBin and
    // lowKernel. With relaxation 3 and 256 levels, depth 1 reaches bins 0 to 3, kernel offsets -1
    // to 2.
    for (const int64_t depth : {lowDepth, highDepth}) {
        const int64_t first = std::max<int64_t>(0, depth - reach);
        const int64_t last = std::min<int64_t>(int64_t(depthLevels) - 1, depth + reach);
        // A depth whose whole reach is cut off votes for no bin, such as 300 in the example above.
        if (first > last)
            continue;
        all.lowBin = std::min(all.lowBin, first);
        all.highBin = std::max(all.highBin, last);
        all.lowKernel = std::min(all.lowKernel, first - depth);
        all.highKernel = std::max(all.highKernel, last - depth);
        all.lowDepth = std::min(all.lowDepth, depth);
        all.highDepth = std::max(all.highDepth, depth);
    }
}

TemporalHistory recordHistory(RefinementMemory &m, const int32_t *depthGrid, int32_t unknownDepth, RowWorkers &workers)
{
    const int32_t W = m.shape.width, H = m.shape.height;
    int32_t *previous = m.previousDepth.get();
    // The row summaries are reused as scratch space, so their earlier contents must no longer be
    // needed. Each worker fills its own rows, and the totals are formed afterwards on one thread.
    RowSummary *rows = m.rows.get();
    workers.forRows(0, H, [&](int64_t firstRow, int64_t endRow, int32_t) {
        for (int64_t y = firstRow; y < endRow; ++y) {
            const size_t at = size_t(y) * size_t(W);
            std::memcpy(previous + at, depthGrid + at, sizeof(int32_t) * size_t(W));
            RowSummary r;
            for (int32_t x = 0; x < W; ++x) {
                const int32_t d = depthGrid[at + size_t(x)];
                // Left out of the range only; the copy above keeps the unknown value.
                if (d == unknownDepth)
                    continue;
                r.lowDepth = std::min<int64_t>(r.lowDepth, d);
                r.highDepth = std::max<int64_t>(r.highDepth, d);
            }
            rows[size_t(y)] = r;
        }
    });
    TemporalHistory h;
    h.lowDepth = INT64_MAX;
    h.highDepth = INT64_MIN;
    for (int32_t y = 0; y < H; ++y) {
        h.lowDepth = std::min(h.lowDepth, rows[size_t(y)].lowDepth);
        h.highDepth = std::max(h.highDepth, rows[size_t(y)].highDepth);
    }
    // Swapping avoids a copy, but leaves the older buffer in lab, which has to be refilled before
    // it is read.
    std::swap(m.lab, m.previousLab);
    return h;
}
