// depthup's measures of a depth frame against its ground truth, as
// depthup-eval reports them: RMSE, MAE, bad>1, bad>3, bad>1 in the band
// around truth edges, the same within a strip along the frame's edges,
// flying pixels (depths between two surfaces) and, given a per-pixel
// confidence, a sparsification curve.
//
// Frames are scored in depth units as they stand: an 8-bit and a 16-bit
// frame of the same values score the same. Truth 0 means "unknown" (not
// scored) unless ScoreOptions::keepZero.
//
//     depthup::Scores s = depthup::score(depthup::depthImage(truth, w, h),
//                                        depthup::depthImage(out, w, h));
//     if (s.errors.hasPixels) std::printf("%.3f\n", s.errors.rmse);
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "depthup/depthup.h"

namespace depthup {

// A depth frame in memory: `bits` 8 (uint8_t samples) or 16 (uint16_t, native
// byte order), rows `rowStep` bytes apart.
struct DepthImage {
    const void *pixels = nullptr;
    Size size;
    ptrdiff_t rowStep = 0;
    int32_t bits = 8;
};

// Packed rows.
inline DepthImage depthImage(const uint8_t *pixels, int32_t width, int32_t height)
{
    return {pixels, {width, height}, width, 8};
}
inline DepthImage depthImage(const uint16_t *pixels, int32_t width, int32_t height)
{
    return {pixels, {width, height}, ptrdiff_t(width) * 2, 16};
}

struct ScoreOptions {
    bool keepZero = false;      // truth 0 is a depth like any other
    int32_t edgeRadius = 2;     // the edge band: pixels within this Chebyshev distance
    int32_t edgeThreshold = 8;  // of a right or down pair of known truths differing by more than this
    int32_t borderStrip = 0;    // > 0: also score the strip this many pixels wide along the edges
    // Flying pixels: pixels within 2 px of a truth jump above flyingJump whose
    // result lies more than flyingMargin from both the smallest and the
    // largest known truth in its 5 x 5 neighbourhood.
    int32_t flyingJump = 8;
    int32_t flyingMargin = 2;
};

// Integer sums, so a sequence total is exact and independent of the order
// in which frames are added.
struct ErrorTotals {
    uint64_t pixels = 0;       // scored pixels (known truth)
    uint64_t sumSquared = 0;   // sum of error^2
    uint64_t sumAbsolute = 0;  // sum of |error|
    uint64_t over1 = 0;        // |error| > 1
    uint64_t over3 = 0;        // |error| > 3
    uint64_t edgePixels = 0;   // scored pixels inside the edge band
    uint64_t edgeOver1 = 0;    // of those, |error| > 1

    void add(const ErrorTotals &o);
};

// Rates in percent. A measure over no pixel is undefined (has* false).
struct ErrorScores {
    bool hasPixels = false;
    bool hasEdgePixels = false;
    double rmse = 0, mae = 0, bad1 = 0, bad3 = 0, edgeBad1 = 0;
};

ErrorScores errorScoresOf(const ErrorTotals &totals);

// The scored pixels of one confidence value.
struct ConfidenceBin {
    uint64_t pixels = 0, sumSquared = 0, over1 = 0;
};

// The shares of the most confident pixels the curve reports, in percent.
constexpr int32_t confidenceShares[] = {50, 75, 90};
constexpr int confidenceShareCount = 3;

struct ScoreTotals {
    ErrorTotals errors;             // every scored pixel
    ErrorTotals strip;              // those in the border strip (borderStrip > 0)
    uint64_t flyingCandidates = 0;  // scored pixels within 2 px of a truth jump above flyingJump
    uint64_t flyingPixels = 0;      // of those, flying
    // Indexed by confidence value; empty when scored without confidence.
    std::vector<ConfidenceBin> confidence;

    void add(const ScoreTotals &o);
};

// RMSE and bad>1 (percent) of the most confident `share` percent of the
// scored pixels. Pixels are taken from the highest confidence down; where
// the quota ends inside one confidence value, every pixel of that value
// counts with the same fraction (no order among equals, so a sequence's
// curve does not depend on the order of its pixels).
struct ConfidencePoint {
    int32_t share = 0;
    bool defined = false;  // false: no scored pixel
    double rmse = 0, bad1 = 0;
};

struct Scores {
    ScoreTotals totals;
    ErrorScores errors, strip;
    bool hasFlyingCandidates = false;
    double flying = 0;                        // percent of the flying candidates
    std::vector<ConfidencePoint> confidence;  // one per confidenceShares, when scored with confidence
};

Scores scoresOf(const ScoreTotals &totals);

// Throws Error (invalidParameters) when the frames differ in size, a frame
// is neither 8- nor 16-bit or has no pixels, or an option is negative.
// `confidence`, when given: a frame of the same size, higher = more
// confident, 8- or 16-bit.
ScoreTotals scoreTotals(const DepthImage &truth, const DepthImage &result, const ScoreOptions &options = {},
                        const DepthImage *confidence = nullptr);

// scoresOf(scoreTotals(...)).
Scores score(const DepthImage &truth, const DepthImage &result, const ScoreOptions &options = {},
             const DepthImage *confidence = nullptr);

// Flicker between two consecutive frames. Static pixels: truth known and
// the same in both frames; moving band: known truth within edgeRadius of a
// pixel whose truth, known in both, changes by more than edgeThreshold
// (where a filter that holds on to the past leaves ghosts).
struct FlickerTotals {
    uint64_t staticPixels = 0;
    uint64_t changedOver1 = 0;      // static pixels whose result changes by more than 1
    uint64_t changedOver8 = 0;      // by more than 8: a flip to another surface
    uint64_t sumSquaredChange = 0;  // of the static pixels' result changes
    uint64_t movingPixels = 0;
    uint64_t movingOver1 = 0;  // moving-band pixels whose result is off the truth by more than 1

    void add(const FlickerTotals &o);
};

// Percent, and the RMS change in depth units; undefined over no pixel.
struct FlickerScores {
    bool hasStaticPixels = false, hasMovingPixels = false;
    double changed1 = 0, changed8 = 0, rmsChange = 0, movingBad1 = 0;
};

FlickerScores flickerScoresOf(const FlickerTotals &totals);

// Throws Error (invalidParameters) as scoreTotals does; all four frames of
// one size.
FlickerTotals flickerTotals(const DepthImage &previousTruth, const DepthImage &truth, const DepthImage &previousResult,
                            const DepthImage &result, const ScoreOptions &options = {});

}  // namespace depthup
