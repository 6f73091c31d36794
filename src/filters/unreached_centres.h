// For the opt-in unknown depth: which centres of a level no vote reaches.
#pragma once

#include <cstdint>

class RowWorkers;

// The number of voting samples (valid, with at least one bin inside the
// depth range) in every rectangle of the grid as it stood when a level began,
// from a summed-area table of (height + 1) x (width + 1) entries.
struct VotingSampleCounts {
    int32_t width = 0, height = 0;
    int64_t *table = nullptr;
};

int64_t votingSampleTableSize(int32_t width, int32_t height);

// Fills counts.table (width and height set, room for votingSampleTableSize).
void countVotingSamples(const int32_t *depthGrid, const float *validGrid, int32_t relaxation, int32_t depthLevels,
                        const VotingSampleCounts &counts);

// Every centre of the level (rows and columns multiples of stride) with no
// voting sample within radius gets the unknown depth and stays invalid.
void markUnreachedCentres(const VotingSampleCounts &counts, int32_t stride, int64_t radius, int32_t unknownDepth,
                          int32_t *depthGrid, float *validGrid, RowWorkers &workers);
