// Writes the output frames on a thread of its own, one at a time and in the
// order given, so that a frame is written while the next is filtered. The
// queue holds one frame: the caller hands a frame over only once the one
// before it is written (wait), and keeps its buffer untouched until then.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include <opencv2/core.hpp>

class FrameSink;

class FrameWriter {
  public:
    explicit FrameWriter(FrameSink &sink);
    // Waits for the frame handed over, if any.
    ~FrameWriter();
    FrameWriter(const FrameWriter &) = delete;
    FrameWriter &operator=(const FrameWriter &) = delete;

    // Starts writing frame frameNumber from depth; no frame may be pending.
    void write(int32_t frameNumber, const cv::Mat &depth);
    // Waits until the frame handed over is written; whether it was (true
    // when there was none). Its messages are printed by then.
    bool wait();

  private:
    void run();

    FrameSink &sink_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool pending_ = false, written_ = true, stopping_ = false;
    int32_t frameNumber_ = 0;
    cv::Mat depth_;
    std::thread thread_;
};
