#include "filters/row_workers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <opencv2/core/utility.hpp>

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#define DEPTHUP_PAUSE() _mm_pause()
#else
#define DEPTHUP_PAUSE() std::this_thread::yield()
#endif

// A frame runs a few dozen loops in quick succession, so between two loops
// the workers spin briefly before they sleep: waking a sleeping thread costs
// more than a short loop takes.
//
// A loop ends once its chunks are done; a worker that has not joined by then
// (still waking, or its core taken by another thread) is not waited for.
// Waiting for every worker to look in cost a loop the slowest wake-up, on a
// busy machine or in a virtual machine often longer than the loop itself.
// A worker joins by counting itself active and then seeing the loop open;
// the caller closes the loop and then waits for the active count to reach
// zero. Both orders are sequentially consistent, so a worker either sees
// the loop closed and leaves without touching it, or is counted and waited
// for.

namespace {

constexpr int spinsBeforeSleep = 4000;

}  // namespace

struct RowWorkers::Pool {
    std::mutex mutex;
    std::condition_variable wake, finished;
    std::vector<std::thread> threads;
    bool stop = false;
    std::atomic<uint64_t> generation{0};
    std::atomic<int32_t> active{0};  // workers inside a loop
    std::atomic<bool> open{false};   // the current loop takes workers
    // The current loop, written before generation is raised.
    Task task = nullptr;
    void *body = nullptr;
    // A chunk is the rows not yet taken divided by share, within smallest .. largest.
    int64_t end = 0, smallest = 1, largest = 1, share = 1;
    std::atomic<int64_t> next{0};
    std::mutex errorMutex;
    std::exception_ptr error;

    void work(int32_t thread)
    {
        for (;;) {
            int64_t first = next.load(std::memory_order_relaxed), size = smallest;
            do {
                if (first >= end)
                    return;
                size = std::clamp((end - first) / share, smallest, largest);
            } while (!next.compare_exchange_weak(first, first + size, std::memory_order_relaxed));
            try {
                task(body, first, std::min(first + size, end), thread);
            } catch (...) {
                std::lock_guard<std::mutex> lock(errorMutex);
                if (!error)
                    error = std::current_exception();
                next.store(end, std::memory_order_relaxed);
            }
        }
    }

    void serve(int32_t thread)
    {
        uint64_t seen = 0;
        for (;;) {
            int spins = 0;
            while (generation.load(std::memory_order_acquire) == seen && spins < spinsBeforeSleep) {
                DEPTHUP_PAUSE();
                ++spins;
            }
            if (generation.load(std::memory_order_acquire) == seen) {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [&] { return stop || generation.load(std::memory_order_acquire) != seen; });
                if (stop)
                    return;
            }
            seen = generation.load(std::memory_order_acquire);
            active.fetch_add(1, std::memory_order_seq_cst);
            if (open.load(std::memory_order_seq_cst))
                work(thread);
            if (active.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                std::lock_guard<std::mutex> lock(mutex);
                finished.notify_one();
            }
        }
    }
};

RowWorkers::RowWorkers(int32_t threads) : threads_(threads > 0 ? threads : std::max(1, cv::getNumberOfCPUs()))
{
    if (threads_ == 1)
        return;
    pool_ = std::make_unique<Pool>();
    try {
        for (int32_t t = 1; t < threads_; ++t)
            pool_->threads.emplace_back([pool = pool_.get(), t] { pool->serve(t); });
    } catch (...) {
        shutDown();
        throw;
    }
}

RowWorkers::~RowWorkers()
{
    shutDown();
}

void RowWorkers::shutDown()
{
    if (!pool_)
        return;
    {
        std::lock_guard<std::mutex> lock(pool_->mutex);
        pool_->stop = true;
    }
    pool_->wake.notify_all();
    for (std::thread &t : pool_->threads)
        t.join();
    pool_.reset();
}

void RowWorkers::run(int64_t begin, int64_t end, Task task, void *body)
{
    if (begin >= end)
        return;
    // Several chunks per thread, so that uneven rows balance out, and in the
    // last quarter of the rows ever smaller ones, so that the threads finish
    // close together. Larger chunks first would leave a thread whose core
    // is taken holding more rows.
    const int64_t rows = end - begin, threads = threads_;
    const int64_t largest = std::max<int64_t>(1, rows / (threads * 8));
    const int64_t smallest = std::max<int64_t>(1, rows / (threads * 32));
    if (!pool_ || end - begin <= smallest) {
        task(body, begin, end, 0);
        return;
    }
    Pool &p = *pool_;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        p.task = task;
        p.body = body;
        p.end = end;
        p.smallest = smallest;
        p.largest = largest;
        p.share = 2 * int64_t(threads_);
        p.next.store(begin, std::memory_order_relaxed);
        p.error = nullptr;
        p.open.store(true, std::memory_order_seq_cst);
        p.generation.fetch_add(1, std::memory_order_release);
    }
    p.wake.notify_all();
    p.work(0);
    // Every chunk is taken; the workers still in one finish it.
    p.open.store(false, std::memory_order_seq_cst);
    for (int spins = 0; p.active.load(std::memory_order_seq_cst) != 0 && spins < spinsBeforeSleep; ++spins)
        DEPTHUP_PAUSE();
    if (p.active.load(std::memory_order_seq_cst) != 0) {
        std::unique_lock<std::mutex> lock(p.mutex);
        p.finished.wait(lock, [&] { return p.active.load(std::memory_order_seq_cst) == 0; });
    }
    if (p.error) {
        std::exception_ptr error = p.error;
        p.error = nullptr;
        std::rethrow_exception(error);
    }
}
