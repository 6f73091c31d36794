#include "run/decode_ahead.h"

#include <algorithm>
#include <utility>

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

// Below the filter's threads: a decoder runs when a core is free, and the
// filter's threads, which wait for one another at every level, are seldom
// held up by it. When the filter waits for a frame, its cores are idle and
// the decoders have them.
void lowerThisThreadsPriority()
{
#if defined(__linux__)
    setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), 10);
#endif
}

}  // namespace

DecodeAhead::DecodeAhead(Decode decode, int32_t first, int32_t count, int32_t ahead)
    : decode_(std::move(decode)), first_(first), count_(count), ahead_(std::max(ahead, 1)), slots_(size_t(ahead_)),
      failures_(size_t(ahead_)), ready_(size_t(ahead_), false)
{
    const int32_t threads = std::min(ahead_, std::max(count, 0));
    try {
        for (int32_t t = 0; t < threads; ++t)
            threads_.emplace_back([this] { run(); });
    } catch (...) {
        // The threads started are joined: a joinable thread's destructor
        // would end the process.
        stop();
        throw;
    }
}

DecodeAhead::~DecodeAhead()
{
    stop();
}

void DecodeAhead::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread &t : threads_)
        t.join();
    threads_.clear();
}

DecodedFrames DecodeAhead::next()
{
    std::unique_lock<std::mutex> lock(mutex_);
    const size_t slot = size_t(consumed_ % ahead_);
    changed_.wait(lock, [&] { return bool(ready_[slot]); });
    DecodedFrames frames = std::move(slots_[slot]);
    const std::exception_ptr failure = failures_[slot];
    slots_[slot] = DecodedFrames();
    failures_[slot] = nullptr;
    ready_[slot] = false;
    ++consumed_;
    changed_.notify_all();
    if (failure)
        std::rethrow_exception(failure);
    return frames;
}

void DecodeAhead::run()
{
    lowerThisThreadsPriority();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // The next frame in order, once its slot is free.
        changed_.wait(lock, [this] { return stopping_ || claimed_ >= count_ || claimed_ < consumed_ + ahead_; });
        if (stopping_ || claimed_ >= count_)
            return;
        const int32_t index = claimed_++;
        lock.unlock();
        DecodedFrames frames;
        std::exception_ptr failure;
        try {
            frames = decode_(first_ + index);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        slots_[size_t(index % ahead_)] = std::move(frames);
        failures_[size_t(index % ahead_)] = failure;
        ready_[size_t(index % ahead_)] = true;
        changed_.notify_all();
    }
}

int32_t framesAhead(int32_t threads, int64_t colorPixels)
{
    const int64_t hardware = std::max<int64_t>(1, std::thread::hardware_concurrency());
    const int64_t wanted = std::min<int64_t>(4, std::max<int64_t>(2, (threads > 0 ? threads : hardware) / 2));
    const int64_t fit = std::max<int64_t>(2, (int64_t(32) << 20) / std::max<int64_t>(1, colorPixels * 3));
    return int32_t(std::min(wanted, fit));
}
