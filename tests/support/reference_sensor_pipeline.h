// A frame through the opt-in modes (sample offset, snapping off, the direct
// vote, the confidence map) by the plain reference stages, on the frame
// itself without padding: the twin of the Upsampler for those modes.
#pragma once

#include <cstdint>
#include <vector>

#include "depthup/depthup.h"

struct ReferenceOutput {
    std::vector<int32_t> depth;       // W x H
    std::vector<int32_t> confidence;  // W x H, 0 .. maxValue
};

// With p.temporal, the previous frame's output and colours, or none.
struct ReferencePrevious {
    const std::vector<int32_t> &depth;  // its ReferenceOutput::depth
    const std::vector<uint8_t> &bgr;
};

// bgr: W x H x 3 bytes; low: dw x dh samples. maxValue 255 or 65535.
ReferenceOutput referenceSensorPipeline(const depthup::Parameters &p, const std::vector<uint8_t> &bgr,
                                        const std::vector<int32_t> &low, int32_t maxValue,
                                        const ReferencePrevious *previous = nullptr);
