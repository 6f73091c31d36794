// Frame-sized images the readers decode into, reused once nobody holds them.
// A run decodes frame after frame of one size; a fresh buffer each time
// costs the kernel its page faults and zeroing (some 10 MB a 1080p frame)
// and its release a TLB shootdown on every core the filter runs on.
#pragma once

#include <opencv2/core.hpp>

// An image of that size and type whose pixels are undefined: a buffer of the
// pool that no image refers to any more, or a new one. Thread-safe. The pool
// keeps a few buffers of frames up to about 1080p, so it holds about as much
// memory as the frames that are decoded or in use at a time; larger images
// are always new.
cv::Mat reusableImage(int rows, int cols, int type);
