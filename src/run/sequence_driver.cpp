#include "run/sequence_driver.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <future>
#include <memory>
#include <utility>

#include "depthup/depthup.h"
#include "io/frame_sink.h"
#include "io/frame_source.h"
#include "run/depth_levels_warning.h"
#include "run/run_parameters.h"

namespace {

// Wall-clock time: with the filters on several threads the processor clock
// would add up the threads' time.
double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void printError(const std::string &message)
{
    std::fprintf(stderr, "depthup: error: %s\n", message.c_str());
}

void printErrors(const depthup::Error &error)
{
    for (const std::string &message : error.messages())
        printError(message);
}

// Where the frames come from and go to, opened and checked before any frame.
struct Streams {
    std::unique_ptr<FrameSource> color, depth;
    std::unique_ptr<FrameSink> output;
    int32_t depthBits = 8;
};

// A frame's two inputs, read and decoded.
struct DecodedFrames {
    DecodedFrame color, depth;
};

DecodedFrames decodeFrames(const Streams &s, int32_t frameNumber)
{
    return DecodedFrames{s.color->read(frameNumber), s.depth->read(frameNumber)};
}

std::unique_ptr<FrameSource> openSource(const RunParameters &run, FrameKind kind)
{
    const bool color = kind == FrameKind::color;
    const depthup::Size size = color ? run.filter.colorSize : run.filter.depthSize;
    std::string error;
    std::unique_ptr<FrameSource> source = openFrameSource(
        FrameSourceRequest{color ? run.colorPrefix : run.depthPrefix, kind, size.width, size.height, run.startFrame,
                           run.frameCount, run.depthBits},
        &error);
    if (!source)
        printError(error);
    return source;
}

// The unknown depth must be one the depth frames can hold.
bool unknownDepthFits(const RunParameters &run, int32_t depthBits)
{
    if (depthBits == 16 || run.filter.unknownDepth <= 255)
        return true;
    printError("--unknown-depth " + std::to_string(run.filter.unknownDepth)
               + " is above 255, the largest 8-bit depth; only 16-bit depth frames take values up to 65535");
    return false;
}

bool openInputs(const RunParameters &run, Streams *s)
{
    s->color = openSource(run, FrameKind::color);
    s->depth = s->color ? openSource(run, FrameKind::depth) : nullptr;
    if (!s->depth)
        return false;
    s->depthBits = s->depth->depthBits();
    return unknownDepthFits(run, s->depthBits);
}

bool openStreams(const RunParameters &run, Streams *s)
{
    if (!openInputs(run, s))
        return false;
    const int32_t unknown = run.filter.unknownDepth;
    if (unknown != depthup::noUnknownDepth)
        std::fprintf(stderr,
                     "depthup: unknown depth %d: samples of depth %d take no part in the vote, and "
                     "pixels no sample reaches keep %d\n",
                     unknown, unknown, unknown);
    const FrameRate rate = s->color->frameRate().numerator ? s->color->frameRate() : s->depth->frameRate();
    std::string error;
    s->output = openFrameSink(FrameSinkRequest{run.outputPrefix, run.outputFormat, run.filter.colorSize.width,
                                               run.filter.colorSize.height, s->depthBits, rate},
                              &error);
    if (!s->output)
        printError(error);
    return s->output != nullptr;
}

// Whether both inputs were read; the reason of each that was not printed.
bool framesRead(const DecodedFrames &frames)
{
    bool read = true;
    for (const DecodedFrame *frame : {&frames.color, &frames.depth})
        if (frame->image.empty()) {
            printError(frame->error);
            read = false;
        }
    return read;
}

// The frame filtered into out (W x H of the run's depth bits); false with
// the reasons printed.
bool filterFrame(depthup::Upsampler &upsampler, const DecodedFrames &frames, cv::Mat &out)
{
    const cv::Mat &color = frames.color.image, &depth = frames.depth.image;
    try {
        if (out.depth() == CV_16U)
            upsampler.upsample(color.data, ptrdiff_t(color.step), depth.ptr<uint16_t>(), ptrdiff_t(depth.step),
                               out.ptr<uint16_t>(), ptrdiff_t(out.step));
        else
            upsampler.upsample(color.data, ptrdiff_t(color.step), depth.data, ptrdiff_t(depth.step), out.data,
                               ptrdiff_t(out.step));
    } catch (const depthup::Error &error) {
        printErrors(error);
        return false;
    }
    return true;
}

enum class FrameResult { written, skipped, notWritten };

FrameResult processFrame(depthup::Upsampler &upsampler, FrameSink &output, int32_t frameNumber, DecodedFrames frames,
                         cv::Mat &out, DepthLevelsWarning &levelsWarning)
{
    if (!framesRead(frames))
        return FrameResult::skipped;
    levelsWarning.check(frameNumber, frames.depth.image);
    const auto start = std::chrono::steady_clock::now();
    if (!filterFrame(upsampler, frames, out))
        return FrameResult::skipped;
    std::printf("Processing - Time Elapsed: %.3f\n", secondsSince(start));
    std::fflush(stdout);
    // A decoded image lives only while it is filtered.
    frames.color.image.release();
    frames.depth.image.release();
    return output.write(frameNumber, out) ? FrameResult::written : FrameResult::notWritten;
}

std::string framesText(int32_t count)
{
    return count == 1 ? "the 1 frame" : "the " + std::to_string(count) + " frames";
}

}  // namespace

bool checkInputs(const RunParameters &run)
{
    Streams streams;
    return openInputs(run, &streams);
}

int upsampleSequence(const RunParameters &run)
{
    Streams streams;
    if (!openStreams(run, &streams))
        return exitRefused;
    std::unique_ptr<depthup::Upsampler> upsampler;
    cv::Mat out;
    try {
        upsampler = std::make_unique<depthup::Upsampler>(run.filter);
        out.create(run.filter.colorSize.height, run.filter.colorSize.width,
                   streams.depthBits == 16 ? CV_16UC1 : CV_8UC1);
    } catch (const depthup::Error &error) {
        printErrors(error);
        return exitRefused;
    } catch (const std::exception &) {
        printError("cannot allocate the output frame");
        return exitRefused;
    }
    std::printf("\n\nPer frame depth upsampling\n");

    const auto runStart = std::chrono::steady_clock::now();
    int failed = 0;
    DepthLevelsWarning levelsWarning(run.filter);
    // While a frame is filtered and written, the next two are read and
    // decoded, each on a thread of its own (decoding a 1080p colour frame
    // takes longer than filtering and writing one); their messages still
    // come in their turn.
    constexpr int32_t framesAhead = 2;
    std::deque<std::future<DecodedFrames>> ahead;
    int32_t decodedUpTo = 0;  // frame indices below this are decoded or on their way
    for (int32_t i = 0; i < run.frameCount; ++i) {
        const int32_t frameNumber = run.startFrame + i;
        std::printf("\nStarting %d\n", frameNumber);
        std::fflush(stdout);
        DecodedFrames frames = i < decodedUpTo ? ahead.front().get() : decodeFrames(streams, frameNumber);
        if (i < decodedUpTo)
            ahead.pop_front();
        decodedUpTo = std::max(decodedUpTo, i + 1);
        for (; decodedUpTo < run.frameCount && decodedUpTo <= i + framesAhead; ++decodedUpTo)
            ahead.push_back(
                std::async(std::launch::async, decodeFrames, std::cref(streams), run.startFrame + decodedUpTo));
        const FrameResult result = processFrame(*upsampler, *streams.output, frameNumber, std::move(frames), out,
                                                levelsWarning);
        if (result == FrameResult::written)
            continue;
        ++failed;
        if (!streams.output->isStream()) {
            if (result == FrameResult::skipped)
                std::fprintf(stderr, "depthup: error: frame %d skipped\n", frameNumber);
            continue;
        }
        // A stream cannot skip a frame: it keeps the frames before this one.
        const int32_t kept = streams.output->finish();
        if (kept >= 0)
            std::fprintf(stderr,
                         "depthup: error: frame %d failed, and a stream cannot skip a frame: the run ends; "
                         "%s holds %s before it\n",
                         frameNumber, streams.output->name().c_str(), framesText(kept).c_str());
        return exitFrameFailed;
    }
    int32_t written = streams.output->finish();
    if (written < 0) {
        failed = run.frameCount;
        written = 0;
    }
    const double seconds = secondsSince(runStart);
    std::fprintf(stderr, "depthup: %d frame%s written, %d failed, %.3f s, %.2f frames/s\n", written,
                 written == 1 ? "" : "s", failed, seconds, seconds > 0 ? written / seconds : 0.0);
    return failed ? exitFrameFailed : exitSuccess;
}
