// The depth samples on the colour grid, and the grid back to output values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filters/instruction_sets.h"
#include "filters/unknown_depth.h"

class RowWorkers;

// colorWidth / depthWidth to the nearest integer, halves up.
int32_t upsamplingFactorOf(int32_t colorWidth, int32_t depthWidth);

// A low-resolution depth frame: dw x dh samples, rows rowStep bytes apart.
template <typename Sample>
struct DepthFrame {
    const Sample *samples;
    ptrdiff_t rowStep;
    int32_t width, height;
};

// Clears the W x H depthGrid and validGrid, then puts depth sample (y, x)
// at grid row origin + scale * y, column origin + scale * x with validGrid
// 1.0 (0.0 for a sample of the unknown depth, when one is set).
// everything: as above. samplePositionsOnly: only the sample positions
// (rows and columns origin + k * scale within the grid) are written, with
// what the clear and the samples leave there; the rest stays as it is,
// for a refinement that reads nothing else (refinementReadsOnlyLattices).
enum class GridClearing { everything, samplePositionsOnly };

// With lattice (as sampleLattice lays it out), every sample position of
// the grid takes its depth from there instead (the valid entries still
// from the frame).
template <typename Sample>
void placeDepthSamples(const DepthFrame<Sample> &frame, int32_t scale, int32_t unknownDepth, int32_t colorWidth,
                       int32_t colorHeight, int32_t *depthGrid, float *validGrid, RowWorkers &workers,
                       int32_t origin = 0, const int32_t *lattice = nullptr,
                       GridClearing clearing = GridClearing::everything);

// The sample positions of a W x H grid, rows and columns origin + k *
// scale (scale >= 1, origin >= 0): rows x columns of them.
struct SampleLattice {
    int64_t rows = 0, columns = 0;
};
SampleLattice sampleLatticeOf(int32_t colorWidth, int32_t colorHeight, int32_t scale, int32_t origin);

// The depths placeDepthSamples leaves at the sample positions, row by row,
// columns apart by one: the frame's samples, 0 where it has none.
template <typename Sample>
void sampleLattice(const DepthFrame<Sample> &frame, int32_t scale, int32_t colorWidth, int32_t colorHeight,
                   int32_t *lattice, RowWorkers &workers, int32_t origin = 0);

// The low byte (or the low 16 bits) of every grid value, two's complement,
// no clamping, into W x H values with rows outRowStep bytes apart. The
// grid's rows are gridRowStep values apart (0: W).
template <typename Sample>
void writeDepthOutput(const int32_t *depthGrid, int32_t colorWidth, int32_t colorHeight, Sample *out,
                      ptrdiff_t outRowStep, RowWorkers &workers, int64_t gridRowStep = 0,
                      InstructionSet instructions = bestInstructionSet());
