/*
 * Passes one job back and forth between the caller and an optional thread; pending_, guarded by
 * mutex_, says whose turn it is. Without a thread, start() filters before it returns and pending_
 * stays false, so wait() returns at once.
 */
#include "run/frame_lane.h"

FrameLane::FrameLane(const RunParameters &run, const depthup::Parameters &filter, bool ownThread)
    : run_(run), upsampler_(filter)
{
    if (ownThread)
        thread_ = std::thread([this] { serve(); });
}

FrameLane::~FrameLane()
{
    if (!thread_.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void FrameLane::start()
{
    if (!thread_.joinable()) {
        filterJob(run_, upsampler_, job_);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_ = true;
    }
    changed_.notify_all();
}

void FrameLane::wait()
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !pending_; });
}

void FrameLane::serve()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return pending_ || stopping_; });
        // The job on its way is finished before the lane stops.
        if (!pending_)
            return;
        // The mutex is free while the frame is filtered; pending_ stays true meanwhile, which
        // holds wait() back until job_ is done.
        lock.unlock();
        filterJob(run_, upsampler_, job_);
        lock.lock();
        pending_ = false;
        changed_.notify_all();
    }
}
