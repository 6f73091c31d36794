#include "filters/joint_histogram.h"

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "filters/border_extension.h"
#include "filters/histogram_vote.h"
#include "filters/lab_conversion_fast.h"
#include "filters/row_workers.h"
#include "filters/unreached_centres.h"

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
// ...: gathered into planes of their own when step > 1, so that labRow still
// converts several at a time.
void labOfColumns(PackedLabRow labRow, const ColourSource &colours, int32_t y, int32_t W, int32_t step,
                  uint32_t *out)
{
    const uint8_t *blue = colours.blue + y * colours.rowStep;
    const uint8_t *green = colours.green + y * colours.rowStep;
    const uint8_t *red = colours.red + y * colours.rowStep;
    if (step == 1) {
        labRow(blue, green, red, colours.pixelStep, W, out);
        return;
    }
    constexpr int32_t chunk = 256;
    uint8_t b[chunk], g[chunk], r[chunk];
    uint32_t packed[chunk];
    const int32_t columns = (W - 1) / step + 1;
    for (int32_t k0 = 0; k0 < columns; k0 += chunk) {
        const int32_t n = std::min(chunk, columns - k0);
        for (int32_t k = 0; k < n; ++k) {
            const ptrdiff_t at = ptrdiff_t(k0 + k) * step * colours.pixelStep;
            b[k] = blue[at];
            g[k] = green[at];
            r[k] = red[at];
        }
        labRow(b, g, r, 1, n, packed);
        for (int32_t k = 0; k < n; ++k)
            out[size_t(k0 + k) * size_t(step)] = packed[k];
    }
}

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

constexpr int64_t maxDepthSlots = 1 << 16;
constexpr int64_t maxLatticeWeights = 1 << 22;

bool isPlainWeight(float w)
{
    return w >= 0.0f && w <= FLT_MAX;
}

// What one row contributes to the level's sample lists.
struct RowSummary {
    int64_t count = 0;
    int64_t lowBin = INT64_MAX, highBin = INT64_MIN;        // depth levels voted for
    int64_t lowKernel = INT64_MAX, highKernel = INT64_MIN;  // bin minus depth
    int64_t lowDepth = INT64_MAX, highDepth = INT64_MIN;
    int64_t offLattice = 0;  // voting samples off the lattice of the level's spacing
};

template <typename T>
struct FreeDeleter {
    void operator()(T *p) const { std::free(p); }
};
template <typename T>
using Buffer = std::unique_ptr<T[], FreeDeleter<T>>;

// Uninitialised storage, or zeros, on a cache line boundary.
template <typename T>
Buffer<T> allocate(size_t count, bool zero = false)
{
    const size_t bytes = (std::max<size_t>(count, 1) * sizeof(T) + 63) / 64 * 64;
    void *p = std::aligned_alloc(64, bytes);
    if (!p)
        throw std::bad_alloc();
    if (zero)
        std::memset(p, 0, bytes);
    return Buffer<T>(static_cast<T *>(p));
}

// OpenCV's blur runs on OpenCV's threads (as many as cv::setNumThreads says).
// A loop nested in one of OpenCV's own runs on the thread that calls it, so
// with one thread the blur is nested in a loop of one row, on this thread.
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

struct Refinement {
    const RefinementSettings &settings;
    const WeightTables &tables;
    RowWorkers &workers;
    PackedLabRow labRow;
    int32_t *depthGrid;
    float *validGrid;
    int32_t H, W;
    Buffer<uint32_t> lab;  // packed Lab of the current level, where needed
    Buffer<int64_t> rowStart;
    std::vector<RowSummary> rows;

    void refineLevel(const ColourSource &colours, int32_t spacing, int32_t stride, int64_t radius);
};

void Refinement::refineLevel(const ColourSource &colours, int32_t spacing, int32_t stride, int64_t radius)
{
    const WeightTables &t = tables;
    const int32_t R = settings.relaxation, depthLevels = settings.depthLevels;
    // With an unknown depth, the centres that no vote reaches are marked
    // after the level, from the grids as they stand now.
    const bool markUnreached = settings.unknownDepth != noUnknownDepth;
    std::vector<int64_t> reachTable;
    VotingSampleCounts reach{W, H, nullptr};
    if (markUnreached) {
        reachTable.resize(size_t(votingSampleTableSize(W, H)));
        reach.table = reachTable.data();
        countVotingSamples(depthGrid, validGrid, R, depthLevels, reach);
    }

    // Lab where the level reads it (at the centres and the valid positions),
    // and per row the number and bin reach of the voting samples. A valid
    // position whose votes all fall outside the depth range adds nothing to
    // any histogram and is left out.
    workers.forRows(0, H, [&](int64_t firstRow, int64_t endRow, int32_t) {
        for (int32_t y = int32_t(firstRow); y < endRow; ++y) {
            const bool centreRow = y % stride == 0;
            const size_t rowIndex = size_t(y) * size_t(W);
            const uint8_t *blue = colours.blue + y * colours.rowStep;
            const uint8_t *green = colours.green + y * colours.rowStep;
            const uint8_t *red = colours.red + y * colours.rowStep;
            // The centres of a row of centres are converted several pixels at
            // a time; elsewhere only the valid positions.
            if (centreRow)
                labOfColumns(labRow, colours, y, W, stride, lab.get() + rowIndex);
            RowSummary summary;
            for (int32_t x = 0; x < W; ++x) {
                const size_t p = rowIndex + size_t(x);
                if (validGrid[p] != 1.0f)
                    continue;
                if (!centreRow || x % stride != 0) {
                    const ptrdiff_t at = x * colours.pixelStep;
                    lab[p] = packedLabOf(blue[at], green[at], red[at]);
                }
                const BinRange bins = binsOf(depthGrid[p], R, depthLevels);
                if (bins.empty())
                    continue;
                ++summary.count;
                summary.offLattice += y % spacing != 0 || x % spacing != 0;
                summary.lowDepth = std::min<int64_t>(summary.lowDepth, depthGrid[p]);
                summary.highDepth = std::max<int64_t>(summary.highDepth, depthGrid[p]);
                summary.lowBin = std::min(summary.lowBin, bins.first);
                summary.highBin = std::max(summary.highBin, bins.last);
                summary.lowKernel = std::min(summary.lowKernel, bins.first - depthGrid[p]);
                summary.highKernel = std::max(summary.highKernel, bins.last - depthGrid[p]);
            }
            rows[size_t(y)] = summary;
        }
    });

    RowSummary all;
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
    const int64_t sampleCount = rowStart[H];
    if (sampleCount == 0)
        all.lowBin = all.highBin = all.lowKernel = all.highKernel = all.lowDepth = all.highDepth = 0;
    // Per-centre weights by depth need one slot per depth level in the span.
    const int32_t depthSlots = all.highDepth - all.lowDepth < maxDepthSlots
                             ? int32_t(all.highDepth - all.lowDepth + 1) : 0;
    // Bins lowBin .. highBin are the only ones any centre of the level can
    // touch; kernel entry k stands for a bin k + lowKernel levels from the
    // sample's depth, padded with zeros for the vote's overrun.
    const int32_t histogramBins = int32_t(all.highBin - all.lowBin + 1);
    const size_t kernelSize = size_t(all.highKernel - all.lowKernel + 1) + 2 * voteOverrun;
    Buffer<double> kernelBuffer = allocate<double>(kernelSize);
    bool plainTables = true;
    for (size_t k = 0; k < kernelSize; ++k) {
        const int64_t i = int64_t(k) - voteOverrun + all.lowKernel;
        const int64_t distance = i < 0 ? -i : i;
        kernelBuffer[k] = distance <= int64_t(R) - 1 ? double(t.relaxation[distance]) : 0.0;
        plainTables = plainTables && isPlainWeight(float(kernelBuffer[k]));
    }
    const double *kernel = kernelBuffer.get() + voteOverrun;
    // For a vote that nothing cuts off, the largest share of any other bin.
    const int64_t fullBins = 2 * int64_t(R) - 1;
    const int32_t fullBinCount = R >= 1 && fullBins <= depthLevels ? int32_t(fullBins) : -1;
    const double kernelCentre = R >= 1 ? double(t.relaxation[0]) : 0.0;
    double kernelGap = kernelCentre > 0.0 ? 0.0 : HUGE_VAL;
    if (fullBinCount > 0 && kernelCentre > 0.0) {
        for (int32_t i = 1; i < R; ++i)
            kernelGap = std::max(kernelGap, double(t.relaxation[i]) / kernelCentre);
        kernelGap = std::nextafter(kernelGap, HUGE_VAL);
    }

    // Spatial table entries by window offset; offsets beyond the frame never occur.
    const int32_t rowReach = int32_t(std::min<int64_t>(radius, H - 1));
    const int32_t columnReach = int32_t(std::min<int64_t>(radius, W - 1));
    Buffer<int64_t> spatialRow = allocate<int64_t>(size_t(2 * rowReach + 1));
    Buffer<int32_t> spatialColumn = allocate<int32_t>(size_t(2 * columnReach + 1));
    for (int64_t o = -rowReach; o <= rowReach; ++o)
        spatialRow[size_t(o + rowReach)] =
            (int64_t(t.spatialRadius) + spatialTableOffset(o, spacing, t.spatialStep)) * t.spatialSide
            + t.spatialRadius;
    for (int64_t o = -columnReach; o <= columnReach; ++o)
        spatialColumn[size_t(o + columnReach)] = spatialTableOffset(o, spacing, t.spatialStep);

    // The fast paths need every weight a vote can see finite and >= 0, and
    // no product of a range and a spatial weight above FLT_MAX. The weight
    // tables always are so; tests may plant others, which take the plain path.
    float largestRange = 0.0f, largestSpatial = 0.0f;
    for (int32_t d = 0; d < t.rangeSize && plainTables; ++d) {
        plainTables = isPlainWeight(t.range[d]);
        largestRange = std::max(largestRange, t.range[d]);
    }
    for (int64_t i = 0; i <= 2 * int64_t(rowReach) && plainTables; ++i) {
        for (int64_t j = 0; j <= 2 * int64_t(columnReach) && plainTables; ++j) {
            const float spatial = t.spatial[spatialRow[size_t(i)] + spatialColumn[size_t(j)]];
            plainTables = isPlainWeight(spatial);
            largestSpatial = std::max(largestSpatial, spatial);
        }
    }
    plainTables = plainTables && double(largestRange) * double(largestSpatial) <= double(FLT_MAX);

    // A level whose voting samples all lie on its lattice (every level of
    // the usual runs, as long as no sample's votes fall out of range) walks
    // the lattice: per lattice point its Lab and depth slot, per window phase
    // the spatial weights of the window's lattice points.
    const int64_t side = 2 * (radius / spacing) + 1;
    const bool lattice = plainTables && depthSlots > 0 && all.offLattice == 0
                      && int64_t(spacing) * spacing * side * side <= maxLatticeWeights;
    const int32_t latticeRows = (H - 1) / spacing + 1, latticeColumns = (W - 1) / spacing + 1;
    Buffer<uint32_t> latticeLab;
    Buffer<int32_t> latticeSlot;
    Buffer<int32_t> latticeRun;
    Buffer<float> latticeWeights;
    Buffer<VotingSample> slotSamples;
    Buffer<VotingSample> samples;
    // Lattice rows carry margins of points without samples, so that groups of
    // centres near the frame's sides need no cut.
    const int32_t latticeMargin = int32_t(side) + 4;
    const int64_t latticeStride = int64_t(latticeColumns) + 2 * latticeMargin;
    if (lattice) {
        const size_t points = size_t(latticeRows) * size_t(latticeStride) + voteLanes;
        latticeLab = allocate<uint32_t>(points);
        latticeSlot = allocate<int32_t>(points);
        latticeRun = allocate<int32_t>(points, true);
        std::fill(latticeLab.get() + points - voteLanes, latticeLab.get() + points, 0u);
        std::fill(latticeSlot.get() + points - voteLanes, latticeSlot.get() + points, -1);
        workers.forRows(0, latticeRows, [&](int64_t firstRow, int64_t endRow, int32_t) {
            for (int32_t i = int32_t(firstRow); i < endRow; ++i) {
                uint32_t *labRow = latticeLab.get() + size_t(i) * size_t(latticeStride);
                int32_t *slotRow = latticeSlot.get() + size_t(i) * size_t(latticeStride);
                std::fill(labRow, labRow + latticeStride, 0u);
                std::fill(slotRow, slotRow + latticeStride, -1);
                for (int32_t j = 0; j < latticeColumns; ++j) {
                    const size_t p = size_t(i) * spacing * size_t(W) + size_t(j) * spacing;
                    if (validGrid[p] != 1.0f || binsOf(depthGrid[p], R, depthLevels).empty())
                        continue;
                    labRow[latticeMargin + j] = lab[p];
                    slotRow[latticeMargin + j] = int32_t(depthGrid[p] - all.lowDepth);
                }
                int32_t *runRow = latticeRun.get() + size_t(i) * size_t(latticeStride);
                for (int64_t j = latticeStride - 1; j >= 0; --j)
                    runRow[j] = slotRow[j] < 0 ? 0
                              : j + 1 < latticeStride && slotRow[j + 1] == slotRow[j] ? runRow[j + 1] + 1 : 1;
            }
        });
        slotSamples = allocate<VotingSample>(size_t(depthSlots));
        for (int32_t slot = 0; slot < depthSlots; ++slot) {
            const int64_t depth = all.lowDepth + slot;
            const BinRange bins = binsOf(int32_t(depth), R, depthLevels);
            slotSamples[slot] = VotingSample{0, 0, int32_t(bins.first - all.lowBin),
                                             int32_t(bins.last - bins.first + 1),
                                             int32_t(bins.first - depth - all.lowKernel), slot};
        }
        const size_t perPhase = size_t(side * side);
        latticeWeights = allocate<float>(size_t(spacing) * spacing * perPhase + voteLanes, true);
        for (int64_t rowPhase = 0; rowPhase < spacing; ++rowPhase) {
            for (int64_t columnPhase = 0; columnPhase < spacing; ++columnPhase) {
                float *table = latticeWeights.get() + size_t(rowPhase * spacing + columnPhase) * perPhase;
                const int64_t sr = t.spatialRadius;
                for (int64_t di = 0; di < side; ++di) {
                    const int64_t dy = rowPhase - radius + di * spacing;
                    for (int64_t dj = 0; dj < side; ++dj) {
                        const int64_t dx = columnPhase - radius + dj * spacing;
                        if (dy > radius || dx > radius)
                            continue;
                        const int64_t tableRow = sr + spatialTableOffset(dy, spacing, t.spatialStep);
                        const int64_t tableColumn = sr + spatialTableOffset(dx, spacing, t.spatialStep);
                        table[di * side + dj] = t.spatial[tableRow * t.spatialSide + tableColumn];
                    }
                }
            }
        }
    } else {
        samples = allocate<VotingSample>(size_t(sampleCount));
        workers.forRows(0, H, [&](int64_t firstRow, int64_t endRow, int32_t) {
            for (int32_t y = int32_t(firstRow); y < endRow; ++y) {
                if (rows[size_t(y)].count == 0)
                    continue;
                VotingSample *out = samples.get() + rowStart[y];
                const size_t rowIndex = size_t(y) * size_t(W);
                for (int32_t x = 0; x < W; ++x) {
                    const size_t p = rowIndex + size_t(x);
                    if (validGrid[p] != 1.0f)
                        continue;
                    const BinRange bins = binsOf(depthGrid[p], R, depthLevels);
                    if (bins.empty())
                        continue;
                    *out++ = VotingSample{x, lab[p], int32_t(bins.first - all.lowBin),
                                          int32_t(bins.last - bins.first + 1),
                                          int32_t(bins.first - depthGrid[p] - all.lowKernel),
                                          int32_t(depthSlots > 0 ? depthGrid[p] - all.lowDepth : 0)};
                }
            }
        });

    }

    bool monotoneKernel = true;
    for (int32_t i = 1; i < R && monotoneKernel; ++i)
        monotoneKernel = t.relaxation[i] <= t.relaxation[i - 1];
    Buffer<double> kernelByDistance = allocate<double>(size_t(std::max(R, 0)) + 1);
    for (int32_t i = 0; i < R; ++i)
        kernelByDistance[i] = double(t.relaxation[i]);
    kernelByDistance[std::max(R, 0)] = 0.0;
    Buffer<double> kernelLineBuffer = allocate<double>(2 * size_t(kernelLineReach) + 1);
    for (int32_t i = -kernelLineReach; i <= kernelLineReach; ++i) {
        const int32_t distance = i < 0 ? -i : i;
        kernelLineBuffer[size_t(i + kernelLineReach)] = distance < R ? double(t.relaxation[distance]) : 0.0;
    }

    const LevelView level{W, H, stride, rowReach, columnReach, rowStart.get(), samples.get(), lab.get(),
                          t.range, t.spatial, spatialRow.get(), spatialColumn.get(),
                          kernel, kernelCentre, kernelGap, fullBinCount, int32_t(all.lowBin), histogramBins,
                          depthLevels,
                          plainTables, double(float(double(largestRange) * double(largestSpatial))),
                          monotoneKernel, kernelByDistance.get(),
                          kernelLineBuffer.get() + kernelLineReach, R, all.lowDepth,
                          depthSlots, settings.boundedPeaks, lattice, radius, spacing, int32_t(side), latticeRows,
                          latticeColumns, latticeStride, latticeMargin, latticeLab.get(), latticeSlot.get(),
                          latticeRun.get(), latticeWeights.get(),
                          slotSamples.get(), depthGrid, validGrid};
    const CentreRowEstimator estimateRow = centreRowEstimator(settings.instructions);
    const int32_t centreRows = (H - 1) / stride + 1;
    workers.forRows(0, centreRows, [&](int64_t firstRow, int64_t endRow, int32_t) {
        Buffer<float> histogram = allocate<float>(size_t(histogramBins) + voteOverrun, true);
        Buffer<double> approximate = allocate<double>(size_t(histogramBins) + voteOverrun, true);
        Buffer<double> depthWeight = allocate<double>(size_t(depthSlots), true);
        Buffer<int64_t> cursor = allocate<int64_t>(size_t(2 * rowReach + 1));
        Buffer<int64_t> windowRows = allocate<int64_t>(size_t(2 * rowReach + 1));
        CentreScratch scratch{histogram.get(), approximate.get(), depthWeight.get(), cursor.get(),
                              windowRows.get(), nullptr, nullptr, 0, nullptr};
        // Released however the range ends.
        struct Release {
            CentreScratch &s;
            ~Release()
            {
                std::free(s.depths);
                std::free(s.depthSums);
                std::free(s.fullHistogram);
            }
        } release{scratch};
        for (int64_t i = firstRow; i < endRow; ++i)
            estimateRow(level, int32_t(i * stride), scratch);
    });
    if (markUnreached)
        markUnreachedCentres(reach, stride, radius, settings.unknownDepth, depthGrid, validGrid, workers);
}

} // namespace

void refineByJointHistogram(const RefinementSettings &settings, const WeightTables &tables, RowWorkers &workers,
                            const uint8_t *redPlane, const uint8_t *greenPlane, const uint8_t *bluePlane,
                            int32_t *depthGrid, float *validGrid,
                            int32_t scale, int32_t colorHeight, int32_t colorWidth, BorderExtension *border)
{
    const int32_t H = colorHeight;
    const int32_t W = colorWidth;
    if (W <= 0 || H <= 0 || scale <= 1)
        return;
    const size_t pixelCount = size_t(W) * size_t(H);

    Refinement refinement{settings, tables, workers, packedLabRowFor(settings.instructions), depthGrid,
                          validGrid, H, W, allocate<uint32_t>(pixelCount),
                          allocate<int64_t>(size_t(H) + 1), std::vector<RowSummary>(size_t(H))};

    // The interleaved frame is only needed by blurred levels (scale 4 and up).
    cv::Mat sourceImage, workImage;
    int32_t spacing = scale;
    size_t level = 0;
    while (spacing > 1) {
        const int32_t stride = spacing / 2;
        const int64_t radius = int64_t(settings.supportSize) * spacing;
        ColourSource colours{bluePlane, greenPlane, redPlane, 1, W};
        if (stride >= 2) {
            if (sourceImage.empty()) {
                sourceImage.create(H, W, CV_8UC3);
                workers.forRows(0, H, [&](int64_t firstRow, int64_t endRow, int32_t) {
                    for (int32_t y = int32_t(firstRow); y < endRow; ++y) {
                        uint8_t *row = sourceImage.ptr<uint8_t>(y);
                        const size_t i = size_t(y) * size_t(W);
                        for (int32_t x = 0; x < W; ++x) {
                            row[3 * x + 0] = bluePlane[i + x];
                            row[3 * x + 1] = greenPlane[i + x];
                            row[3 * x + 2] = redPlane[i + x];
                        }
                    }
                });
            }
            // Always from the unblurred frame: blurs do not accumulate over levels.
            blurColours(sourceImage, workImage, 2 * stride + 1, workers.threadCount() == 1);
            colours = ColourSource{workImage.data, workImage.data + 1, workImage.data + 2, 3,
                                   ptrdiff_t(workImage.step)};
        }
        if (border)
            estimateBorderCentres(*border, level, settings, tables, workers,
                                  BorderColours{colours.blue, colours.green, colours.red, colours.pixelStep,
                                                colours.rowStep},
                                  depthGrid, validGrid, spacing);
        refinement.refineLevel(colours, spacing, stride, radius);
        if (border)
            writeBorderCentres(*border, level, depthGrid);
        spacing = stride;
        ++level;
    }
}
