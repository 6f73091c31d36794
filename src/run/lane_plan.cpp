#include "run/lane_plan.h"

#include <algorithm>

#include <opencv2/core/utility.hpp>

#include "run/decode_ahead.h"

namespace {

// Estimates from the peak resident memory of 1080p runs, lanes and
// frames decoded ahead added in turn: an upsampler's buffers, and a decoded
// frame with its decoder's buffers (a PNG's file and inflated bytes; its
// IDATs are joined within the file's, 4.8 against 6.0 when copied out).
// A lane's upsampler with confidence maps holds their vote sums too; with
// 16-bit depth its depths are wider, and so are the output frames, one
// more a lane (two lanes and 3 ahead: 158 MiB against 110 with one).
constexpr double laneBytesPerPixel = 22.4, confidenceBytesPerPixel = 21.0, wideDepthBytesPerPixel = 4.0;
constexpr double aheadBytesPerPixel[2] = {4.5, 4.8};  // from a stream, from files
// What the lanes and the frames decoded ahead may hold together: a 1080p
// run's peak stays some 10 MB below 150 MB (the rest of the process takes
// about 15 MB).
constexpr double budgetBytes = 128.0 * (1 << 20);
// Frames decoded ahead that a lane is worth more than: PNG decoding is the
// slower part of a 1080p run, so files keep three.
constexpr int32_t aheadBeforeLanes[2] = {2, 3};
// One of so many of the run's threads is left to reading, decoding and
// writing, which take a core of their own better than a share of the
// filter's: a 1080p PNG frame takes some 18 ms to read and decode, four
// times the filter's frame on 15 threads, a frame from a stream about 1 ms.
// 1080p PNG runs on 15, 8 and 4 threads ran 5 to 8 % faster with 12, 6 and
// 3 filter threads, .y4m runs on 15 and 8 with 14 and 7; 2 threads keep both.
constexpr int32_t threadsPerReadingThread[2] = {8, 4};  // from a stream, from files
constexpr int64_t pixelsPerLaneThread = int64_t(1) << 17;
constexpr int32_t mostThreadsPerLane = 6;
// VGA on 15 threads: 5 lanes ran as fast as 15 on half the memory.
constexpr int32_t mostLanes = 4;

double memoryOf(const LanePlan &plan, const LaneRequest &request)
{
    const double lane = laneBytesPerPixel + (request.confidence ? confidenceBytesPerPixel : 0.0)
                      + (request.wideDepth ? wideDepthBytesPerPixel : 0.0);
    return double(request.colorPixels) * (plan.lanes * lane + plan.ahead * aheadBytesPerPixel[request.decodedFiles]);
}

}  // namespace

LanePlan planLanes(const LaneRequest &request)
{
    LanePlan plan;
    const int32_t threads = request.threads > 0 ? request.threads : std::max(1, cv::getNumberOfCPUs());
    plan.threads = threads - threads / threadsPerReadingThread[request.decodedFiles];
    const int32_t perLane = int32_t(
        std::clamp<int64_t>(request.colorPixels / pixelsPerLaneThread, 1, mostThreadsPerLane));
    plan.lanes = request.independent ? std::clamp(plan.threads / perLane, 1, mostLanes) : 1;
    plan.ahead = framesAhead(threads, request.colorPixels);
    // Fewer frames ahead down to those a lane is not worth, then fewer
    // lanes, then fewer frames ahead down to two.
    const int32_t keptAhead = std::min(plan.ahead, aheadBeforeLanes[request.decodedFiles]);
    while (memoryOf(plan, request) > budgetBytes && plan.ahead > keptAhead)
        --plan.ahead;
    while (memoryOf(plan, request) > budgetBytes && plan.lanes > 1)
        --plan.lanes;
    while (memoryOf(plan, request) > budgetBytes && plan.ahead > 2)
        --plan.ahead;
    return plan;
}
