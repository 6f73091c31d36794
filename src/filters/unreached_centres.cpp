/*
 * Finds the centres that have no voting sample in their window and marks them as unknown.
 * countVotingSamples first turns the grid into a table of running counts, from which
 * markUnreachedCentres gets any window's count with four reads, whatever the radius. The table
 * must be built before the level changes the grid; the marking then cannot influence the counts of
 * other centres.
 */
#include "filters/unreached_centres.h"

#include <algorithm>
#include <cstring>

#include "filters/row_workers.h"

// The extra row and column hold zeros, so windows touching the top or left edge need no special
// case. A 640 x 480 grid takes 641 * 481 = 308321 entries.
int64_t votingSampleTableSize(int32_t width, int32_t height)
{
    return (int64_t(width) + 1) * (int64_t(height) + 1);
}

void countVotingSamples(const int32_t *depthGrid, const float *validGrid, int32_t relaxation, int32_t depthLevels,
                        const VotingSampleCounts &counts)
{
    const int32_t width = counts.width, height = counts.height;
    // A sample of depth v votes for v - (R - 1) .. v + (R - 1), cut to the range.
    const int64_t lowest = 1 - int64_t(relaxation), highest = int64_t(depthLevels) - 2 + relaxation;
    const size_t side = size_t(width) + 1;
    int64_t *table = counts.table;
    std::memset(table, 0, side * sizeof(int64_t));
    for (int32_t y = 0; y < height; ++y) {
        int64_t rowSum = 0;
        const size_t row = size_t(y) * size_t(width);
        table[size_t(y + 1) * side] = 0;
        for (int32_t x = 0; x < width; ++x) {
            const int64_t v = depthGrid[row + x];
            // Adds 0 or 1. With R = 3 and 256 levels, depths -2 to 257 count: 257 still reaches
            // bin 255. A relaxation below 1 reaches no bin.
            rowSum += validGrid[row + x] == 1.0f && v >= lowest && v <= highest && relaxation >= 1;
            // The count over rows 0 to y and columns 0 to x: the entry above plus this row so far.
            // Each row needs the one before it, so rows go in order.
            table[size_t(y + 1) * side + x + 1] = table[size_t(y) * side + x + 1] + rowSum;
        }
    }
}

void markUnreachedCentres(const VotingSampleCounts &counts, int32_t stride, int64_t radius, int32_t unknownDepth,
                          int32_t *depthGrid, float *validGrid, RowWorkers &workers)
{
    const int64_t W = counts.width, H = counts.height;
    const size_t side = size_t(W) + 1;
    const int64_t *t = counts.table;
    // Workers receive indices of centre rows, not grid rows: 10 rows with stride 4 give 3, at rows
    // 0, 4 and 8.
    workers.forRows(0, (H - 1) / stride + 1, [&](int64_t first, int64_t end, int32_t) {
        for (int64_t cy = first * stride; cy < end * stride && cy < H; cy += stride) {
            // The window includes samples exactly radius away and is cut to the grid. bottom and
            // right are one past its end, matching the table's shifted indices.
            const size_t top = size_t(std::max<int64_t>(cy - radius, 0));
            const size_t bottom = size_t(std::min<int64_t>(cy + radius, H - 1) + 1);
            for (int64_t cx = 0; cx < W; cx += stride) {
                const size_t left = size_t(std::max<int64_t>(cx - radius, 0));
                const size_t right = size_t(std::min<int64_t>(cx + radius, W - 1) + 1);
                // The corner above and to the left is subtracted twice, so it is added back once.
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
