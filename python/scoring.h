// depthup.score: the measures of depthup-eval for one frame.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

namespace depthup_python {

// truth and result: 2-D uint8 or uint16 arrays of one size, in depth units
// as they stand. The keys are those of
// depthup-eval --json; a measure over no pixel is None.
// With `flying`, the flying pixels' keys; with a confidence array (not
// None), the confidence curve's.
pybind11::dict scoreFrame(const pybind11::handle &truth, const pybind11::handle &result, bool keepZero,
                          int64_t edgeRadius, int64_t edgeThreshold, bool flying, const pybind11::handle &confidence);

// depthup.flicker: depthup-eval --flicker for two consecutive frames; the
// keys of its JSON.
pybind11::dict flickerFrames(const pybind11::handle &previousTruth, const pybind11::handle &truth,
                             const pybind11::handle &previousResult, const pybind11::handle &result, bool keepZero,
                             int64_t edgeRadius, int64_t edgeThreshold);

}  // namespace depthup_python
