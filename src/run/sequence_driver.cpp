#include "run/sequence_driver.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <future>
#include <memory>
#include <new>
#include <utility>

#include "depthup/depthup.h"
#include "io/frame_loader.h"
#include "io/frame_names.h"
#include "io/ppm_writer.h"
#include "run/depth_levels_warning.h"
#include "run/run_parameters.h"

namespace {

// Wall-clock time: with the filters on several threads the processor clock
// would add up the threads' time.
double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A frame's two files, read and decoded.
struct DecodedFrames {
    DecodedFrame color, depth;
};

DecodedFrames decodeFrames(const RunParameters &run, int32_t frameNumber)
{
    return DecodedFrames{decodeNumberedFrame(run.colorPrefix, frameNumber, FrameKind::color),
                         decodeNumberedFrame(run.depthPrefix, frameNumber, FrameKind::depth)};
}

void printErrors(const depthup::Error &error)
{
    for (const std::string &message : error.messages())
        std::fprintf(stderr, "depthup: error: %s\n", message.c_str());
}

bool processFrame(const RunParameters &run, int32_t frameNumber, depthup::Upsampler &upsampler,
                  DecodedFrames frames, uint8_t *outputPlane, DepthLevelsWarning &levelsWarning)
{
    const depthup::Parameters &p = run.filter;
    const bool colorUsable = frameUsable(frames.color, FrameKind::color, p.colorSize.width, p.colorSize.height);
    const bool depthUsable = frameUsable(frames.depth, FrameKind::depth, p.depthSize.width, p.depthSize.height);
    if (!colorUsable || !depthUsable) {
        std::fprintf(stderr, "depthup: error: frame %d skipped\n", frameNumber);
        return false;
    }
    levelsWarning.check(frameNumber, frames.depth.image);
    const int32_t W = p.colorSize.width, H = p.colorSize.height;
    const auto start = std::chrono::steady_clock::now();
    try {
        upsampler.upsample(frames.color.image.data, ptrdiff_t(frames.color.image.step), frames.depth.image.data,
                           ptrdiff_t(frames.depth.image.step), outputPlane, W);
    } catch (const depthup::Error &error) {
        printErrors(error);
        std::fprintf(stderr, "depthup: error: frame %d skipped\n", frameNumber);
        return false;
    }
    std::printf("Processing - Time Elapsed: %.3f\n", secondsSince(start));
    std::fflush(stdout);
    // A decoded image lives only while it is filtered.
    frames.color.image.release();
    frames.depth.image.release();
    const std::string name = frameFileName(run.outputPrefix.c_str(), frameNumber, "ppm");
    return ppmWriteFileRGB(name.c_str(), outputPlane, outputPlane, outputPlane, W, H);
}

} // namespace

int upsampleSequence(const RunParameters &run)
{
    std::unique_ptr<depthup::Upsampler> upsampler;
    try {
        upsampler = std::make_unique<depthup::Upsampler>(run.filter);
    } catch (const depthup::Error &error) {
        printErrors(error);
        return exitRefused;
    }
    const int64_t pixels = int64_t(run.filter.colorSize.width) * run.filter.colorSize.height;
    std::unique_ptr<uint8_t[]> outputPlane(new (std::nothrow) uint8_t[size_t(pixels)]);
    if (!outputPlane) {
        std::fprintf(stderr, "depthup: error: cannot allocate the output frame\n");
        return exitRefused;
    }
    std::printf("\n\nPer frame depth upsampling\n");

    const auto runStart = std::chrono::steady_clock::now();
    int failed = 0;
    DepthLevelsWarning levelsWarning(run.filter);
    // While a frame is filtered and written, the next two are read and
    // decoded, each on a thread of its own (decoding a 1080p colour frame
    // takes longer than filtering and writing one); their messages still
    // come in their turn, from the checks.
    constexpr int32_t framesAhead = 2;
    std::deque<std::future<DecodedFrames>> ahead;
    int32_t decodedUpTo = 0;  // frame indices below this are decoded or on their way
    for (int32_t i = 0; i < run.frameCount; ++i) {
        const int32_t frameNumber = run.startFrame + i;
        std::printf("\nStarting %d\n", frameNumber);
        std::fflush(stdout);
        DecodedFrames frames = i < decodedUpTo ? ahead.front().get() : decodeFrames(run, frameNumber);
        if (i < decodedUpTo)
            ahead.pop_front();
        decodedUpTo = std::max(decodedUpTo, i + 1);
        for (; decodedUpTo < run.frameCount && decodedUpTo <= i + framesAhead; ++decodedUpTo)
            ahead.push_back(std::async(std::launch::async, decodeFrames, std::cref(run),
                                       run.startFrame + decodedUpTo));
        if (!processFrame(run, frameNumber, *upsampler, std::move(frames), outputPlane.get(), levelsWarning))
            ++failed;
    }
    const double seconds = secondsSince(runStart);
    const int written = run.frameCount > 0 ? run.frameCount - failed : 0;
    std::fprintf(stderr, "depthup: %d frame%s written, %d failed, %.3f s, %.2f frames/s\n", written,
                 written == 1 ? "" : "s", failed, seconds, seconds > 0 ? written / seconds : 0.0);
    return failed ? exitFrameFailed : exitSuccess;
}
