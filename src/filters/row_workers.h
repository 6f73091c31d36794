// The threads that run the filters' row loops, started once and kept.
#pragma once

#include <cstdint>
#include <memory>

// A loop over rows hands its body to forRows, which runs it on runs of
// consecutive rows, each row once, on the calling thread and the workers
// (chunks taken in turn, so uneven rows balance out). The filters write
// their rows independently, so the output does not depend on the count.
class RowWorkers {
  public:
    // threads: 0 every hardware thread, 1 the calling thread only, else N.
    // Throws std::system_error when a thread cannot be started.
    explicit RowWorkers(int32_t threads = 1);
    ~RowWorkers();
    RowWorkers(const RowWorkers &) = delete;
    RowWorkers &operator=(const RowWorkers &) = delete;

    // The calling thread and the workers; thread indices are 0 .. count - 1.
    int32_t threadCount() const { return threads_; }

    // body(first, end, thread) for rows first .. end - 1. An exception from
    // a body stops the loop and is thrown here once every thread is done.
    template <class Body>
    void forRows(int64_t begin, int64_t end, Body &&body)
    {
        run(
            begin, end,
            [](void *b, int64_t first, int64_t last, int32_t thread) {
                (*static_cast<Body *>(b))(first, last, thread);
            },
            &body);
    }

  private:
    using Task = void (*)(void *body, int64_t first, int64_t end, int32_t thread);
    void run(int64_t begin, int64_t end, Task task, void *body);
    void shutDown();

    struct Pool;
    int32_t threads_;
    std::unique_ptr<Pool> pool_;
};
