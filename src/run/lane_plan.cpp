#include "run/lane_plan.h"

#include <algorithm>

#include <opencv2/core/utility.hpp>

#include "run/decode_ahead.h"

namespace {

// Estimates from peak resident memory of 40-frame 1080p runs, each lane and
// each frame decoded ahead added in turn: the upsampler's buffers, and a
// decoded frame with its share of the decoders' buffers.
constexpr double laneBytesPerPixel = 22.0;
constexpr double aheadBytesPerPixel[2] = {4.5, 7.0};  // from a stream, from files
// What lanes and frames decoded ahead may hold together (beyond one lane
// and two frames, which every run has).
constexpr double budgetBytes = 128.0 * (1 << 20);
constexpr int64_t pixelsPerLaneThread = int64_t(1) << 17;
constexpr int32_t mostThreadsPerLane = 6;
// VGA on 15 threads: 5 lanes ran as fast as 15 on half the memory.
constexpr int32_t mostLanes = 4;

double memoryOf(const LanePlan &plan, const LaneRequest &request)
{
    return double(request.colorPixels)
         * (plan.lanes * laneBytesPerPixel + plan.ahead * aheadBytesPerPixel[request.decodedFiles]);
}

}  // namespace

LanePlan planLanes(const LaneRequest &request)
{
    LanePlan plan;
    plan.threads = request.threads > 0 ? request.threads : std::max(1, cv::getNumberOfCPUs());
    const int32_t perLane = int32_t(
        std::clamp<int64_t>(request.colorPixels / pixelsPerLaneThread, 1, mostThreadsPerLane));
    plan.lanes = request.independent ? std::clamp(plan.threads / perLane, 1, mostLanes) : 1;
    plan.ahead = framesAhead(plan.threads, request.colorPixels);
    while (memoryOf(plan, request) > budgetBytes && (plan.lanes > 1 || plan.ahead > 2)) {
        const bool fewerLanes = plan.ahead <= 2 || (request.decodedFiles && plan.lanes > 1);
        if (fewerLanes)
            --plan.lanes;
        else
            --plan.ahead;
    }
    return plan;
}
