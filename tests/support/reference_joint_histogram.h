// The refinement written as plainly as its arithmetic reads: a dense window
// scan per centre, the whole histogram cleared and searched every time. The
// differential test holds the production code to it bit for bit.
#pragma once

#include <cstdint>

#include "filters/joint_histogram.h"

void referenceRefineByJointHistogram(const RefinementSettings &settings, const WeightTables &tables,
                                     const uint8_t *redPlane, const uint8_t *greenPlane, const uint8_t *bluePlane,
                                     int32_t *depthGrid, float *validGrid, int32_t scale, int32_t colorHeight,
                                     int32_t colorWidth);

// The opt-in forms: the lattice of every level moved to origin (the centres
// of a level of stride s are the positions origin + k s, k any integer, in
// the frame), or the direct vote (one level of spacing scale and stride 1 in
// the unblurred colours); lastLevelDepth and lastLevelValid, when set,
// receive the grids as the last level found them.
struct ReferenceVoteMode {
    int32_t origin = 0;
    bool direct = false;
    int32_t *lastLevelDepth = nullptr;
    float *lastLevelValid = nullptr;
};

void referenceRefine(const RefinementSettings &settings, const WeightTables &tables, const uint8_t *redPlane,
                     const uint8_t *greenPlane, const uint8_t *bluePlane, int32_t *depthGrid, float *validGrid,
                     int32_t scale, int32_t colorHeight, int32_t colorWidth, const ReferenceVoteMode &mode);

int32_t referenceFindHistogramPeak(const float *histogram, int32_t binCount);
