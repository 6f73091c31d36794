/*
 * Refines a depth grid in place from coarse to fine: at each level the colours are blurred where
 * the stride calls for it and converted to Lab, and each centre collects weighted votes from the
 * valid samples in its window and takes the fullest histogram bin, or the unknown depth if one is
 * set and nothing voted. referenceRefine drives the levels, estimateCentre scans one window and
 * vote spreads one sample over neighbouring bins. Results wait in separate arrays until the level
 * is done, since the scan reads the grids they replace. A starting scale of 1 or less leaves the
 * grids alone.
 */
#include "support/reference_joint_histogram.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "filters/joint_histogram.h"
#include "filters/lab_conversion.h"

// The plain form of the vote, one centre at a time, meant to be read against
// the arithmetic it implements: the roundings below (weight to float, each
// bin update in double stored as float) are part of the result.

int32_t referenceFindHistogramPeak(const float *histogram, int32_t binCount)
{
    // The strict comparison also lets the lowest of equal bins win. A histogram of zeros, or one
    // without bins, gives 0.
    float best = -1.0f;
    int32_t bestIndex = 0;
    for (int32_t i = 0; i < binCount; ++i) {
        // A NaN compares false, so it never becomes the peak.
        if (histogram[i] > best) {
            best = histogram[i];
            bestIndex = i;
        }
    }
    return bestIndex;
}

namespace {

int32_t spatialTableOffset(int64_t offset, int32_t spacing, int32_t spatialStep)
{
    // The cast cuts towards zero after 0.5 is added, so opposite offsets are not mirror images: at
    // spatialStep 10 and spacing 4, offset 4 gives 10 and offset -4 gives -9. Symmetric rounding
    // would pick other weights.
    return int32_t((double(offset) / double(spacing)) * double(spatialStep) + 0.5);
}

// Borrows its arrays and is rebuilt for each level, because spacing, radius and the optional
// previous frame change. A null previousDepth turns the temporal vote off.
struct LevelInputs {
    const RefinementSettings &settings;
    const WeightTables &tables;
    const int32_t *depthGrid;
    const float *validGrid;
    const int32_t *lPlane;
    const int32_t *aPlane;
    const int32_t *bPlane;
    int32_t height;
    int32_t width;
    int32_t spacing;
    int64_t radius;
    // At the finest level with a previous frame: its output and Lab, and T.
    const int32_t *previousDepth = nullptr;
    const int32_t *previousL = nullptr, *previousA = nullptr, *previousB = nullptr;
    float temporalWeight = 0.0f;
};

int32_t absoluteDifference(int32_t a, int32_t b)
{
    return a > b ? a - b : b - a;
}

// One vote of depth v with weight w: its own level, and R - 1 either side.
void vote(const LevelInputs &in, float *histogram, int32_t v, float w, bool *voted)
{
    const int32_t R = in.settings.relaxation;
    // With R = 3 a depth of 5 reaches bins 3 to 7, weighted by relaxation entries 2, 1, 0, 1, 2.
    // With R = 0 the loop does not run.
    for (int64_t i = -(int64_t(R) - 1); i <= int64_t(R) - 1; ++i) {
        // 64 bits keep the sum from overflowing for depths near the int32_t limits.
        const int64_t b = int64_t(v) + i;
        // Out-of-range levels are dropped, not clamped.
        if (b < 0 || b >= in.settings.depthLevels)
            continue;
        const float k = in.tables.relaxation[i < 0 ? -i : i];
        // Rounded to float after each addition, so the sum depends on the order of the votes: the
        // window row by row, then the previous frame.
        histogram[b] = float(double(histogram[b]) + double(w) * double(k));
        *voted = true;
    }
}

// The summed spatial weights of a window full of samples, centred on one.
double fullWindowWeight(const WeightTables &t, int32_t K)
{
    double sum = 0.0;
    // A full window has 2K + 1 samples per axis whatever the spacing, and an offset of i spacings
    // divides to i, so spacing 1 stands for all levels. K = 1 sums 9 weights.
    for (int64_t i = -int64_t(K); i <= K; ++i)
        for (int64_t j = -int64_t(K); j <= K; ++j) {
            const int32_t ty = spatialTableOffset(i, 1, t.spatialStep);
            const int32_t tx = spatialTableOffset(j, 1, t.spatialStep);
            sum += double(
                t.spatial[size_t(t.spatialRadius + ty) * size_t(t.spatialSide) + size_t(t.spatialRadius + tx)]);
        }
    return sum;
}

// The peak of the centre's histogram; *voted tells whether any bin received a vote.
int32_t estimateCentre(const LevelInputs &in, int32_t cy, int32_t cx, float *histogram, bool *voted)
{
    const WeightTables &t = in.tables;
    const int32_t depthLevels = in.settings.depthLevels;
    const size_t q = size_t(cy) * size_t(in.width) + size_t(cx);

    std::fill(histogram, histogram + std::max(depthLevels, 0), 0.0f);
    *voted = false;

    for (int64_t dy = -in.radius; dy <= in.radius; ++dy) {
        const int64_t y = cy + dy;
        if (y < 0 || y >= in.height)
            continue;
        for (int64_t dx = -in.radius; dx <= in.radius; ++dx) {
            const int64_t x = cx + dx;
            if (x < 0 || x >= in.width)
                continue;
            const size_t p = size_t(y) * size_t(in.width) + size_t(x);
            if (in.validGrid[p] != 1.0f)
                continue;

            const int32_t d = absoluteDifference(in.lPlane[q], in.lPlane[p])
                            + absoluteDifference(in.aPlane[q], in.aPlane[p])
                            + absoluteDifference(in.bPlane[q], in.bPlane[p]);
            const float range = t.range[d];

            const int32_t ty = spatialTableOffset(dy, in.spacing, t.spatialStep);
            const int32_t tx = spatialTableOffset(dx, in.spacing, t.spatialStep);
            const float spatial =
                t.spatial[size_t(t.spatialRadius + ty) * size_t(t.spatialSide) + size_t(t.spatialRadius + tx)];

            // The exact product, rounded once to float.
            const float w = float(double(range) * double(spatial));

            vote(in, histogram, in.depthGrid[p], w, voted);
        }
    }
    if (in.previousDepth && in.previousDepth[q] != in.settings.unknownDepth) {
        const int32_t d = absoluteDifference(in.lPlane[q], in.previousL[q])
                        + absoluteDifference(in.aPlane[q], in.previousA[q])
                        + absoluteDifference(in.bPlane[q], in.previousB[q]);
        const float w = float(double(t.range[d]) * double(in.temporalWeight));
        // Kept apart from voted: with an unknown depth set, a centre reached by this vote alone is
        // still made unknown by the caller. Without one, its peak stands.
        bool ignored = false;
        vote(in, histogram, in.previousDepth[q], w, &ignored);
    }
    return referenceFindHistogramPeak(histogram, depthLevels);
}

cv::Mat interleaved(const uint8_t *red, const uint8_t *green, const uint8_t *blue, int32_t H, int32_t W)
{
    cv::Mat image(H, W, CV_8UC3);
    for (int32_t y = 0; y < H; ++y) {
        uint8_t *row = image.ptr<uint8_t>(y);
        for (int32_t x = 0; x < W; ++x) {
            const size_t i = size_t(y) * size_t(W) + size_t(x);
            // Blue first, OpenCV's usual channel order.
            row[3 * x + 0] = blue[i];
            row[3 * x + 1] = green[i];
            row[3 * x + 2] = red[i];
        }
    }
    return image;
}

}  // namespace

void referenceRefineByJointHistogram(const RefinementSettings &settings, const WeightTables &tables,
                                     const uint8_t *redPlane, const uint8_t *greenPlane, const uint8_t *bluePlane,
                                     int32_t *depthGrid, float *validGrid, int32_t scale, int32_t colorHeight,
                                     int32_t colorWidth, const ReferenceHistory *history)
{
    // The other fields keep their defaults: origin 0, halving levels and no copy of the last
    // level's grids.
    ReferenceVoteMode mode;
    mode.history = history;
    referenceRefine(settings, tables, redPlane, greenPlane, bluePlane, depthGrid, validGrid, scale, colorHeight,
                    colorWidth, mode);
}

void referenceRefine(const RefinementSettings &settings, const WeightTables &tables, const uint8_t *redPlane,
                     const uint8_t *greenPlane, const uint8_t *bluePlane, int32_t *depthGrid, float *validGrid,
                     int32_t scale, int32_t colorHeight, int32_t colorWidth, const ReferenceVoteMode &mode)
{
    const int32_t H = colorHeight;
    const int32_t W = colorWidth;
    // OpenCV refuses empty images, and an empty frame has nothing to refine.
    if (W <= 0 || H <= 0)
        return;
    const size_t pixelCount = size_t(W) * size_t(H);

    std::vector<float> histogram(size_t(std::max(settings.depthLevels, 0)));
    std::vector<int32_t> levelDepth(pixelCount, 0);
    std::vector<float> levelValid(pixelCount, 0.0f);
    std::vector<int32_t> lPlane(pixelCount);
    std::vector<int32_t> aPlane(pixelCount);
    std::vector<int32_t> bPlane(pixelCount);

    cv::Mat sourceImage = interleaved(redPlane, greenPlane, bluePlane, H, W);
    cv::Mat workImage(H, W, CV_8UC3);
    // The previous frame's colours in Lab, unblurred, as the finest level sees them.
    std::vector<int32_t> previousL, previousA, previousB;
    const ReferenceHistory *history = mode.history;
    // Both are needed: a history with temporal 0 is ignored and its colours are not converted.
    const bool temporal = history && settings.temporal > 0.0f;
    if (temporal) {
        previousL.resize(pixelCount);
        previousA.resize(pixelCount);
        previousB.resize(pixelCount);
        convertImageToLab(interleaved(history->red, history->green, history->blue, H, W), previousL.data(),
                          previousA.data(), previousB.data());
    }

    int32_t spacing = scale;
    // Scale 8 runs spacings 8, 4, 2 with strides 4, 2, 1; scale 6 runs 6 and 3 with strides 3 and
    // 1. The direct form runs once, with spacing scale and stride 1.
    while (spacing > 1) {
        const int32_t stride = mode.direct ? 1 : spacing / 2;
        const int64_t radius = int64_t(settings.supportSize) * spacing;

        // Stride 1 occurs at the last level only, as the next spacing is then 1. lastLevelValid
        // must be set whenever lastLevelDepth is; at scale 1 neither is written.
        if (stride == 1 && mode.lastLevelDepth) {
            std::copy(depthGrid, depthGrid + pixelCount, mode.lastLevelDepth);
            std::copy(validGrid, validGrid + pixelCount, mode.lastLevelValid);
        }
        // Always from the unblurred frame: blurs do not accumulate over levels.
        if (stride < 2) {
            sourceImage.copyTo(workImage);
        } else {
            // Odd, as GaussianBlur requires: stride 4 gives 9. With sigma 0 OpenCV derives it from
            // this size.
            const int side = 2 * stride + 1;
            cv::GaussianBlur(sourceImage, workImage, cv::Size(side, side), 0, 0, cv::BORDER_REPLICATE);
        }
        convertImageToLab(workImage, lPlane.data(), aPlane.data(), bPlane.data());

        // Every centre sees the grids as they were when the level began.
        LevelInputs in{settings,      tables, depthGrid, validGrid, lPlane.data(), aPlane.data(),
                       bPlane.data(), H,      W,         spacing,   radius};
        if (temporal && stride == 1) {
            in.previousDepth = history->depth;
            in.previousL = previousL.data();
            in.previousA = previousA.data();
            in.previousB = previousB.data();
            // temporal is relative to a full window: at 0.5 the previous depth weighs, before its
            // range weight, half as much as all the window's spatial weights together.
            in.temporalWeight = float(double(settings.temporal) * fullWindowWeight(tables, settings.supportSize));
        }
        // Origin 5 at stride 4 starts at 1 and so visits 1, 5, 9. origin must not be negative, or
        // the first index could be negative too.
        const int64_t first = mode.origin % stride;
        for (int64_t cy = first; cy < H; cy += stride) {
            for (int64_t cx = first; cx < W; cx += stride) {
                const size_t q = size_t(cy) * size_t(W) + size_t(cx);
                bool voted;
                levelDepth[q] = estimateCentre(in, int32_t(cy), int32_t(cx), histogram.data(), &voted);
                levelValid[q] = 1.0f;
                // With an unknown depth, a centre nothing voted for stays unknown.
                if (!voted && settings.unknownDepth != noUnknownDepth) {
                    levelDepth[q] = settings.unknownDepth;
                    levelValid[q] = 0.0f;
                }
            }
        }

        // Only centres are replaced; positions between them keep their depth and validity for the
        // next level.
        for (int64_t cy = first; cy < H; cy += stride) {
            for (int64_t cx = first; cx < W; cx += stride) {
                const size_t q = size_t(cy) * size_t(W) + size_t(cx);
                depthGrid[q] = levelDepth[q];
                validGrid[q] = levelValid[q];
            }
        }

        spacing = mode.direct ? 1 : stride;
    }
}
