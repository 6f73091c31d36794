#include "run/sequence_driver.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "depthup/depthup.h"
#include "io/frame_sink.h"
#include "io/frame_source.h"
#include "io/stream_file.h"
#include "run/decode_ahead.h"
#include "run/frame_job.h"
#include "run/frame_lane.h"
#include "run/frame_log.h"
#include "run/frame_writer.h"
#include "run/lane_plan.h"
#include "run/run_parameters.h"

namespace {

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
    std::unique_ptr<FrameSink> confidence;  // with --confidence
    int32_t depthBits = 8;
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

// 16-bit depths lie far above 256 levels: every frame would fail, so the
// run is refused before the first.
bool levelsFit(const RunParameters &run, int32_t depthBits)
{
    if (depthBits == 8 || run.filter.depthLevels > 256)
        return true;
    printError("the depth frames of " + run.depthPrefix + " are 16-bit, but " + levelsName(run) + " is "
               + std::to_string(run.filter.depthLevels) + ": " + sixteenBitLevelsRemedy(run));
    return false;
}

bool openInputs(const RunParameters &run, Streams *s, OpenedInputs *opened)
{
    if (run.colorPrefix == "-" && run.depthPrefix == "-") {
        printError("the colour and the depth cannot both be standard input (-): one stream can come through it");
        return false;
    }
    if (opened && opened->color && opened->depth) {
        s->color = std::move(opened->color);
        s->depth = std::move(opened->depth);
    } else {
        s->color = openSource(run, FrameKind::color);
        s->depth = s->color ? openSource(run, FrameKind::depth) : nullptr;
    }
    if (!s->depth)
        return false;
    s->depthBits = s->depth->depthBits();
    return unknownDepthFits(run, s->depthBits) && levelsFit(run, s->depthBits);
}

bool openStreams(const RunParameters &run, Streams *s, OpenedInputs *opened)
{
    if (!openInputs(run, s, opened))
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
    if (!s->output) {
        printError(error);
        return false;
    }
    if (run.confidencePrefix.empty())
        return true;
    s->confidence = openFrameSink(FrameSinkRequest{run.confidencePrefix, OutputFormat::pgm, run.filter.colorSize.width,
                                                   run.filter.colorSize.height, s->depthBits, rate},
                                  &error);
    if (!s->confidence)
        printError(error);
    return s->confidence != nullptr;
}

std::string framesText(int32_t count)
{
    return count == 1 ? "the 1 frame" : "the " + std::to_string(count) + " frames";
}

// A stream cannot skip a frame: the run ends at the one that failed, and the
// stream keeps the frames before it.
void endStream(FrameSink &output, int32_t frameNumber)
{
    const int32_t kept = output.finish();
    if (kept >= 0)
        std::fprintf(stderr,
                     "depthup: error: frame %d failed, and a stream cannot skip a frame: the run ends; "
                     "%s holds %s before it\n",
                     frameNumber, output.name().c_str(), framesText(kept).c_str());
}

// Waits for the frame the writer has, if any (`writing`, or -1); counts it
// in failed when it could not be written. False when the run ends there.
bool writtenBefore(FrameWriter &writer, int32_t writing, FrameSink &output, int *failed)
{
    if (writing < 0 || writer.wait())
        return true;
    ++*failed;
    if (!output.isStream())
        return true;
    endStream(output, writing);
    return false;
}

// The lanes of a run, and the output frames they filter into: one more
// than the lanes, since the writer holds one while each lane fills another;
// two more when a lane takes its next frame before the frame it finished
// is handed to the writer (handOverFirst), which then waits for the one
// before it. Frame i goes to lane i % lanes and output i % outputs.
struct Lanes {
    std::vector<std::unique_ptr<FrameLane>> lanes;
    std::vector<cv::Mat> outputs;
    // Frames that do not depend on one another and no confidence maps
    // (written on the run's thread from the lane's buffer): a lane need not
    // wait for the writer, nor its upsampler be reset after a failed frame.
    bool handOverFirst = false;
};

// The warm-up frames before the first: filtered, so that the first frame
// has its history, but not written. One that fails only starts the history
// afresh.
void warmUp(const RunParameters &run, FrameLane &lane, const cv::Mat &out, DecodeAhead &ahead)
{
    FrameChecks checks(run);
    FrameJob &job = lane.job();
    for (int32_t i = 0; i < run.warmUp; ++i) {
        const int32_t frameNumber = run.startFrame - run.warmUp + i;
        job.log.out("\nWarming up " + std::to_string(frameNumber) + "\n");
        prepareFrame(run, frameNumber, ahead, checks, job);
        job.out = out;
        lane.start();
        lane.wait();
        if (job.outcome != Outcome::filtered) {
            lane.upsampler().reset();
            if (job.outcome == Outcome::failed)
                job.log.error("depthup: warning: warm-up frame " + std::to_string(frameNumber)
                              + " failed; the history starts afresh after it\n");
        }
        job.log.flush();
        if (job.outcome == Outcome::streamEnded)
            return;
    }
}

// Hands the frames to the lanes in order, checked as they are taken, until
// one ends the run (a stream that ends, too many missing frames).
class Dispatch {
  public:
    Dispatch(const RunParameters &run, Lanes &lanes, DecodeAhead &ahead)
        : run_(run), lanes_(lanes), ahead_(ahead), checks_(run)
    {
    }

    // The next frame of the run to its lane (which must be idle), unless
    // the run ended before it.
    void next()
    {
        if (ended_ || given_ >= run_.frameCount)
            return;
        FrameLane &lane = *lanes_.lanes[size_t(given_) % lanes_.lanes.size()];
        FrameJob &job = lane.job();
        prepareFrame(run_, run_.startFrame + given_, ahead_, checks_, job);
        job.out = lanes_.outputs[size_t(given_) % lanes_.outputs.size()];
        ended_ = job.outcome == Outcome::streamEnded || !job.stopReason.empty();
        lane.start();
        ++given_;
    }

  private:
    const RunParameters &run_;
    Lanes &lanes_;
    DecodeAhead &ahead_;
    FrameChecks checks_;
    int32_t given_ = 0;
    bool ended_ = false;
};

// Every frame of the run in order, the ones that fail counted in failed.
// Frames are decoded ahead, several are filtered side by side in the lanes,
// and a frame is written while later ones are filtered; each frame's
// messages wait in its log until the frame before it is written, so they
// come in their turn. False when a stream output ended the run at a frame
// that failed. After too many missing frames in a row the run stops, the
// frames not tried counted in notTried. A frame's confidence map is written
// on this thread, before its depth is handed to the writer; a frame whose
// map cannot be written fails.
bool processFrames(const RunParameters &run, Streams &streams, Lanes &lanes, DecodeAhead &ahead, FrameWriter &writer,
                   int *failed, int *notTried)
{
    warmUp(run, *lanes.lanes[0], lanes.outputs[0], ahead);
    Dispatch dispatch(run, lanes, ahead);
    for (size_t l = 0; l < lanes.lanes.size(); ++l)
        dispatch.next();
    int32_t writing = -1;  // the frame the writer has, if any
    for (int32_t i = 0; i < run.frameCount; ++i) {
        FrameLane &lane = *lanes.lanes[size_t(i) % lanes.lanes.size()];
        lane.wait();
        // The lane goes on with its next frame while this one waits for
        // the writer.
        FrameJob taken;
        if (lanes.handOverFirst) {
            std::swap(taken, lane.job());
            dispatch.next();
        }
        FrameJob &job = lanes.handOverFirst ? taken : lane.job();
        const int32_t frameNumber = job.frameNumber;
        if (!writtenBefore(writer, writing, *streams.output, failed))
            return false;
        if (job.outcome == Outcome::streamEnded) {
            job.log.flush();
            *failed += !run.untilStreamsEnd;
            return true;
        }
        FrameLog start;
        start.out("\nStarting " + std::to_string(frameNumber) + "\n");
        start.flush();
        job.log.flush();
        bool filtered = job.outcome == Outcome::filtered;
        if (filtered && streams.confidence)
            filtered = streams.confidence->write(frameNumber, job.confidence);
        if (filtered) {
            writer.write(frameNumber, job.out);
            writing = frameNumber;
            if (!lanes.handOverFirst)
                dispatch.next();
            continue;
        }
        writing = -1;
        ++*failed;
        // With --temporal, the frame after a failed one starts afresh.
        if (!lanes.handOverFirst)
            lane.upsampler().reset();
        const bool confidenceStream = streams.confidence && streams.confidence->isStream();
        if (!streams.output->isStream() && !confidenceStream) {
            std::fprintf(stderr, "depthup: error: frame %d skipped\n", frameNumber);
            if (!job.stopReason.empty()) {
                printError(job.stopReason);
                *notTried = run.frameCount - 1 - i;
                return true;
            }
            if (!lanes.handOverFirst)
                dispatch.next();
            continue;
        }
        endStream(*streams.output, frameNumber);
        if (streams.confidence)
            endStream(*streams.confidence, frameNumber);
        return false;
    }
    return writtenBefore(writer, writing, *streams.output, failed);
}

// The lanes' upsamplers (their buffers, their weight tables) and the
// output frames, obtained before the first frame; false with the reason
// printed.
bool startLanes(const RunParameters &run, const LanePlan &plan, bool independent, const Streams &streams, Lanes *lanes)
{
    const int type = streams.depthBits == 16 ? CV_16UC1 : CV_8UC1;
    const depthup::Size size = run.filter.colorSize;
    try {
        depthup::Parameters filter = run.filter;
        filter.confidence = streams.confidence != nullptr;
        for (int32_t l = 0; l < plan.lanes; ++l) {
            filter.threads = plan.threadsOf(l);
            lanes->lanes.push_back(std::make_unique<FrameLane>(run, filter, plan.lanes > 1));
            if (streams.confidence)
                lanes->lanes.back()->job().confidence.create(size.height, size.width, type);
        }
        lanes->handOverFirst = independent && !streams.confidence;
        lanes->outputs.resize(size_t(plan.lanes) + (lanes->handOverFirst ? 2 : 1));
        for (cv::Mat &out : lanes->outputs)
            out.create(size.height, size.width, type);
    } catch (const depthup::Error &error) {
        printErrors(error);
        return false;
    } catch (const std::system_error &e) {
        printError(std::string("cannot allocate the stacks of the filters' threads: ") + e.what());
        return false;
    } catch (const std::exception &) {
        printError("cannot allocate the output frame");
        return false;
    }
    return true;
}

}  // namespace

bool checkInputs(const RunParameters &run, OpenedInputs *opened)
{
    Streams streams;
    if (!openInputs(run, &streams, opened))
        return false;
    if (run.frameCount <= 0)
        return true;
    // The first and the last frame of the run show a wrong prefix, working
    // directory or count.
    bool ok = true;
    const int32_t last = int32_t(int64_t(run.startFrame) + run.frameCount - 1);
    for (int32_t frameNumber : {run.startFrame, last}) {
        const char *which = frameNumber == run.startFrame ? "first" : "last";
        for (const FrameSource *source : {streams.color.get(), streams.depth.get()}) {
            // A stream read front to back shows its header only: its frames
            // are the run's, read once.
            if (source->isSequential())
                continue;
            const DecodedFrame frame = source->read(frameNumber);
            if (frame.image.empty()) {
                printError(frame.error + " (frame " + std::to_string(frameNumber) + ", the " + which + " of the run)");
                ok = false;
            }
        }
        if (last == run.startFrame)
            break;
    }
    return ok;
}

int upsampleSequence(const RunParameters &run, OpenedInputs *opened)
{
    Streams streams;
    if (!openStreams(run, &streams, opened))
        return exitRefused;
    const bool independent = !(run.filter.temporal > 0.0f) && run.warmUp == 0;
    const LanePlan plan = planLanes(LaneRequest{run.filter.threads,
                                                int64_t(run.filter.colorSize.width) * run.filter.colorSize.height,
                                                independent, !isStreamName(run.colorPrefix),
                                                streams.confidence != nullptr, streams.depthBits == 16});
    Lanes lanes;
    if (!startLanes(run, plan, independent, streams, &lanes))
        return exitRefused;
    // The decoding and writing threads, started before the first frame too.
    std::unique_ptr<DecodeAhead> ahead;
    std::unique_ptr<FrameWriter> writer;
    try {
        ahead = std::make_unique<DecodeAhead>(
            [&streams](int32_t frameNumber) { return decodeFrames(streams, frameNumber); }, run.startFrame - run.warmUp,
            int32_t(std::min<int64_t>(int64_t(run.frameCount) + run.warmUp, INT32_MAX)), plan.ahead);
        writer = std::make_unique<FrameWriter>(*streams.output);
    } catch (const std::exception &e) {
        printError(std::string("cannot allocate the decoding and writing threads: ") + e.what());
        return exitRefused;
    }
    progressLine("\n\nPer frame depth upsampling\n");

    const auto runStart = std::chrono::steady_clock::now();
    int failed = 0, notTried = 0;
    if (!processFrames(run, streams, lanes, *ahead, *writer, &failed, &notTried))
        return exitFrameFailed;
    int32_t written = streams.output->finish();
    if (streams.confidence && streams.confidence->finish() < 0)
        written = -1;
    if (written < 0) {
        failed = run.untilStreamsEnd ? std::max(failed, 1) : run.frameCount;
        written = 0;
    }
    const double seconds = secondsSince(runStart);
    const std::string stopped = notTried
                                  ? ", " + std::to_string(notTried) + " not tried (the run stopped at missing frames)"
                                  : "";
    std::fprintf(stderr, "depthup: %d frame%s written, %d failed%s, %.3f s, %.2f frames/s\n", written,
                 written == 1 ? "" : "s", failed, stopped.c_str(), seconds, seconds > 0 ? written / seconds : 0.0);
    return failed ? exitFrameFailed : exitSuccess;
}
