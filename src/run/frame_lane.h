// A lane filters one frame at a time on an Upsampler of its own; several
// lanes filter frames side by side, each on a share of the run's threads.
// A lane with a thread of its own filters there, one without filters within
// start(). The lane's job is the caller's between wait() and start().
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "depthup/depthup.h"
#include "run/frame_job.h"

class FrameLane {
  public:
    // filter: the upsampler's parameters (their threads the lane's share).
    // Throws depthup::Error, or std::system_error when the thread cannot
    // be started.
    FrameLane(const RunParameters &run, const depthup::Parameters &filter, bool ownThread);
    // Waits for the job on its way.
    ~FrameLane();
    FrameLane(const FrameLane &) = delete;
    FrameLane &operator=(const FrameLane &) = delete;

    depthup::Upsampler &upsampler() { return upsampler_; }
    FrameJob &job() { return job_; }

    // Filters the job (filterJob).
    void start();
    // Waits until the job is filtered.
    void wait();

  private:
    void serve();

    const RunParameters &run_;
    depthup::Upsampler upsampler_;
    FrameJob job_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool pending_ = false, stopping_ = false;
    std::thread thread_;
};
