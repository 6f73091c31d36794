// What a run's parameter file says: where the frames are, which frames, and
// the filter's parameters.
#pragma once

#include <cstdint>
#include <string>

#include "depthup/depthup.h"
#include "io/frame_sink.h"

struct RunParameters {
    std::string colorPrefix;                        // value 1
    std::string depthPrefix;                        // value 2
    std::string outputPrefix;                       // value 3
    int32_t startFrame = 0;                         // value 4
    int32_t frameCount = 0;                         // value 5
    bool untilStreamsEnd = false;                   // no count given: the run ends where a stream does
    bool withoutFile = false;                       // named by --color, --depth, --output, --levels, ...
    depthup::Parameters filter;                     // values 6 to 14; the rest from the command line
    int32_t depthBits = 0;                          // --depth-bits 8 or 16; 0: as the depth input says
    OutputFormat outputFormat = OutputFormat::ppm;  // --output-format, for numbered outputs
    std::string confidencePrefix;                   // --confidence: PREFIX%04d.pgm, or a .yuv or .y4m stream
    int32_t warmUp = 0;                             // --warm-up: frames before the first, filtered, not written
};
