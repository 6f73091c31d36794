// How many frames a run filters side by side (lanes), on how many threads
// each, and how many frames it decodes ahead.
//
// The filters take the run's threads but one in four when the colour comes
// from files (PNG decoding takes a quarter of a run's processor time), one
// in eight from a stream: those are left to reading, decoding and writing,
// whose threads are otherwise held up by the filter's.
//
// One frame on many threads waits for its slowest thread at every level of
// the refinement, and the smaller the frame the more those waits weigh:
// 1080p on 15 threads runs about 7.5 times as fast as on one, on 7 about 6
// times. Frames that do not depend on one another (no --temporal) are
// therefore filtered side by side, each lane on a share of the threads:
// about one thread per 128K pixels, at most 6, and at most 4 lanes. Each lane holds an
// upsampler's memory (some 22 bytes per pixel) and each frame decoded ahead
// its image and its decoder's buffers, so both are bounded by a memory
// budget: a 1080p run stays below 150 MB with two lanes, a 4K run keeps
// one lane and two frames ahead.
#pragma once

#include <cstdint>

struct LanePlan {
    int32_t lanes = 1;
    int32_t threads = 1;  // the filters', shared out among the lanes
    int32_t ahead = 2;    // frames decoded ahead

    // The threads of lane 0 .. lanes - 1: an even share, the first lanes
    // taking one more when they do not divide.
    int32_t threadsOf(int32_t lane) const { return threads / lanes + (lane < threads % lanes); }
};

struct LaneRequest {
    int32_t threads = 0;  // the run's (0: every hardware thread)
    int64_t colorPixels = 0;
    bool independent = true;  // no frame depends on the one before: lanes may run side by side
    // Colour frames from numbered files, whose decoding (PNG's inflating)
    // is slow and holds the file and inflated bytes besides the image, so
    // that the run keeps more frames decoded ahead before a further lane;
    // false: from a stream (.y4m, .yuv), quick to decode.
    bool decodedFiles = true;
    bool confidence = false;  // confidence maps besides the depth
    bool wideDepth = false;   // 16-bit depth
};

LanePlan planLanes(const LaneRequest &request);
