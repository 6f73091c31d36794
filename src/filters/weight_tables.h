// Range, spatial and relaxation weight tables, built once per run.
#pragma once

#include <cstdint>

// Where the tables are and how they are indexed; the storage is the
// caller's (weightTableLayout gives the sizes).
struct WeightTables {
    float *range = nullptr;       // rangeSize entries, by Lab L1 distance
    float *spatial = nullptr;     // spatialSide x spatialSide, by offset in tenths of the spacing
    float *relaxation = nullptr;  // relaxationSize (R) entries, by distance in depth levels
    int32_t rangeSize = 1000;
    int32_t spatialStep = 10;   // table entries per sample spacing
    int32_t spatialRadius = 0;  // 10 K
    int32_t spatialSide = 0;    // 20 K + 1
    int32_t relaxationSize = 0;
};

// The sizes and indexing for support size K and relaxation R, no storage.
// Derived in 64 bits and saturated: a K too large for the table is refused by
// the parameter checks, never wrapped into a small one.
WeightTables weightTableLayout(int32_t supportSize, int32_t relaxation);

// Fills the three tables of the layout. Needs sigmaI > 0, sigmaS > 0,
// supportSize >= 0 and relaxation >= 1. The sigmas are used as floats, as
// the classic tool read them.
void buildWeightTables(const WeightTables &tables, float sigmaI, float sigmaS);
