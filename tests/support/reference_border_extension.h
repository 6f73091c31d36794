// --border extend written plainly, on a padded copy of the grids: the band
// of ghost samples around the frame is part of one larger grid, every
// centre of a level (in the frame and in the band as far as later levels
// read it) takes the dense vote over the frame and the band, and the
// colour of a band position is the frame's, mirrored at its edge pixels.
// The border golden test holds the production code to it bit for bit.
#pragma once

#include <cstdint>

#include "filters/joint_histogram.h"

// As referenceRefineByJointHistogram, with the band. highestGhost: the
// largest depth a ghost may take (the levels' and the frames' highest).
void referenceRefineWithExtendedBorder(const RefinementSettings &settings, const WeightTables &tables,
                                       const uint8_t *redPlane, const uint8_t *greenPlane, const uint8_t *bluePlane,
                                       int32_t *depthGrid, float *validGrid, int32_t scale, int32_t colorHeight,
                                       int32_t colorWidth, int32_t highestGhost);
