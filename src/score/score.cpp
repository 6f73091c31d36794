// The library's scoring: depthup/score.h on the measures of src/score.
#include "depthup/score.h"

#include <opencv2/core.hpp>

#include <cmath>
#include <initializer_list>
#include <new>
#include <string>
#include <utility>

#include "score/confidence_curve.h"
#include "score/flicker.h"
#include "score/flying_pixels.h"
#include "score/frame_scores.h"

namespace depthup {
namespace {

// Appends what is wrong to `problems` instead of throwing, so that checkArguments can report the
// faults of several frames in one error.
void checkImage(const DepthImage &image, const char *name, std::vector<std::string> &problems)
{
    const std::string what = std::string("the ") + name + " frame";
    if (image.bits != 8 && image.bits != 16) {
        problems.push_back(what + " has " + std::to_string(image.bits) + "-bit samples; they must be 8- or 16-bit");
        // The row length below is computed from the sample size, so it means nothing for an
        // unsupported one.
        return;
    }
    // The row step counts bytes: a 16-bit frame 640 pixels wide needs at least 1280. A longer step
    // is accepted, as rows may be padded.
    if (!image.pixels || image.size.width < 1 || image.size.height < 1)
        problems.push_back(what + " has no pixels");
    else if (image.rowStep < ptrdiff_t(image.size.width) * (image.bits / 8))
        problems.push_back(what + "'s row step " + std::to_string(image.rowStep) + " is shorter than its row");
}

// A frame with the word that the messages use for it.
struct Named {
    const DepthImage *image;
    const char *name;
};

// The first frame is the truth, which the others must match in size.
void checkArguments(std::initializer_list<Named> frames, const ScoreOptions &options)
{
    std::vector<std::string> problems;
    // Taken from the front of the list, so the list must not be empty and the callers must put the
    // truth first.
    const DepthImage &truth = *frames.begin()->image;
    for (const Named &f : frames)
        checkImage(*f.image, f.name, problems);
    for (const Named &f : frames)
        if (f.image->size.width != truth.size.width || f.image->size.height != truth.size.height)
            problems.push_back(std::string("the ") + f.name + " frame is " + std::to_string(f.image->size.width) + "x"
                               + std::to_string(f.image->size.height) + ", the truth frame "
                               + std::to_string(truth.size.width) + "x" + std::to_string(truth.size.height));
    // Zero is accepted for each of these; a border strip of 0 turns the strip scores off in
    // totalsOf.
    const std::pair<int32_t, const char *> counts[] = {{options.edgeRadius, "edge radius"},
                                                       {options.edgeThreshold, "edge threshold"},
                                                       {options.borderStrip, "border strip"},
                                                       {options.flyingJump, "flying jump"},
                                                       {options.flyingMargin, "flying margin"}};
    for (const auto &c : counts)
        if (c.first < 0)
            problems.push_back(std::string("the ") + c.second + " is " + std::to_string(c.first)
                               + "; it must not be negative");
    // Thrown only after every check has run, so the caller sees the whole list of problems at
    // once.
    if (!problems.empty())
        throw Error(Error::Kind::invalidParameters, problems);
}

// The library's errors for what OpenCV or the allocator throw.
template <typename Work>
auto guarded(Work work) -> decltype(work())
{
    // Only these two kinds of exception are translated; anything else that `work` throws passes
    // through unchanged.
    try {
        return work();
    } catch (const std::bad_alloc &) {
        throw Error(Error::Kind::outOfMemory, {"the working memory for scoring could not be obtained"});
    } catch (const cv::Exception &e) {
        throw Error(Error::Kind::internal, {std::string("scoring failed: ") + e.what()});
    }
}

// Wraps the caller's pixels without copying them, so the image must outlive the Mat. The
// const_cast is there because cv::Mat takes a plain void pointer; the Mat must therefore only be
// read. The row step has to have passed checkImage, since OpenCV is told to trust it.
cv::Mat matOf(const DepthImage &image)
{
    return cv::Mat(image.size.height, image.size.width, image.bits == 16 ? CV_16UC1 : CV_8UC1,
                   const_cast<void *>(image.pixels), size_t(image.rowStep));
}

// Expects arguments that checkArguments has accepted, and runs inside guarded because the OpenCV
// work here can throw.
ScoreTotals totalsOf(const DepthImage &truth, const DepthImage &result, const ScoreOptions &options,
                     const DepthImage *confidence)
{
    const cv::Mat t = matOf(truth), r = matOf(result);
    const bool keepZero = options.keepZero;
    ScoreTotals totals;
    // One edge band serves both the whole frame and its border strip, so the two sets of edge
    // scores mean the same thing.
    const cv::Mat band = evalmetrics::edgeBand(t, options.edgeThreshold, options.edgeRadius, keepZero);
    totals.errors = evalmetrics::scoreFrame(t, r, band, keepZero);
    // Without a strip, totals.strip keeps its initial value.
    if (options.borderStrip > 0) {
        const cv::Mat strip = evalmetrics::borderStrip(t.rows, t.cols, options.borderStrip);
        totals.strip = evalmetrics::scoreFrame(t, r, band, keepZero, &strip);
    }
    const evalmetrics::FlyingTotals flying = evalmetrics::countFlyingPixels(t, r, options.flyingJump,
                                                                            options.flyingMargin, keepZero);
    totals.flyingCandidates = flying.candidates;
    totals.flyingPixels = flying.flying;
    if (confidence)
        evalmetrics::addConfidenceBins(t, r, matOf(*confidence), keepZero, totals.confidence);
    return totals;
}

}  // namespace

// Adds totals, not scores, so a frame weighs in a sequence by its number of pixels and the ratios
// are formed once at the end.
void ScoreTotals::add(const ScoreTotals &o)
{
    errors.add(o.errors);
    strip.add(o.strip);
    flyingCandidates += o.flyingCandidates;
    flyingPixels += o.flyingPixels;
    evalmetrics::addConfidenceBins(confidence, o.confidence);
}

Scores scoresOf(const ScoreTotals &totals)
{
    Scores s;
    s.totals = totals;
    s.errors = errorScoresOf(totals.errors);
    s.strip = errorScoresOf(totals.strip);
    // Without candidates there is no share to speak of: the flag stays unset and the division by
    // zero is avoided. With 3 flying pixels among 200 candidates the score is 1.5 percent.
    if (totals.flyingCandidates > 0) {
        s.hasFlyingCandidates = true;
        s.flying = 100.0 * static_cast<double>(totals.flyingPixels) / static_cast<double>(totals.flyingCandidates);
    }
    // One point for each entry of confidenceShares, in that order; without confidence bins the
    // list stays empty.
    if (!totals.confidence.empty())
        for (int32_t share : confidenceShares)
            s.confidence.push_back(evalmetrics::confidencePoint(totals.confidence, share));
    return s;
}

ScoreTotals scoreTotals(const DepthImage &truth, const DepthImage &result, const ScoreOptions &options,
                        const DepthImage *confidence)
{
    // Checked outside guarded, so a bad argument is reported before any pixel is read.
    if (confidence)
        checkArguments({{&truth, "truth"}, {&result, "result"}, {confidence, "confidence"}}, options);
    else
        checkArguments({{&truth, "truth"}, {&result, "result"}}, options);
    return guarded([&] { return totalsOf(truth, result, options, confidence); });
}

void FlickerTotals::add(const FlickerTotals &o)
{
    staticPixels += o.staticPixels;
    changedOver1 += o.changedOver1;
    changedOver8 += o.changedOver8;
    sumSquaredChange += o.sumSquaredChange;
    movingPixels += o.movingPixels;
    movingOver1 += o.movingOver1;
}

// The static and the moving pixels are scored apart, each only if there are some. With 200 static
// pixels, 50 of them changed by over 1 and a squared sum of 800, changed1 is 25 percent and
// rmsChange is sqrt(4) = 2.
FlickerScores flickerScoresOf(const FlickerTotals &t)
{
    FlickerScores s;
    if (t.staticPixels > 0) {
        const double n = static_cast<double>(t.staticPixels);
        s.hasStaticPixels = true;
        s.changed1 = 100.0 * static_cast<double>(t.changedOver1) / n;
        s.changed8 = 100.0 * static_cast<double>(t.changedOver8) / n;
        s.rmsChange = std::sqrt(static_cast<double>(t.sumSquaredChange) / n);
    }
    if (t.movingPixels > 0) {
        s.hasMovingPixels = true;
        s.movingBad1 = 100.0 * static_cast<double>(t.movingOver1) / static_cast<double>(t.movingPixels);
    }
    return s;
}

FlickerTotals flickerTotals(const DepthImage &previousTruth, const DepthImage &truth, const DepthImage &previousResult,
                            const DepthImage &result, const ScoreOptions &options)
{
    // The current truth goes first because the other three are compared with its size;
    // countFlicker below takes the frames in another order, previous before current.
    checkArguments({{&truth, "truth"},
                    {&result, "result"},
                    {&previousTruth, "previous truth"},
                    {&previousResult, "previous result"}},
                   options);
    return guarded([&] {
        return evalmetrics::countFlicker(matOf(previousTruth), matOf(truth), matOf(previousResult), matOf(result),
                                         options.edgeThreshold, options.edgeRadius, options.keepZero);
    });
}

Scores score(const DepthImage &truth, const DepthImage &result, const ScoreOptions &options,
             const DepthImage *confidence)
{
    return scoresOf(scoreTotals(truth, result, options, confidence));
}

}  // namespace depthup
