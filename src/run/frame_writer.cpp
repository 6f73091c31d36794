/*
 * Feeds frames to the sink from a second thread through a single slot. write() fills the slot and
 * sets pending_; run() writes the frame with the mutex free, then clears pending_, which lets
 * wait() collect the result.
 */
#include "run/frame_writer.h"

#include <cstdio>
#include <exception>

#include "io/frame_sink.h"

// thread_ is the last member declared, so the mutex, flags and slot that run() uses exist before
// it starts.
FrameWriter::FrameWriter(FrameSink &sink) : sink_(sink), thread_([this] { run(); }) {}

FrameWriter::~FrameWriter()
{
    wait();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void FrameWriter::write(int32_t frameNumber, const cv::Mat &depth)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        frameNumber_ = frameNumber;
        depth_ = depth;
        pending_ = true;
    }
    changed_.notify_all();
}

bool FrameWriter::wait()
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !pending_; });
    const bool written = written_;
    // A failure is reported once: a second wait() with no new frame returns true.
    written_ = true;
    depth_.release();
    return written;
}

void FrameWriter::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return pending_ || stopping_; });
        if (!pending_)
            return;
        const int32_t frameNumber = frameNumber_;
        // Copies only the matrix header; the pixels are still the caller's.
        const cv::Mat depth = depth_;
        lock.unlock();
        bool written = false;
        try {
            written = sink_.write(frameNumber, depth);
        } catch (const std::exception &e) {
            // Not this thread's end: the frame counts as not written.
            std::fprintf(stderr, "depthup: error: frame %d cannot be written: %s\n", frameNumber, e.what());
        }
        lock.lock();
        written_ = written;
        pending_ = false;
        changed_.notify_all();
    }
}
