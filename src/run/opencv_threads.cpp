/*
 * Installs a parallel backend that hands OpenCV's loops to a RowWorkers pool, and turns a failure
 * to build the pool into text for the caller.
 */
#include "run/opencv_threads.h"

#include <memory>
#include <system_error>

#include <opencv2/core/parallel/parallel_backend.hpp>

#include "filters/row_workers.h"

namespace {

// One copy per thread, so concurrent loop bodies each read their own index.
thread_local int currentThread = 0;

class OwnThreads : public cv::parallel::ParallelForAPI {
  public:
    explicit OwnThreads(int threads) : workers_(threads) {}

    void parallel_for(int tasks, FN_parallel_for_body_cb_t body, void *data) override
    {
        workers_.forRows(0, tasks, [&](int64_t first, int64_t end, int32_t thread) {
            // Set before the body runs, because the body may ask getThreadNum() which thread it is
            // on.
            currentThread = thread;
            body(int(first), int(end), data);
        });
    }
    int getThreadNum() const override { return currentThread; }
    int getNumThreads() const override { return workers_.threadCount(); }
    // The pool's size is fixed at construction: the requested number is ignored and the actual
    // count returned.
    int setNumThreads(int) override { return workers_.threadCount(); }
    const char *getName() const override { return "depthup"; }

  private:
    RowWorkers workers_;
};

}  // namespace

std::string runOpenCvOnOwnThreads(int threads)
{
    try {
        // The shared pointer given to OpenCV keeps the pool alive after this function returns.
        cv::parallel::setParallelForBackend(std::make_shared<OwnThreads>(threads));
        return std::string();
    } catch (const std::system_error &e) {
        return "cannot allocate the stacks of OpenCV's threads: " + std::string(e.what());
    } catch (const std::bad_alloc &) {
        return "cannot allocate OpenCV's threads";
    }
}
