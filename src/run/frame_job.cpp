#include "run/frame_job.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <new>
#include <utility>

#include "run/run_parameters.h"

namespace {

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

Outcome checkedFrame(const RunParameters &run, FrameChecks &checks, FrameJob &job)
{
    if (streamEnded(run, job.frameNumber, job.frames, job.log))
        return Outcome::streamEnded;
    checks.missing.note(job.frameNumber, job.frames);
    if (!framesRead(job.frames, job.log))
        return Outcome::failed;
    checks.warnings.check(job.frames, job.log);
    checks.levels.check(job.frameNumber, job.frames.depth.image, job.log);
    return Outcome::toFilter;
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

// Whatever still goes wrong with a frame (memory to decode it, an exception
// from OpenCV) fails that frame alone.
void failFrame(FrameJob &job, const char *reason)
{
    job.log.error("depthup: error: frame " + std::to_string(job.frameNumber) + ": " + reason + "\n");
    job.outcome = Outcome::failed;
}

}  // namespace

void FrameWarnings::check(const DecodedFrames &frames, FrameLog &log)
{
    for (auto [frame, said] : {std::pair{&frames.color, &color}, std::pair{&frames.depth, &depth}})
        if (!frame->warning.empty() && !*said) {
            *said = true;
            log.error("depthup: warning: " + frame->warning + "\n");
        }
}

FrameChecks::FrameChecks(const RunParameters &run) : levels(run.filter), missing(run) {}

std::string levelsName(const RunParameters &run)
{
    return run.withoutFile ? "--levels" : "value 10 (depth levels)";
}

std::string sixteenBitLevelsRemedy(const RunParameters &run)
{
    return "raise " + levelsName(run) + " to 65536";
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void prepareFrame(const RunParameters &run, int32_t frameNumber, DecodeAhead &ahead, FrameChecks &checks, FrameJob &job)
{
    job.frameNumber = frameNumber;
    job.stopReason.clear();
    try {
        job.frames = ahead.next();
        job.outcome = checkedFrame(run, checks, job);
    } catch (const std::bad_alloc &) {
        failFrame(job, "cannot allocate its memory");
    } catch (const std::exception &e) {
        failFrame(job, e.what());
    }
    if (job.outcome == Outcome::failed && checks.missing.tooMany())
        job.stopReason = checks.missing.message();
}

void filterJob(const RunParameters &run, depthup::Upsampler &upsampler, FrameJob &job)
{
    if (job.outcome != Outcome::toFilter)
        return;
    try {
        const auto start = std::chrono::steady_clock::now();
        const bool filtered = filterFrame(upsampler, job.frames, job.out, job.confidence, run, job.log);
        job.outcome = filtered ? Outcome::filtered : Outcome::failed;
        if (filtered) {
            char line[64];
            std::snprintf(line, sizeof line, "Processing - Time Elapsed: %.3f\n", secondsSince(start));
            job.log.out(line);
        }
    } catch (const std::bad_alloc &) {
        failFrame(job, "cannot allocate its memory");
    } catch (const std::exception &e) {
        failFrame(job, e.what());
    }
    job.frames = DecodedFrames();
}
