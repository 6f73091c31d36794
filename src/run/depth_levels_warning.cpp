#include "run/depth_levels_warning.h"

#include <cstdio>

namespace {

// The largest sample that takes part in the vote, or -1 when none does.
int32_t largestVotingSample(const cv::Mat &depth, const depthup::Parameters &p)
{
    int32_t largest = -1;
    for (int32_t y = 0; y < p.depthSize.height; ++y) {
        const uint8_t *row = depth.ptr<uint8_t>(y);
        for (int32_t x = 0; x < p.depthSize.width; ++x)
            if (row[x] > largest && row[x] != p.unknownDepth)
                largest = row[x];
    }
    return largest;
}

}  // namespace

void DepthLevelsWarning::check(int32_t frameNumber, const cv::Mat &depth, FrameLog &log)
{
    // Only an 8-bit frame can hold a sample up to 255; below 256 levels it may fall outside.
    if (warned_ || parameters_.depthLevels > 255 || depth.type() != CV_8UC1)
        return;
    const int32_t largest = largestVotingSample(depth, parameters_);
    if (largest < parameters_.depthLevels)
        return;
    warned_ = true;
    char text[256];
    std::snprintf(text, sizeof text,
                  "depthup: warning: frame %d: depth sample %d is at or above the %d depth levels "
                  "(value 10), so its votes are dropped; said once per run\n",
                  frameNumber, largest, parameters_.depthLevels);
    log.error(text);
}
