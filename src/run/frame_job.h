// A frame of the run on its way: taken from the decoders and checked in
// frame order on the run's thread (prepareFrame), filtered in a lane
// (filterJob), then written in frame order. Whatever it says waits in its
// log until its turn.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <opencv2/core.hpp>

#include "depthup/depthup.h"
#include "run/decode_ahead.h"
#include "run/depth_levels_warning.h"
#include "run/frame_log.h"
#include "run/missing_frames.h"

struct RunParameters;

enum class Outcome { toFilter, filtered, failed, streamEnded };

struct FrameJob {
    int32_t frameNumber = 0;
    Outcome outcome = Outcome::failed;
    DecodedFrames frames;     // until filtered
    cv::Mat out, confidence;  // where the filter writes (confidence empty without --confidence)
    FrameLog log;
    // Too many frames in a row were missing, this one the last: the run
    // stops after it, for the reason given.
    std::string stopReason;
};

// A warning of each input's frames is said once per run, at the first frame
// that has one.
struct FrameWarnings {
    bool color = false, depth = false;

    void check(const DecodedFrames &frames, FrameLog &log);
};

// What the frames of a run are checked against, in frame order.
struct FrameChecks {
    explicit FrameChecks(const RunParameters &run);

    DepthLevelsWarning levels;
    FrameWarnings warnings;
    MissingFrames missing;
};

// The run's own name for the depth levels: value 10, or --levels.
std::string levelsName(const RunParameters &run);
// "raise ... to 65536": the remedy for 16-bit depths above the levels.
std::string sixteenBitLevelsRemedy(const RunParameters &run);

// Wall-clock time: with the filters on several threads the processor clock
// would add up the threads' time.
double secondsSince(std::chrono::steady_clock::time_point start);

// Takes frame frameNumber's inputs from the decoders into job and checks
// them: outcome toFilter, or failed or streamEnded with the messages in
// the job's log. Frames must come in order.
void prepareFrame(const RunParameters &run, int32_t frameNumber, DecodeAhead &ahead, FrameChecks &checks,
                  FrameJob &job);

// A job that is toFilter filtered into its out (and confidence): outcome
// filtered, or failed with the reasons in its log. Its inputs are let go.
void filterJob(const RunParameters &run, depthup::Upsampler &upsampler, FrameJob &job);
