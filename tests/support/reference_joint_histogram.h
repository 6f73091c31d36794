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

int32_t referenceFindHistogramPeak(const float *histogram, int32_t binCount);
