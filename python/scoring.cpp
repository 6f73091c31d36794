/*
 * Measures depth results against the truth and returns the numbers to Python as dicts. Both entry
 * points work alike: the arrays become views, sizes are compared with the truth's, options are
 * range-checked, and the library then computes with the GIL released. The images handed to it only
 * point into the views, which therefore have to stay alive until it returns. The dicts are filled
 * after the GIL is back.
 */
#include "scoring.h"

#include <string>

#include "array_views.h"
#include "depthup/score.h"

namespace depthup_python {
namespace {

// The ranges depthup-eval accepts for --edge-radius and --edge-threshold.
void requireRange(int64_t value, int64_t lowest, int64_t highest, const char *name)
{
    // Both ends are allowed. The values are still 64 bits wide here, so the casts to 32 bits in
    // scoreOptionsOf cannot cut anything off.
    if (value < lowest || value > highest)
        throw py::value_error(std::string(name) + " is " + std::to_string(value) + "; it must be from "
                              + std::to_string(lowest) + " to " + std::to_string(highest));
}

depthup::ScoreOptions scoreOptionsOf(bool keepZero, int64_t edgeRadius, int64_t edgeThreshold)
{
    requireRange(edgeRadius, 0, 65536, "edge_radius");
    requireRange(edgeThreshold, 0, 65535, "edge_threshold");
    depthup::ScoreOptions options;
    options.keepZero = keepZero;
    options.edgeRadius = int32_t(edgeRadius);
    options.edgeThreshold = int32_t(edgeThreshold);
    return options;
}

depthup::DepthImage imageOf(const DepthView &view)
{
    // Borrows the view's memory and does not keep the array alive. The last value is the bits per
    // sample, 16 or 8.
    return {view.frame.pixels, view.frame.size, view.frame.rowStep, view.type == DepthType::uint16 ? 16 : 8};
}

py::object measure(bool defined, double value)
{
    // A measure over no pixels becomes None, so that a caller cannot take a leftover number for a
    // perfect score.
    return defined ? py::object(py::float_(value)) : py::object(py::none());
}

}  // namespace

py::dict scoreFrame(const py::handle &truth, const py::handle &result, bool keepZero, int64_t edgeRadius,
                    int64_t edgeThreshold, bool flying, const py::handle &confidence)
{
    const DepthView t = depthView(truth, "truth");
    const DepthView r = depthView(result, "result");
    requireSize(r.frame, t.frame.size, "result", "the truth is");
    // Stays an empty view when no confidence is given; the image made from it is then not used, as
    // score() gets a null pointer instead.
    DepthView c;
    if (!confidence.is_none()) {
        c = depthView(confidence, "confidence");
        requireSize(c.frame, t.frame.size, "confidence", "the truth is");
    }
    // A named variable because its address is passed to score() below.
    const depthup::DepthImage confidenceImage = imageOf(c);
    const depthup::ScoreOptions options = scoreOptionsOf(keepZero, edgeRadius, edgeThreshold);
    depthup::Scores all;
    {
        py::gil_scoped_release released;
        // Testing for None only compares pointers, so it is allowed without the GIL.
        all = depthup::score(imageOf(t), imageOf(r), options, confidence.is_none() ? nullptr : &confidenceImage);
    }
    const depthup::ErrorTotals &totals = all.totals.errors;
    const depthup::ErrorScores &s = all.errors;
    py::dict scores;
    scores["pixels"] = totals.pixels;
    scores["rmse"] = measure(s.hasPixels, s.rmse);
    scores["mae"] = measure(s.hasPixels, s.mae);
    scores["bad1"] = measure(s.hasPixels, s.bad1);
    scores["bad3"] = measure(s.hasPixels, s.bad3);
    scores["edge_pixels"] = totals.edgePixels;
    scores["edge_bad1"] = measure(s.hasEdgePixels, s.edgeBad1);
    if (flying) {
        scores["flying_pixels"] = all.totals.flyingCandidates;
        scores["flying"] = measure(all.hasFlyingCandidates, all.flying);
    }
    for (const depthup::ConfidencePoint &p : all.confidence) {
        // A share of 50 gives the keys conf50_rmse and conf50_bad1.
        const std::string share = "conf" + std::to_string(p.share);
        scores[(share + "_rmse").c_str()] = measure(p.defined, p.rmse);
        scores[(share + "_bad1").c_str()] = measure(p.defined, p.bad1);
    }
    return scores;
}

py::dict flickerFrames(const py::handle &previousTruth, const py::handle &truth, const py::handle &previousResult,
                       const py::handle &result, bool keepZero, int64_t edgeRadius, int64_t edgeThreshold)
{
    const DepthView t = depthView(truth, "truth");
    const DepthView pt = depthView(previousTruth, "previous_truth");
    const DepthView r = depthView(result, "result");
    const DepthView pr = depthView(previousResult, "previous_result");
    // The current truth sets the size for the other three. Their dtypes may differ, since each
    // image carries its own bit depth.
    requireSize(pt.frame, t.frame.size, "previous_truth", "the truth is");
    requireSize(r.frame, t.frame.size, "result", "the truth is");
    requireSize(pr.frame, t.frame.size, "previous_result", "the truth is");
    const depthup::ScoreOptions options = scoreOptionsOf(keepZero, edgeRadius, edgeThreshold);
    depthup::FlickerTotals totals;
    {
        py::gil_scoped_release released;
        // Takes the earlier frame first in each pair, unlike the order in which the views are made
        // above.
        totals = depthup::flickerTotals(imageOf(pt), imageOf(t), imageOf(pr), imageOf(r), options);
    }
    const depthup::FlickerScores f = depthup::flickerScoresOf(totals);
    py::dict scores;
    scores["static_pixels"] = totals.staticPixels;
    scores["changed1"] = measure(f.hasStaticPixels, f.changed1);
    scores["changed8"] = measure(f.hasStaticPixels, f.changed8);
    scores["rms_change"] = measure(f.hasStaticPixels, f.rmsChange);
    scores["moving_pixels"] = totals.movingPixels;
    scores["moving_bad1"] = measure(f.hasMovingPixels, f.movingBad1);
    return scores;
}

}  // namespace depthup_python
