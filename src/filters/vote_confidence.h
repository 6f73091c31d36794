// How sure the last level's vote was of each pixel's depth: the winning
// bin's share of the weight that voted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "filters/joint_histogram.h"
#include "filters/weight_tables.h"

class RowWorkers;

// One frame of the padded grid the refiner filled. samples: the grids as
// the last level found them; peaks and peakValid: the grids it left. Pixels
// from row and column first on are the frame's.
struct ConfidenceFrame {
    const uint8_t *red, *green, *blue;
    const int32_t *sampleDepth;
    const float *sampleValid;
    const int32_t *peaks;
    const float *peakValid;
    int32_t first;
};

// Per pixel, with w = range weight x spatial weight (rounded to float, as the
// vote forms it) of every sample whose votes reach a bin in the last level
// (spacing, window K * spacing), scanned as the vote scans them:
// H = sum of w x kernel[|v - d|] over the samples that reach the pixel's depth
// d, T = sum of w x kernel[0], each sum in float, each term in double;
// confidence = H / T x maxValue, rounded, within 0 .. maxValue; 0 where T is 0
// or the pixel stayed unknown.
class VoteConfidence {
  public:
    // Throws std::bad_alloc when the memory cannot be had.
    VoteConfidence(const RefinementSettings &settings, const WeightTables &tables, int32_t width, int32_t height,
                   int32_t spacing);
    ~VoteConfidence();
    VoteConfidence(const VoteConfidence &) = delete;
    VoteConfidence &operator=(const VoteConfidence &) = delete;

    // out: (width - first) x (height - first) values, rows outRowStep bytes apart.
    template <typename Sample>
    void measure(RowWorkers &workers, const ConfidenceFrame &frame, Sample *out, ptrdiff_t outRowStep,
                 int32_t maxValue);

  private:
    struct Memory;
    RefinementSettings settings_;
    WeightTables tables_;
    int32_t width_, height_, spacing_;
    std::unique_ptr<Memory> memory_;
};
