// Reads and decodes the frames of a run ahead of the filter, in frame order,
// on threads of their own at a low scheduling priority, so that they take
// the cores the filter leaves idle rather than the filter's. At most `ahead`
// frames are decoded or on their way beyond the one the run is at, which
// bounds the memory they hold.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "io/frame_loader.h"

// A frame's two inputs, read and decoded.
struct DecodedFrames {
    DecodedFrame color, depth;
};

class DecodeAhead {
  public:
    using Decode = std::function<DecodedFrames(int32_t frameNumber)>;

    // Frames first .. first + count - 1, by `ahead` threads (at least one).
    DecodeAhead(Decode decode, int32_t first, int32_t count, int32_t ahead);
    // Waits for the frames on their way.
    ~DecodeAhead();
    DecodeAhead(const DecodeAhead &) = delete;
    DecodeAhead &operator=(const DecodeAhead &) = delete;

    // The next frame in order, once decoded; at most count calls. An
    // exception that decoding it threw is thrown here.
    DecodedFrames next();

  private:
    void run();
    // Stops the threads and waits for them.
    void stop();

    Decode decode_;
    const int32_t first_, count_, ahead_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<DecodedFrames> slots_;  // frame index i in slot i % ahead
    std::vector<std::exception_ptr> failures_;
    std::vector<bool> ready_;
    int32_t claimed_ = 0;   // frame indices below this are decoded or on their way
    int32_t consumed_ = 0;  // frame indices below this were handed out
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// How many frames to decode ahead for a run on `threads` threads
// (0: every hardware thread), for colour frames of the given pixel count:
// one per two threads, at least 2 and at most 4 (more only hold memory), and
// no more than about 32 MB of decoded colour frames hold (but at least 2).
// Reading and decoding a 1080p PNG takes some 18 ms on one core (33 with
// OpenCV's decoder), four times the filter's frame on every thread, so
// 1080p takes 4 (with two lanes 1.055 the frames/s of 3, peak memory 9 MB
// higher); 4K frames take 2. A run with several lanes may take fewer
// (lane_plan.h).
int32_t framesAhead(int32_t threads, int64_t colorPixels);
