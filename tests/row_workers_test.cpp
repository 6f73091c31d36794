// The row workers: every row of every loop done once, its writes seen when
// forRows returns, and a loop's exception thrown there, also with more
// threads than cores, where workers come late to most loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "filters/row_workers.h"

TEST(RowWorkers, EveryRowOnceAndDoneWhenTheLoopReturns)
{
    const int32_t many = int32_t(2 * std::max(2u, std::thread::hardware_concurrency()));
    for (int32_t threads : {2, 3, many}) {
        RowWorkers workers(threads);
        for (int loop = 0; loop < 3000; ++loop) {
            // A loop's state on the stack: a worker still in the loop after
            // forRows returned would write into the next loop's.
            // Every fifth loop long enough for chunks of several rows that shrink towards its end.
            const int64_t rows = 1 + loop % 97 * (loop % 5 == 0 ? 13 : 1);
            std::vector<int32_t> done(size_t(rows), 0);
            std::atomic<int32_t> calls{0};
            workers.forRows(0, rows, [&](int64_t first, int64_t end, int32_t thread) {
                ASSERT_GE(thread, 0);
                ASSERT_LT(thread, threads);
                ASSERT_TRUE(first < end && end <= rows) << first << " .. " << end << " of " << rows;
                for (int64_t y = first; y < end; ++y)
                    ++done[size_t(y)];
                calls.fetch_add(1, std::memory_order_relaxed);
            });
            for (int64_t y = 0; y < rows; ++y)
                ASSERT_EQ(done[size_t(y)], 1) << threads << " threads, loop " << loop << ", row " << y;
        }
        EXPECT_THROW(workers.forRows(0, 1000,
                                     [](int64_t first, int64_t, int32_t) {
                                         if (first >= 500)
                                             throw std::runtime_error("row");
                                     }),
                     std::runtime_error);
        int64_t after = 0;
        workers.forRows(0, 10, [&](int64_t first, int64_t end, int32_t) {
            static std::mutex m;
            std::lock_guard<std::mutex> lock(m);
            after += end - first;
        });
        EXPECT_EQ(after, 10);
    }
}
