// The working memory of the joint-histogram refinement, sized once for every
// level of frames of one shape and obtained before the first frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "filters/histogram_vote.h"
#include "filters/joint_histogram.h"
#include "filters/large_memory.h"

template <typename T>
struct FreeDeleter {
    bool owned = true;  // false: a view of storage that another buffer owns
    void operator()(T *p) const
    {
        if (owned)
            std::free(p);
    }
};

// Storage on a cache line boundary; count entries, uninitialised.
template <typename T>
struct AlignedBuffer {
    std::unique_ptr<T[], FreeDeleter<T>> data;
    size_t count = 0;
    T *get() const { return data.get(); }
    T &operator[](size_t i) const { return data[i]; }
};

// Throws std::bad_alloc when the memory cannot be had.
template <typename T>
AlignedBuffer<T> alignedBuffer(size_t count)
{
    void *p = obtainLargeMemory(std::max<size_t>(count, 1) * sizeof(T));
    if (!p)
        throw std::bad_alloc();
    return AlignedBuffer<T>{std::unique_ptr<T[], FreeDeleter<T>>(static_cast<T *>(p)), count};
}

// count entries within storage, from byte `offset` (a multiple of 64); the
// storage must outlive the view.
template <typename T>
AlignedBuffer<T> bufferView(const AlignedBuffer<uint8_t> &storage, size_t offset, size_t count)
{
    return AlignedBuffer<T>{
        std::unique_ptr<T[], FreeDeleter<T>>(reinterpret_cast<T *>(storage.get() + offset), FreeDeleter<T>{false}),
        count};
}

// What one row contributes to the level's sample lists.
struct RowSummary {
    int64_t count = 0;
    int64_t lowBin = INT64_MAX, highBin = INT64_MIN;        // depth levels voted for
    int64_t lowKernel = INT64_MAX, highKernel = INT64_MIN;  // bin minus depth
    int64_t lowDepth = INT64_MAX, highDepth = INT64_MIN;
    int64_t offLattice = 0;  // voting samples off the lattice of the level's spacing
};

// One thread's centre scratch (histogram_vote.h), zeroed where it must be.
struct CentreMemory {
    AlignedBuffer<float> histogram, fullHistogram;
    AlignedBuffer<double> approximate, depthWeight, depthSums;
    AlignedBuffer<int64_t> cursor, rows;
    AlignedBuffer<const VotingSample *> depths;
};

// The largest size each buffer reaches over the levels (see sizeRefinement).
struct RefinementCapacity {
    int64_t histogramBins = 1, depthSlots = 0, depthsPerCentre = 1;
    int64_t samples = 0, latticePoints = 0, latticeWeights = 0;
    int64_t kernel = 1, rowReach = 0, columnReach = 0;
    bool unusualTables = false;  // some weight is not finite and >= 0: the full histogram may be needed
};

struct RefinementMemory {
    RefinementShape shape;
    RefinementCapacity capacity;
    AlignedBuffer<uint32_t> lab;        // W x (H + 1)
    AlignedBuffer<int64_t> rowStart;    // H + 1
    AlignedBuffer<RowSummary> rows;     // H
    AlignedBuffer<int64_t> reachTable;  // with an unknown depth
    cv::Mat source;                     // the interleaved frame, for scale 4 and up
    // A level reads its blur only until its samples are summarised, and
    // builds its lattice after that, so the two share this storage.
    AlignedBuffer<uint8_t> blurAndLattice;
    cv::Mat blurred;                      // the level's blur, for scale 4 and up
    AlignedBuffer<uint16_t> blurScratch;  // per thread, for the 5 x 5 blur (colour_blur.h)
    AlignedBuffer<double> kernel, kernelByDistance, kernelLine;
    AlignedBuffer<int64_t> spatialRow;
    AlignedBuffer<int32_t> spatialColumn;
    AlignedBuffer<uint32_t> latticeLab;
    AlignedBuffer<int32_t> latticeSlot, latticeRun;
    AlignedBuffer<float> latticeWeights;
    AlignedBuffer<VotingSample> slotSamples, samples;
    std::vector<CentreMemory> centres;  // one per thread
    // With the temporal vote: the previous output and its colours' Lab.
    AlignedBuffer<int32_t> previousDepth;
    AlignedBuffer<uint32_t> previousLab;
};

// The capacities every level of frames of this shape needs at most, and the
// memory itself. Throws std::bad_alloc when it cannot be had.
RefinementCapacity sizeRefinement(const RefinementSettings &settings, const WeightTables &tables,
                                  const RefinementShape &shape);
std::unique_ptr<RefinementMemory> obtainRefinementMemory(const RefinementSettings &settings, const WeightTables &tables,
                                                         const RefinementShape &shape);

// Every weight of the tables finite and >= 0, and no product of a range and
// a spatial weight above FLT_MAX: then every level takes the fast paths.
bool plainWeightTables(const WeightTables &tables);

bool isPlainWeight(float w);

// A level may walk the lattice only when its window's weights per phase fit this.
constexpr int64_t maxLatticeWeights = 1 << 22;
// Per-centre weights by depth need one slot per depth level in the span; at most this many.
constexpr int64_t maxDepthSlots = 1 << 16;
