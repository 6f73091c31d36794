#include "scoring.h"

#include <opencv2/core.hpp>

#include <string>

#include "array_views.h"
#include "eval_metrics.h"

namespace depthup_python {
namespace {

// The ranges depthup-eval accepts for --edge-radius and --edge-threshold.
void requireRange(int64_t value, int64_t lowest, int64_t highest, const char *name)
{
    if (value < lowest || value > highest)
        throw py::value_error(std::string(name) + " is " + std::to_string(value) + "; it must be from "
                              + std::to_string(lowest) + " to " + std::to_string(highest));
}

cv::Mat matOf(const DepthView &view)
{
    return cv::Mat(view.frame.size.height, view.frame.size.width, view.type == DepthType::uint16 ? CV_16UC1 : CV_8UC1,
                   const_cast<uint8_t *>(view.frame.pixels), size_t(view.frame.rowStep));
}

py::object measure(bool defined, double value)
{
    return defined ? py::object(py::float_(value)) : py::object(py::none());
}

}  // namespace

py::dict scoreFrame(const py::handle &truth, const py::handle &result, bool keepZero, int64_t edgeRadius,
                    int64_t edgeThreshold)
{
    const DepthView t = depthView(truth, "truth");
    const DepthView r = depthView(result, "result");
    requireSize(r.frame, t.frame.size, "result", "the truth is");
    requireRange(edgeRadius, 0, 65536, "edge_radius");
    requireRange(edgeThreshold, 0, 65535, "edge_threshold");
    evalmetrics::ErrorTotals totals;
    {
        py::gil_scoped_release released;
        const cv::Mat truthMat = matOf(t), resultMat = matOf(r);
        const cv::Mat band = evalmetrics::edgeBand(truthMat, int(edgeThreshold), int(edgeRadius), keepZero);
        totals = evalmetrics::scoreFrame(truthMat, resultMat, band, keepZero);
    }
    const evalmetrics::Scores s = evalmetrics::scoresOf(totals);
    py::dict scores;
    scores["pixels"] = totals.pixels;
    scores["rmse"] = measure(s.hasPixels, s.rmse);
    scores["mae"] = measure(s.hasPixels, s.mae);
    scores["bad1"] = measure(s.hasPixels, s.bad1);
    scores["bad3"] = measure(s.hasPixels, s.bad3);
    scores["edge_pixels"] = totals.edgePixels;
    scores["edge_bad1"] = measure(s.hasEdgePixels, s.edgeBad1);
    return scores;
}

}  // namespace depthup_python
