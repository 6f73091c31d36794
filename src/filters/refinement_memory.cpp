/*
 * Computes the largest size each working buffer can need over all levels of one frame shape, then
 * allocates everything from those sizes. The sizing walks from the coarsest spacing to the finest,
 * widening the possible depth range after each level and keeping running maxima. Whether the
 * weight tables are plain decides if room for the sample list and the full histogram is reserved
 * on their account. The allocation step stores the capacities beside the buffers and builds one
 * scratch set per thread.
 */
#include "filters/refinement_memory.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <new>

#include "filters/colour_blur.h"

// NaN fails both comparisons and infinity the second, so one expression rejects them along with
// negative weights.
bool isPlainWeight(float w)
{
    return w >= 0.0f && w <= FLT_MAX;
}

// Once all weights are known to be non-negative, the product of the two maxima bounds every range
// and spatial product. It is formed in double so that it cannot overflow before the test: 1e30
// times 1e30 gives 1e60, which is above FLT_MAX and returns false.
bool plainWeightTables(const WeightTables &t)
{
    float largestRange = 0.0f, largestSpatial = 0.0f;
    for (int32_t d = 0; d < t.rangeSize; ++d) {
        if (!isPlainWeight(t.range[d]))
            return false;
        largestRange = std::max(largestRange, t.range[d]);
    }
    for (int64_t i = 0; i < int64_t(t.spatialSide) * t.spatialSide; ++i) {
        if (!isPlainWeight(t.spatial[i]))
            return false;
        largestSpatial = std::max(largestSpatial, t.spatial[i]);
    }
    for (int32_t k = 0; k < t.relaxationSize; ++k)
        if (!isPlainWeight(t.relaxation[k]))
            return false;
    return double(largestRange) * double(largestSpatial) <= double(FLT_MAX);
}

// Level by level, the depths the valid positions can hold: those of the
// shape at first, then also the peaks, which lie among the bins the votes
// reach (with plain tables) or anywhere in the depth range, and at 0 when
// nothing votes. Each level's histogram, depth slots, lattice and row lists
// are bounded by them.
RefinementCapacity sizeRefinement(const RefinementSettings &s, const WeightTables &tables, const RefinementShape &shape)
{
    RefinementCapacity c;
    c.unusualTables = !plainWeightTables(tables);
    const int64_t W = shape.width, H = shape.height, K = s.supportSize, R = s.relaxation, levels = s.depthLevels;
    int64_t lowest = shape.lowestDepth, highest = shape.highestDepth;
    // Bin minus depth runs from -(R - 1) to R - 1, so R = 3 needs 5 entries, plus voteOverrun
    // twice.
    c.kernel = std::max<int64_t>(2 * R - 1, 1) + 2 * voteOverrun;
    // Placed samples lie on the lattice of the scale, each level's centres on
    // that of its stride; a level's valid positions are on its own lattice
    // only when all of those are multiples of its spacing (as with powers of 2).
    int64_t validPositions = 0;
    // Scale 8 visits spacings 8, 4 and 2. Scale 1 visits none and leaves the defaults.
    for (int64_t spacing = shape.scale; spacing > 1; spacing /= 2) {
        bool onLattice = shape.validOnLattice;
        // Scale 10 visits 10, 5 and 2; at spacing 2 the centres of spacing 5 are off the lattice,
        // so this turns false.
        for (int64_t earlier = shape.scale; earlier > spacing; earlier /= 2)
            onLattice = onLattice && earlier % spacing == 0;
        // An upper bound: points shared by several levels are counted again, hence the cap at W *
        // H. A 9 x 9 frame at scale 4 adds 9 and then 25, giving 34.
        validPositions = std::min(W * H, validPositions + ((H - 1) / spacing + 1) * ((W - 1) / spacing + 1));
        // A depth reaches bins up to R - 1 away, so only depths within that distance of bins 0 to
        // levels - 1 can vote. With 64 levels, R = 3 and depths 10 to 20, the bins are 8 to 22, so
        // 15 bins and 11 depth slots.
        const int64_t voteLow = std::max(lowest, 1 - R), voteHigh = std::min(highest, levels - 2 + R);
        const int64_t binLow = std::max<int64_t>(0, voteLow - (R - 1));
        const int64_t binHigh = std::min(levels - 1, voteHigh + (R - 1));
        const int64_t span = voteHigh - voteLow + 1;
        c.histogramBins = std::max(c.histogramBins, binHigh - binLow + 1);
        c.depthSlots = std::max(c.depthSlots, std::min(span, maxDepthSlots));

        const int64_t side = 2 * K + 1, rows = (H - 1) / spacing + 1, columns = (W - 1) / spacing + 1;
        // One window of side * side weights for each of the spacing * spacing phases: K = 5 at
        // spacing 8 gives 64 * 121 = 7744.
        const int64_t weights = spacing * spacing * side * side;
        const bool latticeFits = weights <= maxLatticeWeights;
        if (latticeFits && span >= 1) {
            c.latticePoints = std::max(c.latticePoints, rows * (columns + 2 * latticeMargin(side)) + voteLanes);
            c.latticeWeights = std::max(c.latticeWeights, weights + voteLanes);
            c.depthsPerCentre = std::max(c.depthsPerCentre, side * side);
        }
        // The window is clipped to the frame. K * spacing is largest at the first level, so the
        // running maximum already covers the finer ones.
        c.rowReach = std::max(c.rowReach, std::min(K * spacing, H - 1));
        c.columnReach = std::max(c.columnReach, std::min(K * spacing, W - 1));
        // Any of these conditions can send a level to the sample list instead of the lattice. The
        // running count bounds that list only if the input's valid points are on the lattice;
        // otherwise any pixel may hold a sample.
        if (!latticeFits || c.unusualTables || span > maxDepthSlots || !onLattice) {
            const int64_t samples = shape.validOnLattice ? validPositions : W * H;
            c.samples = std::max(c.samples, samples);
            c.depthsPerCentre = std::max(c.depthsPerCentre, std::min(samples, (2 * c.rowReach + 1) * W));
        }
        // Must follow the sizing above, since this level's peaks become input only for the next.
        // Depths 10 to 20 with R = 3 widen to 0 to 22, then to 0 to 24.
        lowest = std::min<int64_t>(lowest, 0);
        highest = std::max<int64_t>({highest, 0, c.unusualTables ? levels - 1 : binHigh});
    }
    // The temporal vote is one more per centre.
    if (s.temporal > 0.0f)
        ++c.depthsPerCentre;
    return c;
}

namespace {

template <typename T>
AlignedBuffer<T> zeroedBuffer(size_t count)
{
    AlignedBuffer<T> b = alignedBuffer<T>(count);
    // Clears at least one element, matching the minimum that alignedBuffer obtains for a count of
    // 0.
    std::memset(static_cast<void *>(b.get()), 0, std::max<size_t>(count, 1) * sizeof(T));
    return b;
}

// Buffers made with alignedBuffer hold indeterminate values and must be written before they are
// read. A row reach of 40 gives 81 cursors and rows. fullHistogram stays null unless the tables
// are unusual.
CentreMemory centreMemory(const RefinementCapacity &c, int32_t depthLevels)
{
    CentreMemory m;
    m.histogram = zeroedBuffer<float>(size_t(c.histogramBins) + voteOverrun);
    m.approximate = zeroedBuffer<double>(size_t(c.histogramBins) + voteOverrun);
    m.depthWeight = zeroedBuffer<double>(size_t(c.depthSlots));
    m.cursor = alignedBuffer<int64_t>(size_t(2 * c.rowReach + 1));
    m.rows = alignedBuffer<int64_t>(size_t(2 * c.rowReach + 1));
    m.depths = alignedBuffer<const VotingSample *>(size_t(c.depthsPerCentre));
    m.depthSums = alignedBuffer<double>(size_t(c.depthsPerCentre));
    if (c.unusualTables)
        m.fullHistogram = zeroedBuffer<float>(size_t(std::max(depthLevels, 0)));
    return m;
}

// OpenCV reports a failed allocation with its own exception.
cv::Mat colourImage(int32_t height, int32_t width)
{
    try {
        return cv::Mat(height, width, CV_8UC3);
    } catch (const cv::Exception &) {
        throw std::bad_alloc();
    }
}

}  // namespace

// If a later allocation throws, the unique_ptr releases whatever was already obtained.
std::unique_ptr<RefinementMemory> obtainRefinementMemory(const RefinementSettings &s, const WeightTables &tables,
                                                         const RefinementShape &shape)
{
    auto m = std::make_unique<RefinementMemory>();
    m->shape = shape;
    m->capacity = sizeRefinement(s, tables, shape);
    const RefinementCapacity &c = m->capacity;
    const size_t W = size_t(shape.width), H = size_t(shape.height);
    // A row more: the blur of the centre rows of a stride-2 level lies in the rows between them, one down.
    m->lab = alignedBuffer<uint32_t>(W * (H + 1));
    m->rowStart = alignedBuffer<int64_t>(H + 1);
    m->rows = alignedBuffer<RowSummary>(H);
    if (s.unknownDepth != noUnknownDepth)
        m->reachTable = alignedBuffer<int64_t>((W + 1) * (H + 1));
    // A frame whose colour is already interleaved needs no copy, so source then stays empty.
    if (shape.scale >= 4 && !s.directVote) {
        if (!shape.interleavedColour)
            m->source = colourImage(shape.height, shape.width);
    }
    m->kernel = alignedBuffer<double>(size_t(c.kernel));
    m->kernelByDistance = alignedBuffer<double>(size_t(std::max(s.relaxation, 0)) + 1);
    m->kernelLine = alignedBuffer<double>(2 * size_t(kernelLineReach) + 1);
    m->spatialRow = alignedBuffer<int64_t>(size_t(2 * c.rowReach + 1));
    m->spatialColumn = alignedBuffer<int32_t>(size_t(2 * c.columnReach + 1));
    // Rounded up to 64 so that each lattice array starts at an offset bufferView accepts: 100
    // points take 400 bytes, rounded to 448, which puts the arrays at 0, 448 and 896. One size
    // serves all three because their elements are four bytes each.
    const size_t latticeBytes = (size_t(c.latticePoints) * sizeof(uint32_t) + 63) / 64 * 64;
    const bool blurs = shape.scale >= 4 && !s.directVote;
    m->blurAndLattice = alignedBuffer<uint8_t>(std::max(3 * latticeBytes, blurs ? W * H * 3 : 0));
    if (blurs) {
        // This Mat only borrows the storage and does not free it, so blurAndLattice must not be
        // reallocated while blurred is in use.
        m->blurred = cv::Mat(shape.height, shape.width, CV_8UC3, m->blurAndLattice.get());
        m->blurScratch = alignedBuffer<uint16_t>(size_t(std::max(shape.threads, 1)) * binomialBlurScratch(shape.width));
    }
    m->latticeLab = bufferView<uint32_t>(m->blurAndLattice, 0, size_t(c.latticePoints));
    m->latticeSlot = bufferView<int32_t>(m->blurAndLattice, latticeBytes, size_t(c.latticePoints));
    m->latticeRun = bufferView<int32_t>(m->blurAndLattice, 2 * latticeBytes, size_t(c.latticePoints));
    m->latticeWeights = alignedBuffer<float>(size_t(c.latticeWeights));
    m->slotSamples = alignedBuffer<VotingSample>(size_t(c.depthSlots));
    m->samples = alignedBuffer<VotingSample>(size_t(c.samples));
    if (s.temporal > 0.0f) {
        m->previousDepth = alignedBuffer<int32_t>(W * H);
        m->previousLab = alignedBuffer<uint32_t>(W * (H + 1));  // swapped with lab
    }
    // Each thread gets a full scratch set, so this part grows with the thread count.
    m->centres.reserve(size_t(shape.threads));
    for (int32_t t = 0; t < shape.threads; ++t)
        m->centres.push_back(centreMemory(c, s.depthLevels));
    return m;
}
