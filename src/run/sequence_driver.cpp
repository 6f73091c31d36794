#include "run/sequence_driver.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <utility>

#include "depthup/depthup.h"
#include "io/frame_sink.h"
#include "io/frame_source.h"
#include "run/decode_ahead.h"
#include "run/depth_levels_warning.h"
#include "run/frame_log.h"
#include "run/frame_writer.h"
#include "run/missing_frames.h"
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

// The run's own name for the depth levels: value 10, or --levels.
std::string levelsName(const RunParameters &run)
{
    return run.withoutFile ? "--levels" : "value 10 (depth levels)";
}

std::string sixteenBitLevelsRemedy(const RunParameters &run)
{
    return "raise " + levelsName(run) + " to 65536";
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

// Whether both inputs were read; the reason of each that was not goes to the log.
bool framesRead(const DecodedFrames &frames, FrameLog &log)
{
    bool read = true;
    for (const DecodedFrame *frame : {&frames.color, &frames.depth})
        if (frame->image.empty()) {
            log.error("depthup: error: " + frame->error + "\n");
            read = false;
        }
    return read;
}

// The frame filtered into out (W x H of the run's depth bits); false with
// the reasons in the log.
// The confidence map (of the same type) into confidence when it is not empty.
bool filterFrame(depthup::Upsampler &upsampler, const DecodedFrames &frames, cv::Mat &out, cv::Mat &confidence,
                 const RunParameters &run, FrameLog &log)
{
    const cv::Mat &color = frames.color.image, &depth = frames.depth.image;
    try {
        if (out.depth() == CV_16U && !confidence.empty())
            upsampler.upsample(color.data, ptrdiff_t(color.step), depth.ptr<uint16_t>(), ptrdiff_t(depth.step),
                               out.ptr<uint16_t>(), ptrdiff_t(out.step), confidence.ptr<uint16_t>(),
                               ptrdiff_t(confidence.step));
        else if (!confidence.empty())
            upsampler.upsample(color.data, ptrdiff_t(color.step), depth.data, ptrdiff_t(depth.step), out.data,
                               ptrdiff_t(out.step), confidence.data, ptrdiff_t(confidence.step));
        else if (out.depth() == CV_16U)
            upsampler.upsample(color.data, ptrdiff_t(color.step), depth.ptr<uint16_t>(), ptrdiff_t(depth.step),
                               out.ptr<uint16_t>(), ptrdiff_t(out.step));
        else
            upsampler.upsample(color.data, ptrdiff_t(color.step), depth.data, ptrdiff_t(depth.step), out.data,
                               ptrdiff_t(out.step));
    } catch (const depthup::Error &error) {
        // Only a 16-bit sample can lie at or above the levels.
        const bool levels = out.depth() == CV_16U && error.kind() == depthup::Error::Kind::badFrame;
        for (const std::string &message : error.messages())
            log.error("depthup: error: "
                      + (levels ? frames.depth.name + ": " + message + "; " + sixteenBitLevelsRemedy(run) : message)
                      + "\n");
        return false;
    }
    return true;
}

// A warning of each input's frames is said once per run, at the first frame
// that has one.
struct FrameWarnings {
    bool color = false, depth = false;

    void check(const DecodedFrames &frames, FrameLog &log)
    {
        for (auto [frame, said] : {std::pair{&frames.color, &color}, std::pair{&frames.depth, &depth}})
            if (!frame->warning.empty() && !*said) {
                *said = true;
                log.error("depthup: warning: " + frame->warning + "\n");
            }
    }
};

struct RunWarnings {
    DepthLevelsWarning levels;
    FrameWarnings frames;
};

// The frame read and filtered into out, its messages in the log; false when
// it is skipped.
bool filterFrame(const RunParameters &run, depthup::Upsampler &upsampler, int32_t frameNumber, DecodedFrames frames,
                 cv::Mat &out, cv::Mat &confidence, RunWarnings &warnings, FrameLog &log)
{
    if (!framesRead(frames, log))
        return false;
    warnings.frames.check(frames, log);
    warnings.levels.check(frameNumber, frames.depth.image, log);
    const auto start = std::chrono::steady_clock::now();
    if (!filterFrame(upsampler, frames, out, confidence, run, log))
        return false;
    char line[64];
    std::snprintf(line, sizeof line, "Processing - Time Elapsed: %.3f\n", secondsSince(start));
    log.out(line);
    return true;
}

enum class Outcome { filtered, failed, streamEnded };

// Whether a stream ran out at this frame; the message for it, if any, in
// log. A run that takes every frame the streams hold ends there (warned
// when the other input goes on); a run of a given count ends early.
bool streamEnded(const RunParameters &run, int32_t frameNumber, const DecodedFrames &frames, FrameLog &log)
{
    const DecodedFrame &color = frames.color, &depth = frames.depth;
    if (!color.streamEnded && !depth.streamEnded)
        return false;
    const DecodedFrame &ended = color.streamEnded ? color : depth;
    if (!run.untilStreamsEnd)
        log.error("depthup: error: " + ended.error + ", before frame " + std::to_string(frameNumber)
                  + " of the run: the run ends there\n");
    else if (!color.streamEnded || !depth.streamEnded)
        log.error("depthup: warning: " + ended.error + ", and the " + (color.streamEnded ? "depth" : "colour")
                  + " input goes on: the run ends with the frames before frame " + std::to_string(frameNumber) + "\n");
    return true;
}

// Whatever still goes wrong with a frame (memory to decode it, an exception
// from OpenCV) fails that frame alone.
Outcome filterFrameSafely(const RunParameters &run, depthup::Upsampler &upsampler, int32_t frameNumber,
                          DecodeAhead &ahead, cv::Mat &out, cv::Mat &confidence, RunWarnings &warnings,
                          MissingFrames &missing, FrameLog &log)
{
    try {
        DecodedFrames frames = ahead.next();
        if (streamEnded(run, frameNumber, frames, log))
            return Outcome::streamEnded;
        missing.note(frameNumber, frames);
        return filterFrame(run, upsampler, frameNumber, std::move(frames), out, confidence, warnings, log)
                 ? Outcome::filtered
                 : Outcome::failed;
    } catch (const std::bad_alloc &) {
        log.error("depthup: error: frame " + std::to_string(frameNumber) + ": cannot allocate its memory\n");
    } catch (const std::exception &e) {
        log.error("depthup: error: frame " + std::to_string(frameNumber) + ": " + e.what() + "\n");
    }
    return Outcome::failed;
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

// The warm-up frames before the first: filtered, so that the first frame
// has its history, but not written. One that fails only starts the history
// afresh.
void warmUp(const RunParameters &run, depthup::Upsampler &upsampler, cv::Mat &out, cv::Mat &confidence,
            DecodeAhead &ahead)
{
    RunWarnings warnings{DepthLevelsWarning(run.filter), {}};
    MissingFrames missing(run);
    for (int32_t i = 0; i < run.warmUp; ++i) {
        const int32_t frameNumber = run.startFrame - run.warmUp + i;
        FrameLog log;
        log.out("\nWarming up " + std::to_string(frameNumber) + "\n");
        const Outcome outcome = filterFrameSafely(run, upsampler, frameNumber, ahead, out, confidence, warnings,
                                                  missing, log);
        if (outcome != Outcome::filtered) {
            upsampler.reset();
            if (outcome == Outcome::failed)
                log.error("depthup: warning: warm-up frame " + std::to_string(frameNumber)
                          + " failed; the history starts afresh after it\n");
        }
        log.flush();
        if (outcome == Outcome::streamEnded)
            return;
    }
}

// Every frame of the run in order, the ones that fail counted in failed.
// Frames are decoded ahead while one is filtered, and a frame is written
// while the next is filtered; each frame's messages wait in its log until
// the frame before it is written, so they come in their turn. False when a
// stream output ended the run at a frame that failed. After too many
// missing frames in a row the run stops, the frames not tried counted in
// notTried. A frame's confidence map is written on this thread, before its
// depth is handed to the writer; a frame whose map cannot be written fails.
bool processFrames(const RunParameters &run, Streams &streams, depthup::Upsampler &upsampler, cv::Mat (&outputs)[2],
                   cv::Mat &confidence, DecodeAhead &ahead, FrameWriter &writer, int *failed, int *notTried)
{
    warmUp(run, upsampler, outputs[0], confidence, ahead);
    RunWarnings warnings{DepthLevelsWarning(run.filter), {}};
    MissingFrames missing(run);
    int32_t writing = -1;  // the frame the writer has, if any
    for (int32_t i = 0; i < run.frameCount; ++i) {
        const int32_t frameNumber = run.startFrame + i;
        FrameLog log;
        cv::Mat &out = outputs[i % 2];
        const Outcome outcome = filterFrameSafely(run, upsampler, frameNumber, ahead, out, confidence, warnings,
                                                  missing, log);
        if (!writtenBefore(writer, writing, *streams.output, failed))
            return false;
        if (outcome == Outcome::streamEnded) {
            log.flush();
            *failed += !run.untilStreamsEnd;
            return true;
        }
        FrameLog start;
        start.out("\nStarting " + std::to_string(frameNumber) + "\n");
        start.flush();
        log.flush();
        bool filtered = outcome == Outcome::filtered;
        if (filtered && streams.confidence)
            filtered = streams.confidence->write(frameNumber, confidence);
        if (filtered) {
            writer.write(frameNumber, out);
            writing = frameNumber;
            continue;
        }
        writing = -1;
        ++*failed;
        // With --temporal, the frame after a failed one starts afresh.
        upsampler.reset();
        const bool confidenceStream = streams.confidence && streams.confidence->isStream();
        if (!streams.output->isStream() && !confidenceStream) {
            std::fprintf(stderr, "depthup: error: frame %d skipped\n", frameNumber);
            if (missing.tooMany()) {
                printError(missing.message());
                *notTried = run.frameCount - 1 - i;
                return true;
            }
            continue;
        }
        endStream(*streams.output, frameNumber);
        if (streams.confidence)
            endStream(*streams.confidence, frameNumber);
        return false;
    }
    return writtenBefore(writer, writing, *streams.output, failed);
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
    std::unique_ptr<depthup::Upsampler> upsampler;
    cv::Mat outputs[2];  // one filtered while the other is written
    cv::Mat confidence;  // with --confidence
    try {
        depthup::Parameters filter = run.filter;
        filter.confidence = streams.confidence != nullptr;
        upsampler = std::make_unique<depthup::Upsampler>(filter);
        for (cv::Mat &out : outputs)
            out.create(run.filter.colorSize.height, run.filter.colorSize.width,
                       streams.depthBits == 16 ? CV_16UC1 : CV_8UC1);
        if (streams.confidence)
            confidence.create(run.filter.colorSize.height, run.filter.colorSize.width, outputs[0].type());
    } catch (const depthup::Error &error) {
        printErrors(error);
        return exitRefused;
    } catch (const std::exception &) {
        printError("cannot allocate the output frame");
        return exitRefused;
    }
    // The decoding and writing threads, started before the first frame too.
    std::unique_ptr<DecodeAhead> ahead;
    std::unique_ptr<FrameWriter> writer;
    try {
        ahead = std::make_unique<DecodeAhead>(
            [&streams](int32_t frameNumber) { return decodeFrames(streams, frameNumber); }, run.startFrame - run.warmUp,
            int32_t(std::min<int64_t>(int64_t(run.frameCount) + run.warmUp, INT32_MAX)),
            framesAhead(run.filter.threads, int64_t(run.filter.colorSize.width) * run.filter.colorSize.height));
        writer = std::make_unique<FrameWriter>(*streams.output);
    } catch (const std::exception &e) {
        printError(std::string("cannot allocate the decoding and writing threads: ") + e.what());
        return exitRefused;
    }
    progressLine("\n\nPer frame depth upsampling\n");

    const auto runStart = std::chrono::steady_clock::now();
    int failed = 0, notTried = 0;
    if (!processFrames(run, streams, *upsampler, outputs, confidence, *ahead, *writer, &failed, &notTried))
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
