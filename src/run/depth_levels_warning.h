// A depth sample at or above the depth levels has no bin in the joint
// histogram, so its votes are dropped: accepted, as the classic filter did,
// but hardly meant. The run says so once, at the first frame with one.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "depthup/depthup.h"
#include "run/frame_log.h"

class DepthLevelsWarning {
  public:
    explicit DepthLevelsWarning(const depthup::Parameters &parameters) : parameters_(parameters) {}
    // depth: the decoded 8-bit frame, of which the top-left dw x dh are
    // used. The warning goes to the frame's log.
    void check(int32_t frameNumber, const cv::Mat &depth, FrameLog &log);

  private:
    const depthup::Parameters &parameters_;
    bool warned_ = false;
};
