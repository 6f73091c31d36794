// Coarse-to-fine filling of the depth grid by a colour-guided joint-histogram vote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "filters/instruction_sets.h"
#include "filters/unknown_depth.h"
#include "filters/weight_tables.h"

class RowWorkers;
struct BorderExtension;
struct RefinementMemory;

struct RefinementSettings {
    int32_t depthLevels = 256;  // bins of the histogram: depths 0 .. levels - 1
    int32_t supportSize = 2;    // K: window radius in sample spacings
    int32_t relaxation = 9;     // R: a vote reaches R - 1 levels either side
    // Centres no vote reaches keep this depth and stay invalid.
    int32_t unknownDepth = noUnknownDepth;
    // The output is the same for each; the choices exist to compare them.
    InstructionSet instructions = bestInstructionSet();
    bool boundedPeaks = true;  // settle most peaks by proven bounds instead of the exact vote
    // One level instead of the coarse-to-fine ones: every pixel a centre,
    // voted for by the samples as placed, at the scale's spacing and window
    // (K * scale), in the unblurred colours.
    bool directVote = false;
    // Above 0: a refiner keeps each frame's output, and at the finest level
    // of the next frame it votes with this strength (temporal_vote.h).
    float temporal = 0.0f;
};

// The frames a refiner takes, for sizing its memory once.
struct RefinementShape {
    int32_t width = 0, height = 0, scale = 0;
    int32_t threads = 1;  // the RowWorkers' thread count
    // The depths of the valid positions when refinement begins.
    int64_t lowestDepth = INT32_MIN, highestDepth = INT32_MAX;
    // Valid positions only on the lattice of the scale, as placement leaves them.
    bool validOnLattice = false;
    // The caller passes the interleaved colour frame too (no copy is made).
    bool interleavedColour = false;
};

// One frame's colours and grids. bgr (with interleavedColour): W x H pixels
// of blue, green, red, rows bgrRowStep bytes apart, the same as the planes.
// With border (configured for the same sizes), ghost samples extend the
// frame (border_extension.h).
struct RefinementFrame {
    const uint8_t *red, *green, *blue;
    const uint8_t *bgr = nullptr;
    ptrdiff_t bgrRowStep = 0;
    int32_t *depthGrid;
    float *validGrid;
    BorderExtension *border = nullptr;
    // Rows and columns before margin lie outside the frame (padding that
    // moves the samples onto the lattice): no level leaves a valid position there.
    int32_t margin = 0;
    // When set (W x H each): the grids as the last level found them.
    int32_t *lastLevelDepth = nullptr;
    float *lastLevelValid = nullptr;
};

// Whether every level reads the grids only on its own lattice, so that
// before the first only the scale's lattice need hold anything (the first
// level reads the samples there; each later level reads the centres of the
// one before, which writes every centre), given frames without ghost
// samples, margin or confidence maps.
bool refinementReadsOnlyLattices(const RefinementSettings &settings, const RefinementShape &shape);

// The spacing of the last level: 2 or 3 coarse to fine, the scale with the
// direct vote; 0 when no level runs.
int32_t lastLevelSpacing(int32_t scale, bool directVote);

// Fills depthGrid and validGrid level by level from scale down to stride 1,
// with the weights of tables (a layout for settings' K and R), in memory
// obtained once. scale <= 1 leaves both grids unchanged.
class JointHistogramRefiner {
  public:
    // Throws std::bad_alloc when the memory cannot be had.
    JointHistogramRefiner(const RefinementSettings &settings, const WeightTables &tables, const RefinementShape &shape);
    ~JointHistogramRefiner();
    JointHistogramRefiner(const JointHistogramRefiner &) = delete;
    JointHistogramRefiner &operator=(const JointHistogramRefiner &) = delete;

    // workers must have the shape's thread count. Allocates nothing.
    // With settings.temporal, the previous frame's output takes part; a
    // refinement that fails leaves none.
    void refine(RowWorkers &workers, const RefinementFrame &frame);
    // The next frame is refined as if it were the first.
    void forgetHistory() { history_ = false; }

  private:
    RefinementSettings settings_;
    WeightTables tables_;
    std::unique_ptr<RefinementMemory> memory_;
    bool dirty_ = false;                        // a refinement was cut short: the scratch must be cleared
    bool history_ = false;                      // memory_ holds the previous frame's output
    int64_t historyLow_ = 1, historyHigh_ = 0;  // its voting depths
    int64_t firstLevelLowest_ = INT64_MIN;      // the last frame's lowest voting depth at its first level
};

// One frame with memory sized for it alone: any valid positions, planes only.
void refineByJointHistogram(const RefinementSettings &settings, const WeightTables &tables, RowWorkers &workers,
                            const uint8_t *redPlane, const uint8_t *greenPlane, const uint8_t *bluePlane,
                            int32_t *depthGrid, float *validGrid, int32_t scale, int32_t colorHeight,
                            int32_t colorWidth, BorderExtension *border = nullptr);

// Row or column of the spatial table, in spatialStep-ths of the spacing, for
// a pixel offset: truncation of offset / spacing * spatialStep + 0.5, so a
// negative offset does not map to the mirror of the positive one.
int32_t spatialTableOffset(int64_t offset, int32_t spacing, int32_t spatialStep);
