// Settings that serve each kind of depth input well, per upsampling factor.
#pragma once

#include "depthup/depthup.h"

namespace depthup {

// What the depth frames are like.
enum class InputKind {
    clean,   // every sample known, taken at the top-left pixel of its block (every factor-th pixel)
    holes,   // as clean, with 0 where the depth is unknown
    sensor,  // noisy, each sample the centre of its block (area or bicubic downscaling, ToF and
             // structured-light sensors), 0 where the sensor measured nothing
};

// Parameters for these sizes with the filter's settings (K, sigmas, R, the
// sample offset, the vote, snapping, the unknown depth) that the quality
// measurements recommend for the kind and the factor; the levels stay 256
// (set 65536 and scale R for 16-bit depth, see docs/quality.md) and every
// other field keeps its default.
Parameters recommendedParameters(Size colorSize, Size depthSize, InputKind kind = InputKind::clean);

// The same for the given vote: where the kind's recommended vote is the
// other one, the settings measured best with this one (clean depth at
// factors 4 to 7 with the classic vote: K 1, sigma I 10, sigma S 1, R 9).
Parameters recommendedParameters(Size colorSize, Size depthSize, InputKind kind, Vote vote);

}  // namespace depthup
