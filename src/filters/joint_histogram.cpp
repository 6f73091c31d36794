#include "filters/joint_histogram.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <stdexcept>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "filters/border_extension.h"
#include "filters/colour_blur.h"
#include "filters/histogram_vote.h"
#include "filters/lab_conversion_fast.h"
#include "filters/lattice_rows.h"
#include "filters/refinement_memory.h"
#include "filters/row_workers.h"
#include "filters/temporal_vote.h"
#include "filters/unreached_centres.h"
#include "filters/valid_scan.h"

// The refinement gives the peaks of a dense window scan per centre, but
// visits only the window's valid positions: from the lattice of the level's
// spacing when every voting sample lies on it (as in every usual run), from
// per-row lists of the valid positions otherwise, both built once per level.
// Most peaks are settled by proven bounds on the histogram's bins, the rest
// by the exact vote (histogram_vote_row.h says why both give the same bits).
// The centres of a level are independent: each reads the grids as they stood
// when the level began, copied into those lattice or lists, and the level's
// Lab values, and writes only its own grid entries. So the centre rows run
// in parallel and the result does not depend on the number of threads.

int32_t lastLevelSpacing(int32_t scale, bool directVote)
{
    if (scale <= 1)
        return 0;
    if (directVote)
        return scale;
    int32_t spacing = scale;
    while (spacing / 2 > 1)
        spacing /= 2;
    return spacing;
}

int32_t spatialTableOffset(int64_t offset, int32_t spacing, int32_t spatialStep)
{
    return int32_t((double(offset) / double(spacing)) * double(spatialStep) + 0.5);
}

namespace {

// The level's colours: the planes themselves, or an interleaved image.
struct ColourSource {
    const uint8_t *blue, *green, *red;
    ptrdiff_t pixelStep, rowStep;
};

// The Lab of pixels 0, step, 2 step, ... of row y into out[0], out[step],
// ..., several at a time.
void labOfColumns(PackedLabRow labRow, const ColourSource &colours, int32_t y, int32_t W, int32_t step, uint32_t *out)
{
    const ptrdiff_t at = y * colours.rowStep;
    labRow(colours.blue + at, colours.green + at, colours.red + at, ptrdiff_t(step) * colours.pixelStep,
           (W - 1) / step + 1, out, step);
}

// Whether x >= 0 is a multiple of m > 0, without a division for a power of 2.
struct MultipleOf {
    int32_t m, mask;  // mask: m - 1 for a power of 2, else -1
    explicit MultipleOf(int32_t m) : m(m), mask((m & (m - 1)) == 0 ? m - 1 : -1) {}
    bool operator()(int32_t x) const { return mask >= 0 ? (x & mask) == 0 : x % m == 0; }
};

// The bins a sample of depth v votes for: v - (R - 1) .. v + (R - 1) within
// 0 .. depthLevels - 1, in 64 bits so that no depth or R can overflow.
struct BinRange {
    int64_t first, last;
    bool empty() const { return first > last; }
};

BinRange binsOf(int32_t depth, int32_t relaxation, int32_t depthLevels)
{
    const int64_t reach = int64_t(relaxation) - 1;
    return {std::max<int64_t>(0, int64_t(depth) - reach),
            std::min<int64_t>(int64_t(depthLevels) - 1, int64_t(depth) + reach)};
}

// The depths whose votes reach a bin, and a summary's bin reach from its
// lowest and highest voting depths. With r = R - 1, binsOf(d) is
// max(0, d - r) .. min(L - 1, d + r), not empty exactly when L >= 1, r >= 0
// and -r <= d <= L - 1 + r. Both ends rise with d, so the lowest first bin
// is that of the lowest depth and the highest last bin that of the highest;
// first - d = max(-d, -r) and last - d = min(L - 1 - d, r) fall as d rises,
// so their lowest and highest are those of the highest and the lowest
// depth. These are the values a sample by sample minimum and maximum give.
struct VotingDepths {
    int64_t lowest, highest;
    int32_t relaxation, depthLevels;
    VotingDepths(int32_t R, int32_t L)
        : lowest(1 - int64_t(R)), highest(int64_t(L) + R - 2), relaxation(R), depthLevels(L)
    {
        if (L < 1 || R < 1)
            lowest = 1, highest = 0;
    }
    void complete(int32_t lowDepth, int32_t highDepth, RowSummary &summary) const
    {
        const BinRange low = binsOf(lowDepth, relaxation, depthLevels);
        const BinRange high = binsOf(highDepth, relaxation, depthLevels);
        summary.lowDepth = lowDepth;
        summary.highDepth = highDepth;
        summary.lowBin = low.first;
        summary.highBin = high.last;
        summary.lowKernel = high.first - highDepth;
        summary.highKernel = low.last - lowDepth;
    }
};

// The memory was sized for every level; a level that needs more is a fault.
void require(bool fits, const char *what)
{
    if (!fits)
        throw std::length_error(std::string("the refinement's memory is too small for ") + what);
}

// OpenCV's blur runs on OpenCV's threads (as many as cv::setNumThreads says).
// A loop nested in one of OpenCV's own runs on the thread that calls it, so
// with one thread the blur is nested in a loop of one row, on this thread.
// The destination is the memory's; OpenCV still obtains its kernels and row
// buffers (a few kilobytes per band of rows) on every call.
void blurColours(const cv::Mat &source, cv::Mat &blurred, int side, bool callingThreadOnly)
{
    auto blur = [&](const cv::Range &) {
        cv::GaussianBlur(source, blurred, cv::Size(side, side), 0, 0, cv::BORDER_REPLICATE);
    };
    if (callingThreadOnly)
        cv::parallel_for_(cv::Range(0, 1), blur);
    else
        blur(cv::Range(0, 1));
}

// Lattice rows that the summary fills as it reads the grids, with slots
// counted from lowestDepth until the level's lowest depth is known.
struct LatticeRows {
    int32_t columns, margin;
    int64_t stride;
    int64_t lowestDepth;
};

// One refinement pass over the levels of a frame.
struct Refinement {
    const RefinementSettings &settings;
    const WeightTables &tables;
    RowWorkers &workers;
    RefinementMemory &memory;
    PackedLabRow labRow;
    const RefinementFrame &frame;
    int32_t H, W;
    // The previous frame's output, for the finest level's vote; or none.
    const TemporalHistory *history = nullptr;
    // The lowest voting depth the next level is likely to find (that of the
    // level before, or of the previous frame's first level), from which
    // the summary counts the lattice's slots: when it is right they need
    // not be moved. Only the speed depends on it.
    int64_t lowestGuess = INT64_MIN;
    int64_t firstLevelLowest = INT64_MIN;  // found by the first level
    bool firstLevel = true;

    void refineLevel(const ColourSource &colours, int32_t spacing, int32_t stride);
    LevelGeometry levelGeometry(int32_t spacing, int32_t stride) const;
    RowSummary summariseSamples(const ColourSource &colours, int32_t spacing, int32_t stride, const LatticeRows *early);
    LevelLattice latticeShape(const LevelGeometry &geometry, int32_t spacing) const;
    const LatticeRows *latticeRowsWithSummary(const ColourSource &colours, const LevelGeometry &geometry,
                                              int32_t spacing, int32_t stride, LatticeRows *rows) const;
    LevelVotes prepareKernel(const RowSummary &all, bool *plain);
    LevelWeights prepareSpatialOffsets(const LevelGeometry &geometry, int32_t spacing, bool kernelPlain);
    LevelLattice buildLattice(const LevelGeometry &geometry, const RowSummary &all, const LevelBins &bins,
                              int32_t spacing, const LatticeRows *early);
    const float *latticeWeightsByPhase(const LevelGeometry &geometry, int32_t spacing, int64_t side,
                                       double *smallestWeight);
    LevelSamples buildRowLists(const RowSummary &all, const LevelBins &bins, int32_t spacing);
    void estimateCentreRows(const LevelView &level);
};

LevelGeometry Refinement::levelGeometry(int32_t spacing, int32_t stride) const
{
    LevelGeometry g;
    g.width = W;
    g.height = H;
    g.stride = stride;
    g.radius = int64_t(settings.supportSize) * spacing;
    g.rowReach = int32_t(std::min<int64_t>(g.radius, H - 1));
    g.columnReach = int32_t(std::min<int64_t>(g.radius, W - 1));
    return g;
}

// Placement leaves the valid positions on the lattice of the scale (when
// the shape says so), and each level makes valid only its centres, on the
// lattice of its stride, which is the next level's spacing; a centre that no
// vote reaches is made invalid again. So at a level whose spacing divides
// the scale and every earlier spacing, every valid position lies on the
// level's lattice, and the positions off it need not be looked at.
bool validOnLatticeOf(const RefinementShape &shape, int32_t spacing)
{
    bool onLattice = shape.validOnLattice && spacing > 0;
    for (int32_t earlier = shape.scale; onLattice && earlier > spacing; earlier /= 2)
        onLattice = earlier % spacing == 0;
    return onLattice;
}

// Lab where the level reads it (at the centres and the valid positions), per
// row the number and bin reach of the voting samples, and their totals; the
// row lists' starts follow from the counts. A valid position whose votes all
// fall outside the depth range adds nothing to any histogram and is left out.
// With early, the lattice rows are filled on the way, and their voting
// points are the rows' voting samples (a sample's bins are empty exactly
// when its depth lies outside the voting depths).
RowSummary Refinement::summariseSamples(const ColourSource &colours, int32_t spacing, int32_t stride,
                                        const LatticeRows *early)
{
    const int32_t R = settings.relaxation, depthLevels = settings.depthLevels;
    const int32_t *depthGrid = frame.depthGrid;
    const float *validGrid = frame.validGrid;
    uint32_t *lab = memory.lab.get();
    uint32_t *latticeLab = memory.latticeLab.get();
    int32_t *latticeSlot = memory.latticeSlot.get();
    int32_t *latticeRun = memory.latticeRun.get();
    RowSummary *rows = memory.rows.get();
    const MultipleOf onStride(stride), onSpacing(spacing);
    const bool latticeOnly = validOnLatticeOf(memory.shape, spacing);
    const VotingDepths voting(R, depthLevels);
    const LatticeColumns wide = latticeColumnsFor(settings.instructions);
    workers.forRows(0, H, [&](int64_t firstRow, int64_t endRow, int32_t) {
        for (int32_t y = int32_t(firstRow); y < endRow; ++y) {
            const bool centreRow = onStride(y), latticeRow = onSpacing(y);
            const size_t rowIndex = size_t(y) * size_t(W);
            const uint8_t *blue = colours.blue + y * colours.rowStep;
            const uint8_t *green = colours.green + y * colours.rowStep;
            const uint8_t *red = colours.red + y * colours.rowStep;
            // The centres of a row of centres are converted several pixels at
            // a time; elsewhere only the valid positions.
            if (centreRow)
                labOfColumns(labRow, colours, y, W, stride, lab + rowIndex);
            RowSummary summary;
            int32_t lowDepth = INT32_MAX, highDepth = INT32_MIN;
            auto visit = [&](int32_t x) __attribute__((always_inline))
            {
                const size_t p = rowIndex + size_t(x);
                if (!centreRow || !onStride(x)) {
                    const ptrdiff_t at = x * colours.pixelStep;
                    lab[p] = packedLabOf(blue[at], green[at], red[at]);
                }
                const int32_t depth = depthGrid[p];
                if (depth < voting.lowest || depth > voting.highest)
                    return;
                ++summary.count;
                summary.offLattice += !latticeRow || !onSpacing(x);
                lowDepth = std::min(lowDepth, depth);
                highDepth = std::max(highDepth, depth);
            };
            if (!latticeOnly) {
                forEachValid(validGrid + rowIndex, W, visit);
            } else if (latticeRow && early) {
                const size_t at = size_t(y / spacing) * size_t(early->stride);
                const LatticeRowSource from{validGrid + rowIndex, depthGrid + rowIndex, lab + rowIndex, spacing,
                                            early->lowestDepth,   voting.lowest,        voting.highest};
                const LatticeRowVotes votes = fillLatticeRow(from, early->columns, early->margin, latticeLab + at,
                                                             latticeSlot + at, latticeRun + at, wide);
                summary.count = votes.count;
                lowDepth = int32_t(early->lowestDepth + votes.lowSlot);
                highDepth = int32_t(early->lowestDepth + votes.highSlot);
            } else if (latticeRow) {
                for (int32_t x = 0; x < W; x += spacing)
                    if (validGrid[rowIndex + size_t(x)] == 1.0f)
                        visit(x);
            }
            if (summary.count > 0)
                voting.complete(lowDepth, highDepth, summary);
            rows[size_t(y)] = summary;
        }
    });

    RowSummary all;
    int64_t *rowStart = memory.rowStart.get();
    rowStart[0] = 0;
    for (int32_t y = 0; y < H; ++y) {
        const RowSummary &r = rows[size_t(y)];
        rowStart[y + 1] = rowStart[y] + r.count;
        all.lowBin = std::min(all.lowBin, r.lowBin);
        all.highBin = std::max(all.highBin, r.highBin);
        all.lowKernel = std::min(all.lowKernel, r.lowKernel);
        all.highKernel = std::max(all.highKernel, r.highKernel);
        all.lowDepth = std::min(all.lowDepth, r.lowDepth);
        all.highDepth = std::max(all.highDepth, r.highDepth);
        all.offLattice += r.offLattice;
    }
    all.count = rowStart[H];
    if (all.count == 0)
        all.lowBin = all.highBin = all.lowKernel = all.highKernel = all.lowDepth = all.highDepth = 0;
    return all;
}

// Kernel entry k stands for a bin k + lowKernel levels from the sample's
// depth, padded with zeros for the vote's overrun; and what the bounds need
// of the kernel. *plain: every entry finite and >= 0.
LevelVotes Refinement::prepareKernel(const RowSummary &all, bool *plain)
{
    const float *relaxation = tables.relaxation;
    const int32_t R = settings.relaxation;
    const size_t kernelSize = size_t(all.highKernel - all.lowKernel + 1) + 2 * voteOverrun;
    require(kernelSize <= memory.kernel.count, "the kernel");
    double *kernel = memory.kernel.get();
    *plain = true;
    for (size_t k = 0; k < kernelSize; ++k) {
        const int64_t i = int64_t(k) - voteOverrun + all.lowKernel;
        const int64_t distance = i < 0 ? -i : i;
        kernel[k] = distance <= int64_t(R) - 1 ? double(relaxation[distance]) : 0.0;
        *plain = *plain && isPlainWeight(float(kernel[k]));
    }
    LevelVotes v;
    v.kernel = kernel + voteOverrun;
    v.relaxation = R;
    // For a vote that nothing cuts off, the largest share of any other bin.
    const int64_t fullBins = 2 * int64_t(R) - 1;
    v.fullBinCount = R >= 1 && fullBins <= settings.depthLevels ? int32_t(fullBins) : -1;
    v.kernelCentre = R >= 1 ? double(relaxation[0]) : 0.0;
    v.kernelGap = v.kernelCentre > 0.0 ? 0.0 : HUGE_VAL;
    if (v.fullBinCount > 0 && v.kernelCentre > 0.0) {
        for (int32_t i = 1; i < R; ++i)
            v.kernelGap = std::max(v.kernelGap, double(relaxation[i]) / v.kernelCentre);
        v.kernelGap = std::nextafter(v.kernelGap, HUGE_VAL);
    }
    v.monotoneKernel = true;
    for (int32_t i = 1; i < R && v.monotoneKernel; ++i)
        v.monotoneKernel = relaxation[i] <= relaxation[i - 1];
    double *byDistance = memory.kernelByDistance.get();
    for (int32_t i = 0; i < R; ++i)
        byDistance[i] = double(relaxation[i]);
    byDistance[std::max(R, 0)] = 0.0;
    v.kernelByDistance = byDistance;
    double *line = memory.kernelLine.get() + kernelLineReach;
    for (int32_t i = -kernelLineReach; i <= kernelLineReach; ++i) {
        const int32_t distance = i < 0 ? -i : i;
        line[i] = distance < R ? double(relaxation[distance]) : 0.0;
    }
    v.kernelLine = line;
    return v;
}

// Spatial table entries by window offset (offsets beyond the frame never
// occur), and whether the fast paths may run: they need every weight a vote
// can see finite and >= 0, and no product of a range and a spatial weight
// above FLT_MAX. The weight tables always are so; tests may plant others,
// which take the plain path.
LevelWeights Refinement::prepareSpatialOffsets(const LevelGeometry &g, int32_t spacing, bool kernelPlain)
{
    const WeightTables &t = tables;
    require(g.rowReach <= memory.capacity.rowReach && g.columnReach <= memory.capacity.columnReach,
            "the spatial offsets");
    int64_t *spatialRow = memory.spatialRow.get();
    int32_t *spatialColumn = memory.spatialColumn.get();
    for (int64_t o = -g.rowReach; o <= g.rowReach; ++o)
        spatialRow[size_t(o + g.rowReach)] = (int64_t(t.spatialRadius) + spatialTableOffset(o, spacing, t.spatialStep))
                                               * t.spatialSide
                                           + t.spatialRadius;
    for (int64_t o = -g.columnReach; o <= g.columnReach; ++o)
        spatialColumn[size_t(o + g.columnReach)] = spatialTableOffset(o, spacing, t.spatialStep);

    bool plain = kernelPlain;
    float largestRange = 0.0f, largestSpatial = 0.0f;
    for (int32_t d = 0; d < t.rangeSize && plain; ++d) {
        plain = isPlainWeight(t.range[d]);
        largestRange = std::max(largestRange, t.range[d]);
    }
    for (int64_t i = 0; i <= 2 * int64_t(g.rowReach) && plain; ++i) {
        for (int64_t j = 0; j <= 2 * int64_t(g.columnReach) && plain; ++j) {
            const float spatial = t.spatial[spatialRow[size_t(i)] + spatialColumn[size_t(j)]];
            plain = isPlainWeight(spatial);
            largestSpatial = std::max(largestSpatial, spatial);
        }
    }
    LevelWeights w;
    w.range = t.range;
    w.rangeSize = t.rangeSize;
    w.spatial = t.spatial;
    w.spatialRow = spatialRow;
    w.spatialColumn = spatialColumn;
    w.plain = plain && double(largestRange) * double(largestSpatial) <= double(FLT_MAX);
    w.largestWeight = double(float(double(largestRange) * double(largestSpatial)));
    return w;
}

// Per window phase (where the window starts between lattice points), the
// spatial weights of the window's lattice points; 0 beyond the radius.
// *smallestWeight: the least weight a vote can have, the least range weight
// times the least of these spatial weights within the radius, as a float
// (both roundings keep the order).
const float *Refinement::latticeWeightsByPhase(const LevelGeometry &g, int32_t spacing, int64_t side,
                                               double *smallestWeight)
{
    const size_t perPhase = size_t(side * side);
    const size_t weightCount = size_t(spacing) * spacing * perPhase + voteLanes;
    require(weightCount <= memory.latticeWeights.count, "the lattice weights");
    float *latticeWeights = memory.latticeWeights.get();
    std::fill(latticeWeights, latticeWeights + weightCount, 0.0f);
    const WeightTables &t = tables;
    const int64_t sr = t.spatialRadius, radius = g.radius;
    float smallestSpatial = FLT_MAX;
    for (int64_t rowPhase = 0; rowPhase < spacing; ++rowPhase) {
        for (int64_t columnPhase = 0; columnPhase < spacing; ++columnPhase) {
            float *table = latticeWeights + size_t(rowPhase * spacing + columnPhase) * perPhase;
            for (int64_t di = 0; di < side; ++di) {
                const int64_t dy = rowPhase - radius + di * spacing;
                for (int64_t dj = 0; dj < side; ++dj) {
                    const int64_t dx = columnPhase - radius + dj * spacing;
                    if (dy > radius || dx > radius)
                        continue;
                    const int64_t tableRow = sr + spatialTableOffset(dy, spacing, t.spatialStep);
                    const int64_t tableColumn = sr + spatialTableOffset(dx, spacing, t.spatialStep);
                    table[di * side + dj] = t.spatial[tableRow * t.spatialSide + tableColumn];
                    smallestSpatial = std::min(smallestSpatial, table[di * side + dj]);
                }
            }
        }
    }
    const float smallestRange = t.rangeSize > 0 ? *std::min_element(t.range, t.range + t.rangeSize) : 0.0f;
    *smallestWeight = smallestSpatial == FLT_MAX ? 0.0 : double(float(double(smallestRange) * double(smallestSpatial)));
    return latticeWeights;
}

LevelLattice Refinement::latticeShape(const LevelGeometry &g, int32_t spacing) const
{
    const int64_t side = 2 * (g.radius / spacing) + 1;
    LevelLattice l;
    l.enabled = true;
    l.spacing = spacing;
    l.side = int32_t(side);
    l.rows = (H - 1) / spacing + 1;
    l.columns = (W - 1) / spacing + 1;
    l.margin = int32_t(latticeMargin(side));
    l.stride = int64_t(l.columns) + 2 * l.margin;
    return l;
}

// The lattice rows are filled with the summary when the lattice is all but
// sure to be taken and the summary's reads of the grids and Lab find them in
// the cache: at a level whose valid positions lie on its lattice, whose
// lattice points are centres (their Lab converted with the row), with
// usual weight tables, and whose colours do not lie in the lattice's
// storage (which a full blur shares). Slots are counted from the lowest
// voting depth; their span must fit an int32_t. Null otherwise.
const LatticeRows *Refinement::latticeRowsWithSummary(const ColourSource &colours, const LevelGeometry &g,
                                                      int32_t spacing, int32_t stride, LatticeRows *rows) const
{
    const std::less<const uint8_t *> before;
    const uint8_t *shared = memory.blurAndLattice.get();
    const bool coloursApart = before(colours.blue, shared)
                           || !before(colours.blue, shared + memory.blurAndLattice.count);
    const VotingDepths voting(settings.relaxation, settings.depthLevels);
    const LevelLattice l = latticeShape(g, spacing);
    const int64_t side = l.side;
    const size_t points = size_t(l.rows) * size_t(l.stride) + voteLanes;
    if (!coloursApart || spacing % stride != 0 || memory.capacity.unusualTables
        || !validOnLatticeOf(memory.shape, spacing) || int64_t(spacing) * spacing * side * side > maxLatticeWeights
        || points > memory.latticeLab.count || voting.highest - voting.lowest >= INT32_MAX)
        return nullptr;
    const bool guessed = lowestGuess > voting.lowest && lowestGuess <= voting.highest;
    *rows = LatticeRows{l.columns, l.margin, l.stride, guessed ? lowestGuess : voting.lowest};
    return rows;
}

// Per lattice point its Lab and depth slot (margins of points without
// samples left and right of each row, so that groups of centres near the
// frame's sides need no cut), a sample of each depth slot, and per window
// phase the spatial weights of the window's lattice points. Rows that the
// summary filled (early) have their slots counted from the lowest depth.
LevelLattice Refinement::buildLattice(const LevelGeometry &g, const RowSummary &all, const LevelBins &bins,
                                      int32_t spacing, const LatticeRows *early)
{
    const int32_t R = settings.relaxation, depthLevels = settings.depthLevels;
    LevelLattice l = latticeShape(g, spacing);
    const int64_t side = l.side;

    // The lattice takes the storage of the level's blur, which
    // summariseSamples has read.
    const size_t points = size_t(l.rows) * size_t(l.stride) + voteLanes;
    require(points <= memory.latticeLab.count, "the lattice");
    uint32_t *latticeLab = memory.latticeLab.get();
    int32_t *latticeSlot = memory.latticeSlot.get();
    int32_t *latticeRun = memory.latticeRun.get();
    std::fill(latticeRun + points - voteLanes, latticeRun + points, 0);
    std::fill(latticeLab + points - voteLanes, latticeLab + points, 0u);
    std::fill(latticeSlot + points - voteLanes, latticeSlot + points, -1);
    const int32_t *depthGrid = frame.depthGrid;
    const float *validGrid = frame.validGrid;
    const uint32_t *lab = memory.lab.get();
    const VotingDepths voting(R, depthLevels);
    const LatticeColumns wide = latticeColumnsFor(settings.instructions);
    // Slots counted from above the lowest depth (a guess too high) went
    // below 0: the rows are filled again.
    if (early && all.lowDepth < early->lowestDepth)
        early = nullptr;
    if (early && all.lowDepth > early->lowestDepth) {
        // Every voting depth is at least all.lowDepth, so a slot s >= 0 stays >= 0.
        const int32_t by = int32_t(all.lowDepth - early->lowestDepth);
        workers.forRows(0, l.rows, [&](int64_t firstRow, int64_t endRow, int32_t) {
            int32_t *slot = latticeSlot + size_t(firstRow) * size_t(l.stride);
            const size_t count = size_t(endRow - firstRow) * size_t(l.stride);
            for (size_t k = 0; k < count; ++k)
                slot[k] = slot[k] < 0 ? -1 : slot[k] - by;
        });
    } else if (!early) {
        workers.forRows(0, l.rows, [&](int64_t firstRow, int64_t endRow, int32_t) {
            for (int64_t i = firstRow; i < endRow; ++i) {
                const size_t at = size_t(i) * size_t(l.stride), p = size_t(i) * spacing * size_t(W);
                const LatticeRowSource from{validGrid + p, depthGrid + p, lab + p,       spacing,
                                            all.lowDepth,  voting.lowest, voting.highest};
                fillLatticeRow(from, l.columns, l.margin, latticeLab + at, latticeSlot + at, latticeRun + at, wide);
            }
        });
    }

    require(size_t(bins.depthSlots) <= memory.slotSamples.count, "the depth slots");
    VotingSample *slotSamples = memory.slotSamples.get();
    for (int32_t slot = 0; slot < bins.depthSlots; ++slot) {
        const int64_t depth = all.lowDepth + slot;
        const BinRange range = binsOf(int32_t(depth), R, depthLevels);
        slotSamples[slot] = VotingSample{0,
                                         0,
                                         int32_t(range.first - all.lowBin),
                                         int32_t(range.last - range.first + 1),
                                         int32_t(range.first - depth - all.lowKernel),
                                         slot};
    }

    l.weights = latticeWeightsByPhase(g, spacing, side, &l.smallestWeight);
    l.lab = latticeLab;
    l.slot = latticeSlot;
    l.run = latticeRun;
    l.slotSamples = slotSamples;
    return l;
}

// The voting samples of each row, columns ascending, from the rows' starts.
LevelSamples Refinement::buildRowLists(const RowSummary &all, const LevelBins &bins, int32_t spacing)
{
    const int32_t R = settings.relaxation, depthLevels = settings.depthLevels;
    require(size_t(all.count) <= memory.samples.count, "the row lists");
    VotingSample *samples = memory.samples.get();
    const int64_t *rowStart = memory.rowStart.get();
    const RowSummary *rows = memory.rows.get();
    const int32_t *depthGrid = frame.depthGrid;
    const float *validGrid = frame.validGrid;
    const uint32_t *lab = memory.lab.get();
    // A level whose valid positions lie on its lattice looks nowhere else
    // (the grids may hold anything there: refinementReadsOnlyLattices).
    const int32_t step = validOnLatticeOf(memory.shape, spacing) ? spacing : 1;
    workers.forRows(0, H, [&](int64_t firstRow, int64_t endRow, int32_t) {
        for (int32_t y = int32_t(firstRow); y < endRow; ++y) {
            if (rows[size_t(y)].count == 0)
                continue;
            VotingSample *out = samples + rowStart[y];
            const size_t rowIndex = size_t(y) * size_t(W);
            for (int32_t x = 0; x < W; x += step) {
                const size_t p = rowIndex + size_t(x);
                if (validGrid[p] != 1.0f)
                    continue;
                const BinRange range = binsOf(depthGrid[p], R, depthLevels);
                if (range.empty())
                    continue;
                *out++ = VotingSample{x,
                                      lab[p],
                                      int32_t(range.first - all.lowBin),
                                      int32_t(range.last - range.first + 1),
                                      int32_t(range.first - depthGrid[p] - all.lowKernel),
                                      int32_t(bins.depthSlots > 0 ? depthGrid[p] - all.lowDepth : 0)};
            }
        }
    });
    LevelSamples s;
    s.rowStart = rowStart;
    s.list = samples;
    s.lab = lab;
    return s;
}

// The rows of centres, in parallel, each thread with its own scratch.
void Refinement::estimateCentreRows(const LevelView &level)
{
    const RefinementCapacity &c = memory.capacity;
    require(level.bins.count <= c.histogramBins && level.bins.depthSlots <= c.depthSlots
                && level.geometry.rowReach <= c.rowReach,
            "the centres' scratch");
    require(workers.threadCount() <= int32_t(memory.centres.size()), "the threads");
    const CentreRowEstimator estimateRow = centreRowEstimator(settings.instructions);
    const int32_t stride = level.geometry.stride;
    workers.forRows(0, (H - 1) / stride + 1, [&](int64_t firstRow, int64_t endRow, int32_t thread) {
        CentreMemory &m = memory.centres[size_t(thread)];
        CentreScratch scratch{m.histogram.get(),    m.approximate.get(), m.depthWeight.get(), m.cursor.get(),
                              m.rows.get(),         m.depths.get(),      m.depthSums.get(),   int64_t(m.depths.count),
                              m.fullHistogram.get()};
        for (int64_t i = firstRow; i < endRow; ++i)
            estimateRow(level, int32_t(i * stride), scratch);
    });
}

void Refinement::refineLevel(const ColourSource &colours, int32_t spacing, int32_t stride)
{
    LevelView level;
    level.geometry = levelGeometry(spacing, stride);
    level.out = LevelOutput{frame.depthGrid, frame.validGrid};
    // With an unknown depth, the centres that no vote reaches are marked
    // after the level, from the grids as they stand now.
    const bool markUnreached = settings.unknownDepth != noUnknownDepth;
    const VotingSampleCounts reach{W, H, memory.reachTable.get()};
    if (markUnreached)
        countVotingSamples(frame.depthGrid, frame.validGrid, settings.relaxation, settings.depthLevels, reach);

    LatticeRows earlyRows;
    const LatticeRows *early = latticeRowsWithSummary(colours, level.geometry, spacing, stride, &earlyRows);
    RowSummary all = summariseSamples(colours, spacing, stride, early);
    if (all.count > 0) {
        lowestGuess = all.lowDepth;
        if (firstLevel)
            firstLevelLowest = all.lowDepth;
    }
    firstLevel = false;
    const bool temporal = history && stride == 1;
    if (temporal)
        widenForHistory(all, history->lowDepth, history->highDepth, settings.relaxation, settings.depthLevels);
    bool kernelPlain = false;
    level.votes = prepareKernel(all, &kernelPlain);
    level.weights = prepareSpatialOffsets(level.geometry, spacing, kernelPlain);
    if (temporal) {
        const float weight = temporalVoteWeight(tables, settings.supportSize, settings.temporal);
        level.history = LevelHistory{memory.previousDepth.get(), memory.previousLab.get(), weight,
                                     settings.unknownDepth, all.lowKernel};
        level.weights.plain = level.weights.plain && temporalWeightsPlain(tables, weight);
    }
    // Bins lowBin .. highBin are the only ones any centre of the level can touch.
    level.bins.base = int32_t(all.lowBin);
    level.bins.count = int32_t(all.highBin - all.lowBin + 1);
    level.bins.depthLevels = settings.depthLevels;
    level.bins.lowestDepth = all.lowDepth;
    level.bins.depthSlots = all.highDepth - all.lowDepth < maxDepthSlots ? int32_t(all.highDepth - all.lowDepth + 1)
                                                                         : 0;
    level.bins.boundedPeaks = settings.boundedPeaks;
    level.samples.rowStart = memory.rowStart.get();
    level.samples.lab = memory.lab.get();
    // A level whose voting samples all lie on its lattice (every level of
    // the usual runs, as long as no sample's votes fall out of range) walks
    // the lattice.
    const int64_t side = 2 * (level.geometry.radius / spacing) + 1;
    if (level.weights.plain && level.bins.depthSlots > 0 && all.offLattice == 0
        && int64_t(spacing) * spacing * side * side <= maxLatticeWeights)
        level.lattice = buildLattice(level.geometry, all, level.bins, spacing, early);
    else
        level.samples = buildRowLists(all, level.bins, spacing);
    if (level.lattice.enabled)
        level.lattice.settlesByVotes = settledVoteCounts(level);
    estimateCentreRows(level);
    if (markUnreached)
        markUnreachedCentres(reach, stride, level.geometry.radius, settings.unknownDepth, frame.depthGrid,
                             frame.validGrid, workers);
}

// The padding before the margin holds no samples: its centres' peaks are
// taken back before the next level reads the grids.
void clearMargin(Refinement &r)
{
    const int32_t margin = r.frame.margin;
    if (margin <= 0)
        return;
    float *valid = r.frame.validGrid;
    r.workers.forRows(0, r.H, [&](int64_t firstRow, int64_t endRow, int32_t) {
        for (int64_t y = firstRow; y < endRow; ++y) {
            float *row = valid + size_t(y) * size_t(r.W);
            std::fill(row, row + (y < margin ? r.W : std::min(margin, r.W)), 0.0f);
        }
    });
}

// The samples that the last level reads, for a confidence map.
void keepLastLevelInputs(Refinement &r)
{
    const RefinementFrame &f = r.frame;
    if (!f.lastLevelDepth || !f.lastLevelValid)
        return;
    r.workers.forRows(0, r.H, [&](int64_t firstRow, int64_t endRow, int32_t) {
        const size_t from = size_t(firstRow) * size_t(r.W), count = size_t(endRow - firstRow) * size_t(r.W);
        std::memcpy(f.lastLevelDepth + from, f.depthGrid + from, count * sizeof(int32_t));
        std::memcpy(f.lastLevelValid + from, f.validGrid + from, count * sizeof(float));
    });
}

// The colours of each level: the planes for the finest, the blur of the
// interleaved frame (always the unblurred one: blurs do not accumulate) for
// the coarser ones.
void refineLevels(Refinement &r, int32_t scale)
{
    const RefinementFrame &f = r.frame;
    RefinementMemory &m = r.memory;
    if (r.settings.directVote) {
        keepLastLevelInputs(r);
        r.refineLevel(ColourSource{f.blue, f.green, f.red, 1, r.W}, scale, 1);
        clearMargin(r);
        return;
    }
    cv::Mat source = m.source;
    if (scale >= 4 && m.shape.interleavedColour) {
        source = cv::Mat(r.H, r.W, CV_8UC3, const_cast<uint8_t *>(f.bgr), size_t(f.bgrRowStep));
    } else if (scale >= 4) {
        r.workers.forRows(0, r.H, [&](int64_t firstRow, int64_t endRow, int32_t) {
            for (int32_t y = int32_t(firstRow); y < endRow; ++y) {
                uint8_t *row = source.ptr<uint8_t>(y);
                const size_t i = size_t(y) * size_t(r.W);
                for (int32_t x = 0; x < r.W; ++x) {
                    row[3 * x + 0] = f.blue[i + x];
                    row[3 * x + 1] = f.green[i + x];
                    row[3 * x + 2] = f.red[i + x];
                }
            }
        });
    }
    size_t level = 0;
    for (int32_t spacing = scale; spacing > 1; spacing /= 2, ++level) {
        const int32_t stride = spacing / 2;
        ColourSource colours{f.blue, f.green, f.red, 1, r.W};
        if (stride >= 2) {
            if (stride == 2) {
                // Without ghost samples, a level whose valid positions lie on its
                // lattice, of a spacing that is a multiple of the stride, reads
                // its colours on the rows of centres alone (summariseSamples).
                // Those rows go to the rows of the Lab between them (row y
                // to row y + 1), which the level does not write, so that the
                // lattice's storage stays apart from the colours.
                const bool centreRowsOnly = !f.border && spacing % stride == 0 && validOnLatticeOf(m.shape, spacing);
                require(size_t(r.workers.threadCount()) * binomialBlurScratch(r.W) <= m.blurScratch.count,
                        "the blur's rows");
                uint8_t *out = m.blurred.data;
                ptrdiff_t outStep = ptrdiff_t(m.blurred.step);
                if (centreRowsOnly) {
                    require(m.lab.count >= size_t(r.W) * (size_t(r.H) + 1), "the blur's rows");
                    out = reinterpret_cast<uint8_t *>(m.lab.get() + r.W);
                    outStep = ptrdiff_t(r.W) * ptrdiff_t(sizeof(uint32_t));
                }
                blurBinomialFive(r.workers, source.data, ptrdiff_t(source.step), out, outStep, r.W, r.H,
                                 m.blurScratch.get(), r.settings.instructions, centreRowsOnly ? stride : 1);
                colours = ColourSource{out, out + 1, out + 2, 3, outStep};
            } else {
                blurColours(source, m.blurred, 2 * stride + 1, r.workers.threadCount() == 1);
                colours = ColourSource{m.blurred.data, m.blurred.data + 1, m.blurred.data + 2, 3,
                                       ptrdiff_t(m.blurred.step)};
            }
        }
        if (f.border)
            estimateBorderCentres(
                *f.border, level, r.settings, r.tables, r.workers,
                BorderColours{colours.blue, colours.green, colours.red, colours.pixelStep, colours.rowStep},
                f.depthGrid, f.validGrid, spacing);
        if (stride == 1)
            keepLastLevelInputs(r);
        r.refineLevel(colours, spacing, stride);
        if (f.border)
            writeBorderCentres(*f.border, level, f.depthGrid);
        clearMargin(r);
    }
}

// After a refinement that did not finish, the centres' scratch may hold
// partial sums; it must be zero when a level begins.
void clearCentreScratch(RefinementMemory &m)
{
    for (CentreMemory &c : m.centres) {
        std::fill(c.histogram.get(), c.histogram.get() + c.histogram.count, 0.0f);
        std::fill(c.approximate.get(), c.approximate.get() + c.approximate.count, 0.0);
        std::fill(c.depthWeight.get(), c.depthWeight.get() + c.depthWeight.count, 0.0);
        if (c.fullHistogram.get())
            std::fill(c.fullHistogram.get(), c.fullHistogram.get() + c.fullHistogram.count, 0.0f);
    }
}

}  // namespace

bool refinementReadsOnlyLattices(const RefinementSettings &settings, const RefinementShape &shape)
{
    if (!shape.validOnLattice || settings.unknownDepth != noUnknownDepth)
        return false;
    if (settings.directVote || shape.scale <= 1)
        return true;
    for (int32_t spacing = shape.scale; spacing > 1; spacing /= 2)
        if (!validOnLatticeOf(shape, spacing))
            return false;
    return true;
}

JointHistogramRefiner::JointHistogramRefiner(const RefinementSettings &settings, const WeightTables &tables,
                                             const RefinementShape &shape)
    : settings_(settings), tables_(tables), memory_(obtainRefinementMemory(settings, tables, shape))
{
}

JointHistogramRefiner::~JointHistogramRefiner() = default;

void JointHistogramRefiner::refine(RowWorkers &workers, const RefinementFrame &frame)
{
    RefinementMemory &m = *memory_;
    const RefinementShape &shape = m.shape;
    if (shape.width <= 0 || shape.height <= 0 || shape.scale <= 1)
        return;
    if (dirty_)
        clearCentreScratch(m);
    dirty_ = true;
    Refinement r{settings_, tables_,      workers,    m, packedLabRowFor(settings_.instructions),
                 frame,     shape.height, shape.width};
    // A refinement cut short leaves no history.
    TemporalHistory history{historyLow_, historyHigh_};
    if (history_)
        r.history = &history;
    history_ = false;
    r.lowestGuess = firstLevelLowest_;
    refineLevels(r, shape.scale);
    firstLevelLowest_ = r.firstLevelLowest;
    if (settings_.temporal > 0.0f) {
        history = recordHistory(m, frame.depthGrid, settings_.unknownDepth, workers);
        historyLow_ = history.lowDepth;
        historyHigh_ = history.highDepth;
        history_ = true;
    }
    dirty_ = false;
}

void refineByJointHistogram(const RefinementSettings &settings, const WeightTables &tables, RowWorkers &workers,
                            const uint8_t *redPlane, const uint8_t *greenPlane, const uint8_t *bluePlane,
                            int32_t *depthGrid, float *validGrid, int32_t scale, int32_t colorHeight,
                            int32_t colorWidth, BorderExtension *border)
{
    if (colorWidth <= 0 || colorHeight <= 0 || scale <= 1)
        return;
    RefinementShape shape;
    shape.width = colorWidth;
    shape.height = colorHeight;
    shape.scale = scale;
    shape.threads = workers.threadCount();
    JointHistogramRefiner refiner(settings, tables, shape);
    refiner.refine(workers, RefinementFrame{redPlane, greenPlane, bluePlane, nullptr, 0, depthGrid, validGrid, border});
}
