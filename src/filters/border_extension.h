// Opt-in border extension: near an edge of the frame a centre's window is cut
// off, and on a sloped surface its vote is pulled toward the interior. A band
// of ghost samples beyond the edges balances the window again. At the first
// level the band holds the samples inside reflected through the edge sample
// of their row or column (through the corner sample beyond a corner): depth
// 2 v_edge - v_inside, clamped to the depth levels and to the largest depth
// the frames hold (255 for 8-bit depth), unless the two differ by
// more than a small step (a depth edge). Every level then estimates the
// band's own centres as far as later levels reach into it, as if the frame
// went on, the colour being the frame's mirrored at its edge pixels.
//
// Before a level writes its peaks, the centres inside the frame whose window
// holds a ghost, and the band's centres, are estimated by the plain vote in
// the order of a dense scan, from the grids and the band as the level found
// them; after the level, those peaks replace the level's own. Every other
// centre keeps the classic peak. Only the band is stored, never a padded frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "filters/joint_histogram.h"
#include "filters/weight_tables.h"

class RowWorkers;

// The level's colours, as the refinement holds them.
struct BorderColours {
    const uint8_t *blue, *green, *red;
    ptrdiff_t pixelStep, rowStep;
};

struct BandPoint {
    int32_t y, x;  // outside the frame, within the band
};

// Working memory sized once for a frame size, scale and support size.
struct BorderExtension {
    int32_t height = 0, width = 0;
    int32_t band = 0;  // how far the band reaches beyond each edge, in pixels
    int32_t depthLevels = 0;
    int32_t highestDepth = 0;        // of a ghost: the levels' and the frame's highest; set per frame
    std::vector<int32_t> bandDepth;  // by bandIndex
    std::vector<float> bandValid;    // 1.0 where the band holds a sample
    struct Level {
        std::vector<int64_t> frameCentres;   // grid indices of centres whose window leaves the frame
        std::vector<BandPoint> bandCentres;  // the band's centres that later levels read
    };
    std::vector<Level> levels;        // coarse to fine
    std::vector<int32_t> framePeaks;  // per frame centre of the current level; -1: no ghost voted
    std::vector<int32_t> bandPeaks;   // per band centre; -1: no vote reached it
    std::vector<float> histograms;    // depth levels per thread
    // The Lab of the level's colours at the frame's pixels within edgeReach
    // of an edge, which the estimates read: whole rows near the top and the
    // bottom, edgeReach pixels at each end of the others, row y from
    // edgeRowStart[y]. Converted once per level.
    int32_t edgeReach = 0;
    std::vector<int64_t> edgeRowStart;
    std::vector<uint32_t> edgeLab;
};

// Throws std::bad_alloc.
BorderExtension configureBorderExtension(int32_t height, int32_t width, int32_t scale, int32_t supportSize,
                                         int32_t depthLevels, int32_t threads);

// Level `level` (0 the coarsest, of spacing `spacing`): the new peaks of its
// centres near the edges and in the band, from the grids as they stand.
void estimateBorderCentres(BorderExtension &border, size_t level, const RefinementSettings &settings,
                           const WeightTables &tables, RowWorkers &workers, const BorderColours &colours,
                           const int32_t *depthGrid, const float *validGrid, int32_t spacing);

// Writes them over the level's peaks, and into the band.
void writeBorderCentres(BorderExtension &border, size_t level, int32_t *depthGrid);
