// The refinement written as plainly as its arithmetic reads: a dense window
// scan per centre, the whole histogram cleared and searched every time. The
// differential test holds the production code to it bit for bit.
#pragma once

#include <cstdint>

#include "filters/joint_histogram.h"

// The previous frame for the temporal vote (settings.temporal > 0): its
// output and its colours.
struct ReferenceHistory {
    const int32_t *depth;
    const uint8_t *red, *green, *blue;
};

// With history, the previous output at each pixel votes once more at the
// finest level, after the window: as a sample of the previous depth whose
// weight is float(range[d] * T), d the Lab distance of the two frames'
// colours there and T = float(temporal * the summed spatial weights of a
// full window of samples). A previous depth equal to the unknown depth does
// not vote, and this vote alone does not keep a centre known.
void referenceRefineByJointHistogram(const RefinementSettings &settings, const WeightTables &tables,
                                     const uint8_t *redPlane, const uint8_t *greenPlane, const uint8_t *bluePlane,
                                     int32_t *depthGrid, float *validGrid, int32_t scale, int32_t colorHeight,
                                     int32_t colorWidth, const ReferenceHistory *history = nullptr);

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
    const ReferenceHistory *history = nullptr;  // the temporal vote's previous frame, or none
};

void referenceRefine(const RefinementSettings &settings, const WeightTables &tables, const uint8_t *redPlane,
                     const uint8_t *greenPlane, const uint8_t *bluePlane, int32_t *depthGrid, float *validGrid,
                     int32_t scale, int32_t colorHeight, int32_t colorWidth, const ReferenceVoteMode &mode);

int32_t referenceFindHistogramPeak(const float *histogram, int32_t binCount);
